// Sequencer extension modes (-E and the long forms) and effect options.
#include <cctype>
#include <cstring>
#include <string>

#include "core/common.h"
#include "core/controls.h"
#include "app/melodune.h"
#include "app/options.h"
#include "input/readmidi.h"
#include "output/aq.h"
#include "instruments/instrum.h"
#include "synth/playmidi.h"
#include "synth/resample.h"

namespace {

int set_flag_from(mldn_struct* c, int32_t* field, const char* arg) {
    *field = y_or_n_p(c, arg);
    return 0;
}

// Reads "n" or "n/m" of a program option: the program and, when given, the
// channel (1..32). Nothing is stored here.
int parse_program_channel(mldn_struct* c, const char* arg, int32_t* prog, int32_t* chan) {
    if (arg == nullptr) return 1;
    const char* slash = std::strchr(arg, '/');
    if (set_val_text(c, prog, arg, 0, 127, "Program number", slash != nullptr ? static_cast<long>(slash - arg) : -1) != 0)
        return 1;
    *chan = 0;
    if (slash != nullptr) {
        if (set_val_text(c, chan, slash + 1, 1, MAX_CHANNELS, "Program channel") != 0) return 1;
    }
    return 0;
}

int parse_mid(mldn_struct* c, const char* arg, int32_t* field) {
    int id = arg != nullptr ? c->common->str2mID(c, arg) : 0;
    if (id == 0) {
        cmsg(c, msg_error, level_essential, "Manufacture ID: Illegal value");
        return 1;
    }
    *field = id;
    return 0;
}

// The effect named after -EF: returns its parser's failure (0 or 1), 0 for
// an unknown name.
int parse_effect(mldn_struct* c, const char* text) {
    struct effect {
        const char* name;
        int (*parse)(mldn_struct*, const char*);
    };
    static const effect effects[] = {
        {"delay=", parse_opt_delay}, {"chorus=", parse_opt_chorus}, {"reverb=", parse_opt_reverb},
        {"ns=", parse_opt_noise_shaping}, {"resamp=", parse_opt_resample},
    };
    for (const effect& e : effects) {
        size_t n = std::strlen(e.name);
        if (std::strncmp(text, e.name, n) == 0) return e.parse(c, text + n) != 0;
    }
    return 0;
}

}  // namespace

int parse_opt_E(mldn_struct* c, const char* arg) {
    if (arg == nullptr) return 1;
    playmidi_module* pm = c->playmidi;
    int fails = 0;
    for (const char* p = arg; *p != '\0'; p++) {
        switch (*p) {
            case 'w': pm->opt_modulation_wheel = 1; break;
            case 'W': pm->opt_modulation_wheel = 0; break;
            case 'p': pm->opt_portamento = 1; break;
            case 'P': pm->opt_portamento = 0; break;
            case 'v': pm->opt_nrpn_vibrato = 1; break;
            case 'V': pm->opt_nrpn_vibrato = 0; break;
            case 's': pm->opt_channel_pressure = 1; break;
            case 'S': pm->opt_channel_pressure = 0; break;
            case 'l': pm->opt_voice_lpf = 1; break;
            case 'L': pm->opt_voice_lpf = 0; break;
            case 'e': pm->opt_mod_envelope = 1; break;
            case 'E': pm->opt_mod_envelope = 0; break;
            case 't': c->readmidi->trace_text_meta = 1; break;
            case 'T': c->readmidi->trace_text_meta = 0; break;
            case 'o': pm->opt_overlap_voice = 1; break;
            case 'O': pm->opt_overlap_voice = 0; break;
            case 'z': pm->opt_temper_control = 1; break;
            case 'Z': pm->opt_temper_control = 0; break;
            case 'm':
            case 'M': {
                int r = *p == 'm' ? parse_opt_default_mid(c, p + 1) : parse_opt_system_mid(c, p + 1);
                fails += r != 0;
                // The two characters of the id belong to this letter.
                for (int k = 0; k < 2 && p[1] != '\0'; k++) p++;
                break;
            }
            case 'b':
            case 'B': {
                // The number is the digits after the letter.
                const char letter = *p;
                std::string number;
                while (std::isdigit(static_cast<unsigned char>(p[1]))) number += *++p;
                // Without digits the rest of the argument is reported as the
                // value, and ends the walk.
                const bool none = number.empty();
                if (none) number = p + 1;
                int r = letter == 'b' ? parse_opt_default_bank(c, number.c_str())
                                      : parse_opt_force_bank(c, number.c_str());
                fails += r != 0;
                if (none) return fails;
                break;
            }
            case 'i':
            case 'I': {
                const char letter = *p;
                std::string number;
                while (std::isdigit(static_cast<unsigned char>(p[1])) || p[1] == '/') number += *++p;
                const bool none = number.empty();
                if (none) number = p + 1;
                int r = letter == 'i' ? parse_opt_default_program(c, number.c_str())
                                      : parse_opt_force_program(c, number.c_str());
                fails += r != 0;
                if (none) return fails;
                break;
            }
            case 'F': {
                // The rest of the argument belongs to the effect.
                fails += parse_effect(c, p + 1);
                if (fails != 0) {
                    cmsg(c, msg_error, level_essential, "-E%s: unsupported effect", p);
                    return fails;
                }
                return 0;
            }
            default:
                cmsg(c, msg_error, level_essential, "-E: Illegal mode `%c'", *p);
                fails++;
                break;
        }
    }
    return fails;
}

