/*
 * Fills the global arrays that turn note numbers, bend steps and volume positions into frequencies
 * and factors. The fills do not depend on each other, but each must run before its array is read,
 * as the arrays start out zero. vol_table points at one of the curves, def_vol_table to begin
 * with.
 */
#include "synth/tables.h"

#include <cmath>

#include "core/random.h"

int32_t freq_table[128];
double bend_fine[256];
double bend_coarse[128];
double def_vol_table[1024];
double gs_vol_table[1024];
double xg_vol_table[1024];
double* vol_table = def_vol_table;
double perceived_vol_table[128];

void init_freq_table(mldn_struct*) {
    for (int i = 0; i < 128; i++) {
        double f = 440.0 * std::pow(2.0, (i - 69) / 12.0);
        // Adding 0.5 rounds to the nearest thousandth: note 60 gives 261626.
        freq_table[i] = static_cast<int32_t>(f * 1000.0 + 0.5);
    }
}

// Temperament tables arrive with the player.
void init_freq_table_tuning(mldn_struct*) {}
void init_freq_table_pytha(mldn_struct*) {}
void init_freq_table_meantone(mldn_struct*) {}
void init_freq_table_pureint(mldn_struct*) {}
void init_freq_table_user(mldn_struct*) {}

void init_bend_fine(mldn_struct*) {
    for (int i = 0; i < 256; i++) bend_fine[i] = std::pow(2.0, i / 12.0 / 256.0);
}

void init_bend_coarse(mldn_struct*) {
    for (int i = 0; i < 128; i++) bend_coarse[i] = std::pow(2.0, i / 12.0);
}

void init_tables(mldn_struct*) {
    // A fixed key makes the random sequence repeat from run to run.
    const uint32_t key[4] = {0x123, 0x234, 0x345, 0x456};
    init_by_array(key, 4);
}

void init_attack_vol_table(mldn_struct*) {}
void init_sb_vol_table(mldn_struct*) {}
void init_convex_vol_table(mldn_struct*) {}

void init_def_vol_table(mldn_struct*) {
    // Runs from 1/64 at index 0 to 1 at index 1023, so it never reaches silence.
    for (int i = 0; i < 1024; i++) def_vol_table[i] = std::pow(2.0, 6.0 * (i / 1023.0 - 1.0));
}

void init_gs_vol_table(mldn_struct*) {
    for (int i = 0; i < 1024; i++) gs_vol_table[i] = std::pow(2.0, 8.0 * (i / 1023.0 - 1.0));
}

void init_perceived_vol_table(mldn_struct*) {
    for (int i = 0; i < 128; i++) perceived_vol_table[i] = 127.0 * std::pow(i / 127.0, 1.66096404744);
}
