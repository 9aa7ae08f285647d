// The channel effects run on their own, fed impulses and tones through
// their send buffers, and checked against values worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "input/effect_status.h"
#include "output/output.h"
#include "synth/playmidi.h"
#include "synth/reverb.h"
#include "core/tables.h"
#include "tests/support/test_context.h"

namespace {

constexpr int32_t IMPULSE = 1 << 20;

class ChannelEffectsTest : public ContextTest {
protected:
    play_mode pm{};
    reverb_module* r = nullptr;
    playmidi_module* p = nullptr;
    void SetUp() override {
        ContextTest::SetUp();
        init_tables(c);
        pm.rate = 44100;
        pm.encoding = PE_SIGNED | PE_16BIT;
        pm.fd = -1;
        c->output->play_mode = &pm;
        r = c->reverb;
        p = c->playmidi;
        reset_effects();
    }
    void TearDown() override {
        c->output->play_mode = nullptr;
        ContextTest::TearDown();
    }
    // The effect records and lines as a song starts, at the current rate.
    void reset_effects() {
        init_reverb_status(c);
        init_delay_status(c);
        init_chorus_status(c);
        init_eq_status(c);
        init_insertion_effect_status(c);
        init_ch_delay(c);
        init_ch_chorus(c);
        init_eq(c);
        init_insertion_effect(c);
    }
    void set_rate(int32_t rate) {
        pm.rate = rate;
        reset_effects();
    }
    // Runs an effect block by block over frames of output, feeding nothing
    // more into its send.
    template <typename F>
    std::vector<int32_t> run(int32_t frames, F effect, int32_t block = 2048) {
        std::vector<int32_t> out(2 * static_cast<size_t>(frames), 0);
        for (int32_t f = 0; f < frames; f += block) {
            int32_t n = std::min(block, frames - f);
            effect(out.data() + 2 * f, 2 * n);
        }
        return out;
    }
    static int32_t first_nonzero(const std::vector<int32_t>& out, int side) {
        for (size_t i = side; i < out.size(); i += 2)
            if (out[i] != 0) return static_cast<int32_t>(i / 2);
        return -1;
    }
};

inline int32_t mul24(int64_t x, int32_t g) { return static_cast<int32_t>((x * g) >> 24); }

// --- send buffers --------------------------------------------------------------

TEST_F(ChannelEffectsTest, DryAndReverbSends) {
    p->opt_reverb_control = 1;
    init_reverb(c, 44100);
    int32_t a[4] = {1000, -3, 7, 1 << 27};
    int32_t out[4] = {9, 9, 9, 9};
    set_dry_signal(c, a, 4);
    set_dry_signal(c, a, 4);
    mix_dry_signal(c, out, 4);
    EXPECT_EQ(out[0], 2000);
    EXPECT_EQ(out[3], 1 << 28);
    for (int i = 0; i < 4; i++) EXPECT_EQ(r->dry_signal[i], 0);

    set_ch_reverb(c, a, 4, 0);
    for (int i = 0; i < 4; i++) EXPECT_EQ(r->reverb_send[i], 0);
    set_ch_reverb(c, a, 4, 127);  // a factor of exactly 2^24
    for (int i = 0; i < 4; i++) EXPECT_EQ(r->reverb_send[i], a[i]);
}

// Signals at the top of the int32 range (a mix far above full scale) and a
// delay feedback near unity hold every sum and every line at the edge of the
// range: a positive signal never turns negative, and the sanitizer build
// sees no overflow in any effect.
TEST_F(ChannelEffectsTest, SumsAndFeedbackSaturate) {
    const int32_t big = INT32_MAX - 5;
    std::vector<int32_t> loud(EFFECT_SEND_WORDS, big), out(EFFECT_SEND_WORDS, 0);
    set_dry_signal(c, loud.data(), EFFECT_SEND_WORDS);
    set_dry_signal(c, loud.data(), EFFECT_SEND_WORDS);
    mix_dry_signal(c, out.data(), EFFECT_SEND_WORDS);
    for (int32_t x : out) ASSERT_EQ(x, INT32_MAX);
    for (int32_t& x : loud) x = -big;
    set_dry_signal(c, loud.data(), EFFECT_SEND_WORDS);
    set_dry_signal(c, loud.data(), EFFECT_SEND_WORDS);
    mix_dry_signal(c, out.data(), EFFECT_SEND_WORDS);
    for (int32_t x : out) ASSERT_EQ(x, INT32_MIN);

    // The basic delay with the largest feedback and level, fed the top of
    // the range in every block.
    p->opt_reverb_control = 0;
    p->opt_channel_delay = 1;
    delay_status& ds = r->delay_status;
    init_ch_delay(c);
    ds.delay_type = 0;
    ds.delay_sample[0] = 10;
    ds.level_ratio[0] = 1.0;
    ds.feedback_ratio = 127 * 0.0077165;
    std::vector<int32_t> delayed = run(20000, [&](int32_t* b, int32_t n) {
        for (int32_t i = 0; i < n; i++) r->delay_send[i] = big;
        for (int32_t i = 0; i < n; i++) b[i] = big;
        do_ch_delay(c, b, n);
    });
    for (int32_t x : delayed) ASSERT_GE(x, big);

    // The reverbs and the equalizer on the same signal, both signs: what
    // they give is their business, but nothing may overflow on the way.
    for (int32_t sign : {1, -1}) {
        for (int mode : {1, 3}) {
            p->opt_reverb_control = mode;
            init_reverb(c, 44100);
            run(20000, [&](int32_t* b, int32_t n) {
                for (int32_t i = 0; i < n; i++) r->reverb_send[i] = sign * big;
                for (int32_t i = 0; i < n; i++) b[i] = sign * big;
                do_ch_reverb(c, b, n);
            });
        }
        init_reverb(c, 44100);
        run(20000, [&](int32_t* b, int32_t n) {
            for (int32_t i = 0; i < n; i++) b[i] = sign * big;
            do_reverb(c, b, n);
            do_mono_reverb(c, b, n);
            set_ch_eq(c, b, n);
            set_ch_eq(c, b, n);
            do_ch_eq(c, b, n);
        });
    }
}

// A send that no running effect drains in the block is left empty, and so
// are the chorus's and the delay's feeds into effects that do not run.
TEST_F(ChannelEffectsTest, SendsOnlyIntoEffectsThatRun) {
    struct {
        int reverb, chorus, delay;
        bool mono;
        bool reverb_fed, chorus_fed, delay_fed;
    } cases[] = {
        {3, 1, 1, false, true, true, true},   {1, 1, 0, false, true, true, false},
        {0, 0, 0, false, false, false, false}, {2, 1, 0, false, true, true, false},
        {4, 1, 0, true, true, false, false},
        {-40, -30, 1, false, true, true, true}, {3, 1, 1, true, false, false, false},
        {-40, -30, 1, true, true, true, false},
    };
    std::vector<int32_t> blk(64, 1 << 20);
    for (const auto& tc : cases) {
        SCOPED_TRACE(testing::Message() << tc.reverb << " " << tc.chorus << " " << tc.delay << " " << tc.mono);
        p->opt_reverb_control = tc.reverb;
        p->opt_chorus_control = tc.chorus;
        p->opt_channel_delay = tc.delay;
        pm.encoding = tc.mono ? (PE_MONO | PE_SIGNED | PE_16BIT) : (PE_SIGNED | PE_16BIT);
        reset_effects();
        std::memset(r->reverb_send, 0, sizeof r->reverb_send);
        set_ch_reverb(c, blk.data(), 64, 100);
        set_ch_chorus(c, blk.data(), 64, 100);
        set_ch_delay(c, blk.data(), 64, 100);
        EXPECT_EQ(r->reverb_send[10] != 0, tc.reverb_fed);
        EXPECT_EQ(r->chorus_send[10] != 0, tc.chorus_fed);
        EXPECT_EQ(r->delay_send[10] != 0, tc.delay_fed);
    }

    // The chorus and the delay send into the reverb (and the chorus into
    // the delay) only when those run.
    pm.encoding = PE_SIGNED | PE_16BIT;
    for (int reverb : {0, 3}) {
        p->opt_reverb_control = reverb;
        p->opt_chorus_control = 1;
        p->opt_channel_delay = 0;
        reset_effects();
        r->chorus_status.send_reverb_ratio = r->chorus_status.send_delay_ratio = 1.0;
        r->delay_status.send_reverb_ratio = 1.0;
        r->chorus_status.delay_in_sample = 10;
        r->chorus_status.depth_in_sample = 0;
        std::vector<int32_t> tone(4096, 1 << 20), out(4096, 0);
        for (int k = 0; k < 4; k++) {
            set_ch_chorus(c, tone.data(), 4096, 127);
            do_ch_chorus(c, out.data(), 4096);
        }
        bool any_reverb = false, any_delay = false;
        for (int i = 0; i < 4096; i++) {
            any_reverb |= r->reverb_send[i] != 0;
            any_delay |= r->delay_send[i] != 0;
        }
        EXPECT_EQ(any_reverb, reverb != 0) << reverb;
        EXPECT_FALSE(any_delay);
        p->opt_channel_delay = 1;
        std::memset(r->delay_send, 0, sizeof r->delay_send);
        std::memset(r->reverb_send, 0, sizeof r->reverb_send);
        set_ch_delay(c, tone.data(), 4096, 127);
        r->delay_status.delay_sample[0] = 0;
        p->opt_reverb_control = 0;
        do_ch_delay(c, out.data(), 4096);
        for (int i = 0; i < 4096; i++) ASSERT_EQ(r->reverb_send[i], 0) << i;
    }
}

// --- standard reverb ---------------------------------------------------------------

TEST_F(ChannelEffectsTest, StandardReverbLineLengths) {
    p->opt_reverb_control = 1;
    auto lengths = [&](int32_t rate) {
        init_reverb(c, rate);
        std::vector<int32_t> l;
        for (auto& line : r->std_lines) l.push_back(line.line_length);
        return l;
    };
    EXPECT_EQ(lengths(44100), (std::vector<int32_t>{233, 463, 1949, 929}));
    EXPECT_EQ(lengths(96000), lengths(65000));
    EXPECT_EQ(lengths(2000), lengths(4000));
    for (int32_t n : lengths(65000)) EXPECT_TRUE(effect_isprime(n)) << n;
    r->reverb_status.time = 127;
    recompute_reverb_status(c);
    std::vector<int32_t> longest = lengths(65000);
    EXPECT_LE(longest[0], STD_LINE_A);
    EXPECT_LE(longest[1], STD_LINE_B);
    EXPECT_LE(longest[2], STD_LINE_C);
    EXPECT_LE(longest[3], STD_LINE_D);

    EXPECT_TRUE(effect_isprime(1));
    EXPECT_TRUE(effect_isprime(2));
    EXPECT_FALSE(effect_isprime(9));
    EXPECT_FALSE(effect_isprime(2867));  // 47 x 61
    EXPECT_EQ(effect_next_prime(1945), 1949);
    EXPECT_EQ(effect_next_prime(926), 929);
}

// A left impulse reaches the network through line B (463 frames), then
// line A (233) and line D (929); the first sound comes out on the right, as
// the left side's B tap feeds the right side's low-pass.
TEST_F(ChannelEffectsTest, StandardReverbImpulseResponse) {
    p->opt_reverb_control = 1;
    init_reverb(c, 44100);
    r->reverb_send[0] = IMPULSE;
    std::vector<int32_t> out = run(8192, [&](int32_t* b, int32_t n) { do_ch_reverb(c, b, n); });
    EXPECT_EQ(first_nonzero(out, 1), 463 + 233 + 929);
    const int32_t lpf = mul24(IMPULSE / 2, 0x8ccccc);
    EXPECT_EQ(out[2 * 1625 + 1], lpf + mul24(lpf, 0x7ae147));
    const int32_t left = first_nonzero(out, 0);
    EXPECT_GT(left, 1625);
    for (int i = 0; i < 2 * 1625; i++) ASSERT_EQ(out[i], 0) << i;
    // A longer GS time lengthens every line: the first echo moves with them.
    r->reverb_status.time = 127;
    recompute_reverb_status(c);
    init_reverb(c, 44100);
    r->reverb_send[0] = IMPULSE;
    out = run(8192, [&](int32_t* b, int32_t n) { do_ch_reverb(c, b, n); });
    EXPECT_EQ(first_nonzero(out, 1), r->std_lines[1].line_length + r->std_lines[0].line_length +
                                         r->std_lines[3].line_length);
    EXPECT_GT(r->std_lines[1].line_length, 463);

    // The tail goes on after the send falls silent, and the send is drained.
    double late = 0;
    for (size_t i = 2 * 6000; i < out.size(); i++) late += std::fabs(out[i]);
    EXPECT_GT(late, 0);
    for (int i = 0; i < 4096; i++) ASSERT_EQ(r->reverb_send[i], 0);
}

TEST_F(ChannelEffectsTest, StandardReverbPreFilterOnlyWithTheFreeverbSetting) {
    r->reverb_status.pre_lpf = 5;
    recompute_reverb_status(c);
    auto response = [&](int control, int override_type) {
        p->opt_reverb_control = control;
        r->reverb_type_override = override_type;
        init_reverb(c, 44100);
        for (int i = 0; i < 400; i++) r->reverb_send[i] = (i % 7) * 100000;
        return run(4096, [&](int32_t* b, int32_t n) { do_ch_reverb(c, b, n); });
    };
    std::vector<int32_t> plain = response(1, 0);
    r->reverb_status.pre_lpf = 0;
    EXPECT_EQ(response(1, 0), plain);  // the standard reverb ignores the GS pre-LPF
    r->reverb_status.pre_lpf = 5;
    EXPECT_NE(response(1, 1), plain);  // an override above 0 turns it on
}

TEST_F(ChannelEffectsTest, InPlaceReverbIsDryPlusTheSendNetwork) {
    p->opt_reverb_control = 1;
    std::vector<int32_t> in(4096);
    for (size_t i = 0; i < in.size(); i++) in[i] = static_cast<int32_t>((i * 7919) % 20001) - 10000;
    init_reverb(c, 44100);
    std::vector<int32_t> inplace = in;
    do_reverb(c, inplace.data(), 4096);
    init_reverb(c, 44100);
    std::vector<int32_t> wet(4096, 0);
    std::memcpy(r->reverb_send, in.data(), sizeof(int32_t) * 4096);
    do_ch_reverb(c, wet.data(), 4096);
    for (size_t i = 0; i < in.size(); i++) ASSERT_EQ(inplace[i], in[i] + wet[i]) << i;
}

TEST_F(ChannelEffectsTest, MonoReverbKeepsSevenTenthsDryAndAddsATail) {
    pm.encoding = PE_MONO | PE_SIGNED | PE_16BIT;
    p->opt_reverb_control = 1;
    init_reverb(c, 44100);
    std::vector<int32_t> buf(8192, 0);
    buf[0] = IMPULSE;
    do_mono_reverb(c, buf.data(), 8192);
    EXPECT_EQ(buf[0], static_cast<int32_t>(IMPULSE * 0.7));
    int32_t first = -1;
    for (int i = 1; i < 8192 && first < 0; i++)
        if (buf[i] != 0) first = i;
    EXPECT_EQ(first, 463 + 233 + 929);
    std::vector<int32_t> silent(2048, 0);
    init_reverb(c, 44100);
    do_mono_reverb(c, silent.data(), 2048);
    for (int32_t v : silent) ASSERT_EQ(v, 0);
}

// --- freeverb-style reverb ----------------------------------------------------------

TEST_F(ChannelEffectsTest, FreeverbParameters) {
    p->opt_reverb_control = 3;
    init_reverb(c, 44100);
    ASSERT_NE(r->revmodel, nullptr);
    const revmodel* m = r->revmodel;
    EXPECT_DOUBLE_EQ(m->room_size, 0.85 * static_cast<double>(0.28f) + static_cast<double>(0.7f));
    EXPECT_DOUBLE_EQ(m->wet_level, 64 / 127.0);
    EXPECT_DOUBLE_EQ(r->reverb_send_scale, 64 / 127.0 * static_cast<double>(0.025f));
    EXPECT_DOUBLE_EQ(m->allpasses_left[0].feedback, 0.55);
    EXPECT_DOUBLE_EQ(m->wet_direct, 0.75);
    EXPECT_DOUBLE_EQ(m->wet_cross, 0.25);
    const double T = 1.818659;
    EXPECT_NEAR(m->combs_left[0].feedback, std::pow(10.0, -3.0 * 1116 / (44100 * T)), 1e-12);
    const double s = T * (-20 * std::log10(m->room_size) * 44100) / (1617 * 60.0);
    for (int i = 0; i < 8; i++) {
        EXPECT_TRUE(effect_isprime(m->combs_left[i].length));
        EXPECT_GE(m->combs_left[i].length, static_cast<int32_t>(r->combtunings[i] * s));
        EXPECT_LT(m->combs_left[i].length, static_cast<int32_t>(r->combtunings[i] * s) + 40);
        EXPECT_GT(m->combs_right[i].length, m->combs_left[i].length);
    }
    // Characters past 5 use the neutral entries.
    EXPECT_EQ(gs_revchar_to_roomsize(c, 7), 1.0);
    EXPECT_EQ(gs_revchar_to_level(c, 6), 1.0);
    EXPECT_EQ(gs_revchar_to_apfbk(c, 7), 0.55);
    // Every length stays at least 10 and prime at the lowest rate.
    r->reverb_status.time = 0;
    r->reverb_status.character = 0;
    init_reverb(c, 4000);
    for (int i = 0; i < 4; i++) {
        EXPECT_GE(r->revmodel->allpasses_left[i].length, 10);
        EXPECT_TRUE(effect_isprime(r->revmodel->allpasses_left[i].length));
    }
}

// The tail falls by 60 dB in the decay time of the comb feedback over the
// scaled line lengths, whatever the output rate; both sides hear the same
// mono sum of the send.
TEST_F(ChannelEffectsTest, FreeverbTailLength) {
    p->opt_reverb_control = 3;
    auto tail_seconds = [&](int32_t rate, int side) {
        set_rate(rate);
        r->reverb_send[side] = IMPULSE;
        const int32_t frames = rate * 2;
        std::vector<int32_t> out = run(frames, [&](int32_t* b, int32_t n) { do_ch_reverb(c, b, n); });
        const int32_t win = rate / 50;
        std::vector<double> rms;
        for (int32_t f = 0; f + win <= frames; f += win) {
            double e = 0;
            for (int32_t i = f; i < f + win; i++) e += static_cast<double>(out[2 * i]) * out[2 * i];
            rms.push_back(std::sqrt(e / win));
        }
        size_t peak = 0;
        for (size_t i = 0; i < rms.size(); i++)
            if (rms[i] > rms[peak]) peak = i;
        size_t end = peak;
        while (end < rms.size() && rms[end] > rms[peak] / 1000) end++;
        return (end - peak) * (win / static_cast<double>(rate));
    };
    const double T = 1.818659;
    const double room = 0.85 * static_cast<double>(0.28f) + static_cast<double>(0.7f);
    const double s = T * (-20 * std::log10(room) * 44100) / (1617 * 60.0);
    double t44 = tail_seconds(44100, 0);
    EXPECT_NEAR(t44, T * s, 0.15 * T * s);
    EXPECT_NEAR(tail_seconds(22050, 0), t44, 0.05);

    // Left or right input, the same response.
    set_rate(44100);
    r->reverb_send[0] = IMPULSE;
    std::vector<int32_t> from_left = run(6000, [&](int32_t* b, int32_t n) { do_ch_reverb(c, b, n); });
    set_rate(44100);
    r->reverb_send[1] = IMPULSE;
    std::vector<int32_t> from_right = run(6000, [&](int32_t* b, int32_t n) { do_ch_reverb(c, b, n); });
    EXPECT_EQ(from_left, from_right);
    EXPECT_NE(first_nonzero(from_left, 0), -1);
}

// --- delay -------------------------------------------------------------------------

TEST_F(ChannelEffectsTest, DelayKinds) {
    p->opt_reverb_control = 0;
    p->opt_channel_delay = 1;
    delay_status& ds = r->delay_status;
    auto impulse_response = [&](int type, int32_t centre, int32_t left, int32_t right, double fb) {
        init_ch_delay(c);
        ds.delay_type = static_cast<uint8_t>(type);
        ds.delay_sample[0] = centre;
        ds.delay_sample[1] = left;
        ds.delay_sample[2] = right;
        ds.level_ratio[0] = ds.level_ratio[1] = ds.level_ratio[2] = 1 / 3.25;  // unit gains
        ds.feedback_ratio = fb;
        r->delay_send[0] = IMPULSE;
        return run(1000, [&](int32_t* b, int32_t n) { do_ch_delay(c, b, n); }, 256);
    };
    const int32_t unit = mul24(IMPULSE, static_cast<int32_t>(1 / 3.25 * 3.25 * 16777216.0));

    std::vector<int32_t> basic = impulse_response(0, 100, 0, 0, 0.5);
    EXPECT_EQ(first_nonzero(basic, 0), 100);
    EXPECT_EQ(basic[2 * 100], unit);
    EXPECT_EQ(first_nonzero(basic, 1), -1);
    EXPECT_NEAR(basic[2 * 200], unit / 2, 2);  // one pass of feedback
    EXPECT_NEAR(basic[2 * 300], unit / 4, 2);

    // A centre tap at distance 0 returns the value just written.
    std::vector<int32_t> zero = impulse_response(0, 0, 0, 0, 0.0);
    EXPECT_EQ(zero[0], unit);

    // Three taps: the side taps read both lines.
    std::vector<int32_t> taps = impulse_response(1, 100, 30, 60, 0.0);
    EXPECT_EQ(first_nonzero(taps, 0), 30);
    EXPECT_EQ(first_nonzero(taps, 1), 60);
    EXPECT_EQ(taps[2 * 100], unit);

    // Cross feedback moves each echo to the other side.
    std::vector<int32_t> cross = impulse_response(2, 100, 1000, 1000, 0.5);
    EXPECT_NE(cross[2 * 100], 0);
    EXPECT_NE(cross[2 * 200 + 1], 0);
    EXPECT_EQ(cross[2 * 200], 0);
}

// Taps past the line (a second of delay above 48 kHz) and the chorus at the
// longest GS delay and depth and the shortest cycles stay inside their
// lines at every output rate.
TEST_F(ChannelEffectsTest, LinesAreReadInsideAtEveryRate) {
    p->opt_channel_delay = 1;
    for (int32_t rate : {4000, 44100, 65000}) {
        SCOPED_TRACE(rate);
        set_rate(rate);
        r->delay_status.time_center = 1000.0;
        r->delay_status.time_ratio_left = r->delay_status.time_ratio_right = 5.0;
        recompute_delay_status(c);
        std::vector<int32_t> buf(2 * 64, 0);
        for (int k = 0; k < 50; k++) {
            r->delay_send[0] = IMPULSE;
            do_ch_delay(c, buf.data(), 2 * 64);
            for (int32_t pos : {r->delay_read_center, r->delay_read_left, r->delay_read_right, r->delay_write_index}) {
                ASSERT_GE(pos, 0);
                ASSERT_LT(pos, r->delay_buffer_length);
            }
        }
        for (int cycle : {0, 1, 3, 7, 1000}) {
            init_ch_chorus(c);
            r->chorus_status.chorus_delay = 127;
            r->chorus_status.chorus_depth = 127;
            recompute_chorus_status(c);
            r->chorus_status.cycle_in_sample = cycle;
            init_chorus_lfo(c);
            EXPECT_EQ(r->chorus_lfo_cycle, cycle == 0 ? 1 : cycle);
            for (int k = 0; k < 3000; k++) {
                int32_t frame[2] = {0, 0};
                r->chorus_send[0] = r->chorus_send[1] = 1000;
                do_ch_chorus(c, frame, 2);
                ASSERT_GE(r->chorus_read_left, 0);
                ASSERT_LT(r->chorus_read_left, r->chorus_buffer_length);
                ASSERT_GE(r->chorus_read_right, 0);
                ASSERT_LT(r->chorus_read_right, r->chorus_buffer_length);
                ASSERT_LT(r->chorus_lfo_phase, r->chorus_lfo_cycle);
            }
        }
    }
}

// --- chorus -------------------------------------------------------------------------

// At 44.1 kHz the GS default chorus delays by 1323 frames plus its sweep of
// up to 197; the right LFO runs a quarter period ahead, at its top.
TEST_F(ChannelEffectsTest, ChorusEchoFollowsDelayAndSweep) {
    const chorus_status& cs = r->chorus_status;
    ASSERT_EQ(cs.delay_in_sample, 1323);
    ASSERT_EQ(cs.depth_in_sample, 197);
    int32_t in[2] = {IMPULSE, IMPULSE};
    set_ch_chorus(c, in, 2, 127);
    ASSERT_EQ(r->chorus_send[0], IMPULSE);
    std::vector<int32_t> out = run(4096, [&](int32_t* b, int32_t n) { do_ch_chorus(c, b, n); });
    auto centroid = [&](int side, int from, int to, double* sum) {
        double w = 0, m = 0;
        for (int i = from; i < to; i++) {
            w += out[2 * i + side];
            m += static_cast<double>(out[2 * i + side]) * i;
        }
        *sum = w;
        return m / w;
    };
    double sum_left, sum_right;
    const double left = centroid(0, 1000, 2000, &sum_left);
    const double right = centroid(1, 1000, 2000, &sum_right);
    // The sweep position at the time of the echo, from the triangle.
    auto expected = [&](int quarter) {
        double t = 1323 + 100;
        for (int k = 0; k < 3; k++) {
            const int step = static_cast<int>(t * 1023 / cs.cycle_in_sample);
            t = 1323 + (lookup_triangular(step + 256 * quarter) + 1) / 2 * 197;
        }
        return t;
    };
    // The read interpolates toward the next newer value with the sweep's
    // fraction, which puts the echo up to two frames before the sweep's
    // exact delay.
    EXPECT_NEAR(left, expected(0) - 1.0, 1.0);
    EXPECT_NEAR(right, expected(1) - 1.0, 1.0);
    const double gain = cs.level_ratio * 1.7;
    EXPECT_NEAR(sum_left, IMPULSE * gain, IMPULSE * gain * 0.01);
    EXPECT_NEAR(sum_right, IMPULSE * gain, IMPULSE * gain * 0.01);
    for (int i = 0; i < 2 * 1300; i++) ASSERT_EQ(out[i], 0) << i;
    // Feedback brings a second, weaker echo one delay later.
    double second;
    centroid(0, 2600, 3400, &second);
    EXPECT_NEAR(second / sum_left, cs.feedback_ratio, 0.05 * cs.feedback_ratio);
}

TEST_F(ChannelEffectsTest, SilentSendsAddNothing) {
    p->opt_channel_delay = 1;
    std::vector<int32_t> block(4096, 12345);
    do_ch_chorus(c, block.data(), 4096);
    do_ch_delay(c, block.data(), 4096);
    do_ch_eq(c, block.data(), 4096);
    for (int32_t v : block) ASSERT_EQ(v, 12345);
    for (int i = 0; i < 4096; i++) ASSERT_EQ(r->eq_send[i], 0);
}

// --- equalizer and insertion effects ------------------------------------------------

// Steady-state gain of a filter at DC and at half the rate.
template <typename F>
std::pair<double, double> gains(F filter) {
    std::vector<int32_t> dc(8192, 1 << 20), alt(8192);
    for (int i = 0; i < 8192; i++) alt[i] = ((i / 2) % 2 ? -1 : 1) * (1 << 20);
    filter(dc.data());
    filter(alt.data());
    return {dc[8190] / double(1 << 20), std::fabs(alt[8190]) / double(1 << 20)};
}

TEST_F(ChannelEffectsTest, ShelvingFilters) {
    shelf_filter f{};
    calc_lowshelf_coefs(c, &f, 200, 0.0, 44100);
    EXPECT_NEAR(f.b0, 1 << 24, 1);
    EXPECT_NEAR(f.a1 + f.b1, 0, 2);
    EXPECT_NEAR(f.a2 + f.b2, 0, 2);
    struct {
        bool low;
        double gain_db;
        double dc, nyquist;
    } cases[] = {
        {true, 12.0, std::pow(10.0, 12 / 20.0), 1.0},
        {true, -12.0, std::pow(10.0, -12 / 20.0), 1.0},
        {false, 12.0, 1.0, std::pow(10.0, 12 / 20.0)},
        {false, -6.0, 1.0, std::pow(10.0, -6 / 20.0)},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(testing::Message() << tc.low << " " << tc.gain_db);
        auto g = gains([&](int32_t* b) {
            shelf_filter s{};
            if (tc.low)
                calc_lowshelf_coefs(c, &s, 200, tc.gain_db, 44100);
            else
                calc_highshelf_coefs(c, &s, 3000, tc.gain_db, 44100);
            do_shelving_filter(b, 8192, &s);
        });
        EXPECT_NEAR(g.first, tc.dc, 0.01 * tc.dc);
        EXPECT_NEAR(g.second, tc.nyquist, 0.01 * tc.nyquist);
    }
}

TEST_F(ChannelEffectsTest, LowPass24dB) {
    int32_t k[5];
    calc_lowpass_coefs_24db(c, k, 1000, 0, 44100);
    auto g = gains([&](int32_t* b) {
        int32_t h[8] = {};
        do_lowpass_24db(c, b, 8192, k, h);
    });
    EXPECT_NEAR(g.first, 1.0, 0.01);
    EXPECT_LT(g.second, 0.001);
}

TEST_F(ChannelEffectsTest, EffectListsAndTheInsertionEffect) {
    EXPECT_EQ(push_effect(c, nullptr, effect_none, nullptr), nullptr);
    auto* info = static_cast<eq2_info*>(std::calloc(1, sizeof(eq2_info)));
    info->low_freq = 400;
    info->high_freq = 4000;
    info->low_gain = 12;
    info->high_gain = 0;
    effect_node* list = push_effect(c, nullptr, effect_eq2, info);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->effect_function, do_eq2);
    // Type 0 keeps the list the caller holds.
    EXPECT_EQ(push_effect(c, list, effect_none, std::calloc(1, 8)), list);
    EXPECT_EQ(list->next, nullptr);
    auto g = gains([&](int32_t* b) {
        do_eq2(c, nullptr, -1, list);
        do_effect_list(c, b, 8192, list);
    });
    EXPECT_NEAR(g.first, std::pow(10.0, 12 / 20.0), 0.05);
    EXPECT_NEAR(g.second, 1.0, 0.01);
    free_effect_list(c, list);
    int32_t untouched[4] = {1, 2, 3, 4};
    do_effect_list(c, untouched, 4, nullptr);
    EXPECT_EQ(untouched[3], 4);

