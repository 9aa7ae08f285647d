// The voice mixer: waits out a voice's start delay, takes its resampled and
// filtered samples and adds them into the block with its integer gains,
// gliding every gain change and fading out killed voices.
#include "synth/mix.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "core/cpu_features.h"
#include "output/output.h"
#include "synth/player.h"
#include "synth/playmidi.h"
#include "synth/effects_math.h"
#include "synth/effects_simd.h"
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

// The gains of one side over a span: a glide of one step per sample from
// the offset the voice holds towards its target, held at MAX_GAIN. Sample
// t of the span has gain min(g0 + min(t, steps) * inc, MAX_GAIN), which is
// what stepping the gain sample by sample until the offset is used up (or
// the gain passes MAX_GAIN) gives, without a branch per sample.
struct gain_ramp {
    int32_t g0 = 0;
    int32_t inc = 0;
    int64_t steps = 0;  // samples that still step; 0: a constant gain
    int32_t offset = 0;  // the voice's offset at the start
    bool clamped = false;  // the offset took the gain past MAX_GAIN at once

    int32_t at(int64_t t) const {
        const int64_t g = g0 + std::min(t, steps) * inc;
        return g > MAX_GAIN ? MAX_GAIN : static_cast<int32_t>(g);
    }
};

gain_ramp make_ramp(int32_t mix, int32_t offset, int32_t inc) {
    gain_ramp r;
    r.g0 = mix;
    r.inc = inc;
    r.offset = offset;
    if (offset == 0) return r;
    const int64_t g = static_cast<int64_t>(mix) + offset;
    if (g > MAX_GAIN) {
        r.g0 = MAX_GAIN;
        r.clamped = true;
        return r;
    }
    r.g0 = static_cast<int32_t>(g);
    // The offset is used up after -offset / inc steps; one that never would
    // (no step, or a step away from zero) glides on for the whole span.
    const int64_t left = -static_cast<int64_t>(offset);
    r.steps = inc != 0 && left % inc == 0 && left / inc > 0 ? left / inc : int64_t{1} << 40;
    return r;
}

// The voice's gain and offset after k samples of the span.
void end_ramp(const gain_ramp& r, int64_t k, int32_t& gain, int32_t& offset) {
    if (r.offset == 0 || r.clamped) {
        gain = r.g0;
        offset = 0;
        return;
    }
    const int64_t t = std::min(k, r.steps);
    const int64_t g = r.g0 + t * r.inc;
    if (g > MAX_GAIN) {
        gain = MAX_GAIN;
        offset = 0;
    } else {
        gain = static_cast<int32_t>(g);
        offset = static_cast<int32_t>(r.offset + t * r.inc);
    }
}

enum Pan { MONO, MYSTERY, CENTER, SINGLE };

// Samples [from, k) of a span, one at a time.
template <Pan P>
void mix_portable(const int32_t* sp, int32_t* lp, int32_t from, int32_t k, const gain_ramp& L, const gain_ramp& R) {
    for (int32_t t = from; t < k; t++) {
        const int32_t g = L.at(t);
        if constexpr (P == MONO) acc(lp[t], g, sp[t]);
        if constexpr (P == SINGLE) acc(lp[2 * t], g, sp[t]);
        if constexpr (P == CENTER) {
            acc(lp[2 * t], g, sp[t]);
            acc(lp[2 * t + 1], g, sp[t]);
        }
        if constexpr (P == MYSTERY) {
            acc(lp[2 * t], g, sp[t]);
            acc(lp[2 * t + 1], R.at(t), sp[t]);
        }
    }
}

#if defined(__x86_64__) || defined(__i386__)
using namespace fx_simd;

