// Tracker-module front end and player.
#pragma once
#include <cstdint>

#include "core/context.h"

struct mod_module {
    int32_t reserved;
};

mod_module* new_mod(mldn_struct* c);
void destroy_mod(mldn_struct* c, mod_module* m);
