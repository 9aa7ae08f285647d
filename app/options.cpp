// The option tables, the dispatch from option codes to parsers, and the
// shared value checks.
#include "app/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/common.h"
#include "core/controls.h"
#include "app/melodune.h"
#include "synth/playmidi.h"

const char melodune_optcommands[] = "4A:aB:b:C:c:D:d:E:eFfg:H:hI:i:jK:k:L:M:m:N:O:o:P:p:Q:q:R:S:s:T:t:UvW:x:Z:";

// Codes of long options start at 256, above the value of any short letter, so a single int can
// carry either kind. set_kel_opt_long separates them with its test for c_opt < 256. A new code
// needs a row in melodune_longopts and a case in call_long, where a code without one counts as a
// failure.
enum long_option_code {
    OPT_VOLUME = 256,
    OPT_DRUM_POWER,
    OPT_VOLUME_COMP,
    OPT_ANTI_ALIAS,
    OPT_BUFFER_FRAGS,
    OPT_CONTROL_RATIO,
    OPT_CONFIG_FILE,
    OPT_DRUM_CHANNEL,
    OPT_IFACE_PATH,
    OPT_EXT,
    OPT_MOD_WHEEL,
    OPT_PORTAMENTO,
    OPT_VIBRATO,
    OPT_CH_PRESS,
    OPT_VOICE_LPF,
    OPT_MOD_ENV,
    OPT_TRACE_TEXT,
    OPT_OVERLAP,
    OPT_TEMPER_CTRL,
    OPT_DEFAULT_MID,
    OPT_SYSTEM_MID,
    OPT_DEFAULT_BANK,
    OPT_FORCE_BANK,
    OPT_DEFAULT_PGM,
    OPT_FORCE_PGM,
    OPT_DELAY,
    OPT_CHORUS,
    OPT_REVERB,
    OPT_NS,
    OPT_RESAMPLE,
    OPT_EVIL,
    OPT_FAST_PAN,
    OPT_FAST_DECAY,
    OPT_SPECTROGRAM,
    OPT_KEYSIG,
    OPT_HELP,
    OPT_INTERFACE,
    OPT_VERBOSE,
    OPT_QUIET,
    OPT_TRACE,
    OPT_LOOP,
    OPT_RANDOM,
    OPT_SORT,
    // OPT_SORT comes out as 298, so 299 to 301 are unused. Up to three codes can be added above
    // this line; a fourth would make OPT_SORT equal to 302, and the compiler would reject the
    // duplicate case in call_long.
    OPT_REALTIME_LOAD = 302,
    OPT_ADJUST_KEY,
    OPT_VOICE_QUEUE,
    OPT_PATCH_PATH,
    OPT_PCM_FILE,
    OPT_DECAY_TIME,
    OPT_INTERPOLATION,
    OPT_OUTPUT_MODE,
    OPT_OUTPUT_STEREO,
    OPT_OUTPUT_SIGNED,
    OPT_OUTPUT_16BIT,
    OPT_OUTPUT_FORMAT,
    OPT_OUTPUT_SWAB,
    OPT_OUTPUT_FILE,
    OPT_PATCH_FILE,
    OPT_POLYPHONY,
    OPT_POLY_REDUCE,
    OPT_MUTE,
    OPT_TEMPER_MUTE,
    OPT_AUDIO_BUFFER,
    OPT_CACHE_SIZE,
    OPT_SAMPLE_FREQ,
    OPT_ADJUST_TEMPO,
    OPT_CHARSET,
    OPT_UNLOAD_INST,
    OPT_VERSION,
    OPT_WRD,
    // OPT_WRD comes out as 328, which leaves room for one code before this fixed value.
    OPT_CONFIG_STR = 330,
    OPT_FREQ_TABLE,
    OPT_PURE_INT,
};

