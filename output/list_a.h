// Instrument-list mode: the operations behind its acntl.
#pragma once
#include <cstdint>

#include "core/context.h"

struct midi_event;

// Clears the tables and the player's channel records at a song's start.
void start_list_a(mldn_struct* c);
// Follows one event; returns 14 (tune end) at the song's end, else 0.
int do_event(mldn_struct* c, midi_event* ev);
// Prints the instruments the song used.
void end_list_a(mldn_struct* c);
// "%d:%02d" of a sample time at the play mode's rate; the next call
// overwrites the text.
const char* time_str(mldn_struct* c, int32_t samples);
