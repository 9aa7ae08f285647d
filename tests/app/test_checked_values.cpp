// Values that must be numbers, on the command line and in configuration
// lines: a text that is not a number is refused with the setting's (or the
// line's) name and the text, and nothing is stored; the compound forms keep
// taking their numbers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/config.h"
#include "app/melodune.h"
#include "app/options.h"
#include "input/readmidi.h"
#include "instruments/instrum.h"
#include "synth/playmidi.h"
#include "tests/app/config_test_support.h"

// Runs one table through both parsers. Blanks around a number and a single sign are accepted,
// while trailing characters, hexadecimal, infinities and a bare point are refused.
TEST(CheckedNumbers, WholeTextMustBeANumber) {
    struct Case {
        const char* text;
        bool integer;    // parse_integer accepts it
        long long value;
        bool decimal;    // parse_decimal accepts it
    };
    // The two kinds of overflow differ: the long row of nines is accepted as an integer and held
    // at the largest long long, whereas 1e999 is refused as a decimal.
    const Case cases[] = {
        {"42", true, 42, true},         {" -7 ", true, -7, true},      {"+3", true, 3, true},
        {"abc", false, 0, false},       {"", false, 0, false},         {"  ", false, 0, false},
        {"12x", false, 0, false},       {"1 2", false, 0, false},      {"--1", false, 0, false},
        {"- 1", false, 0, false},       {"44.1", false, 0, true},      {".5", false, 0, true},
        {"1e3", false, 0, true},        {"0x10", false, 0, false},     {"inf", false, 0, false},
        {"nan", false, 0, false},       {"1e999", false, 0, false},    {".", false, 0, false},
        {"99999999999999999999", true, 9223372036854775807LL, true},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.text);
        // A start value that no refused row could produce by parsing, so that a stray write shows.
        long long v = -1;
        EXPECT_EQ(parse_integer(tc.text, &v), tc.integer);
        EXPECT_EQ(v, tc.integer ? tc.value : -1);  // nothing written when refused
        double d = -1;
        EXPECT_EQ(parse_decimal(tc.text, &d), tc.decimal);
    }
    // A length reads only the start of the text.
    long long v = 0;
    EXPECT_TRUE(parse_integer("80,120", &v, 2));
    EXPECT_EQ(v, 80);
    // Three characters take in the comma, and "80," is no longer a whole number.
    EXPECT_FALSE(parse_integer("80,120", &v, 3));
}

namespace {

class CheckedOptions : public RecordingTest {
protected:
    void SetUp() override {
        RecordingTest::SetUp();
        melodune_start_initialize(c);
        c->controls->ctl = &mode_;  // start-up may pick an interface of its own
    }
    // Scans and applies the words as the main loop does; the first failing
    // parser's result, or 0.
    int apply(std::vector<std::string> words) {
        // The first slot is the program's name, as in main. The pointers are taken after this
        // insertion, because growing the vector could move the strings.
        words.insert(words.begin(), "melodune");
        std::vector<char*> argv;
        for (auto& s : words) argv.push_back(s.data());
        argv.push_back(nullptr);
        scan_state st;
        scan_state_reset(&st);
        for (;;) {
            int longind = -1;
            int code = scan_option(&st, static_cast<int>(words.size()), argv.data(), melodune_optcommands,
                                   melodune_longopts, &longind);
            if (code <= 0) return 0;
            // An unknown option would mean a mistake in the test's own words, not a refused value.
            EXPECT_NE(code, '?');
            // Stops at the first refusal, so words after it are not applied.
            if (int r = set_kel_opt_long(c, code, st.optarg, longind); r != 0) return r;
        }
    }
};

}  // namespace

