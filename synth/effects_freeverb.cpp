// The freeverb-style reverb: per side eight damped feedback combs and four
// series allpasses in 24-bit fixed point, tuned from the GS reverb
// character and time.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "synth/effects_math.h"
#include "synth/effects_simd.h"
#include "synth/reverb.h"

namespace {

using fx::add_sat;
using fx::mul24;
using fx::q24;
using fx::sat32;
using fx::sub_sat;

// The right side's lines are this much longer than the left side's.
constexpr int32_t STEREO_SPREAD = 23;

const double revchar_roomsize[7] = {1.0, 0.94, 0.97, 0.9, 0.85, 1.0, 1.0};
const double revchar_level[7] = {0.744025605, 1.224309745, 0.858592403, 1.0471802, 1.0, 0.865335496, 1.0};
const double revchar_rt[7] = {0.516850262, 1.004226004, 0.691046825, 0.893006004, 1.0, 0.538476488, 1.0};
const double revchar_apfbk[7] = {0.7, 0.7, 0.7, 0.6, 0.55, 0.55, 0.55};
double revchar(const double t[7], int ch) { return t[ch >= 0 && ch < 6 ? ch : 6]; }

void setbuf_line(mldn_struct* c, int32_t*& buf, int32_t& len, int32_t& pos, int32_t n) {
    std::free(buf);
    buf = static_cast<int32_t*>(safe_malloc(c, sizeof(int32_t) * static_cast<size_t>(n)));
    std::memset(buf, 0, sizeof(int32_t) * static_cast<size_t>(n));
    len = n;
    pos = 0;
}

void setbuf_comb(mldn_struct* c, revmodel_comb* cb, int32_t n) {
    setbuf_line(c, cb->buffer, cb->length, cb->position, n);
    cb->filter_state = 0;
}

void setbuf_allpass(mldn_struct* c, revmodel_allpass* ap, int32_t n) {
    setbuf_line(c, ap->buffer, ap->length, ap->position, n);
}

int32_t line_length(double n) { return effect_next_prime(std::max(10, static_cast<int32_t>(n))); }

// Decay time in seconds for the current GS character and time.
double decay_time(const reverb_status& rs) {
    return reverb_time_table[rs.time & 0x7f] * revchar(revchar_rt, rs.character);
}

}  // namespace

const double reverb_time_table[128] = {
    0.410349, 0.440872, 0.468882, 0.494640, 0.518394, 0.540373, 0.560793, 0.579854, 0.597743, 0.614635, 0.630688,
    0.646053, 0.660866, 0.675251, 0.689325, 0.703192, 0.716947, 0.730676, 0.744456, 0.758358, 0.772441, 0.786761,
    0.801365, 0.816293, 0.831583, 0.847262, 0.863356, 0.879886, 0.896866, 0.914308, 0.932223, 0.950614, 0.969484,
    0.988835, 1.008663, 1.028967, 1.049741, 1.070980, 1.092677, 1.114826, 1.137419, 1.160450, 1.183914, 1.207803,
    1.232115, 1.256845, 1.281992, 1.307556, 1.333540, 1.359947, 1.386784, 1.414061, 1.441788, 1.469982, 1.498661,
    1.527845, 1.557561, 1.587836, 1.618703, 1.650199, 1.682363, 1.715240, 1.748879, 1.783333, 1.818659, 1.854921,
    1.892183, 1.930517, 1.970001, 2.010713, 2.052741, 2.096173, 2.141107, 2.187641, 2.235880, 2.285935, 2.337920,
    2.391955, 2.448163, 2.506674, 2.567622, 2.631144, 2.697384, 2.766490, 2.838612, 2.913907, 2.992536, 3.074662,
    3.160454, 3.250085, 3.343730, 3.441570, 3.543786, 3.650566, 3.762098, 3.878575, 4.000192, 4.127146, 4.259638,
    4.397868, 4.542042, 4.692364, 4.849041, 5.012281, 5.182294, 5.359289, 5.543476, 5.735064, 5.934264, 6.141286,
    6.356336, 6.356336, 6.356336, 6.356336, 6.356336, 6.356336, 6.356336, 6.356336, 6.356336, 6.356336, 6.356336,
    6.356336, 6.356336, 6.356336, 6.356336, 6.356336, 6.356336, 6.356336,
};

