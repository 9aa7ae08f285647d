// The MultiTracker loader: header fields, the shared track pool, cell
// conversion, sample sizes, the comment and the failures.
#include <array>

#include "tests/tracker/loader_test.h"

namespace {

struct mtm_sample {
    std::string name;
    uint32_t length = 0, loop_start = 0, loop_end = 0;  // bytes
    int finetune = 0, volume = 64, attribute = 0;
};

using mtm_track = std::array<std::array<uint8_t, 3>, 64>;

// Describes a module in memory and serialises it. The defaults already load, so a test changes
// just the fields it is about and calls bytes().
struct mtm_file {
    std::string title = "mtm song";
    int channels = 4;
    // The header has 32 panning bytes whatever the channel count, so this must keep 32 entries or
    // everything after it shifts.
    std::vector<int> pans = std::vector<int>(32, 8);
    std::vector<mtm_sample> samples{{"one", 64}};
    std::vector<int> orders{0};
    std::vector<mtm_track> tracks{mtm_track{}};  // the stored tracks 1..n
    // Each pattern is 32 track numbers, one per channel. The numbers count from 1, and unset
    // entries are 0, the empty track.
    std::vector<std::array<uint16_t, 32>> patterns{{1, 1, 1, 1}};
    std::string comment;
    int comment_length = -1;  // -1 = comment.size()

