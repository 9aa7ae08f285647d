// The AVX2 effect loops against the portable ones: the same sends, block
// sizes around the vector width and line wraps, and every output word and
// every piece of effect state must match.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "input/effect_status.h"
#include "output/output.h"
#include "synth/effects_math.h"
#include "synth/effects_simd.h"
#include "synth/playmidi.h"
#include "synth/reverb.h"
#include "core/tables.h"
#include "tests/support/test_context.h"

namespace {

using fx::add_sat;
using fx::mul24;
using fx::q24;

// The chorus frame by frame, as the block loop must behave: both sides
// read, the sweep looked up, and everything scaled within each frame.
void reference_chorus(reverb_module* r, int32_t* buf, int32_t count, bool reverb_on, bool delay_on) {
    const chorus_status& cs = r->chorus_status;
    const int32_t len = r->chorus_buffer_length;
    const int32_t level = q24(cs.level_ratio * 1.7), fb = q24(cs.feedback_ratio),
                  sr = reverb_on ? q24(cs.send_reverb_ratio * r->reverb_send_scale) : 0,
                  sd = delay_on ? q24(cs.send_delay_ratio) : 0;
    const int64_t step = static_cast<int64_t>((1023.0 / r->chorus_lfo_cycle) * 16777216.0 - 0.5);
    const int32_t D = std::clamp(cs.delay_in_sample, 0, len - 2);
    const int32_t depth = std::clamp(cs.depth_in_sample, 0, len - 2 - D);
    int32_t* lines[2] = {r->chorus_buffer[0], r->chorus_buffer[1]};
    int32_t frac[2] = {0, 0};
    auto read_pos = [&](int side) {
        int64_t k = (static_cast<int64_t>(r->chorus_lfo_phase) * step) >> 24;
        k = std::clamp<int64_t>(k, 0, 1023);
        const int32_t m = static_cast<int32_t>((static_cast<int64_t>(r->chorus_lfo[side][k]) * depth) >> 16);
        frac[side] = m & 0xff;
        int32_t p = r->chorus_write_index - D - (m >> 8);
        return p < 0 ? p + len : p;
    };
    r->chorus_read_left = read_pos(0);
    r->chorus_read_right = read_pos(1);
    for (int32_t i = 0; i + 1 < count; i += 2) {
        int32_t a = lines[0][r->chorus_read_left], b = lines[1][r->chorus_read_right];
        r->chorus_current_write = r->chorus_write_index;
        if (++r->chorus_write_index >= len) r->chorus_write_index = 0;
        r->chorus_read_left = read_pos(0);
        r->chorus_read_right = read_pos(1);
        if (++r->chorus_lfo_phase >= r->chorus_lfo_cycle) r->chorus_lfo_phase = 0;
        a = static_cast<int32_t>(a + ((static_cast<int64_t>(lines[0][r->chorus_read_left]) - a) * frac[0] >> 8));
        b = static_cast<int32_t>(b + ((static_cast<int64_t>(lines[1][r->chorus_read_right]) - b) * frac[1] >> 8));
        lines[0][r->chorus_current_write] = add_sat(r->chorus_send[i], mul24(a, fb));
        lines[1][r->chorus_current_write] = add_sat(r->chorus_send[i + 1], mul24(b, fb));
        const int32_t ol = mul24(a, level), orr = mul24(b, level);
        buf[i] = add_sat(buf[i], ol);
        buf[i + 1] = add_sat(buf[i + 1], orr);
        r->reverb_send[i] = add_sat(r->reverb_send[i], mul24(ol, sr));
        r->reverb_send[i + 1] = add_sat(r->reverb_send[i + 1], mul24(orr, sr));
        r->delay_send[i] = add_sat(r->delay_send[i], mul24(ol, sd));
        r->delay_send[i + 1] = add_sat(r->delay_send[i + 1], mul24(orr, sd));
        r->chorus_send[i] = r->chorus_send[i + 1] = 0;
    }
}

// Everything of the chorus and the sends it feeds.
std::vector<int32_t> chorus_state(const reverb_module* r) {
    std::vector<int32_t> v(r->chorus_buffer[0], r->chorus_buffer[0] + 2 * CHORUS_BUFFER_WORDS);
    for (const int32_t* a : {r->reverb_send, r->delay_send, r->chorus_send}) v.insert(v.end(), a, a + EFFECT_SEND_WORDS);
    for (int32_t x : {r->chorus_write_index, r->chorus_current_write, r->chorus_read_left, r->chorus_read_right,
                      r->chorus_lfo_phase, r->chorus_lfo_cycle})
        v.push_back(x);
    return v;
}

class EffectsSimdTest : public ContextTest {
protected:
    play_mode pm{};
    reverb_module* r = nullptr;
    void SetUp() override {
        ContextTest::SetUp();
        init_tables(c);
        pm.rate = 44100;
        pm.encoding = PE_SIGNED | PE_16BIT;
        pm.fd = -1;
        c->output->play_mode = &pm;
        r = c->reverb;
        c->playmidi->opt_reverb_control = 3;
        c->playmidi->opt_chorus_control = 1;
        c->playmidi->opt_channel_delay = 1;
    }
    void TearDown() override {
        set_effects_simd(true);
        c->output->play_mode = nullptr;
        ContextTest::TearDown();
    }
    void reset(int32_t rate) {
        pm.rate = rate;
        init_reverb_status(c);
        init_delay_status(c);
        init_chorus_status(c);
        init_ch_delay(c);
        init_ch_chorus(c);
        init_reverb(c, rate);
    }
    // Every comb and allpass line and state of the freeverb model.
    std::vector<int32_t> freeverb_state() const {
        std::vector<int32_t> v;
        const revmodel* m = r->revmodel;
        for (const revmodel_comb* cb : {m->combs_left, m->combs_right})
            for (int i = 0; i < 8; i++) {
                v.insert(v.end(), cb[i].buffer, cb[i].buffer + cb[i].length);
                v.push_back(cb[i].position);
                v.push_back(cb[i].filter_state);
            }
        for (const revmodel_allpass* ap : {m->allpasses_left, m->allpasses_right})
            for (int i = 0; i < 4; i++) {
                v.insert(v.end(), ap[i].buffer, ap[i].buffer + ap[i].length);
                v.push_back(ap[i].position);
            }
        return v;
    }
};

// Blocks of these word counts, fed sends of both signs up to `amp`; the
// result is the output words followed by the model's state.
struct freeverb_case {
    int32_t rate;
    int32_t amp;
    std::vector<int32_t> counts;
};

TEST_F(EffectsSimdTest, FreeverbMatchesPortableLoops) {
    if (!set_effects_simd(true)) GTEST_SKIP() << "no AVX2 on this CPU";
    const std::vector<freeverb_case> cases = {
        // Short lines: many wraps inside a block, stretches shorter than 8.
        {4000, 1 << 22, {2, 14, 16, 18, 126, 128, 130, 2000, 8192, 1, 0, 17}},
        {44100, 1 << 22, {8192, 8192, 4094, 34, 2048, 2050, 8192, 8192, 8192}},
        {48000, 1 << 12, {256, 512, 1024, 2048, 4096, 8192, 8190, 6, 8192}},
        // Sends across the whole int32 range: the lines and the comb sums
        // saturate, in both paths alike.
        {44100, INT32_MAX, {8192, 8192, 130, 8192, 16, 8192}},
    };
    for (const freeverb_case& fc : cases) {
        std::vector<int32_t> result[2];
        for (int simd = 0; simd < 2; simd++) {
            set_effects_simd(simd != 0);
            reset(fc.rate);
            // An odd filter state and line contents exercise the signs of
            // every product.
            std::mt19937 gen(7);
            std::uniform_int_distribution<int32_t> dist(-fc.amp, fc.amp);
            std::vector<int32_t>& out = result[simd];
            for (int rep = 0; rep < 3; rep++)
                for (int32_t n : fc.counts) {
                    std::vector<int32_t> buf(static_cast<size_t>(n) + 1, 0);
                    for (int32_t i = 0; i < n; i++) r->reverb_send[i] = dist(gen);
                    do_freeverb(c, buf.data(), n);
                    out.insert(out.end(), buf.begin(), buf.end());
                }
            const std::vector<int32_t> st = freeverb_state();
            out.insert(out.end(), st.begin(), st.end());
        }
        EXPECT_EQ(result[0], result[1]) << "rate " << fc.rate;
    }
}

// The block loop (with and without its vector pass) against the frame loop,
// over sweeps from one frame to far longer than a block, delays down to
// none, and block sizes around the vector width.
TEST_F(EffectsSimdTest, ChorusMatchesFrameLoop) {
    struct chorus_case {
        int32_t cycle, delay, depth, amp;
        // Sends of full amplitude and alternating sign, with a feedback low
        // enough to keep the lines inside 32 bits.
        bool alternate = false;
        // Positive sends at the top of the range with the GS feedback 7F:
        // the lines and the output saturate and never turn negative.
        bool saturate = false;
    };
    // Delays around eight frames and around the line length less eight
    // bound the eight-frame groups; the larger sends make line values
    // whose differences pass 32 bits.
    const int32_t len = CHORUS_BUFFER_WORDS - 1;
    // Sweeps of 1000 frames or fewer change the table index every frame or
    // so; the longer ones keep it for runs long enough for groups of eight.
    const chorus_case cases[] = {
        {1, 300, 200, 1 << 22},          {2, 0, 0, 1 << 22},           {3, 1, 1, 1 << 22},
        {7, 2, 5, 1 << 22},              {1000, 5, 3, 1 << 22},        {1000, 300, 300, 1 << 29},
        {88200, 400, 133, 1 << 29},      {5000, 0, 9599, 1 << 22},     {40000, 4, 5, 1 << 22},
        {88200, 0, 0, 1 << 22},          {88200, 1, 0, 1 << 22},       {88200, 8, 0, 1 << 22},
        {88200, 9, 0, 1 << 29},          {88200, 10, 0, 1 << 22},      {88200, len - 10, 0, 1 << 22},
        {88200, len - 9, 0, 1 << 29},    {88200, len - 8, 0, 1 << 22}, {88200, len - 2, 0, 1 << 22},
        {88200, 300, 133, (1 << 30) - 1, true},
        {88200, 300, 133, INT32_MAX, false, true},
        {1000, 5, 3, INT32_MAX, false, true},
    };
    const int32_t counts[] = {2, 14, 16, 18, 2000, 8192, 17, 0, 1, 1024, 8192, 8190};
    const bool simd_available = set_effects_simd(true);
    for (const chorus_case& cc : cases) {
        for (int simd = 0; simd < (simd_available ? 2 : 1); simd++) {
            set_effects_simd(simd != 0);
            reset(44100);
            chorus_status& cs = r->chorus_status;
            cs.cycle_in_sample = cc.cycle;
            cs.delay_in_sample = cc.delay;
            cs.depth_in_sample = cc.depth;
            cs.level_ratio = 0.5;
            cs.feedback_ratio = cc.alternate ? 0.1 : cc.saturate ? 0x7F * 0.0077165 : 0.6;
            cs.send_reverb_ratio = 0.3;
            cs.send_delay_ratio = 0.2;
            cs.pre_lpf = 0;
            r->chorus_lfo_phase = cc.cycle / 2;
            init_chorus_lfo(c);
            auto ref = std::make_unique<reverb_module>();
            std::memcpy(static_cast<void*>(ref.get()), r, sizeof(reverb_module));
            std::mt19937 gen(11);
            std::uniform_int_distribution<int32_t> dist(-cc.amp, cc.amp);
            for (int rep = 0; rep < 3; rep++)
                for (int32_t n : counts) {
                    std::vector<int32_t> buf(static_cast<size_t>(n) + 1, 5), want = buf;
                    // Fresh sends each block keep the sums inside 32 bits.
                    for (reverb_module* m : {r, ref.get()}) {
                        std::memset(m->reverb_send, 0, sizeof m->reverb_send);
                        std::memset(m->delay_send, 0, sizeof m->delay_send);
                    }
                    for (int32_t i = 0; i < n; i++)
                        r->chorus_send[i] = ref->chorus_send[i] = cc.alternate ? (i & 2 ? cc.amp : -cc.amp)
                                                                  : cc.saturate ? cc.amp - i
                                                                                : dist(gen);
                    do_ch_chorus(c, buf.data(), n);
                    if (cc.saturate) {
                        for (int32_t i = 0; i < n; i++) ASSERT_GE(buf[i], 5) << "wrapped at " << i;
                    }
                    reference_chorus(ref.get(), want.data(), n, reverb_send_drained(c), delay_send_drained(c));
                    ASSERT_EQ(buf, want) << "cycle " << cc.cycle << " delay " << cc.delay << " block " << n
                                         << " simd " << simd;
                    ASSERT_EQ(chorus_state(r), chorus_state(ref.get()))
                        << "cycle " << cc.cycle << " delay " << cc.delay << " block " << n << " simd " << simd;
                }
            EXPECT_EQ(chorus_state(r), chorus_state(ref.get())) << "cycle " << cc.cycle << " simd " << simd;
        }
    }
}

// The sends (and the dry and equalizer sums) are added the same way by
// both paths, at word counts around the vector width.
TEST_F(EffectsSimdTest, SendsMatchPortableLoops) {
    if (!set_effects_simd(true)) GTEST_SKIP() << "no AVX2 on this CPU";
    reset(44100);
    std::mt19937 gen(3);
    // Full-range words: the sums saturate.
    std::uniform_int_distribution<int32_t> dist(INT32_MIN, INT32_MAX);
    std::vector<int32_t> src(EFFECT_SEND_WORDS);
    for (int32_t& x : src) x = dist(gen);
    std::vector<int32_t> result[2];
    for (int simd = 0; simd < 2; simd++) {
        set_effects_simd(simd != 0);
        std::memset(r->reverb_send, 0, sizeof r->reverb_send);
        std::memset(r->chorus_send, 0, sizeof r->chorus_send);
        std::memset(r->delay_send, 0, sizeof r->delay_send);
        std::memset(r->dry_signal, 0, sizeof r->dry_signal);
        std::memset(r->eq_send, 0, sizeof r->eq_send);
        for (int32_t n : {1, 7, 8, 9, 100, EFFECT_SEND_WORDS, EFFECT_SEND_WORDS + 5})
            for (int32_t level : {1, 40, 127}) {
                set_ch_reverb(c, src.data(), n, level);
                set_ch_chorus(c, src.data(), n, level);
                set_ch_delay(c, src.data(), n, level);
                set_dry_signal(c, src.data(), n);
                set_ch_eq(c, src.data(), n);
            }
        for (const int32_t* a : {r->reverb_send, r->chorus_send, r->delay_send, r->dry_signal, r->eq_send})
            result[simd].insert(result[simd].end(), a, a + EFFECT_SEND_WORDS);
    }
    EXPECT_EQ(result[0], result[1]);
}

}  // namespace
