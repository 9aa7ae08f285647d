// The voice mixer: waits out a voice's start delay, takes its resampled and
// filtered samples and adds them into the block with its integer gains,
// gliding every gain change and fading out killed voices.
#include "synth/mix.h"

#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "output/output.h"
#include "synth/player.h"
#include "synth/playmidi.h"
#include "synth/effects_math.h"
#include "synth/resample.h"
#include "synth/voice_filter.h"

int update_signal(mldn_struct* c, int vi);
void advance_delayed_voice(mldn_struct* c, int vi);

namespace {

constexpr int32_t MAX_GAIN = 8191;

void mx_mix_voice(mldn_struct* c, int32_t* buf, int v, int32_t count) { mix_voice(c, buf, v, count); }
int mx_recompute_envelope(mldn_struct* c, int v) { return recompute_envelope(c, v); }
int mx_apply_envelope_to_amp(mldn_struct* c, int v) { return apply_envelope_to_amp(c, v); }
int mx_recompute_modulation_envelope(mldn_struct* c, int v) { return recompute_modulation_envelope(c, v); }
int mx_apply_modulation_envelope(mldn_struct* c, int v) { return apply_modulation_envelope(c, v); }

void compute_mix_smoothing(mldn_struct* c, synth_voice& v) {
    const int32_t n = static_cast<int32_t>(c->output->play_mode->rate * 0.0005);
    auto side = [n](int32_t target, int32_t old, int32_t& inc, int32_t& offset) {
        int32_t d = target - old;
        if (n > 0 && (d > n || d < -n)) {
            inc = d / n;
            offset = inc * (1 - n);
        } else if (d != 0) {
            inc = d > 0 ? 1 : -1;
            offset = inc - d;
        }
    };
    side(v.left_mix, v.old_left_mix, v.left_mix_inc, v.left_mix_offset);
    side(v.right_mix, v.old_right_mix, v.right_mix_inc, v.right_mix_offset);
}

// The product in 64 bits (a resonant filter's output may pass 2^18) and
// the sum held within int32, so that a mix far beyond full scale clips at
// the output stage instead of wrapping round.
inline void acc(int32_t& dst, int32_t g, int32_t s) {
    dst = fx::sat32(static_cast<int64_t>(dst) + static_cast<int64_t>(g) * s);
}

// One span with one gain (mono, centre, single-sided). Stride is the words
// per frame; Both writes the same gain to two words.
// The glide's offsets are kept in locals while it runs: through the voice
// record each step would wait for the store of the one before.
template <int Stride, bool Both>
void span_one(const int32_t* sp, int32_t* lp, int32_t k, synth_voice& v) {
    int32_t g = v.left_mix;
    int32_t i = 0;
    if (v.left_mix_offset) {
        int32_t off = v.left_mix_offset;
        const int32_t inc = v.left_mix_inc;
        g += off;
        if (g > MAX_GAIN) {
            g = MAX_GAIN;
            off = 0;
        }
        for (; i < k && off; i++) {
            acc(lp[i * Stride], g, sp[i]);
            if (Both) acc(lp[i * Stride + 1], g, sp[i]);
            g += inc;
            off += inc;
            if (g > MAX_GAIN) {
                g = MAX_GAIN;
                off = 0;
            }
        }
        v.left_mix_offset = off;
    }
    v.old_left_mix = g;
    if (Both) v.old_right_mix = g;
    for (; i < k; i++) {
        acc(lp[i * Stride], g, sp[i]);
        if (Both) acc(lp[i * Stride + 1], g, sp[i]);
    }
}

void span_two(const int32_t* sp, int32_t* lp, int32_t k, synth_voice& v) {
    int32_t gl = v.left_mix, gr = v.right_mix;
    int32_t i = 0;
    if (v.left_mix_offset) {
        gl += v.left_mix_offset;
        if (gl > MAX_GAIN) gl = MAX_GAIN, v.left_mix_offset = 0;
    }
    if (v.right_mix_offset) {
        gr += v.right_mix_offset;
        if (gr > MAX_GAIN) gr = MAX_GAIN, v.right_mix_offset = 0;
    }
    int32_t lo = v.left_mix_offset, ro = v.right_mix_offset;
    const int32_t linc = v.left_mix_inc, rinc = v.right_mix_inc;
    for (; i < k && (lo || ro); i++) {
        acc(lp[2 * i], gl, sp[i]);
        acc(lp[2 * i + 1], gr, sp[i]);
        if (lo) {
            gl += linc;
            lo += linc;
            if (gl > MAX_GAIN) gl = MAX_GAIN, lo = 0;
        }
        if (ro) {
            gr += rinc;
            ro += rinc;
            if (gr > MAX_GAIN) gr = MAX_GAIN, ro = 0;
        }
    }
    v.left_mix_offset = lo;
    v.right_mix_offset = ro;
    v.old_left_mix = gl;
    v.old_right_mix = gr;
    for (; i < k; i++) {
        acc(lp[2 * i], gl, sp[i]);
        acc(lp[2 * i + 1], gr, sp[i]);
    }
}

enum Pan { MONO, MYSTERY, CENTER, SINGLE };

template <Pan P>
void span(const int32_t* sp, int32_t* lp, int32_t k, synth_voice& v) {
    if constexpr (P == MONO) span_one<1, false>(sp, lp, k, v);
    if constexpr (P == MYSTERY) span_two(sp, lp, k, v);
    if constexpr (P == CENTER) span_one<2, true>(sp, lp, k, v);
    if constexpr (P == SINGLE) span_one<2, false>(sp, lp, k, v);
}

template <Pan P>
void mix_fixed(mldn_struct* c, const int32_t* sp, int32_t* lp, int vi, int32_t count) {
    synth_voice& v = c->playmidi->voice[vi];
    compute_mix_smoothing(c, v);
    span<P>(sp, lp, count, v);
}

template <Pan P>
void mix_signal(mldn_struct* c, const int32_t* sp, int32_t* lp, int vi, int32_t count) {
    playmidi_module* p = c->playmidi;
    synth_voice& v = p->voice[vi];
    const int words = P == MONO ? 1 : 2;
    const int32_t cr = p->control_ratio > 0 ? p->control_ratio : 1;
    int32_t r = v.control_counter;
    if (r == 0) {
        r = cr;
        if (update_signal(c, vi)) return;
    }
    compute_mix_smoothing(c, v);
    while (count > 0) {
        if (count <= r) {
            v.control_counter = r - count;
            span<P>(sp, lp, count, v);
            return;
        }
        span<P>(sp, lp, r, v);
        sp += r;
        lp += r * words;
        count -= r;
        r = cr;
        if (update_signal(c, vi)) return;
        compute_mix_smoothing(c, v);
    }
}

void ramp_out(mldn_struct* c, const int32_t* sp, int32_t* lp, int vi, int32_t count) {
    synth_voice& v = c->playmidi->voice[vi];
    const bool mono = c->output->play_mode->encoding & PE_MONO;
    int32_t s = -(v.left_mix / count);
    if (s == 0) s = -1;
    int32_t g = v.left_mix;
    if (mono) {
        for (int32_t i = 0; i < count; i++) {
            g += s;
            if (g < 0) return;
            acc(lp[i], g, sp[i]);
        }
        return;
    }
    if (v.panned == PANNED_MYSTERY) {
        int32_t gr = v.right_mix, sr = v.right_mix / count;
        for (int32_t i = 0; i < count; i++) {
            g += s;
            if (g < 0) g = 0;
            gr -= sr;
            if (gr < 0) gr = 0;
            acc(lp[2 * i], g, sp[i]);
            acc(lp[2 * i + 1], gr, sp[i]);
        }
        return;
    }
    for (int32_t i = 0; i < count; i++) {
        g += s;
        if (g < 0) return;
        switch (v.panned) {
            case PANNED_CENTER:
                acc(lp[2 * i], g, sp[i]);
                acc(lp[2 * i + 1], g, sp[i]);
                break;
            case PANNED_LEFT: acc(lp[2 * i], g, sp[i]); break;
            default: acc(lp[2 * i + 1], g, sp[i]); break;
        }
    }
}

}  // namespace

