// Interface and output options.
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "archive/arclib.h"
#include "core/common.h"
#include "core/controls.h"
#include "app/melodune.h"
#include "app/options.h"
#include "core/strtab.h"
#include "input/wrd.h"
#include "output/aq.h"
#include "output/output.h"

namespace {

// Replaces an owned string. The copy is made before the old value is freed, so text may point into
// *field itself. The field must hold null or memory that free accepts.
void replace_text(mldn_struct* c, char** field, const char* text) {
    char* copy = safe_strdup(c, text);
    std::free(*field);
    *field = copy;
}

// Shared by the verbose and quiet options, with sign as 1 or -1. Without an argument the step is
// 1. The sum is formed in a wider type and then range-checked: at verbosity 2, a quiet step of 5
// gives 2 - 5 = -3.
int change_verbosity(mldn_struct* c, const char* arg, int sign) {
    control_mode* ctl = c->controls->ctl;
    long long n = 1;
    if (arg != nullptr && opt_integer(c, arg, "Verbosity", &n) != 0) return 1;
    long long v = static_cast<long long>(ctl->verbosity) + sign * n;
    // Refused rather than wrapped when the sum leaves the field's range.
    return set_val_i32(c, &ctl->verbosity, v, INT32_MIN, INT32_MAX, "Verbosity");
}

// Both companding bits. Changes that only make sense for linear samples clear the two together.
constexpr int32_t enc_law = PE_ULAW | PE_ALAW;

}  // namespace

// The first letter picks the interface and the rest adjust it: dvvt chooses d, raises verbosity by
// two and flips the trace. The choice is stored before the rest is read, so an unknown letter
// returns 1 with the selection and the earlier letters already in force.
int parse_opt_i(mldn_struct* c, const char* arg) {
    if (arg == nullptr || arg[0] == '\0') {
        cmsg(c, msg_error, level_essential, "Interface `%c' is not compiled in.", ' ');
        return 1;
    }
    control_mode* ctl = nullptr;
    for (control_mode** p = c->controls->ctl_list; *p != nullptr; p++)
        if ((*p)->id_character == arg[0]) {
            ctl = *p;
            break;
        }
    if (ctl == nullptr) {
        cmsg(c, msg_error, level_essential, "Interface `%c' is not compiled in.", arg[0]);
        return 1;
    }
    c->controls->ctl = ctl;
    for (const char* p = arg + 1; *p != '\0'; p++) {
        switch (*p) {
            case 'v':
                if (ctl->verbosity < INT32_MAX) ctl->verbosity++;
                break;
            case 'q':
                if (ctl->verbosity > INT32_MIN) ctl->verbosity--;
                break;
            case 't': ctl->trace_playing = !ctl->trace_playing; break;
            // The flag letters toggle, so giving one twice restores the old state.
            case 'l': ctl->flags ^= ctl_loop; break;
            case 'r': ctl->flags ^= ctl_randomize; break;
            case 's': ctl->flags ^= ctl_sort; break;
            case 'a': ctl->flags ^= 8; break;
            case 'x': ctl->flags ^= 16; break;
            case 'd': ctl->flags ^= 32; break;
            case 'u': ctl->flags ^= 64; break;
            case 'R': ctl->flags ^= 128; break;
            case 'C': ctl->flags ^= 256; break;
            default: cmsg(c, msg_error, level_essential, "Unknown interface option `%c'", *p); return 1;
        }
    }
    return 0;
}

int parse_opt_verbose(mldn_struct* c, const char* arg) { return change_verbosity(c, arg, 1); }
int parse_opt_quiet(mldn_struct* c, const char* arg) { return change_verbosity(c, arg, -1); }

// Acts on the interface selected at this moment. The setting belongs to that record and does not
// follow a later -i to another one.
int parse_opt_trace(mldn_struct* c, const char* arg) {
    c->controls->ctl->trace_playing = y_or_n_p(c, arg);
    return 0;
}

int parse_opt_loop(mldn_struct* c, const char* arg) { return set_flag(c, &c->controls->ctl->flags, ctl_loop, arg); }
int parse_opt_random(mldn_struct* c, const char* arg) {
    return set_flag(c, &c->controls->ctl->flags, ctl_randomize, arg);
}
int parse_opt_sort(mldn_struct* c, const char* arg) { return set_flag(c, &c->controls->ctl->flags, ctl_sort, arg); }

