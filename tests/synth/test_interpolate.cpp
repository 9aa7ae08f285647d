#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "synth/interpolate.h"
#include "synth/resample.h"
#include "tests/support/test_context.h"

using InterpolateTest = ContextTest;

// The batched Gauss path must give exactly what one call per output gives,
// for every window width, for steps whose windows overlap or lie apart, and
// for groups cut short at the end of a run; and so must the portable
// one-at-a-time path that processors without SSE2 take.
TEST_F(InterpolateTest, BatchedGaussEqualsSingleCalls) {
    std::mt19937 rng(7);
    const uint32_t frames = 6000;
    std::vector<int16_t> data(frames + 64);
    for (uint32_t i = 0; i < frames; i++) data[i] = static_cast<int16_t>(static_cast<int>(rng() % 65536) - 32768);
    data[100] = data[101] = 32767;  // sums that clamp
    const resample_bounds b{0, frames << 12, frames << 12};
    const int32_t level = c->resample->gauss_vector_level;
    // Every path down from the one chosen for this CPU: sixteen at a time
    // (AVX2), eight at a time (SSE2), the portable loop.
    struct round {
        int points, level;
    };
    std::vector<round> rounds;
    for (int lv = level; lv >= 0; lv--)
        for (int points : {25, 34, 10, 7, 2, 1}) rounds.push_back({points, lv});
    for (const round& rd : rounds) {
        const int points = rd.points;
        c->resample->gauss_vector_level = rd.level;
        SCOPED_TRACE(testing::Message() << "level " << rd.level);
        ASSERT_EQ(set_resampler_parm(c, points), 0);
        initialize_resampler_coeffs(c);
        const resample_module* m = c->resample;
        const int64_t lo = interp::Gauss::interior_first(m) << 12;
        const int64_t hi = (interp::Gauss::interior_last(m, b.data_length) + 1) << 12;
        for (int64_t step : {4096, 1234, 9000, 65000, 250000, 400000, 1}) {
            for (int64_t count : {1, 3, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 61}) {
                for (int64_t start : {lo, lo + 0x7ff, int64_t{98} << 12, hi - (count - 1) * step - 1}) {
                    if (start < lo || start + (count - 1) * step >= hi) continue;
                    std::vector<int16_t> got(static_cast<size_t>(count) + 1, 0x5a5a);
                    int64_t ofs = start;
                    int16_t* out = got.data();
                    int calls = 0;
                    interp::Gauss::run_interior(m, data.data(), ofs, step, count, out, [&](int16_t*) { calls++; });
                    ASSERT_EQ(out - got.data(), count);
                    ASSERT_EQ(ofs, start + count * step);
                    EXPECT_GT(calls, 0);
                    EXPECT_EQ(got[static_cast<size_t>(count)], 0x5a5a);
                    for (int64_t k = 0; k < count; k++)
                        ASSERT_EQ(got[static_cast<size_t>(k)],
                                  interp::Gauss::at(m, data.data(), static_cast<uint32_t>(start + k * step), b))
                            << points << " " << step << " " << count << " " << start << " " << k;
                }
            }
        }
    }
}

// Outputs at ascending positions of no fixed step (as the pre-resampling of
// a fixed-pitch sample takes them), the edges of the data included, equal
// the outputs one position at a time, on every path.
TEST_F(InterpolateTest, GaussAtPositionsEqualsSingleCalls) {
    std::mt19937 rng(11);
    const uint32_t frames = 3000;
    std::vector<int16_t> data(frames + 64);
    for (uint32_t i = 0; i < frames; i++) data[i] = static_cast<int16_t>(static_cast<int>(rng() % 65536) - 32768);
    const resample_bounds b{0, frames << 12, frames << 12};
    const int32_t level = c->resample->gauss_vector_level;
    for (int lv = level; lv >= 0; lv--)
        for (int points : {25, 34, 7}) {
            c->resample->gauss_vector_level = lv;
            ASSERT_EQ(set_resampler_parm(c, points), 0);
            initialize_resampler_coeffs(c);
            for (double step : {0.7256, 1.0, 1.3784, 40.5}) {
                std::vector<uint32_t> pos;
                for (double p = 0; p < (frames << 12); p += step * 4096) pos.push_back(static_cast<uint32_t>(p));
                pos.push_back((frames << 12) - 1);
                std::vector<int16_t> got(pos.size() + 1, 0x5a5a);
                do_resamplation_at(c, data.data(), pos.data(), static_cast<int32_t>(pos.size()), &b, got.data());
                EXPECT_EQ(got.back(), 0x5a5a);
                for (size_t k = 0; k < pos.size(); k++)
                    ASSERT_EQ(got[k], interp::clamp16(do_resamplation(c, data.data(), pos[k], &b)))
                        << "level " << lv << " points " << points << " step " << step << " at " << k;
            }
        }
}

