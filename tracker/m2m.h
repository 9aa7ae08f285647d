// Module-to-MIDI-file converter.
#pragma once
#include <cstdint>

#include "core/context.h"

struct m2m_module {
    int32_t reserved;
};

// The caller owns the returned record and gives it back through destroy_m2m.
m2m_module* new_m2m(mldn_struct* c);
void destroy_m2m(mldn_struct* c, m2m_module* m);
