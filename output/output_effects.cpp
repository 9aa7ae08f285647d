#include "output/output_effects.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "core/controls.h"
#include "core/cpu_features.h"
#include "core/main_module.h"
#include "core/random.h"
#include "output/aq.h"
#include "output/output.h"
#include "core/player_record.h"
#include "core/effect_record.h"

namespace {

// 9th-order shaper taps, newest error first.
constexpr float ns9_coef[9] = {2.412f, -3.370f, 3.937f, -4.174f, 3.353f, -2.205f, 1.281f, -0.569f, 0.0847f};

constexpr int32_t clip_high = 0x0FFFFFFF;
constexpr int32_t clip_low = -0x70000001;

inline int32_t clip_shaper_input(int32_t x) { return x > clip_high ? clip_high : x < clip_low ? clip_low : x; }

// 32-bit wrap-around arithmetic without signed overflow.
inline int32_t wrap(uint32_t v) { return static_cast<int32_t>(v); }
inline uint32_t u(int32_t v) { return static_cast<uint32_t>(v); }

struct four_taps {
    int32_t c[4];
};

// The 4-tap error-feedback shaper towards 8-bit (mask 0xFFE00000) or 16-bit
// (mask 0xFFFFE000) output.
void shape_4tap(aq_module* q, int32_t* lp, int32_t samples, bool stereo, four_taps k, uint32_t mask) {
    for (int32_t i = 0; i < samples; i++) {
        int32_t* e = (stereo && (i & 1)) ? q->shaper_errors_right : q->shaper_errors_left;
        int32_t x = clip_shaper_input(lp[i]);
        uint32_t y = u(x) + u(k.c[0]) * u(e[0]) + u(k.c[1]) * u(e[1]) + u(k.c[2]) * u(e[2]) + u(k.c[3]) * u(e[3]);
        uint32_t out = y & mask;
        e[3] = e[2];
        e[2] = e[1];
        e[1] = e[0];
        e[0] = wrap(y - out);
        lp[i] = wrap(out);
    }
}

// One channel of the 9th-order shaper, held in locals for a run of samples.
// The ring in the queue keeps each error twice (at i and i + 9) so that the
// nine newest read as one window from the current position; here the window
// is a shift register, newest first, and goes back into the ring afterwards.
struct ns9_run {
    int32_t* position;
    int32_t* history;
    uint32_t* random;
    int32_t e[9];
    uint32_t r0, r1;
    int32_t order, p;

    ns9_run(aq_module* q, int32_t* pos, int32_t* hist, uint32_t* rnd)
        : position(pos), history(hist), random(rnd), r0(rnd[0]), r1(rnd[1]), order(q->ns9_order), p(*pos) {
        for (int j = 0; j < 9; j++) e[j] = hist[p + j];
    }

    // The sums wrap in 32 bits, so the older errors' terms can be summed
    // before the newest one's arrives: only that term is on the chain from
    // one sample to the next.
    inline int32_t step(const int64_t* k, int32_t in, uint32_t rnd) {
        r1 = r0;
        r0 = rnd;
        const int32_t x = clip_shaper_input(in);
        uint32_t older = 0;
#pragma GCC unroll 8
        for (int j = 8; j >= 1; j--) older += u(static_cast<int32_t>((k[j] * e[j]) >> 24));
        const uint32_t v = u(x) - older - u(static_cast<int32_t>((k[0] * e[0]) >> 24));
        const uint32_t y = (v & 0xFFFFE000u) + ((r0 - r1) >> 30);
#pragma GCC unroll 8
        for (int j = 8; j >= 1; j--) e[j] = e[j - 1];
        e[0] = wrap(y - v);
        return wrap(y);
    }

