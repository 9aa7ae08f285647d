// Option parsers: what each option family stores, and what it refuses.
#include <climits>
#include <cstring>
#include <functional>

#include "app/interfaces.h"
#include "core/common.h"
#include "input/readmidi.h"
#include "instruments/instrum.h"
#include "synth/mix.h"
#include "synth/playmidi.h"
#include "synth/recache.h"
#include "synth/resample.h"
#include "tests/app/test_options_support.h"

namespace {

// One table row: a command line, whether it must be refused, and the value to find afterwards. The
// value is compared for refused rows too, which pins down what a failed option leaves behind: the
// old value, or the part that was handled before the error.
struct option_case {
    // An initializer_list only refers to its array and does not own it, so rows are meant to be
    // used up within the check call that receives them.
    std::initializer_list<const char*> words;
    bool fails;
    // A function rather than a value or pointer, because the context it reads does not exist yet
    // when the table is built; check creates a new one for each row.
    std::function<long long(mldn_struct*)> field;
    long long want;
};

}  // namespace

// Each case runs on a fresh context so that the cases stay independent.
class OptionTable : public OptionsTest {
protected:
    // Runs the rows in order. Expectations inside are non-fatal, so one bad row does not keep the
    // later ones from being tried.
    void check(const std::vector<option_case>& cases) {
        for (const auto& oc : cases) {
            std::string label;
            for (const char* w : oc.words) label += std::string(w) + " ";
            // Attaches the row's words to any failure reported in this iteration; without it, all
            // rows would report the same two source lines.
            SCOPED_TRACE(label);
            // The fixture has already built a context before the test body starts, so it is torn
            // down first and then rebuilt. The context of the last row stays alive for the
            // fixture's own TearDown.
            TearDown();
            SetUp();
            int r = apply(oc.words);
            // Parsers may return any non-zero value for failure, so only zero against non-zero is
            // compared.
            EXPECT_EQ(r != 0, oc.fails);
            // c must be read here, after SetUp has replaced it; a copy taken before the loop would
            // point to a destroyed context.
            EXPECT_EQ(oc.field(c), oc.want);
        }
    }
};

// Wraps an expression in a lambda without captures. Its parameter is named c, so the expression
// reads the context passed in and not the fixture's member. The void cast keeps rows that read
// only globals, such as audio_buffer_bits, free of unused-parameter warnings. Commas in an
// expression must stand inside parentheses, as in the strcmp row, or the macro would see two
// arguments.
#define FIELD(expr) [](mldn_struct* c) -> long long { (void)c; return static_cast<long long>(expr); }

