// The channel effects' send buffers, the standard reverb, delay and chorus.
// Per-sample arithmetic is integer: gains become 8.24 fixed point once per
// block and are applied with 64-bit products and an arithmetic shift.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "output/output.h"
#include "synth/effects_math.h"
#include "synth/effects_simd.h"
#include "synth/playmidi.h"
#include "synth/reverb.h"
#include "core/tables.h"

namespace {

using fx::add_sat;
using fx::mul24;
using fx::q24;
using fx::sat32;
using fx::sub_sat;

// a + (b - a) * frac / 256 on 64-bit intermediates: for frac 0..255 a value
// between a and b, so it always fits.
inline int32_t lerp8(int32_t a, int32_t b, int32_t frac) {
    return static_cast<int32_t>(a + ((static_cast<int64_t>(b) - a) * frac >> 8));
}
// Send levels 0..127 as 16.16 factors.
inline int32_t send_level(int32_t level) { return level * 65536 / 127; }

// Every buffer of the module holds one stereo block; longer counts are cut
// to it rather than written past the buffers.
inline int32_t words(int32_t count) { return std::clamp(count, 0, EFFECT_SEND_WORDS); }

bool output_stereo(mldn_struct* c) {
    const play_mode* pm = c->output != nullptr ? c->output->play_mode : nullptr;
    return pm == nullptr || !(pm->encoding & PE_MONO);
}

// The freeverb-style model, per channel or over the whole mix.
bool freeverb_selected(mldn_struct* c) {
    const int32_t rev = c->playmidi->opt_reverb_control;
    return rev == 3 || rev == 4 || c->reverb->reverb_type_override > 1;
}

bool pre_filter_on(mldn_struct* c, uint8_t pre_lpf) {
    const int32_t rev = c->playmidi->opt_reverb_control;
    return (rev == 3 || rev == 4 || c->reverb->reverb_type_override > 0) && pre_lpf != 0;
}

// --- standard reverb ----------------------------------------------------------

struct std_side {
    int32_t *a, *b, *cc, *d;
    int32_t *hpf, *lpf, *epf;
};

std_side std_left(reverb_module* r) {
    auto& b = r->std_buffer;
    auto& s = r->std_state;
    return {b.a_left, b.b_left, b.c_left, b.d_left, &s.hpf_left, &s.lpf_left, &s.epf_left};
}

std_side std_right(reverb_module* r) {
    auto& b = r->std_buffer;
    auto& s = r->std_state;
    return {b.a_right, b.b_right, b.c_right, b.d_right, &s.hpf_right, &s.lpf_right, &s.epf_right};
}

// One side of the network for one frame: x in, the reverberated value out.
// The left side stores the negated low-pass into line A, the right side the
// low-pass itself.
inline int32_t std_reverb_side(reverb_module* r, const std_side& s, int32_t x, bool negate) {
    std_reverb_state& st = r->std_state;
    const std_reverb_line* ln = r->std_lines;
    const int32_t ai = ln[0].line_index, bi = ln[1].line_index, ci = ln[2].line_index, di = ln[3].line_index;
    *s.lpf = sat32(static_cast<int64_t>(mul24(*s.lpf, 0x733333)) +
                   mul24(static_cast<int64_t>(s.cc[ci]) + st.tap_b, 0x8ccccc) + mul24(st.tap_a, 0x200000));
    st.tap_a = s.d[di];
    const int32_t sv = s.a[ai];
    s.d[di] = sv;
    s.a[ai] = negate ? sub_sat(0, *s.lpf) : *s.lpf;
    const int32_t h = mul24(static_cast<int64_t>(*s.hpf) + x, 0x800000);
    *s.hpf = sub_sat(h, x);
    s.cc[ci] = mul24(static_cast<int64_t>(sv) - mul24(x, 0x1eb851), 0xe66666);
    st.tap_b = s.b[bi];
    s.b[bi] = h;
    *s.epf = sat32(static_cast<int64_t>(mul24(*s.epf, 0x666666)) + mul24(st.tap_a, 0x7ae147));
    return add_sat(st.tap_a, *s.epf);
}

inline void advance_std_lines(reverb_module* r) {
    for (std_reverb_line& l : r->std_lines)
        if (++l.line_index >= l.line_length) l.line_index = 0;
}

void init_standard_reverb(mldn_struct* c, int32_t rate) {
    reverb_module* r = c->reverb;
    std::memset(&r->std_state, 0, sizeof r->std_state);
    std::memset(&r->std_buffer, 0, sizeof r->std_buffer);
    std::memset(r->reverb_send, 0, sizeof r->reverb_send);
    std::memset(r->dry_signal, 0, sizeof r->dry_signal);
    rate = std::clamp(rate, 4000, 65000);
    static const double ms[4] = {5.3, 10.5, 44.12, 21.0};
    static const int32_t capacity[4] = {STD_LINE_A, STD_LINE_B, STD_LINE_C, STD_LINE_D};
    // A record never computed reads as the neutral time.
    const double tr = r->reverb_status.time_ratio > 0 ? r->reverb_status.time_ratio : 1.0;
    r->reverb_send_scale = 1.0;
    for (int i = 0; i < 4; i++) {
        std_reverb_line& l = r->std_lines[i];
        l.line_index = 0;
        l.line_base_length = l.line_length = static_cast<int32_t>(rate * ms[i] / 1000);
        l.line_length = effect_next_prime(static_cast<int32_t>(l.line_base_length * tr));
        // The buffers hold the longest time at the highest rate; this only
        // guards a time ratio beyond what GS times give.
        l.line_length = std::clamp(l.line_length, 1, capacity[i]);
    }
}

void do_standard_reverb(mldn_struct* c, int32_t* buf, int32_t count) {
    reverb_module* r = c->reverb;
    const std_side L = std_left(r), R = std_right(r);
    for (int32_t k = 0; k + 1 < count; k += 2) {
        const int32_t xl = r->reverb_send[k], xr = r->reverb_send[k + 1];
        r->reverb_send[k] = r->reverb_send[k + 1] = 0;
        buf[k] = add_sat(buf[k], std_reverb_side(r, L, xl, true));
        buf[k + 1] = add_sat(buf[k + 1], std_reverb_side(r, R, xr, false));
        advance_std_lines(r);
    }
}

// --- send loops --------------------------------------------------------------------
// Each adds a scaled block into a send; the AVX2 forms return the words they
// did (a multiple of 8) and the portable loops finish the rest.

#if defined(__x86_64__) || defined(__i386__)
using namespace fx_simd;

template <int shift>
EFFECTS_AVX2 int32_t add_scaled_avx2(int32_t* dst, const int32_t* src, int32_t n, int32_t g) {
    const int32_t n8 = n & ~7;
    const __m256i gv = _mm256_set1_epi32(g);
    for (int32_t i = 0; i < n8; i += 8)
        store8(dst + i, add_sat8(load8(dst + i), mul_shift_all<shift>(load8(src + i), gv)));
    return n8;
}

// The chorus output of a block: a and b are the two sides' delayed values,
// each scaled to the output and from there into the reverb and delay sends.
EFFECTS_AVX2 int32_t chorus_out_avx2(reverb_module* r, int32_t* buf, const int32_t* a, const int32_t* b,
                                     int32_t frames, int32_t level, int32_t sr, int32_t sd) {
    const int32_t n8 = frames & ~7;
    const __m256i lv = _mm256_set1_epi32(level), srv = _mm256_set1_epi32(sr), sdv = _mm256_set1_epi32(sd);
    for (int32_t k = 0; k < n8; k += 8) {
        const __m256i ol = mul24_sat_all(load8(a + k), lv), orr = mul24_sat_all(load8(b + k), lv);
        const __m256i lo = _mm256_unpacklo_epi32(ol, orr), hi = _mm256_unpackhi_epi32(ol, orr);
        const __m256i o0 = _mm256_permute2x128_si256(lo, hi, 0x20), o1 = _mm256_permute2x128_si256(lo, hi, 0x31);
        const int32_t i = 2 * k;
        store8(buf + i, add_sat8(load8(buf + i), o0));
        store8(buf + i + 8, add_sat8(load8(buf + i + 8), o1));
        if (sr != 0) {
            int32_t* const s = r->reverb_send + i;
            store8(s, add_sat8(load8(s), mul_shift_all<24>(o0, srv)));
            store8(s + 8, add_sat8(load8(s + 8), mul_shift_all<24>(o1, srv)));
        }
        if (sd != 0) {
            int32_t* const s = r->delay_send + i;
            store8(s, add_sat8(load8(s), mul_shift_all<24>(o0, sdv)));
            store8(s + 8, add_sat8(load8(s + 8), mul_shift_all<24>(o1, sdv)));
        }
    }
    return n8;
}

// Frames [j, e) of a chorus run (one sweep index, so one fraction, with the
// read position a fixed distance behind the write position), eight at a
// time while neither position wraps within the group. The caller makes sure
// the distance keeps a group's reads off its writes. Returns the next frame.
EFFECTS_AVX2 int32_t chorus_run_avx2(int32_t* line, int32_t len, const int32_t* sends, int side, int32_t* v,
                                     int32_t j, int32_t e, int32_t& rp, int32_t& w, int32_t frac, int32_t fb) {
    const __m256i fv = _mm256_set1_epi32(frac), fbv = _mm256_set1_epi32(fb);
    const __m256i pick = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    while (e - j >= 8 && rp + 8 < len && w + 8 <= len) {
        const __m256i A = load8(line + rp), N = load8(line + rp + 1);
        // (N - A) * frac >> 8 from two 64-bit products per lane pair, so a
        // difference beyond 32 bits comes out as in 64-bit arithmetic.
        const __m256i de = _mm256_srli_epi64(_mm256_sub_epi64(_mm256_mul_epi32(N, fv), _mm256_mul_epi32(A, fv)), 8);
        const __m256i dod = _mm256_slli_epi64(_mm256_sub_epi64(_mm256_mul_epi32(_mm256_srli_epi64(N, 32), fv),
                                                               _mm256_mul_epi32(_mm256_srli_epi64(A, 32), fv)),
                                              24);
        const __m256i a = _mm256_add_epi32(A, _mm256_blend_epi32(de, dod, 0xaa));
        // This side's words of the interleaved send.
        const __m256i s0 = _mm256_permutevar8x32_epi32(load8(sends + 2 * j), pick);
        const __m256i s1 = _mm256_permutevar8x32_epi32(load8(sends + 2 * j + 8), pick);
        const __m256i x =
            side ? _mm256_permute2x128_si256(s0, s1, 0x31) : _mm256_permute2x128_si256(s0, s1, 0x20);
        store8(line + w, add_sat8(x, mul_shift_all<24>(a, fbv)));
        store8(v + j, a);
        rp += 8;
        w += 8;
        if (w >= len) w = 0;
        j += 8;
    }
    return j;
}
#endif

EFFECTS_AVX2 int32_t add_sat_avx2(int32_t* dst, const int32_t* src, int32_t n) {
    const int32_t n8 = n & ~7;
    for (int32_t i = 0; i < n8; i += 8) store8(dst + i, add_sat8(load8(dst + i), load8(src + i)));
    return n8;
}

// dst[i] += (src[i] * g) >> shift over n words.
template <int shift>
void add_scaled(int32_t* dst, const int32_t* src, int32_t n, int32_t g) {
    int32_t i = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (effects_simd_enabled()) i = add_scaled_avx2<shift>(dst, src, n, g);
#endif
    for (; i < n; i++) dst[i] = add_sat(dst[i], sat32((static_cast<int64_t>(src[i]) * g) >> shift));
}

}  // namespace

