// The interpolators as inline functions, so that the resampling loops can be
// instantiated once per interpolator instead of calling through a pointer
// for every sample.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define GAUSS_AVX2 __attribute__((target("avx2")))
#endif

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

// The same formula in float from sums taken beforehand (an edge table).
inline void edge_sums_float(const resample_module* m, const int16_t* w, int order, float* sums) {
    for (int k = 0; k <= order; k++) sums[k] = 0;
    for (int j = 0; j <= order; j++) {
        const float wj = w[j];
        const float* ct = m->newt_coeffs_t[j];
        for (int k = j < 1 ? 1 : j; k <= order; k++) sums[k] += static_cast<float>(wj * ct[k]);
    }
}

inline int16_t edge_eval_float(const float* sums, int16_t w0, uint32_t ofs, int order) {
    const float x = static_cast<float>((ofs & 0xfff) / 4096.0 + order / 2);
    float y = 0;
    for (int k = order; k > 0; k--) {
        y += sums[k];
        y *= x - (k - 1);
    }
    y += w0;
    return clamp16(static_cast<int64_t>(y));
}

struct Gauss {
    // Positions whose whole window lies inside the data: the frame index i
    // with 2i + 1 >= n on the left and 2(L - i) - 3 >= n on the right (L the
    // data's frames). Outside them the edge formula takes over.
    static int64_t interior_first(const resample_module* m) { return m->gauss_points / 2; }
    static int64_t interior_last(const resample_module* m, uint32_t data_length) {
        return static_cast<int64_t>(data_length >> 12) - (m->gauss_points + 4) / 2;
    }

    static int16_t interior(const resample_module* m, const int16_t* d, uint32_t ofs) {
        const int n = m->gauss_points;
        const int16_t* w = d + static_cast<int>(ofs >> 12) - n / 2;
        const float* g = m->gauss_rows[ofs & 0xfff];
        float y = 0;
        for (int k = 0; k <= n; k++) y += w[k] * g[k];
        return clamp16(static_cast<int64_t>(y));
    }

    static int16_t at(const resample_module* m, const int16_t* d, uint32_t ofs, const resample_bounds& b) {
        const int n = m->gauss_points;
        const int i = static_cast<int>(ofs >> 12);
        int left = 2 * i + 1;
        int right = 2 * (static_cast<int>(b.data_length >> 12) - i) - 3;
        int mm = left < right ? left : right;
        if (mm < n) return newton_edge<float>(m, d, ofs, mm < 1 ? 1 : mm);
        return interior(m, d, ofs);
    }

    // An output at a frame where the window would pass an end of the data,
    // from the sample's edge table when there is one (see find_edge_table).
    static int16_t at_edge(const resample_module* m, const int16_t* d, uint32_t ofs, const resample_bounds& b,
                           edge_table_entry* e) {
        const int i = static_cast<int>(ofs >> 12);
        const int frames = static_cast<int>(b.data_length >> 12);
        if (e == nullptr || i >= frames) return at(m, d, ofs, b);
        const int n = m->gauss_points, first = n / 2;
        const int left = 2 * i + 1, right = 2 * (frames - i) - 3;
        const int mm = left < right ? left : right;
        if (mm >= n) return interior(m, d, ofs);
        const int slot = i < first ? i : first + frames - i - 1;
        const int order = mm < 1 ? 1 : mm;
        const int16_t* w = d + i - order / 2;
        float* sums = e->sums[slot];
        if (!(e->ready & (uint64_t{1} << slot))) {
            edge_sums_float(m, w, order, sums);
            e->ready |= uint64_t{1} << slot;
        }
        return edge_eval_float(sums, w[0], ofs, order);
    }

