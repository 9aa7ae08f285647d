// WRD commands and Sherry data handed to the WRD module as the song plays.
#pragma once
#include "core/context.h"

// Command -1 clears the argument list; 61 and 62 with 0x7fff mark the start
// and the end of a skipped stretch.
void wrd_midi_event(mldn_struct* c, int cmd, int arg);
void wrd_sherry_event(mldn_struct* c, int addr);
