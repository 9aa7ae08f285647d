#include "synth/miditrace.h"

#include <cstdlib>

#include "core/common.h"

miditrace_module* new_miditrace(mldn_struct* c) {
    auto* m = static_cast<miditrace_module*>(safe_malloc(c, sizeof(miditrace_module)));
    *m = miditrace_module{};
    return m;
}

void destroy_miditrace(mldn_struct*, miditrace_module* m) { std::free(m); }
