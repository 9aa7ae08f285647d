// The trace queue: times interface events to the audio heard.
#pragma once
#include <cstdint>

#include "core/context.h"

struct miditrace_module {
    int32_t reserved;
};

miditrace_module* new_miditrace(mldn_struct* c);
void destroy_miditrace(mldn_struct* c, miditrace_module* m);

void init_midi_trace(mldn_struct* c);
int32_t trace_loop(mldn_struct* c);
void trace_flush(mldn_struct* c);
int32_t trace_wait_samples(mldn_struct* c);
