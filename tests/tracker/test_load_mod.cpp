// The 31-instrument MOD loader: signatures, header fields, pattern counts,
// cell conversion and the failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/module_writer.h"
#include "tests/support/test_context.h"
#include "tracker/mloader.h"

namespace {

// Loads MOD files built in memory and compares the resulting song with what the header and cells
// should give. Most tests start from basic(), change a few fields of the mod_file and pass it to
// load(), which keeps the song in m and the failure code in load_error. row() then turns one row
// of a track into text, so that cell conversion can be checked as strings. The fixture owns m
// alone: a song loaded by other means must be freed by the test itself.
class ModLoaderTest : public ContextTest {
protected:
    // The song is freed first because ML_Free needs the context, which the base class's TearDown
    // comes after.
    void TearDown() override {
        ML_Free(c, m);
        ContextTest::TearDown();
    }
    // Frees the song of the previous call, so pointers into it must not be used after a second
    // load. Returns null on failure, with the code in load_error.
    uni_module* load(const mod_file& f) {
        ML_Free(c, m);
        m = load_module_bytes(c, f.bytes(), &load_error);
        return m;
    }
    // Row r of channel ch in the first pattern.
    std::string row(int r, int ch = 0) {
        // Asks for the rows up to and including r and takes the last one.
        return track_rows(c, m->tracks[m->patterns[ch]], r + 1)[static_cast<size_t>(r)];
    }
    uni_module* m = nullptr;
    int load_error = mlerr_none;
};

// A valid song with one pattern and one sample of 100 bytes at volume 48. For other signatures the
// caller must pass the matching channel count.
mod_file basic(const std::string& sig = "M.K.", int channels = 4) {
    mod_file f;
    f.title = "basic";
    f.signature = sig;
    f.channels = channels;
    f.orders = {0};
    mod_sample s{"first", ramp_data(100)};
    s.volume = 48;
    f.samples.push_back(s);
    return f;
}

TEST_F(ModLoaderTest, Signatures) {
    struct tcase {
        const char* sig;
        int channels;
        const char* kind;
    } cases[] = {
        {"M.K.", 4, "Protracker"},  {"M!K!", 4, "Protracker"},  {"FLT4", 4, "Startracker"},
        {"2CHN", 2, "Fasttracker"}, {"6CHN", 6, "Fasttracker"}, {"15CH", 15, "Fasttracker"},
        {"32CH", 32, "Fasttracker"}, {"CD81", 8, "Oktalyzer"},  {"OKTA", 8, "Oktalyzer"},
        {"16CN", 16, "TakeTracker"}, {"32CN", 32, "TakeTracker"},
    };
    for (const tcase& t : cases) {
        ASSERT_NE(load(basic(t.sig, t.channels)), nullptr) << t.sig << " " << load_error;
        EXPECT_EQ(m->channel_count, t.channels) << t.sig;
        EXPECT_STREQ(m->type_name, t.kind) << t.sig;
        // With a single pattern there is one track for each channel.
        EXPECT_EQ(m->track_count, t.channels) << t.sig;
    }
    // Four blanks at 1080 are no signature; nothing else takes this file.
    EXPECT_EQ(load(basic("    ")), nullptr);
    EXPECT_EQ(load_error, mlerr_unknown_format);
}

TEST_F(ModLoaderTest, HeaderFields) {
    mod_file f = basic();
    f.title = "Song Title";
    f.orders = {0, 1, 0};
    mod_sample s2{"loop", ramp_data(200)};
    // 15 is one step below normal pitch, hence the rate 8280 in place of 8363.
    s2.finetune = 0x1F;  // low four bits only: 15
    s2.volume = 100;     // kept above 64
    s2.loop_start = 10;
    // Start and length are in words: the loop begins at byte 20 and would end at 420, so its end
    // is cut to the sample's 200 bytes.
    s2.loop_length = 200;  // reaches past the end
    f.samples.push_back(s2);
    mod_sample s3{"short loop", ramp_data(20)};
    // A loop of one word counts as no loop.
    s3.loop_length = 1;
    f.samples.push_back(s3);
    ASSERT_NE(load(f), nullptr) << load_error;
    EXPECT_STREQ(m->song_name, "Song Title");
    EXPECT_EQ(m->initial_speed, 6);
    EXPECT_EQ(m->initial_tempo, 125);
    EXPECT_EQ(m->flags, modf_amiga_clock);
    EXPECT_EQ(m->sample_count, 31);
    EXPECT_EQ(m->instrument_count, 31);
    EXPECT_EQ(m->instruments, nullptr);
    EXPECT_EQ(m->position_count, 3);
    // The highest order is 1, so there are two patterns, although the song has three positions.
    EXPECT_EQ(m->pattern_count, 2);
    const uni_sample& a = m->samples[0];
    EXPECT_STREQ(a.sample_name, "first");
    EXPECT_EQ(a.speed, 8363u);
    EXPECT_EQ(a.volume, 48);
    EXPECT_EQ(a.length, 100u);
    EXPECT_EQ(a.flags, smpf_signed | smpf_16bit);  // loaded as 16-bit
    ASSERT_NE(a.data, nullptr);
    EXPECT_EQ(a.data[0], -128 * 256);
    EXPECT_EQ(a.data[99], (99 - 128) * 256);
    const uni_sample& b = m->samples[1];
    EXPECT_EQ(b.speed, 8280u);
    EXPECT_EQ(b.volume, 100);
    EXPECT_EQ(b.loop_start, 20u);
    EXPECT_EQ(b.loop_end, 200u);
    EXPECT_TRUE(b.flags & smpf_loop);
    // Each ramp starts at -128, while the first sample ends at -29, so a wrong offset into the
    // data would show here.
    EXPECT_EQ(b.data[0], -128 * 256);  // its data follows the first sample's
    EXPECT_FALSE(m->samples[2].flags & smpf_loop);
    EXPECT_EQ(m->samples[3].length, 0u);
    EXPECT_EQ(m->samples[3].data, nullptr);
}

TEST_F(ModLoaderTest, SixteenBitSamplesOfFasttrackerFiles) {
    mod_file f = basic("6CHN", 6);
    // 0xC0 is 64 with bit 7 set. In a Fasttracker file the bit marks a 16-bit sample and changes
    // the reported type; under M.K. it is only removed, leaving 64 in both cases.
    f.samples[0].volume = 0xC0;
    ASSERT_NE(load(f), nullptr) << load_error;
    EXPECT_STREQ(m->type_name, "Imago Orpheus (MOD format)");
    EXPECT_TRUE(m->samples[0].flags & smpf_16bit);
    EXPECT_EQ(m->samples[0].volume, 64);
    f = basic("M.K.");
    f.samples[0].volume = 0xC0;
    ASSERT_NE(load(f), nullptr);
    EXPECT_STREQ(m->type_name, "Protracker");
    EXPECT_EQ(m->samples[0].volume, 64);
    EXPECT_EQ(m->samples[0].length, 100u);
}

TEST_F(ModLoaderTest, PatternCountFromTheWholeOrderList) {
    mod_file f = basic();
    f.orders = {0, 1, 2};
    f.orders.resize(11, 0);
    // Order 10 lies behind the three positions that are played but still counts, which makes 5 + 1
    // = 6 patterns.
    f.orders[10] = 5;
    f.song_length = 3;
    ASSERT_NE(load(f), nullptr) << load_error;
    EXPECT_EQ(m->pattern_count, 6);
    EXPECT_EQ(m->position_count, 3);
    // A byte with bit 7 behind the song's end: the tail is not looked at.
    f.orders[10] = 200;
    // Keeps the stored patterns at the three that the loader should now count.
    f.pattern_count = 3;
    ASSERT_NE(load(f), nullptr) << load_error;
    EXPECT_EQ(m->pattern_count, 3);
    // The order list holds 128 positions, whatever the length byte says.
    f = basic();
    f.orders.assign(128, 0);
    f.song_length = 200;
    ASSERT_NE(load(f), nullptr) << load_error;
    EXPECT_EQ(m->position_count, 128);
}

// Halving a period raises the note by 12, as 1712 and 856 show; 4095 is held at the lowest note,
// while 10 gives none. A sample number without a note sets that sample's volume, and an empty
// sample gives volume 0, which replaces the cell's own volume command. In a volume slide the upper
// nibble wins, so 0x35 becomes 0x30, or 48.
TEST_F(ModLoaderTest, CellConversion) {
    mod_file f = basic();
    mod_sample empty{"empty", {}};
    f.samples.push_back(empty);  // sample 2: length 0
    f.samples.push_back({"third", ramp_data(10)});
    f.samples[2].volume = 99;
    struct tcase {
        mod_cell cell;
        std::string row;
    } cases[] = {
        {{1712, 0, 0, 0}, "note 24"},
        {{856, 0, 0, 0}, "note 36"},
        {{14, 0, 0, 0}, "note 107"},
        {{4095, 0, 0, 0}, "note 24"},
        {{10, 0, 0, 0}, ""},
        {{0, 3, 0, 0}, "pt_c 99"},
        {{428, 3, 0, 0}, "instrument 2 note 48"},
        {{0, 2, 0xC, 30}, "pt_c 0"},
        {{428, 2, 0xF, 6}, "pt_c 0 note 48 pt_f 6"},
        {{0, 0, 0xD, 0x12}, "pt_d 12"},
        {{0, 0, 0xA, 0x35}, "pt_a 48"},
        {{0, 0, 0xA, 0x05}, "pt_a 5"},
        {{0, 0, 0xC, 80}, "pt_c 64"},
        {{0, 0, 1, 0}, ""},
        {{0, 0, 3, 0}, ""},
        {{0, 0, 0, 0x37}, "pt_0 55"},
        {{0, 0, 0xE, 0x93}, "pt_e 147"},
        {{0, 17, 0, 0}, "pt_c 0"},  // sample 17 is empty too: the high sample bit
    };
    int r = 0;
    // Each case gets its own row in channel 1, so row() must also pick the right track. If the
    // high bit of sample 17 were lost, the last row would show sample 1's volume, 48.
    for (const tcase& t : cases) f.cell(0, r++, 1) = t.cell;
    ASSERT_NE(load(f), nullptr) << load_error;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++)
        EXPECT_EQ(row(static_cast<int>(i), 1), cases[i].row) << i;