void add_sat_words(int32_t* dst, const int32_t* src, int32_t n) {
    int32_t i = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (effects_simd_enabled()) i = add_sat_avx2(dst, src, n);
#endif
    for (; i < n; i++) dst[i] = add_sat(dst[i], src[i]);
}

bool effect_isprime(int32_t n) {
    if (n == 2) return true;
    if (n % 2 == 0) return false;
    const int32_t top = static_cast<int32_t>(std::sqrt(static_cast<double>(n)));
    for (int32_t d = 3; d <= top; d += 2)
        if (n % d == 0) return false;
    return true;
}

int32_t effect_next_prime(int32_t n) {
    while (!effect_isprime(n)) n++;
    return n;
}

int32_t whole_mix_reverb_level(mldn_struct* c) {
    const playmidi_module* p = c->playmidi;
    const int32_t rev = p->opt_reverb_control;
    if (rev < 0) return -rev;
    if (rev == 2 || rev == 4) return std::clamp(p->opt_global_reverb_level, 0, 127);
    return 0;
}

bool reverb_send_drained(mldn_struct* c) {
    const int32_t rev = c->playmidi->opt_reverb_control;
    // Fixed levels and the global modes run at the output stage, mono
    // included; the per-channel reverbs run in the render loop for stereo
    // output only.
    return rev < 0 || rev == 2 || rev == 4 || (output_stereo(c) && (rev == 1 || rev == 3));
}

