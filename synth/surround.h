// Doubled voices: the surround-chorus partner that every note-on gets with
// opt_surround_chorus (new_chorus_voice_alternate, declared in player.h),
// and two further doublings offered to callers that want them.
#pragma once

#include "core/context.h"

// A detuned copy of voice v panned to an edge of the stereo field.
void new_chorus_voice(mldn_struct* c, int v, int level);
// A copy of voice v delayed by the delay effect's centre time, when it
// would be loud enough to hear.
void new_delay_voice(mldn_struct* c, int v, int level);
