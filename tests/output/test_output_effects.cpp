#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "app/melodune.h"
#include "input/effect_status.h"
#include "output/aq.h"
#include "output/output.h"
#include "output/output_effects.h"
#include "synth/playmidi.h"
#include "synth/reverb.h"
#include "tests/input/message_capture.h"
#include "tests/output/output_test_support.h"
#include "tests/support/test_context.h"

using namespace output_test;

namespace {

class EffectsTest : public ContextTest {
protected:
    void SetUp() override {
        ContextTest::SetUp();
        pm_ = play_mode{44100, 0x26, mode_pcm_stream, -1, {0, 0, 0, 0, 0}, "test", 't', nullptr,
                        nullptr, nullptr, nullptr, nullptr, nullptr};
        c->output->play_mode = &pm_;
        c->playmidi->opt_reverb_control = 0;
        c->playmidi->opt_chorus_control = 0;
        c->melodune_main->delay_mode = -1;
        c->melodune_main->delay_msec = 25;
        init_effect(c);
    }
    void TearDown() override {
        c->output->play_mode = nullptr;
        ContextTest::TearDown();
    }
    std::vector<int32_t> block() { return std::vector<int32_t>(static_cast<size_t>(2) << audio_buffer_bits, 0); }
    // Index of the first non-zero sample of one channel, or -1.
    static int first_nonzero(const std::vector<int32_t>& b, int ch) {
        for (size_t i = static_cast<size_t>(ch); i < b.size(); i += 2)
            if (b[i] != 0) return static_cast<int>(i / 2);
        return -1;
    }
    play_mode pm_{};
};

TEST_F(EffectsTest, LeftOrRightDelay) {
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        c->melodune_main->delay_mode = mode;
        init_effect(c);
        std::vector<int32_t> b = block();
        b[0] = 1000;  // left impulse at frame 0
        b[1] = 2000;  // right impulse at frame 0
        effect_left_right_delay(c, b.data(), 2048);
        // 25 ms at 44100 Hz: 1102 frames (1102.5 truncated).
        EXPECT_EQ(first_nonzero(b, mode), 1102);
        EXPECT_EQ(b[2 * 1102 + mode], mode == 0 ? 1000 : 2000);
        EXPECT_EQ(first_nonzero(b, 1 - mode), 0);
    }
}

// The global reverb modes run the reverb over the mixed block at the level
// the option gives (the standard reverb for "g", the freeverb for "f" with a
// level), in stereo as in mono: an impulse leaves a tail that grows with the
// level, and level 0 leaves none in stereo.
TEST_F(EffectsTest, GlobalReverbRunsOverTheMixAtItsLevel) {
    c->aq->noise_shaping_type = 0;  // no dither in the tail
    for (int32_t encoding : {0x26, 0x27}) {
        for (int32_t mode : {2, 4}) {
            double tail[3] = {};
            const int32_t levels[3] = {0, 40, 127};
            for (int k = 0; k < 3; k++) {
                SCOPED_TRACE(testing::Message() << "encoding " << encoding << " mode " << mode << " level " << levels[k]);
                pm_.encoding = encoding;
                c->playmidi->opt_reverb_control = mode;
                c->playmidi->opt_global_reverb_level = levels[k];
                init_reverb_status(c);
                init_effect(c);
                std::vector<int32_t> b = block();
                b[0] = b[1] = 1 << 26;
                do_effect(c, b.data(), 2048);
                for (int n = 0; n < 40; n++) {
                    std::vector<int32_t> next = block();
                    do_effect(c, next.data(), 2048);
                    for (int32_t x : next) tail[k] += std::abs(static_cast<double>(x));
                }
            }
            // Mono output has its own reverb besides, at any level.
            if (encoding & 1)
                EXPECT_GT(tail[0], 0.0);
            else
                EXPECT_EQ(tail[0], 0.0);
            EXPECT_GT(tail[1], tail[0]);
            EXPECT_GT(tail[2], tail[1]);
        }
    }
    // The freeverb per channel and the standard reverb over the whole mix
    // at a fixed level keep their meaning.
    c->playmidi->opt_reverb_control = 3;
    EXPECT_FALSE(reverb_send_drained(c) && whole_mix_reverb_level(c) != 0);
    c->playmidi->opt_reverb_control = -64;
    EXPECT_EQ(whole_mix_reverb_level(c), 64);
}

