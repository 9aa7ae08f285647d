// The shelving filter, the GS system equalizer, the insertion effect and
// the overdrive, distortion and 24 dB low-pass effects.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "synth/effects_math.h"
#include "synth/reverb.h"

namespace {

using fx::add_sat;
using fx::mul24;
using fx::q24;
// Counts are int32 words, two per stereo frame. A negative count becomes 0, so the loops below do
// nothing, and a large one stops at the send buffer's size.
inline int32_t words(int32_t count) { return std::clamp(count, 0, EFFECT_SEND_WORDS); }
// The clamp comes first because casting a double outside the int32 range is undefined; the cast
// then drops the fraction toward zero.
inline int32_t truncate(double v) { return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0)); }

}  // namespace

// A second-order filter run in place on interleaved stereo. The feedback terms are added, so a1
// and a2 must already carry their negated sign. An odd last word is left as it is.
void do_shelving_filter(int32_t* buf, int32_t count, shelf_filter* f) {
    int32_t h[8];
    std::memcpy(h, f->history, sizeof h);  // left x1 x2 y1 y2, right x1 x2 y1 y2
    for (int32_t i = 0; i + 1 < count; i += 2) {
        for (int side = 0; side < 2; side++) {
            int32_t* hs = h + 4 * side;
            const int32_t x = buf[i + side];
            const int64_t y = static_cast<int64_t>(mul24(hs[3], f->a2)) + mul24(x, f->b0) + mul24(hs[0], f->b1) +
                              mul24(hs[1], f->b2) + mul24(hs[2], f->a1);
            // The older slot takes the previous value before the newer one is overwritten;
            // swapped, both would hold the same sample.
            hs[1] = hs[0];
            hs[0] = x;
            hs[3] = hs[2];
            // A sum past the int32 range is held at its edge.
            hs[2] = static_cast<int32_t>(std::clamp<int64_t>(y, INT32_MIN, INT32_MAX));
            buf[i + side] = hs[2];
        }
    }
    std::memcpy(f->history, h, sizeof h);
}

void init_eq(mldn_struct* c) {
    reverb_module* r = c->reverb;
    std::memset(r->eq_send, 0, sizeof r->eq_send);
    std::memset(r->eq_status.lsf.history, 0, sizeof r->eq_status.lsf.history);
    std::memset(r->eq_status.hsf.history, 0, sizeof r->eq_status.hsf.history);
}

void set_ch_eq(mldn_struct* c, int32_t* buf, int32_t count) {
    add_sat_words(c->reverb->eq_send, buf, words(count));
}

// Takes what set_ch_eq gathered through both shelves in series, each in place, and mixes it into
// buf.
void do_ch_eq(mldn_struct* c, int32_t* buf, int32_t count) {
    reverb_module* r = c->reverb;
    count = words(count);
    do_shelving_filter(r->eq_send, count, &r->eq_status.lsf);
    do_shelving_filter(r->eq_send, count, &r->eq_status.hsf);
    for (int32_t i = 0; i < count; i++) {
        buf[i] = add_sat(buf[i], r->eq_send[i]);
        // Emptied here, or the next block would mix this one in again.
        r->eq_send[i] = 0;
    }
}

void init_insertion_effect(mldn_struct* c) { c->reverb->insertion_peak_left = c->reverb->insertion_peak_right = 0; }

void do_insertion_effect(mldn_struct* c, int32_t* buf, int32_t count) {
    do_effect_list(c, buf, words(count), c->reverb->gs_ieffect->effect_list);
}

// --- 24 dB low-pass ---------------------------------------------------------------

void calc_lowpass_coefs_24db(mldn_struct*, int32_t* coefs, int32_t cutoff, int32_t resonance, int32_t rate) {
    // At cutoff 0 the tangent is 0, so k is set directly; the coefficients then come to 1, 2, 1,
    // -2, -1, whose zeros and poles cancel.
    const double k = cutoff == 0 ? 0.0 : 1.0 / std::tan(M_PI * cutoff / rate);
    // Damping falls as resonance rises: 1.4142134 at 0, down to 0.1 at 127.
    const double r = (1.4142134 - resonance * 1.3142134 / 127) * k;
    const double a = 1.0 / (r + 1 + k * k);
    coefs[0] = q24(a);
    coefs[1] = q24(2 * a);
    coefs[2] = q24(a);
    // Both feedback coefficients are stored negated, since do_lowpass_24db only adds.
    coefs[3] = q24(-2 * (1 - k * k) * a);
    coefs[4] = q24(-((1 - r) + k * k) * a);
}

void do_lowpass_24db(mldn_struct*, int32_t* buf, int32_t count, int32_t* coefs, int32_t* history) {
    count = words(count);
    for (int32_t i = 0; i + 1 < count; i += 2) {
        for (int side = 0; side < 2; side++) {
            int32_t* h = history + 4 * side;  // x1, x2, y1, y2
            const int32_t x = buf[i + side];
            // The weights of x and x2 are equal, so the two share one multiply; they are summed in
            // 64 bits because two int32 values can overflow.
            const int64_t y = static_cast<int64_t>(mul24(static_cast<int64_t>(x) + h[1], coefs[0])) +
                              mul24(h[0], coefs[1]) + mul24(h[2], coefs[3]) + mul24(h[3], coefs[4]);
            h[1] = h[0];
            h[0] = x;
            h[3] = h[2];
            h[2] = static_cast<int32_t>(std::clamp<int64_t>(y, INT32_MIN, INT32_MAX));
            buf[i + side] = h[2];
        }
    }
}