// Eight gains of a ramp from sample t on.
EFFECTS_AVX2 inline __m256i ramp8(const gain_ramp& r, int32_t t) {
    if (t >= r.steps) return _mm256_set1_epi32(r.at(t));
    const __m256i steps = _mm256_set1_epi32(static_cast<int32_t>(std::min<int64_t>(r.steps, INT32_MAX)));
    const __m256i ts = _mm256_add_epi32(_mm256_set1_epi32(t), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const __m256i g = _mm256_add_epi32(_mm256_set1_epi32(r.g0),
                                       _mm256_mullo_epi32(_mm256_min_epi32(ts, steps), _mm256_set1_epi32(r.inc)));
    return _mm256_min_epi32(g, _mm256_set1_epi32(MAX_GAIN));
}

// Eight samples at a time while their magnitudes stay below 2^18, where a
// gain of at most MAX_GAIN keeps every product inside 32 bits; a group with
// a larger sample (a resonant filter's peak) goes one at a time. The last
// group of fewer than eight loads and stores under a mask, touching no word
// outside the span. Returns the samples done (all of them).
template <Pan P>
EFFECTS_AVX2 int32_t mix_avx2(const int32_t* sp, int32_t* lp, int32_t k, const gain_ramp& L, const gain_ramp& R) {
    const __m256i big = _mm256_set1_epi32(static_cast<int32_t>(0xFFFC0000u));
    const __m256i dup_lo = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3), dup_hi = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    // Words of a destination group that are this side's (every other one
    // for a single side).
    const __m256i side_words = P == SINGLE ? _mm256_setr_epi32(-1, 0, -1, 0, -1, 0, -1, 0) : _mm256_set1_epi32(-1);
    for (int32_t t = 0; t < k; t += 8) {
        const int32_t r = std::min(8, k - t);
        // Lanes of this group: samples < r, destination words < 2r.
        const __m256i in = _mm256_cmpgt_epi32(_mm256_set1_epi32(r), lane);
        const __m256i w0 = _mm256_and_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(2 * r), lane), side_words);
        const __m256i w1 = _mm256_and_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(2 * r - 8), lane), side_words);
        const bool full = r == 8 && P != SINGLE;
        const __m256i s = full ? load8(sp + t) : _mm256_maskload_epi32(sp + t, in);
        if (!_mm256_testz_si256(_mm256_xor_si256(s, _mm256_srai_epi32(s, 31)), big)) {
            mix_portable<P>(sp, lp, t, t + r, L, R);
            continue;
        }
        const __m256i p = _mm256_mullo_epi32(s, ramp8(L, t));
        if constexpr (P == MONO) {
            if (full)
                store8(lp + t, add_sat8(load8(lp + t), p));
            else
                _mm256_maskstore_epi32(lp + t, in, add_sat8(_mm256_maskload_epi32(lp + t, in), p));
            continue;
        }
        __m256i a, b;
        if constexpr (P == MYSTERY) {
            const __m256i q = _mm256_mullo_epi32(s, ramp8(R, t));
            const __m256i lo = _mm256_unpacklo_epi32(p, q), hi = _mm256_unpackhi_epi32(p, q);
            a = _mm256_permute2x128_si256(lo, hi, 0x20);
            b = _mm256_permute2x128_si256(lo, hi, 0x31);
        } else {
            a = _mm256_permutevar8x32_epi32(p, dup_lo);
            b = _mm256_permutevar8x32_epi32(p, dup_hi);
        }
        int32_t* const d = lp + 2 * t;
        if (full) {
            store8(d, add_sat8(load8(d), a));
            store8(d + 8, add_sat8(load8(d + 8), b));
        } else {
            _mm256_maskstore_epi32(d, w0, add_sat8(_mm256_maskload_epi32(d, w0), a));
            _mm256_maskstore_epi32(d + 8, w1, add_sat8(_mm256_maskload_epi32(d + 8, w1), b));
        }
    }
    return k;
}
#endif

// Whether the AVX2 mix runs; chosen once per process, tests switch it.
bool mix_simd_on = cpu_has_avx2();

// The vector kernel's products fit 32 bits for gains of 0 to MAX_GAIN; a
// glide is monotonic, so its ends bound it (a glide below 0 never comes
// from the mixer's own gains, but goes one at a time all the same).
bool gains_in_range(const gain_ramp& r, int32_t k) { return r.at(0) >= 0 && r.at(k - 1) >= 0; }

template <Pan P>
void mix_span(const int32_t* sp, int32_t* lp, int32_t k, const gain_ramp& L, const gain_ramp& R) {
    int32_t t = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (mix_simd_on && k >= 8 && gains_in_range(L, k) && (P != MYSTERY || gains_in_range(R, k)))
        t = mix_avx2<P>(sp, lp, k, L, R);
#endif
    mix_portable<P>(sp, lp, t, k, L, R);
}