TEST_F(CheckedOptions, TextsThatAreNotNumbersAreRefusedByName) {
    playmidi_module* p = c->playmidi;
    // Taken before the refusals and compared after them: had "80x" been stored as 80, or "f,abc"
    // as some level, the values at the end would differ.
    const int32_t amp = p->amplification, level = p->opt_reverb_control, voices = p->voices;
    struct Case {
        std::vector<std::string> words;
        std::string message;
    };
    // The quoted text is the part that failed, not the whole argument: "axy" is reported as "xy"
    // because its leading "a" is a valid flag, and "f,abc" as "abc". Several rows hide a letter o
    // or l among the digits.
    const Case cases[] = {
        {{"--volume=abc"}, "Amplification: Invalid value `abc'"},
        {{"-A", "80x"}, "Amplification: Invalid value `80x'"},
        {{"-A", ",1o0"}, "Drum power: Invalid value `,1o0'"},
        {{"-A", "abc"}, "Amplification: Invalid value `abc'"},
        {{"--reverb=f,abc"}, "Reverb level: Invalid value `abc'"},
        {{"--chorus=s,"}, "Chorus level: Invalid value `'"},
        {{"-EFdelay=l,x"}, "Delay time: Invalid value `x'"},
        {{"-p", "3.5"}, "Polyphony: Invalid value `3.5'"},
        {{"-p", "axy"}, "Polyphony: Invalid value `xy'"},
        {{"-s", "44.1k"}, "Resampling frequency: Invalid value `44.1k'"},
        {{"-S", "2q"}, "Cache size: Invalid value `2q'"},
        {{"-q", "abc/50%"}, "Audio buffer (max): Invalid value `abc'"},
        {{"-q", "2/x%"}, "Audio buffer (fill): Invalid value `x'"},
        {{"-Q", "1,x"}, "Quiet channel: Invalid value `x'"},
        {{"--temper-mute=z"}, "Temperament program number: Invalid value `z'"},
        {{"-D", "ten"}, "Drum channel: Invalid value `ten'"},
        {{"-K", "+-1"}, "Key adjust: Invalid value `+-1'"},
        {{"-T", "50%"}, "Tempo adjust: Invalid value `50%'"},
        {{"-B", "2x,10"}, "Buffer Fragments (num): Invalid value `2x'"},
        {{"--default-program=4o/10"}, "Program number: Invalid value `4o'"},
        {{"--force-program=40/l0"}, "Program channel: Invalid value `l0'"},
        {{"-E", "bx"}, "Bank number: Invalid value `x'"},
        {{"--verbose=lots"}, "Verbosity: Invalid value `lots'"},
        {{"-Zpure9x"}, "Initial keysig (number of #(+)/b(-)[m(minor)]): Invalid value `9x'"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.words[0]);
        messages.clear();
        EXPECT_NE(apply(tc.words), 0);
        // An assertion rather than an expectation, because front() on an empty list is undefined.
        ASSERT_FALSE(messages.empty());
        // Only the first message is compared, so the named refusal must come before any other
        // report.
        EXPECT_EQ(messages.front().text, tc.message);
    }
    EXPECT_EQ(p->amplification, amp);
    EXPECT_EQ(p->opt_reverb_control, level);
    EXPECT_EQ(p->voices, voices);
    // Interpolation parameters are numbers too (the engine's own message).
    messages.clear();
    EXPECT_NE(apply({"-N", "x"}), 0);
    EXPECT_EQ(texts(), std::vector<std::string>{"Invalid -N value"});
}