    // Back into the ring after n samples, each of which stepped the ring
    // position by order - 1.
    void store(int32_t n) {
        p = (p + (order - 1) * (n % order)) % order;
        *position = p;
        random[0] = r0;
        random[1] = r1;
        for (int j = 0; j < 9; j++) {
            int32_t i = p + j >= order ? p + j - order : p + j;
            history[i] = history[i + 9] = e[j];
        }
    }
};

// Chosen once per process: whether the two-channel shaper runs on SSE4.1.
bool shaper_simd_on = cpu_has_sse41();

#if defined(__x86_64__) || defined(__i386__)
#define SHAPER_SSE41 __attribute__((target("sse4.1")))

// Both channels of a stereo run side by side: left in 32-bit lane 0, right in
// lane 2, the lanes the signed 32x32->64 multiply reads (lanes 1 and 3 carry
// garbage nobody reads). The shifted 64-bit product's low half is the scalar
// path's truncated arithmetic shift, and every other step is 32-bit
// wrap-around arithmetic, so the bits are the scalar path's.
SHAPER_SSE41 void shape9_stereo_sse41(const int64_t* kc, ns9_run& L, ns9_run& R, int32_t* lp, const uint32_t* rnd,
                                      int32_t frames) {
    __m128i k[9], e[9];
    for (int j = 0; j < 9; j++) {
        k[j] = _mm_set1_epi32(static_cast<int32_t>(kc[j]));
        e[j] = _mm_setr_epi32(L.e[j], 0, R.e[j], 0);
    }
    __m128i r0 = _mm_setr_epi32(static_cast<int32_t>(L.r0), 0, static_cast<int32_t>(R.r0), 0);
    __m128i r1 = _mm_setr_epi32(static_cast<int32_t>(L.r1), 0, static_cast<int32_t>(R.r1), 0);
    const __m128i high = _mm_set1_epi32(clip_high), low = _mm_set1_epi32(clip_low);
    const __m128i mask = _mm_set1_epi32(static_cast<int32_t>(0xFFFFE000u));
    for (int32_t i = 0; i < frames; i++) {
        __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(lp + 2 * i));
        x = _mm_shuffle_epi32(x, _MM_SHUFFLE(1, 1, 0, 0));
        x = _mm_max_epi32(_mm_min_epi32(x, high), low);
        r1 = r0;
        r0 = _mm_shuffle_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rnd + 2 * i)), _MM_SHUFFLE(1, 1, 0, 0));
        __m128i older = _mm_setzero_si128();
#pragma GCC unroll 8
        for (int j = 8; j >= 1; j--) older = _mm_add_epi32(older, _mm_srli_epi64(_mm_mul_epi32(e[j], k[j]), 24));
        const __m128i v = _mm_sub_epi32(_mm_sub_epi32(x, older), _mm_srli_epi64(_mm_mul_epi32(e[0], k[0]), 24));
        const __m128i y = _mm_add_epi32(_mm_and_si128(v, mask), _mm_srli_epi32(_mm_sub_epi32(r0, r1), 30));
#pragma GCC unroll 8
        for (int j = 8; j >= 1; j--) e[j] = e[j - 1];
        e[0] = _mm_sub_epi32(y, v);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(lp + 2 * i), _mm_shuffle_epi32(y, _MM_SHUFFLE(3, 3, 2, 0)));
    }
    for (int j = 0; j < 9; j++) {
        L.e[j] = _mm_cvtsi128_si32(e[j]);
        R.e[j] = _mm_extract_epi32(e[j], 2);
    }
    L.r0 = static_cast<uint32_t>(_mm_cvtsi128_si32(r0));
    R.r0 = static_cast<uint32_t>(_mm_extract_epi32(r0, 2));
    L.r1 = static_cast<uint32_t>(_mm_cvtsi128_si32(r1));
    R.r1 = static_cast<uint32_t>(_mm_extract_epi32(r1, 2));
}
#endif