    // GS overdrive and distortion build a two-band equalizer; other types
    // leave the insertion bus alone.
    insertion_effect_status* ie = r->gs_ieffect;
    for (int type : {0x0110, 0x0111, 0x1103, 0x0000}) {
        SCOPED_TRACE(type);
        ie->ieffect_type = type;
        set_insertion_effect_default_parameter(c);
        recompute_insertion_effect(c);
        EXPECT_EQ(ie->effect_list != nullptr, type == 0x0110 || type == 0x0111);
        std::vector<int32_t> bus(2048, 1 << 20);
        do_insertion_effect(c, bus.data(), 2048);
        if (ie->effect_list == nullptr) {
            EXPECT_EQ(bus[2046], 1 << 20);
        }
    }
}

TEST_F(ChannelEffectsTest, OverdriveAndDistortionCurves) {
    int32_t peak = 0;
    do_volume_stat(1000, &peak);
    EXPECT_EQ(peak, 1000);
    do_volume_stat(10, &peak);
    EXPECT_EQ(peak, 800);
    do_volume_stat(-900, &peak);
    EXPECT_EQ(peak, 900);

    EXPECT_EQ(do_overdrive(100, 0.5, 0.5, 1000), 50);    // below half the peak: linear
    EXPECT_EQ(do_overdrive(1000, 0.5, 0.5, 1000), 500);  // at the peak: level x peak
    EXPECT_EQ(do_overdrive(800, 0.5, 1.0, 1000), static_cast<int32_t>(std::sqrt(0.8) * 1000));
    EXPECT_EQ(do_overdrive(-800, 0.5, 1.0, 1000), -static_cast<int32_t>(std::sqrt(0.8) * 1000));
    EXPECT_EQ(do_overdrive(0, 0.5, 1.0, 0), 0);
    EXPECT_EQ(do_distortion(100, 1.0, 0.5, 1000), 200);
    EXPECT_EQ(do_distortion(900, 1.0, 0.5, 1000), 500);  // held at a quarter of the peak
    EXPECT_EQ(do_distortion(-900, 1.0, 1.0, 1000), -1000);

    // Pan fully right: the left output falls silent, the right one doubles.
    uint8_t* prm = r->gs_ieffect->ieffect_parameter;
    std::memset(prm, 0, 20);
    prm[0] = 127;
    prm[18] = 127;
    prm[19] = 127;
    for (auto fn : {do_0110_overdrive, do_0111_distortion}) {
        init_insertion_effect(c);
        int32_t frame[2] = {100000, 100000};
        fn(c, frame, 2);
        EXPECT_EQ(frame[0], 0);
        EXPECT_GT(frame[1], 0);
        EXPECT_EQ(r->insertion_peak_left, 100000);
    }
    init_insertion_effect(c);
    std::memset(prm, 0, 20);
    prm[1] = prm[6] = 127;
    prm[15] = prm[17] = 64;
    prm[16] = prm[18] = prm[19] = 127;
    int32_t frame[2] = {1000, 3000};
    do_1103_dual_od(c, frame, 2);
    EXPECT_EQ(frame[0], 4000);  // both stages centred: a + b on each side
    EXPECT_EQ(frame[1], 4000);
}

}  // namespace
