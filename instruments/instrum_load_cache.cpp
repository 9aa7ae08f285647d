// The instrument cache: GUS patches by name and load options, so that a patch
// that several entries use with the same options is read once.
#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "instruments/instrum.h"
#include "instruments/instrument.h"

int name_hash(mldn_struct*, const char* name) {
    unsigned int sum = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; p++) sum += *p;
    return static_cast<int>(sum % INSTRUMENT_HASH_SIZE);
}

instrument* search_instrument_cache(mldn_struct* c, const char* name, int panning, int amp, int note_to_use,
                                    int strip_loop, int strip_envelope, int strip_tail) {
    if (name == nullptr) return nullptr;
    for (instrument_cache_entry* p = c->instrum->instrument_cache[name_hash(c, name)]; p; p = p->next) {
        // Names that share a bucket hide each other: only the newest one of
        // them is found, the others are read again.
        if (std::strcmp(p->name, name) != 0) return nullptr;
        if (!p->private_copy && p->panning == panning && p->amp == amp && p->note_to_use == note_to_use &&
            p->strip_loop == strip_loop && p->strip_envelope == strip_envelope && p->strip_tail == strip_tail)
            return p->instrument;
    }
    return nullptr;
}

void store_instrument_cache(mldn_struct* c, instrument* ip, const char* name, int panning, int amp,
                            int note_to_use, int strip_loop, int strip_envelope, int strip_tail,
                            int private_copy) {
    auto* p = static_cast<instrument_cache_entry*>(safe_malloc(c, sizeof(instrument_cache_entry)));
    int addr = name_hash(c, name);
    p->name = safe_strdup(c, name);
    p->panning = panning;
    p->amp = amp;
    p->note_to_use = note_to_use;
    p->strip_loop = strip_loop;
    p->strip_envelope = strip_envelope;
    p->strip_tail = strip_tail;
    p->private_copy = private_copy;
    p->instrument = ip;
    p->next = c->instrum->instrument_cache[addr];
    c->instrum->instrument_cache[addr] = p;
}
