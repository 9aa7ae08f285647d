// The audio queue: every rendered block passes here on its way to the
// current play mode. It runs the output-stage effects, converts the block to
// the play mode's encoding and writes it: straight through for files, and for
// a pacing device (mode_pcm_stream and mode_can_trace) through a soft queue
// of fixed-size buckets in front of the device's own queue, whose fill level
// it estimates from the clock.
#pragma once
#include <cstdint>

#include "core/context.h"

struct audio_bucket {
    char* data;      // bucket_size bytes of converted audio
    int32_t length;  // bytes filled
    audio_bucket* next;
};

struct aq_module {
    int32_t reserved;

    int32_t (*aq_calc_fragsize)(mldn_struct* c);
    void (*aq_setup)(mldn_struct* c);
    void (*aq_set_soft_queue)(mldn_struct* c, double soft_buff_time, double fill_start_time);
    int (*aq_add)(mldn_struct* c, int32_t* samples, int32_t count);
    int32_t (*aq_samples)(mldn_struct* c);
    int32_t (*aq_filled)(mldn_struct* c);
    int32_t (*aq_soft_filled)(mldn_struct* c);
    int32_t (*aq_fillable)(mldn_struct* c);
    int (*aq_flush)(mldn_struct* c, int discard);
    int (*aq_soft_flush)(mldn_struct* c);
    int (*aq_fill_nonblocking)(mldn_struct* c);
    double (*aq_filled_ratio)(mldn_struct* c);
    int32_t (*aq_get_dev_queuesize)(mldn_struct* c);

    // 1 while the soft queue fills before it starts feeding the device; the
    // render loop does not poll the device queue meanwhile.
    int32_t soft_queue_filling;
    int32_t noise_shaping_type;  // 0..4, set by the noise-shaping option

    // Output-stage effects (output/output_effects.cpp).
    void (*init_effect)(mldn_struct* c);
    void (*do_effect)(mldn_struct* c, int32_t* buf, int32_t count);

    int32_t device_queue_bytes;  // 0: not a pacing device, or its queue is too small
    int32_t frame_bytes;
    int32_t bucket_size;
    int32_t bucket_count;  // 0: no soft queue
    double bucket_seconds;
    int32_t soft_start_frames;
    int32_t added_frames;
    int32_t pending_frames;  // written since clock_reference, not known to be played
    int32_t played_frames;   // known to be played before clock_reference
    double clock_reference;
    audio_bucket* buckets;
    audio_bucket* free_buckets;
    audio_bucket* queue_head;
    audio_bucket* queue_tail;
    double soft_queue_seconds;
    double fill_start_seconds;

    // State of the output-stage effects.
    int32_t shaper_errors_left[4];
    int32_t shaper_errors_right[4];
    int32_t ns9_order;
    int32_t ns9_position_left, ns9_position_right;
    int32_t ns9_history_left[18], ns9_history_right[18];
    uint32_t ns9_random_left[2], ns9_random_right[2];
    int32_t ns9_coef_fixed[9];
    int32_t delay_history[8192];
    int32_t rotation_period;
    int32_t rotation_count;
    int32_t rotation_phase;
    double rotation_gain_direct;
    double rotation_gain_delayed;
    double rotation_gain_step;
    // The delay time last reported as cut to one block (0: none yet).
    int32_t delay_cut_reported;

    // Implementation detail: the bucket size the buckets were allocated for,
    // and the block they live in.
    int32_t allocated_bucket_size;
    char* bucket_memory;
};

// A block of the render loop is 2^audio_buffer_bits frames (1..12, -B).
extern int32_t audio_buffer_bits;

aq_module* new_aq(mldn_struct* c);
void destroy_aq(mldn_struct* c, aq_module* m);

int32_t aq_calc_fragsize(mldn_struct* c);
void aq_setup(mldn_struct* c);
void aq_set_soft_queue(mldn_struct* c, double soft_buff_time, double fill_start_time);
// The buffer must hold 2 * 2^audio_buffer_bits int32 values even for a
// shorter block: the left/right delay pads it to full length.
int aq_add(mldn_struct* c, int32_t* samples, int32_t count);
int32_t aq_samples(mldn_struct* c);
int32_t aq_filled(mldn_struct* c);
int32_t aq_soft_filled(mldn_struct* c);
int32_t aq_fillable(mldn_struct* c);
int aq_flush(mldn_struct* c, int discard);
int aq_soft_flush(mldn_struct* c);
int aq_fill_nonblocking(mldn_struct* c);
double aq_filled_ratio(mldn_struct* c);
int32_t aq_get_dev_queuesize(mldn_struct* c);
// The soft_queue_filling flag, for callers that read it through a function.
int aq_soft_queue_filling(mldn_struct* c);