int parse_opt_mod_wheel(mldn_struct* c, const char* arg) {
    return set_flag_from(c, &c->playmidi->opt_modulation_wheel, arg);
}
int parse_opt_portamento(mldn_struct* c, const char* arg) {
    return set_flag_from(c, &c->playmidi->opt_portamento, arg);
}
int parse_opt_vibrato(mldn_struct* c, const char* arg) { return set_flag_from(c, &c->playmidi->opt_nrpn_vibrato, arg); }
int parse_opt_ch_pressure(mldn_struct* c, const char* arg) {
    return set_flag_from(c, &c->playmidi->opt_channel_pressure, arg);
}
int parse_opt_voice_lpf(mldn_struct* c, const char* arg) { return set_flag_from(c, &c->playmidi->opt_voice_lpf, arg); }
int parse_opt_mod_env(mldn_struct* c, const char* arg) {
    return set_flag_from(c, &c->playmidi->opt_mod_envelope, arg);
}
int parse_opt_trace_text(mldn_struct* c, const char* arg) {
    return set_flag_from(c, &c->readmidi->trace_text_meta, arg);
}
int parse_opt_overlap_voice(mldn_struct* c, const char* arg) {
    return set_flag_from(c, &c->playmidi->opt_overlap_voice, arg);
}
int parse_opt_temper_control(mldn_struct* c, const char* arg) {
    return set_flag_from(c, &c->playmidi->opt_temper_control, arg);
}

int parse_opt_default_mid(mldn_struct* c, const char* arg) {
    return parse_mid(c, arg, &c->readmidi->default_manufacturer_id);
}
int parse_opt_system_mid(mldn_struct* c, const char* arg) {
    return parse_mid(c, arg, &c->readmidi->system_manufacturer_id);
}

int parse_opt_default_bank(mldn_struct* c, const char* arg) {
    if (set_val_text(c, &c->playmidi->opt_default_bank, arg, 0, 127, "Bank number") != 0) return 1;
    c->playmidi->opt_force_bank = -1;
    return 0;
}

int parse_opt_force_bank(mldn_struct* c, const char* arg) {
    return set_val_text(c, &c->playmidi->opt_force_bank, arg, 0, 127, "Bank number");
}

int parse_opt_default_program(mldn_struct* c, const char* arg) {
    int32_t prog = 0, chan = 0;
    if (parse_program_channel(c, arg, &prog, &chan) != 0) return 1;
    instrum_module* im = c->instrum;
    if (chan != 0)
        im->default_program[chan - 1] = prog;
    else
        for (int32_t& p : im->default_program) p = prog;
    return 0;
}

int parse_opt_force_program(mldn_struct* c, const char* arg) {
    int32_t prog = 0, chan = 0;
    if (parse_program_channel(c, arg, &prog, &chan) != 0) return 1;
    c->melodune_main->forced_program = prog;
    // An "opt" line read while playing takes effect at once; at start-up
    // the play driver loads it.
    if (c->controls->ctl->opened) {
        playmidi_module* pm = c->playmidi;
        int bank = pm->opt_force_bank >= 0 ? pm->opt_force_bank : pm->opt_default_bank;
        if (instrument* ip = play_midi_load_instrument(c, 0, bank, prog)) c->instrum->default_instrument = ip;
    }
    instrum_module* im = c->instrum;
    if (chan != 0)
        im->default_program[chan - 1] = -1;
    else
        for (int32_t& p : im->default_program) p = -1;
    return 0;
}

