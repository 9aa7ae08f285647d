// The MIDI macro configuration of IT modules, reduced to what the resonant
// filter commands need: which SFx macros set the cut-off or the resonance,
// and what each Zxx parameter sets (the tables live with the S3M/IT command
// converter, tracker/mloader.h).
#pragma once
#include "tracker/mloader.h"

// Reads a 32-byte macro field into `text` (at least 33 bytes): its letters
// and digits up to the first zero byte, in upper case.
void LoadMidiString(mldn_struct* c, ml_load_context* lc, char* text);
// Builds the context's filtermacros, filtersettings and activemacro from the
// configuration embedded at the stream's position, or the default one. With
// `history` the file's edit history (a count and 8 bytes per entry) comes
// first and is passed over.
void IT_LoadMidiConfiguration(mldn_struct* c, ml_load_context* lc, bool embedded, bool history = true);
