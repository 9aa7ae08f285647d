// Stand-ins for the SoundFont builder's entry points until they arrive.
// Weak, so that the real definitions take their place without a clash.
#include "instruments/instrum.h"

#define PENDING_WEAK __attribute__((weak))

PENDING_WEAK char* soundfont_preset_name(mldn_struct*, int, int, int, char**) { return nullptr; }
PENDING_WEAK void new_init_sndfont(mldn_struct*) {}
