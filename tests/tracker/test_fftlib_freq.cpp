// The FFT against a direct DFT, and the pitch and chord detection of
// module samples.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <random>
#include <vector>

#include "instruments/instrument.h"
#include "tests/support/test_context.h"
#include "tracker/m2m/fftlib.h"
#include "tracker/m2m/freq.h"

namespace {

using FftTest = ContextTest;

// Bins 0 to n/2 only: for real input the others are mirror images and hold nothing new.
struct dft_result {
    std::vector<double> re, im;
};

// Sums every bin straight from the definition, with a positive sign on the sine, which is the sign
// rdft() uses in its forward direction.
dft_result direct_dft(const std::vector<float>& x) {
    const size_t n = x.size();
    dft_result r{std::vector<double>(n / 2 + 1), std::vector<double>(n / 2 + 1)};
    for (size_t k = 0; k <= n / 2; k++)
        for (size_t j = 0; j < n; j++) {
            // Taking j * k modulo n first keeps the angle below one turn, so the sine and cosine
            // stay accurate for large n.
            double a = 2 * M_PI * static_cast<double>(j * k % n) / n;
            r.re[k] += x[j] * std::cos(a);
            r.im[k] += x[j] * std::sin(a);
        }
    return r;
}

TEST_F(FftTest, RealTransformMatchesTheDirectOne) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1, 1);
    for (int n : {2, 4, 8, 16, 64, 512, 4096}) {
        std::vector<float> x(static_cast<size_t>(n));
        for (float& v : x) v = u(rng);
        std::vector<float> a = x;
        // The work area starts at zero, which makes the first call build its tables; the inverse
        // call then finds them ready.
        std::vector<int> ip(static_cast<size_t>(std::sqrt(n)) + 4, 0);
        std::vector<float> w(static_cast<size_t>(n / 2) + 1);
        rdft(c, n, 1, a.data(), ip.data(), w.data());
        dft_result d = direct_dft(x);
        // Rounding errors grow with the number of values added, so the tolerance does too: about
        // 0.41 for n = 4096.
        const double tol = 1e-4 * n;
        // Bins 0 and n/2 have no imaginary part, so the transform packs both real parts into the
        // first two places. The other bins follow as pairs at 2k and 2k + 1.
        EXPECT_NEAR(a[0], d.re[0], tol) << n;
        EXPECT_NEAR(a[1], d.re[static_cast<size_t>(n / 2)], tol) << n;
        for (int k = 1; k < n / 2; k++) {
            EXPECT_NEAR(a[static_cast<size_t>(2 * k)], d.re[static_cast<size_t>(k)], tol) << n << " re " << k;
            EXPECT_NEAR(a[static_cast<size_t>(2 * k + 1)], d.im[static_cast<size_t>(k)], tol) << n << " im " << k;
        }
        // The inverse, scaled by 2/n, gives the data back, with the tables
        // kept from the forward call.
        const int tables = ip[0];
        rdft(c, n, -1, a.data(), ip.data(), w.data());
        // An unchanged ip[0] shows that the inverse used the existing tables.
        EXPECT_EQ(ip[0], tables);
        for (int j = 0; j < n; j++) EXPECT_NEAR(a[static_cast<size_t>(j)] * 2.0 / n, x[static_cast<size_t>(j)], 1e-4) << n << " " << j;
    }
    // n = 2 only combines the two values.
    float two[2] = {3, 5};
    int ip[4] = {0};
    float w[2] = {};
    rdft(c, 2, 1, two, ip, w);
    // 3 + 5 = 8 is bin 0 and 3 - 5 = -2 is bin 1; n = 2 has no other bins.
    EXPECT_FLOAT_EQ(two[0], 8);
    EXPECT_FLOAT_EQ(two[1], -2);
}

TEST_F(FftTest, ComplexTransformMatchesTheDirectOne) {
    const int n = 256;  // 128 complex values
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<float> x(n);
    for (float& v : x) v = u(rng);
    std::vector<float> a = x;
    std::vector<int> ip(20, 0);
    std::vector<float> w(n / 2);
    cdft(c, n, 1, a.data(), ip.data(), w.data());
    for (int k = 0; k < n / 2; k++) {
        double re = 0, im = 0;
        for (int j = 0; j < n / 2; j++) {
            double ang = 2 * M_PI * j * k / (n / 2);
            // The complex product of a value and cos + i sin, written out by parts. The input
            // holds real and imaginary parts in turn.
            re += x[2 * j] * std::cos(ang) - x[2 * j + 1] * std::sin(ang);
            im += x[2 * j] * std::sin(ang) + x[2 * j + 1] * std::cos(ang);
        }
        EXPECT_NEAR(a[2 * k], re, 1e-3) << k;
        EXPECT_NEAR(a[2 * k + 1], im, 1e-3) << k;
    }
    cdft(c, n, -1, a.data(), ip.data(), w.data());
    for (int j = 0; j < n; j++) EXPECT_NEAR(a[j] * 2.0 / n, x[j], 1e-4);
}

