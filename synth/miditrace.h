// The trace queue: interface updates and WRD commands wait here until the
// audio they belong to is heard.
#pragma once
#include <cstdint>

#include "core/context.h"
#include "core/trace_queue.h"

miditrace_module* new_miditrace(mldn_struct* c);
void destroy_miditrace(mldn_struct* c, miditrace_module* m);

void init_midi_trace(mldn_struct* c);
void push_midi_trace0(mldn_struct* c, trace_cb0 f);
void push_midi_trace1(mldn_struct* c, trace_cb1 f, int a);
void push_midi_trace2(mldn_struct* c, trace_cb2 f, int a, int b);
// The event is copied, with the texts it carries, so that it stays valid
// until it fires.
void push_midi_trace_ce(mldn_struct* c, trace_cb_ce f, control_event* ce);
void push_midi_time_vp(mldn_struct* c, int32_t start, trace_cb1 f, int a);
int32_t trace_loop(mldn_struct* c);
void trace_flush(mldn_struct* c);
void trace_offset(mldn_struct* c, int32_t offset);
void set_trace_loop_hook(mldn_struct* c, void (*f)(mldn_struct*));
int32_t current_trace_samples(mldn_struct* c);
int32_t trace_wait_samples(mldn_struct* c);
