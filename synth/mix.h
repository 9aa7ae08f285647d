// Voice mixing, envelopes and tremolo.
#pragma once
#include <cstdint>

#include "core/context.h"

struct mix_module {
    int32_t reserved;
    void (*mix_voice)(mldn_struct* c, int32_t* buf, int v, int32_t count);
    int (*recompute_envelope)(mldn_struct* c, int v);
    int (*apply_envelope_to_amp)(mldn_struct* c, int v);
    int (*recompute_modulation_envelope)(mldn_struct* c, int v);
    int (*apply_modulation_envelope)(mldn_struct* c, int v);
    // Shortest time a sustained note holds before it decays, in ms; 0 holds
    // for ever. Option -m.
    int32_t min_sustain_time;
    int32_t voice_buffer[4096];
};

struct synth_voice;

mix_module* new_mix(mldn_struct* c);
// One span of k samples of a voice into a block with the voice's gains and
// glide, as the mixer adds it, the glide's state carried on in the voice.
// kind: 0 mono, 1 two gains, 2 centred, 3 one side (lp at that side's
// first word). For the tests.
void mix_span_into(synth_voice& v, int kind, const int32_t* sp, int32_t* lp, int32_t k);
// The AVX2 mix runs where the CPU has it; the portable loop gives the same
// bits, and tests turn the vector one off to compare. Returns whether it is
// now on.
bool set_mix_simd(bool on);
void destroy_mix(mldn_struct* c, mix_module* m);