// Several names may share one code: "loop" and "no-loop" both give OPT_LOOP. The code alone
// therefore does not say what the user asked for, and set_kel_opt_long looks at the name of the
// matched row to find out. Rows beginning with "no-" take no value, because that function supplies
// "no" itself. The row with the null name must stay last, since count_longopts stops there.
const option melodune_longopts[] = {
    {"volume", required_argument, nullptr, OPT_VOLUME},
    {"drum-power", required_argument, nullptr, OPT_DRUM_POWER},
    {"no-volume-compensation", no_argument, nullptr, OPT_VOLUME_COMP},
    {"volume-compensation", optional_argument, nullptr, OPT_VOLUME_COMP},
    {"no-anti-alias", no_argument, nullptr, OPT_ANTI_ALIAS},
    {"anti-alias", optional_argument, nullptr, OPT_ANTI_ALIAS},
    {"buffer-fragments", required_argument, nullptr, OPT_BUFFER_FRAGS},
    {"control-ratio", required_argument, nullptr, OPT_CONTROL_RATIO},
    {"config-file", required_argument, nullptr, OPT_CONFIG_FILE},
    {"drum-channel", required_argument, nullptr, OPT_DRUM_CHANNEL},
    {"interface-path", required_argument, nullptr, OPT_IFACE_PATH},
    {"ext", required_argument, nullptr, OPT_EXT},
    {"no-mod-wheel", no_argument, nullptr, OPT_MOD_WHEEL},
    {"mod-wheel", optional_argument, nullptr, OPT_MOD_WHEEL},
    {"no-portamento", no_argument, nullptr, OPT_PORTAMENTO},
    {"portamento", optional_argument, nullptr, OPT_PORTAMENTO},
    {"no-vibrato", no_argument, nullptr, OPT_VIBRATO},
    {"vibrato", optional_argument, nullptr, OPT_VIBRATO},
    {"no-ch-pressure", no_argument, nullptr, OPT_CH_PRESS},
    {"ch-pressure", optional_argument, nullptr, OPT_CH_PRESS},
    {"no-voice-lpf", no_argument, nullptr, OPT_VOICE_LPF},
    {"voice-lpf", optional_argument, nullptr, OPT_VOICE_LPF},
    {"no-mod-envelope", no_argument, nullptr, OPT_MOD_ENV},
    {"mod-envelope", optional_argument, nullptr, OPT_MOD_ENV},
    {"no-trace-text-meta", no_argument, nullptr, OPT_TRACE_TEXT},
    {"trace-text-meta", optional_argument, nullptr, OPT_TRACE_TEXT},
    {"no-overlap-voice", no_argument, nullptr, OPT_OVERLAP},
    {"overlap-voice", optional_argument, nullptr, OPT_OVERLAP},
    {"no-temper-control", no_argument, nullptr, OPT_TEMPER_CTRL},
    {"temper-control", optional_argument, nullptr, OPT_TEMPER_CTRL},
    {"default-mid", required_argument, nullptr, OPT_DEFAULT_MID},
    {"system-mid", required_argument, nullptr, OPT_SYSTEM_MID},
    {"default-bank", required_argument, nullptr, OPT_DEFAULT_BANK},
    {"force-bank", required_argument, nullptr, OPT_FORCE_BANK},
    {"default-program", required_argument, nullptr, OPT_DEFAULT_PGM},
    {"force-program", required_argument, nullptr, OPT_FORCE_PGM},
    {"delay", required_argument, nullptr, OPT_DELAY},
    {"chorus", required_argument, nullptr, OPT_CHORUS},
    {"reverb", required_argument, nullptr, OPT_REVERB},
    {"noise-shaping", required_argument, nullptr, OPT_NS},
    {"resample", required_argument, nullptr, OPT_RESAMPLE},
    {"evil", required_argument, nullptr, OPT_EVIL},
    {"no-fast-panning", no_argument, nullptr, OPT_FAST_PAN},
    {"fast-panning", optional_argument, nullptr, OPT_FAST_PAN},
    {"no-fast-decay", no_argument, nullptr, OPT_FAST_DECAY},
    {"fast-decay", optional_argument, nullptr, OPT_FAST_DECAY},
    {"spectrogram", required_argument, nullptr, OPT_SPECTROGRAM},
    {"force-keysig", required_argument, nullptr, OPT_KEYSIG},
    {"help", optional_argument, nullptr, OPT_HELP},
    {"interface", required_argument, nullptr, OPT_INTERFACE},
    {"verbose", optional_argument, nullptr, OPT_VERBOSE},
    {"quiet", optional_argument, nullptr, OPT_QUIET},
    {"no-trace", no_argument, nullptr, OPT_TRACE},
    {"trace", optional_argument, nullptr, OPT_TRACE},
    {"no-loop", no_argument, nullptr, OPT_LOOP},
    {"loop", optional_argument, nullptr, OPT_LOOP},
    {"no-random", no_argument, nullptr, OPT_RANDOM},
    {"random", optional_argument, nullptr, OPT_RANDOM},
    {"no-sort", no_argument, nullptr, OPT_SORT},
    {"sort", optional_argument, nullptr, OPT_SORT},
    {"no-realtime-load", no_argument, nullptr, OPT_REALTIME_LOAD},
    {"realtime-load", optional_argument, nullptr, OPT_REALTIME_LOAD},
    {"adjust-key", required_argument, nullptr, OPT_ADJUST_KEY},
    {"voice-queue", required_argument, nullptr, OPT_VOICE_QUEUE},
    {"patch-path", required_argument, nullptr, OPT_PATCH_PATH},
    {"pcm-file", required_argument, nullptr, OPT_PCM_FILE},
    {"decay-time", required_argument, nullptr, OPT_DECAY_TIME},
    {"interpolation", required_argument, nullptr, OPT_INTERPOLATION},
    {"output-mode", required_argument, nullptr, OPT_OUTPUT_MODE},
    {"output-stereo", no_argument, nullptr, OPT_OUTPUT_STEREO},
    {"output-mono", no_argument, nullptr, OPT_OUTPUT_STEREO},
    {"output-signed", no_argument, nullptr, OPT_OUTPUT_SIGNED},
    {"output-unsigned", no_argument, nullptr, OPT_OUTPUT_SIGNED},
    {"output-16bit", no_argument, nullptr, OPT_OUTPUT_16BIT},
    {"output-8bit", no_argument, nullptr, OPT_OUTPUT_16BIT},
    {"output-linear", no_argument, nullptr, OPT_OUTPUT_FORMAT},
    {"output-ulaw", no_argument, nullptr, OPT_OUTPUT_FORMAT},
    {"output-alaw", no_argument, nullptr, OPT_OUTPUT_FORMAT},
    {"no-output-swab", no_argument, nullptr, OPT_OUTPUT_SWAB},
    {"output-swab", optional_argument, nullptr, OPT_OUTPUT_SWAB},
    {"output-file", required_argument, nullptr, OPT_OUTPUT_FILE},
    {"patch-file", required_argument, nullptr, OPT_PATCH_FILE},
    {"polyphony", required_argument, nullptr, OPT_POLYPHONY},
    {"no-polyphony-reduction", no_argument, nullptr, OPT_POLY_REDUCE},
    {"polyphony-reduction", optional_argument, nullptr, OPT_POLY_REDUCE},
    {"mute", required_argument, nullptr, OPT_MUTE},
    {"temper-mute", required_argument, nullptr, OPT_TEMPER_MUTE},
    {"audio-buffer", required_argument, nullptr, OPT_AUDIO_BUFFER},
    {"cache-size", required_argument, nullptr, OPT_CACHE_SIZE},
    {"sampling-freq", required_argument, nullptr, OPT_SAMPLE_FREQ},
    {"adjust-tempo", required_argument, nullptr, OPT_ADJUST_TEMPO},
    {"output-charset", required_argument, nullptr, OPT_CHARSET},
    {"no-unload-instruments", no_argument, nullptr, OPT_UNLOAD_INST},
    {"unload-instruments", optional_argument, nullptr, OPT_UNLOAD_INST},
    {"version", no_argument, nullptr, OPT_VERSION},
    {"wrd", required_argument, nullptr, OPT_WRD},
    {"config-string", required_argument, nullptr, OPT_CONFIG_STR},
    {"freq-table", required_argument, nullptr, OPT_FREQ_TABLE},
    {"pure-intonation", optional_argument, nullptr, OPT_PURE_INT},
    {nullptr, 0, nullptr, 0},
};

