/*
 * Queues callbacks stamped with a sample position and runs them once the output device's count
 * reaches it. The push functions build a node on the stack and hand it to push_node, which runs it
 * at once or appends a copy to a linked list. trace_loop, meant to be called repeatedly, pops due
 * entries from the head, while trace_flush runs whatever is left regardless of position. Nodes and
 * copied texts share trace_pool, and nodes fired by trace_loop are recycled through free_nodes
 * until a flush resets the pool.
 */
#include "synth/miditrace.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "input/wrd_events.h"
#include "output/aq.h"
#include "output/output.h"
#include "synth/playmidi.h"

namespace {

void mx_init_midi_trace(mldn_struct* c) { init_midi_trace(c); }
void mx_push_midi_trace0(mldn_struct* c, trace_cb0 f) { push_midi_trace0(c, f); }
void mx_push_midi_trace1(mldn_struct* c, trace_cb1 f, int a) { push_midi_trace1(c, f, a); }
void mx_push_midi_trace2(mldn_struct* c, trace_cb2 f, int a, int b) { push_midi_trace2(c, f, a, b); }
void mx_push_midi_trace_ce(mldn_struct* c, trace_cb_ce f, control_event* ce) { push_midi_trace_ce(c, f, ce); }
void mx_push_midi_time_vp(mldn_struct* c, int32_t s, trace_cb1 f, int a) { push_midi_time_vp(c, s, f, a); }
int32_t mx_trace_loop(mldn_struct* c) { return trace_loop(c); }
void mx_trace_flush(mldn_struct* c) { trace_flush(c); }
void mx_trace_offset(mldn_struct* c, int32_t o) { trace_offset(c, o); }
void mx_set_trace_loop_hook(mldn_struct* c, void (*f)(mldn_struct*)) { set_trace_loop_hook(c, f); }
int32_t mx_current_trace_samples(mldn_struct* c) { return current_trace_samples(c); }
int32_t mx_trace_wait_samples(mldn_struct* c) { return trace_wait_samples(c); }

bool interface_traces(mldn_struct* c) { return c->controls->ctl->trace_playing != 0; }

void run_node(mldn_struct* c, trace_node* p) {
    // An entry that comes due while the interface is closed is dropped, not kept for later.
    if (!c->controls->ctl->opened) return;
    switch (p->arg_type) {
        case 0: reinterpret_cast<trace_cb0>(p->callback)(c); break;
        case 1:
        // Type 3 differs from type 1 only in where its start came from, so both call the same
        // callback shape.
        case 3: reinterpret_cast<trace_cb1>(p->callback)(c, static_cast<int>(p->args[0])); break;
        case 2:
            reinterpret_cast<trace_cb2>(p->callback)(c, static_cast<int>(p->args[0]), static_cast<int>(p->args[1]));
            break;
        case 4: reinterpret_cast<trace_cb_ce>(p->callback)(c, &p->ce); break;
        default: break;
    }
}

// Texts an event carries by pointer: they may be freed before a queued
// event fires, so the queue keeps its own copies.
void copy_event_texts(mldn_struct* c, control_event* ce) {
    mblock_list* pool = &c->miditrace->trace_pool;
    auto dup = [&](intptr_t& w) {
        if (w != 0) w = reinterpret_cast<intptr_t>(strdup_mblock(c, pool, reinterpret_cast<const char*>(w)));
    };
    // Only these two kinds get their text copied; another kind that carries a pointer needs its
    // own line here, or the queue keeps the caller's pointer.
    if (ce->kind == ce_now_loading) dup(ce->v1);
    if (ce->kind == ce_program) dup(ce->v3);
}

void push_node(mldn_struct* c, trace_node* node) {
    miditrace_module* t = c->miditrace;
    // A negative start means there is no position to wait for, so the caller's node runs directly
    // and needs no copy of its texts.
    if (!interface_traces(c) || node->start < 0) {
        run_node(c, node);
        return;
    }
    trace_node* p = t->free_nodes;
    if (p != nullptr)
        t->free_nodes = p->next;
    else
        p = static_cast<trace_node*>(new_segment(c, &t->trace_pool, sizeof(trace_node)));
    *p = *node;
    // The copy brought the caller's next along; the new tail must end the list.
    p->next = nullptr;
    if (p->arg_type == 4) copy_event_texts(c, &p->ce);
    if (t->head == nullptr)
        t->head = t->tail = p;
    else
        t->tail = t->tail->next = p;
}

int32_t node_start(mldn_struct* c) {
    const play_mode* pm = c->output->play_mode;
    return (pm != nullptr && (pm->flag & PF_CAN_TRACE)) ? c->playmidi->current_sample : -1;
}

trace_node make_node(mldn_struct* c, int type, void* f) {
    trace_node n{};
    n.start = node_start(c);
    n.arg_type = type;
    n.callback = f;
    return n;
}

}  // namespace

// Entries still queued are forgotten without their callbacks running; device_samples and
// last_count keep their values.
void init_midi_trace(mldn_struct* c) {
    miditrace_module* t = c->miditrace;
    t->trace_offset = 0;
    t->loop_hook = nullptr;
    t->head = t->tail = t->free_nodes = nullptr;
    init_mblock(c, &t->trace_pool);
}

void push_midi_trace0(mldn_struct* c, trace_cb0 f) {
    if (f == nullptr) return;
    trace_node n = make_node(c, 0, reinterpret_cast<void*>(f));
    push_node(c, &n);
}

void push_midi_trace1(mldn_struct* c, trace_cb1 f, int a) {
    if (f == nullptr) return;
    trace_node n = make_node(c, 1, reinterpret_cast<void*>(f));
    n.args[0] = a;
    push_node(c, &n);
}