// Selects an output by its first letter, then applies the modifiers to that output's own encoding
// from left to right, so later letters win: s after U drops u-law again, while U after s clears
// the sign bit. The changes stay with the chosen record; another -O that picks a different output
// starts from that one's encoding.
int parse_opt_O(mldn_struct* c, const char* arg) {
    if (arg == nullptr || arg[0] == '\0') {
        cmsg(c, msg_error, level_essential, "Playmode `%c' is not compiled in.", ' ');
        return 1;
    }
    play_mode* pm = nullptr;
    for (play_mode** p = c->output->play_mode_list; *p != nullptr; p++)
        if ((*p)->id_character == arg[0]) {
            pm = *p;
            break;
        }
    if (pm == nullptr) {
        cmsg(c, msg_error, level_essential, "Playmode `%c' is not compiled in.", arg[0]);
        return 1;
    }
    c->output->play_mode = pm;
    int32_t& enc = pm->encoding;
    for (const char* p = arg + 1; *p != '\0'; p++) {
        switch (*p) {
            case 'S': enc &= ~PE_MONO; break;
            case 'M': enc |= PE_MONO; break;
            case 's': enc = (enc | PE_SIGNED) & ~enc_law; break;
            case 'u': enc &= ~(PE_SIGNED | enc_law); break;
            case '1': enc = (enc | PE_16BIT) & ~enc_law; break;
            case '8': enc &= ~PE_16BIT; break;
            case 'l': enc &= ~enc_law; break;
            // One law replaces the other, and the sign, width and swap bits go too, because a
            // companded sample is a single byte.
            case 'U': enc = (enc | PE_ULAW) & ~(PE_SIGNED | PE_16BIT | PE_ALAW | PE_BYTESWAP); break;
            case 'A': enc = (enc | PE_ALAW) & ~(PE_SIGNED | PE_16BIT | PE_ULAW | PE_BYTESWAP); break;
            case 'x': enc = (enc ^ PE_BYTESWAP) & ~enc_law; break;
            default: cmsg(c, msg_error, level_essential, "Unknown format modifier `%c'", *p); return 1;
        }
    }
    return 0;
}

int parse_opt_output_stereo(mldn_struct* c, const char* arg) {
    int32_t& enc = c->output->play_mode->encoding;
    if (y_or_n_p(c, arg))
        enc &= ~PE_MONO;
    else
        enc |= PE_MONO;
    return 0;
}

int parse_opt_output_signed(mldn_struct* c, const char* arg) {
    int32_t& enc = c->output->play_mode->encoding;
    if (y_or_n_p(c, arg))
        enc |= PE_SIGNED;
    else
        enc &= ~PE_SIGNED;
    enc &= ~enc_law;
    return 0;
}

// Only the switch to 16 bits drops the laws; going to 8 bits keeps them, the same as the 1 and 8
// modifiers of -O.
int parse_opt_output_16bit(mldn_struct* c, const char* arg) {
    int32_t& enc = c->output->play_mode->encoding;
    if (y_or_n_p(c, arg))
        enc = (enc | PE_16BIT) & ~enc_law;
    else
        enc &= ~PE_16BIT;
    return 0;
}

// An argument other than ulaw or alaw, null included, means linear. That only clears the law bits:
// sign and width bits removed by an earlier law are not brought back.
int parse_opt_output_format(mldn_struct* c, const char* arg) {
    int32_t& enc = c->output->play_mode->encoding;
    if (arg != nullptr && std::strcmp(arg, "ulaw") == 0)
        enc = (enc | PE_ULAW) & ~(PE_SIGNED | PE_16BIT | PE_ALAW | PE_BYTESWAP);
    else if (arg != nullptr && std::strcmp(arg, "alaw") == 0)
        enc = (enc | PE_ALAW) & ~(PE_SIGNED | PE_16BIT | PE_ULAW | PE_BYTESWAP);
    else
        enc &= ~enc_law;
    return 0;
}

int parse_opt_output_swab(mldn_struct* c, const char* arg) {
    int32_t& enc = c->output->play_mode->encoding;
    if (y_or_n_p(c, arg))
        enc |= PE_BYTESWAP;
    else
        enc &= ~PE_BYTESWAP;
    enc &= ~enc_law;
    return 0;
}

// The name is either arg or the result of the home-directory expansion, and replace_text copies
// it, so the option does not depend on the life of either.
int parse_opt_o(mldn_struct* c, const char* arg) {
    if (arg == nullptr) return 1;
    const char* name = arg;
    url_module* url = c->arclib != nullptr ? c->arclib->url : nullptr;
    if (url != nullptr && url->url_expand_home_dir != nullptr) name = url->url_expand_home_dir(c, arg);
    replace_text(c, &c->melodune_main->output_file_option, name);
    return 0;
}