// The count includes the closing row, so adding or removing an option means changing this number
// and its text too.
static_assert(sizeof(melodune_longopts) / sizeof(melodune_longopts[0]) == 100, "99 long options and the end");

// Each call scans with a fresh local state, so no position is remembered from one call to the
// next. A caller that wants the following option has to keep track of its own place in argv.
int scan_one_option(mldn_struct*, int argc, char** argv, char** optarg_out, int* longindex_out) {
    scan_state st;
    scan_state_reset(&st);
    // A value of -1 stands for no row. set_kel_opt_long refuses it for long codes and does not
    // look at it for short ones.
    int longindex = -1;
    int code = scan_option(&st, argc, argv, melodune_optcommands, melodune_longopts, &longindex);
    *optarg_out = st.optarg;
    *longindex_out = longindex;
    // Both outputs are written whatever the code is, so the caller can read them without testing
    // the code first.
    return code;
}

// Recognizes both spellings of the option that names a configuration file. The options that carry
// configuration text, 'x' and OPT_CONFIG_STR, give false.
bool is_config_file_option(int code) { return code == 'c' || code == OPT_CONFIG_FILE; }

// --- number parsing ---------------------------------------------------------

namespace {

// A fixed set of blanks keeps the result independent of the locale, and a char with a negative
// value does no harm, which is not so with isspace.
bool is_space(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f'; }

// The text of a number without the blanks around it, in a buffer of its
// own (the caller's text need not end where the number does); false when
// nothing is left or it is too long to be a number.
bool number_text(const char* s, long len, char (&buf)[64]) {
    // An option without a value arrives as nullptr and is treated as no number.
    if (s == nullptr) return false;
    // A negative len means that s ends with a null character. Otherwise exactly len characters
    // belong to the number, which lets a caller pass a piece from the middle of a longer text.
    size_t n = len < 0 ? std::strlen(s) : static_cast<size_t>(len);
    size_t b = 0;
    while (b < n && is_space(s[b])) b++;
    while (n > b && is_space(s[n - 1])) n--;
    // buf is a reference to the array, so sizeof gives 64 and not the size of a pointer. The
    // longest text accepted is 63 characters, which leaves one place for the closing null.
    if (n == b || n - b >= sizeof buf) return false;
    std::memcpy(buf, s + b, n - b);
    buf[n - b] = '\0';
    return true;
}

}  // namespace

// Accepts the whole text or nothing: " +12 " gives 12, while "12k", "1 2" and "" give false. *out
// is written only on success, so a caller's default survives a bad text.
bool parse_integer(const char* s, long long* out, long len) {
    char buf[64];
    if (!number_text(s, len, buf)) return false;
    // Steps over one sign at most. For "-5" the check below sees '5'; for "+-5" it sees '-' and
    // refuses.
    const char* digits = buf + ((buf[0] == '-' || buf[0] == '+') ? 1 : 0);
    if (*digits < '0' || *digits > '9') return false;  // strtoll would take blanks or a second sign
    char* end = nullptr;
    errno = 0;
    // Base 10 is fixed, so "010" is ten and not eight. A number of twenty digits becomes the
    // largest or smallest long long, which the range check in set_val_i32 then turns down for any
    // narrower range.
    long long v = std::strtoll(buf, &end, 10);  // saturates on overflow
    // strtoll stops at the first character it cannot use. Anything but the closing null there
    // means text was left over, such as the 'k' of "12k".
    if (end == nullptr || *end != '\0') return false;
    *out = v;
    return true;
}

// Follows the same all-or-nothing rule as parse_integer. ".5", "5." and "1e3" are accepted; "."
// alone is not, because a leading point must have a digit behind it.
bool parse_decimal(const char* s, double* out, long len) {
    char buf[64];
    if (!number_text(s, len, buf)) return false;
    const char* digits = buf + ((buf[0] == '-' || buf[0] == '+') ? 1 : 0);
    // Plain decimal notation only: no hexadecimal, no "inf" or "nan".
    if (!((*digits >= '0' && *digits <= '9') || (*digits == '.' && digits[1] >= '0' && digits[1] <= '9')))
        return false;
    // "0x10" begins with a digit and so passes the check above, but strtod would read it as
    // hexadecimal sixteen. Looking for the letter x anywhere stops that.
    for (const char* p = digits; *p != '\0'; p++)
        if (*p == 'x' || *p == 'X') return false;
    char* end = nullptr;
    double v = std::strtod(buf, &end);
    // "1e999" is well formed but overflows to infinity, so the result has to be tested as well as
    // the text.
    if (end == nullptr || *end != '\0' || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

namespace {

void invalid_value(mldn_struct* c, const char* s, const char* name, long len) {
    // The copy supplies the closing null that a piece of text given with len may lack, and turns
    // nullptr into an empty text, as "%s" must not be given a null pointer.
    std::string text = s == nullptr ? std::string() : len < 0 ? std::string(s) : std::string(s, static_cast<size_t>(len));
    cmsg(c, msg_error, level_essential, "%s: Invalid value `%s'", name, text.c_str());
}

}  // namespace

// Turns the bool of parse_integer into the convention of the option parsers, 0 for success and 1
// for failure, and reports the bad text under the given name. On failure *out is left as it was.
int opt_integer(mldn_struct* c, const char* s, const char* name, long long* out, long len) {
    if (parse_integer(s, out, len)) return 0;
    invalid_value(c, s, name, len);
    return 1;
}

// Does for parse_decimal what opt_integer does for parse_integer, with the same results and
// message.
int opt_decimal(mldn_struct* c, const char* s, const char* name, double* out, long len) {
    if (parse_decimal(s, out, len)) return 0;
    invalid_value(c, s, name, len);
    return 1;
}

// Reads a number and checks its range in one step. Either failure prints a single message and
// leaves *param alone, so callers need not report anything themselves.
int set_val_text(mldn_struct* c, int32_t* param, const char* s, long long low, long long high, const char* name,
                 long len) {
    // The number stays in 64 bits until its range is checked. Read straight into 32 bits,
    // 4294967297 could wrap to 1 and pass as valid.
    long long v = 0;
    if (opt_integer(c, s, name, &v, len) != 0) return 1;
    return set_val_i32(c, param, v, low, high, name);
}

// --- value checks -----------------------------------------------------------

int set_val_i32(mldn_struct* c, int32_t* param, long long value, long long low, long long high, const char* name) {
    // Both limits are allowed values. The cast below keeps the value intact only if low and high
    // themselves fit in 32 bits.
    if (value < low || value > high) {
        // The casts are needed because "%ld" expects long, and the limits are long long.
        cmsg(c, msg_error, level_essential, "%s must be between %ld and %ld", name, static_cast<long>(low),
             static_cast<long>(high));
        return 1;
    }
    *param = static_cast<int32_t>(value);
    return 0;
}

// Keeps the contract of set_val_i32: *param changes only after the check has passed.
int set_value(mldn_struct* c, int32_t* param, long long value, long long low, long long high, const char* name) {
    int32_t tmp = 0;
    if (set_val_i32(c, &tmp, value, low, high, name) != 0) return 1;
    *param = tmp;
    return 0;
}

// Channels are numbered from 1 and stored from bit 0. A positive value sets one bit, a negative
// value clears it, and 0 sets all 32. Calls build on each other, so their order matters: starting
// from 0, the value 10 gives 0x200 and -10 then gives 0 again, while 0 followed by -10 gives every
// channel except the tenth, 0xFFFFFDFF.
int set_channel_flag(mldn_struct* c, uint32_t* flags, long long value, const char* name) {
    if (value == 0) {
        *flags = ~0u;
        return 0;
    }
    // This must come before the shifts, since shifting a 32-bit value by 32 or more is undefined.
    if (value > 32 || value < -32) {
        cmsg(c, msg_error, level_essential, "%s must be between (-)1 and (-)%d, or 0", name, 32);
        return 1;
    }
    // Channel 32 shifts by 31, which is why the constant is unsigned.
    if (value > 0)
        *flags |= 1u << (value - 1);
    else
        *flags &= ~(1u << (-value - 1));
    return 0;
}

int y_or_n_p(mldn_struct*, const char* s) {
    // An option given without text means "on", so a bare "--loop" and "--loop=yes" can be handled
    // alike.
    if (s == nullptr) return 1;
    char ch = s[0];
    // Only the first character counts, so "yes", "Y" and "true" all give 1. "no" and an empty text
    // give 0.
    return ch == 'T' || ch == 't' || ch == 'Y' || ch == 'y';
}

// Changes only the bits in bitmask and keeps the rest: with fields 5 and mask 2, "yes" gives 7 and
// "no" gives 5. It returns 0 on every path, so parsers can return its result directly.
int set_flag(mldn_struct* c, int32_t* fields, int32_t bitmask, const char* value) {
    if (y_or_n_p(c, value))
        *fields |= bitmask;
    else
        *fields &= ~bitmask;
    return 0;
}

// --- dispatch ---------------------------------------------------------------

void parse_opt_fail(mldn_struct* c, const char*) {
    // An option that could not be recognized ends the program with status 1 here, instead of being
    // returned as a failure to the caller.
    cmsg(c, msg_error, level_essential, "Could not understand option : try --help");
    safe_exit(c, 1);
}

namespace {

// Maps a long code to its parser and passes the result on. arg is expected in the form
// set_kel_opt_long prepares, with the meaning of the option's name already put into the text.
int call_long(mldn_struct* c, int code, const char* arg) {
    switch (code) {
        // The long form takes the amplification alone. The comma and the "a" flag belong to the
        // short -A and are taken apart in set_kel_opt_short before parse_opt_A is called.
        case OPT_VOLUME: return parse_opt_A(c, arg);
        case OPT_DRUM_POWER: return parse_opt_drum_power(c, arg);
        case OPT_VOLUME_COMP: return parse_opt_volume_comp(c, arg);
        case OPT_ANTI_ALIAS: return parse_opt_a(c, arg);
        case OPT_BUFFER_FRAGS: return parse_opt_B(c, arg);
        case OPT_CONTROL_RATIO: return parse_opt_C(c, arg);
        case OPT_CONFIG_FILE: return parse_opt_c(c, arg);
        case OPT_DRUM_CHANNEL: return parse_opt_D(c, arg);
        case OPT_IFACE_PATH: return parse_opt_d(c, arg);
        case OPT_EXT: return parse_opt_E(c, arg);
        case OPT_MOD_WHEEL: return parse_opt_mod_wheel(c, arg);
        case OPT_PORTAMENTO: return parse_opt_portamento(c, arg);
        case OPT_VIBRATO: return parse_opt_vibrato(c, arg);
        case OPT_CH_PRESS: return parse_opt_ch_pressure(c, arg);
        case OPT_VOICE_LPF: return parse_opt_voice_lpf(c, arg);
        case OPT_MOD_ENV: return parse_opt_mod_env(c, arg);
        case OPT_TRACE_TEXT: return parse_opt_trace_text(c, arg);
        case OPT_OVERLAP: return parse_opt_overlap_voice(c, arg);
        case OPT_TEMPER_CTRL: return parse_opt_temper_control(c, arg);
        case OPT_DEFAULT_MID: return parse_opt_default_mid(c, arg);
        case OPT_SYSTEM_MID: return parse_opt_system_mid(c, arg);
        case OPT_DEFAULT_BANK: return parse_opt_default_bank(c, arg);
        case OPT_FORCE_BANK: return parse_opt_force_bank(c, arg);
        case OPT_DEFAULT_PGM: return parse_opt_default_program(c, arg);
        case OPT_FORCE_PGM: return parse_opt_force_program(c, arg);
        case OPT_DELAY: return parse_opt_delay(c, arg);
        case OPT_CHORUS: return parse_opt_chorus(c, arg);
        case OPT_REVERB: return parse_opt_reverb(c, arg);
        case OPT_NS: return parse_opt_noise_shaping(c, arg);
        case OPT_RESAMPLE: return parse_opt_resample(c, arg);
        case OPT_EVIL: return parse_opt_e(c, arg);
        case OPT_FAST_PAN: return parse_opt_F(c, arg);
        case OPT_FAST_DECAY: return parse_opt_f(c, arg);
        case OPT_SPECTROGRAM: return parse_opt_g(c, arg);
        case OPT_KEYSIG: return parse_opt_H(c, arg);
        // This case depends on parse_opt_h not returning. If it did, control would run on into
        // OPT_INTERFACE.
        case OPT_HELP: parse_opt_h(c, arg);
        case OPT_INTERFACE: return parse_opt_i(c, arg);
        case OPT_VERBOSE: return parse_opt_verbose(c, arg);
        case OPT_QUIET: return parse_opt_quiet(c, arg);
        case OPT_TRACE: return parse_opt_trace(c, arg);
        case OPT_LOOP: return parse_opt_loop(c, arg);
        case OPT_RANDOM: return parse_opt_random(c, arg);
        case OPT_SORT: return parse_opt_sort(c, arg);
        case OPT_REALTIME_LOAD: return parse_opt_j(c, arg);
        case OPT_ADJUST_KEY: return parse_opt_K(c, arg);
        case OPT_VOICE_QUEUE: return parse_opt_k(c, arg);
        case OPT_PATCH_PATH: return parse_opt_L(c, arg);
        case OPT_PCM_FILE: return parse_opt_M(c, arg);
        case OPT_DECAY_TIME: return parse_opt_m(c, arg);
        case OPT_INTERPOLATION: return parse_opt_N(c, arg);
        case OPT_OUTPUT_MODE: return parse_opt_O(c, arg);
        case OPT_OUTPUT_STEREO: return parse_opt_output_stereo(c, arg);
        case OPT_OUTPUT_SIGNED: return parse_opt_output_signed(c, arg);
        case OPT_OUTPUT_16BIT: return parse_opt_output_16bit(c, arg);
        case OPT_OUTPUT_FORMAT: return parse_opt_output_format(c, arg);
        case OPT_OUTPUT_SWAB: return parse_opt_output_swab(c, arg);
        case OPT_OUTPUT_FILE: return parse_opt_o(c, arg);
        case OPT_PATCH_FILE: return parse_opt_P(c, arg);
        case OPT_POLYPHONY: return parse_opt_p(c, arg);
        case OPT_POLY_REDUCE: return parse_opt_p1(c, arg);
        case OPT_MUTE: return parse_opt_Q(c, arg);
        case OPT_TEMPER_MUTE: return parse_opt_Q1(c, arg);
        case OPT_AUDIO_BUFFER: return parse_opt_q(c, arg);
        case OPT_CACHE_SIZE: return parse_opt_S(c, arg);
        case OPT_SAMPLE_FREQ: return parse_opt_s(c, arg);
        case OPT_ADJUST_TEMPO: return parse_opt_T(c, arg);
        case OPT_CHARSET: return parse_opt_t(c, arg);
        case OPT_UNLOAD_INST: return parse_opt_U(c, arg);
        // As with OPT_HELP, a return from parse_opt_v would let control run on into OPT_WRD.
        case OPT_VERSION: parse_opt_v(c, arg);
        case OPT_WRD: return parse_opt_W(c, arg);
        case OPT_CONFIG_STR: return parse_opt_x(c, arg);
        case OPT_FREQ_TABLE: return parse_opt_Z(c, arg);
        case OPT_PURE_INT: return parse_opt_Z1(c, arg);
        default: return 1;
    }
}

// Gives the number of usable rows without the closing one, 99 for the present table, so valid
// indexes run from 0 to 98.
int count_longopts() {
    int n = 0;
    while (melodune_longopts[n].name != nullptr) n++;
    return n;
}

}  // namespace

// Handles the result of one scan, for both kinds of option. c_opt and index must come from the
// same scan, because the row at index decides what arg becomes.
int set_kel_opt_long(mldn_struct* c, int c_opt, char* optarg, int index) {
    if (c_opt == '?') parse_opt_fail(c, optarg);
    // A short letter has no row in the long table, so it is passed on before index is looked at.
    if (c_opt < 256) return set_kel_opt_short(c, c_opt, optarg);
    if (index < 0 || index >= count_longopts()) return 1;

    const char* name = melodune_longopts[index].name;
    const char* arg = optarg;
    // "--no-loop" becomes OPT_LOOP with the text "no", so one parser serves both names. The hyphen
    // is part of the comparison; without it "noise-shaping" would match too and lose its value.
    if (std::strncmp(name, "no-", 3) == 0) arg = "no";
    // These names carry their meaning without a "no-" prefix, so each is translated on its own.
    // "output-mono" becomes "no" for the stereo option, and "output-stereo" becomes nullptr, which
    // y_or_n_p takes as yes.
    switch (c_opt) {
        case OPT_OUTPUT_STEREO: arg = std::strcmp(name, "output-mono") == 0 ? "no" : nullptr; break;
        case OPT_OUTPUT_SIGNED: arg = std::strcmp(name, "output-unsigned") == 0 ? "no" : nullptr; break;
        case OPT_OUTPUT_16BIT: arg = std::strcmp(name, "output-8bit") == 0 ? "no" : nullptr; break;
        // Three names share this code, so a yes or no is not enough and the encoding itself is
        // passed as text. "output-linear" is what remains when the other two do not match.
        case OPT_OUTPUT_FORMAT:
            arg = std::strcmp(name, "output-ulaw") == 0   ? "ulaw"
                  : std::strcmp(name, "output-alaw") == 0 ? "alaw"
                                                          : "linear";
            break;
        case OPT_FAST_PAN:
        case OPT_FAST_DECAY:
        case OPT_REALTIME_LOAD:
            // The short letters toggle; the long forms set, on when no text.
            if (arg == nullptr) arg = "yes";
            break;
        default: break;
    }
    return call_long(c, c_opt, arg);
}

namespace {
// The value of -A or -p with its "a" flags taken out.
std::string without_a(const char* arg) {
    std::string text;
    // Every "a" is dropped wherever it stands, so "120a,80" becomes "120,80". arg must not be
    // nullptr; both callers test that first.
    for (const char* p = arg; *p != '\0'; p++)
        if (*p != 'a') text += *p;
    return text;
}
}  // namespace

// Returns 0 for success and a nonzero value for failure. With -A that value is the number of parts
// that failed, up to 3, so callers should test for nonzero and not for 1.
int set_kel_opt_short(mldn_struct* c, int c_opt, char* optarg) {
    const char* arg = optarg;
    switch (c_opt) {
        case 'A': {
            int fails = 0;
            if (arg == nullptr) return 1;
            // "n,m" with an "a" anywhere: the numbers are read without it.
            // Whatever stands before the comma is the amplification, also
            // behind a leading "a", so that no text is passed over unread.
            const std::string text = without_a(arg);
            const size_t comma = text.find(',');
            // The numbers are read here only to check their form. The parsers below are given the
            // texts.
            long long unused = 0;
            // Without a comma, comma is npos and substr takes the whole text, so "120" is all
            // amplification.
            const std::string amp = text.substr(0, comma);
            const std::string drums = comma == std::string::npos ? "" : text.substr(comma + 1);
            // The amplification may be left out: "-A,80" sets only the drum power and "-Aa" only
            // acts on the flag. Once a comma is written, though, a number must follow, so "120,"
            // is refused.
            const bool amp_ok = amp.empty() || parse_integer(amp.c_str(), &unused);
            // Both texts are checked before either is applied, so "120,x" does not change the
            // amplification and then fail.
            if (!amp_ok || (comma != std::string::npos && !parse_integer(drums.c_str(), &unused))) {
                // Named as the user wrote it, "a" and all.
                cmsg(c, msg_error, level_essential, "%s: Invalid value `%s'", !amp_ok ? "Amplification" : "Drum power",
                     arg);
                return 1;
            }
            // Each result is reduced to 0 or 1 before it is added. "120a,80" makes all three calls
            // below, with "120", "80" and nullptr.
            if (!amp.empty()) fails += parse_opt_A(c, amp.c_str()) != 0;
            if (comma != std::string::npos) fails += parse_opt_drum_power(c, drums.c_str()) != 0;
            // The flag is acted on once, however many times "a" occurs in the text.
            if (std::strchr(arg, 'a') != nullptr) fails += parse_opt_volume_comp(c, nullptr) != 0;
            return fails;
        }
        case 'a': return parse_opt_a(c, nullptr);
        // Passing nullptr keeps -F, -f and -j distinct from their long forms, for which
        // set_kel_opt_long always supplies a text.
        case 'F': return parse_opt_F(c, nullptr);
        case 'f': return parse_opt_f(c, nullptr);
        case 'j': return parse_opt_j(c, nullptr);
        case 'U': return parse_opt_U(c, nullptr);
        case 'p': {
            if (arg == nullptr) return 1;
            // r stays 0 when no number was given, so "-pa" succeeds and acts only on the flag,
            // while "-p64a" passes on "64" and then flips it.
            int r = 0;
            const std::string voices = without_a(arg);
            // Also behind a leading "a": no text is passed over unread.
            if (!voices.empty()) r = parse_opt_p(c, voices.c_str());
            // This is a toggle, so a second "-pa" undoes the first.
            if (std::strchr(arg, 'a') != nullptr) c->playmidi->auto_reduce_polyphony = !c->playmidi->auto_reduce_polyphony;
            return r;
        }
        case 'Z':
            // "-Zpure3" passes "3" on to parse_opt_Z1. "-Zpure" alone passes an empty text,
            // whereas "--pure-intonation" without a value passes nullptr, so that parser meets
            // both.
            if (arg != nullptr && std::strncmp(arg, "pure", 4) == 0) return parse_opt_Z1(c, arg + 4);
            return parse_opt_Z(c, arg);
        case '4': cmsg(c, msg_error, level_essential, "-4 option is obsoleted.  Please use -N"); return 1;
        case 'I': cmsg(c, msg_error, level_essential, "-I option is obsoleted.  Please use -Ei"); return 1;
        // Relies on parse_opt_h not returning, as in call_long; otherwise control would run on
        // through 'v' and into 'B'.
        case 'h': parse_opt_h(c, arg);
        case 'v': parse_opt_v(c, arg);
        case 'B': return parse_opt_B(c, arg);
        case 'C': return parse_opt_C(c, arg);
        case 'c': return parse_opt_c(c, arg);
        case 'D': return parse_opt_D(c, arg);
        case 'd': return parse_opt_d(c, arg);
        case 'E': return parse_opt_E(c, arg);
        // -e takes no value in melodune_optcommands while "--evil" requires one, so parse_opt_e is
        // reached both with and without a text.
        case 'e': return parse_opt_e(c, arg);
        case 'g': return parse_opt_g(c, arg);
        case 'H': return parse_opt_H(c, arg);
        case 'i': return parse_opt_i(c, arg);
        case 'K': return parse_opt_K(c, arg);
        case 'k': return parse_opt_k(c, arg);
        case 'L': return parse_opt_L(c, arg);
        case 'M': return parse_opt_M(c, arg);
        case 'm': return parse_opt_m(c, arg);
        case 'N': return parse_opt_N(c, arg);
        case 'O': return parse_opt_O(c, arg);
        case 'o': return parse_opt_o(c, arg);
        case 'P': return parse_opt_P(c, arg);
        case 'Q': return parse_opt_Q(c, arg);
        case 'q': return parse_opt_q(c, arg);
        // No row of the long table leads to parse_opt_R; this letter is its only entry in the two
        // switches.
        case 'R': return parse_opt_R(c, arg);
        case 'S': return parse_opt_S(c, arg);
        case 's': return parse_opt_s(c, arg);
        case 'T': return parse_opt_T(c, arg);
        case 't': return parse_opt_t(c, arg);
        case 'W': return parse_opt_W(c, arg);
        case 'x': return parse_opt_x(c, arg);
        default: return 1;
    }
}
