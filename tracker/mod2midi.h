// Tracker voices to MIDI events.
#pragma once
#include <cstdint>

#include "core/context.h"

struct mod2midi_module {
    // Operations are stored directly; this record has no reserved word.
    void* placeholder;
};

mod2midi_module* new_mod2midi(mldn_struct* c);
void destroy_mod2midi(mldn_struct* c, mod2midi_module* m);
