// The interpolators as inline functions, so that the resampling loops can be
// instantiated once per interpolator instead of calling through a pointer
// for every sample.
#pragma once
#include <cstdint>
#include <cstring>

#include "synth/resample.h"

namespace interp {

inline int16_t clamp16(int64_t v) { return static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v); }

struct None {
    static int16_t at(const resample_module*, const int16_t* d, uint32_t ofs, const resample_bounds&) {
        return d[ofs >> 12];
    }
};

struct Linear {
    static int16_t at(const resample_module*, const int16_t* d, uint32_t ofs, const resample_bounds&) {
        const int16_t* s = d + (ofs >> 12);
        int32_t f = ofs & 0xfff;
        return static_cast<int16_t>(s[0] + (((s[1] - s[0]) * f) >> 12));
    }
};

struct CSpline {
    static int16_t at(const resample_module* m, const int16_t* d, uint32_t ofs, const resample_bounds& b) {
        if (ofs < b.first_valid + 4096 || static_cast<uint64_t>(ofs) + 8192 > b.last_valid)
            return Linear::at(m, d, ofs, b);
        const int16_t* s = d + (ofs >> 12);
        int32_t f = ofs & 0xfff;
        int32_t p0 = s[-1], p1 = s[0], p2 = s[1], p3 = s[2];
        int32_t a = (5 * p0 - 11 * p1 + 7 * p2 - p3) >> 2;
        a = (a * f) >> 12;
        a = (a * (f - 8192)) >> 12;
        int32_t left = 6 * p1 + a;
        int32_t bb = (5 * p3 - 11 * p2 + 7 * p1 - p0) >> 2;
        bb = (bb * (f + 4096)) >> 12;
        bb = (bb * (f - 4096)) >> 12;
        int32_t right = 6 * p2 + bb;
        int64_t r = (static_cast<int64_t>(left) * (4096 - f) + static_cast<int64_t>(right) * f) / 24576;
        return clamp16(r);
    }
};

struct Lagrange {
    static int16_t at(const resample_module* m, const int16_t* d, uint32_t ofs, const resample_bounds& b) {
        if (ofs < b.first_valid + 4096 || static_cast<uint64_t>(ofs) + 8192 > b.last_valid)
            return Linear::at(m, d, ofs, b);
        const int16_t* s = d + (ofs >> 12);
        int32_t t = (ofs & 0xfff) + 4096;
        int32_t p0 = s[-1], p1 = s[0], p2 = s[1], p3 = s[2];
        int32_t d3 = p3 - 3 * p2 + 3 * p1 - p0;
        int32_t d2 = p2 - 2 * p1 + p0;
        int32_t d1 = p1 - p0;
        int32_t x = ((d3 * ((t - 8192) / 6)) >> 12) + d2;
        x = ((x * ((t - 4096) >> 1)) >> 12) + d1;
        int64_t r = ((static_cast<int64_t>(x) * t) >> 12) + p0;
        return clamp16(r);
    }
};

// Newton forward-difference polynomial of order m over data[i - m/2 ..],
// used by the two long interpolators near the ends of the data. The k-th
// sums are accumulated for all k at once, term j after term j, which keeps
// each sum's order (j = 0 upward) while the inner loop runs over k.
template <typename Acc>
inline int16_t newton_edge(const resample_module* m, const int16_t* d, uint32_t ofs, int order) {
    int i = static_cast<int>(ofs >> 12);
    const int16_t* w = d + i - order / 2;
    Acc x = static_cast<Acc>((ofs & 0xfff) / 4096.0 + order / 2);
    Acc sums[58];
    edge_sums_cache& ec = m->edge_cache;
    const int32_t wide = sizeof(Acc) == sizeof(double) ? 1 : 0;
    const size_t wbytes = static_cast<size_t>(order + 1) * sizeof(int16_t);
    if (ec.order == order && ec.wide == wide && std::memcmp(ec.window, w, wbytes) == 0) {
        for (int k = 1; k <= order; k++) sums[k] = static_cast<Acc>(ec.sums[k]);
    } else {
        for (int k = 0; k <= order; k++) sums[k] = 0;
        for (int j = 0; j <= order; j++) {
            const float wj = w[j];
            const float* ct = m->newt_coeffs_t[j];
            for (int k = j < 1 ? 1 : j; k <= order; k++) sums[k] += static_cast<float>(wj * ct[k]);
        }
        ec.order = order;
        ec.wide = wide;
        std::memcpy(ec.window, w, wbytes);
        for (int k = 1; k <= order; k++) ec.sums[k] = sums[k];
    }
    Acc y = 0;
    for (int k = order; k > 0; k--) {
        y += sums[k];
        y *= x - (k - 1);
    }
    y += w[0];
    return clamp16(static_cast<int64_t>(y));
}

