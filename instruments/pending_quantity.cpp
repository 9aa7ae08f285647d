// Stand-in for the tremolo and vibrato overrides until quantities with units
// are available; the real definition lives in instrum_load_lfo.cpp.
#include "instruments/instrum_load_params.h"

__attribute__((weak)) void apply_bank_lfo(mldn_struct*, sample*, const quantity_value*, const quantity_value*) {}