// One span with the voice's gains, the gliding state carried over to the
// next. Single-sided and centred voices use the left gain (a centred one
// for both words); the right offset of a centred voice follows the left.
template <Pan P>
void span(const int32_t* sp, int32_t* lp, int32_t k, synth_voice& v) {
    const gain_ramp L = make_ramp(v.left_mix, v.left_mix_offset, v.left_mix_inc);
    const gain_ramp R = P == MYSTERY ? make_ramp(v.right_mix, v.right_mix_offset, v.right_mix_inc) : gain_ramp{};
    mix_span<P>(sp, lp, k, L, R);
    end_ramp(L, k, v.old_left_mix, v.left_mix_offset);
    if constexpr (P == MYSTERY) end_ramp(R, k, v.old_right_mix, v.right_mix_offset);
    if constexpr (P == CENTER) v.old_right_mix = v.old_left_mix;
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

void mix_span_into(synth_voice& v, int kind, const int32_t* sp, int32_t* lp, int32_t k) {
    switch (kind) {
        case 0: span<MONO>(sp, lp, k, v); break;
        case 1: span<MYSTERY>(sp, lp, k, v); break;
        case 2: span<CENTER>(sp, lp, k, v); break;
        default: span<SINGLE>(sp, lp, k, v); break;
    }
}

namespace {

// The samples mix_voice will resample for the voice in this block, or 0
// when it takes none or takes another way (a dying or muted voice, one
// still waiting out its start delay); with filter set when its filter runs.
int32_t samples_ahead(mldn_struct* c, int vi, int32_t count, bool& filter) {
    const playmidi_module* p = c->playmidi;
    const synth_voice& v = p->voice[vi];
    filter = false;
    if (v.status == VOICE_FREE || v.status == VOICE_DIE || ((p->channel_mute >> v.channel) & 1)) return 0;
    if (count > 4096) count = 4096;
    if (v.delay) {
        if (count < v.delay) return 0;
        count -= v.delay;
    }
    // A voice interpolated by the batched Gauss path feeds its filter as it
    // goes (the filter then runs under the interpolation); a note played
    // from its cached copy, or by another interpolator, filters afterwards,
    // and such voices gain from filtering side by side.
    const bool fed = v.cache == nullptr && c->resample->current_type == RESAMPLE_GAUSS && !p->reduce_quality;
    filter = v.filter.cutoff_freq != -1 && !fed;
    return count > 0 ? count : 0;
}

int ahead_slot(const mix_module* m, int vi) {
    for (int j = 0; j < m->ahead_used; j++)
        if (m->ahead_voice[j] == vi) return j;
    return -1;
}

}  // namespace

void prefilter_voices(mldn_struct* c, int vi, int32_t count) {
    mix_module* m = c->mix;
    playmidi_module* p = c->playmidi;
    bool filter;
    // One group at a time: the next forms once this one has mixed.
    for (int j = 0; j < m->ahead_used; j++)
        if (m->ahead_voice[j] >= 0) return;
    int32_t n = samples_ahead(c, vi, count, filter);
    if (n == 0 || !filter) return;
    int voices[4] = {vi};
    int32_t counts[4] = {n};
    int k = 1;
    for (int j = vi + 1; j < p->upper_voices && k < 4; j++) {
        const int32_t nj = samples_ahead(c, j, count, filter);
        if (nj > 0 && filter) {
            voices[k] = j;
            counts[k++] = nj;
        }
    }
    if (k == 1) return;
    int32_t* dst[4];
    for (int j = 0; j < k; j++) {
        m->ahead_voice[j] = voices[j];
        dst[j] = m->ahead_buffer[j];
    }
    resample_filter_voices(c, voices, k, dst, counts);
    for (int j = 0; j < k; j++) m->ahead_count[j] = counts[j];
    m->ahead_used = k;
}

bool set_mix_simd(bool on) {
    mix_simd_on = on && cpu_has_avx2();
    return mix_simd_on;
}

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
    const int32_t* src = m->voice_buffer;
    if (const int slot = ahead_slot(m, vi); slot >= 0) {
        // Made ahead (prefilter_voices), for just this count.
        src = m->ahead_buffer[slot];
        count = m->ahead_count[slot];
        m->ahead_voice[slot] = -1;
    } else {
        resample_filter_voice(c, vi, m->voice_buffer, &count);
    }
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
