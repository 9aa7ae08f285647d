// Command-line option scanning and dispatch.
//
// The scanner is our own GNU-style long-option scanner with a state record
// per scan, so that a configuration "opt" statement can scan its own words
// while the command line is still being scanned. Every option parser has the
// form parser(context, argument) and returns 0 on success, non-zero on
// failure.
#pragma once
#include <cstdint>
#include <cstdio>

#include "core/context.h"

// One long option: name, argument kind, flag (always null here), code.
struct option {
    const char* name;
    int has_arg;
    int* flag;
    int val;
};

enum { no_argument = 0, required_argument = 1, optional_argument = 2 };

// State of one scan. Zero-initialise (or call scan_state_reset) before the
// first call.
struct scan_state {
    int optind;        // next word to look at
    char* optarg;      // argument of the option just returned
    int optopt;        // the offending letter after a short-option error
    int opterr;        // 1: write diagnostics to standard error
    // private
    int initialized;
    char* nextchar;    // rest of a cluster of short options
    int first_nonopt;  // range of skipped non-options (permutation)
    int last_nonopt;
    int require_order;  // POSIXLY_CORRECT: stop at the first non-option
};

void scan_state_reset(scan_state* st);

// Scans the next option of argv. Returns the option letter or the long
// option's code, '?' for an unknown option, an ambiguous abbreviation, a
// missing or unwanted argument (after a diagnostic on standard error), or -1
// when no option remains; then st->optind is the index of the first
// non-option word (the non-options are permuted to the end unless
// POSIXLY_CORRECT is set). *longindex receives the index in longopts of a
// long option, -1 otherwise.
int scan_option(scan_state* st, int argc, char** argv, const char* optstring, const option* longopts,
                int* longindex);

// The program's option tables.
extern const char melodune_optcommands[];
extern const option melodune_longopts[];

// Scans one option from a word vector (argv[0] stands where a program name
// would) with the program's option tables, on a scanner state of its own so
// that a scan in progress (the command line) is not disturbed. Returns the
// option code (0 or less when there is none), its argument (or null) and the
// long-option index (-1 for a short option).
int scan_one_option(mldn_struct* c, int argc, char** argv, char** optarg_out, int* longindex_out);

// Dispatch.
int set_kel_opt_long(mldn_struct* c, int c_opt, char* optarg, int index);
int set_kel_opt_short(mldn_struct* c, int c_opt, char* optarg);
[[noreturn]] void parse_opt_fail(mldn_struct* c, const char* arg);

// Value checks. Values arrive in a wide type and are checked before they
// are narrowed; a rejected value is never stored.
int set_val_i32(mldn_struct* c, int32_t* param, long long value, long long low, long long high, const char* name);
int set_value(mldn_struct* c, int32_t* param, long long value, long long low, long long high, const char* name);
int set_channel_flag(mldn_struct* c, uint32_t* flags, long long value, const char* name);
int y_or_n_p(mldn_struct* c, const char* s);
int set_flag(mldn_struct* c, int32_t* fields, int32_t bitmask, const char* value);

// Whether an option code is that of -c or its long form --config-file: a
// failure of it is the configuration's, not the option's.
bool is_config_file_option(int code);

// Checked numbers, for every value of an option or a configuration line
// that must be a number: the whole text, blanks around it aside, must be a
// decimal integer (parse_integer, saturating at the range of long long) or
// a decimal number (parse_decimal, finite); otherwise false and *out is not
// written. Only the first `len` bytes are read when len is not -1.
bool parse_integer(const char* s, long long* out, long len = -1);
bool parse_decimal(const char* s, double* out, long len = -1);
// The same for an option's value: a text that is not a number writes
// "%s: Invalid value `%s'" with the setting's name (the name its range
// message uses) and the text, and gives 1; 0 when *out was set.
int opt_integer(mldn_struct* c, const char* s, const char* name, long long* out, long len = -1);
int opt_decimal(mldn_struct* c, const char* s, const char* name, double* out, long len = -1);
// A checked integer within low..high stored in *param: the invalid-value
// message or the range message of set_val_i32, and 1, when it is not.
int set_val_text(mldn_struct* c, int32_t* param, const char* s, long long low, long long high, const char* name,
                 long len = -1);