// Some rows pack several fields into one number by decimal weights, so a single comparison covers
// them all. For "-A 80,120a" the sum is 80 * 1000000 + 120 * 10 + 1 = 80001201: amplification,
// drum power and the compensation flag. For "-A ,150" it is 150 * 1000 + 70, which shows that an
// empty first part leaves amplification at 70. A new field needs a weight larger than the values
// below it can reach.
TEST_F(OptionTable, SynthesisVoiceAndTuning) {
    // Channel n maps to bit n - 1, 0 means all 32 channels and a minus sign clears. "-D -10"
    // therefore removes bit 9 from the default pair and leaves bit 25. Lists apply from left to
    // right and are not rolled back: "-Q 2,33" fails at 33 but keeps bit 1, value 2. Temperament
    // types count from zero instead, so "-Q 3t" sets bit 3. Out-of-range input is not treated
    // alike everywhere: "-m -5" is stored as 0, while "-p 257" is refused. "-T 50" gives a ratio
    // of 100 / 50 = 2, and "-S 1.5k" gives 1.5 * 1024 = 1536.
    check({
        {{"-A", "100"}, false, FIELD(c->playmidi->amplification), 100},
        {{"-A", ",150"}, false, FIELD(c->playmidi->drum_power * 1000 + c->playmidi->amplification), 150070},
        {{"-A", "80,120a"}, false,
         FIELD(c->playmidi->amplification * 1000000 + c->playmidi->drum_power * 10 +
               c->playmidi->opt_volume_compensation),
         80001201},
        {{"-A", "801"}, true, FIELD(c->playmidi->amplification), 70},
        {{"-A", "99999999999"}, true, FIELD(c->playmidi->amplification), 70},
        {{"-A", "-99999999999"}, true, FIELD(c->playmidi->amplification), 70},
        {{"--volume=0"}, false, FIELD(c->playmidi->amplification), 0},
        {{"--drum-power=801"}, true, FIELD(c->playmidi->drum_power), 100},
        {{"-A", "a,120", "--no-volume-compensation"}, false,
         FIELD(c->playmidi->opt_volume_compensation * 1000 + c->playmidi->drum_power), 120},
        {{"-a"}, false, FIELD(c->instrum->antialiasing_allowed), 1},
        {{"-a", "--no-anti-alias"}, false, FIELD(c->instrum->antialiasing_allowed), 0},
        {{"--anti-alias"}, false, FIELD(c->instrum->antialiasing_allowed), 1},
        {{"--anti-alias=yes"}, false, FIELD(c->instrum->antialiasing_allowed), 1},
        {{"-a", "--anti-alias=0"}, false, FIELD(c->instrum->antialiasing_allowed), 0},
        {{"-C", "20"}, false, FIELD(c->playmidi->control_ratio * 1000 + c->melodune_main->control_ratio_copy), 20020},
        {{"-C", "256"}, true, FIELD(c->playmidi->control_ratio), 0},
        {{"-D", "0"}, false, FIELD(c->playmidi->default_drum_channels), 0xffffffffLL},
        {{"-D", "-10"}, false, FIELD(c->playmidi->default_drum_channels), 1LL << 25},
        {{"-D", "33"}, true, FIELD(c->playmidi->default_drum_channels), (1LL << 9) | (1LL << 25)},
        {{"-F"}, false, FIELD(c->playmidi->adjust_panning_immediately), 0},
        {{"-F", "-F"}, false, FIELD(c->playmidi->adjust_panning_immediately), 1},
        {{"--no-fast-panning", "--fast-panning"}, false, FIELD(c->playmidi->adjust_panning_immediately), 1},
        {{"-f"}, false, FIELD(c->instrum->fast_decay), 1},
        {{"--fast-decay"}, false, FIELD(c->instrum->fast_decay), 1},
        {{"-j"}, false, FIELD(c->playmidi->opt_realtime_load), 1},
        {{"--realtime-load"}, false, FIELD(c->playmidi->opt_realtime_load), 1},
        {{"-k", "100"}, false, FIELD(c->playmidi->reduce_voice_threshold), 100},
        {{"-k", "99999999999"}, true, FIELD(c->playmidi->reduce_voice_threshold), -1},
        {{"-m", "-5"}, false, FIELD(c->mix->min_sustain_time), 0},
        {{"-m", "300"}, false, FIELD(c->mix->min_sustain_time), 300},
        {{"-N", "0"}, false, FIELD(c->resample->current_type), RESAMPLE_LINEAR},
        {{"-N", "35"}, true, FIELD(c->resample->gauss_points), 25},
        {{"-N", "10"}, false, FIELD(c->resample->gauss_points), 10},
        {{"-EFresamp=c", "-N", "yes"}, false, FIELD(c->playmidi->opt_no_4point_interpolation), 1},
        {{"-EFresamp=l", "-N", "7"}, false, FIELD(c->resample->current_type), RESAMPLE_LINEAR},
        {{"-p", "64"}, false, FIELD(c->playmidi->voices), 64},
        {{"-p", "257"}, true, FIELD(c->playmidi->voices), 256},
        {{"-p", "a"}, false, FIELD(c->playmidi->voices * 10 + c->playmidi->auto_reduce_polyphony), 2560},
        {{"-p", "32a"}, false, FIELD(c->playmidi->voices * 10 + c->playmidi->auto_reduce_polyphony), 320},
        {{"--polyphony-reduction=no"}, false, FIELD(c->playmidi->auto_reduce_polyphony), 0},
        {{"-Q", "0"}, false, FIELD(c->readmidi->quiet_channels), 0xffffffffLL},
        {{"-Q", "0,-10"}, false, FIELD(c->readmidi->quiet_channels), 0xffffffffLL & ~(1LL << 9)},
        {{"-Q", "2,33"}, true, FIELD(c->readmidi->quiet_channels), 2},
        {{"-Q", "3t"}, false, FIELD(c->playmidi->temper_type_mute), 1 << 3},
        {{"--temper-mute=1,2"}, false, FIELD(c->playmidi->temper_type_mute), 6},
        {{"--temper-mute=8"}, true, FIELD(c->playmidi->temper_type_mute), 0},
        {{"-R", "0"}, false, FIELD(c->instrum->modify_release), 800},
        {{"-R", "300", "-R", "-1"}, false, FIELD(c->instrum->modify_release), 0},
        {{"-R", "6000"}, true, FIELD(c->instrum->modify_release), 0},
        {{"-S", "4m"}, false, FIELD(c->recache->cache_size), 4194304},
        {{"-S", "1.5k"}, false, FIELD(c->recache->cache_size), 1536},
        {{"-S", "0"}, false, FIELD(c->recache->cache_size), 0},
        {{"-S", "1e30"}, true, FIELD(c->recache->cache_size), 2097152},
        {{"-S", "3000m"}, true, FIELD(c->recache->cache_size), 2097152},
        {{"-S", "nan"}, true, FIELD(c->recache->cache_size), 2097152},
        {{"-U"}, false, FIELD(c->melodune_main->unload_instruments), 1},
        {{"-U", "--no-unload-instruments"}, false, FIELD(c->melodune_main->unload_instruments), 0},
        {{"-K", "-24"}, false, FIELD(c->playmidi->opt_key_adjust), -24},
        {{"-K", "25"}, true, FIELD(c->playmidi->opt_key_adjust), 0},
        {{"-H", "-7"}, false, FIELD(c->playmidi->opt_force_keysig), -7},
        {{"-H", "8"}, true, FIELD(c->playmidi->opt_force_keysig), 8},
        {{"-T", "50"}, false, FIELD(c->readmidi->tempo_ratio * 1000), 2000},
        {{"-T", "5"}, true, FIELD(c->readmidi->tempo_ratio * 1000), 1000},
        {{"-Zpure"}, false, FIELD(c->playmidi->opt_pure_intonation), 1},
        {{"-Zpure-3m"}, false, FIELD(c->playmidi->opt_init_keysig), 13},
        {{"-Zpure9"}, true, FIELD(c->playmidi->opt_init_keysig), 0},
        {{"--pure-intonation=2"}, false, FIELD(c->playmidi->opt_init_keysig * 10 + c->playmidi->opt_pure_intonation),
         21},
    });
}

