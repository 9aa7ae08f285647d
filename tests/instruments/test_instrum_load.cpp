/*
 * Checks how bank entries turn into loaded instruments and how these are shared, replaced and
 * freed. load_instrument loads one entry, chosen by drum flag, bank and program, while
 * load_missing_instruments works through the slots marked magic_instrument_pending, stores what it
 * loads and returns a count of failures. Instruments without private options are shared through a
 * cache keyed by file name, so several slots can point to one instrument and freeing has to
 * release it once and clear those slots.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/controls.h"
#include "core/quantity.h"
#include "instruments/instrum.h"
#include "instruments/instrum_load_params.h"
#include "instruments/instrument.h"
#include "synth/playmidi.h"
#include "core/tables.h"
#include "tests/instruments/instrument_fixture.h"

namespace {

class InstrumLoadTest : public InstrumentTest {
protected:
    void SetUp() override {
        InstrumentTest::SetUp();
        c->playmidi->control_ratio = 44;
    }
    // The first frame holds value, so a test can read it back to see that the sample data are
    // still there.
    std::string patch(const std::string& name, int16_t value = 1000) {
        gus_sample_spec s;
        s.data = le16_data({value, static_cast<int16_t>(value / 2), 0, 0});
        return write_file(name, make_gus_patch({s}));
    }
    instrum_module* im() { return c->instrum; }
};

TEST_F(InstrumLoadTest, CacheSharesPlainEntriesOnly) {
    std::string p = patch("piano.pat");
    tone_bank_element* a = entry(0, 0, 0, p);
    tone_bank_element* b = entry(0, 0, 1, p);
    tone_bank_element* loud = entry(0, 0, 2, p);
    // amp and tune both change the loaded instrument, so the two entries that use them must get
    // copies of their own.
    loud->amp = 50;
    tone_bank_element* tuned = entry(0, 0, 3, p);
    tuned->tune_count = 1;
    tuned->tune_values = static_cast<float*>(malloc(sizeof(float)));
    tuned->tune_values[0] = 12.0f;

    // The tuned entry loads first: its private copy must not leak to the
    // plain entries loaded after it.
    instrument* it = load_instrument(c, 0, 0, 3);
    instrument* ia = load_instrument(c, 0, 0, 0);
    instrument* ib = load_instrument(c, 0, 0, 1);
    instrument* il = load_instrument(c, 0, 0, 2);
    ASSERT_TRUE(it && ia && ib && il) << all_messages();
    EXPECT_EQ(ia, ib);
    EXPECT_NE(ia, il);
    EXPECT_NE(ia, it);
    EXPECT_EQ(ia->samples[0].root_freq, 261626);
    // Twelve semitones up halve the root frequency, 261626 to 130813, which makes the sample play
    // an octave higher.
    EXPECT_EQ(it->samples[0].root_freq, 261626 / 2);
    EXPECT_DOUBLE_EQ(il->samples[0].volume, 0.5);
    // A second load of the tuned entry reads the file again.
    instrument* it2 = load_instrument(c, 0, 0, 3);
    EXPECT_NE(it2, it);
    (void)a;
    (void)b;

    // The cache keeps its own copy of the name.
    bool found = false;
    // The bucket is a chain, walked to its end. The pointers are compared because a cache that
    // borrowed the entry's string would hold a dangling name once the entry is freed or renamed.
    for (auto* e = im()->instrument_cache[name_hash(c, p.c_str())]; e; e = e->next) {
        EXPECT_NE(e->name, a->name);
        found = found || std::strcmp(e->name, p.c_str()) == 0;
    }
    EXPECT_TRUE(found);
}

TEST_F(InstrumLoadTest, NamesInOneBucketHideEachOther) {
    // Same letters, another order: the same bucket.
    std::string p1 = patch("ab.pat"), p2 = patch("ba.pat");
    ASSERT_EQ(name_hash(c, p1.c_str()), name_hash(c, p2.c_str()));
    entry(0, 0, 0, p1);
    entry(0, 0, 1, p2);
    entry(0, 0, 2, p1);
    instrument* i1 = load_instrument(c, 0, 0, 0);
    instrument* i2 = load_instrument(c, 0, 0, 1);
    instrument* i3 = load_instrument(c, 0, 0, 2);
    ASSERT_TRUE(i1 && i2 && i3);
    // Loading p2 in between hides p1 in the shared bucket, so the third load makes a new
    // instrument instead of finding the first.
    EXPECT_NE(i1, i3);
}

TEST_F(InstrumLoadTest, FallbackToBankZero) {
    std::string p5 = patch("five.pat"), p6 = patch("six.pat");
    entry(0, 8, 5, p5);
    entry(0, 0, 6, p6);
    // entry() has already made bank 8, so this call must leave its program 5 in place, or no name
    // would be left to load.
    alloc_instrument_bank(c, 0, 8);
    im()->tonebank[8]->tone[5].instrument = magic_instrument_pending;
    im()->tonebank[8]->tone[6].instrument = magic_instrument_pending;
    int rc = -5;
    // Program 6 has no name in bank 8 and counts as the one failure, even though bank 0 supplies
    // it.
    EXPECT_EQ(load_missing_instruments(c, &rc), 1);
    EXPECT_EQ(rc, RC_NONE);
    EXPECT_NE(im()->tonebank[8]->tone[5].instrument, nullptr);
    EXPECT_FALSE(is_magic_instrument(im()->tonebank[8]->tone[5].instrument));
    EXPECT_EQ(im()->tonebank[8]->tone[6].instrument, nullptr);
    // Bank 0 comes last, so its entry is loaded in the same call.
    instrument* fallback = im()->tonebank[0]->tone[6].instrument;
    EXPECT_NE(fallback, nullptr);
    EXPECT_FALSE(is_magic_instrument(fallback));
    // The level is only normal because bank 0 may still supply the program. A miss in bank 0
    // itself is essential, as nothing is left to try.
    EXPECT_EQ(message_level("No instrument mapped to tone bank 8, program 6"), level_normal) << all_messages();
}

TEST_F(InstrumLoadTest, MissingBankZeroEntryIsNotRetried) {
    im()->tonebank[0]->tone[9].instrument = magic_instrument_pending;
    // Messages number programs from progbase, so slot 9 is shown as program 10.
    im()->progbase = 1;
    EXPECT_EQ(load_missing_instruments(c, nullptr), 1);
    EXPECT_EQ(im()->tonebank[0]->tone[9].instrument, magic_instrument_error);
    EXPECT_EQ(message_level("No instrument mapped to tone bank 0, program 10 - this instrument will not be heard"),
              level_essential);
    clear_messages();
    // A slot with the error mark is no longer pending, so it is skipped: no failure is counted and
    // no message repeated.
    EXPECT_EQ(load_missing_instruments(c, nullptr), 0);
    EXPECT_FALSE(has_message_containing("No instrument"));
    clear_magic_instruments(c);
    EXPECT_EQ(im()->tonebank[0]->tone[9].instrument, nullptr);

    // A drum key shows the drum set with progbase and the key as it is.
    alloc_instrument_bank(c, 1, 3);
    im()->drumset[3]->tone[36].instrument = magic_instrument_pending;
    // Key 36 has no name in set 3, so the request passes to set 0, which is tried in the same
    // call, has no name either and ends with the error mark.
    load_missing_instruments(c, nullptr);
    EXPECT_TRUE(has_message("No instrument mapped to drum set 4, program 36"));
    EXPECT_EQ(im()->drumset[0]->tone[36].instrument, magic_instrument_error);
}

TEST_F(InstrumLoadTest, NamedEntryThatFailsIsReported) {
    tone_bank_element* e = entry(0, 2, 7, dir + "/nothing");
    e->instrument = magic_instrument_pending;
    EXPECT_EQ(load_missing_instruments(c, nullptr), 1);
    EXPECT_EQ(e->instrument, nullptr);
    EXPECT_TRUE(has_message("Couldn't load instrument " + dir + "/nothing (tone bank 2, program 7)"));
    // Nothing is marked in bank 0 for a named entry.
    EXPECT_EQ(im()->tonebank[0]->tone[7].instrument, nullptr);
}

TEST_F(InstrumLoadTest, StoppingRequestEndsLoading) {
    std::string p = patch("p.pat");
    for (int i = 0; i < 4; i++) entry(0, 0, i, p)->instrument = magic_instrument_pending;
    // The request is set before loading starts, so it is seen ahead of the first slot. The slot
    // stays pending and a later call can pick it up.
    set_control_request(RC_QUIT);
    int rc = 0;
    EXPECT_EQ(load_missing_instruments(c, &rc), 0);
    EXPECT_EQ(rc, RC_QUIT);
    EXPECT_EQ(im()->tonebank[0]->tone[0].instrument, magic_instrument_pending);

    // A request that only adjusts playback lets loading go on.
    set_control_request(RC_CHANGE_VOLUME);
    EXPECT_EQ(load_missing_instruments(c, &rc), 0);
    for (int i = 0; i < 4; i++) EXPECT_FALSE(is_magic_instrument(im()->tonebank[0]->tone[i].instrument));
}

TEST_F(InstrumLoadTest, DefaultInstrumentSurvivesOrIsReloaded) {
    std::string p = patch("default.pat");
    ASSERT_EQ(set_default_instrument(c, p.c_str()), 0);
    instrument* d = im()->default_instrument;
    ASSERT_NE(d, nullptr);
    for (int32_t prog : im()->default_program) EXPECT_EQ(prog, -1);
    entry(0, 0, 0, patch("other.pat"))->instrument = magic_instrument_pending;
    load_missing_instruments(c, nullptr);

    // With 0 the default instrument stays where it is and keeps its cache entry, while the other
    // instrument is freed and its slot cleared.
    free_instruments(c, 0);
    EXPECT_EQ(im()->default_instrument, d);
    EXPECT_EQ(d->samples[0].data[0], 1000);  // still usable
    EXPECT_EQ(im()->tonebank[0]->tone[0].instrument, nullptr);
    int cached = 0;
    for (auto* e : im()->instrument_cache)
        for (; e; e = e->next) cached++;
    EXPECT_EQ(cached, 1);

    // With 1 the default is read from its file again. From here on d may point to freed memory, so
    // the checks go through the module's pointer.
    free_instruments(c, 1);
    ASSERT_NE(im()->default_instrument, nullptr);
    EXPECT_EQ(im()->default_instrument->samples[0].data[0], 1000);

    // A default that can no longer be read leaves none behind.
    std::remove(p.c_str());
    free_instruments(c, 1);
    EXPECT_EQ(im()->default_instrument, nullptr);
    EXPECT_EQ(set_default_instrument(c, (dir + "/none.pat").c_str()), -1);
    EXPECT_EQ(set_default_instrument(c, nullptr), -1);
}

TEST_F(InstrumLoadTest, EntryOptionsOnSampleFilesAndPatches) {
    wav_spec w;
    w.channels = 2;
    w.data = le16_data({100, 200, 300, 400});
    std::string wav = write_file("st.wav", make_wav(w));
    tone_bank_element* e = entry(0, 0, 10, wav);
    e->source = source_sample;
    // For a sample file this shifts each channel from its own side by pan - 64: the left one goes
    // from 1 to -63 and stops at 0, the right one from 127 to 63.
    e->pan = 0;
    e->amp = 200;
    e->note = 69;
    instrument* ip = load_instrument(c, 0, 0, 10);
    ASSERT_NE(ip, nullptr) << all_messages();
    ASSERT_EQ(ip->sample_count, 2);
    EXPECT_EQ(ip->samples[0].panning, 0);   // 1 - 64, clamped
    EXPECT_EQ(ip->samples[1].panning, 63);  // 127 - 64
    EXPECT_DOUBLE_EQ(ip->samples[0].volume, 2.0);
    EXPECT_EQ(ip->samples[1].root_freq, freq_table[69]);
    ASSERT_NE(e->comment, nullptr);
    EXPECT_STREQ(e->comment, "st.wav");
    // Stored by hand so that free_instruments can find the instrument in its slot.
    e->instrument = ip;

    std::string p = patch("pan.pat");
    tone_bank_element* g = entry(0, 0, 11, p);
    g->pan = 0;
    instrument* gp = load_instrument(c, 0, 0, 11);
    ASSERT_NE(gp, nullptr);
    EXPECT_EQ(gp->samples[0].panning, 0);
    g->instrument = gp;
    free_instruments(c, 0);  // frees the sample-file instrument with its name
    EXPECT_EQ(e->instrument, nullptr);
}

// A user drum set copies drum set 0's instruments into its own bank: the
// shared instrument is freed once, and nothing freed is looked at again
// (the sanitizer build sees a read of a freed instrument).
TEST_F(InstrumLoadTest, InstrumentSharedBetweenBanksIsFreedOnce) {
    wav_spec w;
    w.data = le16_data({100, 200, 300, 400});
    std::string wav = write_file("drum.wav", make_wav(w));
    tone_bank_element* own = entry(1, 0, 38, wav);
    own->source = source_sample;
    instrument* ip = load_instrument(c, 1, 0, 38);
    ASSERT_NE(ip, nullptr) << all_messages();
    own->instrument = ip;
    for (int bank : {64, 127}) entry(1, bank, 38, "")->instrument = ip;
    // The fourth slot is in a tone bank, so the guard against freeing twice has to reach across
    // drum sets and tone banks.
    entry(0, 64, 38, "")->instrument = ip;
    free_instruments(c, 0);
    for (int bank : {0, 64, 127}) EXPECT_EQ(c->instrum->drumset[bank]->tone[38].instrument, nullptr);
    EXPECT_EQ(c->instrum->tonebank[64]->tone[38].instrument, nullptr);
}

TEST_F(InstrumLoadTest, BankOverridesPerSample) {
    gus_sample_spec s;
    s.data = le16_data({1, 2});
    std::string p = write_file("two.pat", make_gus_patch({s, s, s}));
    tone_bank_element* e = entry(0, 0, 0, p);
    // Set k belongs to sample k, so with two sets the third sample keeps the file's rates. A
    // single set, as for the offsets and tremolo below, applies to all three samples.
    e->envelope_rate_count = 2;
    e->envelope_rate_sets = static_cast<int32_t**>(malloc(sizeof(int32_t*) * 2));
    e->envelope_offset_count = 1;
    e->envelope_offset_sets = static_cast<int32_t**>(malloc(sizeof(int32_t*)));
    for (int k = 0; k < 2; k++) {
        e->envelope_rate_sets[k] = static_cast<int32_t*>(malloc(sizeof(int32_t) * 6));
        // -1 keeps the value from the file, which leaves 0 free as a real override, used for stage
        // 0 below.
        for (int st = 0; st < 6; st++) e->envelope_rate_sets[k][st] = -1;
    }
    e->envelope_rate_sets[0][0] = 0;
    e->envelope_rate_sets[1][2] = 17;
    e->envelope_offset_sets[0] = static_cast<int32_t*>(malloc(sizeof(int32_t) * 6));
    for (int st = 0; st < 6; st++) e->envelope_offset_sets[0][st] = st == 1 ? 100 : -1;
    e->tremolo_count = 1;
    e->tremolo_sets = static_cast<quantity_value**>(malloc(sizeof(quantity_value*)));
    // calloc leaves type 0 in the slots that are not filled, which marks them as not given. Slot 1
    // stays that way, so the tremolo phase increment keeps the file's value.
    e->tremolo_sets[0] = static_cast<quantity_value*>(calloc(3, sizeof(quantity_value)));
    e->tremolo_sets[0][2].type = 2;  // depth, a plain number
    e->tremolo_sets[0][2].unit = 3;
    e->tremolo_sets[0][2].value.i = 20;
    e->tremolo_sets[0][0] = {TREMOLO_SWEEP, TREMOLO_SWEEP_NUM, {10}};
    e->vibrato_count = 1;
    e->vibrato_sets = static_cast<quantity_value**>(malloc(sizeof(quantity_value*)));
    e->vibrato_sets[0] = static_cast<quantity_value*>(calloc(3, sizeof(quantity_value)));
    // The sweep stands before the rate, yet the rate has to be converted first: it sets the
    // control ratio to 4096, and the sweep is then 4096 * 38 * 65536 / (44100 * 10), which
    // truncates to 23130.
    e->vibrato_sets[0][0] = {VIBRATO_SWEEP, VIBRATO_SWEEP_NUM, {10}};
    e->vibrato_sets[0][1] = {VIBRATO_RATE, VIBRATO_RATE_NUM, {31}};

    instrument* ip = load_instrument(c, 0, 0, 0);
    ASSERT_NE(ip, nullptr);
    const int32_t file_rate = (63 << 9) * 44 << 9;
    EXPECT_EQ(ip->samples[0].envelope_rate[0], 0);
    EXPECT_EQ(ip->samples[0].envelope_rate[2], file_rate);
    EXPECT_EQ(ip->samples[1].envelope_rate[0], file_rate);
    EXPECT_EQ(ip->samples[1].envelope_rate[2], to_rate(c, 17));
    EXPECT_EQ(to_rate(c, 17), static_cast<int32_t>(2.0 * 512 * 44100 / 44100 * 44));
    EXPECT_EQ(ip->samples[2].envelope_rate[2], file_rate);  // no third set
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(ip->samples[i].envelope_offset[1], 100 << 22);
        EXPECT_EQ(ip->samples[i].tremolo_depth, 40);
        EXPECT_EQ(ip->samples[i].tremolo_sweep_increment, 248);  // 44 per update at 44100 Hz
        EXPECT_EQ(ip->samples[i].tremolo_phase_increment, 0);     // from the file
        EXPECT_EQ(ip->samples[i].vibrato_control_ratio, 4096);
        // The sweep is converted with the new control ratio.
        EXPECT_EQ(ip->samples[i].vibrato_sweep_increment, static_cast<int32_t>(4096.0 * 38 * 65536 / (44100 * 10)));
    }
    // The root moves against the tune: an octave down doubles it.
    EXPECT_EQ(adjust_tune_freq(440000, -12.0f), 880000);
    // A tune takes the field to either limit, never past it.
    EXPECT_EQ(adjust_tune_freq(INT32_MAX, -12.0f), INT32_MAX);
    // Doubling either limit would leave the int32 range, so the result is held at the limit.
    // Halving INT32_MIN still fits and is not clamped.
    EXPECT_EQ(adjust_tune_freq(INT32_MIN, -12.0f), INT32_MIN);
    EXPECT_EQ(adjust_tune_freq(INT32_MIN, 12.0f), INT32_MIN / 2);
    EXPECT_EQ(to_control(31), 4096);
}

TEST_F(InstrumLoadTest, SpecialPatchesAreFreed) {
    for (int slot : {0, 5, 255}) {
        auto* sp = static_cast<special_patch*>(calloc(1, sizeof(special_patch)));
        sp->type = instrument_module;
        sp->sample_count = 1;
        sp->samples = static_cast<sample*>(calloc(1, sizeof(sample)));
        sp->samples[0].data = alloc_sample_data(c, 4);
        // Marks the sample data as belonging to the patch, so they are freed with it.
        sp->samples[0].data_owned = 1;
        sp->name = strdup("mod sample");
        im()->special_patches[slot] = sp;
    }
    free_special_patch(c, 5);
    EXPECT_EQ(im()->special_patches[5], nullptr);
    EXPECT_NE(im()->special_patches[0], nullptr);
    free_special_patch(c, 300);  // no such slot
    // -1 stands for the whole table: the patches in slots 0 and 255 go, and slot 5, already null,
    // must be passed over.
    free_special_patch(c, -1);
    EXPECT_EQ(im()->special_patches[0], nullptr);
    EXPECT_EQ(im()->special_patches[255], nullptr);
}

TEST_F(InstrumLoadTest, DrumEntryLoadingText) {
    std::string p = patch("kick.pat");
    entry(1, 0, 36, p)->instrument = magic_instrument_pending;
    load_missing_instruments(c, nullptr);
    // The note name is added to the key number: 36 % 12 is 0, which is a C.
    EXPECT_TRUE(has_message("Drumset 0 36(C): " + p));
    EXPECT_FALSE(is_magic_instrument(im()->drumset[0]->tone[36].instrument));
    EXPECT_NE(im()->drumset[0]->tone[36].instrument, nullptr);
}

}  // namespace