bool chorus_send_drained(mldn_struct* c) {
    const int32_t cho = c->playmidi->opt_chorus_control;
    return cho < 0 || (output_stereo(c) && cho == 1);
}

bool delay_send_drained(mldn_struct* c) { return output_stereo(c) && c->playmidi->opt_channel_delay > 0; }

void init_reverb(mldn_struct* c, int32_t rate) {
    reverb_module* r = c->reverb;
    r->reverb_rate = rate;
    std::memset(r->reverb_status.lpf.history, 0, sizeof r->reverb_status.lpf.history);
    if (output_stereo(c) && freeverb_selected(c)) {
        alloc_revmodel(c);
        update_revmodel(c, r->revmodel);
        init_revmodel(c, r->revmodel);
        std::memset(r->reverb_send, 0, static_cast<size_t>(r->reverb_send_bytes));
        std::memset(r->dry_signal, 0, static_cast<size_t>(r->dry_signal_bytes));
        r->reverb_send_scale = r->revmodel->wet_level * static_cast<double>(0.025f);
        return;
    }
    init_standard_reverb(c, rate);
}

void set_dry_signal(mldn_struct* c, int32_t* buf, int32_t count) {
    add_sat_words(c->reverb->dry_signal, buf, words(count));
}

void mix_dry_signal(mldn_struct* c, int32_t* buf, int32_t count) {
    int32_t* d = c->reverb->dry_signal;
    count = words(count);
    std::memcpy(buf, d, sizeof(int32_t) * static_cast<size_t>(count));
    std::memset(d, 0, sizeof(int32_t) * static_cast<size_t>(count));
}

