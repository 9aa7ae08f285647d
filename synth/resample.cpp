/*
 * Selects one of six sample interpolators and prepares the tables that the Gauss and Newton ones
 * read. A resample_module holds the selection, the orders, the tables and two caches that the
 * interpolators fill as they go, so its state changes even while samples are being read.
 * new_resample builds the Newton tables at once, but the Gauss table exists only after
 * initialize_resampler_coeffs, which must run again when the point count changes. Interpolation
 * goes through the function pointer chosen by set_current_resampler.
 */
#include "synth/resample.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "core/cpu_features.h"
#include "synth/interpolate.h"
#include "synth/pre_resample.h"

namespace {

// These forwards give new_resample functions to store in the module's pointers.
int mx_get_current_resampler(mldn_struct* c) { return get_current_resampler(c); }
int mx_set_current_resampler(mldn_struct* c, int t) { return set_current_resampler(c, t); }
void mx_initialize_resampler_coeffs(mldn_struct* c) { initialize_resampler_coeffs(c); }
int mx_set_resampler_parm(mldn_struct* c, int v) { return set_resampler_parm(c, v); }
int mx_do_resamplation(mldn_struct* c, const int16_t* d, uint32_t o, const resample_bounds* r) {
    return do_resamplation(c, d, o, r);
}
int16_t* mx_resample_voice(mldn_struct* c, int v, int32_t* n) { return resample_voice(c, v, n); }
void mx_pre_resample(mldn_struct* c, sample* sp) { pre_resample(c, sp); }

// The position is the type number that set_current_resampler takes and get_current_resampler
// returns, so the order matters.
const resampler_t resamplers[6] = {resample_cspline, resample_lagrange, resample_gauss,
                                   resample_newton,  resample_linear,   resample_none};

// Builds a lower triangular table for orders up to 57, so that Newton's divided differences can be
// computed as weighted sums of samples.
void init_newton_tables(resample_module* m) {
    double fact[58];
    fact[0] = 1;
    for (int i = 1; i < 58; i++) fact[i] = fact[i - 1] * i;
    for (int i = 0; i < 58; i++)
        for (int j = 0; j < 58; j++) {
            if (j > i) {
                m->newt_coeffs[i][j] = 0;
                continue;
            }
            // (-1)^(i-j) C(i, j) / i!
            double binom = fact[i] / (fact[j] * fact[i - j]);
            // For i = 2 the row is 0.5, -1, 0.5, the second difference divided by 2!.
            double v = binom / fact[i];
            m->newt_coeffs[i][j] = static_cast<float>(((i - j) & 1) ? -v : v);
        }
    for (int i = 0; i < 58; i++)
        for (int j = 0; j < 58; j++) m->newt_coeffs_t[j][i] = m->newt_coeffs[i][j];
    // Entry 0 is a placeholder that avoids dividing by zero; the differences start at order 1.
    m->newt_recip[0] = 0;
    for (int k = 1; k < NEWTON_TABLE_SIZE; k++) m->newt_recip[k] = 1.0 / k;
}

// Builds 4096 rows, one for each 12-bit fraction, of n + 1 weights. Weight k is the product over
// every other j of sin(x - z[j]) / sin(z[k] - z[j]). In row 0 this gives 1 at the middle point and
// 0 elsewhere, so a whole position returns the sample itself. n must not exceed GAUSS_POINTS_MAX.
void initialize_gauss_table(mldn_struct* c, int n) {
    resample_module* m = c->resample;
    const double four_pi = 12.566370614359172;
    double z[GAUSS_POINTS_MAX + 1];
    double zsin_[2 * GAUSS_POINTS_MAX + 1];
    // Points at the middle of the array so that k - j can index it from -n to n.
    double* zsin = zsin_ + GAUSS_POINTS_MAX;
    for (int k = 0; k <= n; k++) z[k] = k / four_pi;
    for (int k = -n; k <= n; k++) zsin[k] = std::sin(k / four_pi);
    // Four floats more than the rows need: the batched sums read whole
    // blocks of four terms and drop the ones past a row's end.
    const size_t floats = static_cast<size_t>(n + 1) * 4096;
    m->gauss_block = static_cast<float*>(safe_realloc(c, m->gauss_block, sizeof(float) * (floats + 4)));
    for (size_t k = floats; k < floats + 4; k++) m->gauss_block[k] = 0;
    float* g = m->gauss_block;
    if (m->edge_table == nullptr)
        m->edge_table = static_cast<edge_table_entry*>(safe_malloc(c, sizeof(edge_table_entry) * EDGE_TABLE_ENTRIES));
    // The edge entries belong to the old point count, so they are all dropped.
    for (int k = 0; k < EDGE_TABLE_ENTRIES; k++) m->edge_table[k].data = nullptr;
    const int n_half = n / 2;
    // sin(x - z[j]) for all j comes from two sines per row by the angle
    // difference identity, instead of n + 1 calls.
    double cz[GAUSS_POINTS_MAX + 1], sz[GAUSS_POINTS_MAX + 1];
    for (int j = 0; j <= n; j++) {
        cz[j] = std::cos(z[j]);
        sz[j] = std::sin(z[j]);
    }
    for (int mi = 0; mi < 4096; mi++) {
        double x = (mi / 4096.0 + n_half) / four_pi;
        double sx = std::sin(x), cx = std::cos(x);
        double sdiff[GAUSS_POINTS_MAX + 1];
        for (int j = 0; j <= n; j++) sdiff[j] = sx * cz[j] - cx * sz[j];
        m->gauss_rows[mi] = g;
        for (int k = 0; k <= n; k++) {
            double w = 1.0;
            for (int j = 0; j <= n; j++)
                if (j != k) w *= sdiff[j] / zsin[k - j];
            *g++ = static_cast<float>(w);
        }
    }
}

// Columns [from, to] of every row up to `order`, the rows below complete
// there. Each entry takes the two operations of the in-place recurrence
// t[j] = (t[j] - t[j - 1]) / k, so the table holds the bits a table rebuilt
// for the window would hold.
void fill_newton_columns(const resample_module* m, newton_table_cache& nc, int from, int to, int order) {
    for (int p = from; p <= to; p++) nc.table[0][p] = nc.samples[p];
    for (int k = 1; k <= order; k++) {
        const double* prev = nc.table[k - 1];
        double* row = nc.table[k];
        const double r = m->newt_recip[k];
        // A difference of order k needs k samples before it, so its row starts at column first +
        // k: with first = 3, row 2 starts at column 5.
        const int lo = from > nc.first + k ? from : nc.first + k;
        for (int p = lo; p <= to; p++) row[p] = (prev[p] - prev[p - 1]) * r;
    }
}

}  // namespace