void mix_voice(mldn_struct* c, int32_t* buf, int vi, int32_t count) {
    playmidi_module* p = c->playmidi;
    mix_module* m = c->mix;
    synth_voice& v = p->voice[vi];
    const bool mono = c->output->play_mode->encoding & PE_MONO;
    if (count > 4096) count = 4096;

    if (v.status == VOICE_DIE) {
        int32_t n = count > 19 ? 20 : count;
        resample_filter_voice(c, vi, m->voice_buffer, &n);
        if (n > 0) ramp_out(c, m->voice_buffer, buf, vi, n);
        free_voice(c, vi);
        return;
    }
    v.mixed_count = count;
    if (v.delay) {
        if (count < v.delay) {
            v.delay -= count;
            advance_delayed_voice(c, vi);
            return;
        }
        buf += v.delay * (mono ? 1 : 2);
        count -= v.delay;
        v.delay = 0;
    }
    if (count <= 0) return;
    resample_filter_voice(c, vi, m->voice_buffer, &count);
    const int32_t* src = m->voice_buffer;
    const bool signal = v.envelope_increment || v.tremolo_phase_increment;
    if (mono) {
        signal ? mix_signal<MONO>(c, src, buf, vi, count) : mix_fixed<MONO>(c, src, buf, vi, count);
        return;
    }
    switch (v.panned) {
        case PANNED_MYSTERY:
            signal ? mix_signal<MYSTERY>(c, src, buf, vi, count) : mix_fixed<MYSTERY>(c, src, buf, vi, count);
            break;
        case PANNED_CENTER:
            signal ? mix_signal<CENTER>(c, src, buf, vi, count) : mix_fixed<CENTER>(c, src, buf, vi, count);
            break;
        case PANNED_LEFT:
            signal ? mix_signal<SINGLE>(c, src, buf, vi, count) : mix_fixed<SINGLE>(c, src, buf, vi, count);
            break;
        default:
            signal ? mix_signal<SINGLE>(c, src, buf + 1, vi, count) : mix_fixed<SINGLE>(c, src, buf + 1, vi, count);
            break;
    }
}

mix_module* new_mix(mldn_struct* c) {
    auto* m = static_cast<mix_module*>(safe_malloc(c, sizeof(mix_module)));
    m->reserved = 0;
    m->mix_voice = mx_mix_voice;
    m->recompute_envelope = mx_recompute_envelope;
    m->apply_envelope_to_amp = mx_apply_envelope_to_amp;
    m->recompute_modulation_envelope = mx_recompute_modulation_envelope;
    m->apply_modulation_envelope = mx_apply_modulation_envelope;
    m->min_sustain_time = 5000;
    return m;
}

void destroy_mix(mldn_struct*, mix_module* m) { std::free(m); }
