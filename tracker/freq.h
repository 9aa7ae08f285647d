// Pitch analysis for the module converter.
#pragma once
#include <cstdint>

#include "core/context.h"

struct freq_module {
    int32_t reserved;
};

freq_module* new_freq(mldn_struct* c);
void destroy_freq(mldn_struct* c, freq_module* m);