    // `count` outputs from ofs on with step `step`, every one of them an
    // interior position. after(out) is called every few outputs with the
    // end of what is written so far, so that a later stage can work on the
    // samples while the next ones are being interpolated.
    template <class After>
    static void run_interior(const resample_module* m, const int16_t* d, int64_t& ofs, int64_t step, int64_t count,
                             int16_t*& out, After&& after);
#if defined(__SSE2__)
    // The same, eight outputs at a time (see gauss8_kernel).
    template <class After>
    static void run_interior8(const resample_module* m, const int16_t* d, int64_t& ofs, int64_t step, int64_t count,
                              int16_t*& out, After&& after);
#endif
#if defined(__x86_64__) || defined(__i386__)
    // The same, sixteen outputs at a time with AVX2 (see gauss16_kernel).
    template <class After>
    GAUSS_AVX2 static void run_interior16(const resample_module* m, const int16_t* d, int64_t& ofs, int64_t step,
                                          int64_t count, int16_t*& out, After&& after);
#endif
};

#if defined(__SSE2__)
// Eight outputs side by side. Each output's sum is still taken term after
// term from k = 0 on, in float, as interior() takes it; only the products
// are formed four terms at a time along one window, and a 4x4 transpose puts
// the same term of four outputs into one register, so that a single vector
// add advances four sums and two such chains run at once.
struct gauss8_kernel {
    // Samples converted to float at a time.
    static constexpr int STRETCH = 512;
    static constexpr int LANE_STRIDE = GAUSS_POINTS_MAX + 1 + 4;

    static void widen(const int16_t* src, int n, float* dst) {
        int k = 0;
        for (; k + 8 <= n; k += 8) {
            __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k));
            __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
            __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16);
            _mm_storeu_ps(dst + k, _mm_cvtepi32_ps(lo));
            _mm_storeu_ps(dst + k + 4, _mm_cvtepi32_ps(hi));
        }
        for (; k < n; k++) dst[k] = src[k];
        // Products of the last partial block read up to three past a window.
        for (int j = 0; j < 4; j++) dst[n + j] = 0;
    }

    static inline void transpose_add(__m128 p0, __m128 p1, __m128 p2, __m128 p3, __m128& y, int terms) {
        __m128 t0 = _mm_unpacklo_ps(p0, p1);
        __m128 t1 = _mm_unpacklo_ps(p2, p3);
        __m128 t2 = _mm_unpackhi_ps(p0, p1);
        __m128 t3 = _mm_unpackhi_ps(p2, p3);
        y = _mm_add_ps(y, _mm_movelh_ps(t0, t1));
        if (terms > 1) y = _mm_add_ps(y, _mm_movehl_ps(t1, t0));
        if (terms > 2) y = _mm_add_ps(y, _mm_movelh_ps(t2, t3));
        if (terms > 3) y = _mm_add_ps(y, _mm_movehl_ps(t3, t2));
    }

    // f[j], g[j]: window and coefficient row of output j; t terms.
    static inline void sums(const float* const* f, const float* const* g, int t, __m128& ya, __m128& yb) {
        ya = _mm_setzero_ps();
        yb = _mm_setzero_ps();
        // Terms k..k+3 of all eight outputs; only `terms` of them count.
        auto group = [&](int k, int terms) {
            __m128 a0 = _mm_mul_ps(_mm_loadu_ps(f[0] + k), _mm_loadu_ps(g[0] + k));
            __m128 a1 = _mm_mul_ps(_mm_loadu_ps(f[1] + k), _mm_loadu_ps(g[1] + k));
            __m128 a2 = _mm_mul_ps(_mm_loadu_ps(f[2] + k), _mm_loadu_ps(g[2] + k));
            __m128 a3 = _mm_mul_ps(_mm_loadu_ps(f[3] + k), _mm_loadu_ps(g[3] + k));
            __m128 b0 = _mm_mul_ps(_mm_loadu_ps(f[4] + k), _mm_loadu_ps(g[4] + k));
            __m128 b1 = _mm_mul_ps(_mm_loadu_ps(f[5] + k), _mm_loadu_ps(g[5] + k));
            __m128 b2 = _mm_mul_ps(_mm_loadu_ps(f[6] + k), _mm_loadu_ps(g[6] + k));
            __m128 b3 = _mm_mul_ps(_mm_loadu_ps(f[7] + k), _mm_loadu_ps(g[7] + k));
            transpose_add(a0, a1, a2, a3, ya, terms);
            transpose_add(b0, b1, b2, b3, yb, terms);
        };
        int k = 0;
        for (; k + 4 <= t; k += 4) group(k, 4);
        if (k < t) group(k, t - k);
    }

    // The sums stay far inside +-2^31 (the rows' absolute sums are below 3),
    // so clamping in float before the truncation gives what truncating to
    // 64 bits and clamping gives.
    static inline void store(__m128 ya, __m128 yb, int16_t* out) {
        const __m128 lo = _mm_set1_ps(-32768.0f), hi = _mm_set1_ps(32767.0f);
        __m128i ia = _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(ya, lo), hi));
        __m128i ib = _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(yb, lo), hi));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(ia, ib));
    }
};
#endif

