// The effects module's record and the effect-status records inside it.
//
// The status records hold the GS effect parameters as songs set them
// (0..127 message values) and, beside them, the working values the effects
// need (ratios, times in samples, shelving-filter coefficients). Song input
// resets and recomputes them (input/effect_status.h) and the output stage
// runs the effects through the slots, so the record stands below both; the
// effects themselves are synth/reverb.h.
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

// Line and buffer sizes of the channel effects.
constexpr int EFFECT_SEND_WORDS = 8192;  // one stereo block of 4096 frames
constexpr int DELAY_BUFFER_WORDS = 48002;
constexpr int CHORUS_BUFFER_WORDS = 9601;
constexpr int STD_LINE_A = 688, STD_LINE_B = 1368, STD_LINE_C = 5736, STD_LINE_D = 2736;

// One delay line of the standard reverb.
struct std_reverb_line {
    int32_t line_index;
    int32_t line_length;
    int32_t line_base_length;
};

// The running values of the standard reverb.
struct std_reverb_state {
    int32_t tap_a, tap_b;
    int32_t hpf_left, hpf_right;
    int32_t lpf_left, lpf_right;
    int32_t epf_left, epf_right;
};

// The freeverb-style model (synth/effects_freeverb.cpp): gains as doubles
// and as 8.24 copies that the per-sample loop uses.
struct revmodel_comb {
    int32_t* buffer;
    int32_t filter_state, length, position;
    double feedback, damp_keep, damp_take;
    int32_t feedback_q24, damp_keep_q24, damp_take_q24;
};

struct revmodel_allpass {
    int32_t* buffer;
    int32_t length, position;
    double feedback;
    int32_t feedback_q24;
};

struct revmodel {
    double room_size, room_size_used;
    double damping, damping_used;
    double wet_level;
    double wet_direct;  // a side's own network into that side
    double wet_cross;   // a side's network into the other side
    double stereo_width;
    revmodel_comb combs_left[8], combs_right[8];
    revmodel_allpass allpasses_left[4], allpasses_right[4];
    int32_t wet_direct_q24, wet_cross_q24;
};

struct reverb_module {
    int32_t reserved;
    // Nothing sets it: above 0 it would enable the reverb pre-filter, above
    // 1 the freeverb-style reverb, as the freeverb reverb option does.
    int32_t reverb_type_override;

    // Operation slots; each points at the operation's mx_ entry.
    void (*convert_effect)(mldn_struct* c, effect_node* node);
    effect_node* (*push_effect)(mldn_struct* c, effect_node* list, int type, void* info);
    void (*do_effect_list)(mldn_struct* c, int32_t* buf, int32_t count, effect_node* list);
    void (*free_effect_list)(mldn_struct* c, effect_node* list);
    void (*set_dry_signal)(mldn_struct* c, int32_t* buf, int32_t count);
    void (*mix_dry_signal)(mldn_struct* c, int32_t* buf, int32_t count);
    void (*do_reverb)(mldn_struct* c, int32_t* buf, int32_t count);
    void (*do_ch_reverb)(mldn_struct* c, int32_t* buf, int32_t count);
    void (*set_ch_reverb)(mldn_struct* c, int32_t* buf, int32_t count, int32_t level);
    void (*do_mono_reverb)(mldn_struct* c, int32_t* buf, int32_t count);
    void (*init_reverb)(mldn_struct* c, int32_t output_rate);
    void (*reverb_rc_event)(mldn_struct* c, int rc, int32_t val);
    void (*do_ch_delay)(mldn_struct* c, int32_t* buf, int32_t count);
    void (*set_ch_delay)(mldn_struct* c, int32_t* buf, int32_t count, int32_t level);
    void (*init_ch_delay)(mldn_struct* c);
    void (*do_ch_chorus)(mldn_struct* c, int32_t* buf, int32_t count);
    void (*set_ch_chorus)(mldn_struct* c, int32_t* buf, int32_t count, int32_t level);
    void (*init_chorus_lfo)(mldn_struct* c);
    void (*init_ch_chorus)(mldn_struct* c);
    void (*init_eq)(mldn_struct* c);
    void (*set_ch_eq)(mldn_struct* c, int32_t* buf, int32_t count);
    void (*do_ch_eq)(mldn_struct* c, int32_t* buf, int32_t count);
    void (*calc_lowshelf_coefs)(mldn_struct* c, shelf_filter* f, int32_t freq, double gain, int32_t rate);
    void (*calc_highshelf_coefs)(mldn_struct* c, shelf_filter* f, int32_t freq, double gain, int32_t rate);
    void (*init_insertion_effect)(mldn_struct* c);
    void (*do_insertion_effect)(mldn_struct* c, int32_t* buf, int32_t count);
    void (*do_lowpass_24db)(mldn_struct* c, int32_t* buf, int32_t count, int32_t* coefs, int32_t* history);
    void (*calc_lowpass_coefs_24db)(mldn_struct* c, int32_t* coefs, int32_t cutoff, int32_t resonance,
                                    int32_t rate);
    void (*free_effect_buffers)(mldn_struct* c);
    int32_t (*whole_mix_reverb_level)(mldn_struct* c);

    int32_t reverb_rate;       // output rate of the last init_reverb
    double reverb_send_scale;  // factor on every send into the reverb

    // Standard reverb: lines A, B, C, D and their left and right buffers.
    std_reverb_line std_lines[4];
    struct {
        int32_t a_left[STD_LINE_A], a_right[STD_LINE_A];
        int32_t b_left[STD_LINE_B], b_right[STD_LINE_B];
        int32_t c_left[STD_LINE_C], c_right[STD_LINE_C];
        int32_t d_left[STD_LINE_D], d_right[STD_LINE_D];
    } std_buffer;
    int32_t reverb_send[EFFECT_SEND_WORDS];
    int32_t dry_signal[EFFECT_SEND_WORDS];
    int32_t reverb_send_bytes;
    int32_t dry_signal_bytes;
    std_reverb_state std_state;

    int32_t delay_send[EFFECT_SEND_WORDS];
    int32_t delay_buffer[2][DELAY_BUFFER_WORDS];
    int32_t delay_buffer_length;
    int32_t delay_write_index, delay_read_center, delay_read_left, delay_read_right;

    int32_t chorus_send[EFFECT_SEND_WORDS];
    int32_t chorus_buffer[2][CHORUS_BUFFER_WORDS];
    int32_t chorus_buffer_length;
    int32_t chorus_write_index, chorus_current_write, chorus_read_left, chorus_read_right;
    int32_t chorus_lfo[2][1024];  // values 0..2^24
    int32_t chorus_lfo_cycle, chorus_lfo_phase;

    int32_t eq_send[EFFECT_SEND_WORDS];
    int32_t insertion_peak_left, insertion_peak_right;

    int32_t combtunings[8];     // comb lengths at 44100 Hz
    int32_t allpasstunings[4];  // allpass lengths at 44100 Hz
    struct revmodel* revmodel;

    struct delay_status delay_status;
    struct reverb_status reverb_status;
    struct chorus_text_state chorus_text_state;
    struct chorus_status chorus_status;
    struct eq_status eq_status;
    int32_t revmodel_ready;
    // The insertion effect is one process-wide record (reverb.cpp).
    insertion_effect_status* gs_ieffect;
};
