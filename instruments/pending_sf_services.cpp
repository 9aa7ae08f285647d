// Stand-ins for services that other modules bring (see sf_pending.h). Weak,
// so that the real definitions take their place without a clash.
#include "core/common.h"
#include "instruments/sf_pending.h"
#include "output/output.h"
#include "synth/playmidi.h"

#define PENDING_WEAK __attribute__((weak))

PENDING_WEAK int32_t loader_output_rate(mldn_struct* c) {
    const play_mode* pm = c->output != nullptr ? c->output->play_mode : nullptr;
    return (pm != nullptr && pm->rate > 0) ? pm->rate : 44100;
}

PENDING_WEAK int32_t loader_control_ratio(mldn_struct* c) {
    if (c->playmidi != nullptr && c->playmidi->control_ratio > 0) return c->playmidi->control_ratio;
    int32_t r = loader_output_rate(c) / 1000;
    if (r < 1) r = 1;
    if (r > 255) r = 255;
    return r;
}

PENDING_WEAK void antialiasing(mldn_struct*, int16_t*, int32_t, int32_t, int32_t) {}
PENDING_WEAK void pre_resample(mldn_struct*, sample*) {}
