// Pre-resampled note cache.
#pragma once
#include <cstdint>

#include "core/context.h"

struct recache_module {
    int32_t reserved;
};

recache_module* new_recache(mldn_struct* c);
void destroy_recache(mldn_struct* c, recache_module* m);