#if defined(__x86_64__) || defined(__i386__)
// The eight-output scheme on 256-bit registers: outputs j and j + 4 share a
// register, one in each 128-bit half, so that one multiply forms the
// products of both and the in-half shuffles put the same term of four
// outputs side by side in each half. Every output's sum is the one
// gauss8_kernel takes, term after term from k = 0, in float; two groups of
// eight run at once, each on its own chain of adds.
struct gauss16_kernel {
    GAUSS_AVX2 static inline __m256 load2(const float* lo, const float* hi) {
        return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(lo)), _mm_loadu_ps(hi), 1);
    }

    // Terms k..k+3 of the eight outputs f[0..7], g[0..7]; `terms` count.
    GAUSS_AVX2 static inline void group(const float* const* f, const float* const* g, int k, int terms, __m256& y) {
        const __m256 a0 = _mm256_mul_ps(load2(f[0] + k, f[4] + k), load2(g[0] + k, g[4] + k));
        const __m256 a1 = _mm256_mul_ps(load2(f[1] + k, f[5] + k), load2(g[1] + k, g[5] + k));
        const __m256 a2 = _mm256_mul_ps(load2(f[2] + k, f[6] + k), load2(g[2] + k, g[6] + k));
        const __m256 a3 = _mm256_mul_ps(load2(f[3] + k, f[7] + k), load2(g[3] + k, g[7] + k));
        const __m256 t0 = _mm256_unpacklo_ps(a0, a1), t1 = _mm256_unpacklo_ps(a2, a3);
        const __m256 t2 = _mm256_unpackhi_ps(a0, a1), t3 = _mm256_unpackhi_ps(a2, a3);
        y = _mm256_add_ps(y, _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0)));
        if (terms > 1) y = _mm256_add_ps(y, _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2)));
        if (terms > 2) y = _mm256_add_ps(y, _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0)));
        if (terms > 3) y = _mm256_add_ps(y, _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2)));
    }

    // One group of eight outputs; the two groups of a batch go one after the
    // other, each with the eight windows and rows it needs in registers,
    // and the out-of-order core overlaps their chains of adds.
    GAUSS_AVX2 static inline __m256 sums8(const float* const* f, const float* const* g, int t) {
        __m256 y = _mm256_setzero_ps();
        int k = 0;
        for (; k + 4 <= t; k += 4) group(f, g, k, 4, y);
        if (k < t) group(f, g, k, t - k, y);
        return y;
    }

    GAUSS_AVX2 static inline void sums(const float* const* f, const float* const* g, int t, __m256& y0, __m256& y1) {
        y0 = sums8(f, g, t);
        y1 = sums8(f + 8, g + 8, t);
    }

    // As gauss8_kernel::store for the eight outputs of one register.
    GAUSS_AVX2 static inline void store(__m256 y, int16_t* out) {
        const __m256 lo = _mm256_set1_ps(-32768.0f), hi = _mm256_set1_ps(32767.0f);
        const __m256i i = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(y, lo), hi));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                         _mm_packs_epi32(_mm256_castsi256_si128(i), _mm256_extracti128_si256(i, 1)));
    }
};
#endif

