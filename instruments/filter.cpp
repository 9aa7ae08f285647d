#include "instruments/filter.h"

#include <cstdlib>

#include "core/common.h"

filter_module* new_filter(mldn_struct* c) {
    auto* m = static_cast<filter_module*>(safe_malloc(c, sizeof(filter_module)));
    *m = filter_module{};
    return m;
}

void destroy_filter(mldn_struct*, filter_module* m) { std::free(m); }