class PitchTest : public ContextTest {
protected:
    // A sample of n frames at 8287 Hz from the given partials (Hz).
    sample make(const std::vector<double>& partials, uint32_t n = 20000, double amplitude = 8000) {
        // The returned sample points into this one buffer, so another call to make() replaces the
        // frames of the sample before it. Each test finishes with one sample before making the
        // next.
        data.assign(n + SAMPLE_GUARD_FRAMES, 0);
        for (uint32_t i = 0; i < n; i++) {
            double v = 0;
            for (double f : partials) v += amplitude * std::sin(2 * M_PI * f * i / 8287.0);
            // The summed amplitudes must fit in 16 bits: the triads use 5000 for each partial, at
            // most 15000 together.
            data[i] = static_cast<int16_t>(v);
        }
        sample s{};
        s.data = data.data();
        s.data_length = n << FRACTION_BITS;
        s.sample_rate = 8287;
        return s;
    }
    std::vector<int16_t> data;
};

TEST_F(PitchTest, PitchOfAFrequency) {
    struct tcase {
        float f;
        // Results are kept within 0 to 127. By formula 5 Hz would be about -8 and 20000 Hz about
        // 135, so they become 0 and 127.
        int pitch;
    } cases[] = {{440, 69}, {260, 60}, {5, 0}, {20000, 127}, {261.63f, 60}, {8.18f, 0}};
    for (const tcase& t : cases) EXPECT_EQ(assign_pitch_to_freq(c, t.f), t.pitch) << t.f;
}

TEST_F(PitchTest, ASineIsItsFrequency) {
    sample s = make({440});
    int chord = -1;
    double f = freq_fourier(c, &s, &chord);
    // One bin is 8287 / 16384, about 0.51 Hz wide, so the tolerance is some two bins.
    EXPECT_NEAR(f, 440, 1.0);
    EXPECT_EQ(assign_pitch_to_freq(c, static_cast<float>(f)), 69);
    EXPECT_EQ(chord, -1);
    // The largest power of two that fits in the 20000 frames.
    EXPECT_EQ(c->freq->fft_size, 16384);
}

TEST_F(PitchTest, AMajorTriadIsItsChord) {
    // C4, E4, G4.
    sample s = make({261.63, 329.63, 392.00}, 20000, 5000);
    int chord = -1;
    double f = freq_fourier(c, &s, &chord);
    EXPECT_EQ(chord, 0);  // major, the root lowest
    EXPECT_EQ(assign_pitch_to_freq(c, static_cast<float>(f)), 60);
    // Its second inversion (G3, C4, E4): the root is the middle peak.
    sample t = make({196.00, 261.63, 329.63}, 20000, 5000);
    chord = -1;
    f = freq_fourier(c, &t, &chord);
    EXPECT_EQ(chord, 1);
    EXPECT_EQ(assign_pitch_to_freq(c, static_cast<float>(f)), 60);
}

TEST_F(PitchTest, SilenceAndShortSamplesGetTheDefault) {
    sample s = make({}, 20000);
    int chord = -1;
    // Silence is no pitch at all: nothing is divided by its zero magnitude
    // (which would raise the division or invalid-operation flag).
    std::feclearexcept(FE_ALL_EXCEPT);
    EXPECT_EQ(freq_fourier(c, &s, &chord), 260.0);
    EXPECT_FALSE(std::fetestexcept(FE_DIVBYZERO | FE_INVALID));
    EXPECT_EQ(chord, -1);
    EXPECT_EQ(assign_pitch_to_freq(c, 260.0f), 60);
    // Ten frames are too few to analyse, so the default of 260 Hz comes back, which is pitch 60.
    sample t = make({440}, 10);
    EXPECT_EQ(freq_fourier(c, &t, &chord), 260.0);
    sample u = make({440}, 1000);
    // Without a sample rate a bin has no frequency, so even a clear tone gives the default.
    u.sample_rate = 0;
    EXPECT_EQ(freq_fourier(c, &u, &chord), 260.0);
}

TEST_F(PitchTest, ChordsFromPeaks) {
    double sums[FREQ_PITCHES] = {};
    // Makes a local maximum at pitch p, with weaker neighbours on both sides.
    auto peak = [&](int p) {
        sums[p] = 10;
        sums[p - 1] = sums[p + 1] = 1;
    };
    peak(60);
    peak(64);
    peak(67);
    // -2 is a value the test expects from no call, so the check below proves that chord was
    // written.
    int chord = -2;
    EXPECT_EQ(assign_chord(c, sums, &chord), 60);
    EXPECT_EQ(chord, 0);
    double other[FREQ_PITCHES] = {};
    // Steps of 5 and 4 semitones are the second inversion, so the root is the middle peak, 60, and
    // not the lowest one.
    for (int p : {55, 60, 64}) other[p] = 10;
    EXPECT_EQ(assign_chord(c, other, &chord), 60);
    EXPECT_EQ(chord, 1);
    double two[FREQ_PITCHES] = {};
    two[50] = two[60] = 5;
    // Two peaks make no triad. The call also sets chord back to -1, as it still held 1 from the
    // case before.
    EXPECT_EQ(assign_chord(c, two, &chord), -1);
    EXPECT_EQ(chord, -1);
}

}  // namespace