double gs_revchar_to_roomsize(mldn_struct*, int ch) { return revchar(revchar_roomsize, ch); }
double gs_revchar_to_level(mldn_struct*, int ch) { return revchar(revchar_level, ch); }
double gs_revchar_to_rt(mldn_struct*, int ch) { return revchar(revchar_rt, ch); }
double gs_revchar_to_width(mldn_struct*, int) { return 0.5; }
double gs_revchar_to_apfbk(mldn_struct*, int ch) { return revchar(revchar_apfbk, ch); }

void alloc_revmodel(mldn_struct* c) {
    reverb_module* r = c->reverb;
    if (r->revmodel_ready) return;
    if (r->revmodel == nullptr) {
        r->revmodel = static_cast<revmodel*>(safe_malloc(c, sizeof(revmodel)));
        std::memset(static_cast<void*>(r->revmodel), 0, sizeof(revmodel));
    }
    revmodel* m = r->revmodel;
    for (int i = 0; i < 8; i++) {
        setbuf_comb(c, &m->combs_left[i], r->combtunings[i]);
        setbuf_comb(c, &m->combs_right[i], r->combtunings[i] + STEREO_SPREAD);
    }
    for (int i = 0; i < 4; i++) {
        setbuf_allpass(c, &m->allpasses_left[i], r->allpasstunings[i]);
        setbuf_allpass(c, &m->allpasses_right[i], r->allpasstunings[i] + STEREO_SPREAD);
        m->allpasses_left[i].feedback = m->allpasses_right[i].feedback = static_cast<double>(0.65f);
    }
    m->room_size = static_cast<double>(0.84f);
    m->damping = static_cast<double>(0.2f);
    m->wet_level = 1.0;
    m->stereo_width = 0.5;
    r->revmodel_ready = 1;
}

// The lengths follow the wanted decay: s is the ratio of the decay time to
// the 60 dB decay of the longest comb at the room-size feedback.
static void recalc_reverb_buffer(mldn_struct* c, revmodel* m) {
    reverb_module* r = c->reverb;
    const double rate = r->reverb_rate;
    const double T = decay_time(r->reverb_status);
    const double s = T * (-20 * std::log10(m->room_size_used) * 44100) / (r->combtunings[7] * 60.0);
    for (int i = 0; i < 8; i++) {
        setbuf_comb(c, &m->combs_left[i], line_length(r->combtunings[i] * rate * s / 44100));
        setbuf_comb(c, &m->combs_right[i], line_length((r->combtunings[i] + STEREO_SPREAD) * rate * s / 44100));
    }
    // The allpass lengths carry the rate factor twice (once at 44100 Hz).
    for (int i = 0; i < 4; i++) {
        const int32_t l = static_cast<int32_t>(r->allpasstunings[i] * rate * s / 44100);
        const int32_t rr = static_cast<int32_t>((r->allpasstunings[i] + STEREO_SPREAD) * rate * s / 44100);
        setbuf_allpass(c, &m->allpasses_left[i], line_length(l * (rate / 44100)));
        setbuf_allpass(c, &m->allpasses_right[i], line_length(rr * (rate / 44100)));
    }
}

void update_revmodel(mldn_struct* c, revmodel* m) {
    reverb_module* r = c->reverb;
    const reverb_status& rs = r->reverb_status;
    const int ch = rs.character;
    m->wet_level = rs.level / 127.0 * gs_revchar_to_level(c, ch);
    m->room_size = gs_revchar_to_roomsize(c, ch) * static_cast<double>(0.28f) + static_cast<double>(0.7f);
    const double w = gs_revchar_to_width(c, ch);
    m->wet_direct = w * 0.5 + 0.5;
    m->wet_cross = (1 - w) * 0.5;
    m->room_size_used = m->room_size;
    m->damping_used = m->damping;
    m->stereo_width = w;
    recalc_reverb_buffer(c, m);
    const double T = decay_time(rs);
    for (int i = 0; i < 8; i++) {
        // The feedback that lets a loop of the tuning length fall by 60 dB
        // in T seconds.
        const double fb = std::pow(10.0, -3.0 * r->combtunings[i] / (44100.0 * T));
        for (revmodel_comb* cb : {&m->combs_left[i], &m->combs_right[i]}) {
            cb->feedback = fb;
            cb->damp_keep = m->damping_used;
            cb->damp_take = 1 - m->damping_used;
            cb->feedback_q24 = q24(cb->feedback);
            cb->damp_keep_q24 = q24(cb->damp_keep);
            cb->damp_take_q24 = q24(cb->damp_take);
        }
    }
    for (int i = 0; i < 4; i++)
        for (revmodel_allpass* ap : {&m->allpasses_left[i], &m->allpasses_right[i]}) {
            ap->feedback = gs_revchar_to_apfbk(c, ch);
            ap->feedback_q24 = q24(ap->feedback);
        }
    m->wet_cross_q24 = q24(m->wet_cross);
    m->wet_direct_q24 = q24(m->wet_direct);
}

