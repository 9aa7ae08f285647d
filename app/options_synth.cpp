// Synthesis, voice and tuning options.
#include <climits>
#include <cmath>
#include <cstring>

#include "core/common.h"
#include "core/controls.h"
#include "app/melodune.h"
#include "app/options.h"
#include "input/readmidi.h"
#include "instruments/instrum.h"
#include "synth/mix.h"
#include "synth/playmidi.h"
#include "synth/recache.h"
#include "synth/resample.h"

namespace {

int set_flag_from(mldn_struct* c, int32_t* field, const char* arg) {
    *field = y_or_n_p(c, arg);
    return 0;
}

}  // namespace

int parse_opt_A(mldn_struct* c, const char* arg) {
    return set_val_i32(c, &c->playmidi->amplification, opt_atoll(arg), 0, 800, "Amplification");
}

int parse_opt_drum_power(mldn_struct* c, const char* arg) {
    return set_val_i32(c, &c->playmidi->drum_power, opt_atoll(arg), 0, 800, "Drum power");
}

int parse_opt_volume_comp(mldn_struct* c, const char* arg) {
    return set_flag_from(c, &c->playmidi->opt_volume_compensation, arg);
}

int parse_opt_a(mldn_struct* c, const char* arg) { return set_flag_from(c, &c->instrum->antialiasing_allowed, arg); }

int parse_opt_C(mldn_struct* c, const char* arg) {
    if (set_val_i32(c, &c->playmidi->control_ratio, opt_atoll(arg), 0, 255, "Control ratio") != 0) return 1;
    c->melodune_main->control_ratio_copy = c->playmidi->control_ratio;
    return 0;
}

int parse_opt_D(mldn_struct* c, const char* arg) {
    return set_channel_flag(c, &c->playmidi->default_drum_channels, opt_atoll(arg), "Drum channel");
}

// -F, -f and -j toggle (they pass no text); their long forms always pass a
// text (the dispatcher turns an absent one into "yes").
int parse_opt_F(mldn_struct* c, const char* arg) {
    int32_t& v = c->playmidi->adjust_panning_immediately;
    if (arg == nullptr)
        v = !v;
    else
        v = y_or_n_p(c, arg);
    return 0;
}

int parse_opt_f(mldn_struct* c, const char* arg) {
    int32_t& v = c->instrum->fast_decay;
    if (arg == nullptr)
        v = !v;
    else
        v = y_or_n_p(c, arg);
    return 0;
}

int parse_opt_j(mldn_struct* c, const char* arg) {
    int32_t& v = c->playmidi->opt_realtime_load;
    if (arg == nullptr)
        v = !v;
    else
        v = y_or_n_p(c, arg);
    return 0;
}

int parse_opt_k(mldn_struct* c, const char* arg) {
    // -1 automatic, 0 off, otherwise milliseconds.
    return set_val_i32(c, &c->playmidi->reduce_voice_threshold, opt_atoll(arg), -1, INT32_MAX,
                       "Voice queue threshold");
}

int parse_opt_m(mldn_struct* c, const char* arg) {
    long long v = opt_atoll(arg);
    if (v < 0) v = 0;
    return set_val_i32(c, &c->mix->min_sustain_time, v, 0, INT32_MAX, "Minimum sustain time");
}

int parse_opt_N(mldn_struct* c, const char* arg) {
    resample_module* r = c->resample;
    switch (r->get_current_resampler(c)) {
        case RESAMPLE_CSPLINE:
        case RESAMPLE_LAGRANGE: c->playmidi->opt_no_4point_interpolation = y_or_n_p(c, arg); return 0;
        case RESAMPLE_GAUSS:
        case RESAMPLE_NEWTON: {
            long long v = opt_atoll(arg);
            if (v == 0) {
                r->set_current_resampler(c, RESAMPLE_LINEAR);
                return 0;
            }
            if (v < INT_MIN || v > INT_MAX || r->set_resampler_parm(c, static_cast<int>(v)) != 0) {
                cmsg(c, msg_error, level_essential, "Invalid -N value");
                return 1;
            }
            return 0;
        }
        default: return 0;
    }
}

