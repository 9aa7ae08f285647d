// Module samples as special patches: each loaded sample becomes instrument
// number n (from 1) of the instrument library's special patches, one sample
// record that owns the data, plays at the rate of period 1712 at MIDI note
// 36, with a plain envelope that starts at once and releases in 80 ms.
// Samples too long for 20.12 fixed-point positions are resampled to a lower
// rate first. The module's mixing level becomes the volume of its samples'
// records, so that only module playback is scaled by it.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "core/controls.h"
#include "instruments/filter.h"
#include "instruments/instrum.h"
#include "instruments/instrument.h"
#include "core/tables.h"
#include "tracker/mloader.h"
#include "tracker/mod2midi.h"

namespace {
// The rates at which period 1712 plays a sample: the Amiga's PAL clock
// (3546895 Hz) over 428, and the C-4 rate that the PC trackers give it.
constexpr int32_t AMIGA_C4_RATE = 8287;
constexpr int32_t PC_C4_RATE = 8363;
// Frames below which a sample keeps its rate.
constexpr uint32_t HUGE_SAMPLE_FRAMES = 0x7FFFF;
// Numbers a module's samples may take: the number travels in one byte, and
// 0 is not a patch.
constexpr int LAST_MODULE_PATCH = 255;
// The sample volume at the mix volume MIX_VOLUME_PC. Module voices reach
// the mixer with velocity, volume and expression taken linearly, where a
// voice at full volume panned to one side fills half the scale of that
// side (a voice in the centre three quarters of it on each side); at this
// level a voice sounds about as loud as the trackers play it, and as many
// channels as they sum without clipping stay below full scale here too.
constexpr double LEVEL_AT_PC_MIX = 0.55;
}  // namespace

double module_sample_level(const uni_module* m) { return LEVEL_AT_PC_MIX * m->mix_volume / MIX_VOLUME_PC; }

void set_module_sample_level(mldn_struct* c, const uni_module* m) {
    const double level = module_sample_level(m);
    for (int i = 0; i < m->sample_count; i++) {
        const int n = m->samples[i].patch_number;
        if (n == 0) continue;
        special_patch* sp = c->instrum->special_patches[n];
        if (sp != nullptr && sp->samples != nullptr) sp->samples[0].volume = level;
    }
}

int32_t env_offset(mldn_struct*, int level) { return level << 22; }

int32_t env_rate(mldn_struct* c, int level, double milliseconds) {
    if (milliseconds < 6) milliseconds = 6;
    if (level == 0) level = 255;
    double rate = static_cast<double>(static_cast<int64_t>(level) << 22) / loader_output_rate(c) *
                  loader_control_ratio(c) * 1000.0 / milliseconds;
    int32_t r = static_cast<int32_t>(rate);
    if (c->instrum->fast_decay) r *= 2;
    return r;
}

// Positions are still in frames here (data_length, loop_start, loop_end);
// they leave in 20.12 fixed point.
void shrink_huge_sample(mldn_struct* c, sample* sp) {
    const uint32_t L = sp->data_length;
    if (L <= 4094) return;
    const int32_t R = sp->sample_rate;
    const int32_t R2 = static_cast<int32_t>(static_cast<double>(R) * (524286.0 / L));
    const float q = static_cast<float>(R2) / static_cast<float>(R);
    const uint32_t L2 = static_cast<uint32_t>(static_cast<float>(L) * q);
    cmsg(c, msg_info, level_essential, "Sample too large (%ld): resampling down to %ld samples", static_cast<long>(L),
         static_cast<long>(L2));
    // The old data has its guard frames: old[L] and old[L + 1] are zeros.
    const int16_t* old = sp->data;
    int16_t* data = alloc_sample_data(c, size_t{L2} + 1);
    data[0] = old[0];
    const double step = static_cast<double>(R) / R2;
    for (uint32_t i = 1; i < L2; i++) {
        double x = i * step;
        uint32_t xi = static_cast<uint32_t>(x);
        double f = x - xi;
        double v;
        if (xi + 1 < L) {
            double a = old[xi - 1], b = old[xi], cc = old[xi + 1], d = old[xi + 2];
            v = (((7 * b - 11 * cc + 5 * d - a) * 0.25 * (f + 1) * (f - 1) + 6 * cc) * f +
                 ((5 * a - 11 * b + 7 * cc - d) * 0.25 * f * (f - 2) + 6 * b) * (1 - f)) /
                6.0;
            v = std::clamp(v, -32767.0, 32767.0);
        } else {
            uint32_t last = std::min(xi, L - 1);
            v = old[last] + (old[last + 1] - old[last]) * f;
        }
        data[i] = static_cast<int16_t>(std::ceil(v - 0.5));
    }
    std::free(sp->data);
    sp->data = data;
    sp->data_owned = 1;
    sp->sample_rate = R2;
    sp->data_length = L2 << FRACTION_BITS;
    sp->loop_start = static_cast<uint32_t>(static_cast<double>(sp->loop_start) * q * 4096.0);
    sp->loop_end = static_cast<uint32_t>(static_cast<double>(sp->loop_end) * q * 4096.0);
    if (sp->loop_end > sp->data_length) sp->loop_end = sp->data_length;
    if (sp->loop_start > sp->loop_end) sp->loop_start = sp->loop_end;
}

