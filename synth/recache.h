// Pre-resampled note cache.
#pragma once
#include <cstdint>

#include "core/context.h"

struct recache_module {
    int32_t reserved;
    // Size of the cache block in bytes; 0 or less: no cache. Option -S.
    int32_t cache_size;
    void (*resamp_cache_reset)(mldn_struct* c);
};

recache_module* new_recache(mldn_struct* c);
void destroy_recache(mldn_struct* c, recache_module* m);

// Allocates the cache at its first call and empties it.
void resamp_cache_reset(mldn_struct* c);
