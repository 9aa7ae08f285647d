// Load-time resampling of a sample with a fixed note: the data are brought to
// that note at the output rate, so the note later plays with an increment of
// exactly one frame per output sample.
#pragma once
#include "core/context.h"

struct sample;

// Resamples sp->data with the player's current interpolation (linear while
// that is not set up) to freq_table[sp->fixed_note] at the current output
// rate; positions, root frequency, rate and key range follow. Leaves the
// sample unchanged when the result would not fit the 12-bit fixed-point
// range or when its rates make no sense.
void pre_resample(mldn_struct* c, sample* sp);
