// The ULT loader: the four revisions, sample records, track order, event
// and effect conversion, the failures.
#include <gtest/gtest.h>

#include "tests/support/module_writer_ult.h"
#include "tests/tracker/loader_fixtures.h"

namespace {

// Loads Ultra Tracker modules built in memory and checks the header, samples, track order and
// converted events. Most tests start from ordinary(), change the one thing they are about, and
// pass bytes() to load(). The results are then read from m, row() and rows(), or from load_error
// after a refusal. Because the sample data come last in the file, right sample values also show
// that the tracks before them were read to their exact end.
class UltLoaderTest : public ModuleLoaderTest {};

// A revision 1.6 module with two channels and two patterns, so it needs 2 * 2 = 4 tracks. A test
// that lowers channels or patterns has to replace the tracks too, or the loader would take
// left-over tracks for sample data.
ult_file ordinary() {
    ult_file f;
    f.title = "Ultra Song";
    f.comment = {"first line", "second line"};
    // After the data come loop start, loop end, volume and flags; flag 8 is the loop and flag 4 is
    // 16 bits. Volumes are divided by four on loading: 255 becomes 63 and 128 becomes 32.
    ult_sample a{"looped", ramp_data(200), 20, 120, 255, 8};
    ult_sample b{"wide", ramp_data(100), 10, 40, 128, 4};
    b.c2 = 16000;
    f.samples = {a, b};
    f.orders = {0, 1, 0};
    f.channels = 2;
    f.patterns = 2;
    // One step is 16 in the loaded module, so 3 becomes 48 and 12 becomes 192.
    f.pannings = {3, 12};
    // Channel 0: pattern 0 (track 0), pattern 1 (track 1); channel 1: tracks 2, 3.
    f.tracks.resize(4, ult_empty_track());
    // The third argument holds two effects: the high digit takes the fifth argument as its
    // parameter, the low digit the fourth. The last argument is how many rows the event fills, and
    // the counts of a track should add up to 64, here 1 + 63.
    f.tracks[0] = ult_event(37, 1, 0xC0, 0, 0x80) + ult_event(0, 0, 0, 0, 0, 63);
    f.tracks[2] = ult_event(49, 2, 0x3B, 8, 0x20, 2) + ult_event(0, 0, 0, 0, 0, 62);
    return f;
}

TEST_F(UltLoaderTest, OrdinaryModule) {
    ult_file f = ordinary();
    ASSERT_NE(load(f.bytes()), nullptr) << ML_strerror(c, load_error);
    EXPECT_STREQ(m->song_name, "Ultra Song");
    EXPECT_STREQ(m->type_name, "Ultra Tracker v1.6");
    ASSERT_NE(m->comment, nullptr);
    EXPECT_STREQ(m->comment, "first line\rsecond line\r");
    EXPECT_EQ(m->initial_speed, 6);
    EXPECT_EQ(m->initial_tempo, 125);
    EXPECT_EQ(m->channel_count, 2);
    EXPECT_EQ(m->pattern_count, 2);
    EXPECT_EQ(m->track_count, 4);
    EXPECT_EQ(m->position_count, 3);
    EXPECT_EQ(m->channel_panning[0], 48);
    EXPECT_EQ(m->channel_panning[1], 192);
    // Tracks are stored channel by channel.
    EXPECT_EQ(m->patterns[0 * 2 + 0], 0);
    // The module indexes by pattern first and the file by channel first, so entry pattern * 2 +
    // channel holds track channel * 2 + pattern. This entry and the next would be swapped if the
    // loader mixed up the two orders.
    EXPECT_EQ(m->patterns[1 * 2 + 0], 1);
    EXPECT_EQ(m->patterns[0 * 2 + 1], 2);
    EXPECT_EQ(m->patterns[1 * 2 + 1], 3);

    ASSERT_EQ(m->sample_count, 2);
    const uni_sample& a = m->samples[0];
    EXPECT_STREQ(a.sample_name, "looped");
    EXPECT_EQ(a.speed, 8363u);
    EXPECT_EQ(a.volume, 63);
    EXPECT_EQ(a.length, 200u);
    EXPECT_EQ(a.loop_start, 20u);
    EXPECT_EQ(a.loop_end, 120u);
    EXPECT_TRUE(a.flags & smpf_loop);
    EXPECT_EQ(a.data[5], (5 - 128) * 256);
    const uni_sample& b = m->samples[1];
    EXPECT_EQ(b.speed, 16000u);
    EXPECT_EQ(b.volume, 32);
    // The record has loop points but not flag 8; the points are kept and no loop is set.
    EXPECT_FALSE(b.flags & smpf_loop);
    // 16-bit: the loop points are halved, the length is not.
    EXPECT_EQ(b.loop_start, 5u);
    EXPECT_EQ(b.loop_end, 20u);
    EXPECT_EQ(b.length, 50u);  // the file holds 100 bytes: 50 frames

    // Notes come out 23 higher, 37 as 60, sample numbers count from 0, and the volume 0x80 is
    // divided by four to 32.
    EXPECT_EQ(row(0, 0), "instrument 0 note 60 pt_c 32");
    EXPECT_EQ(row(1, 0), "");
    // Tone portamento and panning; the repeat writes the row twice.
    EXPECT_EQ(row(0, 1), "instrument 1 note 72 it_porta 32 pt_8 120");
    EXPECT_EQ(row(1, 1), "instrument 1 note 72 it_porta 32 pt_8 120");
    EXPECT_EQ(row(2, 1), "");
    EXPECT_EQ(module_title_bytes(c, f.bytes()), "Ultra Song");
}

TEST_F(UltLoaderTest, Revisions) {
    struct tcase {
        char revision;
        const char* kind;
        bool comment, pannings, own_rate;
    } cases[] = {
        {'1', "Ultra Tracker v1.3", false, false, false},
        {'2', "Ultra Tracker v1.4", true, false, false},
        {'3', "Ultra Tracker v1.5", true, true, false},
        {'4', "Ultra Tracker v1.6", true, true, true},
    };
    for (const tcase& t : cases) {
        ult_file f = ordinary();
        f.revision = t.revision;
        f.comment_lines = 2;
        if (t.revision == '1') f.comment.clear();  // the count stays, the lines are not there
        ASSERT_NE(load(f.bytes()), nullptr) << t.revision << " " << ML_strerror(c, load_error);
        EXPECT_STREQ(m->type_name, t.kind);
        EXPECT_EQ(m->comment != nullptr, t.comment) << t.revision;
        // Without a panning table the channel stays at 255; 192 is the 12 of ordinary() times 16.
        EXPECT_EQ(m->channel_panning[1], t.pannings ? 192 : 255) << t.revision;
        EXPECT_EQ(m->samples[1].speed, t.own_rate ? 16000u : 8363u) << t.revision;
        // The tracks lie behind the parts that differ between revisions, so a part read with the
        // wrong size, or read where it is missing, would spoil this row.
        EXPECT_EQ(row(0, 0), "instrument 0 note 60 pt_c 32") << t.revision;
    }
    ult_file f = ordinary();
    f.revision = '5';
    EXPECT_EQ(load(f.bytes()), nullptr);
    EXPECT_EQ(load_error, mlerr_unknown_format);
}

TEST_F(UltLoaderTest, RatesFromFinetune) {
    struct tcase {
        int c2, finetune;
        // A finetune of 100 adds the whole rate once more, 8363 + 8363 = 16726, and -100 takes all
        // of it away. Anything lower has to stop at 0, since the speed is unsigned and would wrap
        // to a huge value.
        uint32_t speed;
    } cases[] = {{8363, 0, 8363}, {8363, 100, 16726}, {8363, -100, 0}, {8363, -30000, 0}, {22000, 20000, 22000 + 22000 * 775}};
    for (const tcase& t : cases) {
        ult_file f = ordinary();
        f.samples[0].c2 = t.c2;
        f.samples[0].finetune = t.finetune;
        ASSERT_NE(load(f.bytes()), nullptr);
        EXPECT_EQ(m->samples[0].speed, t.speed) << t.c2 << " " << t.finetune;
    }
}

TEST_F(UltLoaderTest, EventsAndEffects) {
    ult_file f = ordinary();
    f.channels = 1;
    f.patterns = 1;
    // 255 ends the list, so five positions remain and the last 0 is dropped.
    f.orders = {0, 0, 0, 0, 0, 255, 0};
    f.tracks = {
        // Four rows of sample 2, note 48 + 23, two sample offsets... one of
        // them fine, and volume 0x10 >> 2.
        ult_event(0x30, 2, 0x9C, 0x10, 0x80, 4) +
        // Two sample offsets form one fine offset.
        ult_event(0, 0, 0x99, 0x34, 0x12) +
        // Effect 5 writes nothing; a zero effect neither; vibrato passes.
        ult_event(0, 0, 0x54, 0x21, 0x33) +
        // The second effect alone as a sample offset.
        ult_event(0, 0, 0x09, 0x07, 0) + ult_event(0, 0, 0, 0, 0, 57)};
    ASSERT_NE(load(f.bytes()), nullptr) << ML_strerror(c, load_error);
    EXPECT_EQ(m->position_count, 5);
    // 0x30 is 48, plus 23 gives 71; the volume 0x10 becomes 4. A single sample offset fills the
    // first value of the fine offset and leaves the second 0.
    for (int r = 0; r < 4; r++) EXPECT_EQ(row(r), "instrument 1 note 71 ult_fine_offset 128 0 pt_c 4") << r;
    // The high digit's parameter comes first: 0x12 is 18 and 0x34 is 52.
    EXPECT_EQ(row(4), "ult_fine_offset 18 52");
    EXPECT_EQ(row(5), "pt_4 33");
    EXPECT_EQ(row(6), "ult_fine_offset 7 0");
    EXPECT_EQ(row(7), "");
}

TEST_F(UltLoaderTest, SpeedCommand) {
    ult_file f = ordinary();
    f.channels = 1;
    f.patterns = 1;
    // Speeds up to 0x2F, tempos from 0x30, the defaults for 0; in either
    // effect of an event.
    f.tracks = {ult_event(0, 0, 0xF0, 0, 0x1F) + ult_event(0, 0, 0x0F, 0x2F, 0) + ult_event(0, 0, 0xF0, 0, 0x30) +
                ult_event(0, 0, 0xFF, 0x7D, 0x06) + ult_event(0, 0, 0xF0, 0, 0) + ult_event(0, 0, 0, 0, 0, 59)};
    ASSERT_NE(load(f.bytes()), nullptr) << ML_strerror(c, load_error);
    auto r = rows(0, 0, 5);
    EXPECT_EQ(r[0], "s3m_speed 31");
    EXPECT_EQ(r[1], "s3m_speed 47");
    EXPECT_EQ(r[2], "s3m_tempo 48");
    // Both digits are F: the high one takes 0x06, a speed, and the low one 0x7D, which is 125 and
    // so a tempo.
    EXPECT_EQ(r[3], "s3m_speed 6 s3m_tempo 125");
    EXPECT_EQ(r[4], "s3m_speed 6 s3m_tempo 125");
}

TEST_F(UltLoaderTest, RepeatPastTheLastRow) {
    ult_file f = ordinary();
    f.channels = 1;
    f.patterns = 1;
    // 60 rows, then a repeat of 10 that passes row 64: all ten are written
    // and the next track starts right after them.
    f.tracks = {ult_event(0, 0, 0, 0, 0, 60) + ult_event(13, 1, 0, 0, 0, 10)};
    ASSERT_NE(load(f.bytes()), nullptr) << ML_strerror(c, load_error);
    auto r = rows(0, 0, 71);
    EXPECT_EQ(r[59], "");
    EXPECT_EQ(r[60], "instrument 0 note 36");
    EXPECT_EQ(r[69], "instrument 0 note 36");
    // The track has 60 + 10 = 70 rows, so row 70 is the first one past its end.
    EXPECT_EQ(r[70], "-");
    // Stopping at row 64 inside the repeat, or looking for four more rows, would leave the reader
    // at the wrong byte for this first sample value.
    EXPECT_EQ(m->samples[0].data[0], -128 * 256);
}

TEST_F(UltLoaderTest, Failures) {
    ult_file f = ordinary();
    std::string whole = f.bytes();
    // The sample record cut passes the 48-byte header, two comment lines of 32 bytes and the count
    // byte, then ends 100 bytes into the records. The track cut removes the 200 + 100 bytes of
    // sample data and the last 5 bytes of the last track. Both depend on the sizes in ordinary().
    struct tcase {
        const char* what;
        std::string bytes;
        int code;
    } cases[] = {
        {"header", whole.substr(0, 40), mlerr_cut_header},
        {"sample record", whole.substr(0, 48 + 64 + 1 + 100), mlerr_cut_sample_info},
        {"track", whole.substr(0, whole.size() - 300 - 5), mlerr_cut_pattern},
    };
    for (const tcase& t : cases) {
        EXPECT_EQ(load(t.bytes), nullptr) << t.what;
        EXPECT_EQ(load_error, t.code) << t.what;
    }
    f.samples.clear();
    EXPECT_EQ(load(f.bytes()), nullptr);
    EXPECT_EQ(load_error, mlerr_unknown_format);
    // Starts afresh, because the samples removed above would cause the same error by themselves.
    f = ordinary();
    f.channels = 256;  // the byte 255: no channels
    EXPECT_EQ(load(f.bytes()), nullptr);
    EXPECT_EQ(load_error, mlerr_unknown_format);
}

TEST_F(UltLoaderTest, OpenmptAgrees) {
    ult_file f = ordinary();
    // Has to load the same bytes first, since the comparison below takes the module in m.
    ASSERT_NE(load(f.bytes()), nullptr);
    EXPECT_OPENMPT_AGREES(f.bytes(), ".ult", m, true);
}

}  // namespace
