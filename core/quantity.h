// Quantities with units.
#pragma once
#include <cstdint>

#include "core/context.h"

struct quantity_module {
    int32_t reserved;
};

quantity_module* new_quantity(mldn_struct* c);
void destroy_quantity(mldn_struct* c, quantity_module* m);
