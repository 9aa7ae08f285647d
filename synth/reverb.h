// Effects and the effect-status records that song input fills.
//
// The status records hold the GS effect parameters as songs set them
// (0..127 message values) and, beside them, the working values the effects
// need (ratios, times in samples, shelving-filter coefficients). Song input
// resets and recomputes them (input/effect_status.h); the player changes
// the parameters during play; the effects read the derived values.
#pragma once
#include <cstdint>

#include "core/context.h"

// A shelving biquad: coefficients scaled by 2^24 (a1 and a2 are the
// feedback terms with their signs folded in), then the history of both
// sides: left x1, x2, y1, y2, right x1, x2, y1, y2.
struct shelf_filter {
    int32_t a1, a2, b0, b1, b2;
    int32_t history[8];
};

struct reverb_status {
    uint8_t character;  // 0..7, picks the reverb model
    uint8_t pre_lpf;    // 0 = off, else 1..7
    uint8_t level;
    uint8_t time;
    uint8_t delay_feedback;
    uint8_t pre_delay_time;
    double level_ratio;
    double time_ratio;
    shelf_filter lpf;
};

struct delay_status {
    uint8_t delay_type;  // 0 basic, 1 three-tap, 2 cross delay
    uint8_t level;
    uint8_t level_center;
    uint8_t level_left;
    uint8_t level_right;
    double time_center;  // ms
    double time_ratio_left;
    double time_ratio_right;
    uint8_t feedback;  // 64 = none
    uint8_t pre_lpf;
    uint8_t send_reverb;  // survives the per-song reset
    int32_t delay_sample[3];  // center, left, right
    double level_ratio[3];
    double feedback_ratio;
    double send_reverb_ratio;
    shelf_filter lpf;
};

// What the track reader watches to switch text events to chorus texts;
// cleared at every track start.
struct chorus_text_state {
    int32_t chorus_text_started;
    uint8_t voice_reserve[18];
    uint8_t chorus_parameter_bytes[8][3];
};

struct chorus_status {
    uint8_t chorus_macro;
    uint8_t pre_lpf;
    uint8_t level;
    uint8_t feedback;
    uint8_t chorus_delay;  // index into pre_delay_time_table
    uint8_t chorus_rate;   // index into rate1_table
    uint8_t chorus_depth;
    uint8_t send_reverb;
    uint8_t send_delay;
    double level_ratio;
    double feedback_ratio;
    double send_reverb_ratio;
    double send_delay_ratio;
    int32_t cycle_in_sample;
    int32_t depth_in_sample;
    int32_t delay_in_sample;
    shelf_filter lpf;
};

struct eq_status {
    uint8_t low_freq;   // 0 = 200 Hz, else 400 Hz
    uint8_t high_freq;  // 0 = 3000 Hz, else 6000 Hz
    // The player reads the two gains as one 16-bit word (0x4040 = flat):
    // they stay adjacent and in this order.
    uint8_t low_gain;
    uint8_t high_gain;
    shelf_filter hsf;
    shelf_filter lsf;
};

// Effect lists: small chains of parameterised effects run by the insertion
// effect. A count of -1 asks an effect to initialise itself.
enum effect_type_code : uint8_t { effect_none = 0, effect_eq2 = 1 };

struct effect_node;
using effect_function_t = void (*)(mldn_struct* c, int32_t* buf, int32_t count, effect_node* node);

struct effect_node {
    uint8_t effect_type;
    void* info;  // the parameter block, owned by the node
    effect_function_t effect_function;
    effect_node* next;
};

// Parameter block of the two-band shelving equalizer.
struct eq2_info {
    int16_t low_freq, high_freq;  // Hz
    int16_t low_gain, high_gain;  // dB
    shelf_filter hsf;
    shelf_filter lsf;
};

struct insertion_effect_status {
    int32_t ieffect_type;  // type_msb * 256 + type_lsb
    uint8_t type_lsb;
    uint8_t type_msb;
    uint8_t ieffect_parameter[20];  // parameter n at index n - 1
    uint8_t send_reverb;
    uint8_t send_chorus;
    uint8_t send_delay;
    uint8_t control_source1;
    uint8_t control_depth1;
    uint8_t control_source2;
    uint8_t control_depth2;
    uint8_t send_eq_switch;
    effect_node* effect_list;
};

struct reverb_module {
    int32_t reserved;
    int32_t reverb_type_override;

    struct delay_status delay_status;
    struct reverb_status reverb_status;
    struct chorus_text_state chorus_text_state;
    struct chorus_status chorus_status;
    struct eq_status eq_status;
    // The insertion effect is one process-wide record (reverb.cpp).
    insertion_effect_status* gs_ieffect;
    // The effects' lines, send buffers and reverb models (synth/effects.cpp).
    struct effect_state* fx;
};

reverb_module* new_reverb(mldn_struct* c);
void destroy_reverb(mldn_struct* c, reverb_module* m);

// Shelving-filter coefficients for a frequency (Hz), a gain (dB) and a rate;
// the history is left alone.
void calc_lowshelf_coefs(mldn_struct* c, shelf_filter* f, int32_t freq, double gain, int32_t rate);
void calc_highshelf_coefs(mldn_struct* c, shelf_filter* f, int32_t freq, double gain, int32_t rate);

// Appends a node of the given type with its parameter block (which the list
// then owns), initialises it, and returns the list's first node. Type 0
// makes nothing and returns the list as it was.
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

// Effect operations other subsystems call (the ones not built yet do
// nothing).
void init_reverb(mldn_struct* c, int32_t output_rate);
void init_chorus_lfo(mldn_struct* c);
void init_ch_delay(mldn_struct* c);
void init_ch_chorus(mldn_struct* c);
void init_eq(mldn_struct* c);
void init_insertion_effect(mldn_struct* c);
void do_mono_reverb(mldn_struct* c, int32_t* buf, int32_t count);
void set_dry_signal(mldn_struct* c, int32_t* buf, int32_t count);
void mix_dry_signal(mldn_struct* c, int32_t* buf, int32_t count);
void set_ch_chorus(mldn_struct* c, int32_t* buf, int32_t count, int32_t level);
void set_ch_reverb(mldn_struct* c, int32_t* buf, int32_t count, int32_t level);
void do_ch_chorus(mldn_struct* c, int32_t* buf, int32_t count);
void do_ch_reverb(mldn_struct* c, int32_t* buf, int32_t count);
void free_effect_buffers(mldn_struct* c);
// The channel effects' send and process operations; counts are int32 words.
void set_ch_delay(mldn_struct* c, int32_t* buf, int32_t count, int32_t level);
void do_ch_delay(mldn_struct* c, int32_t* buf, int32_t count);
void set_ch_eq(mldn_struct* c, int32_t* buf, int32_t count);
void do_ch_eq(mldn_struct* c, int32_t* buf, int32_t count);
void do_insertion_effect(mldn_struct* c, int32_t* buf, int32_t count);
void do_shelving_filter(int32_t* buf, int32_t count, shelf_filter* f);
void reverb_rc_event(mldn_struct* c, int rc, int32_t val);
