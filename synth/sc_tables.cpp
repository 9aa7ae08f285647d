// GS-style modules answer velocity, volume and expression on a squared
// (about 40 log10 dB) curve, the same perceptual scale as
// perceived_vol_table, and pan with a constant-power sine law. The pan table
// is scaled to 128 at full so that a hard-panned voice gets A / 2^20 from
// A x 128 / 2^27, as the mixer's arithmetic expects; the centre entry is
// 128 sin(pi/4)-ish, which keeps the summed power constant across the field.
#include "synth/sc_tables.h"

#include <cmath>

double sc_vel_table[128];
double sc_vol_table[128];
double sc_pan_table[128];
double sc_drum_level_table[128];

namespace {
struct sc_tables_init {
    sc_tables_init() { init_sc_tables(); }
} sc_tables_init_instance;
}  // namespace

void init_sc_tables() {
    for (int i = 0; i < 128; i++) {
        double x = i / 127.0;
        // 127 x^2 keeps the tables on the scale of perceived_vol_table.
        sc_vel_table[i] = 127.0 * x * x;
        sc_vol_table[i] = 127.0 * x * x;
        sc_drum_level_table[i] = 127.0 * x * x;
        sc_pan_table[i] = 128.0 * std::sin(M_PI / 2.0 * x);
    }
    sc_drum_level_table[0] = 1e-9;  // a ratio of two levels must not divide by zero
}