struct Gauss {
    // Four outputs at ofs, ofs + step, ... computed side by side: each sum is
    // still taken term by term in the same order, so the results equal four
    // calls of at(), but the four dependency chains run in parallel.
    static bool at4(const resample_module* m, const int16_t* d, uint32_t ofs, uint32_t step,
                    const resample_bounds& b, int16_t* out) {
        const int n = m->gauss_points;
        const int i0 = static_cast<int>(ofs >> 12);
        const int i3 = static_cast<int>((ofs + 3 * step) >> 12);
        if (2 * i0 + 1 < n || 2 * (static_cast<int>(b.data_length >> 12) - i3) - 3 < n) return false;
        const int half = n / 2;
        const uint32_t o1 = ofs + step, o2 = ofs + 2 * step, o3 = ofs + 3 * step;
        const int i1 = static_cast<int>(o1 >> 12), i2 = static_cast<int>(o2 >> 12);
        const float* g0 = m->gauss_rows[ofs & 0xfff];
        const float* g1 = m->gauss_rows[o1 & 0xfff];
        const float* g2 = m->gauss_rows[o2 & 0xfff];
        const float* g3 = m->gauss_rows[o3 & 0xfff];
        float y0 = 0, y1 = 0, y2 = 0, y3 = 0;
        const int span = i3 - i0 + n + 1;
        if (span <= 96) {
            // The four windows overlap: convert their samples once.
            float fw[96];
            const int16_t* w = d + i0 - half;
            for (int k = 0; k < span; k++) fw[k] = w[k];
            const float* f0 = fw;
            const float* f1 = fw + (i1 - i0);
            const float* f2 = fw + (i2 - i0);
            const float* f3 = fw + (i3 - i0);
            for (int k = 0; k <= n; k++) {
                y0 += f0[k] * g0[k];
                y1 += f1[k] * g1[k];
                y2 += f2[k] * g2[k];
                y3 += f3[k] * g3[k];
            }
        } else {
            const int16_t* w0 = d + i0 - half;
            const int16_t* w1 = d + i1 - half;
            const int16_t* w2 = d + i2 - half;
            const int16_t* w3 = d + i3 - half;
            for (int k = 0; k <= n; k++) {
                y0 += w0[k] * g0[k];
                y1 += w1[k] * g1[k];
                y2 += w2[k] * g2[k];
                y3 += w3[k] * g3[k];
            }
        }
        out[0] = clamp16(static_cast<int64_t>(y0));
        out[1] = clamp16(static_cast<int64_t>(y1));
        out[2] = clamp16(static_cast<int64_t>(y2));
        out[3] = clamp16(static_cast<int64_t>(y3));
        return true;
    }

    static int16_t at(const resample_module* m, const int16_t* d, uint32_t ofs, const resample_bounds& b) {
        const int n = m->gauss_points;
        const int i = static_cast<int>(ofs >> 12);
        int left = 2 * i + 1;
        int right = 2 * (static_cast<int>(b.data_length >> 12) - i) - 3;
        int mm = left < right ? left : right;
        if (mm < n) return newton_edge<float>(m, d, ofs, mm < 1 ? 1 : mm);
        const int16_t* w = d + i - n / 2;
        const float* g = m->gauss_rows[ofs & 0xfff];
        float y = 0;
        for (int k = 0; k <= n; k++) y += w[k] * g[k];
        return clamp16(static_cast<int64_t>(y));
    }
};

struct Newton {
    static int16_t at(const resample_module* m, const int16_t* d, uint32_t ofs, const resample_bounds& b) {
        const int n = m->newton_order;
        const int i = static_cast<int>(ofs >> 12);
        int right = 2 * (static_cast<int>(b.data_length >> 12) - i) - 3;
        if (right < 1) right = 1;
        int mm = 2 * i + 1 < right ? 2 * i + 1 : right;
        if (mm < n) return newton_edge<double>(m, d, ofs, mm);
        // The divided-difference table, rebuilt for this window.
        double t[NEWTON_TABLE_SIZE] = {};
        const int16_t* w = d + i - n / 2;
        for (int j = 0; j <= n; j++) t[j] = w[j];
        double diag[NEWTON_TABLE_SIZE];
        diag[0] = t[0];
        for (int k = 1; k <= n; k++) {
            for (int j = n; j >= k; j--) t[j] = (t[j] - t[j - 1]) * m->newt_recip[k];
            diag[k] = t[k];
        }
        double x = (ofs & 0xfff) / 4096.0 + n / 2;
        double y = diag[n];
        for (int k = n - 1; k >= 1; k--) y = y * (x - k) + diag[k];
        y = y * x + diag[0];
        return clamp16(static_cast<int64_t>(y));
    }
};

}  // namespace interp