// Returns the divided differences of data[at .. at + order], reusing the last window when the new
// one starts at or a little after it. At order 11, moving from 100 to 103 compares the 9 shared
// samples and adds 3 columns. The result lives in the shared cache and holds until the next call.
const double* newton_coefficients(const resample_module* m, const int16_t* data, int64_t at, int order) {
    newton_table_cache& nc = *m->newton_cache;
    const size_t wbytes = static_cast<size_t>(order + 1) * sizeof(int16_t);
    const int64_t u = at - (nc.origin + nc.first);
    if (nc.data == data && nc.order == order && u >= 0 && u <= order) {
        const int first = nc.first + static_cast<int>(u);
        // When the row has no room for the new window, the table is rebuilt from column 0.
        if (first + order < NEWTON_ROW) {
            // The samples the two windows share must still be the data's.
            const size_t shared = static_cast<size_t>(order + 1 - u) * sizeof(int16_t);
            if (std::memcmp(nc.samples + first, data + at, shared) == 0) {
                // For an unmoved window the comparison covered every sample, so the old result
                // still holds.
                if (u == 0) return nc.diag;
                const int old_last = nc.last;
                nc.first = first;
                nc.last = first + order;
                std::memcpy(nc.samples + old_last + 1, data + at + (order + 1 - u), static_cast<size_t>(u) * sizeof(int16_t));
                // Row k keeps its entries from column first + k on; only
                // the new columns are filled.
                fill_newton_columns(m, nc, old_last + 1, nc.last, order);
                for (int k = 0; k <= order; k++) nc.diag[k] = nc.table[k][first + k];
                return nc.diag;
            }
        }
    }
    // A new window: column 0 is its first sample.
    nc.data = data;
    nc.origin = at;
    nc.order = order;
    nc.first = 0;
    nc.last = order;
    std::memcpy(nc.samples, data + at, wbytes);
    fill_newton_columns(m, nc, 0, order, order);
    for (int k = 0; k <= order; k++) nc.diag[k] = nc.table[k][k];
    return nc.diag;
}

// Returns the one slot this sample hashes to, or null before the first Gauss table is built. A
// mismatch takes over the slot and clears ready, so its old contents are not used for the new
// sample.
edge_table_entry* find_edge_table(const resample_module* m, const int16_t* data, uint32_t data_length) {
    if (m->edge_table == nullptr) return nullptr;
    const int n = m->gauss_points, depth = (n + 2) / 2;
    const int64_t frames = data_length >> 12;
    // The left windows lie in data[0 .. n], the right ones in
    // data[frames - 2 depth + 2 .. frames], both cut to the data.
    const int64_t head_n = std::min<int64_t>(n, frames) + 1;
    // With n = 25 and 1000 frames, depth is 13, the head has 26 samples and the tail starts at
    // 976.
    const int64_t tail_at = std::max<int64_t>(0, frames - 2 * depth + 2);
    const size_t head_bytes = sizeof(int16_t) * static_cast<size_t>(head_n);
    const size_t tail_bytes = sizeof(int16_t) * static_cast<size_t>(frames + 1 - tail_at);
    const uintptr_t key = reinterpret_cast<uintptr_t>(data) >> 4;
    edge_table_entry& e = m->edge_table[(key ^ (key >> 7) ^ static_cast<uintptr_t>(frames)) % EDGE_TABLE_ENTRIES];
    // The address alone is not enough, since freed memory may come back holding another sample;
    // the stored edges are compared too.
    if (e.data != data || e.frames != frames || e.points != n || std::memcmp(e.head, data, head_bytes) != 0 ||
        std::memcmp(e.tail, data + tail_at, tail_bytes) != 0) {
        e.data = data;
        e.frames = static_cast<uint32_t>(frames);
        e.points = n;
        e.ready = 0;
        std::memcpy(e.head, data, head_bytes);
        std::memcpy(e.tail, data + tail_at, tail_bytes);
    }
    return &e;
}

