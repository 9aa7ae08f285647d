// Per-entry overrides of a loaded instrument (tune, envelope, tremolo,
// vibrato), as the configuration's patch options give them.
#pragma once
#include <cstdint>

#include "core/context.h"

struct instrument;
struct sample;
struct tone_bank_element;
struct quantity_value;

void apply_bank_parameter(mldn_struct* c, instrument* ip, const tone_bank_element* e);

// Frequency scaled for a tune of t semitones (a positive tune raises the
// pitch): value / 2^(t/12), unchanged for 0.
int32_t adjust_tune_freq(int32_t value, float t);
// Envelope rate from the configuration's 0..255 scale at the current output
// rate and control ratio.
int32_t to_rate(mldn_struct* c, int32_t v);
// Envelope level from the configuration's 0..255 scale.
int32_t to_offset(int32_t v);
// 8192 / 2^(v/31).
int32_t to_control(int32_t v);

// Tremolo and vibrato overrides of one sample: sweep, rate, depth each; a
// value of type 0 is unset. Either array may be null.
void apply_bank_lfo(mldn_struct* c, sample* sp, const quantity_value* tremolo, const quantity_value* vibrato);
