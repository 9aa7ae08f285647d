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

// Flag options built on this cannot be refused: whatever y_or_n_p makes of the text is stored and
// the result is 0.
int set_flag_from(mldn_struct* c, int32_t* field, const char* arg) {
    *field = y_or_n_p(c, arg);
    return 0;
}

}  // namespace

// The result of set_val_text is handed straight back, as in the other one-line numeric options;
// callers here that test it take nonzero as a refusal.
int parse_opt_A(mldn_struct* c, const char* arg) {
    return set_val_text(c, &c->playmidi->amplification, arg, 0, 800, "Amplification");
}

int parse_opt_drum_power(mldn_struct* c, const char* arg) {
    return set_val_text(c, &c->playmidi->drum_power, arg, 0, 800, "Drum power");
}

int parse_opt_volume_comp(mldn_struct* c, const char* arg) {
    return set_flag_from(c, &c->playmidi->opt_volume_compensation, arg);
}

int parse_opt_a(mldn_struct* c, const char* arg) { return set_flag_from(c, &c->instrum->antialiasing_allowed, arg); }

int parse_opt_C(mldn_struct* c, const char* arg) {
    if (set_val_text(c, &c->playmidi->control_ratio, arg, 0, 255, "Control ratio") != 0) return 1;
    // Two modules hold this ratio, so both are written together. A refused value has already
    // returned above and leaves the copy alone.
    c->melodune_main->control_ratio_copy = c->playmidi->control_ratio;
    return 0;
}

int parse_opt_D(mldn_struct* c, const char* arg) {
    long long ch = 0;
    // Text that does not parse returns before default_drum_channels is touched.
    if (opt_integer(c, arg, "Drum channel", &ch) != 0) return 1;
    return set_channel_flag(c, &c->playmidi->default_drum_channels, ch, "Drum channel");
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
    return set_val_text(c, &c->playmidi->reduce_voice_threshold, arg, -1, INT32_MAX, "Voice queue threshold");
}

int parse_opt_m(mldn_struct* c, const char* arg) {
    long long v = 0;
    if (opt_integer(c, arg, "Minimum sustain time", &v) != 0) return 1;
    // Negative times are raised to 0 before the range check, so -5 is stored as 0 instead of being
    // refused. Only the upper limit can still fail.
    if (v < 0) v = 0;
    return set_val_i32(c, &c->mix->min_sustain_time, v, 0, INT32_MAX, "Minimum sustain time");
}

// The meaning of the argument depends on the resampler in use at the moment this option is parsed:
// a yes/no answer for cspline and Lagrange, a number for Gauss and Newton.
int parse_opt_N(mldn_struct* c, const char* arg) {
    resample_module* r = c->resample;
    switch (r->get_current_resampler(c)) {
        case RESAMPLE_CSPLINE:
        case RESAMPLE_LAGRANGE: c->playmidi->opt_no_4point_interpolation = y_or_n_p(c, arg); return 0;
        case RESAMPLE_GAUSS:
        case RESAMPLE_NEWTON: {
            long long v = 0;
            if (!parse_integer(arg, &v)) {
                cmsg(c, msg_error, level_essential, "Invalid -N value");
                return 1;
            }
            // Zero is not passed on as a parameter: it switches to linear resampling instead.
            if (v == 0) {
                r->set_current_resampler(c, RESAMPLE_LINEAR);
                return 0;
            }
            // The int range is tested first, so the cast cannot alter the value and
            // set_resampler_parm sees only numbers that fit. Its own refusal shares the message.
            if (v < INT_MIN || v > INT_MAX || r->set_resampler_parm(c, static_cast<int>(v)) != 0) {
                cmsg(c, msg_error, level_essential, "Invalid -N value");
                return 1;
            }
            return 0;
        }
        // With any other resampler the argument is not even parsed, and the option succeeds
        // without effect.
        default: return 0;
    }
}

int parse_opt_p(mldn_struct* c, const char* arg) {
    return set_val_text(c, &c->playmidi->voices, arg, 1, MAX_VOICES, "Polyphony");
}

int parse_opt_p1(mldn_struct* c, const char* arg) { return set_flag_from(c, &c->playmidi->auto_reduce_polyphony, arg); }

int parse_opt_Q(mldn_struct* c, const char* arg) {
    if (arg == nullptr) return 1;
    // One "t" anywhere hands the whole list to parse_opt_Q1, so channels and temperaments cannot
    // be mixed in one argument.
    if (std::strchr(arg, 't') != nullptr) return parse_opt_Q1(c, arg);
    for (const char* p = arg; p != nullptr;) {
        const char* comma = std::strchr(p, ',');
        long len = comma != nullptr ? static_cast<long>(comma - p) : -1;
        long long ch = 0;
        // Items are applied as they are read: if the third is refused, the first two keep their
        // effect.
        if (opt_integer(c, p, "Quiet channel", &ch, len) != 0) return 1;
        if (set_channel_flag(c, &c->readmidi->quiet_channels, ch, "Quiet channel") != 0) return 1;
        // After a trailing comma p points at an empty string, not null, so that empty item is
        // still parsed.
        p = comma != nullptr ? comma + 1 : nullptr;
    }
    return 0;
}

