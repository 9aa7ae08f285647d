// Tone banks, drum sets and instruments.
#pragma once
#include <cstdint>

#include "core/context.h"

struct instrum_module {
    int32_t reserved;
};

instrum_module* new_instrum(mldn_struct* c);
void destroy_instrum(mldn_struct* c, instrum_module* m);
