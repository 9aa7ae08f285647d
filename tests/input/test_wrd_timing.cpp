// The WRD clock: steps and bars in song ticks, time signatures, waits, skips
// and scheduled commands (FADE steps, the end of INKEY), the MIMPI
// emulation levels, and scripts that once could hang the reader.
#include <gtest/gtest.h>

#include <climits>

#include "tests/input/message_capture.h"
#include "tests/input/wrd_test_support.h"

using namespace wrd_test;

namespace {

constexpr int32_t BAR = 1920;  // 480 divisions, 4/4
const std::string EMULATION = "WRD: Try to emulate bug of MIMPI at line ";

class WrdTimingTest : public WrdTest {
protected:
    // Reads the script at a MIMPI level and returns the times of the COLOR
    // commands.
    std::vector<int32_t> color_times(const std::string& script, int level, int divisions = 480,
                                     const std::vector<std::vector<int>>& timesigs = {}) {
        TearDown();
        SetUp();
        make_song(divisions, timesigs);
        set_option("d=" + std::to_string(level));
        EXPECT_EQ(import(script), 1);
        std::vector<int32_t> t;
        for (const auto& x : commands_of(WRD_COLOR)) t.push_back(x.time);
        return t;
    }
};

TEST_F(WrdTimingTest, StepsFollowWmode) {
    EXPECT_EQ(color_times("@STARTUP(1)\n@COLOR(1)\n@WMODE(11)\n@COLOR(2)\n@COLOR(3)\n@WMODE(0)\n@COLOR(4)\n@COLOR(5)\n", 1),
              (std::vector<int32_t>{BAR, 4080, 4320, 6480, 8400}));

    struct row {
        const char* wmode;
        int32_t next;  // time of the command after the WMODE line (which starts at BAR)
        const char* message;
    } rows[] = {
        {"@WMODE(0,1)", 2 * BAR, "WRD: Out of value range: @WMODE(0,1) at line 2"},
        {"@WMODE(256)", 2 * BAR, "WRD: Out of value range: @WMODE(256,0) at line 2"},
        {"@WMODE(23)", BAR + 480, nullptr},
        {"@WMODE(255)", BAR + 5120, nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.wmode);
        TearDown();
        SetUp();
        message_capture mc(c);
        ASSERT_EQ(import(std::string("@STARTUP(1)\n") + r.wmode + "\n@COLOR(1)\n"), 1);
        ASSERT_EQ(commands_of(WRD_COLOR).size(), 1u);
        EXPECT_EQ(commands_of(WRD_COLOR)[0].time, r.next);
        if (r.message != nullptr) {
            EXPECT_EQ(mc.count(r.message), 1);
        }
    }
    // The out-of-range form still turns on the unit reading of text lines.
    TearDown();
    SetUp();
    ASSERT_EQ(import("@STARTUP(1)\n@WMODE(0,1)\nab\n"), 1);
    EXPECT_EQ(lyrics(), (std::vector<std::string>{"3840:a", "5760:b"}));
}

TEST_F(WrdTimingTest, BarsFollowTheTimeSignatures) {
    const std::vector<std::vector<int>> sigs{{0, 3, 4}, {2880, 4, 4}};
    EXPECT_EQ(color_times("@STARTUP(1);\n@WAIT(2);\n@COLOR(1);\n@WAIT(3);\n@COLOR(2);\n@WAIT(4);\n@COLOR(3)\n", 1, 480,
                          sigs),
              (std::vector<int32_t>{1440, 2880, 4800}));
    // A far wait crosses the change of signature on the way.
    EXPECT_EQ(color_times("@STARTUP(1);\n@WAIT(10);\n@COLOR(1)\n", 1, 480, sigs), (std::vector<int32_t>{16320}));
    // Without signatures: 4/4 bars, one step per bar.
    EXPECT_EQ(color_times("@COLOR(1)\n\n@COLOR(2)\n", 1), (std::vector<int32_t>{0, 2 * BAR}));
}

TEST_F(WrdTimingTest, BarWaitPositionsAndOffsets) {
    struct row {
        const char* script;
        int32_t at;
    } rows[] = {
        {"@STARTUP(1);\n@WAIT(3);\n@COLOR(1)\n", 2 * BAR},
        {"@STARTUP(1);\n@WAIT(3,48);\n@COLOR(1)\n", 2 * BAR + 480},
        // A position beyond the bar is the start of the next one.
        {"@STARTUP(1);\n@WAIT(1,200);\n@COLOR(1)\n", BAR},
        {"@STARTUP(1);\n@OFFSET(2);\n@WAIT(1);\n@COLOR(1)\n", 2 * BAR},
        {"@STARTUP(1);\n@REST(2,24);\n@COLOR(1)\n", 2 * BAR + 240},
        {"@STARTUP(1);\n@WAIT(1,96);\n@REST(1);\n@COLOR(1)\n", BAR},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.script);
        EXPECT_EQ(color_times(r.script, 1), (std::vector<int32_t>{r.at}));
    }
}

