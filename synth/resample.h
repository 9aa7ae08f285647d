// Sample interpolation.
#pragma once
#include <cstdint>

#include "core/context.h"

struct resample_module {
    int32_t reserved;
};

resample_module* new_resample(mldn_struct* c);
void destroy_resample(mldn_struct* c, resample_module* m);
