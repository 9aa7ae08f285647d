// Services of the instrument loader and the resampler that the SoundFont
// builder uses; their own headers are not on the main line yet, the
// definitions in pending_sf_services.cpp stand in until they are.
#pragma once
#include <cstdint>

#include "core/context.h"

struct sample;

int32_t loader_output_rate(mldn_struct* c);
int32_t loader_control_ratio(mldn_struct* c);
void antialiasing(mldn_struct* c, int16_t* data, int32_t count, int32_t sample_rate, int32_t output_rate);
void pre_resample(mldn_struct* c, sample* sp);
