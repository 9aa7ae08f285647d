// Voice mixing, envelopes and tremolo.
#pragma once
#include <cstdint>

#include "core/context.h"

struct mix_module {
    int32_t reserved;
    // Shortest time a sustained note holds before it decays, in ms; 0 holds
    // for ever. Option -m.
    int32_t min_sustain_time;
};

mix_module* new_mix(mldn_struct* c);
void destroy_mix(mldn_struct* c, mix_module* m);
