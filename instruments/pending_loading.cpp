// Stand-ins for the instrument loader, the sample-file importers and the
// SoundFont builder until they arrive. Weak, so that the real definitions
// take their place without a clash.
#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "instruments/instrum.h"

#define PENDING_WEAK __attribute__((weak))

PENDING_WEAK int load_missing_instruments(mldn_struct*, int* rc) {
    if (rc != nullptr) *rc = 0;
    return 0;
}
PENDING_WEAK void free_instruments(mldn_struct*, int) {}
PENDING_WEAK void free_special_patch(mldn_struct*, int) {}
PENDING_WEAK int set_default_instrument(mldn_struct*, const char*) { return 0; }
PENDING_WEAK void clear_magic_instruments(mldn_struct*) {}
PENDING_WEAK instrument* load_instrument(mldn_struct*, int, int, int) { return nullptr; }
PENDING_WEAK void alloc_instrument_bank(mldn_struct* c, int dr, int bk) {
    if (bk < 0 || bk >= MAX_BANKS) return;
    tone_bank** table = dr ? c->instrum->drumset : c->instrum->tonebank;
    if (table[bk] != nullptr) return;
    auto* b = static_cast<tone_bank*>(safe_malloc(c, sizeof(tone_bank)));
    std::memset(static_cast<void*>(b), 0, sizeof(tone_bank));
    table[bk] = b;
}
PENDING_WEAK void free_instrument(mldn_struct*, instrument* ip) { std::free(ip); }
PENDING_WEAK char* soundfont_preset_name(mldn_struct*, int, int, int, char**) { return nullptr; }
PENDING_WEAK instrument* extract_sample_file(mldn_struct*, const char*) { return nullptr; }
PENDING_WEAK int import_wave_discriminant(mldn_struct*, char*) { return 1; }
PENDING_WEAK int import_wave_load(mldn_struct*, char*, instrument*) { return 1; }
PENDING_WEAK int import_aiff_discriminant(mldn_struct*, char*) { return 1; }
PENDING_WEAK int import_aiff_load(mldn_struct*, char*, instrument*) { return 1; }
PENDING_WEAK void new_init_sndfont(mldn_struct*) {}
