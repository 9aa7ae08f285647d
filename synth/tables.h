// Process-wide synthesis tables, built once at start-up.
#pragma once
#include <cstdint>

#include "core/context.h"

extern int32_t freq_table[128];   // thousandths of a hertz, A4 = 440000
// Covers one semitone in 256 steps; index 255 stops just short of the next.
extern double bend_fine[256];     // 2^(i/3072)
// Whole semitones: index 12 gives 2.0.
extern double bend_coarse[128];   // 2^(i/12)
extern double def_vol_table[1024];
extern double gs_vol_table[1024];
extern double xg_vol_table[1024];
// Changing the curve means repointing this, not copying a table.
extern double* vol_table;         // current volume curve
// Maps 0 to 127 onto the same range, bending below a straight line: 64 gives about 41.
extern double perceived_vol_table[128];

void init_freq_table(mldn_struct* c);
void init_freq_table_tuning(mldn_struct* c);
void init_freq_table_pytha(mldn_struct* c);
void init_freq_table_meantone(mldn_struct* c);
void init_freq_table_pureint(mldn_struct* c);
void init_freq_table_user(mldn_struct* c);
void init_bend_fine(mldn_struct* c);
void init_bend_coarse(mldn_struct* c);
// Seeds the random generator; the tables have their own init calls.
void init_tables(mldn_struct* c);
void init_attack_vol_table(mldn_struct* c);
void init_sb_vol_table(mldn_struct* c);
void init_convex_vol_table(mldn_struct* c);
void init_def_vol_table(mldn_struct* c);
void init_gs_vol_table(mldn_struct* c);
void init_perceived_vol_table(mldn_struct* c);