// One rotation step of the delay's channel weights.
void rotation_advance(aq_module* q, int32_t rate) {
    q->rotation_count++;
    if (q->rotation_count != q->rotation_period) return;
    q->rotation_count = 0;
    switch (q->rotation_phase) {
        case 0:
            q->rotation_phase = 2;
            q->rotation_period = rate;
            q->rotation_gain_direct = 0.0;
            q->rotation_gain_delayed = 1.0;
            q->rotation_gain_step = 1.0 / rate;
            break;
        case 2:
            q->rotation_phase = 3;
            q->rotation_gain_direct = 1.0;
            q->rotation_gain_delayed = 0.0;
            q->rotation_gain_step = -1.0 / q->rotation_period;
            break;
        case 3:
            q->rotation_phase = 1;
            q->rotation_period = rate * 10;
            break;
        case 1:
            q->rotation_phase = 4;
            q->rotation_period = rate;
            q->rotation_gain_direct = 1.0;
            q->rotation_gain_delayed = 0.0;
            q->rotation_gain_step = -1.0 / rate;
            break;
        case 4:
            q->rotation_phase = 5;
            q->rotation_period = rate;
            q->rotation_gain_direct = 0.0;
            q->rotation_gain_delayed = 1.0;
            q->rotation_gain_step = 1.0 / rate;
            break;
        default:
            q->rotation_phase = 0;
            q->rotation_period = rate * 10;
            break;
    }
}

inline int32_t cross_fade(const aq_module* q, int32_t x, int32_t dx) {
    return static_cast<int32_t>(q->rotation_gain_direct * x + q->rotation_gain_delayed * dx);
}

// One full-length block (n samples, n <= 8192) of the delay.
void delay_block(mldn_struct* c, int32_t* buf, int32_t n, int32_t d, int mode) {
    aq_module* q = c->aq;
    const int32_t rate = c->output->play_mode->rate;
    std::array<int32_t, 8192> copy;
    std::memcpy(copy.data(), buf, sizeof(int32_t) * static_cast<size_t>(n));
    auto delayed = [&](int32_t i) { return i < d ? q->delay_history[n - d + i] : copy[i - d]; };

    if (mode == 0 || mode == 1) {
        for (int32_t i = mode; i < n; i += 2) buf[i] = delayed(i);
    } else {
        if (q->rotation_period == 0) {
            q->rotation_period = rate * 10;
            q->rotation_phase = 0;
            q->rotation_count = 0;
        }
        for (int32_t i = 0; i < n; i += 2) {
            int32_t L = buf[i], R = buf[i + 1];
            int32_t dL = delayed(i), dR = delayed(i + 1);
            switch (q->rotation_phase) {
                case 0: buf[i] = dL; break;
                case 1: buf[i + 1] = dR; break;
                case 2: buf[i] = cross_fade(q, L, dL); break;
                case 3: buf[i + 1] = cross_fade(q, R, dR); break;
                case 4:
                    buf[i] = cross_fade(q, L, dL);
                    buf[i + 1] = dR;
                    break;
                default:
                    buf[i] = dL;
                    buf[i + 1] = cross_fade(q, R, dR);
                    break;
            }
            if (q->rotation_phase >= 2) {
                q->rotation_gain_direct += q->rotation_gain_step;
                q->rotation_gain_delayed -= q->rotation_gain_step;
            }
            rotation_advance(q, rate);
        }
    }
    std::memcpy(q->delay_history + (n - d), copy.data() + (n - d), sizeof(int32_t) * static_cast<size_t>(d));
}

}  // namespace

uint32_t frand(mldn_struct*) { return genrand_int32(); }

int32_t my_mod(mldn_struct*, int32_t x, int32_t n) { return x >= n ? x - n : x; }

void init_ns_tap(mldn_struct* c) {
    aq_module* q = c->aq;
    std::memset(q->shaper_errors_left, 0, sizeof q->shaper_errors_left);
    std::memset(q->shaper_errors_right, 0, sizeof q->shaper_errors_right);
    if (c->output->play_mode->encoding & enc_16bit) init_ns_tap16(c);
}

void init_ns_tap16(mldn_struct* c) {
    aq_module* q = c->aq;
    static const uint32_t key[4] = {0x123, 0x234, 0x345, 0x456};
    init_by_array(key, 4);
    q->ns9_order = 9;
    for (int k = 0; k < 9; k++) q->ns9_coef_fixed[k] = static_cast<int32_t>(ns9_coef[k] * 16777216.0f);
    std::memset(q->ns9_history_left, 0, sizeof q->ns9_history_left);
    std::memset(q->ns9_history_right, 0, sizeof q->ns9_history_right);
    std::memset(q->ns9_random_left, 0, sizeof q->ns9_random_left);
    std::memset(q->ns9_random_right, 0, sizeof q->ns9_random_right);
    q->ns9_position_left = q->ns9_position_right = 8;
}