// In -E a lower-case letter switches a feature on and its capital switches it off, so "wPv" packs
// to 1 * 100 + 0 * 10 + 1 = 101. An unknown letter makes the whole option fail without undoing its
// neighbours: in "wx" the w still turns the wheel back on after "-E W". Order matters for banks as
// well: "b5B10" keeps both numbers, but a b5 given after B10 resets the forced bank to -1. An
// unknown effect name such as "-EFfoo=1" is accepted and changes nothing checked here.
TEST_F(OptionTable, SequencerExtensionsAndEffects) {
    // Negative totals come from negative fields. "-EFchorus=s,64" stores the level negated, giving
    // -64 * 10 + 1 = -639, and "--reverb=n,100" likewise gives -100, while the global reverb keeps
    // its level in a separate field: 2 * 1000 + 90 = 2090. "-EFdelay=d,30" gives -1 * 1000 + 25 =
    // -975, so the 30 is not taken over. "-E I5" gives 5 * 10 - 1 = 49: the program is forced and
    // the channel's default program becomes -1. With "0/10" only channel 10 gets that -1, hence
    // -10.
    check({
        {{"-E", "wPv"}, false,
         FIELD(c->playmidi->opt_modulation_wheel * 100 + c->playmidi->opt_portamento * 10 +
               c->playmidi->opt_nrpn_vibrato),
         101},
        {{"-E", "x"}, true, FIELD(c->playmidi->opt_modulation_wheel), 1},
        {{"-E", "W", "-E", "wx"}, true, FIELD(c->playmidi->opt_modulation_wheel), 1},
        {{"-E", "sLeToZ"}, false,
         FIELD(c->playmidi->opt_channel_pressure * 100000 + c->playmidi->opt_voice_lpf * 10000 +
               c->playmidi->opt_mod_envelope * 1000 + c->readmidi->trace_text_meta * 100 +
               c->playmidi->opt_overlap_voice * 10 + c->playmidi->opt_temper_control),
         101010},
        {{"-E", "b5B10"}, false, FIELD(c->playmidi->opt_default_bank * 100 + c->playmidi->opt_force_bank), 510},
        {{"-E", "B10", "-E", "b5"}, false, FIELD(c->playmidi->opt_force_bank), -1},
        {{"--default-bank=128"}, true, FIELD(c->playmidi->opt_default_bank), 0},
        {{"-E", "mgs"}, false, FIELD(c->readmidi->default_manufacturer_id), 0x41},
        {{"-E", "m00"}, true, FIELD(c->readmidi->default_manufacturer_id), 0},
        {{"-E", "M43w"}, false, FIELD(c->readmidi->system_manufacturer_id), 0x43},
        {{"--system-mid=xg"}, false, FIELD(c->readmidi->system_manufacturer_id), 0x43},
        {{"-E", "i40/10"}, false, FIELD(c->instrum->default_program[9] * 1000 + c->instrum->default_program[0]),
         40000},
        {{"-E", "i40"}, false, FIELD(c->instrum->default_program[31]), 40},
        {{"-E", "i40/33"}, true, FIELD(c->instrum->default_program[0]), 0},
        {{"-E", "i128"}, true, FIELD(c->instrum->default_program[0]), 0},
        {{"--force-program=0/10"}, false,
         FIELD(c->melodune_main->forced_program * 1000 + c->instrum->default_program[9] * 10 +
               c->instrum->default_program[0]),
         -10},
        {{"-E", "I5"}, false, FIELD(c->melodune_main->forced_program * 10 + c->instrum->default_program[3]), 49},
        {{"-EFdelay=l,30"}, false, FIELD(c->melodune_main->delay_mode * 1000 + c->melodune_main->delay_msec), 30},
        {{"-EFdelay=d,30"}, false, FIELD(c->melodune_main->delay_mode * 1000 + c->melodune_main->delay_msec), -975},
        {{"-EFdelay=b"}, false, FIELD(c->melodune_main->delay_mode * 1000 + c->melodune_main->delay_msec), 2025},
        {{"-EFdelay=l,-5"}, true, FIELD(c->melodune_main->delay_mode * 1000 + c->melodune_main->delay_msec), -1000},
        {{"-EFchorus=s,64"}, false, FIELD(c->playmidi->opt_chorus_control * 10 + c->playmidi->opt_surround_chorus),
         -639},
        {{"-EFchorus=n"}, false, FIELD(c->playmidi->opt_chorus_control * 10 + c->playmidi->opt_surround_chorus), 10},
        {{"-EFchorus=d"}, false, FIELD(c->playmidi->opt_chorus_control), 0},
        {{"-EFchorus=n,128"}, true, FIELD(c->playmidi->opt_chorus_control), 1},
        {{"-EFchorus=q"}, true, FIELD(c->playmidi->opt_chorus_control), 1},
        {{"-EFreverb=g"}, false, FIELD(c->playmidi->opt_reverb_control * 1000 + c->playmidi->opt_global_reverb_level),
         2040},
        {{"-EFreverb=g,90"}, false,
         FIELD(c->playmidi->opt_reverb_control * 1000 + c->playmidi->opt_global_reverb_level), 2090},
        {{"-EFreverb=f,70"}, false,
         FIELD(c->playmidi->opt_reverb_control * 1000 + c->playmidi->opt_global_reverb_level), 4070},
        {{"-EFreverb=f"}, false, FIELD(c->playmidi->opt_reverb_control), 3},
        {{"-EFreverb=g,128"}, true, FIELD(c->playmidi->opt_reverb_control), 3},
        {{"--reverb=n,100"}, false, FIELD(c->playmidi->opt_reverb_control), -100},
        {{"-EFreverb=x"}, true, FIELD(c->playmidi->opt_reverb_control), 3},
        {{"-EFns=5"}, true, FIELD(c->aq->noise_shaping_type), 4},
        {{"--noise-shaping=2"}, false, FIELD(c->aq->noise_shaping_type), 2},
        {{"-EFresamp=L"}, false, FIELD(c->resample->current_type), RESAMPLE_LAGRANGE},
        {{"--resample=d"}, false, FIELD(c->resample->current_type), RESAMPLE_NONE},
        {{"-EFresamp=q"}, true, FIELD(c->resample->current_type), RESAMPLE_GAUSS},
        {{"-EFfoo=1"}, false, FIELD(c->playmidi->opt_reverb_control), 3},
        {{"--no-mod-wheel"}, false, FIELD(c->playmidi->opt_modulation_wheel), 0},
        {{"--trace-text-meta=no"}, false, FIELD(c->readmidi->trace_text_meta), 0},
        {{"--ch-pressure"}, false, FIELD(c->playmidi->opt_channel_pressure), 1},
    });
}