template <class After>
void Gauss::run_interior(const resample_module* m, const int16_t* d, int64_t& ofs, int64_t step, int64_t count,
                         int16_t*& out, After&& after) {
#if defined(__x86_64__) || defined(__i386__)
    if (m->gauss_vector_level >= 2) {
        run_interior16(m, d, ofs, step, count, out, after);
        return;
    }
#endif
#if defined(__SSE2__)
    if (m->gauss_vector_level >= 1) {
        run_interior8(m, d, ofs, step, count, out, after);
        return;
    }
#endif
    for (; count > 0; count--) {
        *out++ = interior(m, d, static_cast<uint32_t>(ofs));
        ofs += step;
    }
    after(out);
}

#if defined(__SSE2__)
// The float windows of a batch of W outputs: one float copy of a stretch of
// the run's samples (the windows of successive batches overlap, and each
// sample is converted once), refreshed when a batch leaves it, or copies
// lane by lane for windows wider than a stretch (very high steps).
template <int W>
struct gauss_windows {
    alignas(32) float fw[gauss8_kernel::STRETCH + 4];
    alignas(32) float lanes[W * gauss8_kernel::LANE_STRIDE];
    int64_t base = 0, filled = 0;
    int64_t data_end;  // one past the last sample any window of the run reads

    // Points f[j] at the window of output j, whose sample index is idx[j].
    __attribute__((always_inline)) inline void pick(const int16_t* d, const int* idx, int half, int t,
                                                    const float** f) {
        const int64_t from = idx[0] - half, to = idx[W - 1] - half + t;
        if (to - from <= gauss8_kernel::STRETCH) {
            if (from < base || to > base + filled) {
                base = from;
                filled = std::min<int64_t>(gauss8_kernel::STRETCH, data_end - base);
                gauss8_kernel::widen(d + base, static_cast<int>(filled), fw);
            }
            for (int j = 0; j < W; j++) f[j] = fw + (idx[j] - half - base);
        } else {
            for (int j = 0; j < W; j++) {
                float* lane = lanes + j * gauss8_kernel::LANE_STRIDE;
                gauss8_kernel::widen(d + idx[j] - half, t, lane);
                f[j] = lane;
            }
        }
    }
};

template <class After>
void Gauss::run_interior8(const resample_module* m, const int16_t* d, int64_t& ofs, int64_t step, int64_t count,
                          int16_t*& out, After&& after) {
    const int n = m->gauss_points, half = n / 2, t = n + 1;
    gauss_windows<8> w;
    w.data_end = count > 0 ? ((ofs + (count - 1) * step) >> 12) - half + t : 0;
    while (count > 0) {
        // A last group of fewer than eight repeats its last position in the
        // lanes it does not need and keeps only its own outputs.
        const int live = count < 8 ? static_cast<int>(count) : 8;
        uint32_t o[8];
        int idx[8];
        const float* g[8];
        const float* f[8];
        for (int j = 0; j < 8; j++) {
            o[j] = static_cast<uint32_t>(ofs + (j < live ? j : live - 1) * step);
            idx[j] = static_cast<int>(o[j] >> 12);
            g[j] = m->gauss_rows[o[j] & 0xfff];
        }
        w.pick(d, idx, half, t, f);
        __m128 ya, yb;
        gauss8_kernel::sums(f, g, t, ya, yb);
        if (live == 8) {
            gauss8_kernel::store(ya, yb, out);
        } else {
            int16_t part[8];
            gauss8_kernel::store(ya, yb, part);
            std::memcpy(out, part, sizeof(int16_t) * static_cast<size_t>(live));
        }
        out += live;
        ofs += live * step;
        count -= live;
        after(out);
    }
}
#endif