void init_revmodel(mldn_struct*, revmodel* m) {
    for (revmodel_comb* cb : {m->combs_left, m->combs_right})
        for (int i = 0; i < 8; i++) {
            std::memset(cb[i].buffer, 0, sizeof(int32_t) * static_cast<size_t>(cb[i].length));
            cb[i].filter_state = 0;
        }
    for (revmodel_allpass* ap : {m->allpasses_left, m->allpasses_right})
        for (int i = 0; i < 4; i++) std::memset(ap[i].buffer, 0, sizeof(int32_t) * static_cast<size_t>(ap[i].length));
}

void free_revmodel(mldn_struct* c) {
    reverb_module* r = c->reverb;
    if (revmodel* m = r->revmodel) {
        for (int i = 0; i < 8; i++) {
            std::free(m->combs_left[i].buffer);
            std::free(m->combs_right[i].buffer);
        }
        for (int i = 0; i < 4; i++) {
            std::free(m->allpasses_left[i].buffer);
            std::free(m->allpasses_right[i].buffer);
        }
        std::free(m);
    }
    r->revmodel = nullptr;
    r->revmodel_ready = 0;
}

namespace {

// One side's combs as the block loop works on them.
struct comb_side {
    int32_t* line[8];
    int32_t pos[8], fs[8], take[8], keep[8], fb[8];
};

// n frames of the eight combs, none of which wraps within them: out gets
// the sum of the values read, each line the input plus its damped feedback.
void combs_portable(comb_side& s, const int32_t* in, int32_t* out, int32_t n) {
    int32_t* q[8];
    int32_t fs[8];
    for (int i = 0; i < 8; i++) {
        q[i] = s.line[i] + s.pos[i];
        fs[i] = s.fs[i];
    }
    for (int32_t k = 0; k < n; k++) {
        const int32_t x = in[k];
        int64_t sum = 0;
        for (int i = 0; i < 8; i++) {
            const int32_t o = q[i][k];
            // take + keep is at most 1.0: the damped value stays in range.
            fs[i] = mul24(o, s.take[i]) + mul24(fs[i], s.keep[i]);
            q[i][k] = add_sat(x, mul24(fs[i], s.fb[i]));
            sum += o;
        }
        out[k] = sat32(sum);
    }
    for (int i = 0; i < 8; i++) {
        s.pos[i] += n;
        s.fs[i] = fs[i];
    }
}

// Frames [from, n) of the four allpasses in series, none of which wraps
// within them; x is the comb sum in and the side's output out.
void allpasses_portable(revmodel_allpass* aps, int32_t* x, int32_t from, int32_t n) {
    for (int32_t k = from; k < n; k++) {
        int32_t v = x[k];
        for (int i = 0; i < 4; i++) {
            int32_t* const q = aps[i].buffer + aps[i].position + k;
            const int32_t o = *q;
            *q = add_sat(v, mul24(o, aps[i].feedback_q24));
            v = sub_sat(o, v);
        }
        x[k] = v;
    }
}

void wet_mix_portable(const revmodel* m, const int32_t* L, const int32_t* R, int32_t* buf, int32_t from,
                      int32_t frames) {
    for (int32_t k = from; k < frames; k++) {
        // The two weights add up to 1.0 at most, so each side's wet value fits.
        buf[2 * k] = add_sat(buf[2 * k], mul24(L[k], m->wet_direct_q24) + mul24(R[k], m->wet_cross_q24));
        buf[2 * k + 1] = add_sat(buf[2 * k + 1], mul24(R[k], m->wet_direct_q24) + mul24(L[k], m->wet_cross_q24));
    }
}

#if defined(__x86_64__) || defined(__i386__)
using namespace fx_simd;

// Where a line wraps inside a group of eight frames, the group's values are
// copied out and back (every line is longer than eight, so a group never
// meets itself).
struct wrap_group {
    int32_t* line;
    int32_t pos, len;
    int32_t values[8];
    bool wraps() const { return pos + 8 > len; }
    int32_t* load() {
        if (!wraps()) return line + pos;
        for (int f = 0, p = pos; f < 8; f++, p = p + 1 < len ? p + 1 : 0) values[f] = line[p];
        return values;
    }
    void store_back() {
        for (int f = 0, p = pos; f < 8; f++, p = p + 1 < len ? p + 1 : 0) line[p] = values[f];
    }
    // The position eight frames on.
    int32_t next() const { return pos + 8 < len ? pos + 8 : pos + 8 - len; }
};

// Four rows of eight values, seen as pairs of frames, to four vectors of one
// frame pair each (a comb per 64-bit lane, the even frame in the low half),
// and back.
EFFECTS_AVX2 inline void rows_to_pairs(const __m256i* r, __m256i* p) {
    const __m256i a0 = _mm256_unpacklo_epi64(r[0], r[1]), a1 = _mm256_unpackhi_epi64(r[0], r[1]);
    const __m256i a2 = _mm256_unpacklo_epi64(r[2], r[3]), a3 = _mm256_unpackhi_epi64(r[2], r[3]);
    p[0] = _mm256_permute2x128_si256(a0, a2, 0x20);
    p[1] = _mm256_permute2x128_si256(a1, a3, 0x20);
    p[2] = _mm256_permute2x128_si256(a0, a2, 0x31);
    p[3] = _mm256_permute2x128_si256(a1, a3, 0x31);
}

EFFECTS_AVX2 inline void pairs_to_rows(const __m256i* p, __m256i* r) {
    const __m256i a0 = _mm256_permute2x128_si256(p[0], p[2], 0x20), a2 = _mm256_permute2x128_si256(p[0], p[2], 0x31);
    const __m256i a1 = _mm256_permute2x128_si256(p[1], p[3], 0x20), a3 = _mm256_permute2x128_si256(p[1], p[3], 0x31);
    r[0] = _mm256_unpacklo_epi64(a0, a1);
    r[1] = _mm256_unpackhi_epi64(a0, a1);
    r[2] = _mm256_unpacklo_epi64(a2, a3);
    r[3] = _mm256_unpackhi_epi64(a2, a3);
}

// Four 32-bit values into the low halves of four 64-bit lanes, and back.
EFFECTS_AVX2 inline __m256i widen4(const int32_t* v) {
    return _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v)));
}
EFFECTS_AVX2 inline void narrow4(int32_t* v, __m256i x) {
    const __m256i packed = _mm256_permutevar8x32_epi32(x, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v), _mm256_castsi256_si128(packed));
}

