// SoundFont file parser.
#pragma once
#include <cstdint>

#include "core/context.h"

struct sffile_module {
    int32_t reserved;
};

sffile_module* new_sffile(mldn_struct* c);
void destroy_sffile(mldn_struct* c, sffile_module* m);
