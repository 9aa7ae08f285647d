// The GS effect-status records as song input keeps them: their start values
// at every song, the macro presets, and the operations that derive the
// working values (ratios, times in samples, filter coefficients) from the
// message values. The records themselves are fields of the effects module
// (synth/reverb.h).
#pragma once
#include <cstdint>

#include "core/context.h"
#include "core/effect_record.h"

// Time tables the GS values index (ms, ms, Hz).
extern const double delay_time_center_table[116];
extern const double pre_delay_time_table[128];
extern const double rate1_table[128];
// Pre-LPF gain (dB) by pre-LPF step 0..7.
extern const double gs_system_effect_hsf_gain_table[8];

extern const uint8_t reverb_macro_presets[8][6];
extern const uint8_t chorus_macro_presets[8][8];
extern const uint8_t delay_macro_presets[10][10];

// The output rate the derived values are computed for.
int32_t effect_status_rate(mldn_struct* c);

void init_reverb_status(mldn_struct* c);
void recompute_reverb_status(mldn_struct* c);
void set_reverb_macro(mldn_struct* c, int macro);

void init_delay_status(mldn_struct* c);
void recompute_delay_status(mldn_struct* c);
void set_delay_macro(mldn_struct* c, int macro);

void init_chorus_status(mldn_struct* c);
void recompute_chorus_status(mldn_struct* c);
void set_chorus_macro(mldn_struct* c, int macro);

void init_eq_status(mldn_struct* c);
void recompute_eq_status(mldn_struct* c);

void init_insertion_effect_status(mldn_struct* c);
void set_insertion_effect_default_parameter(mldn_struct* c);
void recompute_insertion_effect(mldn_struct* c);
// A new equalizer parameter block (owned by the effect list it joins).
eq2_info* conv_gs_ie_to_eq2(mldn_struct* c, const insertion_effect_status* ie);

// Clears the chorus-text detection at a track start.
void clear_chorus_text_state(mldn_struct* c);