// Any delay longer than a block is one block, however long: rate times
// milliseconds passes 2^31 at 100 s and is computed wider. The cut is said
// once per setting.
TEST_F(EffectsTest, DelayIsCutToOneBlockAndCarriesOver) {
    message_capture cap(c);
    for (int32_t ms : {100, 100000, 2147483647}) {
        SCOPED_TRACE(ms);
        c->melodune_main->delay_mode = 0;
        c->melodune_main->delay_msec = ms;
        cap.clear();
        init_effect(c);
        init_effect(c);
        EXPECT_EQ(cap.count("Left/right delay of " + std::to_string(ms) +
                            " ms is longer than an output block: 46 ms is used"),
                  1);
        std::vector<int32_t> b = block();
        b[2 * 5] = 77;  // left, frame 5
        effect_left_right_delay(c, b.data(), 2048);
        EXPECT_EQ(first_nonzero(b, 0), -1);
        std::vector<int32_t> next = block();
        effect_left_right_delay(c, next.data(), 2048);
        EXPECT_EQ(first_nonzero(next, 0), 5);  // exactly one block later
        EXPECT_EQ(next[10], 77);
    }
}

TEST_F(EffectsTest, ShortBlockIsPaddedAndMonoIsNeverDelayed) {
    c->melodune_main->delay_mode = 0;
    init_effect(c);
    std::vector<int32_t> b(4096, 9);
    effect_left_right_delay(c, b.data(), 1000);
    // The block runs at full length: the padding's right channel stays silent,
    // its left channel carries the delayed signal.
    for (size_t i = 2001; i < 4096; i += 2) ASSERT_EQ(b[i], 0) << i;
    // The delay is cut to the short block's 2000 samples.
    EXPECT_EQ(b[1998], 0);
    EXPECT_EQ(b[3998], 9);
    EXPECT_EQ(b[4000], 0);
    // The history keeps the padding: the next block's delayed channel starts silent.
    std::vector<int32_t> next(4096, 5);
    effect_left_right_delay(c, next.data(), 2048);
    EXPECT_EQ(next[0], 0);
    EXPECT_EQ(next[1], 5);

    pm_.encoding = 0x27;  // mono
    std::vector<int32_t> m(4096, 3);
    effect_left_right_delay(c, m.data(), 2048);
    EXPECT_EQ(m, std::vector<int32_t>(4096, 3));
}

// Blocks of 1024 frames at 1024 Hz: one block is one second of the rotation.
class RotationTest : public EffectsTest {
protected:
    void SetUp() override {
        saved_bits_ = audio_buffer_bits;
        audio_buffer_bits = 10;
        EffectsTest::SetUp();
        pm_.rate = 1024;
        c->melodune_main->delay_mode = 2;
        init_effect(c);
    }
    void TearDown() override {
        EffectsTest::TearDown();
        audio_buffer_bits = saved_bits_;
    }
    void seconds(int n, int32_t value = 0) {
        for (int i = 0; i < n; i++) {
            std::vector<int32_t> x(2048, value);
            effect_left_right_delay(c, x.data(), 1024);
        }
    }
    int32_t saved_bits_ = 11;
};

