#include "instruments/filter.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "core/controls.h"

namespace {

constexpr int ORDER = 20;       // taps
constexpr int ORDER2 = ORDER / 2;
constexpr double ATTENUATION = 40.0;  // dB in the stop band
constexpr double PI = 3.141592653589793;

// Zeroth-order modified Bessel function by its power series.
double ino(double x) {
    double sum = 1.0, u = 1.0;
    const double y = x / 2.0;
    for (int m = 1; m <= 26; m++) {
        u = u * y / m;
        const double u2 = u * u;
        sum += u2;
        if (sum * 1.0e-8 > u2) break;
    }
    return sum;
}

// Kaiser window over the half-length n (the other half is its mirror).
void kaiser(double* w, int n, double beta) {
    const double xind = (2.0 * n - 1) * (2.0 * n - 1);
    const double denom = ino(beta);
    for (int i = 0; i < n; i++) {
        const double xi = i + 0.5;
        w[i] = ino(beta * std::sqrt(1.0 - 4.0 * xi * xi / xind)) / denom;
    }
}

// Half of a symmetric low-pass design with the cutoff fc (fraction of the
// sample rate's Nyquist band as the caller defines it).
void designfir(double* g, double fc) {
    const double att = ATTENUATION;
    const double beta = std::pow(0.58417 * (att - 20.96), 0.4) + 0.07886 * (att - 20.96);
    double w[ORDER2];
    for (int i = 0; i < ORDER2; i++) {
        const double x = (i + 0.5) * PI;
        g[i] = std::sin(x * fc) / x;
    }
    kaiser(w, ORDER2, beta);
    for (int i = 0; i < ORDER2; i++) g[i] *= w[i];
}

}  // namespace

void antialiasing(mldn_struct* c, int16_t* data, int32_t count, int32_t sample_rate, int32_t output_rate) {
    cmsg(c, msg_info, level_verbose, "Antialiasing: Fsample=%iKHz", sample_rate);
    if (output_rate >= sample_rate || data == nullptr || count <= 0 || sample_rate <= 0) return;
    const double fc = static_cast<double>(output_rate) / sample_rate;
    cmsg(c, msg_info, level_verbose, "Antialiasing: cutoff=%f%%", fc * 100.0);

    double g[ORDER2];
    designfir(g, fc);
    double h[ORDER];
    for (int k = 0; k < ORDER2; k++) h[k] = g[ORDER2 - 1 - k];
    for (int k = ORDER2; k < ORDER; k++) h[k] = g[k - ORDER2];

    // A copy with ORDER2 zeros on either side stands for the input beyond the
    // data's ends.
    const size_t n = static_cast<size_t>(count);
    auto* in = static_cast<int16_t*>(safe_large_malloc(c, (n + ORDER) * sizeof(int16_t)));
    std::memset(in, 0, ORDER2 * sizeof(int16_t));
    std::memcpy(in + ORDER2, data, n * sizeof(int16_t));
    std::memset(in + ORDER2 + n, 0, ORDER2 * sizeof(int16_t));

    size_t saturated = 0;
    for (size_t i = 0; i < n; i++) {
        // out[i] = sum h[k] * x[i - 10 + k]; x[j] sits at in[j + 10].
        const int16_t* x = in + i;
        double sum = 0.0;
        for (int k = 0; k < ORDER; k++) sum += h[k] * x[k];
        if (sum > 32767.0) {
            sum = 32767.0;
            saturated++;
        } else if (sum < -32768.0) {
            sum = -32768.0;
            saturated++;
        }
        data[i] = static_cast<int16_t>(sum);
    }
    std::free(in);
    if (saturated > 0)
        cmsg(c, msg_info, level_verbose, "Saturation %2.3f %%.", static_cast<double>(saturated) * 100.0 / n);
}

filter_module* new_filter(mldn_struct* c) {
    auto* m = static_cast<filter_module*>(safe_malloc(c, sizeof(filter_module)));
    m->antialiasing = antialiasing;
    return m;
}

void destroy_filter(mldn_struct*, filter_module* m) { std::free(m); }