void set_ch_reverb(mldn_struct* c, int32_t* buf, int32_t count, int32_t level) {
    reverb_module* r = c->reverb;
    if (!reverb_send_drained(c)) return;
    const int32_t s = static_cast<int32_t>(level / 127.0 * r->reverb_send_scale * 16777216);
    if (s == 0) return;
    add_scaled<24>(r->reverb_send, buf, words(count), s);
}

void do_ch_reverb(mldn_struct* c, int32_t* buf, int32_t count) {
    reverb_module* r = c->reverb;
    count = words(count);
    if (pre_filter_on(c, r->reverb_status.pre_lpf)) do_shelving_filter(r->reverb_send, count, &r->reverb_status.lpf);
    // The freeverb model is set up for stereo output only; a mono mix (the
    // global freeverb setting) takes the standard reverb.
    if (freeverb_selected(c) && output_stereo(c))
        do_freeverb(c, buf, count);
    else
        do_standard_reverb(c, buf, count);
}

void do_reverb(mldn_struct* c, int32_t* buf, int32_t count) {
    reverb_module* r = c->reverb;
    const std_side L = std_left(r), R = std_right(r);
    count = words(count);
    for (int32_t k = 0; k + 1 < count; k += 2) {
        const int32_t xl = buf[k], xr = buf[k + 1];
        buf[k] = add_sat(xl, std_reverb_side(r, L, xl, true));
        buf[k + 1] = add_sat(xr, std_reverb_side(r, R, xr, false));
        advance_std_lines(r);
    }
}