// The sum of the eight combs' values of eight frames, as a 64-bit sum held
// within int32. Below 2^28 in magnitude the eight cannot overflow a 32-bit
// sum, which is then taken as it is.
EFFECTS_AVX2 inline __m256i sum8_sat(const __m256i* r) {
    __m256i big = _mm256_setzero_si256();
    for (int i = 0; i < 8; i++) big = _mm256_or_si256(big, _mm256_xor_si256(r[i], _mm256_srai_epi32(r[i], 31)));
    if (_mm256_testz_si256(big, _mm256_set1_epi32(static_cast<int32_t>(0xF0000000u))))
        return _mm256_add_epi32(_mm256_add_epi32(_mm256_add_epi32(r[0], r[1]), _mm256_add_epi32(r[2], r[3])),
                                _mm256_add_epi32(_mm256_add_epi32(r[4], r[5]), _mm256_add_epi32(r[6], r[7])));
    alignas(32) int32_t v[8][8], out[8];
    for (int i = 0; i < 8; i++) _mm256_store_si256(reinterpret_cast<__m256i*>(v[i]), r[i]);
    for (int f = 0; f < 8; f++) {
        int64_t s = 0;
        for (int i = 0; i < 8; i++) s += v[i][f];
        out[f] = sat32(s);
    }
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(out));
}

