#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "instruments/filter.h"
#include "tests/instruments/instrument_fixture.h"

namespace {

using FilterTest = InstrumentTest;

TEST_F(FilterTest, NotBelowTheOutputRateLeavesDataAlone) {
    std::vector<int16_t> d = {100, -200, 300, 32767, -32768};
    const auto orig = d;
    for (int out : {44100, 48000}) {
        clear_messages();
        c->filter->antialiasing(c, d.data(), static_cast<int32_t>(d.size()), 44100, out);
        EXPECT_EQ(d, orig);
        EXPECT_TRUE(has_message("Antialiasing: Fsample=44100KHz"));
        EXPECT_FALSE(has_message_containing("cutoff"));
    }
}

TEST_F(FilterTest, ImpulseResponseIsTheSymmetricDesign) {
    // An impulse in the middle gives the 20 taps back, scaled.
    std::vector<int16_t> d(41, 0);
    d[20] = 10000;
    antialiasing(c, d.data(), 41, 88200, 44100);
    EXPECT_TRUE(has_message("Antialiasing: cutoff=50.000000%"));
    // out[i] = h[k] * in[i - 10 + k]: the impulse at 20 reaches i = 11..30.
    for (int i = 0; i <= 10; i++) EXPECT_EQ(d[i], 0) << i;
    for (int k = 0; k < 10; k++) EXPECT_EQ(d[11 + k], d[30 - k]) << k;
    // The two largest taps in the middle: sin(pi/4) / (pi/2), windowed.
    EXPECT_EQ(d[20], d[21]);
    EXPECT_GT(d[20], 4300);
    EXPECT_LT(d[20], 4600);
    // Passes DC: the taps add up to about one.
    double sum = 0;
    for (int16_t v : d) sum += v;
    EXPECT_NEAR(sum, 10000, 200);
}

TEST_F(FilterTest, EdgesUseZerosBeyondTheData) {
    // A constant signal sags at the ends only. Output i takes inputs
    // i - 10 .. i + 9: at the first sample ten of them are zeros (half the
    // taps), at the last only nine (less than half, without the middle).
    std::vector<int16_t> d(60, 10000);
    antialiasing(c, d.data(), 60, 96000, 48000);
    EXPECT_NEAR(d[0], 5000, 100);
    EXPECT_NEAR(d[59], 9500, 100);
    EXPECT_NEAR(d[30], 10000, 300);
}

TEST_F(FilterTest, SquareWaveSaturates) {
    std::vector<int16_t> d(400);
    for (size_t i = 0; i < d.size(); i++) d[i] = ((i / 20) % 2) ? 32767 : -32768;
    antialiasing(c, d.data(), 400, 44100, 22050);
    EXPECT_TRUE(has_message_containing("Saturation "));
    EXPECT_TRUE(has_message_containing(" %."));
}

}  // namespace
