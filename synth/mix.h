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
    // Voices resampled and filtered ahead of their turn in the block (see
    // prefilter_voices): which, how many samples, the samples.
    int32_t ahead_voice[4];
    int32_t ahead_count[4];
    int32_t ahead_used;
    int32_t ahead_buffer[4][4096];
};

struct synth_voice;

mix_module* new_mix(mldn_struct* c);
// One span of k samples of a voice into a block with the voice's gains and
// glide, as the mixer adds it, the glide's state carried on in the voice.
// kind: 0 mono, 1 two gains, 2 centred, 3 one side (lp at that side's
// first word). For the tests.
void mix_span_into(synth_voice& v, int kind, const int32_t* sp, int32_t* lp, int32_t k);
// Before voice vi mixes `count` samples of the block: when its filter is
// on, resamples and filters it together with up to three later voices of
// the block whose filters are on, their filters side by side (a filter is a
// chain of steps that each wait on the one before). mix_voice then takes
// the samples made ahead. The same bits as one voice at a time.
void prefilter_voices(mldn_struct* c, int vi, int32_t count);

// The AVX2 mix runs where the CPU has it; the portable loop gives the same
// bits, and tests turn the vector one off to compare. Returns whether it is
// now on.
bool set_mix_simd(bool on);
void destroy_mix(mldn_struct* c, mix_module* m);
