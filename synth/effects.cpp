// The channel effects: dry and send buffers, the standard and the
// freeverb-style reverbs, delay, chorus and the GS equalizer. All per-sample
// arithmetic is integer with 24-bit fixed-point gains and 64-bit products.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "output/output.h"
#include "synth/playmidi.h"
#include "synth/reverb.h"
#include "synth/tables.h"

namespace {

constexpr int SEND_WORDS = 8192;
constexpr int DELAY_LINE = 48002;
constexpr int CHORUS_LINE = 9601;

struct std_line {
    int32_t index, length, base_length;
};

struct comb {
    int32_t* buffer;
    int32_t filter_state, length, position;
    double feedback, damp_keep, damp_take;
    int32_t feedback_q24, damp_keep_q24, damp_take_q24;
};

struct allpass {
    int32_t* buffer;
    int32_t length, position;
    double feedback;
    int32_t feedback_q24;
};

struct revmodel {
    double room_size, room_size_used, damping, damping_used, wet_level, wet_direct, wet_cross, stereo_width;
    comb combs_left[8], combs_right[8];
    allpass allpasses_left[4], allpasses_right[4];
    int32_t wet_direct_q24, wet_cross_q24;
};

}  // namespace

struct effect_state {
    int32_t reverb_rate;
    double reverb_send_scale;
    std_line std_lines[4];
    int32_t std_buffer[8][5736];
    int32_t std_state[8];
    int32_t reverb_send[SEND_WORDS];
    int32_t dry_signal[SEND_WORDS];
    int32_t delay_send[SEND_WORDS];
    int32_t delay_buffer[2][DELAY_LINE];
    int32_t delay_buffer_length;
    int32_t delay_write_index, delay_read_center, delay_read_left, delay_read_right;
    int32_t chorus_send[SEND_WORDS];
    int32_t chorus_buffer[2][CHORUS_LINE];
    int32_t chorus_buffer_length;
    int32_t chorus_write_index, chorus_current_write, chorus_read_left, chorus_read_right;
    int32_t chorus_lfo[2][1024];
    int32_t chorus_lfo_cycle, chorus_lfo_phase;
    int32_t eq_send[SEND_WORDS];
    int32_t combtunings[8];
    int32_t allpasstunings[4];
    revmodel* model;
    int32_t revmodel_ready;
    // Words each send holds since its effect last ran: a send no running
    // effect drains is not accumulated.
    bool reverb_fed, chorus_fed, delay_fed, eq_fed;
};

