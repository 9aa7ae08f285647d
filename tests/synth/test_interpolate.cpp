#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "synth/interpolate.h"
#include "synth/resample.h"
#include "tests/support/test_context.h"

using InterpolateTest = ContextTest;

// The batched Gauss path must give exactly what one call per output gives.
TEST_F(InterpolateTest, BatchedGaussEqualsSingleCalls) {
    initialize_resampler_coeffs(c);
    std::mt19937 rng(7);
    std::vector<int16_t> data(4000 + 64);
    for (size_t i = 0; i < 4000; i++) data[i] = static_cast<int16_t>(static_cast<int>(rng() % 65536) - 32768);
    const resample_bounds b{0, 4000u << 12, 4000u << 12};
    const resample_module* m = c->resample;
    int batched = 0;
    for (uint32_t step : {4096u, 1234u, 9000u, 65000u}) {
        for (uint32_t ofs = 0; ofs + 4 * step < (4000u << 12); ofs += 77777) {
            int16_t four[4];
            if (!interp::Gauss::at4(m, data.data(), ofs, step, b, four)) continue;
            batched++;
            for (int k = 0; k < 4; k++)
                ASSERT_EQ(four[k], interp::Gauss::at(m, data.data(), ofs + k * step, b)) << ofs << " " << step;
        }
    }
    EXPECT_GT(batched, 100);
    // Near the ends the batch declines and the edge formula takes over.
    int16_t four[4];
    EXPECT_FALSE(interp::Gauss::at4(m, data.data(), 0, 4096, b, four));
    EXPECT_FALSE(interp::Gauss::at4(m, data.data(), (3995u << 12), 4096, b, four));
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
