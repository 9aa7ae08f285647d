// Output-stage effects, run by the audio queue on every block just before it
// is converted: whole-mix reverb and chorus (fixed send levels, or reverb for
// mono output), the left/right delay, and noise shaping with dither towards
// 8- or 16-bit output. State lives in the audio-queue module object.
#pragma once
#include <cstdint>

#include "core/context.h"

// Resets the delay history, the shapers (and the dither generator for
// 16-bit output) and the engine's output effects.
void init_effect(mldn_struct* c);
// Applies the output-stage effects to a block in place. The buffer holds a
// whole stereo block (2 * 2^audio_buffer_bits values) even when count is
// shorter.
void do_effect(mldn_struct* c, int32_t* buf, int32_t count);

// Null buffer: clears the delay history. Otherwise delays in place.
void effect_left_right_delay(mldn_struct* c, int32_t* buf, int32_t count);
void init_ns_tap(mldn_struct* c);
void init_ns_tap16(mldn_struct* c);
void ns_shaping8(mldn_struct* c, int32_t* lp, int32_t count);
void ns_shaping16(mldn_struct* c, int32_t* lp, int32_t count);
void ns_shaping16_trad(mldn_struct* c, int32_t* lp, int32_t count);
void ns_shaping16_9(mldn_struct* c, int32_t* lp, int32_t count);
// The stereo 9th-order shaper runs on SSE4.1 where the CPU has it, with the
// same bits as the portable loop; tests turn it off to compare. Returns
// whether it is now on.
bool set_shaper_simd(bool on);
uint32_t frand(mldn_struct* c);
int32_t my_mod(mldn_struct* c, int32_t x, int32_t n);
