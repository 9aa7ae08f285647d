// The clock of the WRD reader: steps, bars and the song's time signatures in
// song ticks; commands scheduled ahead (fade steps, the end of an INKEY
// wait); and the emulation of MIMPI's reading bugs (line joining, the step
// delay after a WMODE, the bar-wait and bar-skip quirks).
//
// Moves over many bars (a wait for the song's end, a far bar wait or skip)
// jump whole runs of bars at once where nothing can happen in between: no
// scheduled command falls due and the time signature stays. The result is
// the same as moving bar by bar, and a script cannot make the reader spin.
#include <algorithm>
#include <climits>
#include <cstring>

#include "core/common.h"
#include "core/controls.h"
#include "core/mblock.h"
#include "input/midi_file_info.h"
#include "input/readmidi.h"
#include "input/wrd.h"
#include "input/wrd_reader.h"

namespace {

int32_t bar_length(const wrd_step_state* st, const midi_event& ts) {
    int64_t den = ts.b > 0 ? ts.b : 4;
    int64_t t = static_cast<int64_t>(ts.a) * st->divisions * 4 / den;
    // A zero numerator or zero divisions would make bars of no length,
    // which no move could ever leave.
    return static_cast<int32_t>(std::clamp<int64_t>(t, 1, INT32_MAX));
}

void index_forward(wrd_step_state* st) {
    bool changed = false;
    while (st->timesig_index < st->timesig_count && st->timesig[st->timesig_index + 1].time <= st->time) {
        st->timesig_index++;
        changed = true;
    }
    if (changed) st->bar_ticks = bar_length(st, st->timesig[st->timesig_index]);
}

void index_back(wrd_step_state* st) {
    bool changed = false;
    while (st->timesig_index > 0 && st->timesig[st->timesig_index].time > st->time) {
        st->timesig_index--;
        changed = true;
    }
    if (changed) st->bar_ticks = bar_length(st, st->timesig[st->timesig_index]);
}

int64_t min_delay(const wrd_step_state* st) {
    int64_t m = INT64_MAX;
    for (const wrd_delayed_command* d = st->delayed; d != nullptr; d = d->next) m = std::min(m, d->delay);
    return m;
}

// Next bar up to n times while the time is before `until` (and, with
// while_delayed, while commands are scheduled).
void advance_bars(mldn_struct* c, wrd_step_state* st, int64_t n, int64_t until, bool while_delayed) {
    while (n > 0 && st->time < until && (!while_delayed || st->delayed != nullptr)) {
        termination_point(c);
        int64_t k = 1;
        if (st->bar_position == 0) {
            const int64_t bt = st->bar_ticks;
            k = n;
            if (until != INT64_MAX) k = std::min(k, (until - st->time + bt - 1) / bt);
            // The jump ends before the next time signature takes effect and
            // before the next scheduled command falls due.
            if (st->timesig_index < st->timesig_count)
                k = std::min(k, (st->timesig[st->timesig_index + 1].time - 1 - st->time) / bt);
            if (st->delayed != nullptr) k = std::min(k, (min_delay(st) - 1) / bt);
        }
        if (k > 1) {
            wrdstep_inc(c, st, k * st->bar_ticks);
            n -= k;
        } else {
            wrdstep_nextbar(c, st);
            n--;
        }
    }
}

// Previous bar while the bar counter is above target; nothing moves back
// from bar 0.
void retreat_bars(mldn_struct* c, wrd_step_state* st, int64_t target) {
    bool first = true;
    while (st->bar > target && st->bar > 0) {
        termination_point(c);
        int64_t k = 1;
        if (!first && st->bar_position == 0) {
            const int64_t bt = st->bar_ticks;
            k = std::min(st->bar - target, st->bar);
            if (st->timesig_index > 0) k = std::min(k, (st->time - st->timesig[st->timesig_index].time) / bt);
        }
        if (k > 1) {
            wrdstep_inc(c, st, -k * st->bar_ticks);
        } else {
            wrdstep_prevbar(c, st);
        }
        first = false;
    }
}

// divisions x s / 48: s counts 48ths of a quarter note.
int64_t bar_position_of(const wrd_step_state* st, int s) { return static_cast<int64_t>(st->divisions) * s / 48; }

void emit_due(mldn_struct* c, wrd_step_state* st, int64_t m) {
    wrd_delayed_command** link = &st->delayed;
    while (*link != nullptr) {
        termination_point(c);
        wrd_delayed_command* d = *link;
        d->delay -= m;
        if (d->delay <= 0) {
            wrd_emit(c, st, d->command, d->value);
            *link = d->next;
            d->next = st->free_nodes;
            st->free_nodes = d;
        } else {
            link = &d->next;
        }
    }
}

// Joins the current line with the next one: its line feed becomes ";" and a
// line feed, so that it ends without a step.
void connect_wrd_line(mldn_struct* c) {
    char* line = c->wrd->line_buffer;
    size_t len = std::strlen(line);
    if (len < 2 || (line[len - 2] == ';' && line[len - 1] == '\n')) return;
    if (line[len - 1] != '\n' || len + 2 > sizeof c->wrd->line_buffer) return;
    line[len - 1] = ';';
    line[len] = '\n';
    line[len + 1] = '\0';
    wrd_mimpi_message(c);
}

}  // namespace