TEST_F(WrdTimingTest, WaitingBackDependsOnTheLevel) {
    const std::string script = "@STARTUP(1);\n@WAIT(4);\n@COLOR(1);\n@WAIT(2,96);\n@COLOR(2)\n";
    // Level 0 moves back; level 1 moves back but keeps events from going back
    // in time; level 2 stays in its bar.
    EXPECT_EQ(color_times(script, 0), (std::vector<int32_t>{BAR + 960, 3 * BAR}));
    EXPECT_EQ(color_times(script, 1), (std::vector<int32_t>{3 * BAR, 3 * BAR}));
    EXPECT_EQ(color_times(script, 2), (std::vector<int32_t>{3 * BAR, 3 * BAR + 960}));
}

TEST_F(WrdTimingTest, FadeStepsAndInkeyEnd) {
    ASSERT_EQ(import("@STARTUP(1);\n@FADE(1,2)\n"), 1);
    std::vector<command> want{{0, WRD_FADE, {1, 2, 1}}};
    // Twelve steps over 40 ticks, due at 3, 6, 10, ... 40; each is placed at
    // the time at which the part of the move that reaches it began.
    const int32_t due[12] = {3, 6, 10, 13, 16, 20, 23, 26, 30, 33, 36, 40};
    for (int k = 1; k <= 12; k++) want.push_back({k == 1 ? 0 : due[k - 2], WRD_FADESTEP, {k, 12}});
    EXPECT_EQ(after_startup(commands()), want);

    // A fade at the end of the script is played out bar by bar.
    TearDown();
    SetUp();
    ASSERT_EQ(import("@STARTUP(1);\n@FADE(1,2,95);"), 1);
    std::vector<command> steps = commands_of(WRD_FADESTEP);
    ASSERT_EQ(steps.size(), 12u);
    EXPECT_EQ(steps.back().values, (std::vector<int>{12, 12}));

    // The end of an INKEY wait comes due in the bar that reaches it.
    TearDown();
    SetUp();
    ASSERT_EQ(import("@STARTUP(1);\n@INKEY(3)\n"), 1);
    std::vector<command> inkey{{0, WRD_INKEY, {WRD_NOARG}}, {2 * BAR, WRD_INKEY_END, {WRD_NOARG}}};
    EXPECT_EQ(after_startup(commands()), inkey);

    // Far moves keep every scheduled command at its place.
    TearDown();
    SetUp();
    ASSERT_EQ(import("@STARTUP(1);\n@INKEY(7);\n@WAIT(20);\n@COLOR(1)\n"), 1);
    std::vector<command> far{{0, WRD_INKEY, {WRD_NOARG}}, {6 * BAR, WRD_INKEY_END, {WRD_NOARG}}, {19 * BAR, WRD_COLOR, {1}}};
    EXPECT_EQ(after_startup(commands()), far);
}

