// Voice mixing, envelopes and tremolo.
#pragma once
#include <cstdint>

#include "core/context.h"

struct mix_module {
    int32_t reserved;
};

mix_module* new_mix(mldn_struct* c);
void destroy_mix(mldn_struct* c, mix_module* m);
