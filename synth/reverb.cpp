#include "synth/reverb.h"

#include <cstdlib>

#include "core/common.h"

reverb_module* new_reverb(mldn_struct* c) {
    auto* m = static_cast<reverb_module*>(safe_malloc(c, sizeof(reverb_module)));
    *m = reverb_module{};
    return m;
}

void destroy_reverb(mldn_struct*, reverb_module* m) { std::free(m); }