// Interface and output settings belong to the mode that is current when the option is read, so
// order decides where they land. "--verbose -iD" raises the dumb interface to 2 and leaves the
// dummy one at 1, giving 21. "--output-mono -Ow" changes the first output mode to 0x07, while the
// wave mode selected afterwards keeps 0x26. The control modes and audio_buffer_bits are globals,
// so these rows also need every SetUp to start from the default values.
TEST_F(OptionTable, InterfaceAndOutput) {
    // Letters after the mode character apply one at a time and stay in force if a later one is
    // refused: "-idvz" fails with verbosity already at 2, and "-Ow8q" with the encoding already at
    // 0x22. The short l toggles, so "-idll" ends with looping off, whereas "--loop" sets it and
    // leaves an earlier l intact. Encodings can displace each other: in "-OwUl" the final l
    // removes U-law. "-s 44.1" is taken as kilohertz and stored as 44100. "-B ,10" leaves the
    // fragment count at -1, so the sum is -100 + 10 = -90.
    check({
        {{"-iD"}, false, FIELD(c->controls->ctl == &dummy_control_mode), 1},
        {{"-iX"}, true, FIELD(c->controls->ctl == &dumb_control_mode), 1},
        {{"-iv"}, true, FIELD(c->controls->ctl == &dumb_control_mode), 1},
        {{"-idvvt"}, false, FIELD(dumb_control_mode.verbosity * 10 + dumb_control_mode.trace_playing), 31},
        {{"-idvz"}, true, FIELD(dumb_control_mode.verbosity), 2},
        {{"-idll"}, false, FIELD(dumb_control_mode.flags & ctl_loop), 0},
        {{"-idl", "--loop"}, false, FIELD(dumb_control_mode.flags & ctl_loop), ctl_loop},
        {{"-idrs"}, false, FIELD(dumb_control_mode.flags), ctl_randomize | ctl_sort},
        {{"--random", "--no-random", "--sort"}, false, FIELD(dumb_control_mode.flags), ctl_sort},
        {{"--verbose", "-iD"}, false, FIELD(dumb_control_mode.verbosity * 10 + dummy_control_mode.verbosity), 21},
        {{"-idv", "-iD"}, false, FIELD(dumb_control_mode.verbosity * 10 + dummy_control_mode.verbosity), 21},
        {{"--verb=3", "--quiet"}, false, FIELD(dumb_control_mode.verbosity), 3},
        {{"--verbose=99999999999"}, true, FIELD(dumb_control_mode.verbosity), 1},
        {{"--trace"}, false, FIELD(dumb_control_mode.trace_playing), 1},
        {{"-Ow1Sx"}, false, FIELD(c->output->play_mode->id_character * 1000 + c->output->play_mode->encoding),
         'w' * 1000 + 0x06},
        {{"-OwU"}, false, FIELD(c->output->play_mode->encoding), PE_ULAW},
        {{"-OwUl"}, false, FIELD(c->output->play_mode->encoding), 0},
        {{"-Oz"}, true, FIELD(c->output->play_mode->id_character), 'd'},
        {{"-Ow8q"}, true, FIELD(c->output->play_mode->encoding), 0x22},
        {{"--output-mono", "-Ow"}, false,
         FIELD(c->output->play_mode_list[0]->encoding * 1000 + c->output->play_mode->encoding), 0x07 * 1000 + 0x26},
        {{"-Ow", "--output-8bit", "--output-unsigned"}, false, FIELD(c->output->play_mode->encoding), 0x20},
        {{"-Ow", "--output-ulaw", "--output-16bit"}, false, FIELD(c->output->play_mode->encoding), PE_16BIT},
        {{"-Ow", "--no-output-swab"}, false, FIELD(c->output->play_mode->encoding), 0x06},
        {{"-Ow", "--output-alaw", "--output-linear"}, false, FIELD(c->output->play_mode->encoding), 0},
        {{"-s", "44.1"}, false, FIELD(c->melodune_main->output_rate_option), 44100},
        {{"-s", "48000"}, false, FIELD(c->melodune_main->output_rate_option), 48000},
        {{"-s", "99"}, true, FIELD(c->melodune_main->output_rate_option), 0},
        {{"-s", "3000"}, true, FIELD(c->melodune_main->output_rate_option), 0},
        {{"-s", "1e12"}, true, FIELD(c->melodune_main->output_rate_option), 0},
        {{"-s", "99999999999"}, true, FIELD(c->melodune_main->output_rate_option), 0},
        {{"-B", "2"}, false, FIELD(c->melodune_main->buffer_fragments_option), 2},
        {{"-B", ",10"}, false, FIELD(c->melodune_main->buffer_fragments_option * 100 + audio_buffer_bits), -90},
        {{"-B", ",13"}, true, FIELD(audio_buffer_bits), 11},
        {{"-B", "1001"}, true, FIELD(c->melodune_main->buffer_fragments_option), -1},
        {{"-Wt"}, false, FIELD(c->wrd->current_wrdt == &tty_wrdt_mode), 1},
        {{"-Wdopts"}, false,
         FIELD(c->wrd->current_wrdt == &dumb_wrdt_mode && std::strcmp(c->melodune_main->wrd_tracer_options, "opts") == 0), 1},
        {{"-Wx"}, true, FIELD(c->wrd->current_wrdt == &null_wrdt_mode), 1},
        {{"-WRfoo", "--wrd=Rbar"}, false, FIELD(c->wrd->wrd_option_table.nstring), 2},
    });
}

