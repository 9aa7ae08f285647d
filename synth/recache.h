// Pre-resampled note cache.
#pragma once
#include <cstdint>

#include "core/context.h"

struct recache_module {
    int32_t reserved;
    int32_t cache_size;  // bytes; 0 turns the cache off
};

recache_module* new_recache(mldn_struct* c);
void destroy_recache(mldn_struct* c, recache_module* m);
