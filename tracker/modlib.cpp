#include "tracker/modlib.h"

#include <cstdlib>

#include "core/common.h"

modlib_module* new_modlib(mldn_struct* c) {
    auto* m = static_cast<modlib_module*>(safe_malloc(c, sizeof(modlib_module)));
    *m = modlib_module{};
    return m;
}

void destroy_modlib(mldn_struct*, modlib_module* m) { std::free(m); }
