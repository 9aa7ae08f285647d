// Gain curves of GS-style sound modules, indexed 0..127.
#pragma once

extern double sc_vel_table[128];
extern double sc_vol_table[128];
extern double sc_pan_table[128];
extern double sc_drum_level_table[128];

void init_sc_tables();
