// The voice's resonant two-pole low-pass filter: coefficients from cutoff
// and resonance, a glide over one control period when they change, and the
// filter itself while widening the resampled samples.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "output/output.h"
#include "synth/player.h"
#include "synth/playmidi.h"
#include "synth/resample.h"
#include "synth/voice_filter.h"

namespace {

void recalc_voice_resonance(voice_filter& fc) {
    if (fc.reso_dB != fc.last_reso_dB || fc.reso_lin == 0.0) {
        fc.last_reso_dB = fc.reso_dB;
        fc.reso_lin = std::pow(10.0, fc.reso_dB / 20.0);
        fc.reso_factor = 1.0 / std::sqrt(fc.reso_lin);
        fc.last_cutoff_freq = -1;
    }
}

void recalc_voice_fc(mldn_struct* c, voice_filter& fc) {
    if (fc.cutoff_freq == fc.last_cutoff_freq) return;
    const int rate = c->output->play_mode->rate;
    double w = fc.cutoff_freq * 2.0 * M_PI / rate;
    double cs = std::cos(w), sn = std::sin(w);
    double alpha = sn / (2.0 * fc.reso_lin);
    double a0 = 1.0 + alpha;
    double b1 = ((1.0 - cs) / a0) * fc.reso_factor;
    double a1 = (-2.0 * cs) / a0;
    double a2 = (1.0 - alpha) / a0;
    double b02 = b1 * 0.5;
    auto fix = [](double x) { return static_cast<int32_t>(x * 16777216.0); };
    if (!fc.coefs_ready) {
        fc.coefs_ready = 1;
        fc.coef_glide_count = 0;
        fc.a1 = fix(a1);
        fc.a2 = fix(a2);
        fc.b1 = fix(b1);
        fc.b02 = fix(b02);
    } else {
        int32_t cr = c->playmidi->control_ratio > 0 ? c->playmidi->control_ratio : 1;
        fc.a1_incr = (fix(a1) - fc.a1) / cr;
        fc.a2_incr = (fix(a2) - fc.a2) / cr;
        fc.b1_incr = (fix(b1) - fc.b1) / cr;
        fc.b02_incr = (fix(b02) - fc.b02) / cr;
        fc.coef_glide_count = cr;
    }
    fc.last_cutoff_freq = fc.cutoff_freq;
}

// The filter's state as a sink over src -> dst, its coefficients brought up
// to date first, and the state back again afterwards.
voice_filter_sink open_sink(mldn_struct* c, voice_filter& fc, const int16_t* src, int32_t* dst) {
    const int32_t glide = fc.coef_glide_count;
    recalc_voice_resonance(fc);
    recalc_voice_fc(c, fc);
    return voice_filter_sink{fc.a1,       fc.a2,       fc.b02,       fc.b1,       fc.hist1, fc.hist2, glide > 0 ? glide : 0, 0,
                             fc.a1_incr, fc.a2_incr, fc.b02_incr, fc.b1_incr, src,      dst};
}

void close_sink(voice_filter& fc, const voice_filter_sink& k) {
    if (k.glide > 0) {
        fc.a1 = k.a1;
        fc.a2 = k.a2;
        fc.b02 = k.b02;
        fc.b1 = k.b1;
        fc.coef_glide_count -= k.glided;
    }
    fc.hist1 = sat_filter32(k.h1);
    fc.hist2 = sat_filter32(k.h2);
}

}  // namespace

void do_voice_filter(mldn_struct* c, int v, const int16_t* sp, int32_t* lp, int32_t count) {
    voice_filter& fc = c->playmidi->voice[v].filter;
    if (fc.cutoff_freq == -1) {
        for (int32_t i = 0; i < count; i++) lp[i] = sp[i];
        return;
    }
    voice_filter_sink k = open_sink(c, fc, sp, lp);
    k.run(sp + count);
    close_sink(fc, k);
}