// The edge formula remembers the sums of its last window: the memo must
// follow the samples, not the address (a sample reloaded in place) nor the
// interpolator (Gauss sums in float, Newton in double).
TEST_F(InterpolateTest, EdgeFormulaFollowsTheWindowsSamples) {
    initialize_resampler_coeffs(c);
    std::vector<int16_t> data(200 + 64, 0);
    for (int i = 0; i < 200; i++) data[i] = static_cast<int16_t>((i * 7919) % 20000 - 10000);
    const resample_bounds b{0, 200u << 12, 200u << 12};
    const uint32_t near_start = (3u << 12) + 0x555;
    auto fresh = [&](auto interp_at) {
        c->resample->edge_cache.order = 0;
        return interp_at();
    };
    auto gauss = [&] { return interp::Gauss::at(c->resample, data.data(), near_start, b); };
    auto newton = [&] { return interp::Newton::at(c->resample, data.data(), near_start, b); };
    const int16_t g1 = fresh(gauss);
    EXPECT_EQ(gauss(), g1);  // a repeat reuses the memo
    EXPECT_EQ(newton(), fresh(newton));
    EXPECT_EQ(gauss(), g1);
    for (int i = 0; i < 10; i++) data[i] = static_cast<int16_t>(-data[i]);
    const int16_t g2 = gauss();
    EXPECT_EQ(g2, fresh(gauss));
    EXPECT_NE(g2, g1);
}

// The edge table gives what the edge formula gives at every frame near
// either end, for data of any length (a few frames are all edge), and
// follows new data put at the same address.
TEST_F(InterpolateTest, EdgeTableEqualsEdgeFormula) {
    std::mt19937 rng(11);
    std::vector<int16_t> data(400 + 64, 0);
    auto fill = [&] {
        for (int i = 0; i < 400; i++) data[i] = static_cast<int16_t>(static_cast<int>(rng() % 60000) - 30000);
    };
    for (int points : {25, 34, 8, 1}) {
        ASSERT_EQ(set_resampler_parm(c, points), 0);
        initialize_resampler_coeffs(c);
        const resample_module* m = c->resample;
        for (uint32_t frames : {1u, 2u, 5u, 17u, 30u, 37u, 400u}) {
            const resample_bounds b{0, frames << 12, frames << 12};
            for (int round = 0; round < 3; round++) {
                if (round != 1) fill();  // round 1 reuses the filled entry
                edge_table_entry* e = find_edge_table(m, data.data(), b.data_length);
                ASSERT_NE(e, nullptr);
                for (uint32_t ofs = 0; ofs < b.data_length; ofs += 0x3a7) {
                    const int16_t want = interp::Gauss::at(m, data.data(), ofs, b);
                    ASSERT_EQ(interp::Gauss::at_edge(m, data.data(), ofs, b, e), want)
                        << points << " " << frames << " " << round << " " << ofs;
                }
            }
        }
    }
}

TEST_F(InterpolateTest, FourPointEdgesFallBackToLinear) {
    std::vector<int16_t> data = {100, 200, 300, 400, 500, 600, 0, 0, 0, 0};
    const resample_bounds b{0, 6u << 12, 6u << 12};
    for (uint32_t ofs : {0x800u, (4u << 12) + 0x800u}) {
        int lin = resample_linear(c, data.data(), ofs, &b);
        EXPECT_EQ(resample_cspline(c, data.data(), ofs, &b), lin);
        EXPECT_EQ(resample_lagrange(c, data.data(), ofs, &b), lin);
    }
    EXPECT_EQ(resample_lagrange(c, data.data(), 2u << 12, &b), 300);  // f = 0 gives s[0]
    EXPECT_EQ(set_current_resampler(c, 6), -1);
    EXPECT_EQ(set_current_resampler(c, -1), -1);
    EXPECT_EQ(set_current_resampler(c, RESAMPLE_GAUSS), 0);
    EXPECT_EQ(set_resampler_parm(c, 35), -1);
    EXPECT_EQ(set_resampler_parm(c, 34), 0);
}