namespace {

inline int32_t mul24(int64_t x, int32_t g) { return static_cast<int32_t>((x * g) >> 24); }
inline int32_t q24(double g) { return static_cast<int32_t>(g * 16777216.0); }
inline int32_t send_level(int32_t level) { return level * 65536 / 127; }

effect_state* fx(mldn_struct* c) {
    reverb_module* r = c->reverb;
    if (r->fx == nullptr) {
        r->fx = static_cast<effect_state*>(safe_large_malloc(c, sizeof(effect_state)));
        std::memset(r->fx, 0, sizeof(effect_state));
        effect_state* f = r->fx;
        f->reverb_rate = 44100;
        f->reverb_send_scale = 1.0;
        f->delay_buffer_length = 48001;
        f->chorus_buffer_length = 9600;
        const int32_t ct[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
        const int32_t at[4] = {225, 341, 441, 556};
        std::memcpy(f->combtunings, ct, sizeof ct);
        std::memcpy(f->allpasstunings, at, sizeof at);
    }
    return r->fx;
}

bool is_prime(int32_t n) {
    if (n == 2) return true;
    if (n % 2 == 0) return false;
    for (int32_t d = 3; d <= static_cast<int32_t>(std::sqrt(static_cast<double>(n))); d += 2)
        if (n % d == 0) return false;
    return true;
}

int32_t next_prime(int32_t n) {
    while (!is_prime(n)) n++;
    return n;
}

bool stereo(mldn_struct* c) { return !(c->output->play_mode->encoding & PE_MONO); }

bool freeverb_selected(mldn_struct* c) {
    return c->playmidi->opt_reverb_control == 3 || c->reverb->reverb_type_override > 1;
}

// --- freeverb-style reverb ------------------------------------------------------

const double gs_revchar_to_roomsize_t[7] = {1.0, 0.94, 0.97, 0.9, 0.85, 1.0, 1.0};
const double gs_revchar_to_level_t[7] = {0.744025605, 1.224309745, 0.858592403, 1.0471802, 1.0, 0.865335496, 1.0};
const double gs_revchar_to_rt_t[7] = {0.516850262, 1.004226004, 0.691046825, 0.893006004, 1.0, 0.538476488, 1.0};
const double gs_revchar_to_apfbk_t[7] = {0.7, 0.7, 0.7, 0.6, 0.55, 0.55, 0.55};
double revchar(const double t[7], int ch) { return t[ch >= 0 && ch < 6 ? ch : 6]; }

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

void set_line(mldn_struct* c, int32_t*& buf, int32_t& len, int32_t& pos, int32_t n) {
    std::free(buf);
    buf = static_cast<int32_t*>(safe_large_malloc(c, sizeof(int32_t) * static_cast<size_t>(n)));
    std::memset(buf, 0, sizeof(int32_t) * static_cast<size_t>(n));
    len = n;
    pos = 0;
}

void update_revmodel(mldn_struct* c, effect_state* f) {
    revmodel* m = f->model;
    const reverb_status& rs = c->reverb->reverb_status;
    const int ch = rs.character;
    const int32_t rate = f->reverb_rate;
    m->wet_level = rs.level / 127.0 * revchar(gs_revchar_to_level_t, ch);
    m->room_size = revchar(gs_revchar_to_roomsize_t, ch) * static_cast<double>(0.28f) + static_cast<double>(0.7f);
    double w = 0.5;
    m->wet_direct = w * 0.5 + 0.5;
    m->wet_cross = (1 - w) * 0.5;
    m->room_size_used = m->room_size;
    m->damping_used = m->damping;
    m->stereo_width = w;
    const double T = reverb_time_table[rs.time & 0x7f] * revchar(gs_revchar_to_rt_t, ch);
    const double s = T * (-20 * std::log10(m->room_size_used) * 44100) / (f->combtunings[7] * 60.0);
    for (int i = 0; i < 8; i++) {
        int32_t l = std::max(10, static_cast<int32_t>(f->combtunings[i] * static_cast<double>(rate) * s / 44100));
        int32_t r = std::max(10, static_cast<int32_t>((f->combtunings[i] + 23) * static_cast<double>(rate) * s / 44100));
        comb& cl = m->combs_left[i];
        comb& cr = m->combs_right[i];
        set_line(c, cl.buffer, cl.length, cl.position, next_prime(l));
        set_line(c, cr.buffer, cr.length, cr.position, next_prime(r));
        cl.filter_state = cr.filter_state = 0;
        double fb = std::pow(10.0, -3.0 * f->combtunings[i] / (44100.0 * T));
        for (comb* cb : {&cl, &cr}) {
            cb->feedback = fb;
            cb->damp_keep = m->damping_used;
            cb->damp_take = 1 - m->damping_used;
            cb->feedback_q24 = q24(cb->feedback);
            cb->damp_keep_q24 = q24(cb->damp_keep);
            cb->damp_take_q24 = q24(cb->damp_take);
        }
    }
    for (int i = 0; i < 4; i++) {
        double rr = rate / 44100.0;
        int32_t l = std::max(10, static_cast<int32_t>(static_cast<int32_t>(f->allpasstunings[i] * rate * s / 44100) * rr));
        int32_t r = std::max(10, static_cast<int32_t>(static_cast<int32_t>((f->allpasstunings[i] + 23) * rate * s / 44100) * rr));
        allpass& al = m->allpasses_left[i];
        allpass& ar = m->allpasses_right[i];
        set_line(c, al.buffer, al.length, al.position, next_prime(l));
        set_line(c, ar.buffer, ar.length, ar.position, next_prime(r));
        for (allpass* ap : {&al, &ar}) {
            ap->feedback = revchar(gs_revchar_to_apfbk_t, ch);
            ap->feedback_q24 = q24(ap->feedback);
        }
    }
    m->wet_cross_q24 = q24(m->wet_cross);
    m->wet_direct_q24 = q24(m->wet_direct);
}

void do_freeverb(effect_state* f, int32_t* buf, int32_t count) {
    revmodel* m = f->model;
    if (m == nullptr) {
        std::memset(f->reverb_send, 0, sizeof(int32_t) * static_cast<size_t>(count));
        return;
    }
    for (int32_t k = 0; k + 1 < count; k += 2) {
        int32_t in = f->reverb_send[k] + f->reverb_send[k + 1];
        f->reverb_send[k] = f->reverb_send[k + 1] = 0;
        int32_t L = 0, R = 0;
        for (int i = 0; i < 8; i++) {
            for (int side = 0; side < 2; side++) {
                comb& cb = side ? m->combs_right[i] : m->combs_left[i];
                int32_t o = cb.buffer[cb.position];
                cb.filter_state = mul24(o, cb.damp_take_q24) + mul24(cb.filter_state, cb.damp_keep_q24);
                cb.buffer[cb.position] = in + mul24(cb.filter_state, cb.feedback_q24);
                if (++cb.position >= cb.length) cb.position = 0;
                (side ? R : L) += o;
            }
        }
        for (int i = 0; i < 4; i++) {
            for (int side = 0; side < 2; side++) {
                allpass& ap = side ? m->allpasses_right[i] : m->allpasses_left[i];
                int32_t& x = side ? R : L;
                int32_t o = ap.buffer[ap.position];
                ap.buffer[ap.position] = x + mul24(o, ap.feedback_q24);
                if (++ap.position >= ap.length) ap.position = 0;
                x = o - x;
            }
        }
        buf[k] += mul24(L, m->wet_direct_q24) + mul24(R, m->wet_cross_q24);
        buf[k + 1] += mul24(R, m->wet_direct_q24) + mul24(L, m->wet_cross_q24);
    }
}

// --- standard reverb --------------------------------------------------------

void init_standard_reverb(mldn_struct* c, effect_state* f, int32_t rate) {
    std::memset(f->std_state, 0, sizeof f->std_state);
    std::memset(f->std_buffer, 0, sizeof f->std_buffer);
    std::memset(f->reverb_send, 0, sizeof f->reverb_send);
    std::memset(f->dry_signal, 0, sizeof f->dry_signal);
    rate = std::clamp(rate, 4000, 65000);
    const double ms[4] = {5.3, 10.5, 44.12, 21.0};
    const int32_t cap[4] = {688, 1368, 5736, 2736};
    const double tr = c->reverb->reverb_status.time_ratio > 0 ? c->reverb->reverb_status.time_ratio : 1.0;
    f->reverb_send_scale = 1.0;
    for (int i = 0; i < 4; i++) {
        std_line& l = f->std_lines[i];
        l.index = 0;
        l.base_length = l.length = static_cast<int32_t>(rate * ms[i] / 1000);
        l.length = std::clamp(next_prime(std::max(1, static_cast<int32_t>(l.base_length * tr))), 1, cap[i]);
    }
}

void do_standard_reverb(effect_state* f, int32_t* buf, int32_t count) {
    int32_t* s = f->std_state;  // tap_a, tap_b, hpf l/r, lpf l/r, epf l/r
    std_line* ln = f->std_lines;
    int32_t(*b)[5736] = f->std_buffer;
    for (int32_t k = 0; k + 1 < count; k += 2) {
        for (int side = 0; side < 2; side++) {
            int32_t x = f->reverb_send[k + side];
            f->reverb_send[k + side] = 0;
            int32_t& hpf = s[2 + side];
            int32_t& lpf = s[4 + side];
            int32_t& epf = s[6 + side];
            int32_t* A = b[0 + side];
            int32_t* B = b[2 + side];
            int32_t* C = b[4 + side];
            int32_t* D = b[6 + side];
            lpf = mul24(lpf, 0x733333) + mul24(static_cast<int64_t>(C[ln[2].index]) + s[1], 0x8ccccc) + mul24(s[0], 0x200000);
            s[0] = D[ln[3].index];
            int32_t sv = A[ln[0].index];
            D[ln[3].index] = sv;
            A[ln[0].index] = side ? lpf : -lpf;
            int32_t h = mul24(static_cast<int64_t>(hpf) + x, 0x800000);
            hpf = h - x;
            C[ln[2].index] = mul24(static_cast<int64_t>(sv) - mul24(x, 0x1eb851), 0xe66666);
            s[1] = B[ln[1].index];
            B[ln[1].index] = h;
            epf = mul24(epf, 0x666666) + mul24(s[0], 0x7ae147);
            buf[k + side] += s[0] + epf;
        }
        for (int i = 0; i < 4; i++)
            if (++ln[i].index >= ln[i].length) ln[i].index = 0;
    }
}

}  // namespace

void do_shelving_filter(int32_t* buf, int32_t count, shelf_filter* f) {
    int32_t* h = f->history;  // left x1 x2 y1 y2, right x1 x2 y1 y2
    for (int32_t i = 0; i + 1 < count; i += 2) {
        for (int side = 0; side < 2; side++) {
            int32_t* hs = h + 4 * side;
            int32_t x = buf[i + side];
            int64_t y = static_cast<int64_t>(mul24(hs[3], f->a2)) + mul24(x, f->b0) + mul24(hs[0], f->b1) +
                        mul24(hs[1], f->b2) + mul24(hs[2], f->a1);
            hs[1] = hs[0];
            hs[0] = x;
            hs[3] = hs[2];
            hs[2] = static_cast<int32_t>(std::clamp<int64_t>(y, INT32_MIN, INT32_MAX));
            buf[i + side] = hs[2];
        }
    }
}

void init_reverb(mldn_struct* c, int32_t rate) {
    effect_state* f = fx(c);
    f->reverb_rate = rate;
    std::memset(c->reverb->reverb_status.lpf.history, 0, sizeof c->reverb->reverb_status.lpf.history);
    if ((c->output->play_mode == nullptr || stereo(c)) && freeverb_selected(c)) {
        if (!f->revmodel_ready) {
            if (f->model == nullptr) {
                f->model = static_cast<revmodel*>(safe_malloc(c, sizeof(revmodel)));
                std::memset(f->model, 0, sizeof(revmodel));
            }
            f->model->room_size = static_cast<double>(0.84f);
            f->model->damping = static_cast<double>(0.2f);
            f->model->wet_level = 1.0;
            f->model->stereo_width = 0.5;
            f->revmodel_ready = 1;
        }
        update_revmodel(c, f);
        std::memset(f->reverb_send, 0, sizeof f->reverb_send);
        std::memset(f->dry_signal, 0, sizeof f->dry_signal);
        f->reverb_send_scale = f->model->wet_level * static_cast<double>(0.025f);
        return;
    }
    init_standard_reverb(c, f, rate);
}

void set_dry_signal(mldn_struct* c, int32_t* buf, int32_t count) {
    int32_t* d = fx(c)->dry_signal;
    for (int32_t i = 0; i < count; i++) d[i] += buf[i];
}

void mix_dry_signal(mldn_struct* c, int32_t* buf, int32_t count) {
    int32_t* d = fx(c)->dry_signal;
    std::memcpy(buf, d, sizeof(int32_t) * static_cast<size_t>(count));
    std::memset(d, 0, sizeof(int32_t) * static_cast<size_t>(count));
}

void set_ch_reverb(mldn_struct* c, int32_t* buf, int32_t count, int32_t level) {
    effect_state* f = fx(c);
    int32_t s = static_cast<int32_t>(level / 127.0 * f->reverb_send_scale * 16777216);
    if (s == 0) return;
    for (int32_t i = 0; i < count; i++) f->reverb_send[i] += mul24(buf[i], s);
    f->reverb_fed = true;
}

void do_ch_reverb(mldn_struct* c, int32_t* buf, int32_t count) {
    effect_state* f = fx(c);
    reverb_status& rs = c->reverb->reverb_status;
    if ((c->playmidi->opt_reverb_control == 3 || c->reverb->reverb_type_override > 0) && rs.pre_lpf)
        do_shelving_filter(f->reverb_send, count, &rs.lpf);
    if (freeverb_selected(c))
        do_freeverb(f, buf, count);
    else
        do_standard_reverb(f, buf, count);
    f->reverb_fed = false;
}

void do_mono_reverb(mldn_struct* c, int32_t* buf, int32_t count) {
    effect_state* f = fx(c);
    int32_t* s = f->std_state;
    std_line* ln = f->std_lines;
    int32_t(*b)[5736] = f->std_buffer;
    for (int32_t i = 0; i < count; i++) {
        int32_t x = static_cast<int32_t>(buf[i] * 0.7);
        int32_t fbk = 0;
        for (int side = 0; side < 2; side++) {
            int32_t& hpf = s[2 + side];
            int32_t& lpf = s[4 + side];
            int32_t* A = b[0 + side];
            int32_t* B = b[2 + side];
            int32_t* C = b[4 + side];
            int32_t* D = b[6 + side];
            lpf = static_cast<int32_t>(s[0] * 0.125 + lpf * 0.45 + (static_cast<double>(C[ln[2].index]) + s[1]) * 0.55);
            s[0] = D[ln[3].index];
            int32_t sv = A[ln[0].index];
            D[ln[3].index] = sv;
            A[ln[0].index] = side ? lpf : -lpf;
            int32_t h = static_cast<int32_t>((static_cast<double>(hpf) + x) * 0.5);
            hpf = h - x;
            double fq = x * 0.12;
            C[ln[2].index] = static_cast<int32_t>((sv - fq) * 0.7);
            s[1] = B[ln[1].index];
            B[ln[1].index] = h;
            (void)fbk;
        }
        s[7] = static_cast<int32_t>(s[7] * 0.4 + s[0] * 0.48);
        buf[i] = s[0] + s[7] + x;
        for (int k = 0; k < 4; k++)
            if (++ln[k].index >= ln[k].length) ln[k].index = 0;
    }
}

void reverb_rc_event(mldn_struct*, int, int32_t) {}

// --- delay ---------------------------------------------------------------------

void init_ch_delay(mldn_struct* c) {
    effect_state* f = fx(c);
    std::memset(f->delay_buffer, 0, sizeof f->delay_buffer);
    std::memset(f->delay_send, 0, sizeof f->delay_send);
    std::memset(c->reverb->delay_status.lpf.history, 0, sizeof c->reverb->delay_status.lpf.history);
    f->delay_write_index = f->delay_read_center = f->delay_read_left = f->delay_read_right = 0;
    f->delay_fed = false;
}

void set_ch_delay(mldn_struct* c, int32_t* buf, int32_t count, int32_t level) {
    effect_state* f = fx(c);
    int32_t L = send_level(level);
    if (L == 0) return;
    for (int32_t i = count - 1; i >= 0; i--) f->delay_send[i] += static_cast<int32_t>((static_cast<int64_t>(buf[i]) * L) >> 16);
    f->delay_fed = true;
}

void do_ch_delay(mldn_struct* c, int32_t* buf, int32_t count) {
    effect_state* f = fx(c);
    delay_status& ds = c->reverb->delay_status;
    if ((c->playmidi->opt_reverb_control == 3 || c->reverb->reverb_type_override > 0) && ds.pre_lpf)
        do_shelving_filter(f->delay_send, count, &ds.lpf);
    const int32_t len = f->delay_buffer_length;
    auto tap = [&](int32_t d) {
        d = std::clamp(d, 0, len - 1);
        int32_t p = f->delay_write_index - d;
        return p < 0 ? p + len : p;
    };
    int32_t rc = tap(ds.delay_sample[0]), rl = tap(ds.delay_sample[1]), rr = tap(ds.delay_sample[2]);
    const bool reverb_runs = c->playmidi->opt_reverb_control != 0;
    const int32_t fb = q24(ds.feedback_ratio), gc = q24(ds.level_ratio[0] * 3.25), gl = q24(ds.level_ratio[1] * 3.25),
                  gr = q24(ds.level_ratio[2] * 3.25),
                  gs = reverb_runs ? q24(ds.send_reverb_ratio * f->reverb_send_scale) : 0;
    int32_t* Lb = f->delay_buffer[0];
    int32_t* Rb = f->delay_buffer[1];
    const int type = ds.delay_type;
    int32_t w = f->delay_write_index;
    for (int32_t i = 0; i + 1 < count; i += 2) {
        if (type == 2) {
            int32_t lc = Lb[rc], rcv = Rb[rc];
            Lb[w] = f->delay_send[i] + mul24(rcv, fb);
            Rb[w] = f->delay_send[i + 1] + mul24(lc, fb);
        } else {
            Lb[w] = f->delay_send[i] + mul24(Lb[rc], fb);
            Rb[w] = f->delay_send[i + 1] + mul24(Rb[rc], fb);
        }
        int32_t ol = mul24(Lb[rc], gc), orr = mul24(Rb[rc], gc);
        if (type == 1 || type == 2) {
            ol += mul24(static_cast<int64_t>(Lb[rl]) + Rb[rl], gl);
            orr += mul24(static_cast<int64_t>(Lb[rr]) + Rb[rr], gr);
        }
        buf[i] += ol;
        buf[i + 1] += orr;
        f->reverb_send[i] += mul24(ol, gs);
        f->reverb_send[i + 1] += mul24(orr, gs);
        f->delay_send[i] = f->delay_send[i + 1] = 0;
        if (++w >= len) w = 0;
        if (++rc >= len) rc = 0;
        if (++rl >= len) rl = 0;
        if (++rr >= len) rr = 0;
    }
    f->delay_write_index = w;
    f->delay_read_center = rc;
    f->delay_read_left = rl;
    f->delay_read_right = rr;
    f->delay_fed = false;
}

// --- chorus --------------------------------------------------------------------

void init_ch_chorus(mldn_struct* c) {
    effect_state* f = fx(c);
    std::memset(f->chorus_buffer, 0, sizeof f->chorus_buffer);
    std::memset(f->chorus_send, 0, sizeof f->chorus_send);
    std::memset(c->reverb->chorus_status.lpf.history, 0, sizeof c->reverb->chorus_status.lpf.history);
    f->chorus_lfo_phase = f->chorus_write_index = f->chorus_current_write = 0;
    f->chorus_read_left = f->chorus_read_right = 0;
    f->chorus_fed = false;
}

void init_chorus_lfo(mldn_struct* c) {
    effect_state* f = fx(c);
    f->chorus_lfo_cycle = std::max(1, c->reverb->chorus_status.cycle_in_sample);
    for (int k = 0; k < 1024; k++) {
        f->chorus_lfo[0][k] = static_cast<int32_t>((lookup_triangular(k) + 1.0) * 0.5 * 16777216.0);
        f->chorus_lfo[1][k] = static_cast<int32_t>((lookup_triangular(k + 256) + 1.0) * 0.5 * 16777216.0);
    }
    if (f->chorus_lfo_phase >= f->chorus_lfo_cycle) f->chorus_lfo_phase = 0;
}

void set_ch_chorus(mldn_struct* c, int32_t* buf, int32_t count, int32_t level) {
    effect_state* f = fx(c);
    int32_t L = send_level(level);
    if (L == 0) return;
    for (int32_t i = count - 1; i >= 0; i--) f->chorus_send[i] += static_cast<int32_t>((static_cast<int64_t>(buf[i]) * L) >> 16);
    f->chorus_fed = true;
}

void do_ch_chorus(mldn_struct* c, int32_t* buf, int32_t count) {
    effect_state* f = fx(c);
    chorus_status& cs = c->reverb->chorus_status;
    if ((c->playmidi->opt_reverb_control == 3 || c->reverb->reverb_type_override > 0) && cs.pre_lpf)
        do_shelving_filter(f->chorus_send, count, &cs.lpf);
    if (f->chorus_lfo_cycle <= 0) init_chorus_lfo(c);
    const int32_t len = f->chorus_buffer_length;
    // Sends into an effect that does not run would only pile up.
    const bool reverb_runs = c->playmidi->opt_reverb_control != 0;
    const bool delay_runs = c->playmidi->opt_channel_delay > 0;
    const int32_t level = q24(cs.level_ratio * 1.7), fb = q24(cs.feedback_ratio),
                  sr = reverb_runs ? q24(cs.send_reverb_ratio * f->reverb_send_scale) : 0,
                  sd = delay_runs ? q24(cs.send_delay_ratio) : 0;
    const int64_t step = static_cast<int64_t>((1023.0 / f->chorus_lfo_cycle) * 16777216.0 - 0.5);
    // The modulation stays inside the line at every rate and depth.
    const int32_t D = std::clamp(cs.delay_in_sample, 0, len - 2);
    const int32_t depth = std::clamp(cs.depth_in_sample, 0, len - 2 - D);
    int32_t* Lb = f->chorus_buffer[0];
    int32_t* Rb = f->chorus_buffer[1];
    auto read_pos = [&](int side, int32_t& frac) {
        int64_t k = (static_cast<int64_t>(f->chorus_lfo_phase) * step) >> 24;
        k = std::clamp<int64_t>(k, 0, 1023);
        int32_t m = static_cast<int32_t>((static_cast<int64_t>(f->chorus_lfo[side][k]) * depth) >> 16);
        frac = m & 0xff;
        int32_t p = f->chorus_write_index - D - (m >> 8);
        while (p < 0) p += len;
        return p;
    };
    int32_t fl = 0, fr = 0;
    f->chorus_read_left = read_pos(0, fl);
    f->chorus_read_right = read_pos(1, fr);
    for (int32_t i = 0; i + 1 < count; i += 2) {
        int32_t a = Lb[f->chorus_read_left], b = Rb[f->chorus_read_right];
        f->chorus_current_write = f->chorus_write_index;
        if (++f->chorus_write_index >= len) f->chorus_write_index = 0;
        f->chorus_read_left = read_pos(0, fl);
        f->chorus_read_right = read_pos(1, fr);
        if (++f->chorus_lfo_phase >= f->chorus_lfo_cycle) f->chorus_lfo_phase = 0;
        a += static_cast<int32_t>((static_cast<int64_t>(Lb[f->chorus_read_left]) - a) * fl >> 8);
        b += static_cast<int32_t>((static_cast<int64_t>(Rb[f->chorus_read_right]) - b) * fr >> 8);
        Lb[f->chorus_current_write] = f->chorus_send[i] + mul24(a, fb);
        Rb[f->chorus_current_write] = f->chorus_send[i + 1] + mul24(b, fb);
        int32_t ol = mul24(a, level), orr = mul24(b, level);
        buf[i] += ol;
        buf[i + 1] += orr;
        f->reverb_send[i] += mul24(ol, sr);
        f->reverb_send[i + 1] += mul24(orr, sr);
        f->delay_send[i] += mul24(ol, sd);
        f->delay_send[i + 1] += mul24(orr, sd);
        f->chorus_send[i] = f->chorus_send[i + 1] = 0;
    }
    if (sr) f->reverb_fed = true;
    if (sd) f->delay_fed = true;
}

// --- equalizer and insertion effect ---------------------------------------------

void init_eq(mldn_struct* c) {
    effect_state* f = fx(c);
    std::memset(f->eq_send, 0, sizeof f->eq_send);
    std::memset(c->reverb->eq_status.lsf.history, 0, sizeof c->reverb->eq_status.lsf.history);
    std::memset(c->reverb->eq_status.hsf.history, 0, sizeof c->reverb->eq_status.hsf.history);
}

void set_ch_eq(mldn_struct* c, int32_t* buf, int32_t count) {
    int32_t* e = fx(c)->eq_send;
    for (int32_t i = count - 1; i >= 0; i--) e[i] += buf[i];
}

void do_ch_eq(mldn_struct* c, int32_t* buf, int32_t count) {
    effect_state* f = fx(c);
    do_shelving_filter(f->eq_send, count, &c->reverb->eq_status.lsf);
    do_shelving_filter(f->eq_send, count, &c->reverb->eq_status.hsf);
    for (int32_t i = 0; i < count; i++) {
        buf[i] += f->eq_send[i];
        f->eq_send[i] = 0;
    }
}

void init_insertion_effect(mldn_struct*) {}

void do_insertion_effect(mldn_struct* c, int32_t* buf, int32_t count) {
    do_effect_list(c, buf, count, c->reverb->gs_ieffect->effect_list);
}

void free_effect_buffers(mldn_struct* c) {
    effect_state* f = c->reverb->fx;
    if (f == nullptr) return;
    if (revmodel* m = f->model) {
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
    std::free(f);
    c->reverb->fx = nullptr;
}
