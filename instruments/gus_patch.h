// GUS patch files (".pat", also compressed): the instrument format that the
// configuration's patch lines name by default.
#pragma once
#include <cstdint>

#include "core/context.h"

struct instrument;
struct tone_bank;

// Reads patch `name` into a new instrument of type instrument_gus and enters
// it in the instrument cache, which owns it. `bank` is the bank or drum set
// whose entry tone[prog] asked for it (its options apply), or null for the
// default instrument; `infomsg` is shown before the name (may be null).
// Returns null, after a message, when the patch cannot be read.
instrument* load_gus_instrument(mldn_struct* c, const char* name, tone_bank* bank, int dr, int prog,
                                const char* infomsg);

// Unit conversions shared with the bank overrides.
int32_t gus_convert_envelope_rate(mldn_struct* c, uint8_t rate);
int32_t gus_convert_envelope_offset(uint8_t offset);
int32_t gus_convert_tremolo_sweep(mldn_struct* c, uint8_t sweep);
int32_t gus_convert_tremolo_rate(mldn_struct* c, uint8_t rate);
int32_t gus_convert_vibrato_rate(mldn_struct* c, uint8_t rate);
int32_t gus_convert_vibrato_sweep(mldn_struct* c, uint8_t sweep, int32_t vib_control_ratio);
int32_t gus_calc_rate(mldn_struct* c, int diff, double msec);
int gus_balance_to_panning(int balance);