int get_current_resampler(mldn_struct* c) {
    resample_module* m = c->resample;
    for (int i = 0; i < 6; i++)
        if (m->current_resampler == resamplers[i]) return i;
    return 0;
}

// A type out of range returns -1 and leaves the selection as it was.
int set_current_resampler(mldn_struct* c, int type) {
    if (type < 0 || type > 5) return -1;
    c->resample->current_type = type;
    c->resample->current_resampler = resamplers[type];
    return 0;
}

void initialize_resampler_coeffs(mldn_struct* c) { initialize_gauss_table(c, c->resample->gauss_points); }

// Applies to the current resampler, so select that first; the types without a parameter accept any
// value and return 0. For Gauss only the count changes here, and the table must then be rebuilt.
int set_resampler_parm(mldn_struct* c, int val) {
    resample_module* m = c->resample;
    if (m->current_resampler == resample_gauss) {
        if (val < 1 || val > GAUSS_POINTS_MAX) return -1;
        m->gauss_points = val;
    } else if (m->current_resampler == resample_newton) {
        // The table grows by two orders at a time from an odd order.
        if (val < 1 || val > 57 || !(val & 1)) return -1;
        m->newton_order = val;
        // The highest order grows with the chosen one but stays between it and 57: 35 gives 53, 1
        // stays 1, and 45 is cut to 57.
        int mx = static_cast<int>(val * 1.57730263158 - 1.875328947);
        if (mx < val) mx = val;
        if (mx > 57) mx = 57;
        m->newton_max_order = mx;
    }
    return 0;
}

int do_resamplation(mldn_struct* c, const int16_t* data, uint32_t ofs, const resample_bounds* rec) {
    return c->resample->current_resampler(c, data, ofs, rec);
}

int resample_cspline(mldn_struct* c, const int16_t* d, uint32_t o, const resample_bounds* r) {
    return interp::CSpline::at(c->resample, d, o, *r);
}
int resample_lagrange(mldn_struct* c, const int16_t* d, uint32_t o, const resample_bounds* r) {
    return interp::Lagrange::at(c->resample, d, o, *r);
}
int resample_gauss(mldn_struct* c, const int16_t* d, uint32_t o, const resample_bounds* r) {
    return interp::Gauss::at(c->resample, d, o, *r);
}
int resample_newton(mldn_struct* c, const int16_t* d, uint32_t o, const resample_bounds* r) {
    return interp::Newton::at(c->resample, d, o, *r);
}
int resample_linear(mldn_struct* c, const int16_t* d, uint32_t o, const resample_bounds* r) {
    return interp::Linear::at(c->resample, d, o, *r);
}
int resample_none(mldn_struct* c, const int16_t* d, uint32_t o, const resample_bounds* r) {
    return interp::None::at(c->resample, d, o, *r);
}

// Clearing the module first matters: the null table pointers tell later code that nothing is
// allocated yet.
resample_module* new_resample(mldn_struct* c) {
    auto* m = static_cast<resample_module*>(safe_malloc(c, sizeof(resample_module)));
    std::memset(static_cast<void*>(m), 0, sizeof(*m));
    m->get_current_resampler = mx_get_current_resampler;
    m->set_current_resampler = mx_set_current_resampler;
    m->initialize_resampler_coeffs = mx_initialize_resampler_coeffs;
    m->set_resampler_parm = mx_set_resampler_parm;
    m->do_resamplation = mx_do_resamplation;
    m->resample_voice = mx_resample_voice;
    m->pre_resample = mx_pre_resample;
    m->gauss_points = 25;
    m->newton_order = 11;
    m->newton_max_order = 13;
    m->current_type = RESAMPLE_GAUSS;
    m->current_resampler = resample_gauss;
#if defined(__SSE2__)
    // 0 is portable code and 2 needs AVX2; a build without SSE2 keeps the cleared 0.
    m->gauss_vector_level = cpu_portable_only() ? 0 : cpu_has_avx2() ? 2 : 1;
#endif
    init_newton_tables(m);
    m->newton_cache = static_cast<newton_table_cache*>(safe_malloc(c, sizeof(newton_table_cache)));
    std::memset(static_cast<void*>(m->newton_cache), 0, sizeof(newton_table_cache));
    return m;
}

// gauss_rows needs no free of its own, as it points into gauss_block; tables never built are null,
// which free accepts.
void destroy_resample(mldn_struct*, resample_module* m) {
    std::free(m->gauss_block);
    std::free(m->edge_table);
    std::free(m->newton_cache);
    std::free(m);
}
