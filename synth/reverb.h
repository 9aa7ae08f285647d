// Effects and the effect-status records.
#pragma once
#include <cstdint>

#include "core/context.h"

struct reverb_module {
    int32_t reserved;
};

reverb_module* new_reverb(mldn_struct* c);
void destroy_reverb(mldn_struct* c, reverb_module* m);