void push_midi_trace2(mldn_struct* c, trace_cb2 f, int a, int b) {
    if (f == nullptr) return;
    trace_node n = make_node(c, 2, reinterpret_cast<void*>(f));
    n.args[0] = a;
    n.args[1] = b;
    push_node(c, &n);
}

void push_midi_trace_ce(mldn_struct* c, trace_cb_ce f, control_event* ce) {
    if (f == nullptr) return;
    trace_node n = make_node(c, 4, reinterpret_cast<void*>(f));
    n.ce = *ce;
    push_node(c, &n);
}

void push_midi_time_vp(mldn_struct* c, int32_t start, trace_cb1 f, int a) {
    if (f == nullptr) return;
    trace_node n = make_node(c, 3, reinterpret_cast<void*>(f));
    // Replaces the current position from make_node. The queue is not sorted by it, so an entry
    // waits behind earlier pushes even if its start is lower.
    n.start = start;
    n.args[0] = a;
    push_node(c, &n);
}

int32_t current_trace_samples(mldn_struct* c) {
    int32_t s = c->miditrace->device_samples(c);
    // Passed on without the offset: with an offset of 5000, -1 would become 4999 and look like a
    // real position.
    if (s == -1) return -1;
    return s + c->miditrace->trace_offset;
}

int32_t trace_loop(mldn_struct* c) {
    miditrace_module* t = c->miditrace;
    if (t->loop_hook != nullptr) t->loop_hook(c);
    if (t->head == nullptr) return 0;
    int32_t p = current_trace_samples(c);
    // Without a usable count every start is due, so the whole queue drains in this call.
    if (p == -1 || !interface_traces(c)) p = INT32_MAX;
    bool ran_event = false;
    // Only the head is tested. With starts 500 then 300, nothing fires at 400 and both fire at
    // 500.
    while (t->head != nullptr && t->head->start <= p && p > 0) {
        trace_node* n = t->head;
        t->head = n->next;
        run_node(c, n);
        if (n->arg_type == 4) ran_event = true;
        // Recycled only after the callback and the type check, so a push made from inside the
        // callback cannot overwrite this node.
        n->next = t->free_nodes;
        t->free_nodes = n;
    }
    if (ran_event) {
        control_event ce{ce_refresh, 0, 0, 0, 0};
        c->controls->ctl->event(c, &ce);
    }
    if (t->head == nullptr) {
        t->tail = nullptr;
        return 0;
    }
    if (!ran_event) {
        // A device whose count stalls must not hold the queue for ever.
        if (p == t->last_count) t->head->start--;
        t->last_count = p;
    }
    return 1;
}

void trace_flush(mldn_struct* c) {
    miditrace_module* t = c->miditrace;
    wrd_midi_event(c, 61, 0x7fff);
    while (t->head != nullptr) {
        trace_node* n = t->head;
        t->head = n->next;
        // The node is not put on free_nodes, because the pool it lives in is reset as a whole
        // below.
        run_node(c, n);
    }
    wrd_midi_event(c, 62, 0x7fff);
    reuse_mblock(c, &t->trace_pool);
    t->head = t->tail = t->free_nodes = nullptr;
    control_event ce{ce_refresh, 0, 0, 0, 0};
    if (c->controls->ctl->opened) c->controls->ctl->event(c, &ce);
}

void trace_offset(mldn_struct* c, int32_t offset) { c->miditrace->trace_offset = offset; }

void set_trace_loop_hook(mldn_struct* c, void (*f)(mldn_struct*)) { c->miditrace->loop_hook = f; }

// Returns -1 for an empty queue and 0 when the head is overdue or no count is available; a head at
// 48000 with the count at 44100 gives 3900.
int32_t trace_wait_samples(mldn_struct* c) {
    miditrace_module* t = c->miditrace;
    if (t->head == nullptr) return -1;
    int32_t s = current_trace_samples(c);
    if (s == -1) return 0;
    int32_t d = t->head->start - s;
    return d < 0 ? 0 : d;
}

miditrace_module* new_miditrace(mldn_struct* c) {
    auto* m = static_cast<miditrace_module*>(safe_malloc(c, sizeof(miditrace_module)));
    std::memset(static_cast<void*>(m), 0, sizeof(*m));
    m->init_midi_trace = mx_init_midi_trace;
    m->push_midi_trace0 = mx_push_midi_trace0;
    m->push_midi_trace1 = mx_push_midi_trace1;
    m->push_midi_trace2 = mx_push_midi_trace2;
    m->push_midi_trace_ce = mx_push_midi_trace_ce;
    m->push_midi_time_vp = mx_push_midi_time_vp;
    m->trace_loop = mx_trace_loop;
    m->trace_flush = mx_trace_flush;
    m->set_trace_offset = mx_trace_offset;
    m->set_trace_loop_hook = mx_set_trace_loop_hook;
    m->current_trace_samples = mx_current_trace_samples;
    m->trace_wait_samples = mx_trace_wait_samples;
    // trace_loop turns -1 into INT32_MAX before comparing, so its first call cannot be mistaken
    // for a stall, as 0 could be.
    m->last_count = -1;
    m->device_samples = aq_samples;
    init_mblock(c, &m->trace_pool);
    return m;
}

void destroy_miditrace(mldn_struct* c, miditrace_module* m) {
    // The pool's bookkeeping sits inside m, so it is released before m. Pending callbacks do not
    // run; flush first if they should.
    reuse_mblock(c, &m->trace_pool);
    std::free(m);
}