// The combs eight frames at a time, four combs per vector (one per 64-bit
// lane), so the damping recurrences of all eight advance together in two
// chains. Each line's eight values are regrouped into frame pairs: the even
// frame's value sits where the signed multiply reads it, the odd frame's
// one shift away, and the new line values of both pack back the same way.
// Returns the frames done (a multiple of 8).
EFFECTS_AVX2 int32_t combs_avx2(comb_side* sides, const int32_t (*lens)[8], const int32_t* in, int32_t* const* outs,
                                int32_t n) {
    const int32_t n8 = n & ~7;
    if (n8 == 0) return 0;
    // Both sides in one loop: their four damping chains are independent,
    // and each fills the time the others wait on their multiplies.
    __m256i take[2][2], keep[2][2], fb[2][2], fs[2][2];
    wrap_group g[2][8];
    for (int sd = 0; sd < 2; sd++) {
        comb_side& s = sides[sd];
        take[sd][0] = widen4(s.take);
        take[sd][1] = widen4(s.take + 4);
        keep[sd][0] = widen4(s.keep);
        keep[sd][1] = widen4(s.keep + 4);
        fb[sd][0] = widen4(s.fb);
        fb[sd][1] = widen4(s.fb + 4);
        fs[sd][0] = widen4(s.fs);
        fs[sd][1] = widen4(s.fs + 4);
        for (int i = 0; i < 8; i++) {
            g[sd][i].line = s.line[i];
            g[sd][i].pos = s.pos[i];
            g[sd][i].len = lens[sd][i];
        }
    }
    for (int32_t k = 0; k < n8; k += 8) {
        int64_t xs[4];
        std::memcpy(xs, in + k, sizeof xs);
#pragma GCC unroll 2
        for (int sd = 0; sd < 2; sd++) {
            int32_t* q[8];
            for (int i = 0; i < 8; i++) q[i] = g[sd][i].load();
            __m256i r[8];
            for (int i = 0; i < 8; i++) r[i] = load8(q[i]);
            store8(outs[sd] + k, sum8_sat(r));
            __m256i p[2][4];
            rows_to_pairs(r, p[0]);
            rows_to_pairs(r + 4, p[1]);
            for (int f = 0; f < 4; f++) {
                const __m256i x = _mm256_set1_epi64x(xs[f]);
                for (int h = 0; h < 2; h++) {
                    const __m256i o = p[h][f];
                    fs[sd][h] = _mm256_add_epi32(mul24_even(o, take[sd][h]), mul24_even(fs[sd][h], keep[sd][h]));
                    const __m256i w0 = mul24_even(fs[sd][h], fb[sd][h]);
                    fs[sd][h] = _mm256_add_epi32(mul24_even(_mm256_srli_epi64(o, 32), take[sd][h]),
                                                 mul24_even(fs[sd][h], keep[sd][h]));
                    const __m256i w1 = _mm256_slli_epi64(_mm256_mul_epi32(fs[sd][h], fb[sd][h]), 8);
                    p[h][f] = add_sat8(x, _mm256_blend_epi32(w0, w1, 0xaa));
                }
            }
            pairs_to_rows(p[0], r);
            pairs_to_rows(p[1], r + 4);
            for (int i = 0; i < 8; i++) {
                store8(q[i], r[i]);
                if (g[sd][i].wraps()) g[sd][i].store_back();
                g[sd][i].pos = g[sd][i].next();
            }
        }
    }
    for (int sd = 0; sd < 2; sd++) {
        narrow4(sides[sd].fs, fs[sd][0]);
        narrow4(sides[sd].fs + 4, fs[sd][1]);
        for (int i = 0; i < 8; i++) sides[sd].pos[i] = g[sd][i].pos;
    }
    return n8;
}

// Each allpass over eight frames at a time: an allpass's frames depend on
// each other only through its input and, a line length apart, through the
// line, which the groups reach in frame order.
EFFECTS_AVX2 int32_t allpasses_avx2(revmodel_allpass* aps, int32_t* x, int32_t n) {
    const int32_t n8 = n & ~7;
    for (int i = 0; i < 4; i++) {
        wrap_group w;
        w.line = aps[i].buffer;
        w.pos = aps[i].position;
        w.len = aps[i].length;
        const __m256i g = _mm256_set1_epi32(aps[i].feedback_q24);
        for (int32_t k = 0; k < n8; k += 8) {
            int32_t* const q = w.load();
            const __m256i v = load8(x + k), o = load8(q);
            store8(q, add_sat8(v, mul24_all(o, g, g)));
            store8(x + k, sub_sat8(o, v));
            if (w.wraps()) w.store_back();
            w.pos = w.next();
        }
        aps[i].position = w.pos;
    }
    return n8;
}