// Unlike the tables, this test keeps one context for all its steps, so each expectation builds on
// the options applied before it.
TEST_F(OptionsTest, TextOptionsAreCopied) {
    EXPECT_EQ(apply({"-q", "2.0/50%"}), 0);
    EXPECT_STREQ(c->melodune_main->audio_buffer_max_text, "2.0");
    EXPECT_STREQ(c->melodune_main->audio_buffer_fill_text, "50%");
    // The slash separates maximum from fill level. An empty or absent part leaves the stored text
    // alone: "/30%" keeps the maximum 2.0, and the later "1.5" keeps the fill level 30%.
    EXPECT_EQ(apply({"-q", "/30%"}), 0);
    EXPECT_STREQ(c->melodune_main->audio_buffer_max_text, "2.0");
    EXPECT_STREQ(c->melodune_main->audio_buffer_fill_text, "30%");
    EXPECT_EQ(apply({"--audio-buffer=1.5"}), 0);
    EXPECT_STREQ(c->melodune_main->audio_buffer_max_text, "1.5");
    EXPECT_STREQ(c->melodune_main->audio_buffer_fill_text, "30%");

    // A bare context starts with a null text code, so "AUTO" must have been filled in before -t is
    // applied.
    EXPECT_STREQ(c->common->output_text_code, "AUTO");
    EXPECT_EQ(apply({"-t", "sjis"}), 0);
    EXPECT_STREQ(c->common->output_text_code, "sjis");

    EXPECT_EQ(apply({"-o", "out.wav"}), 0);
    EXPECT_STREQ(c->melodune_main->output_file_option, "out.wav");

    // -M and --pcm-file write the same field, and the later one wins.
    EXPECT_EQ(apply({"-M", "auto", "--pcm-file=song.wav"}), 0);
    EXPECT_STREQ(c->playmidi->pcm_file_option, "song.wav");

    // An over-long patch name is cut and not refused: of 300 characters the first 255 are kept,
    // followed by the terminator, and the option still reports success.
    std::string long_name(300, 'p');
    EXPECT_EQ(apply({"-P", long_name.c_str()}), 0);
    EXPECT_EQ(std::strlen(c->melodune_main->default_patch_name), 255u);
    EXPECT_EQ(std::string(c->melodune_main->default_patch_name), long_name.substr(0, 255));
}