// Stores a whole number of Hz. For 44.1 the whole part is 44, so it becomes 44100.5 and is cut to
// 44100; the added half rounds to the nearest Hz. 44100 is used as it is, while 99 means 99000 and
// is refused.
int parse_opt_s(mldn_struct* c, const char* arg) {
    if (arg == nullptr) return 1;
    double value = 0.0;
    if (opt_decimal(c, arg, "Resampling frequency", &value) != 0) return 1;
    // A whole part below 100 is kHz; from 100 on the whole part is Hz.
    double whole = std::trunc(value);
    double rate = whole < 100 ? value * 1000.0 + 0.5 : whole;
    // Checked before narrowing, so that huge or non-numeric values are
    // refused rather than wrapped.
    if (!(rate >= 4000.0 && rate < 65001.0)) {
        // The limit is 65001 because 65 kHz arrives here as 65000.5, which the later cast cuts to
        // 65000.
        cmsg(c, msg_error, level_essential, "%s must be between %ld and %ld", "Resampling frequency", 4000L, 65000L);
        return 1;
    }
    c->melodune_main->output_rate_option = static_cast<int32_t>(rate);
    return 0;
}

// Either part may be missing: 8,10 sets 8 fragments and 10 bits, a lone 8 leaves the bits alone,
// and ,10 leaves the fragments alone. The parts are stored one after the other, so a bad second
// part returns 1 with the first already set.
int parse_opt_B(mldn_struct* c, const char* arg) {
    if (arg == nullptr) return 1;
    melodune_main_module* mm = c->melodune_main;
    if (arg[0] != ',') {
        const char* comma = std::strchr(arg, ',');
        if (set_val_text(c, &mm->buffer_fragments_option, arg, 0, 1000, "Buffer Fragments (num)",
                         comma != nullptr ? static_cast<long>(comma - arg) : -1) != 0)
            return 1;
    }
    if (const char* p = std::strchr(arg, ',')) {
        if (set_val_text(c, &audio_buffer_bits, p + 1, 1, 12, "Buffer Fragments (bit)") != 0) return 1;
    }
    return 0;
}

// Checks both parts before storing either, so a bad one leaves the old settings whole. The texts
// are kept, not the numbers, which preserves the percent sign: 5.0/100% stores 5.0 and 100%, and
// /50% changes only the second.
int parse_opt_q(mldn_struct* c, const char* arg) {
    if (arg == nullptr) return 1;
    melodune_main_module* mm = c->melodune_main;
    const char* slash = std::strchr(arg, '/');
    size_t maxlen = slash != nullptr ? static_cast<size_t>(slash - arg) : std::strlen(arg);
    // Each part is seconds, or a share of the device's queue ending in "%".
    auto checked = [&](const char* part, size_t len, const char* name) {
        if (len > 0 && part[len - 1] == '%') len--;
        double v = 0.0;
        return opt_decimal(c, part, name, &v, static_cast<long>(len)) == 0;
    };
    if (maxlen > 0 && !checked(arg, maxlen, "Audio buffer (max)")) return 1;
    if (slash != nullptr && slash[1] != '\0' && !checked(slash + 1, std::strlen(slash + 1), "Audio buffer (fill)"))
        return 1;
    if (maxlen > 0) {
        char* copy = static_cast<char*>(safe_malloc(c, maxlen + 1));
        std::memcpy(copy, arg, maxlen);
        copy[maxlen] = '\0';
        std::free(mm->audio_buffer_max_text);
        mm->audio_buffer_max_text = copy;
    }
    if (slash != nullptr && slash[1] != '\0') replace_text(c, &mm->audio_buffer_fill_text, slash + 1);
    return 0;
}

int parse_opt_t(mldn_struct* c, const char* arg) {
    if (arg == nullptr) return 1;
    replace_text(c, &c->common->output_text_code, arg);
    return 0;
}

// R adds the rest of the text to wrd_option_table and leaves the current tracer as it is. It is
// tested before the list is searched; a letter found there selects its tracer and replaces the
// option text.
int parse_opt_W(mldn_struct* c, const char* arg) {
    if (arg == nullptr || arg[0] == '\0') {
        cmsg(c, msg_error, level_essential, "WRD Tracer `%c' is not compiled in.", ' ');
        return 1;
    }
    wrd_module* w = c->wrd;
    if (arg[0] == 'R') {
        put_string_table(c, &w->wrd_option_table, arg + 1, static_cast<int>(std::strlen(arg + 1)));
        return 0;
    }
    for (wrd_tracer** p = w->wrdt_list; *p != nullptr; p++) {
        if ((*p)->id_character == arg[0]) {
            w->current_wrdt = *p;
            replace_text(c, &c->melodune_main->wrd_tracer_options, arg + 1);
            return 0;
        }
    }
    cmsg(c, msg_error, level_essential, "WRD Tracer `%c' is not compiled in.", arg[0]);
    return 1;
}