TEST_F(WrdTimingTest, MimpiLevels) {
    struct row {
        const char* what;
        const char* script;
        int level;
        std::vector<int32_t> colors;
        bool message;
    } rows[] = {
        // The step that ends a WMODE's line keeps the old step length while
        // no @STARTUP above 0 (or 400) is given.
        {"step delay", "@STARTUP(0)\n@WMODE(23)\n@WMODE(11)\n@COLOR(1)\n@COLOR(2)\n", 1, {2880, 3120}, true},
        {"step delay off", "@STARTUP(0)\n@WMODE(23)\n@WMODE(11)\n@COLOR(1)\n@COLOR(2)\n", 0, {2640, 2880}, false},
        {"step delay at 400", "@STARTUP(400)\n@WMODE(23)\n@WMODE(11)\n@COLOR(1)\n", 1, {2880}, true},
        {"no step delay at 1", "@STARTUP(1)\n@WMODE(23)\n@WMODE(11)\n@COLOR(1)\n", 1, {2640}, false},
        // Line joining after a bar wait, and for a WMODE after it.
        {"join after wait", "@STARTUP(0)\n@WAIT(3)\n@COLOR(1)\n@COLOR(2)\n", 1, {2 * BAR, 3 * BAR}, true},
        {"no join at 0", "@STARTUP(0)\n@WAIT(3)\n@COLOR(1)\n@COLOR(2)\n", 0, {3 * BAR, 4 * BAR}, false},
        {"no join after startup", "@STARTUP(1)\n@WAIT(3)\n@COLOR(1)\n", 1, {3 * BAR}, false},
        {"wmode after wait", "@STARTUP(0)\n@WAIT(3)\n@WMODE(11)\n@COLOR(1)\n", 1, {2 * BAR}, true},
        {"wmode after wait at 0", "@STARTUP(0)\n@WAIT(3)\n@WMODE(11)\n@COLOR(1)\n", 0, {6000}, false},
        // Level 2: a bar skip, and the command after a wait or a skip.
        {"command after wait", "@STARTUP(0)\n@WAIT(3)\n@COLOR(1)\n@COLOR(2)\n", 2, {2 * BAR, 2 * BAR}, true},
        {"skip joins", "@STARTUP(0)\n@REST(1)\n@COLOR(1)\n@COLOR(2)\n", 2, {2 * BAR, 2 * BAR}, true},
        {"skip at 1", "@STARTUP(0)\n@REST(1)\n@COLOR(1)\n@COLOR(2)\n", 1, {3 * BAR, 4 * BAR}, false},
        // Level 8: the command after a WMODE.
        {"after wmode", "@STARTUP(0)\n@WMODE(11)\n@COLOR(1)\n@COLOR(2)\n", 8, {2160, 2160}, true},
        {"after wmode at 2", "@STARTUP(0)\n@WMODE(11)\n@COLOR(1)\n@COLOR(2)\n", 2, {2160, 2400}, false},
        // Level 9: a skip of five bars is four while WMODE's first value is 1.
        {"skip of five", "@STARTUP(1)\n@WMODE(1);\n@REST(5);\n@COLOR(1)\n", 9, {5 * BAR}, true},
        {"skip of five at 8", "@STARTUP(1)\n@WMODE(1);\n@REST(5);\n@COLOR(1)\n", 8, {6 * BAR}, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        TearDown();
        SetUp();
        message_capture mc(c);
        make_song();
        set_option("d=" + std::to_string(r.level));
        ASSERT_EQ(import(r.script), 1);
        std::vector<int32_t> got;
        for (const auto& x : commands_of(WRD_COLOR)) got.push_back(x.time);
        EXPECT_EQ(got, r.colors);
        EXPECT_EQ(mc.contains(EMULATION), r.message);
    }
}

TEST_F(WrdTimingTest, LyricGroupRuleAtStartup427) {
    for (int level : {1, 2}) {
        SCOPED_TRACE(level);
        TearDown();
        SetUp();
        make_song();
        set_option("d=" + std::to_string(level));
        ASSERT_EQ(import("@STARTUP(427)\n@WMODE(11,1)\n|abc\n"), 1);
        EXPECT_EQ(lyrics(), (std::vector<std::string>{"2160:abc"}));
        ASSERT_EQ(commands_of(WRD_LINE_END).size(), 1u);
        EXPECT_EQ(commands_of(WRD_LINE_END)[0].time, level == 2 ? 2160 : 2400);
    }
}

// Scripts that would spin the reader for ever (or for hours) finish, and
// every event still lies at a tick the list can hold.
TEST_F(WrdTimingTest, HostileValuesFinish) {
    struct row {
        const char* what;
        int divisions;
        std::vector<std::vector<int>> sigs;
        int32_t end;
        int level;
        const char* script;
    } rows[] = {
        {"wait below bar 0", 480, {}, 0, 1, "@STARTUP(1)\n@WAIT(0)\n@WAIT(-5,-99)\n@COLOR(1)\n"},
        {"wait below bar 0, level 0", 480, {}, 0, 0, "@STARTUP(1)\n@WAIT(0)\n@WAIT(-2000000000)\n@COLOR(1)\n"},
        {"no divisions", 0, {}, 100000, 1, "@STARTUP(1)\n@ENDWAIT\n@REST(5)\n@WAIT(9)\n@FADE(1,2,3)\n@INKEY(50)\n@COLOR(1)\n"},
        {"zero numerator", 480, {{0, 0, 4}}, 100000, 1, "@STARTUP(1)\n@ENDWAIT\n@WAIT(99)\n@COLOR(1)\n"},
        {"huge values", 1, {{0, 1, 128}}, INT32_MAX - 1, 1,
         "@STARTUP(1)\n@WAIT(2000000000,2000000000)\n@REST(2000000000,2000000000)\n@INKEY(2000000000)\n"
         "@FADE(1,2,2000000000)\n@ENDWAIT\n@WMODE(255)\n@COLOR(1)\n@WAIT(1)\n@COLOR(2)\n"},
        {"huge values, level 2", 32767, {{0, 255, 1}}, INT32_MAX - 1, 2,
         "@STARTUP(1)\n@WAIT(99999999999,99999999999)\n@REST(99999999999,-99999999999)\n@FADE(1,2,99999999999)\n"
         "@ENDWAIT\n@COLOR(1)\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        TearDown();
        SetUp();
        make_song(r.divisions, r.sigs, r.end);
        set_option("d=" + std::to_string(r.level));
        std::string script = r.script;
        EXPECT_TRUE(finishes_within(20, [&] {
            if (import(script) != 1) _exit(2);
            int32_t last = 0;
            for (midi_event_node* p = c->readmidi->event_list_head; p != nullptr; p = p->next) {
                if (p->event.time < last) _exit(3);
                last = p->event.time;
            }
            if (commands_of(WRD_COLOR).empty()) _exit(4);
        }));
    }
}

}  // namespace