TEST_F(CheckedOptions, CompoundFormsKeepTheirNumbers) {
    playmidi_module* p = c->playmidi;
    melodune_main_module* mm = c->melodune_main;
    // One word carries three settings: the amplification, the drum power after the comma, and the
    // trailing "a" that turns volume compensation on.
    ASSERT_EQ(apply({"-A", "80,120a"}), 0);
    EXPECT_EQ(p->amplification, 80);
    EXPECT_EQ(p->drum_power, 120);
    EXPECT_EQ(p->opt_volume_compensation, 1);
    // An "a" may stand anywhere, also first.
    ASSERT_EQ(apply({"-A", "a90"}), 0);
    EXPECT_EQ(p->amplification, 90);
    // The rate 44.1 comes out as 44100. The buffer sizes are kept as text, so they are compared as
    // strings, while -S and -B are only checked for being accepted.
    ASSERT_EQ(apply({"-p", "32a", "-s", "44.1", "-S", "1.5k", "-q", "2.0/50%", "-B", "2,10"}), 0);
    EXPECT_EQ(p->voices, 32);
    EXPECT_EQ(mm->output_rate_option, 44100);
    EXPECT_STREQ(mm->audio_buffer_max_text, "2.0");
    EXPECT_STREQ(mm->audio_buffer_fill_text, "50%");
    // The -E word chains several settings: b5 is the default bank, B10 the forced bank and i40/10
    // program 40 on channel 10, which is index 9.
    ASSERT_EQ(apply({"-Q", "3t", "-Zpure-3m", "-E", "b5B10i40/10", "--reverb=f,64"}), 0);
    EXPECT_EQ(p->temper_type_mute & (1u << 3), 1u << 3);
    // Minor keys are stored 16 higher than their count of sharps, flats being negative: -3 gives
    // 13, and the bare "m" further down gives 16.
    EXPECT_EQ(p->opt_init_keysig, 13);
    EXPECT_EQ(p->opt_default_bank, 5);
    EXPECT_EQ(p->opt_force_bank, 10);
    EXPECT_EQ(c->instrum->default_program[9], 40);
    EXPECT_EQ(p->opt_global_reverb_level, 64);
    ASSERT_EQ(apply({"-Zpurem"}), 0);  // a minor key of no sharps
    EXPECT_EQ(p->opt_init_keysig, 16);
    // No accepted form may leave a message behind, not even a warning.
    EXPECT_EQ(texts(), std::vector<std::string>{});
}

TEST_F(CheckedOptions, ConfigurationValuesThatAreNotNumbers) {
    const char* const P = "(configuration): line ";
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"bank x\n", "1: bank: Invalid value `x'"},
        {"drumset 1o\n", "1: drumset: Invalid value `1o'"},
        {"bank 0\n5x p.pat\n", "2: Program: Invalid value `5x'"},
        {"drumset 0\n3.5 p.pat\n", "2: Drum number: Invalid value `3.5'"},
        {"bank 0 1x p.pat\n", "1: Program: Invalid value `1x'"},
        {"map sc55 0 x 0 1\n", "1: map: Invalid value `x'"},
        {"soundfont f.sf2 amp=abc\n", "1: amp: Invalid value `abc'"},
        {"soundfont f.sf2 cutoff=1x\n", "1: cutoff: Invalid value `1x'"},
        {"font exclude 0 y\n", "1: font exclude: Invalid value `y'"},
        {"font order a 0\n", "1: font order: Invalid value `a'"},
        {"bank 0\ntimeout 5 ten\n", "2: timeout: Invalid value `ten'"},
        {"bank 0\ncopybank one\n", "2: copybank: Invalid value `one'"},
        {"bank 0\nundef q\n", "2: undef: Invalid value `q'"},
        {"bank 0\n0 %font f.sf2 O 1\n", "2: %font bank: Invalid value `O'"},
        {"bank 0\n0 p.pat note=6O\n", "2: note: Invalid value `6O'"},
        {"progbase 1x\n", "1: progbase: Invalid value `1x'"},
        {"opt -A 8O\n", "1: Invalid command line option"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.text);
        messages.clear();
        // The third argument makes the reader take the string itself as configuration instead of
        // as a file name.
        EXPECT_EQ(read_config_file(c, tc.text.c_str(), 1, 0), 1);
        std::vector<std::string> t = texts();
        bool found = false;
        // Looked for anywhere in the list, since a line may report more than this one message.
        for (const auto& m : t) found = found || m == std::string(P) + tc.message;
        EXPECT_TRUE(found) << (t.empty() ? "" : t.front());
        // Drops the banks this row created, so the next one starts without them.
        mldn_free_config(c);
    }
    // The refused "progbase 1x" must not have left a 1 behind.
    EXPECT_EQ(c->instrum->progbase, 0);
}
