#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/config.h"
#include "core/quantity.h"
#include "instruments/instrum.h"
#include "tests/app/config_test_support.h"

namespace {

using PatchTest = RecordingTest;

// Runs set_gus_patchconf with the words of a patch line (source word first).
int patch(mldn_struct* c, tone_bank_element* e, std::vector<std::string> words) {
    // The pointers refer to the by-value copy of the words, so the callee gets writable text that
    // lives until this function returns. The list needs at least one word: the first is passed on
    // its own, and the null after the last ends the rest.
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return set_gus_patchconf(c, "t.cfg", 7, e, argv[0], &argv[1]);
}

}  // namespace

TEST_F(PatchTest, OptionsAndTheirMessages) {
    struct Case {
        const char* option;
        int result;
        const char* message;  // "" = none
    };
    // Limits are tried on both sides, such as 800 and 801. The eleven-digit pan does not fit a
    // 32-bit int and must still give the range message. In tremolo and vibrato a comma starts a
    // new item and a colon a new parameter, both counted from 1, so the x in "1,x" is parameter 1
    // of item 2.
    const Case cases[] = {
        {"amp=800", 0, ""},
        {"amp=801", 1, "t.cfg: line 7: amplification must be between 0 and 800"},
        {"amp=-1", 1, "t.cfg: line 7: amplification must be between 0 and 800"},
        {"amp=x", 1, "t.cfg: line 7: amp: Invalid value `x'"},
        {"amp=12x", 1, "t.cfg: line 7: amp: Invalid value `12x'"},
        {"note=6O", 1, "t.cfg: line 7: note: Invalid value `6O'"},
        {"pan=abc", 1, "t.cfg: line 7: pan: Invalid value `abc'"},
        {"tune=0.5,x", 1, "t.cfg: line 7: tune: Invalid value `0.5,x'"},
        {"rate=10:2x", 1, "t.cfg: line 7: rate: Invalid value `10:2x'"},
        {"note=127", 0, ""},
        {"note=128", 1, "t.cfg: line 7: note must be between 0 and 127"},
        {"pan=101", 1, "t.cfg: line 7: panning must be left, right, center, or between -100 and 100"},
        {"pan=-101", 1, "t.cfg: line 7: panning must be left, right, center, or between -100 and 100"},
        {"pan=99999999999", 1, "t.cfg: line 7: panning must be left, right, center, or between -100 and 100"},
        {"keep=tail", 1, "t.cfg: line 7: keep must be env or loop"},
        {"strip=all", 1, "t.cfg: line 7: strip must be env, loop, or tail"},
        {"bogus=1", 1, "t.cfg: line 7: bad patch option bogus"},
        {"amp", 1, "t.cfg: line 7: bad patch option amp"},
        {"tremolo=1:1.5", 1, "t.cfg: line 7: tremolo: parameter 2 of item 1: integer expected (1.5)"},
        {"tremolo=1:2Hzz", 1, "t.cfg: line 7: tremolo: parameter 2 of item 1: invalid parameter (2Hzz)"},
        {"vibrato=1,x", 1, "t.cfg: line 7: vibrato: parameter 1 of item 2: Number expected (x)"},
    };
    for (const auto& tc : cases) {
        messages.clear();
        tone_bank_element e{};
        EXPECT_EQ(patch(c, &e, {"p.pat", tc.option}), tc.result) << tc.option;
        // Comparing the whole list also proves that a bad option reports exactly one message.
        if (*tc.message)
            EXPECT_EQ(texts(), std::vector<std::string>{tc.message}) << tc.option;
        else
            EXPECT_TRUE(messages.empty()) << tc.option;
        // The name stays set even when the option was refused, so the entry needs freeing in the
        // failing cases too.
        EXPECT_STREQ(e.name, "p.pat");
        free_tone_bank_element(c, &e);
    }
}

