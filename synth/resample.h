// Sample interpolation: the six interpolators, the current choice and its
// parameters, and the resampling entry points.
#pragma once
#include <cstdint>

#include "core/context.h"

struct sample;

// Interpolation types, in the order of the option numbers.
enum resampler_type {
    RESAMPLE_CSPLINE = 0,
    RESAMPLE_LAGRANGE = 1,
    RESAMPLE_GAUSS = 2,
    RESAMPLE_NEWTON = 3,
    RESAMPLE_LINEAR = 4,
    RESAMPLE_NONE = 5,
};

struct resample_bounds {
    uint32_t first_valid;  // 12 fraction bits
    uint32_t last_valid;
    uint32_t data_length;
};

using resampler_t = int (*)(mldn_struct* c, const int16_t* data, uint32_t ofs, const resample_bounds* rec);

constexpr int GAUSS_POINTS_MAX = 34;
constexpr int NEWTON_TABLE_SIZE = 60;
constexpr int RESAMPLE_BUFFER_SIZE = 4096;

// The sums of the last window the lower-order edge formula met. They depend
// only on the window's samples, the order and the accumulator type, not on
// the fraction, and successive outputs of a voice often share a window (a
// note below its root pitch, the frames before a loop end near the data end).
// The Newton interpolator's divided-difference table, kept across outputs.
// Entry [k][p] is the k-th difference of the samples at p - k .. p, counted
// from `origin` in the data. It depends only on those samples, so a window
// that moves on by u samples keeps all but u entries of each row, and every
// output of a voice below its root pitch shares the window with the one
// before: at the highest orders rebuilding the table would be the whole cost.
// A copy of the covered samples guards against other data at the same
// address.
constexpr int NEWTON_ROW = 128;
struct newton_table_cache {
    const int16_t* data;  // nullptr: empty
    int64_t origin;       // data index of column 0
    int32_t order;
    int32_t first, last;  // columns of the current window: last = first + order
    int16_t samples[NEWTON_ROW];
    double diag[NEWTON_TABLE_SIZE];  // [k][first + k], the current window's coefficients
    double table[NEWTON_TABLE_SIZE - 2][NEWTON_ROW];
};

struct edge_sums_cache {
    int32_t order;  // 0: empty
    int32_t wide;   // the sums were taken in double (1) or in float (0)
    int16_t window[NEWTON_TABLE_SIZE];
    double sums[NEWTON_TABLE_SIZE];  // float sums are held exactly
};

// The edge formula's sums for the frames of one sample's data where the
// Gauss window would pass an end of the data: they depend only on the data,
// and a loop whose end lies near the data end meets the same frames on every
// pass, as every note of the sample does (and a sample of a few frames has
// nothing but such frames). Slot i < first holds frame i, slot first + k - 1
// the frame k before the end (first = the Gauss width / 2). An entry belongs
// to a data address and length and keeps a copy of the data its windows
// cover, so that other data at the same address is not taken for the old.
constexpr int EDGE_DEPTH_MAX = (GAUSS_POINTS_MAX + 2) / 2;
constexpr int EDGE_SLOTS_MAX = GAUSS_POINTS_MAX / 2 + EDGE_DEPTH_MAX;
constexpr int EDGE_TABLE_ENTRIES = 64;
struct edge_table_entry {
    const int16_t* data;  // nullptr: empty
    uint32_t frames;
    int32_t points;       // the Gauss width it was made for
    uint64_t ready;       // bit s: sums[s] filled
    int16_t head[GAUSS_POINTS_MAX + 1];  // data[0 ..] and data[.. frames] as the windows see them
    int16_t tail[2 * EDGE_DEPTH_MAX];
    float sums[EDGE_SLOTS_MAX][GAUSS_POINTS_MAX + 1];
};