void wrdstep_setup(mldn_struct* c, wrd_step_state* st) {
    std::memset(static_cast<void*>(st), 0, sizeof *st);
    init_mblock(c, &st->pool);
    const midi_file_info* info = c->readmidi->current_file_info;
    st->divisions = info != nullptr ? info->divisions : 0;
    if (st->divisions < 0) st->divisions = 0;
    int n = dump_current_timesig(c, st->timesig, WRD_MAX_TIMESIGS - 1);
    st->timesig_count = n;
    if (n > 0) {
        st->timesig[n] = st->timesig[n - 1];
        st->timesig[n].time = INT32_MAX;
        st->bar_ticks = bar_length(st, st->timesig[0]);
    } else {
        st->bar_ticks = static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(st->divisions) * 4, 1, INT32_MAX));
    }
    st->step_ticks = st->bar_ticks;
    st->song_end = readmidi_set_track(c, 0, 0);
    readmidi_set_track(c, 0, 1);
}

void wrdstep_free(mldn_struct* c, wrd_step_state* st) {
    reuse_mblock(c, &st->pool);
    st->delayed = st->free_nodes = nullptr;
}

void wrdstep_inc(mldn_struct* c, wrd_step_state* st, int64_t delta) {
    int64_t remaining = delta;
    do {
        termination_point(c);
        if (st->delayed == nullptr) {
            st->time += remaining;
            break;
        }
        // A command that falls due in this part of the move is placed at the
        // time the part began.
        int64_t m = std::min(remaining, min_delay(st));
        emit_due(c, st, m);
        st->time += m;
        remaining -= m;
    } while (remaining > 0);

    st->bar_position += delta;
    if (delta < 0) {
        if (st->bar_position < 0) {
            st->bar--;
            st->bar_position += st->bar_ticks;
            index_back(st);
            if (st->bar_position < 0) {
                int64_t q = (-st->bar_position + st->bar_ticks - 1) / st->bar_ticks;
                st->bar -= q;
                st->bar_position += q * st->bar_ticks;
            }
        }
    } else if (st->bar_position >= st->bar_ticks) {
        st->bar_position -= st->bar_ticks;
        st->bar++;
        index_forward(st);
        if (st->bar_position >= st->bar_ticks) {
            int64_t q = st->bar_position / st->bar_ticks;
            st->bar += q;
            st->bar_position -= q * st->bar_ticks;
        }
    }
}

void wrdstep_nextbar(mldn_struct* c, wrd_step_state* st) { wrdstep_inc(c, st, st->bar_ticks - st->bar_position); }

void wrdstep_prevbar(mldn_struct* c, wrd_step_state* st) {
    if (st->bar <= 0) return;
    wrdstep_inc(c, st, -st->bar_position);
    wrdstep_inc(c, st, -static_cast<int64_t>(st->bar_ticks));
}

void wrdstep_setstep(mldn_struct* c, wrd_step_state* st, int64_t position) {
    wrdstep_inc(c, st, std::min<int64_t>(position, st->bar_ticks) - st->bar_position);
}

void wrdstep_step(mldn_struct* c, wrd_step_state* st) {
    wrd_module* w = c->wrd;
    const int32_t t = w->saved_step, s = st->step_ticks;
    if (t != 0 && t != st->bar_ticks && s != st->bar_ticks) {
        // The step that ends a WMODE's own line keeps the old length.
        if (t != s) wrd_mimpi_message(c);
        wrdstep_inc(c, st, t);
    } else {
        wrdstep_inc(c, st, s);
    }
    w->saved_step = 0;
}