void do_mono_reverb(mldn_struct* c, int32_t* buf, int32_t count) {
    reverb_module* r = c->reverb;
    std_reverb_state& st = r->std_state;
    const std_reverb_line* ln = r->std_lines;
    const std_side sides[2] = {std_left(r), std_right(r)};
    count = words(count);
    for (int32_t i = 0; i < count; i++) {
        const int32_t x = static_cast<int32_t>(buf[i] * 0.7);
        const int32_t ai = ln[0].line_index, bi = ln[1].line_index, ci = ln[2].line_index, di = ln[3].line_index;
        for (int side = 0; side < 2; side++) {
            const std_side& s = sides[side];
            *s.lpf = fx::sat_trunc(st.tap_a * 0.125 + *s.lpf * 0.45 +
                                   (static_cast<double>(s.cc[ci]) + st.tap_b) * 0.55);
            st.tap_a = s.d[di];
            const int32_t sv = s.a[ai];
            s.d[di] = sv;
            s.a[ai] = side == 0 ? sub_sat(0, *s.lpf) : *s.lpf;
            const int32_t h = fx::sat_trunc((static_cast<double>(*s.hpf) + x) * 0.5);
            *s.hpf = sub_sat(h, x);
            const double f = x * 0.12;
            s.cc[ci] = fx::sat_trunc((sv - f) * 0.7);
            st.tap_b = s.b[bi];
            s.b[bi] = h;
        }
        st.epf_right = fx::sat_trunc(st.epf_right * 0.4 + st.tap_a * 0.48);
        buf[i] = sat32(static_cast<int64_t>(st.tap_a) + st.epf_right + x);
        advance_std_lines(r);
    }
}

void reverb_rc_event(mldn_struct*, int, int32_t) {}

// --- delay -----------------------------------------------------------------------

void init_ch_delay(mldn_struct* c) {
    reverb_module* r = c->reverb;
    std::memset(r->delay_buffer, 0, sizeof r->delay_buffer);
    std::memset(r->delay_send, 0, sizeof r->delay_send);
    std::memset(r->delay_status.lpf.history, 0, sizeof r->delay_status.lpf.history);
    r->delay_write_index = r->delay_read_center = r->delay_read_left = r->delay_read_right = 0;
}

void set_ch_delay(mldn_struct* c, int32_t* buf, int32_t count, int32_t level) {
    reverb_module* r = c->reverb;
    if (!delay_send_drained(c)) return;
    const int32_t L = send_level(level);
    if (L == 0) return;
    add_scaled<16>(r->delay_send, buf, words(count), L);
}

void do_ch_delay(mldn_struct* c, int32_t* buf, int32_t count) {
    reverb_module* r = c->reverb;
    const delay_status& ds = r->delay_status;
    count = words(count);
    if (pre_filter_on(c, ds.pre_lpf)) do_shelving_filter(r->delay_send, count, &r->delay_status.lpf);
    const int32_t len = r->delay_buffer_length;
    // Taps longer than the line (a second of delay at rates above its
    // length) read its oldest value.
    auto tap = [&](int32_t d) {
        int32_t p = r->delay_write_index - std::clamp(d, 0, len - 1);
        return p < 0 ? p + len : p;
    };
    int32_t rc = tap(ds.delay_sample[0]), rl = tap(ds.delay_sample[1]), rr = tap(ds.delay_sample[2]);
    const int32_t fb = q24(ds.feedback_ratio), gc = q24(ds.level_ratio[0] * 3.25), gl = q24(ds.level_ratio[1] * 3.25),
                  gr = q24(ds.level_ratio[2] * 3.25);
    // Into a reverb that does not run, nothing is sent.
    const int32_t gs = reverb_send_drained(c) ? q24(ds.send_reverb_ratio * r->reverb_send_scale) : 0;
    int32_t* Lb = r->delay_buffer[0];
    int32_t* Rb = r->delay_buffer[1];
    const int type = ds.delay_type;
    int32_t w = r->delay_write_index;
    for (int32_t i = 0; i + 1 < count; i += 2) {
        // Each line is written before its taps are read: a tap at distance
        // 0 reads the value just written.
        if (type == 2) {
            Lb[w] = add_sat(r->delay_send[i], mul24(Rb[rc], fb));
            Rb[w] = add_sat(r->delay_send[i + 1], mul24(Lb[rc], fb));
        } else {
            Lb[w] = add_sat(r->delay_send[i], mul24(Lb[rc], fb));
            Rb[w] = add_sat(r->delay_send[i + 1], mul24(Rb[rc], fb));
        }
        int32_t ol = mul24(Lb[rc], gc), orr = mul24(Rb[rc], gc);
        if (type == 1 || type == 2) {
            ol = add_sat(ol, mul24(static_cast<int64_t>(Lb[rl]) + Rb[rl], gl));
            orr = add_sat(orr, mul24(static_cast<int64_t>(Lb[rr]) + Rb[rr], gr));
        }
        buf[i] = add_sat(buf[i], ol);
        buf[i + 1] = add_sat(buf[i + 1], orr);
        r->reverb_send[i] = add_sat(r->reverb_send[i], mul24(ol, gs));
        r->reverb_send[i + 1] = add_sat(r->reverb_send[i + 1], mul24(orr, gs));
        r->delay_send[i] = r->delay_send[i + 1] = 0;
        if (++w >= len) w = 0;
        if (++rc >= len) rc = 0;
        if (++rl >= len) rl = 0;
        if (++rr >= len) rr = 0;
    }
    r->delay_write_index = w;
    r->delay_read_center = rc;
    r->delay_read_left = rl;
    r->delay_read_right = rr;
}

