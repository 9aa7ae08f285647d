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
