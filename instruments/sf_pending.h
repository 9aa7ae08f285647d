// Services of the instrument loader and the resampler that the SoundFont
// builder uses.
#pragma once
#include "instruments/filter.h"
#include "instruments/instrument.h"
#include "synth/pre_resample.h"
