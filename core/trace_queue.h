// The trace queue's record: the audio queue and the device play mode drive
// the queue through its slots as the audio is heard, so the record stands
// below the output stage; the queue itself is synth/miditrace.h.
#pragma once
#include <cstdint>

#include "core/context.h"
#include "core/controls.h"
#include "core/mblock.h"

struct trace_node {
    int32_t start;  // sample position at which the node fires; -1 = at once
    int32_t arg_type;
    intptr_t args[2];
    control_event ce;  // arg_type 4
    void* callback;
    trace_node* next;
};

using trace_cb0 = void (*)(mldn_struct*);
using trace_cb1 = void (*)(mldn_struct*, int);
using trace_cb2 = void (*)(mldn_struct*, int, int);
using trace_cb_ce = void (*)(mldn_struct*, control_event*);

struct miditrace_module {
    int32_t reserved;
    int32_t trace_offset;
    void (*loop_hook)(mldn_struct* c);
    trace_node* head;
    trace_node* tail;
    trace_node* free_nodes;
    mblock_list trace_pool;
    void (*init_midi_trace)(mldn_struct* c);
    void (*push_midi_trace0)(mldn_struct* c, trace_cb0 f);
    void (*push_midi_trace1)(mldn_struct* c, trace_cb1 f, int a);
    void (*push_midi_trace2)(mldn_struct* c, trace_cb2 f, int a, int b);
    void (*push_midi_trace_ce)(mldn_struct* c, trace_cb_ce f, control_event* ce);
    void (*push_midi_time_vp)(mldn_struct* c, int32_t start, trace_cb1 f, int a);
    int32_t (*trace_loop)(mldn_struct* c);
    void (*trace_flush)(mldn_struct* c);
    void (*set_trace_offset)(mldn_struct* c, int32_t offset);
    void (*set_trace_loop_hook)(mldn_struct* c, void (*f)(mldn_struct*));
    int32_t (*current_trace_samples)(mldn_struct* c);
    int32_t (*trace_wait_samples)(mldn_struct* c);
    int32_t last_count;
    // Where the played-sample count comes from: the audio queue, or a
    // test's clock.
    int32_t (*device_samples)(mldn_struct* c);
};