TEST_F(RotationTest, RunsThroughItsPhases) {
    EXPECT_EQ(c->aq->rotation_period, 0);
    std::vector<int32_t> b(2048, 0);
    b[0] = 100;
    b[1] = 200;
    effect_left_right_delay(c, b.data(), 1024);
    EXPECT_EQ(c->aq->rotation_phase, 0);
    EXPECT_EQ(c->aq->rotation_period, 10240);
    EXPECT_EQ(b[0], 0);  // left delayed by 25 ms: 25 frames
    EXPECT_EQ(b[50], 100);
    EXPECT_EQ(b[1], 200);  // right direct
    struct step {
        int seconds_total;
        int phase;
    } steps[] = {{9, 0}, {10, 2}, {11, 3}, {12, 1}, {21, 1}, {22, 4}, {23, 5}, {24, 0}, {33, 0}, {34, 2}};
    int total = 1;
    for (const step& s : steps) {
        seconds(s.seconds_total - total);
        total = s.seconds_total;
        EXPECT_EQ(c->aq->rotation_phase, s.phase) << s.seconds_total;
    }
    // Flushes do not restart the rotation.
    init_effect(c);
    EXPECT_EQ(c->aq->rotation_phase, 2);
}

TEST_F(RotationTest, CrossFadesMoveTheWeights) {
    seconds(10);
    ASSERT_EQ(c->aq->rotation_phase, 2);
    // A constant signal stays constant through the fade, and the weights sum to one.
    std::vector<int32_t> x(2048, 1 << 20);
    effect_left_right_delay(c, x.data(), 512);
    EXPECT_EQ(c->aq->rotation_count, 1024 % 1024);
    EXPECT_EQ(c->aq->rotation_phase, 3);  // the padded block completed the second
    EXPECT_NEAR(c->aq->rotation_gain_direct, 1.0, 1e-9);
    EXPECT_NEAR(x[2 * 400], 1 << 20, 2);
    seconds(1, 1 << 20);  // the right channel fades to delayed
    EXPECT_EQ(c->aq->rotation_phase, 1);
    EXPECT_NEAR(c->aq->rotation_gain_direct, 0.0, 1e-9);
    EXPECT_NEAR(c->aq->rotation_gain_direct + c->aq->rotation_gain_delayed, 1.0, 1e-9);
}

TEST_F(EffectsTest, EightBitShaper) {
    pm_.encoding = 0x02;  // signed 8-bit stereo
    c->aq->noise_shaping_type = 1;
    init_effect(c);
    std::vector<int32_t> b = {0x0FFFFFF0, 0};
    ns_shaping8(c, b.data(), 1);
    EXPECT_EQ(b[0], 0x0FE00000);
    EXPECT_EQ(c->aq->shaper_errors_left[0], 0x1FFFF0);
    EXPECT_EQ(c->aq->shaper_errors_right[0], 0);
    // The next left sample gets the error fed back.
    std::vector<int32_t> n = {0, 0};
    ns_shaping8(c, n.data(), 1);
    EXPECT_EQ(n[0], 0);
    EXPECT_EQ(c->aq->shaper_errors_left[0], 0x1FFFF0);
    EXPECT_EQ(c->aq->shaper_errors_left[1], 0x1FFFF0);
    // Clipping bounds of the shaper input.
    init_effect(c);
    std::vector<int32_t> big = {INT32_MAX, INT32_MIN};
    ns_shaping8(c, big.data(), 1);
    EXPECT_EQ(big[0], 0x0FE00000);
    EXPECT_EQ(big[1], static_cast<int32_t>(0x8FE00000u));
}

TEST_F(EffectsTest, NoShapingForTypeZeroOrCompandedOutput) {
    std::vector<int32_t> in(4096);
    for (size_t i = 0; i < in.size(); i++) in[i] = static_cast<int32_t>(i * 12345) - (1 << 24);
    for (int32_t enc : {0x26, 0x02}) {
        pm_.encoding = enc;
        c->aq->noise_shaping_type = 0;
        init_effect(c);
        std::vector<int32_t> b = in;
        do_effect(c, b.data(), 2048);
        EXPECT_EQ(b, in) << enc;
    }
    for (int32_t enc : {0x08, 0x10}) {
        pm_.encoding = enc;
        c->aq->noise_shaping_type = 4;
        init_effect(c);
        std::vector<int32_t> b = in;
        do_effect(c, b.data(), 2048);
        EXPECT_EQ(b, in) << enc;
    }
}

