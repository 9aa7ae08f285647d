// The S3M loader: kind names, the channels the patterns use and their
// panning, orders, cell conversion, sample formats and the failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/module_writer.h"
#include "tests/support/test_context.h"
#include "tracker/mloader.h"

namespace {

class S3mLoaderTest : public ContextTest {
protected:
    void TearDown() override {
        ML_Free(c, m);
        ContextTest::TearDown();
    }
    uni_module* load(const std::string& bytes) {
        ML_Free(c, m);
        m = load_module_bytes(c, bytes, &load_error);
        return m;
    }
    uni_module* load(const s3m_file& f) { return load(f.bytes()); }
    std::string row(int r, int ch = 0, int pattern = 0) {
        return track_rows(c, m->tracks[m->patterns[pattern * m->channel_count + ch]], r + 1)[static_cast<size_t>(r)];
    }
    uni_module* m = nullptr;
    int load_error = mlerr_none;
};

s3m_file basic() {
    s3m_file f;
    f.title = "basic s3m";
    f.orders = {0};
    s3m_sample s;
    s.name = "ramp";
    s.data = std::string(32, '\x10');
    f.samples.push_back(s);
    f.cell(0, 0, 0).note = 0x40;
    f.cell(0, 0, 0).instrument = 1;
    return f;
}

TEST_F(S3mLoaderTest, KindNamesFromTheTrackerVersion) {
    struct tcase {
        uint16_t version;
        const char* kind;
    } cases[] = {
        {0x1320, "Screamtracker 3.20"},
        {0x3214, "Impulse Tracker 2.14 (S3M format)"},
        {0x3216, "Impulse Tracker 2.14p3 (S3M format)"},
        {0x3217, "Impulse Tracker 2.14p4 (S3M format)"},
        {0x2104, "Imago Orpheus 1.04 (S3M format)"},
        {0x5000, "Unknown tracker 0.00 (S3M format)"},
        {0x0123, "Unknown tracker 1.23 (S3M format)"},
        {0x13A0, "Screamtracker 3.:0"},
    };
    for (const tcase& t : cases) {
        s3m_file f = basic();
        f.tracker = t.version;
        ASSERT_NE(load(f), nullptr) << std::hex << t.version << " " << load_error;
        EXPECT_STREQ(m->type_name, t.kind) << std::hex << t.version;
        EXPECT_EQ((m->flags & modf_s3m_slides) != 0, t.version == 0x1300) << std::hex << t.version;
        EXPECT_TRUE(m->flags & modf_keep_zero_effects);
    }
    s3m_file f = basic();
    f.tracker = 0x1300;
    ASSERT_NE(load(f), nullptr);
    EXPECT_TRUE(m->flags & modf_s3m_slides);
    f.tracker = 0x1320;
    f.flags = 0x40;
    ASSERT_NE(load(f), nullptr);
    EXPECT_TRUE(m->flags & modf_s3m_slides);
    EXPECT_STREQ(m->song_name, "basic s3m");
    EXPECT_EQ(module_title_bytes(c, f.bytes()), "basic s3m");
}

TEST_F(S3mLoaderTest, HeaderFields) {
    s3m_file f = basic();
    f.global_volume = 48;
    f.speed = 3;
    f.tempo = 140;
    ASSERT_NE(load(f), nullptr);
    EXPECT_EQ(m->initial_volume, 96);
    EXPECT_EQ(m->initial_speed, 3);
    EXPECT_EQ(m->initial_tempo, 140);
    EXPECT_EQ(m->sample_count, 1);
    EXPECT_EQ(m->instrument_count, 1);
    EXPECT_EQ(m->instruments, nullptr);
    EXPECT_FALSE(m->flags & modf_instruments);
}

TEST_F(S3mLoaderTest, OnlyUsedChannelsInFileOrderWithTheirPanning) {
    s3m_file f = basic();
    f.cell(0, 0, 0) = {};
    for (uint8_t& s : f.settings) s = 255;
    f.settings[0] = 0;
    f.settings[3] = 3;
    f.settings[9] = 9;
    f.cell(0, 1, 0).note = 0x30;
    f.cell(0, 2, 3).note = 0x31;
    f.cell(0, 3, 9).note = 0x32;
    f.cell(0, 4, 12).note = 0x33;  // a disabled channel: read and dropped
    ASSERT_NE(load(f), nullptr) << load_error;
    ASSERT_EQ(m->channel_count, 3);
    EXPECT_EQ(m->track_count, 3);
    EXPECT_EQ(m->channel_panning[0], 32);
    EXPECT_EQ(m->channel_panning[1], 32);
    EXPECT_EQ(m->channel_panning[2], 208);
    EXPECT_EQ(row(1, 0), "note 36");
    EXPECT_EQ(row(2, 1), "note 37");
    EXPECT_EQ(row(3, 2), "note 38");
    EXPECT_EQ(row(4, 0), "");
    EXPECT_EQ(row(4, 2), "");

    // A valid table byte moves a used channel; one without bit 5 does not.
    f.pan_table = true;
    f.pan[0] = 0x2F;
    f.pan[3] = 0x0F;
    ASSERT_NE(load(f), nullptr) << load_error;
    EXPECT_EQ(m->channel_panning[0], 240);
    EXPECT_EQ(m->channel_panning[1], 32);
}

TEST_F(S3mLoaderTest, OrdersSkipMarkersAndEndAtTheSongEnd) {
    s3m_file f = basic();
    f.pattern_count = 3;
    f.orders = {0, 254, 1, 255, 2};
    ASSERT_NE(load(f), nullptr) << load_error;
    ASSERT_EQ(m->position_count, 2);
    EXPECT_EQ(m->positions[0], 0);
    EXPECT_EQ(m->positions[1], 1);

    f.pattern_count = 5;
    f.orders = {0, 1, 7, 2};
    ASSERT_NE(load(f), nullptr) << load_error;
    EXPECT_EQ(m->position_count, 2);
}

TEST_F(S3mLoaderTest, CellsBecomeUniRows) {
    s3m_file f = basic();
    f.cell(0, 0, 0) = {0x45, 3, 255, 255, 0};
    f.cell(0, 1, 0) = {254, 0, 40, 255, 0};    // note cut hides the volume
    f.cell(0, 2, 0) = {255, 0, 80, 255, 0};    // no cut to 64
    f.cell(0, 3, 0) = {255, 0, 255, 3, 0x32};  // C32: row 32 in decimal
    f.cell(0, 4, 0) = {255, 0, 255, 1, 4};     // A04: speed
    f.cell(0, 5, 0) = {255, 0, 255, 10, 0};    // J00 kept (zero effects are written)
    f.cell(0, 6, 0) = {255, 0, 255, 24, 0x80};  // X80: panning right
    ASSERT_NE(load(f), nullptr) << load_error;
    EXPECT_EQ(row(0), "instrument 2 note 53");
    EXPECT_EQ(row(1), "pt_c 0");
    EXPECT_EQ(row(2), "pt_c 80");
    EXPECT_EQ(row(3), "pt_d 32");
    EXPECT_EQ(row(4), "s3m_speed 4");
    EXPECT_EQ(row(5), "pt_0 0");
    EXPECT_EQ(row(6), "pt_8 255");
}

TEST_F(S3mLoaderTest, SampleFormats) {
    s3m_file f = basic();
    f.samples.clear();
    // Unsigned 8-bit (format 2): 0x80 is the middle.
    s3m_sample u;
    u.data = std::string("\x80\xff\x00", 3);
    f.samples.push_back(u);
    // 16-bit, little-endian, with a loop.
    s3m_sample w;
    w.data = std::string("\x00\x80\xff\xff\x34\x12\x00\x00", 8);
    w.flags = 4 | 1;
    w.loop_start = 1;
    w.loop_end = 3;
    f.samples.push_back(w);
    // The stereo bit is ignored: the frames are read as mono ones.
    s3m_sample st;
    st.data = std::string("\x90\x70", 2);
    st.flags = 2;
    f.samples.push_back(st);
    // Without its mark a sample is empty.
    s3m_sample nomark;
    nomark.data = std::string(8, '\x10');
    nomark.mark = false;
    f.samples.push_back(nomark);
    ASSERT_NE(load(f), nullptr) << load_error;
    ASSERT_EQ(m->sample_count, 4);
    const uni_sample& s0 = m->samples[0];
    ASSERT_EQ(s0.length, 3u);
    ASSERT_NE(s0.data, nullptr);
    EXPECT_EQ(s0.data[0], 0);
    EXPECT_EQ(s0.data[1], 127 * 256);
    EXPECT_EQ(s0.data[2], -128 * 256);
    EXPECT_FALSE(s0.flags & smpf_loop);
    const uni_sample& s1 = m->samples[1];
    ASSERT_EQ(s1.length, 4u);
    EXPECT_TRUE(s1.flags & smpf_loop);
    EXPECT_EQ(s1.loop_start, 1u);
    EXPECT_EQ(s1.loop_end, 3u);
    // Unsigned 16-bit: 0x8000 is the middle.
    EXPECT_EQ(s1.data[0], 0);
    EXPECT_EQ(s1.data[1], 0x7fff);
    EXPECT_EQ(s1.data[2], static_cast<int16_t>(0x1234 ^ 0x8000));
    EXPECT_EQ(m->samples[2].length, 2u);
    EXPECT_EQ(m->samples[2].data[0], 0x10 * 256);
    EXPECT_EQ(m->samples[2].data[1], -0x10 * 256);
    EXPECT_EQ(m->samples[3].length, 0u);
    EXPECT_EQ(m->samples[3].data, nullptr);

    // Format 1: signed samples, so 0xFF is -1 (-256 in 16 bits).
    f.sample_format = 1;
    ASSERT_NE(load(f), nullptr) << load_error;
    EXPECT_EQ(m->samples[0].data[0], -128 * 256);
    EXPECT_EQ(m->samples[0].data[1], -256);
    EXPECT_EQ(m->samples[1].data[2], 0x1234);
}

TEST_F(S3mLoaderTest, LoopsAreHeldWithinTheSample) {
    s3m_file f = basic();
    f.samples[0].data = std::string(4000, '\x10');
    f.samples[0].loop_start = 5000;
    f.samples[0].loop_end = 9000;
    f.samples[0].flags = 1;
    f.samples[0].c4_rate = 22050;
    f.samples[0].volume = 50;
    ASSERT_NE(load(f), nullptr) << load_error;
    EXPECT_EQ(m->samples[0].loop_start, 4000u);
    EXPECT_EQ(m->samples[0].loop_end, 4000u);
    EXPECT_EQ(m->samples[0].speed, 22050u);
    EXPECT_EQ(m->samples[0].volume, 50);
}

TEST_F(S3mLoaderTest, Failures) {
    const std::string good = basic().bytes();
    ASSERT_NE(load(good), nullptr);

    // The header cut short.
    EXPECT_EQ(load(good.substr(0, 60)), nullptr);
    EXPECT_EQ(load_error, mlerr_cut_header);

    // No orders, no samples, no patterns.
    s3m_file f = basic();
    f.orders.clear();
    EXPECT_EQ(load(f), nullptr);
    EXPECT_EQ(load_error, mlerr_unknown_format);
    f = basic();
    f.samples.clear();
    f.cell(0, 0, 0).instrument = 0;
    EXPECT_EQ(load(f), nullptr);
    EXPECT_EQ(load_error, mlerr_unknown_format);
    f = basic();
    f.cell(0, 0, 0) = {};
    EXPECT_EQ(load(f), nullptr);  // no channel used
    EXPECT_EQ(load_error, mlerr_unknown_format);

    // Counts that the file cannot hold: the tables they name end with it.
    std::string big = good;
    big[32] = '\xff';
    big[33] = '\x7f';
    EXPECT_EQ(load(big), nullptr);
    EXPECT_EQ(load_error, mlerr_cut_header);

    // A pattern whose rows end before the 64th: the packed data is only the
    // row ends of 10 rows, then the file ends.
    f = basic();
    f.raw_patterns = {{0, std::string(10, '\0')}};
    f.samples[0].data.clear();
    EXPECT_EQ(load(f), nullptr);
    EXPECT_EQ(load_error, mlerr_cut_pattern);

    // A sample header beyond the file's end.
    std::string far = good;
    const size_t ptr = 96 + 1;  // after one order byte
    far[ptr] = '\xff';
    far[ptr + 1] = '\x0f';
    EXPECT_EQ(load(far), nullptr);
    EXPECT_EQ(load_error, mlerr_cut_sample_info);
}

}  // namespace