// A run of outputs (what the pre-resampling cache asks for) equals the
// outputs one at a time, through both data edges, for the batched Gauss
// interpolator and for one without a batched path.
TEST_F(InterpolateTest, RunOfOutputsEqualsSingleCalls) {
    std::mt19937 rng(11);
    const uint32_t frames = 900;
    std::vector<int16_t> data(frames + 64);
    for (uint32_t i = 0; i < frames; i++) data[i] = static_cast<int16_t>(static_cast<int>(rng() % 65536) - 32768);
    const resample_bounds b{100 << 12, 800 << 12, frames << 12};
    for (int type : {2, 1}) {  // Gauss, Lagrange
        ASSERT_EQ(set_current_resampler(c, type), 0);
        initialize_resampler_coeffs(c);
        for (uint64_t step : {uint64_t{4096}, uint64_t{3001}, uint64_t{11000}, uint64_t{1}}) {
            for (uint32_t start : {0u, 5u << 12, 0x9ffu, 850u << 12}) {
                const int32_t n = static_cast<int32_t>(std::min<uint64_t>(200, ((frames << 12) - start - 1) / step + 1));
                std::vector<int16_t> got(static_cast<size_t>(n));
                do_resamplation_run(c, data.data(), start, step, n, &b, got.data());
                for (int32_t k = 0; k < n; k++) {
                    const int want = do_resamplation(c, data.data(), static_cast<uint32_t>(start + k * step), &b);
                    ASSERT_EQ(got[static_cast<size_t>(k)], std::clamp(want, -32768, 32767))
                        << type << " " << step << " " << start << " " << k;
                }
            }
        }
    }
}

// The Newton interpolator keeps its difference table from one output to the
// next and extends it as the window moves on; every output must be the one a
// table built for its window alone gives, whatever the order and the step,
// and data changed at the same address must not be taken for the old.
TEST_F(InterpolateTest, NewtonTableKeptAcrossOutputsGivesFreshResults) {
    std::mt19937 rng(11);
    const uint32_t frames = 3000;
    std::vector<int16_t> data(frames + 64);
    for (uint32_t i = 0; i < frames; i++) data[i] = static_cast<int16_t>(static_cast<int>(rng() % 40000) - 20000);
    const resample_bounds b{0, frames << 12, frames << 12};
    ASSERT_EQ(set_current_resampler(c, RESAMPLE_NEWTON), 0);
    // The table built from nothing, in place, as one window's own.
    auto fresh = [&](uint32_t ofs, int n) {
        const int i = static_cast<int>(ofs >> 12);
        double t[60] = {}, diag[60];
        for (int j = 0; j <= n; j++) t[j] = data[i - n / 2 + j];
        diag[0] = t[0];
        for (int k = 1; k <= n; k++) {
            for (int j = n; j >= k; j--) t[j] = (t[j] - t[j - 1]) * (1.0 / k);
            diag[k] = t[k];
        }
        double x = (ofs & 0xfff) / 4096.0 + n / 2;
        double y = diag[n];
        for (int k = n - 1; k >= 1; k--) y = y * (x - k) + diag[k];
        y = y * x + diag[0];
        return interp::clamp16(static_cast<int64_t>(y));
    };
    for (int order : {57, 55, 11, 3, 1}) {
        ASSERT_EQ(set_resampler_parm(c, order), 0);
        for (uint32_t step : {1000u, 4096u, 5000u, 9000u, 100000u, 300000u}) {
            uint32_t ofs = 40u << 12;
            for (int k = 0; k < 600 && (ofs >> 12) + 40 < frames; k++, ofs += step)
                ASSERT_EQ(interp::Newton::at(c->resample, data.data(), ofs, b), fresh(ofs, order))
                    << "order " << order << " step " << step << " at " << ofs;
        }
        // New samples in place under the window the table last saw.
        const uint32_t at = 500u << 12;
        EXPECT_EQ(interp::Newton::at(c->resample, data.data(), at, b), fresh(at, order));
        data[500] = static_cast<int16_t>(data[500] ^ 0x3fff);
        EXPECT_EQ(interp::Newton::at(c->resample, data.data(), at + 4096, b), fresh(at + 4096, order));
        EXPECT_EQ(interp::Newton::at(c->resample, data.data(), at, b), fresh(at, order));
    }
}