TEST_F(EffectsTest, NinthOrderShaperRestartsIdenticallyAfterAFlush) {
    c->aq->noise_shaping_type = 4;
    init_effect(c);
    EXPECT_EQ(c->aq->ns9_order, 9);
    EXPECT_EQ(c->aq->ns9_coef_fixed[0], static_cast<int32_t>(2.412f * 16777216.0f));
    EXPECT_EQ(c->aq->ns9_coef_fixed[8], static_cast<int32_t>(0.0847f * 16777216.0f));
    EXPECT_EQ(c->aq->ns9_position_left, 8);
    std::vector<int32_t> in = sine_block(2048, 0);
    std::vector<int32_t> a = in, b = in;
    do_effect(c, a.data(), 2048);
    init_effect(c);
    do_effect(c, b.data(), 2048);
    EXPECT_EQ(a, b);
    // Each output is on the 16-bit grid plus a dither of 0..3, and near the input.
    for (size_t i = 0; i < 4096; i++) {
        ASSERT_LE(static_cast<uint32_t>(a[i]) & 0x1FFF, 3u) << i;
        ASSERT_NEAR(a[i], in[i], 40 * 8192) << i;
    }
    EXPECT_NE(a, in);
    // The position steps down and wraps.
    EXPECT_EQ(my_mod(c, 8 + 8, 9), 7);
    EXPECT_EQ(my_mod(c, 0 + 8, 9), 8);
}

// The vector form of the stereo 9th-order shaper gives the portable loop's
// bits, block after block (the state carries over), including clipped input
// and blocks that are not a multiple of the dither chunk.
TEST_F(EffectsTest, NinthOrderShaperVectorMatchesPortable) {
    c->aq->noise_shaping_type = 4;
    if (!set_shaper_simd(true)) GTEST_SKIP() << "no SSE4.1 on this CPU";
    std::vector<int32_t> in(static_cast<size_t>(2) << audio_buffer_bits);
    uint32_t r = 12345;
    for (int32_t& x : in) {
        r = r * 1103515245u + 12345u;
        x = static_cast<int32_t>(r) >> (r % 5 == 0 ? 0 : 4);  // some beyond the clip range
    }
    std::vector<int32_t> out[2];
    for (int simd = 0; simd < 2; simd++) {
        set_shaper_simd(simd != 0);
        init_effect(c);
        for (int32_t frames : {1, 700, 1 << audio_buffer_bits, 3}) {
            std::vector<int32_t> b(in.begin(), in.begin() + 2 * frames);
            ns_shaping16_9(c, b.data(), frames);
            out[simd].insert(out[simd].end(), b.begin(), b.end());
        }
        out[simd].push_back(c->aq->ns9_position_left);
        out[simd].push_back(c->aq->ns9_position_right);
        out[simd].insert(out[simd].end(), c->aq->ns9_history_right, c->aq->ns9_history_right + 18);
    }
    set_shaper_simd(true);
    EXPECT_EQ(out[0], out[1]);
}

TEST_F(EffectsTest, SixteenBitTraditionalShaper) {
    c->aq->noise_shaping_type = 1;
    init_effect(c);
    std::vector<int32_t> b = {0x1FFF, 0, 0, 0};
    ns_shaping16(c, b.data(), 2);
    EXPECT_EQ(b[0], 0);
    // Left: the second sample is shaped with -4 times the first one's error.
    EXPECT_EQ(b[2], static_cast<int32_t>((-4 * 0x1FFF) & 0xFFFFE000));
    EXPECT_EQ(c->aq->shaper_errors_left[1], 0x1FFF);
    EXPECT_EQ(c->aq->shaper_errors_left[0], -4 * 0x1FFF - b[2]);
    EXPECT_EQ(c->aq->shaper_errors_right[0], 0);
}

}  // namespace
