#include "tracker/mod2midi.h"

#include <cstdlib>

#include "core/common.h"

mod2midi_module* new_mod2midi(mldn_struct* c) {
    auto* m = static_cast<mod2midi_module*>(safe_malloc(c, sizeof(mod2midi_module)));
    *m = mod2midi_module{};
    return m;
}

void destroy_mod2midi(mldn_struct*, mod2midi_module* m) { std::free(m); }
