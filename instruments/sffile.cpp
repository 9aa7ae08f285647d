#include "instruments/sffile.h"

#include <cstdlib>

#include "core/common.h"

sffile_module* new_sffile(mldn_struct* c) {
    auto* m = static_cast<sffile_module*>(safe_malloc(c, sizeof(sffile_module)));
    *m = sffile_module{};
    return m;
}

void destroy_sffile(mldn_struct*, sffile_module* m) { std::free(m); }
