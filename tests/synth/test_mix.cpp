// The mixer's inner loop against the gain stepping it stands for: the gain
// of every sample stepped one at a time through the glide, held at the top
// gain, and the sums held within int32. The portable loop and the vector
// kernel must both give the stepped result's bits and leave the voice's
// glide where stepping leaves it, for every kind of panning, spans that end
// inside a glide, glides that reach the top gain, and samples large enough
// for the 64-bit products.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "synth/mix.h"
#include "synth/playmidi.h"

namespace {

constexpr int32_t MAX_GAIN = 8191;

void acc(int32_t& dst, int32_t g, int32_t s) {
    const int64_t v = static_cast<int64_t>(dst) + static_cast<int64_t>(g) * s;
    dst = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

// One side's gain stepped sample by sample, as the mixer always did.
struct stepper {
    int32_t g, off, inc;
    stepper(int32_t mix, int32_t offset, int32_t step) : g(mix), off(offset), inc(step) {
        if (off) {
            g += off;
            if (g > MAX_GAIN) g = MAX_GAIN, off = 0;
        }
    }
    int32_t next() {
        const int32_t now = g;
        if (off) {
            g += inc;
            off += inc;
            if (g > MAX_GAIN) g = MAX_GAIN, off = 0;
        }
        return now;
    }
};

void reference(synth_voice& v, int kind, const int32_t* sp, int32_t* lp, int32_t k) {
    stepper L(v.left_mix, v.left_mix_offset, v.left_mix_inc), R(v.right_mix, v.right_mix_offset, v.right_mix_inc);
    for (int32_t t = 0; t < k; t++) {
        const int32_t g = L.next();
        switch (kind) {
            case 0: acc(lp[t], g, sp[t]); break;
            case 1:
                acc(lp[2 * t], g, sp[t]);
                acc(lp[2 * t + 1], R.next(), sp[t]);
                break;
            case 2:
                acc(lp[2 * t], g, sp[t]);
                acc(lp[2 * t + 1], g, sp[t]);
                break;
            default: acc(lp[2 * t], g, sp[t]); break;
        }
    }
    v.old_left_mix = L.g;
    v.left_mix_offset = L.off;
    if (kind == 1) {
        v.old_right_mix = R.g;
        v.right_mix_offset = R.off;
    }
    if (kind == 2) v.old_right_mix = L.g;
}

struct state {
    std::vector<int32_t> block;
    int32_t old_left, old_right, left_off, right_off;
    bool operator==(const state& o) const {
        return block == o.block && old_left == o.old_left && old_right == o.old_right && left_off == o.left_off &&
               right_off == o.right_off;
    }
};

TEST(MixTest, SpansGiveTheSteppedGainsBits) {
    std::mt19937 gen(5);
    auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); };
    const bool simd = set_mix_simd(true);
    for (int round = 0; round < 3000; round++) {
        const int kind = round % 4;
        const int32_t k = rnd(1, 100);
        std::vector<int32_t> src(static_cast<size_t>(k));
        // Mostly 16-bit samples; some rounds a resonant filter's peaks.
        const int32_t amp = round % 7 == 0 ? (1 << 22) : round % 11 == 0 ? (1 << 18) : 32768;
        for (int32_t& x : src) x = rnd(-amp, amp - 1);
        synth_voice v{};
        auto side = [&](int32_t& mix, int32_t& off, int32_t& inc) {
            mix = rnd(0, MAX_GAIN);
            // Glides as compute_mix_smoothing sets them (n steps of inc, or
            // single steps), near the top, long ones, none.
            const int n = rnd(1, 40);
            inc = rnd(-400, 400);
            switch (rnd(0, 4)) {
                case 0: off = 0; break;
                case 1: off = inc * (1 - n); break;
                case 2:
                    inc = rnd(0, 1) ? 1 : -1;
                    off = inc - rnd(1, 30) * inc;
                    break;
                case 3:
                    mix = MAX_GAIN - rnd(0, 50);
                    inc = rnd(1, 300);
                    off = inc * (1 - n);
                    break;
                default: off = rnd(-2000, 2000); break;  // not a multiple: glides on
            }
        };
        side(v.left_mix, v.left_mix_offset, v.left_mix_inc);
        side(v.right_mix, v.right_mix_offset, v.right_mix_inc);
        // Blocks near the int32 limits exercise the saturating sums.
        const int32_t fill = round % 13 == 0 ? INT32_MAX - rnd(0, 1000) : rnd(-1000, 1000);
        const size_t words = static_cast<size_t>(kind == 0 ? k : 2 * k) + 1;
        auto run = [&](int how) {
            synth_voice w = v;
            state st{std::vector<int32_t>(words, fill), 0, 0, 0, 0};
            int32_t* lp = st.block.data() + (kind == 3 && round % 2 ? 1 : 0);
            if (how == 0) {
                reference(w, kind, src.data(), lp, k);
            } else {
                set_mix_simd(how == 2);
                mix_span_into(w, kind, src.data(), lp, k);
            }
            st.old_left = w.old_left_mix;
            st.old_right = kind == 1 || kind == 2 ? w.old_right_mix : 0;
            st.left_off = w.left_mix_offset;
            st.right_off = kind == 1 ? w.right_mix_offset : 0;
            return st;
        };
        const state want = run(0);
        ASSERT_TRUE(run(1) == want) << "portable, round " << round;
        if (simd) {
            ASSERT_TRUE(run(2) == want) << "vector, round " << round;
        }
    }
    set_mix_simd(true);
}

}  // namespace
