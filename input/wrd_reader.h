// Internals of the WRD script reader, shared by wrd_read.cpp (tokenizer,
// main loop, text lines, emitting), wrd_commands.cpp (the command set) and
// wrd_timing.cpp (the clock and the MIMPI emulation).
#pragma once
#include <cstdint>

#include "core/context.h"
#include "core/mblock.h"
#include "input/midi_event.h"
#include "input/wrd.h"

// Bounds that keep hostile scripts from hanging the reader or overflowing
// the clock: bar numbers and bar counts a script gives, and scheduling
// delays, are cut to these.
constexpr int64_t WRD_MAX_BAR = 1 << 20;
constexpr int64_t WRD_MAX_DELAY = INT32_MAX;

constexpr int WRD_MAX_TIMESIGS = 256;

struct wrd_delayed_command {
    int64_t delay;  // ticks still to wait
    int32_t command;
    int32_t value;
    wrd_delayed_command* next;
};

// The clock of one import: steps, bars and the song's time signatures, in
// song ticks. Times are 64-bit so that no script value overflows them;
// events are placed at the time cut to the 32-bit tick range.
struct wrd_step_state {
    int64_t time;
    int32_t song_end;
    int32_t step_ticks;
    int64_t bar;
    int64_t bar_position;
    int32_t bar_ticks;
    midi_event timesig[WRD_MAX_TIMESIGS];  // time order, then a closing copy at 2147483647
    int32_t timesig_index;
    int32_t timesig_count;
    int32_t divisions;
    int32_t bar_offset;
    int32_t wmode_step;
    int32_t lyric_mode;
    wrd_delayed_command* delayed;
    wrd_delayed_command* free_nodes;
    mblock_list pool;
};

// --- emitting (wrd_read.cpp) ---
// An ME_WRD event at the clock's time (the watermark rule under MIMPI
// emulation).
void wrd_emit(mldn_struct* c, wrd_step_state* st, int cmd, int value);
// An event whose value is a text: stored as a string event, the index sent.
void wrd_emit_text(mldn_struct* c, wrd_step_state* st, int cmd, const char* text);
void wrd_emit_song_stop(mldn_struct* c, wrd_step_state* st);
// "WRD: Try to emulate bug of MIMPI at line %d".
void wrd_mimpi_message(mldn_struct* c);

// --- argument texts (wrd_read.cpp) ---
// Cuts text in place at every "," and ";" into at most n pieces (the places
// after the last piece, up to n, point at an empty text); returns the count.
int wrd_split(char* text, int n, char** pieces);
// The leading decimal number (blanks, sign, digits), saturated; 0 for none.
int wrd_decimal(const char* text);
// The first run of digits anywhere in the text (signs ignored), saturated;
// def when there is none.
int wrd_atoi(const char* text, int def);
// 32767 for an empty text; "$" then hexadecimal; else decimal.
int wrd_eint(const char* text);
// 32767 for an empty text; an optional "-", then hexadecimal digits.
int wrd_hexval(const char* text);

// --- command set (wrd_commands.cpp) ---
int cmdlookup(mldn_struct* c, const char* name);
// The current token of kind 0 or 1 (codes already checked by the caller).
void wrd_dispatch_command(mldn_struct* c, wrd_step_state* st, int code, char* arg);
void wrd_dispatch_ecommand(mldn_struct* c, wrd_step_state* st, int code, char* arg);

// --- clock (wrd_timing.cpp) ---
void wrdstep_setup(mldn_struct* c, wrd_step_state* st);
void wrdstep_free(mldn_struct* c, wrd_step_state* st);
void wrdstep_inc(mldn_struct* c, wrd_step_state* st, int64_t delta);
void wrdstep_nextbar(mldn_struct* c, wrd_step_state* st);
void wrdstep_prevbar(mldn_struct* c, wrd_step_state* st);
void wrdstep_setstep(mldn_struct* c, wrd_step_state* st, int64_t position);
// One step of the script: the kind-2 token with the step delay a WMODE left.
void wrdstep_step(mldn_struct* c, wrd_step_state* st);
// One step of a text line.
void wrdstep_text_step(mldn_struct* c, wrd_step_state* st);
void wrdstep_wait(mldn_struct* c, wrd_step_state* st, int bar, int position);
void wrdstep_rest(mldn_struct* c, wrd_step_state* st, int bars, int position);
void wrdstep_wait_song_end(mldn_struct* c, wrd_step_state* st);
// Next bar while commands are scheduled, so that every one is emitted.
void wrdstep_flush_delayed(mldn_struct* c, wrd_step_state* st);
void wrdstep_wmode(mldn_struct* c, wrd_step_state* st, char* arg);
void wrd_delay_cmd(mldn_struct* c, wrd_step_state* st, int64_t delay, int cmd, int value);
// The MIMPI line joining run by the tokenizer for a command with
// parenthesised arguments (its code) or a lone "@"/"^" (-1).
void mimpi_bug_emu(mldn_struct* c, int code);
