// Pitch and chord detection of module samples for the module converter:
// the magnitude spectrum (a real FFT of a length tied to the sample rate)
// is summed per MIDI pitch; three peaks that form a major, minor,
// diminished or fourth chord give the chord's root, else a cepstrum of the
// log spectrum, bounded by a zero-crossing estimate, picks the
// fundamental. The result is the weighted centre of the chosen pitch's
// spectrum bins, in hertz.
#pragma once
#include <cstdint>

#include "core/context.h"

struct sample;

constexpr int FREQ_PITCHES = 129;
constexpr double DEFAULT_SAMPLE_FREQUENCY = 260.0;

struct freq_module {
    int32_t reserved;
    const float* pitch_freq_table;     // 440 x 2^((p - 69) / 12), p = 0..128
    const float* pitch_freq_ub_table;  // x 2^(1/24)
    const float* pitch_freq_lb_table;  // / 2^(1/24)
    const int32_t* chord_table;        // [4 types][3 subtypes][3 intervals]
    double (*freq_fourier)(mldn_struct* c, sample* sp, int* chord);
    int (*assign_pitch_to_freq)(mldn_struct* c, float f);
    float* fft_data;
    float* magnitudes;
    float* log_spectrum;
    float* cepstrum_power;
    int32_t* ip;
    float* w;
    int32_t fft_size;
    int32_t bin_rate;  // the sample rate bin_pitch was made for
    float pitch_max[FREQ_PITCHES];
    double pitch_sum[FREQ_PITCHES];
    double cepstrum_sum[FREQ_PITCHES];
    int32_t* bin_pitch;
};

freq_module* new_freq(mldn_struct* c);
void destroy_freq(mldn_struct* c, freq_module* m);

double freq_fourier(mldn_struct* c, sample* sp, int* chord);
int assign_pitch_to_freq(mldn_struct* c, float f);
int freq_initialize_fft_arrays(mldn_struct* c, sample* sp);
int assign_chord(mldn_struct* c, const double* pitch_sum, int* chord);
// Interval f of chord type t, subtype j.
inline int chord_interval(const freq_module* m, int t, int j, int f) { return m->chord_table[(t * 3 + j) * 3 + f]; }
