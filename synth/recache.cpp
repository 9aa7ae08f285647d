#include "synth/recache.h"

#include <cstdlib>

#include "core/common.h"

recache_module* new_recache(mldn_struct* c) {
    auto* m = static_cast<recache_module*>(safe_malloc(c, sizeof(recache_module)));
    *m = recache_module{};
    m->cache_size = 2097152;
    return m;
}

void destroy_recache(mldn_struct*, recache_module* m) { std::free(m); }
