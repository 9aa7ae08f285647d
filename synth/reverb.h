// Effects and the effect-status records that song input fills.
#pragma once
#include <cstdint>

#include "core/context.h"

struct reverb_module {
    int32_t reserved;
};

reverb_module* new_reverb(mldn_struct* c);
void destroy_reverb(mldn_struct* c, reverb_module* m);

// Effect operations other subsystems call (Part of the effects work; the
// ones not built yet do nothing).
void init_reverb(mldn_struct* c, int32_t output_rate);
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