// --- overdrive and distortion -----------------------------------------------------

void do_volume_stat(int32_t x, int32_t* peak) {
    // The magnitude of INT32_MIN does not fit in int32, hence the cap.
    const int64_t mag = std::min<int64_t>(std::llabs(x), INT32_MAX);
    // The peak falls by 200 per sample unless the input is louder: from 1000, an input of 300
    // leaves 800, one of 900 leaves 900.
    const int64_t p = static_cast<int64_t>(*peak) - 200;
    *peak = static_cast<int32_t>(mag > p ? mag : std::max<int64_t>(p, INT32_MIN));
}

// The peak follower has seen x, so |x| <= peak and the ratios stay in -1..1.
int32_t do_overdrive(int32_t x, double drive, double level, int32_t peak) {
    // Also keeps the divisions below away from a zero peak.
    if (peak <= 0) return truncate(x * level);
    const int32_t h = peak >> 1;
    // The sign is taken out first, as pow of a negative base with a fractional exponent is NaN.
    // With peak 1000, drive 0.5 and level 1, -640 becomes -800.
    if (x < -h) return truncate(-std::pow(-static_cast<double>(x) / peak, drive) * level * peak);
    if (x > h) return truncate(std::pow(static_cast<double>(x) / peak, drive) * level * peak);
    return truncate(x * level);
}

int32_t do_distortion(int32_t x, double drive, double level, int32_t peak) {
    // Clipping at a quarter of the peak leaves room for the final times 4. With peak 1000, drive
    // 0.5 and level 1, 800 becomes 400, is clipped to 250 and leaves as 1000.
    const int32_t edge = peak / 4;
    const int32_t y = std::clamp(truncate(x * drive), -edge, edge);
    return truncate(y * level) * 4;
}

namespace {

using curve_fn = int32_t (*)(int32_t, double, double, int32_t);

// One-stage effect: both sides through the curve, then panned.
void one_stage(mldn_struct* c, int32_t* buf, int32_t count, curve_fn curve) {
    reverb_module* r = c->reverb;
    const uint8_t* p = r->gs_ieffect->ieffect_parameter;
    // Pan 64 is the centre; 127 gives 1, which silences the left and doubles the right.
    const double drive = p[0] / 127.0, pan = (p[18] - 64) / 63.0, level = p[19] / 127.0;
    count = words(count);
    for (int32_t i = 0; i + 1 < count; i += 2) {
        // The follower must run before the curve, which relies on a peak no smaller than the
        // sample.
        do_volume_stat(buf[i], &r->insertion_peak_left);
        int32_t y = curve(buf[i], drive, level, r->insertion_peak_left);
        buf[i] = truncate(y - y * pan);
        do_volume_stat(buf[i + 1], &r->insertion_peak_right);
        y = curve(buf[i + 1], drive, level, r->insertion_peak_right);
        buf[i + 1] = truncate(y + y * pan);
    }
}

}  // namespace

void do_0110_overdrive(mldn_struct* c, int32_t* buf, int32_t count) { one_stage(c, buf, count, do_overdrive); }

void do_0111_distortion(mldn_struct* c, int32_t* buf, int32_t count) { one_stage(c, buf, count, do_distortion); }

// Two stages: A on the left input, B on the right one, each with its own
// curve, drive, level and pan, mixed into both outputs.
void do_1103_dual_od(mldn_struct* c, int32_t* buf, int32_t count) {
    reverb_module* r = c->reverb;
    const uint8_t* p = r->gs_ieffect->ieffect_parameter;
    const curve_fn curve_a = p[0] == 0 ? do_overdrive : do_distortion;
    const curve_fn curve_b = p[5] == 0 ? do_overdrive : do_distortion;
    // Byte 19 scales both stages on top of their own levels.
    const double drive_a = p[1] / 127.0, level_a = p[16] / 127.0 * p[19] / 127.0, pan_a = (p[15] - 64) / 63.0;
    const double drive_b = p[6] / 127.0, level_b = p[18] / 127.0 * p[19] / 127.0, pan_b = (p[17] - 64) / 63.0;
    count = words(count);
    for (int32_t i = 0; i + 1 < count; i += 2) {
        do_volume_stat(buf[i], &r->insertion_peak_left);
        const int32_t a = curve_a(buf[i], drive_a, level_a, r->insertion_peak_left);
        do_volume_stat(buf[i + 1], &r->insertion_peak_right);
        const int32_t b = curve_b(buf[i + 1], drive_b, level_b, r->insertion_peak_right);
        // Both stages have read their inputs by now, so buf can be overwritten. The sum is taken
        // in double, where two full-scale values cannot overflow before the clamp.
        buf[i] = truncate(static_cast<double>(truncate(a - a * pan_a)) + truncate(b - b * pan_b));
        buf[i + 1] = truncate(static_cast<double>(truncate(a + a * pan_a)) + truncate(b + b * pan_b));
    }
}