// The doubled backslashes belong to the C++ literals; the parser sees single ones. It turns \n and
// \t into control characters, a doubled backslash into one, and an unknown escape such as \q into
// the bare letter. A lone backslash at the end is dropped. Both spellings of the option append to
// the same list, so their order on the command line is kept.
TEST_F(OptionsTest, ConfigStringsKeepOrderAndExpandEscapes) {
    EXPECT_EQ(apply({"-x", "bank 0\\n0 a.pat", "--config-string=dir /x\\", "-x", "a\\\\b\\qc\\td"}), 0);
    char** list = make_string_array(c, &c->melodune_main->config_strings);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list[0], "bank 0\n0 a.pat");
    EXPECT_STREQ(list[1], "dir /x");
    EXPECT_STREQ(list[2], "a\\bqc\td");
    EXPECT_EQ(list[3], nullptr);
    // list[0] is released before the array, since that pointer lives in the array. The other
    // entries are not freed separately; their text is released through the first pointer.
    free(list[0]);
    free(list);
}

// All of these must be refused by the parser whether or not they carry an argument, in short and
// long form. The loop shares one context, so a refusal must not prevent later calls from working.
TEST_F(OptionsTest, UnsupportedAndObsoleteOptionsFail) {
    for (auto words : {std::initializer_list<const char*>{"-d", "foo"}, {"-e"}, {"--evil=1"}, {"-g", "1"},
                       {"--spectrogram=2"}, {"-4"}, {"-I", "3"}, {"-b", "3"}, {"--interface-path=x"}}) {
        SCOPED_TRACE(*words.begin());
        EXPECT_NE(apply(words), 0);
    }
    // -L is the contrast: it succeeds, and it also records that a patch path was given.
    EXPECT_EQ(apply({"-L", "/some/dir"}), 0);
    EXPECT_EQ(c->melodune_main->patch_path_given, 1);
}

