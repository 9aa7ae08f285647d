// Voice mixing, envelopes and tremolo.
#pragma once
#include <cstdint>

#include "core/context.h"

struct mix_module {
    int32_t reserved;
    void (*mix_voice)(mldn_struct* c, int32_t* buf, int v, int32_t count);
    int (*recompute_envelope)(mldn_struct* c, int v);
    int (*apply_envelope_to_amp)(mldn_struct* c, int v);
    int (*recompute_modulation_envelope)(mldn_struct* c, int v);
    int (*apply_modulation_envelope)(mldn_struct* c, int v);
    // Shortest time a sustained note holds before it decays, in ms; 0 holds
    // for ever. Option -m.
    int32_t min_sustain_time;
    int32_t voice_buffer[4096];
};

mix_module* new_mix(mldn_struct* c);
void destroy_mix(mldn_struct* c, mix_module* m);
