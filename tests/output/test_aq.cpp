/*
 * Runs the audio queue against two in-memory outputs: a paced device whose queue drains with the
 * wall clock, and a file-like sink that takes bytes at once. Sine blocks enter through aq_add, the
 * queue converts them and hands them to the output callbacks, and the recorded bytes are compared
 * with a sine computed apart from the queue. The callbacks keep their state in globals, which
 * SetUp resets before each test. The play mode and the device's answers have to be in place before
 * aq_setup, which works from them.
 */
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/controls.h"
#include "core/timer.h"
#include "core/utils.h"
#include "output/aq.h"
#include "output/output.h"
#include "tests/input/message_capture.h"
#include "tests/output/output_test_support.h"
#include "tests/support/test_context.h"

using namespace output_test;

namespace {

// A device with a queue of `capacity` bytes that plays 16-bit stereo at
// 44100 Hz on the wall clock; a write waits while the queue lacks room.
struct fake_device {
    int32_t capacity = 65536;
    int32_t fragment = -1;  // answer to req_get_fragment_size; -1 = none
    int32_t queue_size = -1;  // answer to req_get_queue_size; -1 = none
    bool can_discard = true;
    double level = 0;
    double last = 0;
    std::string played;  // bytes written since the last discard
    int discards = 0, flushes = 0, finishes = 0;
};
fake_device dev;

// Calls the clock function directly and not through the context's timer table, so the device keeps
// real time while a test swaps the table entry.
double clock_now() { return get_current_calender_time(nullptr); }

// The level falls by 176400 bytes a second (44100 frames of 4 bytes), so 10 ms removes 1764 bytes.
// The clamp keeps idle time from counting as extra room.
void drain_to_now() {
    double t = clock_now();
    dev.level -= (t - dev.last) * 44100 * 4;
    if (dev.level < 0) dev.level = 0;
    dev.last = t;
}

int dev_open(mldn_struct*) { return 0; }
void dev_close(mldn_struct*) {}
int dev_output(mldn_struct*, char* buf, int32_t n) {
    drain_to_now();
    // An empty queue accepts a block of any size; otherwise 4096 bytes sent to a 1000-byte queue
    // would wait for ever. With 65536 bytes of capacity, 63488 queued and 4096 arriving, the
    // excess is 2048 bytes, a sleep of about 11.6 ms.
    while (dev.level > 0 && dev.level + n > dev.capacity) {
        double excess = std::min(dev.level, dev.level + n - dev.capacity);
        usleep(static_cast<useconds_t>(excess / (44100.0 * 4) * 1e6) + 100);
        drain_to_now();
    }
    dev.level += n;
    dev.played.append(buf, static_cast<size_t>(n));
    return 0;
}
int dev_acntl(mldn_struct*, int request, void* arg) {
    switch (request) {
        case req_discard:
            if (!dev.can_discard) return -1;
            dev.level = 0;
            // Clearing the record also drops the silence written by the probe in aq_setup, so
            // later comparisons with the sine can start at byte 0.
            dev.played.clear();
            dev.discards++;
            return 0;
        case req_flush: dev.flushes++; return 0;
        case req_output_finished: dev.finishes++; return 0;
        case req_get_fragment_size:
            if (dev.fragment < 0) return -1;
            *static_cast<int32_t*>(arg) = dev.fragment;
            return 0;
        case req_get_queue_size:
            if (dev.queue_size < 0) return -1;
            *static_cast<int32_t*>(arg) = dev.queue_size;
            return 0;
        default: return -1;
    }
}

// Encoding 0x26 is signed 16-bit stereo with the low byte first, 4 bytes a frame. Unlike
// file_mode, this mode has the can-trace flag.
play_mode pacing_mode = {44100, 0x26, mode_pcm_stream | mode_can_trace, -1, {0, 0, 0, 0, 0}, "fake device", 'f',
                         nullptr, dev_open, dev_close, dev_output, dev_acntl, nullptr};

// A file-like output that records what it gets.
std::string file_bytes;
int file_flushes = 0;
int file_output(mldn_struct*, char* buf, int32_t n) {
    file_bytes.append(buf, static_cast<size_t>(n));
    return n;
}
int file_acntl(mldn_struct*, int request, void*) {
    if (request == req_flush) file_flushes++;
    return request == req_discard ? 0 : -1;
}
play_mode file_mode = {44100, 0x26, mode_pcm_stream, -1, {0, 0, 0, 0, 0}, "capture", 'c', nullptr,
                       dev_open,  dev_close, file_output, file_acntl, nullptr};

// The expected bytes of the test sine in 16-bit, least significant byte first.
std::string expected_sine(int64_t frames) {
    std::string s;
    for (int64_t i = 0; i < frames; i++) {
        std::vector<int32_t> b = sine_block(1, i);
        for (int ch = 0; ch < 2; ch++) {
            // The shift maps 1 << 28 to 32768 and rounds down, so 1 gives 0 but -1 gives -1. The
            // right channel is therefore shifted by itself and not derived from the left result.
            int32_t v = b[ch] >> 13;
            s.push_back(static_cast<char>(v & 0xFF));
            s.push_back(static_cast<char>((v >> 8) & 0xFF));
        }
    }
    return s;
}

int quit_read(mldn_struct*, int32_t*) { return RC_QUIT; }
int none_read(mldn_struct*, int32_t*) { return RC_NONE; }

class AqTest : public ContextTest {
protected:
    void SetUp() override {
        ContextTest::SetUp();
        dev = fake_device{};
        dev.last = clock_now();
        file_bytes.clear();
        file_flushes = 0;
        ctl_ = *c->controls->ctl;
        ctl_.read = none_read;
        ctl_.trace_playing = 0;
        saved_ctl_ = c->controls->ctl;
        c->controls->ctl = &ctl_;
        c->aq->noise_shaping_type = 0;  // exact bytes
    }
    void TearDown() override {
        c->controls->ctl = saved_ctl_;
        // Some tests point this at a play mode on their own stack, which no longer exists here, so
        // it must not stay set.
        c->output->play_mode = nullptr;
        ContextTest::TearDown();
    }
    control_mode ctl_{};
    control_mode* saved_ctl_ = nullptr;
};

// A block of 2048 frames at 4 bytes gives 8192 bytes. Low rates get the size halved until the
// fragment is short enough: at 8000 Hz 2048 frames would last 256 ms, so 1024 are expected, and at
// 100 Hz seven halvings leave 64 bytes.
TEST_F(AqTest, FragmentSizes) {
    play_mode pm = file_mode;
    c->output->play_mode = &pm;
    struct row {
        int32_t rate, enc, bits, frag;
    } rows[] = {{44100, 0x06, 11, 8192}, {8000, 0x09, 11, 1024}, {44100, 0x06, 12, 16384},
                {8000, 0x06, 11, 4096},  {44100, 0x01, 1, 2},    {100, 0x06, 11, 64}};
    const int32_t saved_bits = audio_buffer_bits;
    for (const row& r : rows) {
        pm.rate = r.rate;
        pm.encoding = r.enc;
        audio_buffer_bits = r.bits;
        EXPECT_EQ(aq_calc_fragsize(c), r.frag) << r.rate << " " << r.enc << " " << r.bits;
    }
    audio_buffer_bits = saved_bits;
}

TEST_F(AqTest, FileOutputIsWrittenThrough) {
    c->output->play_mode = &file_mode;
    aq_setup(c);
    EXPECT_EQ(c->aq->device_queue_bytes, 0);
    EXPECT_EQ(c->aq->bucket_size, 8192);
    std::vector<int32_t> b = sine_block(2048, 0);
    EXPECT_EQ(aq_add(c, b.data(), 2048), 8192);  // the writer's byte count
    EXPECT_EQ(aq_add(c, nullptr, 0), 0);
    EXPECT_EQ(file_bytes, expected_sine(2048));
    EXPECT_EQ(aq_samples(c), -1);
    EXPECT_EQ(aq_filled(c), 0);
    EXPECT_EQ(aq_fillable(c), 0);
    EXPECT_EQ(aq_soft_filled(c), 0);
    EXPECT_EQ(aq_get_dev_queuesize(c), 0);
    EXPECT_DOUBLE_EQ(aq_filled_ratio(c), 1.0);
    EXPECT_EQ(aq_flush(c, 0), 0);
    EXPECT_EQ(file_flushes, 1);
    EXPECT_EQ(c->aq->added_frames, 0);

    // A play mode without a PCM stream takes nothing.
    play_mode events = file_mode;
    events.flag = mode_midi_event;
    c->output->play_mode = &events;
    file_bytes.clear();
    EXPECT_EQ(aq_add(c, b.data(), 2048), 0);
    EXPECT_TRUE(file_bytes.empty());
}

// The device gives no queue size, so aq_setup has to find it by writing silence until writes
// stall. The 23 msec in the message are 1024 frames at 44100 Hz.
TEST_F(AqTest, ProbeMeasuresTheDeviceQueue) {
    c->output->play_mode = &pacing_mode;
    dev.fragment = 4096;
    message_capture msgs(c);
    aq_setup(c);
    const int32_t q = c->aq->device_queue_bytes;
    EXPECT_GE(q, 65536 / 4);  // a stalled write ends a probe early
    EXPECT_LE(q, 65536 + 2 * 4096);
    EXPECT_EQ(q % 4, 0);
    EXPECT_EQ(c->aq->bucket_size, 4096);
    EXPECT_EQ(aq_get_dev_queuesize(c), q / 4);
    EXPECT_EQ(msgs.count("Audio device queue size: " + std::to_string(q) + " bytes"), 1);
    EXPECT_EQ(msgs.count("Write bucket size: 4096 bytes (23 msec)"), 1);
    EXPECT_GE(dev.discards, 1);  // the probe's silence is dropped
    EXPECT_TRUE(dev.played.empty());
}

// A queue needs room for two buckets. 7000 bytes hold one bucket of 4096 but not two, which would
// take 8192; with 2048-byte buckets three fit, in 6144 bytes.
TEST_F(AqTest, ProbeRetriesWithHalfBuckets) {
    c->output->play_mode = &pacing_mode;
    dev.fragment = 4096;
    dev.capacity = 7000;
    message_capture msgs(c);
    aq_setup(c);
    EXPECT_EQ(msgs.count("Retry to estimate audio queue length (1 times)"), 1);
    // Normally the second attempt, with 2048-byte buckets, succeeds; a slow
    // machine may need another halving.
    const int32_t b = c->aq->bucket_size;
    EXPECT_TRUE(b == 2048 || b == 1024) << b;
    EXPECT_GE(c->aq->device_queue_bytes, 2 * b);
    EXPECT_NEAR(c->aq->bucket_seconds, b / 4.0 / 44100, 1e-12);
}

// After the failed probe the device's own fragment answer of 4096 is dropped too, and the bucket
// goes back to the calculated 8192 bytes.
TEST_F(AqTest, UnmeasurableQueueIsTakenAsTwoBuckets) {
    c->output->play_mode = &pacing_mode;
    dev.fragment = 4096;
    dev.capacity = 1000;  // every probe attempt fails
    message_capture msgs(c);
    aq_setup(c);
    EXPECT_EQ(msgs.count("Can't estimate audio queue length"), 1);
    // Two default buckets are assumed, which is enough for the queue.
    EXPECT_EQ(c->aq->bucket_size, 8192);
    EXPECT_EQ(c->aq->device_queue_bytes, 16384);
}

// 8191 is one byte short of two 4096-byte buckets. The later answer of 10003 is large enough and
// loses 3 bytes to become 2500 whole frames.
TEST_F(AqTest, DeviceQueueUnderTwoBucketsIsNotUsed) {
    c->output->play_mode = &pacing_mode;
    dev.fragment = 4096;
    dev.queue_size = 8191;
    message_capture msgs(c);
    aq_setup(c);
    EXPECT_EQ(msgs.count("Warning: Audio buffer is too small."), 1);
    EXPECT_EQ(c->aq->device_queue_bytes, 0);
    EXPECT_EQ(aq_get_dev_queuesize(c), 0);
    // Blocks then go straight to the device.
    std::vector<int32_t> b = sine_block(1024, 0);
    EXPECT_EQ(aq_add(c, b.data(), 1024), 0);
    EXPECT_EQ(dev.played, expected_sine(1024));
    // An answered size is kept in whole frames.
    dev.queue_size = 10003;
    aq_setup(c);
    EXPECT_EQ(c->aq->device_queue_bytes, 10000);
}

// A bucket of 1024 frames lasts about 23.2 ms, so 0.01 s holds none and the start threshold is
// dropped as well. Half a second holds 21.5 buckets, cut to 21, and 0.1 s is 4410 frames.
TEST_F(AqTest, SoftQueueShorterThanABucketHasNoBuckets) {
    c->output->play_mode = &pacing_mode;
    dev.fragment = 4096;
    aq_setup(c);
    aq_set_soft_queue(c, 0.01, 0.5);
    EXPECT_EQ(c->aq->bucket_count, 0);
    EXPECT_EQ(c->aq->soft_start_frames, 0);
    EXPECT_EQ(c->aq->soft_queue_filling, 0);
    aq_set_soft_queue(c, 0.5, 0.1);
    EXPECT_EQ(c->aq->bucket_count, static_cast<int>(0.5 / (1024.0 / 44100)));
    EXPECT_EQ(c->aq->soft_start_frames, 4410);
    EXPECT_EQ(c->aq->soft_queue_filling, 1);
    // Negative values keep the last ones.
    aq_set_soft_queue(c, -1, -1);
    EXPECT_EQ(c->aq->soft_start_frames, 4410);
    EXPECT_DOUBLE_EQ(c->aq->soft_queue_seconds, 0.5);
}

// 11025 frames are 44100 bytes, which need eleven 4096-byte buckets, or 45056 bytes, so 956 bytes
// of silence follow the sine. The device is replaced on each pass because its counters and record
// would otherwise carry over from the first.
TEST_F(AqTest, PacedQueueDeliversEverythingInOrderAndDrains) {
    for (int tracing : {0, 1}) {
        SCOPED_TRACE(tracing);
        ctl_.trace_playing = tracing;
        dev = fake_device{};
        dev.last = clock_now();
        dev.fragment = 4096;
        dev.capacity = 32768;
        c->output->play_mode = &pacing_mode;
        aq_setup(c);
        aq_set_soft_queue(c, 0.2, 0.05);
        ASSERT_EQ(feed_sine(c, 11025), 0);
        EXPECT_GT(aq_soft_filled(c) + aq_filled(c), 0);
        double t0 = clock_now();
        EXPECT_EQ(aq_flush(c, 0), 0);
        double waited = clock_now() - t0;
        EXPECT_LT(waited, 1.5);
        // The last bucket is padded with silence.
        const std::string want = expected_sine(11025);
        ASSERT_GE(dev.played.size(), want.size());
        EXPECT_EQ(dev.played.size() % 4096, 0u);
        EXPECT_EQ(dev.played.substr(0, want.size()), want);
        EXPECT_EQ(dev.played.find_first_not_of('\0', want.size()), std::string::npos);
        EXPECT_EQ(aq_soft_filled(c), 0);
        EXPECT_EQ(dev.finishes, 1);
        EXPECT_EQ(dev.flushes, 1);
        EXPECT_EQ(c->aq->pending_frames, 0);
        EXPECT_EQ(c->aq->played_frames, 0);
    }
}

// A clock the test steps by hand, so that the estimates do not depend on
// how fast the machine runs the test.
double stepped_time = 0;
double stepped_clock(mldn_struct*) { return stepped_time; }

// The clock is swapped after aq_setup, so the probe still runs on real time. With the soft queue
// at 0 the sine counts as device data at once; after 4096 frames' worth of time the filled
// estimate stops at 0 and the played count at 4096.
TEST_F(AqTest, ClockEstimatesFollowTheDevice) {
    c->output->play_mode = &pacing_mode;
    dev.fragment = 4096;
    aq_setup(c);
    aq_set_soft_queue(c, 0, 0);
    timer_module* timer = c->utils->timer;
    auto* const real_clock = timer->get_current_calender_time;
    stepped_time = 1024.0;  // steps of 1/32 s are exact from here
    timer->get_current_calender_time = stepped_clock;
    EXPECT_EQ(aq_samples(c), 0);
    ASSERT_EQ(feed_sine(c, 4096), 0);  // written straight to the device
    EXPECT_EQ(aq_filled(c), 4096);
    stepped_time += 1.0 / 32;  // 1378.125 frames
    EXPECT_EQ(aq_filled(c), 4096 - 1378);
    EXPECT_EQ(aq_samples(c), 1378);
    EXPECT_EQ(aq_fillable(c), c->aq->device_queue_bytes / 4 - (4096 - 1378));
    stepped_time += 0.15;  // 4096 frames last 93 ms
    EXPECT_EQ(aq_filled(c), 0);
    EXPECT_EQ(aq_samples(c), 4096);
    EXPECT_DOUBLE_EQ(aq_filled_ratio(c), 0.0);
    timer->get_current_calender_time = real_clock;
}

// Playback would start at 0.9 s, or 39690 frames, and only 22050 are fed, so the device has
// nothing yet. The quit hook goes in after feeding, so that the drain is what meets it.
TEST_F(AqTest, QuitDuringTheDrainDiscardsAtOnce) {
    c->output->play_mode = &pacing_mode;
    dev.fragment = 4096;
    aq_setup(c);
    aq_set_soft_queue(c, 1.0, 0.9);  // everything stays in the soft queue
    ASSERT_EQ(feed_sine(c, 22050), 0);
    EXPECT_GT(aq_soft_filled(c), 0);
    ctl_.read = quit_read;
    double t0 = clock_now();
    EXPECT_EQ(aq_flush(c, 0), RC_QUIT);
    EXPECT_LT(clock_now() - t0, 0.2);
    EXPECT_EQ(aq_soft_filled(c), 0);
    EXPECT_TRUE(dev.played.empty());
}

// A discard also puts the soft queue back into its filling state, so the next 4096 frames are held
// again. When the device then refuses, those frames are played out and the flush still returns 0.
TEST_F(AqTest, DiscardEmptiesEverything) {
    c->output->play_mode = &pacing_mode;
    dev.fragment = 4096;
    aq_setup(c);
    aq_set_soft_queue(c, 1.0, 0.9);
    ASSERT_EQ(feed_sine(c, 8192), 0);
    EXPECT_EQ(aq_flush(c, 1), 0);
    EXPECT_EQ(aq_soft_filled(c), 0);
    EXPECT_EQ(c->aq->soft_queue_filling, 1);
    // A device that cannot discard is drained instead.
    ASSERT_EQ(feed_sine(c, 4096), 0);
    dev.can_discard = false;
    message_capture msgs(c);
    EXPECT_EQ(aq_flush(c, 1), 0);
    EXPECT_EQ(msgs.count("ERROR: Can't discard audio buffer"), 1);
    EXPECT_EQ(dev.played.substr(0, 16384), expected_sine(4096));
}

// A file-like output is written within aq_add itself, so the writer's failure comes back from that
// same call.
TEST_F(AqTest, FailedWritesAreReported) {
    play_mode broken = file_mode;
    broken.output_data = [](mldn_struct*, char*, int32_t) { return -1; };
    c->output->play_mode = &broken;
    aq_setup(c);
    std::vector<int32_t> b = sine_block(2048, 0);
    EXPECT_EQ(aq_add(c, b.data(), 2048), -1);
}

}  // namespace
