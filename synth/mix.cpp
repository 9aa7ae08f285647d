#include "synth/mix.h"

#include <cstdlib>

#include "core/common.h"

mix_module* new_mix(mldn_struct* c) {
    auto* m = static_cast<mix_module*>(safe_malloc(c, sizeof(mix_module)));
    *m = mix_module{};
    m->min_sustain_time = 5000;
    return m;
}

void destroy_mix(mldn_struct*, mix_module* m) { std::free(m); }