void wrdstep_text_step(mldn_struct* c, wrd_step_state* st) { wrdstep_inc(c, st, st->step_ticks); }

void wrdstep_wait(mldn_struct* c, wrd_step_state* st, int bar, int position) {
    // Bars count from 1 in a script.
    int64_t target = std::min<int64_t>(static_cast<int64_t>(bar) + st->bar_offset - 1, WRD_MAX_BAR);
    if (c->wrd->mimpi_bug_level <= 1)
        retreat_bars(c, st, target);
    else if (st->bar > target)
        wrd_mimpi_message(c);
    if (st->bar < target) advance_bars(c, st, target - st->bar, INT64_MAX, false);
    wrdstep_setstep(c, st, bar_position_of(st, position));
}

void wrdstep_rest(mldn_struct* c, wrd_step_state* st, int bars, int position) {
    if (c->wrd->mimpi_bug_level >= 9 && bars == 5 && st->wmode_step == 1) {
        wrd_mimpi_message(c);
        bars = 4;
    }
    advance_bars(c, st, std::min<int64_t>(bars, WRD_MAX_BAR), INT64_MAX, false);
    wrdstep_setstep(c, st, bar_position_of(st, position));
}

void wrdstep_wait_song_end(mldn_struct* c, wrd_step_state* st) {
    advance_bars(c, st, INT64_MAX, st->song_end, false);
}

void wrdstep_flush_delayed(mldn_struct* c, wrd_step_state* st) { advance_bars(c, st, INT64_MAX, INT64_MAX, true); }

void wrdstep_wmode(mldn_struct* c, wrd_step_state* st, char* arg) {
    wrd_module* w = c->wrd;
    char* p[2];
    int n = wrd_split(arg, 2, p);
    st->wmode_step = wrd_atoi(p[0], st->wmode_step);
    st->lyric_mode = wrd_atoi(p[1], st->lyric_mode);
    if (w->mimpi_bug_level >= 1 && (w->startup_value <= 0 || w->startup_value == 400)) w->saved_step = st->step_ticks;
    if (n == 1 && st->wmode_step == 0) {
        st->step_ticks = st->bar_ticks;
    } else if (st->wmode_step >= 1 && st->wmode_step <= 255) {
        // A value v gives steps of v + 1 24ths of a quarter note.
        st->step_ticks = static_cast<int32_t>(static_cast<int64_t>(st->divisions) * (st->wmode_step + 1) / 24);
    } else {
        cmsg(c, msg_warning, level_essential, "WRD: Out of value range: @WMODE(%d,%d) at line %d", st->wmode_step,
             st->lyric_mode, w->line_number);
        st->step_ticks = st->bar_ticks;
    }
}

void wrd_delay_cmd(mldn_struct* c, wrd_step_state* st, int64_t delay, int cmd, int value) {
    wrd_delayed_command* node = st->free_nodes;
    if (node != nullptr)
        st->free_nodes = node->next;
    else
        node = static_cast<wrd_delayed_command*>(new_segment(c, &st->pool, sizeof(wrd_delayed_command)));
    node->delay = std::clamp<int64_t>(delay, 0, WRD_MAX_DELAY);
    node->command = cmd;
    node->value = value;
    // After every command that is due no later, so equal delays keep their
    // order.
    wrd_delayed_command** link = &st->delayed;
    while (*link != nullptr && (*link)->delay <= node->delay) {
        termination_point(c);
        link = &(*link)->next;
    }
    node->next = *link;
    *link = node;
}

void mimpi_bug_emu(mldn_struct* c, int code) {
    wrd_module* w = c->wrd;
    const int level = w->mimpi_bug_level;
    if (level < 1 || w->startup_value > 0) return;
    switch (w->mimpi_join_state) {
        case 2:
            if (level >= 2 || code == WRD_WMODE) connect_wrd_line(c);
            break;
        case 3:
            if (code > 0) connect_wrd_line(c);
            break;
        case 4: connect_wrd_line(c); break;
        default: break;
    }
    w->mimpi_join_state = 0;
    if (code == WRD_BAR_WAIT) {
        connect_wrd_line(c);
        w->mimpi_join_state = 2;
    } else if (level >= 2 && code == WRD_BAR_SKIP) {
        connect_wrd_line(c);
        w->mimpi_join_state = 4;
    } else if (level >= 8 && code == WRD_WMODE) {
        w->mimpi_join_state = 3;
    }
}
