#include "tracker/mod.h"

#include <cstdlib>

#include "core/common.h"

mod_module* new_mod(mldn_struct* c) {
    auto* m = static_cast<mod_module*>(safe_malloc(c, sizeof(mod_module)));
    *m = mod_module{};
    return m;
}

void destroy_mod(mldn_struct*, mod_module* m) { std::free(m); }
