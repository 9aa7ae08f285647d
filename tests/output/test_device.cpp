/*
 * Drives the darwin play mode and the audio device layer beneath it, with the device picked
 * through environment variables. A simulated device records the samples it is handed as floats in
 * a temporary file, which the main test reads back and compares with the sine that went through
 * the queue. The variable has to be set before open_output, and the mode has to be closed
 * explicitly because its fd stays -1, which use_play_mode takes as not open.
 */
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/controls.h"
#include "output/aq.h"
#include "output/audio_platform.h"
#include "output/output.h"
#include "tests/input/message_capture.h"
#include "tests/output/output_test_support.h"
#include "tests/support/test_context.h"

using namespace output_test;

namespace {

// Sets an environment variable for one scope.
class scoped_env {
public:
    // The old value is copied into a string because setenv may invalidate the pointer from getenv.
    // Nested scopes on one name unwind in reverse, each putting back the value it found.
    scoped_env(const char* name, const std::string& value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~scoped_env() {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name has to outlive the scope; the tests pass string
    // literals.
    const char* name_;
    bool had_ = false;
    std::string old_;
};

std::vector<float> read_floats(const std::string& path) {
    std::string s = slurp(path);
    // Bytes left over after the last whole float are dropped by the division.
    std::vector<float> f(s.size() / sizeof(float));
    std::memcpy(f.data(), s.data(), f.size() * sizeof(float));
    return f;
}

class DeviceTest : public ContextTest {
protected:
    void SetUp() override {
        ContextTest::SetUp();
        saved_ctl_ = c->controls->ctl;
        ctl_ = *saved_ctl_;
        ctl_.read = [](mldn_struct*, int32_t*) { return 0; };
        ctl_.trace_playing = 0;
        c->controls->ctl = &ctl_;
    }
    void TearDown() override {
        c->controls->ctl = saved_ctl_;
        ContextTest::TearDown();
    }
    control_mode ctl_{};
    control_mode* saved_ctl_ = nullptr;
    temp_dir dir;
};

TEST_F(DeviceTest, PlaysThroughTheSimulatedDevice) {
    const std::string rec = dir / "heard.f32";
    scoped_env device("MELODUNE_AUDIO_DEVICE", "sim:" + rec);
    use_play_mode use(c, &darwin_play_mode);
    c->aq->noise_shaping_type = 0;
    message_capture msgs(c);
    ASSERT_EQ(darwin_play_mode.open_output(c), 0);
    EXPECT_EQ(darwin_play_mode.fd, -1);  // never taken for an open file

    // The three edge values, most significant byte first (no swap bit).
    const char edge[] = {'\x80', '\x00', '\x00', '\x00', '\x7F', '\xFF', '\x00', '\x00'};
    // Two stereo frames: 0x8000 is -32768 and becomes -1.0, 0x7FFF is 32767 and falls just short
    // of 1.0, with a zero after each.
    ASSERT_EQ(darwin_play_mode.output_data(c, const_cast<char*>(edge), 8), 0);
    EXPECT_EQ(darwin_play_mode.acntl(c, req_flush, nullptr), 0);
    std::vector<float> heard = read_floats(rec);
    ASSERT_GE(heard.size(), 4u);
    EXPECT_EQ(heard[0], -1.0f);
    EXPECT_EQ(heard[1], 0.0f);
    EXPECT_EQ(heard[2], 32767.0f / 32768.0f);
    // Marks the end of this first output, so that the search for the sine below does not stop at
    // the edge values.
    const size_t before = heard.size();

    int32_t frag = 0;
    EXPECT_EQ(darwin_play_mode.acntl(c, req_get_fragment_size, &frag), 0);
    EXPECT_EQ(frag, 4096);
    // With no queue size on offer, aq_setup has to probe, and its silence ends up in the recording
    // too.
    EXPECT_EQ(darwin_play_mode.acntl(c, req_get_queue_size, &frag), -1);

    aq_setup(c);
    EXPECT_EQ(c->aq->bucket_size, 4096);
    EXPECT_GE(c->aq->device_queue_bytes, 2 * 4096);
    EXPECT_TRUE(msgs.contains("Audio device queue size: "));
    aq_set_soft_queue(c, 0.2, 0.05);
    EXPECT_EQ(darwin_play_mode.acntl(c, req_play_start, nullptr), 0);
    ASSERT_EQ(feed_sine(c, 11025), 0);
    EXPECT_EQ(aq_flush(c, 0), 0);
    darwin_play_mode.close_output(c);

    // What the device was handed after the probe's silence: the sine, then
    // the silent end of the last bucket.
    heard = read_floats(rec);
    // The probe's silence has no fixed length, so the start of the sine is found by skipping
    // zeros. Frame 0 of the sine is zero in both channels and is skipped with them, which leaves
    // 11024 frames to compare, starting at want[2].
    size_t start = before;
    while (start < heard.size() && heard[start] == 0.0f) start++;
    ASSERT_LT(start, heard.size());
    std::vector<int32_t> want = sine_block(11025, 0);
    ASSERT_GE(heard.size() - start, 2u * 11024);
    // The sine starts at 0; the first heard non-zero value is frame 1's left.
    for (size_t i = 0; i < 2 * 11024; i++)
        ASSERT_EQ(heard[start + i], static_cast<float>(want[i + 2] >> 13) / 32768.0f) << i;
}

TEST_F(DeviceTest, OpenFailsWithoutADevice) {
    scoped_env device("MELODUNE_AUDIO_DEVICE", "none");
    use_play_mode use(c, &darwin_play_mode);
    EXPECT_EQ(darwin_play_mode.open_output(c), -1);
    // The recording file cannot be created in a directory that does not exist, and open_output has
    // to report that as a failure.
    scoped_env unknown("MELODUNE_AUDIO_DEVICE", "sim:" + (dir / "no/such/dir/rec"));
    EXPECT_EQ(darwin_play_mode.open_output(c), -1);
}

TEST_F(DeviceTest, LayerReportsTheDevice) {
    scoped_env device("MELODUNE_AUDIO_DEVICE", "sim");
    audio_device_id id = 0;
    uint32_t size = sizeof id;
    ASSERT_EQ(AudioHardwareGetProperty(audio_property_default_output_device, &size, &id), 0);
    uint32_t bytes = 0;
    size = sizeof bytes;
    ASSERT_EQ(AudioDeviceGetProperty(id, 0, false, audio_property_buffer_size, &size, &bytes), 0);
    EXPECT_EQ(bytes, 4096u);
    audio_stream_format f{};
    size = sizeof f;
    ASSERT_EQ(AudioDeviceGetProperty(id, 0, false, audio_property_stream_format, &size, &f), 0);
    EXPECT_EQ(f.format_id, audio_format_linear_pcm);
    // Two channels of 4-byte floats make 8 bytes.
    EXPECT_EQ(f.bytes_per_packet, 8u);
    EXPECT_EQ(f.channels_per_frame, 2u);
    // A buffer of 2 bytes cannot hold the format record, so the call must refuse it. The next call
    // asks about the input side, which is refused as well.
    size = 2;
    EXPECT_NE(AudioDeviceGetProperty(id, 0, false, audio_property_stream_format, &size, &f), 0);
    EXPECT_NE(AudioDeviceGetProperty(id, 0, true, audio_property_buffer_size, &size, &bytes), 0);
    // Without a procedure the device cannot start.
    auto proc = [](audio_device_id, const audio_time_stamp*, const audio_buffer_list*, const audio_time_stamp*,
                   audio_buffer_list* out, const audio_time_stamp*, void*) -> audio_status {
        out->buffer_count = 0;
        return 0;
    };
    EXPECT_NE(AudioDeviceStart(id, proc), 0);
    ASSERT_EQ(AudioDeviceAddIOProc(id, proc, nullptr), 0);
    EXPECT_EQ(AudioDeviceStart(id, proc), 0);
    // Starting a device that is already running counts as success.
    EXPECT_EQ(AudioDeviceStart(id, proc), 0);
    EXPECT_EQ(AudioDeviceStop(id, proc), 0);
    EXPECT_EQ(AudioDeviceRemoveIOProc(id, proc), 0);
}

#ifdef MELODUNE_HAVE_ALSA
TEST_F(DeviceTest, PlaysThroughAlsa) {
    // ALSA's null device takes the audio without hardware.
    scoped_env device("MELODUNE_AUDIO_DEVICE", "alsa:null");
    use_play_mode use(c, &darwin_play_mode);
    // The null device depends on the ALSA setup of the machine, so its absence skips the test and
    // does not fail it.
    if (darwin_play_mode.open_output(c) != 0) GTEST_SKIP() << "ALSA's null device is not available";
    aq_setup(c);
    EXPECT_GE(c->aq->device_queue_bytes, 2 * 4096);
    ASSERT_EQ(feed_sine(c, 4410), 0);
    EXPECT_EQ(aq_flush(c, 0), 0);
    darwin_play_mode.close_output(c);
    scoped_env other("MELODUNE_AUDIO_DEVICE", "alsa:no-such-device");
    EXPECT_EQ(darwin_play_mode.open_output(c), -1);
}
#endif

using DeviceDeathTest = DeviceTest;

// EXPECT_EXIT runs its statement in a child process, so the exit and the changes made there do not
// reach this one. The threadsafe style starts the test binary afresh for that child.
TEST_F(DeviceDeathTest, RefusesLargeDeviceBuffersAndEightBitOutput) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    {
        // The inner scope removes the 8192-byte setting again, without which the open in the
        // second half would fail as well.
        scoped_env device("MELODUNE_AUDIO_DEVICE", "sim");
        scoped_env buffer("MELODUNE_AUDIO_BUFFER", "8192");
        use_play_mode use(c, &darwin_play_mode);
        EXPECT_EXIT(darwin_play_mode.open_output(c), testing::ExitedWithCode(1), "globals.deviceBufferSize NG: 8192");
    }
    {
        scoped_env device("MELODUNE_AUDIO_DEVICE", "sim");
        use_play_mode use(c, &darwin_play_mode);
        ASSERT_EQ(darwin_play_mode.open_output(c), 0);
        // The mode is changed while open; use_play_mode puts the old encoding back at the end of
        // the scope.
        darwin_play_mode.encoding = 0x08;
        char silence[4] = {};
        EXPECT_EXIT(darwin_play_mode.output_data(c, silence, 4), testing::ExitedWithCode(1), "");
        darwin_play_mode.close_output(c);
    }
}

}  // namespace