    // The parts must follow in this order, as none is located by an offset: a 66-byte header, 37
    // bytes per sample, 128 order bytes, 192 bytes per track, 64 per pattern, the comment, then
    // the sample data.
    std::string bytes() const {
        module_bytes b;
        b.raw("MTM").u8(0x10).text(title, 20).le16(static_cast<uint32_t>(tracks.size()));
        // Both are stored as the last index rather than the count, so one pattern is written as 0
        // and neither list may be empty.
        b.u8(static_cast<int>(patterns.size()) - 1).u8(static_cast<int>(orders.size()) - 1);
        b.le16(comment_length < 0 ? static_cast<uint32_t>(comment.size()) : static_cast<uint32_t>(comment_length));
        b.u8(static_cast<int>(samples.size())).u8(0).u8(64).u8(channels);
        for (int p : pans) b.u8(p);
        for (const mtm_sample& s : samples)
            b.text(s.name, 22).le32(s.length).le32(s.loop_start).le32(s.loop_end).u8(s.finetune).u8(s.volume).u8(s.attribute);
        for (int o : orders) b.u8(o);
        if (orders.size() < 128) b.zeros(128 - orders.size());
        for (const mtm_track& t : tracks)
            for (const auto& cell : t) b.u8(cell[0]).u8(cell[1]).u8(cell[2]);
        for (const auto& p : patterns)
            for (uint16_t t : p) b.le16(t);
        b.raw(comment);
        for (const mtm_sample& s : samples) b.fill(s.length, 0x80);
        return b.bytes;
    }
};

class MtmLoaderTest : public LoaderTest {};

TEST_F(MtmLoaderTest, HeaderFieldsAndPanning) {
    mtm_file f;
    f.orders = std::vector<int>(10, 0);  // last order 9: ten positions, 118 order bytes skipped
    f.pans[0] = 15;
    f.pans[1] = 0;
    ASSERT_NE(load(f.bytes()), nullptr) << load_error;
    EXPECT_STREQ(m->song_name, "mtm song");
    EXPECT_STREQ(m->type_name, "MTM");
    EXPECT_EQ(m->initial_speed, 6);
    EXPECT_EQ(m->initial_tempo, 125);
    EXPECT_EQ(m->channel_count, 4);
    EXPECT_EQ(m->position_count, 10);
    EXPECT_EQ(m->pattern_count, 1);
    EXPECT_EQ(m->track_count, 2);  // the empty track 0 and the one stored
    // Panning nibbles are scaled by 16: 15 gives 240, and the default 8 gives 128.
    EXPECT_EQ(m->channel_panning[0], 240);
    EXPECT_EQ(m->channel_panning[1], 0);
    EXPECT_EQ(m->channel_panning[2], 128);
    EXPECT_EQ(m->sample_count, 1);
    EXPECT_EQ(m->instruments, nullptr);
    // The sample data follows the tracks, the pattern table and the comment.
    ASSERT_NE(m->samples[0].data, nullptr);
    EXPECT_EQ(m->samples[0].data[0], 0);  // unsigned 0x80 is silence
}

TEST_F(MtmLoaderTest, TracksComeFromThePool) {
    mtm_file f;
    mtm_track t{};
    // The note is 0x61 >> 2 = 24, and the sample is the low two bits of 0x61 above the high nibble
    // of 0x23. The row shows 48 because notes move up 24, and 17 because instruments count from 0.
    t[0] = {0x61, 0x23, 0x35};  // note 24, sample 0x12, effect 3
    t[1] = {0x00, 0x0A, 0x35};  // volume slide with an up nibble: up only
    t[2] = {0x00, 0x0A, 0x05};
    t[3] = {0x00, 0x0D, 0x21};  // pattern break: decimal digits
    f.tracks = {t, mtm_track{}};
    f.patterns = {{1, 0, 2, 7}};  // 0 = the empty track; 7 is not in the pool
    ASSERT_NE(load(f.bytes()), nullptr) << load_error;
    EXPECT_EQ(m->track_count, 3);
    EXPECT_EQ(m->patterns[0], 1);
    EXPECT_EQ(m->patterns[1], 0);
    EXPECT_EQ(m->patterns[2], 2);
    // A track number outside the pool falls back to the empty track instead of failing the load.
    EXPECT_EQ(m->patterns[3], 0);
    EXPECT_EQ(row(0), "instrument 17 note 48 pt_3 53");
    EXPECT_EQ(row(1), "pt_a 48");
    EXPECT_EQ(row(2), "pt_a 5");
    EXPECT_EQ(row(3), "pt_d 21");
    EXPECT_EQ(row(0, 1), "");
}

TEST_F(MtmLoaderTest, SampleSizesAndLoops) {
    mtm_file f;
    // Attribute 1 marks 16-bit data, so the byte counts of the first sample halve into frames. The
    // second has a loop of just two bytes, which is dropped.
    f.samples = {{"wide", 2000, 100, 900, 3, 40, 1}, {"short loop", 20, 10, 12}, {"fine", 10, 0, 0, 0x1F}};
    ASSERT_NE(load(f.bytes()), nullptr) << load_error;
    const uni_sample& a = m->samples[0];
    EXPECT_EQ(a.length, 1000u);
    EXPECT_EQ(a.loop_start, 50u);
    EXPECT_EQ(a.loop_end, 450u);
    EXPECT_TRUE(a.flags & smpf_loop);
    EXPECT_TRUE(a.flags & smpf_16bit);
    EXPECT_EQ(a.volume, 40);
    EXPECT_EQ(a.speed, 8546u);  // three eighths of a semitone above 8363 Hz
    EXPECT_FALSE(m->samples[1].flags & smpf_loop);
    // Only the low nibble of 0x1F counts, as a signed value. 8363 * 2^(-1/96) is about 8302.8, and
    // the fraction is dropped.
    EXPECT_EQ(m->samples[2].speed, 8302u);  // 15 is -1
}

TEST_F(MtmLoaderTest, LinedComment) {
    mtm_file f;
    // Comment lines are 40 characters wide: 10 + 30, then 6 + 34. The last 5 characters do not
    // fill a line.
    f.comment = std::string("first line") + std::string(30, ' ') + "second" + std::string(34, ' ') + "rest!";
    ASSERT_EQ(f.comment.size(), 85u);
    ASSERT_NE(load(f.bytes()), nullptr) << load_error;
    ASSERT_NE(m->comment, nullptr);
    // Padding is trimmed, each full line ends in a carriage return, and the incomplete line is
    // left out.
    EXPECT_STREQ(m->comment, "first line\rsecond\r");
}

TEST_F(MtmLoaderTest, Failures) {
    mtm_file f;
    std::string full = f.bytes();
    // Each cut falls inside one part, using the sizes 66, 37 and 128 for the parts before it. A
    // short order list reports the same code as a short header.
    struct tcase {
        const char* what;
        std::string bytes;
        int code;
    } cases[] = {
        {"header cut", full.substr(0, 40), mlerr_cut_header},
        {"sample header cut", full.substr(0, 66 + 20), mlerr_cut_sample_info},
        {"order list cut", full.substr(0, 66 + 37 + 60), mlerr_cut_header},
        {"track cut", full.substr(0, 66 + 37 + 128 + 100), mlerr_cut_pattern},
    };
    for (const tcase& t : cases) {
        EXPECT_EQ(load(t.bytes), nullptr) << t.what;
        EXPECT_EQ(load_error, t.code) << t.what;
    }
    f.samples.clear();
    EXPECT_EQ(load(f.bytes()), nullptr);
    EXPECT_EQ(load_error, mlerr_unknown_format);
    // The title can still be read from a file the loader rejects.
    EXPECT_EQ(module_title_bytes(c, f.bytes()), "mtm song");
}

}  // namespace