void load_module_samples(mldn_struct* c, uni_sample* samples, int count, int amiga_clock) {
    instrum_module* im = c->instrum;
    for (int i = 0; i < count; i++) {
        uni_sample* s = &samples[i];
        const int n = i + 1;
        if (s->data == nullptr) continue;
        if (n > LAST_MODULE_PATCH) {
            if (n == LAST_MODULE_PATCH + 1)
                cmsg(c, msg_warning, level_normal, "Only %d module samples can be played; the others are silent",
                     LAST_MODULE_PATCH);
            continue;
        }
        cmsg(c, msg_info, level_detail, "MOD Sample %d (%.22s)", n, s->sample_name ? s->sample_name : "");

        free_special_patch(c, n);
        auto* sp = static_cast<special_patch*>(safe_malloc(c, sizeof(special_patch)));
        *sp = special_patch{};
        im->special_patches[n] = sp;
        sp->type = instrument_module;
        sp->sample_count = 1;
        auto* smp = static_cast<sample*>(safe_malloc(c, sizeof(sample)));
        std::memset(smp, 0, sizeof(sample));
        sp->samples = smp;

        if (s->sample_name != nullptr) {
            char name[23];
            std::snprintf(name, sizeof name, "%.22s", s->sample_name);
            code_convert(c, name, nullptr, sizeof name, nullptr, "ASCII");
            if (name[0] != '\0') sp->name = safe_strdup(c, name);
        }
        sp->sample_offset = 0;

        // The record takes the data over, with the guard the engine reads.
        const uint32_t frames = s->length;
        int16_t* data = alloc_sample_data(c, frames + 1);
        std::memcpy(data, s->data, size_t{frames} * sizeof(int16_t));
        std::free(s->data);
        s->data = nullptr;
        smp->data = data;
        smp->data_owned = 1;
        smp->data_length = frames;
        smp->loop_start = s->loop_start;
        smp->loop_end = s->loop_end;

        uint8_t modes = (s->flags & smpf_signed) ? 0 : smode_unsigned;
        if (s->flags & smpf_loop) modes ^= smode_looping;
        if (s->flags & smpf_bidi) modes ^= smode_pingpong;
        if (s->flags & smpf_reverse) modes ^= smode_reverse;
        if (s->flags & smpf_16bit) modes ^= smode_16bit;
        smp->modes = static_cast<uint8_t>(modes | smode_envelope);

        for (int k = 0; k < 3; k++) smp->envelope_offset[k] = env_offset(c, 255);
        smp->envelope_rate[0] = env_rate(c, 255, 0);
        for (int k = 3; k < 6; k++) smp->envelope_offset[k] = env_offset(c, 0);
        smp->envelope_rate[3] = env_rate(c, 255, 80);

        // The rate of period 1712, which MIDI note 36 plays.
        smp->sample_rate = (amiga_clock ? AMIGA_C4_RATE : PC_C4_RATE) >> s->divfactor;
        smp->low_freq = 0;
        smp->high_freq = 0x7FFFFFFF;
        smp->root_freq = freq_table[36];
        smp->volume = 1.0;
        // 0..255 onto 0..127; full right is 127, the top of the field.
        smp->panning = static_cast<int8_t>(s->panning == PAN_SURROUND ? 64 : std::min(s->panning * 128 / 255, 127));
        smp->high_velocity = 127;
        smp->low_velocity = 0;
        smp->envelope_velf_base = 64;
        smp->modenv_velf_base = 64;
        smp->key_to_fc_base = 60;
        smp->vel_to_fc_threshold = 64;
        smp->scale_tuning = 100;

        if (smp->data_length < HUGE_SAMPLE_FRAMES) {
            smp->data_length <<= FRACTION_BITS;
            smp->loop_start <<= FRACTION_BITS;
            smp->loop_end <<= FRACTION_BITS;
        } else {
            shrink_huge_sample(c, smp);
        }
        clamp_sample_positions(c, smp, smp->data_length >> FRACTION_BITS, sp->name);

        if (im->antialiasing_allowed)
            c->filter->antialiasing(c, smp->data, static_cast<int32_t>(smp->data_length >> FRACTION_BITS),
                                    smp->sample_rate, loader_output_rate(c));

        s->patch_number = static_cast<uint16_t>(n);
    }
}