    // Other signatures write the instrument for a sample number alone.
    mod_file g = basic("8CHN", 8);
    g.samples.push_back({"b", ramp_data(4)});
    g.samples.push_back({"c", ramp_data(4)});
    g.cell(0, 0, 0) = {0, 3, 0, 0};
    ASSERT_NE(load(g), nullptr);
    EXPECT_EQ(row(0), "instrument 2");
}

TEST_F(ModLoaderTest, Failures) {
    mod_file f = basic();
    f.song_length = 0;
    EXPECT_EQ(load(f), nullptr);
    EXPECT_EQ(load_error, mlerr_unknown_format);
    // The header cut short.
    std::string bytes = basic().bytes();
    // 1084 bytes are the whole header with its signature at 1080, so the first thing missing is
    // the pattern.
    EXPECT_EQ(load_module_bytes(c, bytes.substr(0, 1084 - 0) + "", &load_error), nullptr) << "patterns and samples missing";
    EXPECT_EQ(load_error, mlerr_cut_pattern);
    // Sample data cut short: the sample ends where the file does.
    uni_module* cut = load_module_bytes(c, bytes.substr(0, bytes.size() - 40), &load_error);
    // The sample data ends the file, so dropping 40 of its 100 bytes leaves 60 and the song still
    // loads.
    ASSERT_NE(cut, nullptr) << load_error;
    EXPECT_EQ(cut->samples[0].length, 60u);
    // This song was never stored in m, so TearDown would not free it.
    ML_Free(c, cut);
}

TEST_F(ModLoaderTest, TitleWithoutLoading) {
    mod_file f = basic();
    // The title ends at the control byte.
    f.title = "Just the title\x01";
    EXPECT_EQ(module_title_bytes(c, f.bytes()), "Just the title");
}

}  // namespace
