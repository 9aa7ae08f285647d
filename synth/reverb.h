// Effects: reverbs, chorus, delay, equalizer and insertion effects over the
// module record of core/effect_record.h, whose effect-status records song
// input fills; the player changes the parameters during play; the effects
// read the derived values.
#pragma once
#include <cstdint>

#include "core/context.h"
#include "core/effect_record.h"

reverb_module* new_reverb(mldn_struct* c);
void destroy_reverb(mldn_struct* c, reverb_module* m);

// Shelving-filter coefficients for a frequency (Hz), a gain (dB) and a rate;
// the history is left alone.
void calc_lowshelf_coefs(mldn_struct* c, shelf_filter* f, int32_t freq, double gain, int32_t rate);
void calc_highshelf_coefs(mldn_struct* c, shelf_filter* f, int32_t freq, double gain, int32_t rate);

// Appends a node of the given type with its parameter block (which the list
// then owns), initialises it, and returns the list's first node. Type 0
// makes nothing, frees the parameter block, and returns the list as it was.
effect_node* push_effect(mldn_struct* c, effect_node* list, int type, void* info);
// Binds a node's function by its type and initialises it.
void convert_effect(mldn_struct* c, effect_node* node);
// Runs the list over a block, stopping at a node without a function.
void do_effect_list(mldn_struct* c, int32_t* buf, int32_t count, effect_node* list);
// Frees every node and its parameter block; none is accepted.
void free_effect_list(mldn_struct* c, effect_node* list);
// The two-band equalizer effect (count -1: compute both shelves at the
// output rate and clear their histories).
void do_eq2(mldn_struct* c, int32_t* buf, int32_t count, effect_node* node);

// The effect operations; counts are int32 words (two per stereo frame).
void init_reverb(mldn_struct* c, int32_t output_rate);
void init_chorus_lfo(mldn_struct* c);
void init_ch_delay(mldn_struct* c);
void init_ch_chorus(mldn_struct* c);
void init_eq(mldn_struct* c);
void init_insertion_effect(mldn_struct* c);
void set_dry_signal(mldn_struct* c, int32_t* buf, int32_t count);
void mix_dry_signal(mldn_struct* c, int32_t* buf, int32_t count);
// The send operations add nothing while no running effect would drain the
// send in this block (the effect is off, or the output is mono).
void set_ch_reverb(mldn_struct* c, int32_t* buf, int32_t count, int32_t level);
void set_ch_chorus(mldn_struct* c, int32_t* buf, int32_t count, int32_t level);
void set_ch_delay(mldn_struct* c, int32_t* buf, int32_t count, int32_t level);
void set_ch_eq(mldn_struct* c, int32_t* buf, int32_t count);
void do_ch_reverb(mldn_struct* c, int32_t* buf, int32_t count);
void do_ch_chorus(mldn_struct* c, int32_t* buf, int32_t count);
void do_ch_delay(mldn_struct* c, int32_t* buf, int32_t count);
void do_ch_eq(mldn_struct* c, int32_t* buf, int32_t count);
// The standard reverb in place over a mono block of count samples.
void do_mono_reverb(mldn_struct* c, int32_t* buf, int32_t count);
// The standard reverb in place over a stereo block: its input is the block,
// and the block becomes dry plus reverberated signal.
void do_reverb(mldn_struct* c, int32_t* buf, int32_t count);
void reverb_rc_event(mldn_struct* c, int rc, int32_t val);
void free_effect_buffers(mldn_struct* c);
void do_insertion_effect(mldn_struct* c, int32_t* buf, int32_t count);
void do_shelving_filter(int32_t* buf, int32_t count, shelf_filter* f);

// Whether an effect runs in this block and so drains its send.
bool reverb_send_drained(mldn_struct* c);
// The send level of the reverb over the whole mix at the output stage (a
// fixed level or a global mode), 0 when the reverb runs per channel or not.
int32_t whole_mix_reverb_level(mldn_struct* c);
bool chorus_send_drained(mldn_struct* c);
bool delay_send_drained(mldn_struct* c);

// Resonant 24 dB low-pass: five coefficients (x 2^24) and eight history
// words (left x1, x2, y1, y2, right x1, x2, y1, y2).
void calc_lowpass_coefs_24db(mldn_struct* c, int32_t* coefs, int32_t cutoff, int32_t resonance, int32_t rate);
void do_lowpass_24db(mldn_struct* c, int32_t* buf, int32_t count, int32_t* coefs, int32_t* history);

// Overdrive and distortion on the insertion parameters, and the curves and
// peak follower they use.
void do_0110_overdrive(mldn_struct* c, int32_t* buf, int32_t count);
void do_0111_distortion(mldn_struct* c, int32_t* buf, int32_t count);
void do_1103_dual_od(mldn_struct* c, int32_t* buf, int32_t count);
int32_t do_overdrive(int32_t x, double drive, double level, int32_t peak);
int32_t do_distortion(int32_t x, double drive, double level, int32_t peak);
void do_volume_stat(int32_t x, int32_t* peak);

// The freeverb-style model (synth/effects_freeverb.cpp).
void alloc_revmodel(mldn_struct* c);
void update_revmodel(mldn_struct* c, revmodel* m);
void init_revmodel(mldn_struct* c, revmodel* m);
void free_revmodel(mldn_struct* c);
void do_freeverb(mldn_struct* c, int32_t* buf, int32_t count);
double gs_revchar_to_roomsize(mldn_struct* c, int character);
double gs_revchar_to_level(mldn_struct* c, int character);
double gs_revchar_to_rt(mldn_struct* c, int character);
double gs_revchar_to_width(mldn_struct* c, int character);
double gs_revchar_to_apfbk(mldn_struct* c, int character);
// Decay time (s) by GS reverb time 0..127.
extern const double reverb_time_table[128];

// A prime test as the reverb lines use it (1 and 2 pass) and the first
// number at or above n that passes it.
bool effect_isprime(int32_t n);
int32_t effect_next_prime(int32_t n);
// dst[i] += src[i] over n words, held at the int32 edges.
void add_sat_words(int32_t* dst, const int32_t* src, int32_t n);