int parse_opt_Q1(mldn_struct* c, const char* arg) {
    if (arg == nullptr) return 1;
    for (const char* p = arg; p != nullptr;) {
        const char* comma = std::strchr(p, ',');
        long len = comma != nullptr ? static_cast<long>(comma - p) : static_cast<long>(std::strlen(p));
        // -Q marks the temperament form with a "t" after the numbers.
        while (len > 0 && p[len - 1] == 't') len--;
        int32_t t = 0;
        if (set_val_text(c, &t, p, 0, 7, "Temperament program number", len) != 0) return 1;
        // Programs add up as bits, and the 0 to 7 range bounds the shift. "3,5t" sets bits 3 and
        // 5, which adds 8 and 32 to the mask.
        c->playmidi->temper_type_mute |= 1u << t;
        p = comma != nullptr ? comma + 1 : nullptr;
    }
    return 0;
}

int parse_opt_R(mldn_struct* c, const char* arg) {
    long long v = 0;
    if (opt_integer(c, arg, "Modify Release", &v) != 0) return 1;
    // -1 lies outside the range checked below, so it is picked out first and stored as 0.
    if (v == -1) {
        c->instrum->modify_release = 0;
        return 0;
    }
    int32_t ms = 0;
    if (set_val_i32(c, &ms, v, 0, 5000, "Modify Release") != 0) return 1;
    // Since -1 already stands for a stored 0, an entered 0 selects 800. Values from 1 to 5000 are
    // kept as given.
    c->instrum->modify_release = ms == 0 ? 800 : ms;
    return 0;
}

int parse_opt_S(mldn_struct* c, const char* arg) {
    if (arg == nullptr) return 1;
    size_t len = std::strlen(arg);
    char last = len > 0 ? arg[len - 1] : '\0';
    const bool unit = last == 'k' || last == 'K' || last == 'm' || last == 'M';
    double v = 0.0;
    // The unit letter is left out of the parsed length: "512k" parses three characters and then
    // becomes 512 * 1024 = 524288.
    if (opt_decimal(c, arg, "Cache size", &v, static_cast<long>(unit ? len - 1 : len)) != 0) return 1;
    if (last == 'k' || last == 'K')
        v *= 1024.0;
    else if (last == 'm' || last == 'M')
        v *= 1048576.0;
    // Checked as a double first: a value that does not fit is refused, not
    // wrapped.
    if (!(v > -1.0 && v < 2147483648.0)) {
        // "2048m" ends here, being exactly 2147483648, while "2047m" fits. NaN is refused too,
        // because the negated test fails for it.
        cmsg(c, msg_error, level_essential, "%s must be between %ld and %ld", "Cache size", 0L, 2147483647L);
        return 1;
    }
    // Fractions between -1 and 0 pass the check and are stored as 0; others are cut toward zero.
    c->recache->cache_size = v < 0.0 ? 0 : static_cast<int32_t>(v);
    return 0;
}

int parse_opt_U(mldn_struct* c, const char* arg) {
    c->melodune_main->unload_instruments = y_or_n_p(c, arg);
    return 0;
}

int parse_opt_K(mldn_struct* c, const char* arg) {
    return set_val_text(c, &c->playmidi->opt_key_adjust, arg, -24, 24, "Key adjust");
}

int parse_opt_H(mldn_struct* c, const char* arg) {
    // Parsed into an int32_t because the field is only an int8_t; the -7 to 7 range makes the
    // later cast lossless.
    int32_t v = 0;
    if (set_val_text(c, &v, arg, -7, 7, "Force keysig (number of sHarp(+)/flat(-))") != 0) return 1;
    c->playmidi->opt_force_keysig = static_cast<int8_t>(v);
    return 0;
}

int parse_opt_T(mldn_struct* c, const char* arg) {
    int32_t v = 0;
    if (set_val_text(c, &v, arg, 10, 400, "Tempo adjust") != 0) return 1;
    // The ratio is the inverse of the percentage: 200 gives 0.5 and 50 gives 2.0. The lower limit
    // of 10 rules out division by zero.
    c->readmidi->tempo_ratio = 100.0 / v;
    return 0;
}

int parse_opt_Z(mldn_struct* c, const char* arg) {
    if (arg == nullptr) return 1;
    return c->common->load_table(c, arg) != 0;
}

int parse_opt_Z1(mldn_struct* c, const char* arg) {
    // Set before the key is looked at, so it stays on when the key is absent or refused.
    c->playmidi->opt_pure_intonation = 1;
    if (arg == nullptr || *arg == '\0') return 0;
    int32_t key = 0;
    // The key may be followed by "m" for a minor key.
    long len = static_cast<long>(std::strlen(arg));
    const bool minor = arg[len - 1] == 'm';
    // A lone "m" has no number to parse and means key 0, minor.
    if (minor && len == 1) {
        key = 0;
    } else if (set_val_text(c, &key, arg, -7, 7, "Initial keysig (number of #(+)/b(-)[m(minor)])", minor ? len - 1 : len) != 0) {
        return 1;
    }
    // Minor keys are shifted clear of the major ones: "-3m" becomes 13, so minor takes 9 to 23 and
    // major -7 to 7.
    if (minor) key += 16;
    c->playmidi->opt_init_keysig = static_cast<int8_t>(key);
    return 0;
}