void ns_shaping8(mldn_struct* c, int32_t* lp, int32_t count) {
    aq_module* q = c->aq;
    static const four_taps taps[5] = {{{0, 0, 0, 0}}, {{1, 0, 0, 0}}, {{-2, 1, 0, 0}}, {{3, -3, 1, 0}}, {{-4, 6, -4, 1}}};
    int t = q->noise_shaping_type;
    if (t < 1 || t > 4) return;
    bool stereo = !(c->output->play_mode->encoding & enc_mono);
    shape_4tap(q, lp, stereo ? 2 * count : count, stereo, taps[t], 0xFFE00000u);
}

void ns_shaping16_trad(mldn_struct* c, int32_t* lp, int32_t count) {
    aq_module* q = c->aq;
    bool stereo = !(c->output->play_mode->encoding & enc_mono);
    shape_4tap(q, lp, stereo ? 2 * count : count, stereo, four_taps{{-4, 6, -4, 1}}, 0xFFFFE000u);
}

void ns_shaping16_9(mldn_struct* c, int32_t* lp, int32_t count) {
    aq_module* q = c->aq;
    int64_t k[9];
    for (int j = 0; j < 9; j++) k[j] = q->ns9_coef_fixed[j];
    ns9_run left(q, &q->ns9_position_left, q->ns9_history_left, q->ns9_random_left);
    // Built for left/right pairs; a mono block runs through the left state.
    const bool mono = c->output->play_mode->encoding & enc_mono;
    const int32_t words = mono ? count : 2 * count;
    // The dither draws one number per output word, in output order.
    constexpr int32_t CHUNK = 1024;
    uint32_t rnd[CHUNK];
    if (mono) {
        for (int32_t at = 0; at < words; at += CHUNK) {
            const int32_t n = std::min(CHUNK, words - at);
            genrand_fill(rnd, n);
            for (int32_t i = 0; i < n; i++) lp[at + i] = left.step(k, lp[at + i], rnd[i]);
        }
        left.store(count);
        return;
    }
    ns9_run right(q, &q->ns9_position_right, q->ns9_history_right, q->ns9_random_right);
    for (int32_t at = 0; at < words; at += CHUNK) {
        const int32_t n = std::min(CHUNK, words - at);
        genrand_fill(rnd, n);
#if defined(__x86_64__) || defined(__i386__)
        if (shaper_simd_on) {
            shape9_stereo_sse41(k, left, right, lp + at, rnd, n / 2);
            continue;
        }
#endif
        for (int32_t i = 0; i < n; i += 2) {
            lp[at + i] = left.step(k, lp[at + i], rnd[i]);
            lp[at + i + 1] = right.step(k, lp[at + i + 1], rnd[i + 1]);
        }
    }
    left.store(count);
    right.store(count);
}

bool set_shaper_simd(bool on) {
    shaper_simd_on = on && cpu_has_sse41();
    return shaper_simd_on;
}

void ns_shaping16(mldn_struct* c, int32_t* lp, int32_t count) {
    switch (c->aq->noise_shaping_type) {
        case 1: ns_shaping16_trad(c, lp, count); break;
        case 2:
        case 3:
        case 4: ns_shaping16_9(c, lp, count); break;
        default: break;
    }
}

namespace {

// The delay in frames: the option's time at the output rate, computed in
// double (rate times milliseconds passes 2^31 at 100 s) and held to one
// block, all the delay history holds; longer delays were always cut there.
int32_t delay_frames(mldn_struct* c) {
    const double d = static_cast<double>(c->output->play_mode->rate) * c->melodune_main->delay_msec / 1000.0;
    const int32_t block = 1 << audio_buffer_bits;
    return d >= block ? block : d > 0 ? static_cast<int32_t>(d) : 0;
}

// Says once per setting that the delay is cut to a block.
void report_delay_cut(mldn_struct* c) {
    const play_mode* pm = c->output->play_mode;
    const int32_t ms = c->melodune_main->delay_msec;
    const int mode = c->melodune_main->delay_mode;
    if ((pm->encoding & enc_mono) || mode < 0 || mode > 2 || pm->rate <= 0) return;
    const int32_t block = 1 << audio_buffer_bits;
    if (static_cast<double>(pm->rate) * ms / 1000.0 <= block || c->aq->delay_cut_reported == ms) return;
    c->aq->delay_cut_reported = ms;
    cmsg(c, msg_warning, level_normal, "Left/right delay of %d ms is longer than an output block: %d ms is used", ms,
         static_cast<int>(static_cast<int64_t>(block) * 1000 / pm->rate));
}

}  // namespace