// Return values are 1 for refused and 0 for stored, which lets callers add up failures. Both
// limits are inclusive, so 10 passes and 11 does not.
TEST_F(OptionsTest, ValueChecksNeverStoreARejectedValue) {
    int32_t v = 7;
    EXPECT_EQ(set_val_i32(c, &v, 11, 0, 10, "X"), 1);
    EXPECT_EQ(set_value(c, &v, -1, 0, 10, "X"), 1);
    EXPECT_EQ(set_val_i32(c, &v, LLONG_MAX, 0, 10, "X"), 1);
    // One check covers the three refusals above: had any of them written its value, even clipped
    // to the range, v would no longer be 7.
    EXPECT_EQ(v, 7);
    EXPECT_EQ(set_value(c, &v, 10, 0, 10, "X"), 0);
    EXPECT_EQ(v, 10);

    uint32_t mask = 0;
    // Channel 32 is bit 31, giving 0x80000000, the top of the mask; the constant has to be
    // unsigned. The negative number then clears that same bit.
    EXPECT_EQ(set_channel_flag(c, &mask, 32, "Ch"), 0);
    EXPECT_EQ(mask, 0x80000000u);
    EXPECT_EQ(set_channel_flag(c, &mask, -32, "Ch"), 0);
    EXPECT_EQ(mask, 0u);
    EXPECT_EQ(set_channel_flag(c, &mask, -33, "Ch"), 1);
    // LLONG_MIN has no positive counterpart, so negating it to get a channel number would
    // overflow. The range has to be tested before any negation.
    EXPECT_EQ(set_channel_flag(c, &mask, LLONG_MIN, "Ch"), 1);
    EXPECT_EQ(mask, 0u);

    // Null stands for an option written without a value and means yes, while the empty string from
    // a bare "=" means no. The two must not be merged.
    EXPECT_EQ(y_or_n_p(c, nullptr), 1);
    for (const char* yes : {"yes", "Y", "true", "T"}) EXPECT_EQ(y_or_n_p(c, yes), 1) << yes;
    // "on" counts as no: the accepted words here begin with y or t in either case, and other text
    // falls through to 0.
    for (const char* no : {"no", "0", "", "false", "on"}) EXPECT_EQ(y_or_n_p(c, no), 0) << no;
}

// In "900,900a" both numbers exceed the limit of 800 and each counts once, giving 2. Parsing still
// carries on to the trailing a, which is why the compensation flag is expected to be set.
TEST_F(OptionsTest, SeveralFailuresInOneArgumentAddUp) {
    // A parser failing with any non-zero value counts as one failure each.
    EXPECT_EQ(set_kel_opt_short(c, 'A', const_cast<char*>("900,900a")), 2);
    EXPECT_EQ(c->playmidi->opt_volume_compensation, 1);
    // x and y are both unknown and add one each. A total of 2 is possible only if the scan
    // continues after the first bad letter.
    EXPECT_EQ(parse_opt_E(c, "xyw"), 2);
    EXPECT_EQ(c->playmidi->opt_modulation_wheel, 1);
}
