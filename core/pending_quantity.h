// Stand-in for the quantity record and parser until core/quantity.h has them.
#pragma once
#include <cstdint>

#include "core/context.h"

struct quantity_value {
    uint16_t type, unit;
    union {
        int32_t i;
        double f;
    } value;
};

const char* string_to_quantity(mldn_struct* c, const char* string, quantity_value* quantity, uint16_t type);
