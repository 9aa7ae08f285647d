// The audio-device play mode ('d'), on our hardware layer
// (output/audio_platform.h).
#pragma once
#include "core/context.h"

// Empties the ring (stopping the device first when it runs).
void init_variable(mldn_struct* c);
