// Helpers every sample maker shares: neutral values, guarded data buffers,
// position checks and freeing.
#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "core/controls.h"
#include "instruments/instrument.h"
#include "core/play_mode.h"
#include "core/player_record.h"

// Clears the whole record first, so the data pointer is null and data_owned is 0 until a loader
// attaches a buffer. Frequencies, rates and positions are zero and must be filled in by the
// caller.
void init_sample_neutral(sample* sp) {
    std::memset(static_cast<void*>(sp), 0, sizeof(*sp));
    sp->low_velocity = 0;
    sp->high_velocity = 127;
    sp->envelope_velf_base = 64;
    sp->modenv_velf_base = 64;
    sp->key_to_fc_base = 60;
    sp->vel_to_fc_threshold = 64;
    sp->scale_tuning = 100;
    sp->scale_root = 60;
    sp->volume = 1.0;
}

int16_t* alloc_sample_data(mldn_struct* c, size_t frames) {
    // The guard is counted in frames: 1000 frames take (1000 + 32) * 2 = 2064 bytes, and 0 frames
    // still give 64 bytes.
    size_t bytes = (frames + SAMPLE_GUARD_FRAMES) * sizeof(int16_t);
    auto* p = static_cast<int16_t*>(safe_large_malloc(c, bytes));
    std::memset(p, 0, bytes);
    return p;
}

uint32_t clamp_sample_positions(mldn_struct* c, sample* sp, uint32_t frames, const char* what) {
    if (what == nullptr) what = "sample";
    if (frames > MAX_SAMPLE_FRAMES) {
        cmsg(c, msg_warning, level_normal, "%s: sample of %u frames cut to %u frames", what, frames,
             MAX_SAMPLE_FRAMES);
        frames = MAX_SAMPLE_FRAMES;
    }
    const uint32_t end = frames << FRACTION_BITS;
    bool clamped = false;
    // The order matters, as each limit rests on the one before: data end, then loop end, then loop
    // start. With 100 frames and a loop of 150 to 200, both loop ends become 100, and the empty
    // loop is dropped below.
    if (sp->data_length > end) {
        sp->data_length = end;
        clamped = true;
    }
    if (sp->loop_end > sp->data_length) {
        sp->loop_end = sp->data_length;
        clamped = true;
    }
    if (sp->loop_start > sp->loop_end) {
        sp->loop_start = sp->loop_end;
        clamped = true;
    }
    // Only a loop that plays is worth a word.
    if (clamped && (sp->modes & smode_looping))
        cmsg(c, msg_warning, level_verbose, "%s: loop outside the data, clamped", what);
    // A loop shorter than one frame cannot be played round; the sample plays
    // through once instead.
    if ((sp->modes & (smode_looping | smode_pingpong)) && sp->loop_end - sp->loop_start < (1u << FRACTION_BITS)) {
        cmsg(c, msg_warning, level_verbose, "%s: empty loop, playing without it", what);
        sp->modes &= static_cast<uint8_t>(~(smode_looping | smode_pingpong));
    }
    return frames;
}

// Leaves null and a count of 0 behind, so a second call does nothing. The name is not freed here.
void free_instrument_samples(instrument* ip) {
    if (ip == nullptr) return;
    for (int i = 0; i < ip->sample_count && ip->samples != nullptr; i++)
        if (ip->samples[i].data_owned) std::free(ip->samples[i].data);
    std::free(ip->samples);
    ip->samples = nullptr;
    ip->sample_count = 0;
}

int32_t loader_output_rate(mldn_struct* c) {
    const play_mode* pm = c->output != nullptr ? c->output->play_mode : nullptr;
    return (pm != nullptr && pm->rate > 0) ? pm->rate : 44100;
}

int32_t loader_control_ratio(mldn_struct* c) {
    if (c->playmidi != nullptr && c->playmidi->control_ratio > 0) return c->playmidi->control_ratio;
    // 44100 Hz gives 44, 500 Hz would give 0 and is raised to 1, and 384000 Hz is held at 255.
    int32_t r = loader_output_rate(c) / 1000;
    if (r < 1) r = 1;
    if (r > 255) r = 255;
    return r;
}
