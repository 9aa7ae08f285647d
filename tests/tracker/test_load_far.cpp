// The FAR loader: header, song text, orders, stored and missing patterns,
// the sample map, cells and effects, the failures.
#include <gtest/gtest.h>

#include "tests/support/module_writer_far.h"
#include "tests/tracker/loader_fixtures.h"

namespace {

class FarLoaderTest : public ModuleLoaderTest {};

far_file ordinary() {
    far_file f;
    f.title = "Farandole Test";
    f.text = "made\rfor tests";
    f.speed = 5;
    f.pannings = {0, 8, 15};
    f.orders = {0, 2, 0};
    far_pattern& p0 = f.patterns[0];
    p0.cell(0, 0) = {1, 0, 5, 0};
    p0.cell(1, 0) = {0, 0, 0, 0x53};  // vibrato depth 3, nothing written
    p0.cell(2, 0) = {0, 0, 0, 0x62};
    p0.cell(0, 1) = {13, 2, 0, 0x62};  // depth 1 in a track of its own
    p0.cell(1, 1) = {0, 0, 0, 0x34};
    p0.cell(2, 1) = {0, 0, 0, 0x72};
    p0.cell(3, 1) = {0, 0, 0, 0x83};
    p0.cell(4, 1) = {0, 0, 0, 0xF4};
    p0.cell(5, 1) = {0, 0, 0, 0x15};  // not converted
    far_pattern& p2 = f.patterns[2];
    p2.rows = 32;
    p2.cell(31, 15) = {25, 1, 15, 0};
    f.samples[0] = {"drum", ramp_data(100), 15};
    far_sample loop{"loop", ramp_data(80), 4, 10, 70, 0, 8};
    f.samples[1] = {"loud", ramp_data(8), 200};  // a volume byte beyond its nibble
    f.samples[2] = loop;
    return f;
}

TEST_F(FarLoaderTest, OrdinaryModule) {
    far_file f = ordinary();
    ASSERT_NE(load(f.bytes()), nullptr) << ML_strerror(c, load_error);
    EXPECT_STREQ(m->song_name, "Farandole Test");
    EXPECT_STREQ(m->type_name, "Farandole");
    EXPECT_STREQ(m->comment, "made\nfor tests");
    EXPECT_EQ(m->channel_count, 16);
    EXPECT_EQ(m->initial_speed, 5);
    EXPECT_EQ(m->initial_tempo, 80);
    EXPECT_EQ(m->flags, 0);
    EXPECT_EQ(m->channel_panning[0], 0);
    EXPECT_EQ(m->channel_panning[1], 128);
    EXPECT_EQ(m->channel_panning[2], 240);
    EXPECT_EQ(m->position_count, 3);
    // Patterns 0 and 2 are stored; pattern 1 has no tracks and 64 rows.
    EXPECT_EQ(m->pattern_count, 3);
    EXPECT_EQ(m->track_count, 48);
    EXPECT_EQ(m->pattern_rows[1], 64);
    EXPECT_EQ(m->tracks[16], nullptr);
    EXPECT_EQ(m->pattern_rows[2], 32);

    EXPECT_EQ(row(0, 0), "instrument 0 note 36 pt_c 20");
    EXPECT_EQ(row(1, 0), "");
    EXPECT_EQ(row(2, 0), "pt_4 35");  // 0x23
    EXPECT_EQ(row(0, 1), "instrument 2 note 48 pt_4 33");
    EXPECT_EQ(row(1, 1), "pt_3 64");
    EXPECT_EQ(row(2, 1), "pt_a 32");
    EXPECT_EQ(row(3, 1), "pt_a 3");
    EXPECT_EQ(row(4, 1), "pt_f 4");
    EXPECT_EQ(row(5, 1), "");
    EXPECT_EQ(row(31, 15, 2), "instrument 1 note 60 pt_c 60");
    EXPECT_EQ(rows(2, 15, 33)[32], "-");

    ASSERT_EQ(m->sample_count, 3);
    EXPECT_EQ(m->instrument_count, 3);
    const uni_sample& a = m->samples[0];
    EXPECT_STREQ(a.sample_name, "drum");
    EXPECT_EQ(a.length, 100u);
    EXPECT_EQ(a.speed, 8363u);
    EXPECT_EQ(a.volume, 60);
    EXPECT_EQ(a.data[3], (3 - 128) * 256);
    EXPECT_EQ(m->samples[1].volume, 64);
    const uni_sample& b = m->samples[2];
    EXPECT_EQ(b.volume, 16);
    EXPECT_TRUE(b.flags & smpf_loop);
    EXPECT_EQ(b.loop_start, 10u);
    EXPECT_EQ(b.loop_end, 70u);
    EXPECT_EQ(b.data[0], -128 * 256);
    EXPECT_EQ(module_title_bytes(c, f.bytes()), "Farandole Test");
}

TEST_F(FarLoaderTest, OrdersAndHeaderLength) {
    far_file f = ordinary();
    f.orders = {0, 2, 2, 255, 2, 2};
    f.song_length = 10;
    f.extra_header = 7;  // skipped by the header length
    ASSERT_NE(load(f.bytes()), nullptr) << ML_strerror(c, load_error);
    ASSERT_EQ(m->position_count, 10);
    const int want[10] = {0, 2, 2, 0, 0, 0, 0, 0, 0, 0};
    for (int p = 0; p < 10; p++) EXPECT_EQ(m->positions[p], want[p]) << p;
    EXPECT_EQ(row(0, 0), "instrument 0 note 36 pt_c 20");
}

TEST_F(FarLoaderTest, PatternSizes) {
    far_file f = ordinary();
    // The rows byte counts two rows less than the pattern has: a pattern of
    // 32 rows stored with 64 rows' worth of cells plays its 32 rows.
    f.patterns[2].size = 4098;
    ASSERT_NE(load(f.bytes()), nullptr) << ML_strerror(c, load_error);
    EXPECT_EQ(m->pattern_rows[2], 32);
    EXPECT_EQ(row(31, 15, 2), "instrument 1 note 60 pt_c 60");
    EXPECT_EQ(m->samples[0].data[3], (3 - 128) * 256);
    // A byte that names more rows than are stored plays the stored ones.
    f = ordinary();
    f.patterns[2].rows_byte = 31;
    ASSERT_NE(load(f.bytes()), nullptr) << ML_strerror(c, load_error);
    EXPECT_EQ(m->pattern_rows[2], 32);
    // The largest byte: 257 rows.
    f = ordinary();
    f.patterns[2].rows = 257;
    f.patterns[2].cell(256, 3) = {2, 0, 1, 0};
    ASSERT_NE(load(f.bytes()), nullptr) << ML_strerror(c, load_error);
    EXPECT_EQ(m->pattern_rows[2], 257);
    EXPECT_EQ(row(256, 3, 2), "instrument 0 note 37 pt_c 4");
    // The largest size the table can give.
    f = ordinary();
    f.patterns[2].size = 65535;
    ASSERT_NE(load(f.bytes()), nullptr) << ML_strerror(c, load_error);
    EXPECT_EQ(m->pattern_rows[2], 32);
    // Too small for the rows its byte names.
    f = ordinary();
    f.patterns[2].size = 1900;
    EXPECT_EQ(load(f.bytes()), nullptr);
    EXPECT_EQ(load_error, mlerr_pattern);
}

TEST_F(FarLoaderTest, SampleMapAndSixteenBitSamples) {
    far_file f = ordinary();
    f.samples.clear();
    far_sample wide{"wide", ramp_data(200), 15, 20, 120, 1, 8};
    f.samples[9] = wide;
    ASSERT_NE(load(f.bytes()), nullptr) << ML_strerror(c, load_error);
    ASSERT_EQ(m->sample_count, 10);
    for (int s = 0; s < 9; s++) EXPECT_EQ(m->samples[s].length, 0u) << s;
    // The header counts bytes: 200 bytes are 100 frames.
    const uni_sample& w = m->samples[9];
    EXPECT_TRUE(w.flags & smpf_16bit);
    EXPECT_EQ(w.length, 100u);
    EXPECT_EQ(w.loop_start, 10u);
    EXPECT_EQ(w.loop_end, 60u);
    EXPECT_EQ(w.data[0], static_cast<int16_t>(0x8180));
}

TEST_F(FarLoaderTest, Failures) {
    std::string whole = ordinary().bytes();
    const size_t patterns_at = 98 + 14 + 256 + 3 + 512;
    EXPECT_EQ(load(whole.substr(0, patterns_at + 2 + 1000)), nullptr);
    EXPECT_EQ(load_error, mlerr_cut_pattern);
    const size_t map_at = patterns_at + 64 * 64 + 2 + 32 * 64 + 2;
    EXPECT_EQ(load(whole.substr(0, map_at + 3)), nullptr);
    EXPECT_EQ(load_error, mlerr_cut_sample_info);
    far_file f = ordinary();
    f.samples.clear();
    EXPECT_EQ(load(f.bytes()), nullptr);
    EXPECT_EQ(load_error, mlerr_unknown_format);
    f = ordinary();
    f.song_length = 0;
    EXPECT_EQ(load(f.bytes()), nullptr);
    EXPECT_EQ(load_error, mlerr_unknown_format);
}

TEST_F(FarLoaderTest, OpenmptAgrees) {
    far_file f = ordinary();
    ASSERT_NE(load(f.bytes()), nullptr);
    EXPECT_OPENMPT_AGREES(f.bytes(), ".far", m, true);
}

}  // namespace