EFFECTS_AVX2 int32_t wet_mix_avx2(const revmodel* m, const int32_t* L, const int32_t* R, int32_t* buf,
                                   int32_t frames) {
    const int32_t n8 = frames & ~7;
    const __m256i d = _mm256_set1_epi32(m->wet_direct_q24), x = _mm256_set1_epi32(m->wet_cross_q24);
    for (int32_t k = 0; k < n8; k += 8) {
        const __m256i l = load8(L + k), r = load8(R + k);
        const __m256i ol = _mm256_add_epi32(mul24_all(l, d, d), mul24_all(r, x, x));
        const __m256i orr = _mm256_add_epi32(mul24_all(r, d, d), mul24_all(l, x, x));
        const __m256i lo = _mm256_unpacklo_epi32(ol, orr), hi = _mm256_unpackhi_epi32(ol, orr);
        int32_t* const b = buf + 2 * k;
        store8(b, add_sat8(load8(b), _mm256_permute2x128_si256(lo, hi, 0x20)));
        store8(b + 8, add_sat8(load8(b + 8), _mm256_permute2x128_si256(lo, hi, 0x31)));
    }
    return n8;
}
#endif

}  // namespace

void do_freeverb(mldn_struct* c, int32_t* buf, int32_t count) {
    reverb_module* r = c->reverb;
    count = std::clamp(count, 0, EFFECT_SEND_WORDS);
    revmodel* m = r->revmodel;
    if (m == nullptr) {
        std::memset(r->reverb_send, 0, sizeof(int32_t) * static_cast<size_t>(count));
        return;
    }
    // The combs of a side run together, and so do the allpasses; the vector
    // kernels take groups of eight frames (a line is read a whole line
    // length after it is written, never within a group), the portable loops
    // the stretches between the points where a line wraps. Every value is
    // the one the frame-by-frame network gives.
#if defined(__x86_64__) || defined(__i386__)
    const bool simd = effects_simd_enabled();
#endif
    const int32_t frames = count / 2;
    int32_t in[EFFECT_SEND_WORDS / 2], out[2][EFFECT_SEND_WORDS / 2];
    for (int32_t k = 0; k < frames; k++) {
        in[k] = add_sat(r->reverb_send[2 * k], r->reverb_send[2 * k + 1]);
        r->reverb_send[2 * k] = r->reverb_send[2 * k + 1] = 0;
    }
    comb_side sides[2];
    int32_t lens[2][8];
    for (int side = 0; side < 2; side++) {
        const revmodel_comb* cbs = side ? m->combs_right : m->combs_left;
        comb_side& s = sides[side];
        for (int i = 0; i < 8; i++) {
            s.line[i] = cbs[i].buffer;
            s.pos[i] = cbs[i].position;
            s.fs[i] = cbs[i].filter_state;
            s.take[i] = cbs[i].damp_take_q24;
            s.keep[i] = cbs[i].damp_keep_q24;
            s.fb[i] = cbs[i].feedback_q24;
            lens[side][i] = cbs[i].length;
        }
    }
    int32_t combs_done = 0;
#if defined(__x86_64__) || defined(__i386__)
    int32_t* const outs[2] = {out[0], out[1]};
    if (simd) combs_done = combs_avx2(sides, lens, in, outs, frames);
#endif
    for (int side = 0; side < 2; side++) {
        revmodel_comb* cbs = side ? m->combs_right : m->combs_left;
        comb_side& s = sides[side];
        int32_t* o_side = out[side];
        int32_t k = combs_done;
        while (k < frames) {
            int32_t seg = frames - k;
            for (int i = 0; i < 8; i++) seg = std::min(seg, cbs[i].length - s.pos[i]);
            combs_portable(s, in + k, o_side + k, seg);
            k += seg;
            for (int i = 0; i < 8; i++)
                if (s.pos[i] >= cbs[i].length) s.pos[i] = 0;
        }
        for (int i = 0; i < 8; i++) {
            cbs[i].position = s.pos[i];
            cbs[i].filter_state = s.fs[i];
        }
    }
    for (int side = 0; side < 2; side++) {
        revmodel_allpass* aps = side ? m->allpasses_right : m->allpasses_left;
        int32_t* o_side = out[side];
        int32_t k = 0;
#if defined(__x86_64__) || defined(__i386__)
        if (simd) k = allpasses_avx2(aps, o_side, frames);
#endif
        while (k < frames) {
            int32_t seg = frames - k;
            for (int i = 0; i < 4; i++) seg = std::min(seg, aps[i].length - aps[i].position);
            allpasses_portable(aps, o_side + k, 0, seg);
            k += seg;
            for (int i = 0; i < 4; i++) {
                aps[i].position += seg;
                if (aps[i].position >= aps[i].length) aps[i].position = 0;
            }
        }
    }
    int32_t wet_done = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (simd) wet_done = wet_mix_avx2(m, out[0], out[1], buf, frames);
#endif
    wet_mix_portable(m, out[0], out[1], buf, wet_done, frames);
}
