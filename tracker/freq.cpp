/*
 * Allocates the module record through the context, clears it by value-initialisation and releases
 * it with free.
 */
#include "tracker/freq.h"

#include <cstdlib>

#include "core/common.h"

freq_module* new_freq(mldn_struct* c) {
    auto* m = static_cast<freq_module*>(safe_malloc(c, sizeof(freq_module)));
    *m = freq_module{};
    return m;
}

void destroy_freq(mldn_struct*, freq_module* m) { std::free(m); }
