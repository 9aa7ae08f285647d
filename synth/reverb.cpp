#include "synth/reverb.h"

#include <cstdlib>
#include <cstring>

#include "core/common.h"

reverb_module* new_reverb(mldn_struct* c) {
    auto* m = static_cast<reverb_module*>(safe_malloc(c, sizeof(reverb_module)));
    *m = reverb_module{};
    return m;
}

void destroy_reverb(mldn_struct*, reverb_module* m) { std::free(m); }

// The effects are built with the synthesis engine; until then the wet paths
// add nothing and the dry path passes through.
void init_reverb(mldn_struct*, int32_t) {}
void init_ch_delay(mldn_struct*) {}
void init_ch_chorus(mldn_struct*) {}
void init_eq(mldn_struct*) {}
void init_insertion_effect(mldn_struct*) {}
void do_mono_reverb(mldn_struct*, int32_t*, int32_t) {}
void set_dry_signal(mldn_struct*, int32_t*, int32_t) {}
void mix_dry_signal(mldn_struct*, int32_t*, int32_t) {}
void set_ch_chorus(mldn_struct*, int32_t*, int32_t, int32_t) {}
void set_ch_reverb(mldn_struct*, int32_t*, int32_t, int32_t) {}
void do_ch_chorus(mldn_struct*, int32_t*, int32_t) {}
void do_ch_reverb(mldn_struct*, int32_t*, int32_t) {}
void free_effect_buffers(mldn_struct*) {}
