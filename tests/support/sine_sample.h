// A test instrument: one looping 16-bit sine sample at 440 Hz (note 69),
// recorded at 44000 Hz so that one period is exactly 100 frames.
#pragma once
#include <cmath>
#include <cstdint>
#include <vector>

#include "instruments/instrument.h"

inline void make_sine_instrument(std::vector<int16_t>& wave, sample& smp, instrument& inst) {
    const int frames = 4400;
    wave.assign(frames + SAMPLE_GUARD_FRAMES, 0);
    for (int i = 0; i < frames; i++) wave[i] = static_cast<int16_t>(16000 * std::sin(2 * M_PI * i / 100.0));
    smp.data = wave.data();
    smp.data_length = static_cast<uint32_t>(frames) << FRACTION_BITS;
    smp.loop_start = 0;
    smp.loop_end = smp.data_length;
    smp.sample_rate = 44000;
    smp.root_freq = 440000;
    smp.low_freq = 0;
    smp.high_freq = 0x7fffffff;
    smp.high_velocity = 127;
    smp.volume = 1.0;
    smp.panning = 64;
    smp.modes = smode_16bit | smode_looping;
    smp.scale_tuning = 100;
    inst.type = instrument_gus;
    inst.sample_count = 1;
    inst.samples = &smp;
}