TEST_F(PatchTest, OptionValuesLandInTheEntry) {
    tone_bank_element e{};
    ASSERT_EQ(patch(c, &e, {"p.pat", "amp=120", "note=60", "keep=env", "strip=loop", "strip=tail", "tune=0.5,-1,",
                            "rate=10:20::40,1", "offset=1:2:3:4:5:6:7", "tremolo=10:2:3", "vibrato=:4"}),
              0);
    EXPECT_EQ(e.amp, 120);
    EXPECT_EQ(e.note, 60);
    // keep=env stores 0 for the envelope, while the two strip options add up instead of the later
    // one replacing the earlier.
    EXPECT_EQ(e.strip_envelope, 0);
    EXPECT_EQ(e.strip_loop, 1);
    EXPECT_EQ(e.strip_tail, 1);
    // No pan option was given, and -1 marks that.
    EXPECT_EQ(e.pan, -1);
    EXPECT_EQ(e.source, source_patch);
    // The comma at the end of "0.5,-1," opens a third, empty value, which reads as 0.
    ASSERT_EQ(e.tune_count, 3);
    EXPECT_FLOAT_EQ(e.tune_values[0], 0.5f);
    EXPECT_FLOAT_EQ(e.tune_values[1], -1.0f);
    EXPECT_FLOAT_EQ(e.tune_values[2], 0.0f);
    ASSERT_EQ(e.envelope_rate_count, 2);
    // Commas separate sets and colons the six places within one. Places left empty or not reached
    // become -1, so "10:20::40" gives 10, 20, -1, 40, -1, -1.
    EXPECT_EQ(std::vector<int>(e.envelope_rate_sets[0], e.envelope_rate_sets[0] + 6),
              (std::vector<int>{10, 20, -1, 40, -1, -1}));
    EXPECT_EQ(std::vector<int>(e.envelope_rate_sets[1], e.envelope_rate_sets[1] + 6),
              (std::vector<int>{1, -1, -1, -1, -1, -1}));
    ASSERT_EQ(e.envelope_offset_count, 1);
    // Seven numbers were given; the seventh is dropped without an error.
    EXPECT_EQ(std::vector<int>(e.envelope_offset_sets[0], e.envelope_offset_sets[0] + 6),
              (std::vector<int>{1, 2, 3, 4, 5, 6}));
    ASSERT_EQ(e.tremolo_count, 1);
    EXPECT_EQ(e.tremolo_sets[0][0].type, 6);
    EXPECT_EQ(e.tremolo_sets[0][1].type, 9);
    EXPECT_EQ(e.tremolo_sets[0][2].type, 2);
    // The plain 3 is held in the integer member of the value.
    EXPECT_EQ(e.tremolo_sets[0][2].value.i, 3);
    ASSERT_EQ(e.vibrato_count, 1);
    EXPECT_EQ(e.vibrato_sets[0][0].type, 0);  // empty field: unset
    EXPECT_EQ(e.vibrato_sets[0][1].type, 16);
    EXPECT_EQ(e.vibrato_sets[0][2].type, 0);

    // A second definition starts again from nothing.
    ASSERT_EQ(patch(c, &e, {"q.pat"}), 0);
    EXPECT_EQ(e.amp, -1);
    EXPECT_EQ(e.tune_count, 0);
    EXPECT_EQ(e.tune_values, nullptr);
    EXPECT_EQ(e.envelope_rate_sets, nullptr);
    EXPECT_EQ(e.tremolo_count, 0);
    free_tone_bank_element(c, &e);
}

TEST_F(PatchTest, PanValues) {
    // Numbers from -100 to 100 are scaled to 0 to 127 and the fraction is dropped: 0 would be 63.5
    // and gives 63, -99 would be about 0.6 and gives 0. The word center is 64, so it is not the
    // same as pan=0.
    const std::pair<const char*, int> cases[] = {{"left", 0},    {"-100", 0},  {"0", 63},  {"100", 127},
                                                 {"center", 64}, {"right", 127}, {"-99", 0}};
    for (const auto& [text, pan] : cases) {
        tone_bank_element e{};
        ASSERT_EQ(patch(c, &e, {"p.pat", std::string("pan=") + text}), 0) << text;
        EXPECT_EQ(e.pan, pan) << text;
        free_tone_bank_element(c, &e);
    }
}

TEST_F(PatchTest, FailingOptionKeepsWhatCameBefore) {
    tone_bank_element e{};
    // Options apply from left to right and stop at the first failure: amp is kept, the refused
    // note stays at -1, and pan=left is not reached.
    EXPECT_EQ(patch(c, &e, {"p.pat", "amp=50", "note=200", "pan=left"}), 1);
    EXPECT_EQ(e.amp, 50);
    EXPECT_EQ(e.note, -1);
    EXPECT_EQ(e.pan, -1);
    EXPECT_STREQ(e.name, "p.pat");
    free_tone_bank_element(c, &e);
}