// Synthesis, voice and tuning options.
int parse_opt_A(mldn_struct* c, const char* arg);
int parse_opt_drum_power(mldn_struct* c, const char* arg);
int parse_opt_volume_comp(mldn_struct* c, const char* arg);
int parse_opt_a(mldn_struct* c, const char* arg);
int parse_opt_C(mldn_struct* c, const char* arg);
int parse_opt_D(mldn_struct* c, const char* arg);
int parse_opt_F(mldn_struct* c, const char* arg);
int parse_opt_f(mldn_struct* c, const char* arg);
int parse_opt_j(mldn_struct* c, const char* arg);
int parse_opt_k(mldn_struct* c, const char* arg);
int parse_opt_m(mldn_struct* c, const char* arg);
int parse_opt_N(mldn_struct* c, const char* arg);
int parse_opt_p(mldn_struct* c, const char* arg);
int parse_opt_p1(mldn_struct* c, const char* arg);
int parse_opt_Q(mldn_struct* c, const char* arg);
int parse_opt_Q1(mldn_struct* c, const char* arg);
int parse_opt_R(mldn_struct* c, const char* arg);
int parse_opt_S(mldn_struct* c, const char* arg);
int parse_opt_U(mldn_struct* c, const char* arg);
int parse_opt_K(mldn_struct* c, const char* arg);
int parse_opt_H(mldn_struct* c, const char* arg);
int parse_opt_T(mldn_struct* c, const char* arg);
int parse_opt_Z(mldn_struct* c, const char* arg);
int parse_opt_Z1(mldn_struct* c, const char* arg);

// Sequencer extension and effect options.
int parse_opt_E(mldn_struct* c, const char* arg);
int parse_opt_mod_wheel(mldn_struct* c, const char* arg);
int parse_opt_portamento(mldn_struct* c, const char* arg);
int parse_opt_vibrato(mldn_struct* c, const char* arg);
int parse_opt_ch_pressure(mldn_struct* c, const char* arg);
int parse_opt_voice_lpf(mldn_struct* c, const char* arg);
int parse_opt_mod_env(mldn_struct* c, const char* arg);
int parse_opt_trace_text(mldn_struct* c, const char* arg);
int parse_opt_overlap_voice(mldn_struct* c, const char* arg);
int parse_opt_temper_control(mldn_struct* c, const char* arg);
int parse_opt_default_mid(mldn_struct* c, const char* arg);
int parse_opt_system_mid(mldn_struct* c, const char* arg);
int parse_opt_default_bank(mldn_struct* c, const char* arg);
int parse_opt_force_bank(mldn_struct* c, const char* arg);
int parse_opt_default_program(mldn_struct* c, const char* arg);
int parse_opt_force_program(mldn_struct* c, const char* arg);
int parse_opt_delay(mldn_struct* c, const char* arg);
int parse_opt_chorus(mldn_struct* c, const char* arg);
int parse_opt_reverb(mldn_struct* c, const char* arg);
int parse_opt_noise_shaping(mldn_struct* c, const char* arg);
int parse_opt_resample(mldn_struct* c, const char* arg);

// Interface and output options.
int parse_opt_i(mldn_struct* c, const char* arg);
int parse_opt_verbose(mldn_struct* c, const char* arg);
int parse_opt_quiet(mldn_struct* c, const char* arg);
int parse_opt_trace(mldn_struct* c, const char* arg);
int parse_opt_loop(mldn_struct* c, const char* arg);
int parse_opt_random(mldn_struct* c, const char* arg);
int parse_opt_sort(mldn_struct* c, const char* arg);
int parse_opt_O(mldn_struct* c, const char* arg);
int parse_opt_output_stereo(mldn_struct* c, const char* arg);
int parse_opt_output_signed(mldn_struct* c, const char* arg);
int parse_opt_output_16bit(mldn_struct* c, const char* arg);
int parse_opt_output_format(mldn_struct* c, const char* arg);
int parse_opt_output_swab(mldn_struct* c, const char* arg);
int parse_opt_o(mldn_struct* c, const char* arg);
int parse_opt_s(mldn_struct* c, const char* arg);
int parse_opt_B(mldn_struct* c, const char* arg);
int parse_opt_q(mldn_struct* c, const char* arg);
int parse_opt_t(mldn_struct* c, const char* arg);
int parse_opt_W(mldn_struct* c, const char* arg);

// Configuration, file and information options.
int parse_opt_c(mldn_struct* c, const char* arg);
int parse_opt_x(mldn_struct* c, const char* arg);
int parse_opt_L(mldn_struct* c, const char* arg);
int parse_opt_P(mldn_struct* c, const char* arg);
int parse_opt_M(mldn_struct* c, const char* arg);
int parse_opt_d(mldn_struct* c, const char* arg);
int parse_opt_e(mldn_struct* c, const char* arg);
int parse_opt_g(mldn_struct* c, const char* arg);
[[noreturn]] void parse_opt_h(mldn_struct* c, const char* arg);
[[noreturn]] void parse_opt_v(mldn_struct* c, const char* arg);
// Expands backslash escapes in place (\n, \t, ... ; a final lone backslash
// ends the text).
void expand_escape_string(char* s);

// Help and version text go through the pager named by PAGER when standard
// output is a terminal.
FILE* open_pager(mldn_struct* c);
void close_pager(mldn_struct* c, FILE* fp);

// The render block size exponent that -B sets (declared with the audio
// queue, output/aq.h).
extern int32_t audio_buffer_bits;
