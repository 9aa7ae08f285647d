// The audio queue: paces rendered blocks to the play mode.
#pragma once
#include <cstdint>

#include "core/context.h"

struct aq_module {
    int32_t reserved;
};

aq_module* new_aq(mldn_struct* c);
void destroy_aq(mldn_struct* c, aq_module* m);
