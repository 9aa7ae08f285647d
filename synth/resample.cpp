#include "synth/resample.h"

#include <cstdlib>

#include "core/common.h"

resample_module* new_resample(mldn_struct* c) {
    auto* m = static_cast<resample_module*>(safe_malloc(c, sizeof(resample_module)));
    *m = resample_module{};
    return m;
}

void destroy_resample(mldn_struct*, resample_module* m) { std::free(m); }
