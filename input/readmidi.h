// Song input: the event list, the readers and the song information.
#pragma once
#include <cstdint>

#include "core/context.h"
#include "input/midi_event.h"

struct readmidi_module {
    int32_t reserved;
};

readmidi_module* new_readmidi(mldn_struct* c);
void destroy_readmidi(mldn_struct* c, readmidi_module* m);

// The text of a string event (its first byte is the carrying event's type),
// or none.
char* event2string(mldn_struct* c, int id);