int parse_opt_delay(mldn_struct* c, const char* arg) {
    if (arg == nullptr) return 1;
    melodune_main_module* mm = c->melodune_main;
    switch (arg[0]) {
        case '0':
        case 'd': mm->delay_mode = -1; return 0;
        case 'l': mm->delay_mode = 0; break;
        case 'r': mm->delay_mode = 1; break;
        case 'b': mm->delay_mode = 2; break;
        default: break;
    }
    if (const char* p = std::strchr(arg, ',')) {
        long long ms = 0;
        if (opt_integer(c, p + 1, "Delay time", &ms) != 0) return 1;
        if (ms < 0 || ms > INT32_MAX) {
            mm->delay_msec = 0;
            mm->delay_mode = -1;
            cmsg(c, msg_error, level_essential, "Invalid delay parameter.");
            return 1;
        }
        mm->delay_msec = static_cast<int32_t>(ms);
    }
    return 0;
}

int parse_opt_chorus(mldn_struct* c, const char* arg) {
    playmidi_module* pm = c->playmidi;
    switch (arg != nullptr ? arg[0] : '\0') {
        case '0':
        case 'd':
            pm->opt_chorus_control = 0;
            pm->opt_surround_chorus = 0;
            return 0;
        case '1':
        case 'n':
        case '2':
        case 's': {
            int32_t level = 0;
            const char* p = std::strchr(arg, ',');
            if (p != nullptr && set_val_text(c, &level, p + 1, 0, 127, "Chorus level") != 0) return 1;
            pm->opt_surround_chorus = (arg[0] == '2' || arg[0] == 's') ? 1 : 0;
            pm->opt_chorus_control = p != nullptr ? -level : 1;
            return 0;
        }
        default: cmsg(c, msg_error, level_essential, "Invalid chorus parameter."); return 1;
    }
}

int parse_opt_reverb(mldn_struct* c, const char* arg) {
    playmidi_module* pm = c->playmidi;
    switch (arg != nullptr ? arg[0] : '\0') {
        case '0':
        case 'd': pm->opt_reverb_control = 0; return 0;
        case '1':
        case 'n': {
            int32_t level = 0;
            const char* p = std::strchr(arg, ',');
            if (p != nullptr && set_val_text(c, &level, p + 1, 0, 127, "Reverb level") != 0) return 1;
            pm->opt_reverb_control = p != nullptr ? -level : 1;
            return 0;
        }
        case '2':
        case 'g':
        case '3':
        case 'f': {
            // The global reverb over the whole mix, at ",level" or 40; the
            // freeverb per channel, or with ",level" over the whole mix.
            const bool freeverb = arg[0] == '3' || arg[0] == 'f';
            int32_t level = 40;
            const char* p = std::strchr(arg, ',');
            if (p != nullptr && set_val_text(c, &level, p + 1, 0, 127, "Reverb level") != 0) return 1;
            pm->opt_reverb_control = freeverb ? (p != nullptr ? 4 : 3) : 2;
            pm->opt_global_reverb_level = level;
            return 0;
        }
        default: cmsg(c, msg_error, level_essential, "Invalid reverb parameter."); return 1;
    }
}

int parse_opt_noise_shaping(mldn_struct* c, const char* arg) {
    return set_val_text(c, &c->aq->noise_shaping_type, arg, 0, 4, "Noise shaping type");
}

int parse_opt_resample(mldn_struct* c, const char* arg) {
    int type;
    switch (arg != nullptr ? arg[0] : '\0') {
        case '0':
        case 'd': type = RESAMPLE_NONE; break;
        case '1':
        case 'l': type = RESAMPLE_LINEAR; break;
        case '2':
        case 'c': type = RESAMPLE_CSPLINE; break;
        case '3':
        case 'L': type = RESAMPLE_LAGRANGE; break;
        case '4':
        case 'n': type = RESAMPLE_NEWTON; break;
        case '5':
        case 'g': type = RESAMPLE_GAUSS; break;
        default:
            cmsg(c, msg_error, level_essential, "Invalid resample type %s", arg != nullptr ? arg : "");
            return 1;
    }
    c->resample->set_current_resampler(c, type);
    return 0;
}
