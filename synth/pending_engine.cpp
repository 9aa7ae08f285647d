// The module converter is not built yet; the 'M' play mode writes nothing.
#include "synth/player.h"

void convert_mod_to_midi_file(mldn_struct*, midi_event*) {}