struct resample_module {
    int32_t reserved;
    int (*get_current_resampler)(mldn_struct* c);
    int (*set_current_resampler)(mldn_struct* c, int type);
    void (*initialize_resampler_coeffs)(mldn_struct* c);
    int (*set_resampler_parm)(mldn_struct* c, int val);
    int (*do_resamplation)(mldn_struct* c, const int16_t* data, uint32_t ofs, const resample_bounds* rec);
    int16_t* (*resample_voice)(mldn_struct* c, int v, int32_t* countptr);
    void (*pre_resample)(mldn_struct* c, sample* sp);

    float newt_coeffs[58][58];
    float newt_coeffs_t[58][58];  // transposed: [j][k]
    float* gauss_rows[4096];
    float* gauss_block;  // the rows' storage
    int32_t gauss_points;
    int32_t newton_order;
    int32_t newton_max_order;
    double newt_recip[NEWTON_TABLE_SIZE];
    int32_t current_type;  // resampler_type in use
    resampler_t current_resampler;
    int16_t resampled_buffer[RESAMPLE_BUFFER_SIZE];
    int32_t resampled_count;
    mutable edge_sums_cache edge_cache;  // a memo, not part of the module's settings
    newton_table_cache* newton_cache;    // likewise
    edge_table_entry* edge_table;        // EDGE_TABLE_ENTRIES entries, made with the Gauss rows
    // The batched Gauss path in use: 0 one output at a time (as on
    // processors without SSE2), 1 eight at a time with SSE2, 2 sixteen at a
    // time with AVX2 (chosen where the CPU has it). All give the same bits.
    int32_t gauss_vector_level;
};

resample_module* new_resample(mldn_struct* c);
void destroy_resample(mldn_struct* c, resample_module* m);

int get_current_resampler(mldn_struct* c);
int set_current_resampler(mldn_struct* c, int type);
void initialize_resampler_coeffs(mldn_struct* c);
int set_resampler_parm(mldn_struct* c, int val);
int do_resamplation(mldn_struct* c, const int16_t* data, uint32_t ofs, const resample_bounds* rec);
int16_t* resample_voice(mldn_struct* c, int v, int32_t* countptr);
// n outputs of the current interpolator at ofs, ofs + step, ... (every
// position inside the data), clamped to 16 bits: the values
// do_resamplation gives one at a time, the Gauss interpolator batched.
void do_resamplation_run(mldn_struct* c, const int16_t* data, uint32_t ofs, uint64_t step, int32_t n,
                         const resample_bounds* rec, int16_t* out);
// out[i] = the current interpolation at pos[i] (ascending), clamped to 16
// bits, as do_resamplation gives it one position at a time.
void do_resamplation_at(mldn_struct* c, const int16_t* data, const uint32_t* pos, int32_t n,
                        const resample_bounds* rec, int16_t* out);
// The edge table entry for a sample's data under the current Gauss width,
// made empty when it held other data; nullptr when there is no table.
edge_table_entry* find_edge_table(const resample_module* m, const int16_t* data, uint32_t data_length);

// The six interpolators, by value at a 12-bit fixed-point position.
int resample_cspline(mldn_struct* c, const int16_t* data, uint32_t ofs, const resample_bounds* rec);
int resample_lagrange(mldn_struct* c, const int16_t* data, uint32_t ofs, const resample_bounds* rec);
int resample_gauss(mldn_struct* c, const int16_t* data, uint32_t ofs, const resample_bounds* rec);
int resample_newton(mldn_struct* c, const int16_t* data, uint32_t ofs, const resample_bounds* rec);
// The coefficients of the Newton polynomial through data[at .. at + order]
// (order at most 57), from the module's table.
const double* newton_coefficients(const resample_module* m, const int16_t* data, int64_t at, int order);
int resample_linear(mldn_struct* c, const int16_t* data, uint32_t ofs, const resample_bounds* rec);
int resample_none(mldn_struct* c, const int16_t* data, uint32_t ofs, const resample_bounds* rec);