namespace {

// The steady part of n filters side by side: each filter's chain waits on
// its own previous step only, so n chains fill the time one leaves idle.
template <int N>
void run_side_by_side(voice_filter_sink* const* k, int32_t len) {
    int64_t h1[N], h2[N];
    int32_t a1[N], a2[N], b02[N], b1[N];
    const int16_t* s[N];
    int32_t* d[N];
    for (int j = 0; j < N; j++) {
        h1[j] = k[j]->h1;
        h2[j] = k[j]->h2;
        a1[j] = k[j]->a1;
        a2[j] = k[j]->a2;
        b02[j] = k[j]->b02;
        b1[j] = k[j]->b1;
        s[j] = k[j]->src;
        d[j] = k[j]->dst;
    }
    for (int32_t t = 0; t < len; t++) {
#pragma GCC unroll 4
        for (int j = 0; j < N; j++) d[j][t] = voice_filter_one(s[j][t], a1[j], a2[j], b02[j], b1[j], h1[j], h2[j]);
    }
    for (int j = 0; j < N; j++) {
        k[j]->h1 = h1[j];
        k[j]->h2 = h2[j];
        k[j]->src += len;
        k[j]->dst += len;
    }
}

}  // namespace

void resample_filter_voices(mldn_struct* c, const int* voices, int n, int32_t* const* dst, int32_t* counts) {
    constexpr int MAX = 4;
    if (n > MAX) n = MAX;
    // The resampler writes into one buffer of the module: each voice's
    // samples are kept apart before the next voice is resampled.
    static_assert(RESAMPLE_BUFFER_SIZE <= 4096, "the copies hold one resampled block");
    int16_t copies[MAX][4096];
    voice_filter_sink sinks[MAX];
    voice_filter_sink* live[MAX];
    int nl = 0;
    for (int j = 0; j < n; j++) {
        voice_filter& fc = c->playmidi->voice[voices[j]].filter;
        const int16_t* sp = resample_voice(c, voices[j], &counts[j]);
        std::memcpy(copies[j], sp, sizeof(int16_t) * static_cast<size_t>(counts[j]));
        if (fc.cutoff_freq == -1) {
            for (int32_t i = 0; i < counts[j]; i++) dst[j][i] = copies[j][i];
            continue;
        }
        sinks[j] = open_sink(c, fc, copies[j], dst[j]);
        // The coefficients' glide goes one filter at a time.
        if (sinks[j].glided < sinks[j].glide)
            sinks[j].run(copies[j] + std::min(counts[j], sinks[j].glide - sinks[j].glided));
        live[nl++] = &sinks[j];
    }
    // The stretch every live filter still has goes side by side, the rest
    // one filter at a time.
    int32_t common = INT32_MAX;
    for (int j = 0; j < nl; j++) {
        const voice_filter_sink& k = *live[j];
        const int32_t left = static_cast<int32_t>(copies[&k - sinks] + counts[&k - sinks] - k.src);
        common = std::min(common, left);
    }
    if (nl == 4) run_side_by_side<4>(live, common);
    if (nl == 3) run_side_by_side<3>(live, common);
    if (nl == 2) run_side_by_side<2>(live, common);
    for (int j = 0; j < nl; j++) {
        const int idx = static_cast<int>(live[j] - sinks);
        live[j]->run(copies[idx] + counts[idx]);
        close_sink(c->playmidi->voice[voices[idx]].filter, *live[j]);
    }
}

void resample_filter_voice(mldn_struct* c, int v, int32_t* lp, int32_t* countptr) {
    voice_filter& fc = c->playmidi->voice[v].filter;
    if (fc.cutoff_freq == -1) {
        const int16_t* sp = resample_voice(c, v, countptr);
        for (int32_t i = 0; i < *countptr; i++) lp[i] = sp[i];
        return;
    }
    // As do_voice_filter after the resampler: the resampler leaves the
    // filter's fields alone, so their update may come first.
    int16_t* const buffer = c->resample->resampled_buffer;
    voice_filter_sink k = open_sink(c, fc, buffer, lp);
    const int16_t* sp = resample_voice_fed(c, v, countptr, &k);
    if (sp != buffer) k.src = sp;  // handed out in place: nothing was fed
    k.run(sp + *countptr);
    close_sink(fc, k);
}