TEST_F(PatchTest, SourceWords) {
    tone_bank_element e{};
    ASSERT_EQ(patch(c, &e, {"%font", "a.sf2", "0", "5", "amp=30"}), 0);
    EXPECT_EQ(e.source, source_font);
    EXPECT_STREQ(e.name, "a.sf2");
    EXPECT_EQ(e.font_bank, 0);
    EXPECT_EQ(e.font_preset, 5);
    // No key was given. The cast makes the check hold whether the field is signed or not, as -1
    // becomes 255.
    EXPECT_EQ(static_cast<uint8_t>(e.font_keynote), 255);
    EXPECT_EQ(e.amp, 30);

    // The third number is the SoundFont key, kept apart from the note option: 36 and 40 both
    // survive.
    ASSERT_EQ(patch(c, &e, {"%font", "a.sf2", "128", "0", "36", "note=40"}), 0);
    EXPECT_EQ(e.font_bank, 128);
    EXPECT_EQ(e.font_preset, 0);
    EXPECT_EQ(e.font_keynote, 36);
    EXPECT_EQ(e.note, 40);

    ASSERT_EQ(patch(c, &e, {"%font", "a.sf2", "1", "2", "3"}), 0);
    EXPECT_EQ(e.font_keynote, 3);

    ASSERT_EQ(patch(c, &e, {"%sample", "s.wav", "pan=right"}), 0);
    EXPECT_EQ(e.source, source_sample);
    EXPECT_STREQ(e.name, "s.wav");
    EXPECT_EQ(e.pan, 127);

    struct Bad {
        std::vector<std::string> words;
        const char* message;
    };
    // Bank 128 needs a key, so leaving it out is a syntax error, while bank 0 with a preset alone
    // was accepted above.
    const Bad bad[] = {
        {{"%font", "a.sf2", "128", "0"}, "t.cfg: line 7: Syntax error"},
        {{"%font", "a.sf2", "0"}, "t.cfg: line 7: Syntax error"},
        {{"%sample"}, "t.cfg: line 7: Syntax error"},
        {{"%font", "a.sf2", "300", "0"}, "t.cfg: line 7: SoundFont bank must be between 0 and 128"},
        {{"%font", "a.sf2", "-1", "0"}, "t.cfg: line 7: SoundFont bank must be between 0 and 128"},
        {{"%font", "a.sf2", "0", "128"}, "t.cfg: line 7: SoundFont preset must be between 0 and 127"},
        {{"%font", "a.sf2", "128", "0", "200"}, "t.cfg: line 7: SoundFont key must be between 0 and 127"},
    };
    for (const auto& b : bad) {
        messages.clear();
        EXPECT_EQ(patch(c, &e, b.words), 1) << b.message;
        EXPECT_EQ(texts(), std::vector<std::string>{b.message});
        // Unlike a bad option, a bad source leaves no name. The first round also shows that the
        // earlier s.wav definition has been cleared.
        EXPECT_EQ(e.name, nullptr);
    }
    free_tone_bank_element(c, &e);
}

TEST_F(PatchTest, CommentFollowsTheNameUnlessSet) {
    tone_bank_element e{};
    ASSERT_EQ(patch(c, &e, {"piano.pat"}), 0);
    EXPECT_STREQ(e.comment, "piano.pat");
    ASSERT_EQ(patch(c, &e, {"organ.pat"}), 0);
    EXPECT_STREQ(e.comment, "organ.pat");
    // The comma in the option's value becomes a space in the stored comment.
    ASSERT_EQ(patch(c, &e, {"piano.pat", "comm=My,Piano"}), 0);
    EXPECT_STREQ(e.comment, "My Piano");
    // A comment set by comm outlives a new definition, unlike the other options, which are reset.
    ASSERT_EQ(patch(c, &e, {"organ.pat"}), 0);
    EXPECT_STREQ(e.comment, "My Piano");
    free_tone_bank_element(c, &e);
}

TEST_F(PatchTest, CopybankCopiesNamedEntries) {
    tone_bank src{}, dst{};
    ASSERT_EQ(patch(c, &src.tone[3], {"%font", "a.sf2", "0", "5", "amp=30", "tune=1"}), 0);
    ASSERT_EQ(patch(c, &src.tone[4], {"p.pat", "pan=left"}), 0);
    ASSERT_EQ(patch(c, &dst.tone[4], {"old.pat", "rate=1"}), 0);
    ASSERT_EQ(patch(c, &dst.tone[5], {"keep.pat"}), 0);

    // Entry 3 fills an unnamed slot, entry 4 replaces old.pat, and entry 5 stays because the
    // source has no name there.
    copybank(c, &dst, &src);
    EXPECT_STREQ(dst.tone[3].name, "a.sf2");
    // The copy owns its own string, so both banks can be freed separately.
    EXPECT_NE(dst.tone[3].name, src.tone[3].name);
    EXPECT_EQ(dst.tone[3].source, source_font);  // still a SoundFont entry
    EXPECT_EQ(dst.tone[3].font_preset, 5);
    EXPECT_EQ(dst.tone[3].amp, 30);
    // The source had tune=1, but the tune list is not carried over, and the pointer must be null
    // rather than shared.
    EXPECT_EQ(dst.tone[3].tune_count, 0);
    EXPECT_EQ(dst.tone[3].tune_values, nullptr);
    EXPECT_STREQ(dst.tone[4].name, "p.pat");
    EXPECT_EQ(dst.tone[4].pan, 0);
    // The rate list of old.pat must not remain under the new name.
    EXPECT_EQ(dst.tone[4].envelope_rate_count, 0);
    EXPECT_STREQ(dst.tone[5].name, "keep.pat");

    // Onto itself: nothing changes, nothing is freed.
    char* before = src.tone[3].name;
    copybank(c, &src, &src);
    EXPECT_EQ(src.tone[3].name, before);
    EXPECT_STREQ(src.tone[3].name, "a.sf2");
    // A null source must be accepted; no check follows, so returning at all is the test.
    copybank(c, &dst, nullptr);

    // The loop also passes entries that were never defined, which are still all zero.
    for (auto* b : {&src, &dst})
        for (auto& e : b->tone) free_tone_bank_element(c, &e);
}