// --- chorus ----------------------------------------------------------------------

void init_ch_chorus(mldn_struct* c) {
    reverb_module* r = c->reverb;
    std::memset(r->chorus_buffer, 0, sizeof r->chorus_buffer);
    std::memset(r->chorus_send, 0, sizeof r->chorus_send);
    std::memset(r->chorus_status.lpf.history, 0, sizeof r->chorus_status.lpf.history);
    r->chorus_lfo_phase = r->chorus_write_index = r->chorus_current_write = 0;
    r->chorus_read_left = r->chorus_read_right = 0;
}

void init_chorus_lfo(mldn_struct* c) {
    reverb_module* r = c->reverb;
    r->chorus_lfo_cycle = std::max(1, r->chorus_status.cycle_in_sample);
    for (int k = 0; k < 1024; k++) {
        r->chorus_lfo[0][k] = static_cast<int32_t>((lookup_triangular(k) + 1.0) * 0.5 * 16777216.0);
        r->chorus_lfo[1][k] = static_cast<int32_t>((lookup_triangular(k + 256) + 1.0) * 0.5 * 16777216.0);
    }
    // A shorter cycle restarts the sweep rather than running past its end.
    if (r->chorus_lfo_phase >= r->chorus_lfo_cycle) r->chorus_lfo_phase = 0;
}

void set_ch_chorus(mldn_struct* c, int32_t* buf, int32_t count, int32_t level) {
    reverb_module* r = c->reverb;
    if (!chorus_send_drained(c)) return;
    const int32_t L = send_level(level);
    if (L == 0) return;
    add_scaled<16>(r->chorus_send, buf, words(count), L);
}