#if defined(__x86_64__) || defined(__i386__)
// One batch of sixteen outputs at the positions o[0..16) (a last batch of
// fewer repeats its last position in the lanes it does not need), of which
// the first `live` are written to out.
GAUSS_AVX2 __attribute__((always_inline)) inline void gauss_batch16(const resample_module* m, const int16_t* d,
                                                                    gauss_windows<16>& w, const uint32_t* o, int live,
                                                                    int16_t* out) {
    const int n = m->gauss_points, half = n / 2, t = n + 1;
    int idx[16];
    const float* g[16];
    const float* f[16];
    for (int j = 0; j < 16; j++) {
        idx[j] = static_cast<int>(o[j] >> 12);
        g[j] = m->gauss_rows[o[j] & 0xfff];
    }
    w.pick(d, idx, half, t, f);
    __m256 y0, y1;
    gauss16_kernel::sums(f, g, t, y0, y1);
    if (live == 16) {
        gauss16_kernel::store(y0, out);
        gauss16_kernel::store(y1, out + 8);
    } else {
        int16_t part[16];
        gauss16_kernel::store(y0, part);
        gauss16_kernel::store(y1, part + 8);
        std::memcpy(out, part, sizeof(int16_t) * static_cast<size_t>(live));
    }
}

template <class After>
GAUSS_AVX2 void Gauss::run_interior16(const resample_module* m, const int16_t* d, int64_t& ofs, int64_t step,
                                      int64_t count, int16_t*& out, After&& after) {
    const int n = m->gauss_points, half = n / 2, t = n + 1;
    gauss_windows<16> w;
    w.data_end = count > 0 ? ((ofs + (count - 1) * step) >> 12) - half + t : 0;
    while (count > 0) {
        const int live = count < 16 ? static_cast<int>(count) : 16;
        uint32_t o[16];
        for (int j = 0; j < 16; j++) o[j] = static_cast<uint32_t>(ofs + (j < live ? j : live - 1) * step);
        gauss_batch16(m, d, w, o, live, out);
        // The later stage sees the outputs eight at a time, as from the
        // eight-output loop.
        if (live > 8) after(out + 8);
        out += live;
        ofs += live * step;
        count -= live;
        after(out);
    }
}
#endif

#if defined(__x86_64__) || defined(__i386__)
// Outputs at interior positions pos[0 .. count) in ascending order (not a
// fixed step), sixteen at a time as run_interior16 takes them, from the same
// float copy of a stretch of the samples.
GAUSS_AVX2 inline void gauss_positions16(const resample_module* m, const int16_t* d, const uint32_t* pos,
                                         int64_t count, int16_t* out) {
    const int n = m->gauss_points, half = n / 2, t = n + 1;
    gauss_windows<16> w;
    w.data_end = count > 0 ? static_cast<int64_t>(pos[count - 1] >> 12) - half + t : 0;
    for (int64_t i = 0; i < count; i += 16) {
        const int live = count - i < 16 ? static_cast<int>(count - i) : 16;
        uint32_t o[16];
        for (int j = 0; j < 16; j++) o[j] = pos[i + (j < live ? j : live - 1)];
        gauss_batch16(m, d, w, o, live, out + i);
    }
}
#endif

struct Newton {
    static int16_t at(const resample_module* m, const int16_t* d, uint32_t ofs, const resample_bounds& b) {
        const int n = m->newton_order;
        const int i = static_cast<int>(ofs >> 12);
        int right = 2 * (static_cast<int>(b.data_length >> 12) - i) - 3;
        if (right < 1) right = 1;
        int mm = 2 * i + 1 < right ? 2 * i + 1 : right;
        if (mm < n) return newton_edge<double>(m, d, ofs, mm);
        const double* diag = newton_coefficients(m, d, i - n / 2, n);
        double x = (ofs & 0xfff) / 4096.0 + n / 2;
        double y = diag[n];
        for (int k = n - 1; k >= 1; k--) y = y * (x - k) + diag[k];
        y = y * x + diag[0];
        return clamp16(static_cast<int64_t>(y));
    }
};

}  // namespace interp
