// Tracker-module loader library.
#pragma once
#include <cstdint>

#include "core/context.h"

struct modlib_module {
    int32_t reserved;
};

modlib_module* new_modlib(mldn_struct* c);
void destroy_modlib(mldn_struct* c, modlib_module* m);
