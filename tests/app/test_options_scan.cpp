// The option scanner: permutation, POSIXLY_CORRECT, "--", long-name
// abbreviations, argument rules, and scans nested inside a scan.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/options.h"
#include "tests/support/test_context.h"

namespace {

struct scan_result {
    std::vector<std::string> seen;      // "code:arg" per option
    std::vector<std::string> operands;  // words left after the options
};

// Scans the words (a program name is put in front) to the end.
scan_result scan_all(std::vector<std::string> words) {
    words.insert(words.begin(), "melodune");
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(words.size());
    scan_state st;
    scan_state_reset(&st);
    st.opterr = 0;
    scan_result r;
    for (;;) {
        int li = -1;
        int code = scan_option(&st, argc, argv.data(), melodune_optcommands, melodune_longopts, &li);
        if (code == -1) break;
        std::string s = code < 256 ? std::string(1, static_cast<char>(code)) : std::to_string(code);
        if (li >= 0) s += std::string("=") + melodune_longopts[li].name;
        s += ":" + std::string(st.optarg != nullptr ? st.optarg : "-");
        r.seen.push_back(s);
    }
    for (int i = st.optind; i < argc; i++) r.operands.push_back(argv[i]);
    return r;
}

using V = std::vector<std::string>;

}  // namespace

TEST(OptionScan, PermutesOperandsBehindOptions) {
    unsetenv("POSIXLY_CORRECT");
    auto r = scan_all({"a.mid", "-A", "80", "b.mid", "-aU", "--volume=3", "c.mid", "-sx"});
    EXPECT_EQ(r.seen, (V{"A:80", "a:-", "U:-", "256=volume:3", "s:x"}));
    EXPECT_EQ(r.operands, (V{"a.mid", "b.mid", "c.mid"}));
}

TEST(OptionScan, DoubleDashEndsOptions) {
    unsetenv("POSIXLY_CORRECT");
    auto r = scan_all({"a.mid", "-a", "--", "-U", "b.mid"});
    EXPECT_EQ(r.seen, (V{"a:-"}));
    EXPECT_EQ(r.operands, (V{"a.mid", "-U", "b.mid"}));
    // "-" alone is an operand (standard input).
    r = scan_all({"-", "-a"});
    EXPECT_EQ(r.seen, (V{"a:-"}));
    EXPECT_EQ(r.operands, (V{"-"}));
}

TEST(OptionScan, PosixlyCorrectStopsAtFirstOperand) {
    setenv("POSIXLY_CORRECT", "1", 1);
    auto r = scan_all({"-a", "a.mid", "-U"});
    unsetenv("POSIXLY_CORRECT");
    EXPECT_EQ(r.seen, (V{"a:-"}));
    EXPECT_EQ(r.operands, (V{"a.mid", "-U"}));
}

TEST(OptionScan, LongNamesAndTheirArguments) {
    unsetenv("POSIXLY_CORRECT");
    struct {
        V words;
        V seen;
    } cases[] = {
        {{"--verb=2"}, {"293=verbose:2"}},
        {{"--ver"}, {"?:-"}},  // verbose or version
        {{"--volume=3"}, {"256=volume:3"}},  // the exact name beats volume-compensation
        {{"--vol=3"}, {"?:-"}},
        {{"--trace"}, {"295=trace:-"}},
        {{"--no-tr"}, {"?:-"}},  // no-trace, no-trace-text-meta
        {{"--no-trace-t"}, {"272=no-trace-text-meta:-"}},
        {{"--output-mo"}, {"?:-"}},  // output-mode, output-mono
        {{"--output-mon"}, {"310=output-mono:-"}},
        {{"--volume", "5"}, {"256=volume:5"}},  // a required argument may be the next word
        {{"--volume"}, {"?:-"}},
        {{"--loop", "x.mid"}, {"296=loop:-"}},  // an optional one only after "="
        {{"--loop=no"}, {"296=loop:no"}},
        {{"--version=1"}, {"?:-"}},
        {{"--nonesuch"}, {"?:-"}},
        {{"-b"}, {"?:-"}},
        {{"-y"}, {"?:-"}},
        {{"-Ax"}, {"A:x"}},
    };
    for (auto& tc : cases) {
        SCOPED_TRACE(tc.words[0]);
        EXPECT_EQ(scan_all(tc.words).seen, tc.seen);
    }
}

// A configuration "opt" line read in the middle of the command line (a -c
// file) scans its own words; the command line's scan, and its operands,
// must survive it.
TEST(OptionScan, NestedScanLeavesTheOuterScanAlone) {
    unsetenv("POSIXLY_CORRECT");
    V words{"melodune", "a.mid", "-c", "x.cfg", "b.mid", "-U", "c.mid"};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(words.size());
    scan_state st;
    scan_state_reset(&st);
    int li;
    ASSERT_EQ(scan_option(&st, argc, argv.data(), melodune_optcommands, melodune_longopts, &li), 'c');

    // What the configuration reader does for "opt -A 90" and "opt --mute=3".
    for (V inner : {V{"opt", "-A", "90"}, V{"opt", "--mute=3"}, V{"opt", "s32000"}}) {
        std::vector<char*> iv;
        for (auto& w : inner) iv.push_back(w.data());
        iv.push_back(nullptr);
        char* arg = nullptr;
        int idx = -2;
        int code = scan_one_option(nullptr, static_cast<int>(inner.size()), iv.data(), &arg, &idx);
        if (inner[1] == "-A") {
            EXPECT_EQ(code, 'A');
            EXPECT_STREQ(arg, "90");
            EXPECT_EQ(idx, -1);
        } else if (inner[1] == "s32000") {
            EXPECT_EQ(code, -1);  // not an option word: the reader handles it itself
        } else {
            EXPECT_EQ(code, 319);
            EXPECT_STREQ(arg, "3");
            EXPECT_STREQ(melodune_longopts[idx].name, "mute");
        }
    }

    ASSERT_EQ(scan_option(&st, argc, argv.data(), melodune_optcommands, melodune_longopts, &li), 'U');
    ASSERT_EQ(scan_option(&st, argc, argv.data(), melodune_optcommands, melodune_longopts, &li), -1);
    V operands(argv.begin() + st.optind, argv.begin() + argc);
    EXPECT_EQ(operands, (V{"a.mid", "b.mid", "c.mid"}));
}

TEST(OptionScan, TablesHaveTheirSizes) {
    int shorts = 0;
    for (const char* p = melodune_optcommands; *p != '\0'; p++)
        if (*p != ':') shorts++;
    EXPECT_EQ(shorts, 41);
    int longs = 0;
    while (melodune_longopts[longs].name != nullptr) longs++;
    EXPECT_EQ(longs, 99);
}