int parse_opt_p(mldn_struct* c, const char* arg) {
    return set_val_i32(c, &c->playmidi->voices, opt_atoll(arg), 1, MAX_VOICES, "Polyphony");
}

int parse_opt_p1(mldn_struct* c, const char* arg) { return set_flag_from(c, &c->playmidi->auto_reduce_polyphony, arg); }

int parse_opt_Q(mldn_struct* c, const char* arg) {
    if (arg == nullptr) return 1;
    if (std::strchr(arg, 't') != nullptr) return parse_opt_Q1(c, arg);
    for (const char* p = arg; p != nullptr;) {
        if (set_channel_flag(c, &c->readmidi->quiet_channels, opt_atoll(p), "Quiet channel") != 0) return 1;
        p = std::strchr(p, ',');
        if (p != nullptr) p++;
    }
    return 0;
}

int parse_opt_Q1(mldn_struct* c, const char* arg) {
    if (arg == nullptr) return 1;
    for (const char* p = arg; p != nullptr;) {
        int32_t t = 0;
        if (set_val_i32(c, &t, opt_atoll(p), 0, 7, "Temperament program number") != 0) return 1;
        c->playmidi->temper_type_mute |= 1u << t;
        p = std::strchr(p, ',');
        if (p != nullptr) p++;
    }
    return 0;
}

int parse_opt_R(mldn_struct* c, const char* arg) {
    long long v = opt_atoll(arg);
    if (v == -1) {
        c->instrum->modify_release = 0;
        return 0;
    }
    int32_t ms = 0;
    if (set_val_i32(c, &ms, v, 0, 5000, "Modify Release") != 0) return 1;
    c->instrum->modify_release = ms == 0 ? 800 : ms;
    return 0;
}

int parse_opt_S(mldn_struct* c, const char* arg) {
    if (arg == nullptr) return 1;
    double v = opt_atof(arg);
    size_t len = std::strlen(arg);
    char last = len > 0 ? arg[len - 1] : '\0';
    if (last == 'k' || last == 'K')
        v *= 1024.0;
    else if (last == 'm' || last == 'M')
        v *= 1048576.0;
    // Checked as a double first: a value that does not fit is refused, not
    // wrapped.
    if (!(v > -1.0 && v < 2147483648.0)) {
        cmsg(c, msg_error, level_essential, "%s must be between %ld and %ld", "Cache size", 0L, 2147483647L);
        return 1;
    }
    c->recache->cache_size = v < 0.0 ? 0 : static_cast<int32_t>(v);
    return 0;
}

int parse_opt_U(mldn_struct* c, const char* arg) {
    c->melodune_main->unload_instruments = y_or_n_p(c, arg);
    return 0;
}

int parse_opt_K(mldn_struct* c, const char* arg) {
    return set_val_i32(c, &c->playmidi->opt_key_adjust, opt_atoll(arg), -24, 24, "Key adjust");
}

int parse_opt_H(mldn_struct* c, const char* arg) {
    int32_t v = 0;
    if (set_val_i32(c, &v, opt_atoll(arg), -7, 7, "Force keysig (number of sHarp(+)/flat(-))") != 0) return 1;
    c->playmidi->opt_force_keysig = static_cast<int8_t>(v);
    return 0;
}

int parse_opt_T(mldn_struct* c, const char* arg) {
    int32_t v = 0;
    if (set_val_i32(c, &v, opt_atoll(arg), 10, 400, "Tempo adjust") != 0) return 1;
    c->readmidi->tempo_ratio = 100.0 / v;
    return 0;
}

int parse_opt_Z(mldn_struct* c, const char* arg) {
    if (arg == nullptr) return 1;
    return c->common->load_table(c, arg) != 0;
}

int parse_opt_Z1(mldn_struct* c, const char* arg) {
    c->playmidi->opt_pure_intonation = 1;
    if (arg == nullptr || *arg == '\0') return 0;
    int32_t key = 0;
    if (set_val_i32(c, &key, opt_atoll(arg), -7, 7, "Initial keysig (number of #(+)/b(-)[m(minor)])") != 0) return 1;
    if (std::strchr(arg, 'm') != nullptr) key += 16;
    c->playmidi->opt_init_keysig = static_cast<int8_t>(key);
    return 0;
}
