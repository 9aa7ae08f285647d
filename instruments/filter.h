// Anti-aliasing of loaded samples.
#pragma once
#include <cstdint>

#include "core/context.h"

struct filter_module {
    // Operations are stored directly; this record has no reserved word.
    void* placeholder;
};

filter_module* new_filter(mldn_struct* c);
void destroy_filter(mldn_struct* c, filter_module* m);
