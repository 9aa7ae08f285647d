#include "core/quantity.h"

#include <cstdlib>

#include "core/common.h"

quantity_module* new_quantity(mldn_struct* c) {
    auto* m = static_cast<quantity_module*>(safe_malloc(c, sizeof(quantity_module)));
    *m = quantity_module{};
    return m;
}

void destroy_quantity(mldn_struct*, quantity_module* m) { std::free(m); }
