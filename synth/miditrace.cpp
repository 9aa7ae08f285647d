#include "synth/miditrace.h"

#include <cstdlib>

#include "core/common.h"

miditrace_module* new_miditrace(mldn_struct* c) {
    auto* m = static_cast<miditrace_module*>(safe_malloc(c, sizeof(miditrace_module)));
    *m = miditrace_module{};
    return m;
}

void destroy_miditrace(mldn_struct*, miditrace_module* m) { std::free(m); }

// Until the queue exists nothing is ever queued.
void init_midi_trace(mldn_struct*) {}
int32_t trace_loop(mldn_struct*) { return 0; }
void trace_flush(mldn_struct*) {}
int32_t trace_wait_samples(mldn_struct*) { return -1; }
