// The trace queue: times interface events to the audio heard.
#pragma once
#include <cstdint>

#include "core/context.h"

struct miditrace_module {
    int32_t reserved;
};

miditrace_module* new_miditrace(mldn_struct* c);
void destroy_miditrace(mldn_struct* c, miditrace_module* m);