void do_ch_chorus(mldn_struct* c, int32_t* buf, int32_t count) {
    reverb_module* r = c->reverb;
    const chorus_status& cs = r->chorus_status;
    count = words(count);
    if (pre_filter_on(c, cs.pre_lpf)) do_shelving_filter(r->chorus_send, count, &r->chorus_status.lpf);
    if (r->chorus_lfo_cycle <= 0) init_chorus_lfo(c);
    const int32_t len = r->chorus_buffer_length;
    // Sends into an effect that does not run would only pile up.
    const int32_t level = q24(cs.level_ratio * 1.7), fb = q24(cs.feedback_ratio),
                  sr = reverb_send_drained(c) ? q24(cs.send_reverb_ratio * r->reverb_send_scale) : 0,
                  sd = delay_send_drained(c) ? q24(cs.send_delay_ratio) : 0;
    // In 64 bits: a cycle of a few samples makes the step exceed 2^31.
    const int64_t step = static_cast<int64_t>((1023.0 / r->chorus_lfo_cycle) * 16777216.0 - 0.5);
    // The delay and the sweep stay inside the line at every rate: at high
    // rates the longest GS delay and depth would reach past its start.
    const int32_t D = std::clamp(cs.delay_in_sample, 0, len - 2);
    const int32_t depth = std::clamp(cs.depth_in_sample, 0, len - 2 - D);
    // The delayed values are found frame by frame (a line is read one frame
    // after it is written at the shortest delay), one side at a time as the
    // sides share only the sweep; their scaling into the output and the
    // sends is a separate pass over the block.
    const int32_t cycle = r->chorus_lfo_cycle;
    const int32_t frames = count / 2;
#if defined(__x86_64__) || defined(__i386__)
    const bool simd = effects_simd_enabled();
#endif
    int32_t va[EFFECT_SEND_WORDS / 2], vb[EFFECT_SEND_WORDS / 2];
    int32_t read_index[2];
    for (int side = 0; side < 2; side++) {
        int32_t* const line = r->chorus_buffer[side];
        const int32_t* const lfo = r->chorus_lfo[side];
        const int32_t* const send = r->chorus_send + side;
        int32_t* const v = side ? vb : va;
        int32_t phase = r->chorus_lfo_phase, w = r->chorus_write_index;
        // phase * step, kept as a running sum.
        int64_t sweep = static_cast<int64_t>(phase) * step;
        int32_t frac = 0;
        auto read_pos = [&]() {
            const int64_t k = std::clamp<int64_t>(sweep >> 24, 0, 1023);
            const int32_t m = static_cast<int32_t>((static_cast<int64_t>(lfo[k]) * depth) >> 16);
            frac = m & 0xff;
            const int32_t p = w - D - (m >> 8);
            return p < 0 ? p + len : p;
        };
        int32_t rp = read_pos(), cw = r->chorus_current_write;
        for (int32_t k = 0; k < frames;) {
            // The sweep's table index holds for many frames at a time: over
            // such a run the read position moves with the write position.
            int32_t n = phase < cycle ? std::min(frames - k, cycle - phase) : 1;
            const int64_t idx = sweep >> 24;
            if (step > 0 && idx >= 0 && idx < 1023)
                n = static_cast<int32_t>(std::min<int64_t>(n, (((idx + 1) << 24) - 1 - sweep) / step + 1));
            int32_t a = line[rp];
            cw = w;
            if (++w >= len) w = 0;
            rp = read_pos();
            if (++phase >= cycle) {
                phase = 0;
                sweep = 0;
            } else {
                sweep += step;
            }
            a = lerp8(a, line[rp], frac);
            line[cw] = add_sat(send[2 * k], mul24(a, fb));
            v[k] = a;
#if defined(__x86_64__) || defined(__i386__)
            // Eight frames at a time need that no frame of a group reads a
            // slot an earlier frame of the group writes: the read position
            // is not 1 to 8 frames behind the write position.
            const int32_t dist = w - rp < 0 ? w - rp + len : w - rp;
            const bool vec = simd && n > 8 && (dist == 0 || dist >= 9);
#endif
            for (int32_t e = k + n, j = k + 1; j < e; j++) {
#if defined(__x86_64__) || defined(__i386__)
                if (vec) {
                    j = chorus_run_avx2(line, len, r->chorus_send, side, v, j, e, rp, w, frac, fb);
                    if (j >= e) {
                        cw = w == 0 ? len - 1 : w - 1;
                        break;
                    }
                }
#endif
                a = line[rp];
                cw = w;
                if (++w >= len) w = 0;
                if (++rp >= len) rp = 0;
                a = lerp8(a, line[rp], frac);
                line[cw] = add_sat(send[2 * j], mul24(a, fb));
                v[j] = a;
            }
            if (n > 1) {
                phase += n - 1;
                sweep += (n - 1) * step;
                if (phase >= cycle) {
                    phase = 0;
                    sweep = 0;
                }
            }
            k += n;
        }
        read_index[side] = rp;
        if (side == 1) {
            r->chorus_lfo_phase = phase;
            r->chorus_current_write = cw;
            r->chorus_write_index = w;
        }
    }
    r->chorus_read_left = read_index[0];
    r->chorus_read_right = read_index[1];
    int32_t k = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (simd) k = chorus_out_avx2(r, buf, va, vb, frames, level, sr, sd);
#endif
    for (; k < frames; k++) {
        const int32_t i = 2 * k;
        const int32_t ol = mul24(va[k], level), orr = mul24(vb[k], level);
        buf[i] = add_sat(buf[i], ol);
        buf[i + 1] = add_sat(buf[i + 1], orr);
        r->reverb_send[i] = add_sat(r->reverb_send[i], mul24(ol, sr));
        r->reverb_send[i + 1] = add_sat(r->reverb_send[i + 1], mul24(orr, sr));
        r->delay_send[i] = add_sat(r->delay_send[i], mul24(ol, sd));
        r->delay_send[i + 1] = add_sat(r->delay_send[i + 1], mul24(orr, sd));
    }
    std::memset(r->chorus_send, 0, sizeof(int32_t) * static_cast<size_t>(2 * frames));
}

void free_effect_buffers(mldn_struct* c) { free_revmodel(c); }
