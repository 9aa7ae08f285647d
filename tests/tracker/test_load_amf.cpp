// The AMF loader: versions, pannings, the order table and track map,
// packed tracks and their conversion, sample data order, the failures.
#include <gtest/gtest.h>

#include "tests/support/module_writer_amf.h"
#include "tests/tracker/loader_fixtures.h"

namespace {

class AmfLoaderTest : public ModuleLoaderTest {};

std::vector<uint8_t> block(size_t n, int start) {
    std::vector<uint8_t> d(n);
    for (size_t i = 0; i < n; i++) d[i] = static_cast<uint8_t>(start + static_cast<int>(i));
    return d;
}

amf_file ordinary() {
    amf_file f;
    f.title = "DSMI Song";
    f.pannings = {-64, 0, 63, 64, 100};
    f.tempo = 130;
    f.speed = 5;
    f.orders = {{1, 2, 0, 7}, {2, 1, 3, 3}};
    f.rows = {64, 32};
    // Track numbers 1, 2, 3 play packed tracks 3, 1, 2.
    f.track_map = {3, 1, 2};
    f.packed_tracks = {
        amf_track({{0, 48, 40}, {0, 0x80, 1}, {1, 0x7F, -1}, {5, 0x7F, -7}, {2, 0x84, 5}, {3, 0x84, 0},
                   {4, 0x94, 0x20}, {4, 0x83, 10}, {6, 0x84, -4}, {7, 0x84, 0}}),
        amf_track({{0, 0x82, -3}, {1, 0x82, 5}, {2, 0x97, 64}, {3, 0x97, 0}, {4, 0x97, 100}, {5, 0x91, -2}, {6, 0x92, 3},
                   {7, 0x96, 8}, {8, 0x81, 4}, {9, 0x8C, 0x10}, {10, 0x95, 100}, {11, 0x89, 0x44}, {11, 0x82, 2}}),
        amf_track({{0, 13, 0xFF}, {1, 12, 20}, {0xFF, 0xFF, 0xFF}}),
    };
    // Data indexes 2, 1, 3 in header order.
    f.samples = {{1, "second", 2, block(50, 0x80), 8368, 40, 10, 40},
                 {1, "first", 1, block(30, 0x90), 11025, 64, 0, 2},
                 {1, "third", 3, block(20, 0xA0), 8363, 64},
                 {0, "none", 0, {}, 8363, 32}};
    return f;
}

TEST_F(AmfLoaderTest, OrdinaryModule) {
    amf_file f = ordinary();
    ASSERT_NE(load(f.bytes()), nullptr) << ML_strerror(c, load_error);
    EXPECT_STREQ(m->song_name, "DSMI Song");
    EXPECT_STREQ(m->type_name, "DSMI Module Format 1.4");
    EXPECT_EQ(m->initial_tempo, 130);
    EXPECT_EQ(m->initial_speed, 5);
    EXPECT_EQ(m->flags, modf_s3m_slides);
    EXPECT_EQ(m->channel_count, 4);
    EXPECT_EQ(m->pattern_count, 2);
    ASSERT_EQ(m->position_count, 2);
    EXPECT_EQ(m->positions[1], 1);
    EXPECT_EQ(m->pattern_rows[1], 32);
    EXPECT_EQ(m->track_count, 8);
    const int pans[5] = {0, 128, 254, 255, 512};
    for (int ch = 0; ch < 5; ch++) EXPECT_EQ(m->channel_panning[ch], pans[ch]) << ch;
    // Number 1 plays packed track 3, 0 nothing, 7 (beyond the map) the
    // empty track after the packed ones.
    EXPECT_EQ(m->patterns[0], 2);
    EXPECT_EQ(m->patterns[1], 0);
    EXPECT_EQ(m->patterns[2], 0xFFFF);
    EXPECT_EQ(m->patterns[3], 3);
    EXPECT_EQ(m->patterns[4 + 3], 1);

    auto r = rows(0, 1, 8);  // packed track 1, by way of number 2 in order 0
    EXPECT_EQ(r[0], "instrument 1 note 36 volume_column 1 40");
    EXPECT_EQ(r[1], "instrument 1 note 36 volume_column 1 40");
    EXPECT_EQ(r[2], "s3m_porta_down 5");
    EXPECT_EQ(r[3], "s3m_porta_down 0");
    EXPECT_EQ(r[4], "pt_c 0");
    EXPECT_EQ(r[5], "");
    EXPECT_EQ(r[6], "s3m_porta_up 4");
    EXPECT_EQ(r[7], "s3m_porta_up 0");
    r = rows(1, 2, 12);  // packed track 2, by way of number 3 in order 1
    EXPECT_EQ(r[0], "s3m_volslide 3");
    EXPECT_EQ(r[1], "s3m_volslide 80");
    EXPECT_EQ(r[2], "pt_8 255");
    EXPECT_EQ(r[3], "pt_8 128");
    EXPECT_EQ(r[4], "it_special 145");
    EXPECT_EQ(r[5], "s3m_volslide 242");
    EXPECT_EQ(r[6], "s3m_porta_down 243");
    EXPECT_EQ(r[7], "s3m_porta_down 226");
    EXPECT_EQ(r[8], "s3m_speed 4");
    EXPECT_EQ(r[9], "pt_d 16");
    EXPECT_EQ(r[10], "s3m_tempo 100");
    EXPECT_EQ(r[11], "s3m_volslide 32 pt_4 68");  // the last stored effect first
    r = rows(1, 1, 3);  // packed track 3, by way of number 1 in order 1
    EXPECT_EQ(r[0], "note 1");
    EXPECT_EQ(r[1], "volume_column 1 20");  // notes up to 12 are dropped
    EXPECT_EQ(rows(0, 3, 64)[63], "");       // the empty track

    // The data blocks lie in the order of the data indexes.
    ASSERT_EQ(m->sample_count, 4);
    const uni_sample& s0 = m->samples[0];
    EXPECT_STREQ(s0.sample_name, "second");
    EXPECT_EQ(s0.speed, 8363u);  // 8368 is read as 8363
    EXPECT_EQ(s0.volume, 40);
    EXPECT_TRUE(s0.flags & smpf_loop);
    EXPECT_EQ(s0.data[0], 0);  // the block starting 0x80
    EXPECT_EQ(m->samples[1].data[0], 0x10 * 256);
    EXPECT_FALSE(m->samples[1].flags & smpf_loop);  // a loop of 2 is none
    EXPECT_EQ(m->samples[2].data[0], 0x20 * 256);
    EXPECT_EQ(m->samples[3].length, 0u);
    EXPECT_EQ(m->samples[3].volume, 32);
    EXPECT_EQ(module_title_bytes(c, f.bytes()), "DSMI Song");
}

TEST_F(AmfLoaderTest, Versions) {
    struct tcase {
        int version, channels;
        bool loads;
        const char* kind;
    } cases[] = {
        {8, 4, false, ""},  {15, 4, false, ""}, {9, 4, true, "DSMI Module Format 0.9"}, {10, 4, true, "DSMI Module Format 1.0"},
        {11, 16, true, "DSMI Module Format 1.1"}, {11, 20, false, ""}, {12, 20, true, "DSMI Module Format 1.2"},
        {13, 32, true, "DSMI Module Format 1.3"}, {13, 33, false, ""},
    };
    for (const tcase& t : cases) {
        amf_file f = ordinary();
        f.version = t.version;
        f.channels = t.channels;
        if (t.version == 9) f.samples[1].loop_end = 0xFFFF;
        uni_module* got = load(f.bytes());
        ASSERT_EQ(got != nullptr, t.loads) << t.version << "/" << t.channels << " " << ML_strerror(c, load_error);
        if (got == nullptr) {
            EXPECT_EQ(load_error, mlerr_unknown_format);
            continue;
        }
        EXPECT_STREQ(m->type_name, t.kind);
        EXPECT_EQ(m->channel_count, t.channels);
        EXPECT_EQ(m->initial_tempo, t.version >= 13 ? 130 : 125);
        EXPECT_EQ(m->initial_speed, t.version >= 13 ? 5 : 6);
        EXPECT_EQ(m->pattern_rows[1], t.version >= 14 ? 32 : 64);
        EXPECT_EQ(m->channel_panning[0], t.version >= 11 ? 0 : 128) << t.version;
        // Version 0.9 marks a sample without loop by a loop end of 0xFFFF.
        if (t.version == 9) {
            EXPECT_FALSE(m->samples[1].flags & smpf_loop);
        }
        EXPECT_EQ(m->channel_panning[20], 128) << t.version;
        // Version 1.0 has no loop end: the loop runs to the end.
        EXPECT_EQ(m->samples[2].loop_end, t.version == 10 ? 20u : 0u) << t.version;
        EXPECT_EQ(m->samples[0].loop_end, t.version == 10 ? 50u : 40u) << t.version;
        EXPECT_EQ(m->samples[0].length, 50u) << t.version;
        EXPECT_EQ(m->samples[0].data[0], 0) << t.version;
    }
}

TEST_F(AmfLoaderTest, TrackMapNamingMoreTracksThanCounted) {
    amf_file f = ordinary();
    f.channels = 1;
    f.orders = {{1}};
    f.track_map = {4};  // one entry, four packed tracks
    f.packed_tracks = {amf_track({}), amf_track({}), amf_track({}), amf_track({{0, 30, 0xFF}})};
    ASSERT_NE(load(f.bytes()), nullptr) << ML_strerror(c, load_error);
    EXPECT_EQ(m->track_count, 5);
    EXPECT_EQ(m->patterns[0], 3);
    EXPECT_EQ(row(0), "note 18");
    EXPECT_EQ(m->samples[0].data[0], 0);
}

TEST_F(AmfLoaderTest, BrokenTracksAndHeaders) {
    struct tcase {
        const char* what;
        std::string track;
    } tracks[] = {
        {"a fourth effect", amf_track({{0, 0x81, 1}, {0, 0x82, 1}, {0, 0x84, 1}, {0, 0x89, 1}})},
        {"command 0x98", amf_track({{0, 0x98, 1}})},
        {"row 64", amf_track({{64, 30, 0}})},
        {"an end marker before the last triplet", amf_track({{0xFF, 0xFF, 0xFF}, {0, 30, 0}})},
    };
    for (const tcase& t : tracks) {
        amf_file f = ordinary();
        f.packed_tracks[2] = t.track;
        EXPECT_EQ(load(f.bytes()), nullptr) << t.what;
        EXPECT_EQ(load_error, mlerr_track) << t.what;
    }
    // A count of triplets that reaches past the end of the data.
    {
        amf_file f = ordinary();
        f.packed_tracks[2] = amf_track({{0, 30, 0}}).substr(0, 2) + std::string("\x20", 1);
        EXPECT_EQ(load(f.bytes()), nullptr);
        EXPECT_EQ(load_error, mlerr_cut_pattern);
    }
    amf_file f = ordinary();
    std::string whole = f.bytes();
    const size_t orders_at = 41 + 32 + 2;
    const size_t samples_at = orders_at + 2 * (2 + 8);
    struct cut {
        size_t at;
        int code;
    } cuts[] = {{orders_at + 5, mlerr_cut_header}, {samples_at + 70, mlerr_cut_sample_info},
                {samples_at + 4 * 65 + 3, mlerr_cut_pattern}, {samples_at + 4 * 65 + 6 + 10, mlerr_cut_pattern}};
    for (const cut& t : cuts) {
        EXPECT_EQ(load(whole.substr(0, t.at)), nullptr) << t.at;
        EXPECT_EQ(load_error, t.code) << t.at;
    }
    f.tempo = 31;
    EXPECT_EQ(load(f.bytes()), nullptr);
    EXPECT_EQ(load_error, mlerr_unknown_format);
    f = ordinary();
    f.speed = 33;
    EXPECT_EQ(load(f.bytes()), nullptr);
    EXPECT_EQ(load_error, mlerr_unknown_format);
    f = ordinary();
    f.channels = 0;
    EXPECT_EQ(load(f.bytes()), nullptr);
    EXPECT_EQ(load_error, mlerr_unknown_format);
}

TEST_F(AmfLoaderTest, DataIndexesFarApart) {
    // The blocks follow the order of the indexes however far apart they
    // are; the walk over them does not step through the gap.
    amf_file f = ordinary();
    f.samples[0].index = 0xFFFFFFF0;
    f.samples[1].index = 7;
    f.samples[2].index = 0x10000;
    f.data_order = {1, 2, 0};
    ASSERT_NE(load(f.bytes()), nullptr) << ML_strerror(c, load_error);
    EXPECT_EQ(m->samples[1].data[0], 0x10 * 256);
    EXPECT_EQ(m->samples[2].data[0], 0x20 * 256);
    EXPECT_EQ(m->samples[0].data[0], 0);
    // Two samples with one index share its block.
    f = ordinary();
    f.samples[2].index = 2;
    f.data_order = {1, 0};
    ASSERT_NE(load(f.bytes()), nullptr) << ML_strerror(c, load_error);
    EXPECT_EQ(m->samples[2].data[0], m->samples[0].data[0]);
}

// The ASYLUM Music Format shares the extension and nothing else.
TEST_F(AmfLoaderTest, AsylumFilesAreRefused) {
    module_bytes b;
    b.text("ASYLUM Music Format V1.0", 32).u8(6).u8(125).u8(1).u8(1).u8(1).u8(0).zeros(256);
    for (int s = 0; s < 64; s++) b.text("sample", 22).u8(0).u8(64).u8(0).le32(64).le32(0).le32(0);
    b.zeros(64 * 8 * 4).fill(64, 0x40);
    EXPECT_EQ(load(b.bytes), nullptr);
    EXPECT_EQ(load_error, mlerr_unknown_format);
}

TEST_F(AmfLoaderTest, OpenmptAgrees) {
    amf_file f = ordinary();
    ASSERT_NE(load(f.bytes()), nullptr);
    EXPECT_OPENMPT_AGREES(f.bytes(), ".amf", m, true);
}

TEST_F(AmfLoaderTest, OpenmptAgreesOnVersion09) {
    amf_file f = ordinary();
    f.version = 9;
    f.samples[1].loop_end = 0xFFFF;
    ASSERT_NE(load(f.bytes()), nullptr) << ML_strerror(c, load_error);
    EXPECT_OPENMPT_AGREES(f.bytes(), ".amf", m, true);
}

}  // namespace
