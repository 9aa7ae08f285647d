#include "instruments/instrum.h"

#include <cstdlib>

#include "core/common.h"

instrum_module* new_instrum(mldn_struct* c) {
    auto* m = static_cast<instrum_module*>(safe_malloc(c, sizeof(instrum_module)));
    *m = instrum_module{};
    return m;
}

void destroy_instrum(mldn_struct*, instrum_module* m) { std::free(m); }
