// Process-wide synthesis tables, built once at start-up; read-only after,
// except freq_table (replaced by -Z) and freq_table_tuning (single-note
// tuning messages).
#pragma once
#include <cstdint>

#include "core/context.h"

extern int32_t freq_table[128];  // thousandths of a hertz, A4 = 440000
extern int32_t freq_table_tuning[128][128];
extern int32_t freq_table_pytha[12][128];
extern int32_t freq_table_meantone[24][128];
extern int32_t freq_table_pureint[24][128];
extern int32_t freq_table_user[4][24][128];
extern double bend_fine[256];    // 2^(i/3072)
extern double bend_coarse[128];  // 2^(i/12)
extern double def_vol_table[1024];
extern double gs_vol_table[1024];
extern double* xg_vol_table;
extern double* vol_table;  // current volume curve
extern double perceived_vol_table[128];
extern double attack_vol_table[1024];
extern double sb_vol_table[1024];
extern double convex_vol_table[1024];
extern double triangular_table[257];
extern double log_table[257];
extern const double sine_table[257];
extern const double midi_time_table[128];
extern const double midi_time_table2[128];

void init_freq_table(mldn_struct* c);
void init_freq_table_tuning(mldn_struct* c);
void init_freq_table_pytha(mldn_struct* c);
void init_freq_table_meantone(mldn_struct* c);
void init_freq_table_pureint(mldn_struct* c);
void init_freq_table_user(mldn_struct* c);
void init_bend_fine(mldn_struct* c);
void init_bend_coarse(mldn_struct* c);
void init_tables(mldn_struct* c);
void init_attack_vol_table(mldn_struct* c);
void init_sb_vol_table(mldn_struct* c);
void init_convex_vol_table(mldn_struct* c);
void init_def_vol_table(mldn_struct* c);
void init_gs_vol_table(mldn_struct* c);
void init_perceived_vol_table(mldn_struct* c);
// Every table above, in the order start-up builds them.
void init_synthesis_tables(mldn_struct* c);

// Waveform lookups: the low 10 bits of the phase are one period.
double lookup_sine(int x);
double lookup_triangular(int x);
double lookup_log(int x);
