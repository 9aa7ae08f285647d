#include "synth/playmidi.h"

#include <cstdlib>

#include "core/common.h"

playmidi_module* new_playmidi(mldn_struct* c) {
    auto* m = static_cast<playmidi_module*>(safe_malloc(c, sizeof(playmidi_module)));
    *m = playmidi_module{};
    return m;
}

void destroy_playmidi(mldn_struct*, playmidi_module* m) { std::free(m); }

int dumb_pass_playing_list(mldn_struct*, int, char*[]) { return 0; }
