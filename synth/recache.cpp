#include "synth/recache.h"

#include <cstdlib>

#include "core/common.h"

namespace {
void mx_resamp_cache_reset(mldn_struct* c) { resamp_cache_reset(c); }
}  // namespace

recache_module* new_recache(mldn_struct* c) {
    auto* m = static_cast<recache_module*>(safe_malloc(c, sizeof(recache_module)));
    *m = recache_module{};
    m->cache_size = 0x200000;
    m->resamp_cache_reset = mx_resamp_cache_reset;
    return m;
}

void destroy_recache(mldn_struct*, recache_module* m) { std::free(m); }

// The cache itself arrives with the synthesis engine; until then there is
// nothing to empty.
void resamp_cache_reset(mldn_struct*) {}