void effect_left_right_delay(mldn_struct* c, int32_t* buf, int32_t count) {
    aq_module* q = c->aq;
    if (buf == nullptr) {
        std::memset(q->delay_history, 0, sizeof q->delay_history);
        return;
    }
    const play_mode* pm = c->output->play_mode;
    int mode = c->melodune_main->delay_mode;
    if ((pm->encoding & enc_mono) || mode < 0 || mode > 2) return;

    int32_t D = 2 * delay_frames(c);
    if (D <= 0) return;
    const int32_t F = 2 << audio_buffer_bits;
    if (2 * count > F) {
        // Longer than a render block: run it as full blocks so that the
        // history positions line up and stay within the history.
        int32_t done = 0;
        for (; count - done >= F / 2; done += F / 2) effect_left_right_delay(c, buf + 2 * done, F / 2);
        if (done < count) {
            // The tail is padded in a block of our own: the caller's buffer
            // ends with it.
            std::array<int32_t, 8192> tail{};
            int32_t n = 2 * (count - done);
            std::memcpy(tail.data(), buf + 2 * done, sizeof(int32_t) * static_cast<size_t>(n));
            effect_left_right_delay(c, tail.data(), count - done);
            std::memcpy(buf + 2 * done, tail.data(), sizeof(int32_t) * static_cast<size_t>(n));
        }
        return;
    }
    int32_t N = 2 * count;
    if (D > N) D = N;
    if (N < F) {
        std::memset(buf + N, 0, sizeof(int32_t) * static_cast<size_t>(F - N));
        N = F;
    }
    delay_block(c, buf, N, D, mode);
}

void init_effect(mldn_struct* c) {
    effect_left_right_delay(c, nullptr, 0);
    report_delay_cut(c);
    init_ns_tap(c);
    c->reverb->init_reverb(c, c->output->play_mode->rate);
    c->reverb->init_ch_delay(c);
    c->reverb->init_ch_chorus(c);
    c->reverb->init_eq(c);
    c->reverb->init_insertion_effect(c);
}

void do_effect(mldn_struct* c, int32_t* buf, int32_t count) {
    const playmidi_module* p = c->playmidi;
    const int32_t enc = c->output->play_mode->encoding;
    const int32_t rev = p->opt_reverb_control, cho = p->opt_chorus_control;
    // A fixed level and the global modes run the reverb over the mix.
    const bool whole_mix_reverb = rev < 0 || rev == 2 || rev == 4;

    if (rev != 0 && (enc & enc_mono)) c->reverb->do_mono_reverb(c, buf, count);

    if (whole_mix_reverb || cho < 0) {
        int32_t n = (enc & enc_mono) ? count : 2 * count;
        c->reverb->set_dry_signal(c, buf, n);
        if (cho < 0) c->reverb->set_ch_chorus(c, buf, n, -cho);
        if (whole_mix_reverb) c->reverb->set_ch_reverb(c, buf, n, c->reverb->whole_mix_reverb_level(c));
        c->reverb->mix_dry_signal(c, buf, n);
        if (cho < 0) c->reverb->do_ch_chorus(c, buf, n);
        if (whole_mix_reverb) c->reverb->do_ch_reverb(c, buf, n);
    }

    effect_left_right_delay(c, buf, count);

    if (!(enc & (enc_16bit | enc_ulaw | enc_alaw)))
        ns_shaping8(c, buf, count);
    else if (enc & enc_16bit)
        ns_shaping16(c, buf, count);
}
