// The WRD script reader: tokens, spellings, remarks, lyrics, the command set
// with its argument cutting and defaults, and how a script is found.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/input/message_capture.h"
#include "tests/input/wrd_test_support.h"

using namespace wrd_test;

namespace {

// Stands in the expected values wherever an optional argument was not given.
constexpr int NOARG = WRD_NOARG;
// Without another step setting, the end of a script line moves the time on by this much, so
// expected times are multiples of it.
constexpr int32_t BAR = 1920;  // 480 divisions, 4/4

// Adds nothing to WrdTest; the type only gives these tests their own suite name.
class WrdReadTest : public WrdTest {};

TEST_F(WrdReadTest, EquivalentSpellingsGiveTheSameEvent) {
    for (const char* spelling : {"@COLOR(3)", "@color 3", "@C(3)", "@COLOR 3", "@COLOR\t 3", "@cOlOr3"}) {
        SCOPED_TRACE(spelling);
        // Each spelling gets a new song, so that commands() holds only the events of that one
        // script.
        make_song();
        ASSERT_EQ(import(std::string("@STARTUP(1)\n") + spelling + "\n"), 1);
        std::vector<command> want{{0, WRD_STARTUP, {1}}, {BAR, WRD_COLOR, {3}}};
        EXPECT_EQ(commands(), want);
    }
}

TEST_F(WrdReadTest, ScriptWithoutStartupGetsOneAtTimeZero) {
    struct row {
        const char* script;
        std::vector<command> want;
    } rows[] = {
        {"hello\n@COLOR(1)\n", {{0, WRD_STARTUP, {0}}, {0, WRD_LYRIC, {1}}, {0, WRD_LINE_END, {NOARG}}, {BAR, WRD_COLOR, {1}}}},
        {"\n@COLOR(1)\n", {{0, WRD_STARTUP, {0}}, {0, WRD_LYRIC, {1}}, {0, WRD_LINE_END, {NOARG}}, {BAR, WRD_COLOR, {1}}}},
        {"@COLOR(1)\n", {{0, WRD_STARTUP, {0}}, {0, WRD_COLOR, {1}}}},
        {"^STARTUP(2)\n", {{0, WRD_STARTUP, {0}}}},
    };
    // The added STARTUP takes no time: the first line of the script still plays at 0, and only its
    // line end leads to BAR. An empty line counts as a lyric with a line end. ^STARTUP is not
    // accepted as a startup, so its row keeps only the added one, with argument 0.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.script);
        make_song();
        message_capture mc(c);
        ASSERT_EQ(import(r.script), 1);
        EXPECT_EQ(commands(), r.want);
        EXPECT_EQ(mc.count("WRD: No @STARTUP"), 1);
    }
}

TEST_F(WrdReadTest, SemicolonAtTheEndJoinsTheNextLine) {
    // Only a ";" right before the line feed joins; elsewhere it separates.
    ASSERT_EQ(import("@STARTUP(1)\n@COLOR(1);\n@COLOR(2)\n@COLOR(3)\n@COLOR(4) ;\n@COLOR(5) ; \n@COLOR(6)\n"), 1);
    // COLOR 2 shares the bar of COLOR 1, and COLOR 5 that of COLOR 4, since a space before the
    // semicolon does no harm. The space after the last semicolon breaks the join, so COLOR 6 moves
    // on to bar 4.
    std::vector<command> want{{BAR, WRD_COLOR, {1}},     {BAR, WRD_COLOR, {2}},     {2 * BAR, WRD_COLOR, {3}},
                              {3 * BAR, WRD_COLOR, {4}}, {3 * BAR, WRD_COLOR, {5}}, {4 * BAR, WRD_COLOR, {6}}};
    EXPECT_EQ(after_startup(commands()), want);
}

TEST_F(WrdReadTest, RemarksUnknownNamesAndCommandKinds) {
    message_capture mc(c);
    ASSERT_EQ(import("@STARTUP(1)\n"
                     "@COLOR(1) after it\n"
                     "@ZZZ(1,2)\n"
                     "^ZZZ(1)\n"
                     "@FONTM(1)\n"
                     "^PAL(1,2)\n"
                     "^PAL 1,2\n"
                     " @COLOR(4)\n"
                     "@COLOR(5) @COLOR(6)\n"
                     "@COLOR 7 @COLOR(8)\n"),
              1);
    std::vector<command> got = after_startup(commands());
    ASSERT_EQ(got.size(), 9u);
    EXPECT_EQ(got[0], (command{BAR, WRD_COLOR, {1}}));
    EXPECT_EQ(got[1].code, WRD_REM);
    EXPECT_EQ(text(got[1].values[0]), "after it");
    EXPECT_EQ(got[2].time, 2 * BAR);
    EXPECT_EQ(text(got[2].values[0]), "ZZZ(1,2)");
    EXPECT_EQ(got[3], (command{5 * BAR, WRD_E_PAL, {1, 2}}));
    // A line that starts with a space is a text line.
    EXPECT_EQ(got[4].code, WRD_LYRIC);
    EXPECT_EQ(text(got[4].values[0]), " @COLOR(4)");
    EXPECT_EQ(got[5], (command{7 * BAR, WRD_LINE_END, {NOARG}}));
    EXPECT_EQ(got[6], (command{8 * BAR, WRD_COLOR, {5}}));
    EXPECT_EQ(got[7], (command{8 * BAR, WRD_COLOR, {6}}));
    // Without parentheses the rest of the line is the argument text.
    EXPECT_EQ(got[8], (command{9 * BAR, WRD_COLOR, {7}}));
    EXPECT_EQ(mc.count("WRD: Unknown WRD command at line 4 (Ignored)"), 1);
    EXPECT_EQ(mc.count("WRD: Unknown WRD command at line 7 (Ignored)"), 1);
    int unknown = 0;
    // Counts the warning whatever its line, so that a third one, say for @ZZZ or @FONTM, would
    // fail the test.
    for (const auto& m : mc.messages()) unknown += m.text.find("Unknown WRD command") != std::string::npos;
    EXPECT_EQ(unknown, 2);
}

TEST_F(WrdReadTest, ColonBetweenCommandsFollowsTheMimpiLevel) {
    const std::string script = "@STARTUP(1)\n@COLOR(1):@COLOR(2)\n";
    {
        // The option has to be set before the import. At this level the colon does not separate
        // commands, and the rest of the line is kept as a remark.
        set_option("d=0");
        message_capture mc(c);
        ASSERT_EQ(import(script), 1);
        std::vector<command> got = after_startup(commands());
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0], (command{BAR, WRD_COLOR, {1}}));
        EXPECT_EQ(text(got[1].values[0]), ":@COLOR(2)");
        EXPECT_FALSE(mc.contains("MIMPI"));
    }
    // Starts again with a new context to get rid of d=0. The block above has ended by now, so its
    // capture is gone before the context it was made for; the next capture must be made after
    // SetUp.
    TearDown();
    SetUp();
    message_capture mc(c);
    ASSERT_EQ(import(script), 1);
    std::vector<command> want{{BAR, WRD_COLOR, {1}}, {BAR, WRD_COLOR, {2}}};
    EXPECT_EQ(after_startup(commands()), want);
    EXPECT_EQ(mc.count("WRD: Try to emulate bug of MIMPI at line 2"), 1);
}

TEST_F(WrdReadTest, EndOfFileByteEndsTheScriptAfterItsToken) {
    struct row {
        const char* script;
        std::vector<int> codes;
    } rows[] = {
        {"@STARTUP(1)\nab\x1a cd\n@COLOR(1)\n", {WRD_STARTUP, WRD_LYRIC, WRD_LINE_END}},
        {"@STARTUP(1)\n@COLOR 5\x1a@COLOR(6)\n@COLOR(7)\n", {WRD_STARTUP, WRD_COLOR}},
        {"@STARTUP(1)\n@COLOR(5\x1a)\n", {WRD_STARTUP, WRD_COLOR}},
        {"@STARTUP(1)\n\x1a@COLOR(5)\n", {WRD_STARTUP}},
    };
    // What was read before the byte still counts: "ab" keeps its lyric and line end, and
    // "@COLOR(5" is accepted without its closing parenthesis. Everything after the byte is lost,
    // including later lines.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.script);
        make_song();
        ASSERT_EQ(import(r.script), 1);
        std::vector<int> codes;
        // Only the codes are compared, since the question is which events survive and not their
        // values.
        for (const auto& x : commands()) codes.push_back(x.code);
        EXPECT_EQ(codes, r.codes);
    }
}

TEST_F(WrdReadTest, WholeLineLyrics) {
    ASSERT_EQ(import("@STARTUP(1)\nab;\ncd\nef\r\n"), 1);
    // Each entry is the time, a colon and the text. "ab;" joins the next line, so "ab" and "cd"
    // share 1920, and the carriage return after "ef" is not part of the lyric.
    EXPECT_EQ(lyrics(), (std::vector<std::string>{"1920:ab", "1920:cd", "3840:ef"}));
    std::vector<command> ends = commands_of(WRD_LINE_END);
    // Three text lines give two line ends, because the joined line has none of its own.
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[0].time, BAR);
    EXPECT_EQ(ends[1].time, 2 * BAR);
}

TEST_F(WrdReadTest, UnitLyricsOneStepPerUnit) {
    // @WMODE(11,1): steps of 240 ticks, lyrics one unit at a time.
    struct row {
        const char* lines;
        std::vector<std::string> lyrics;
        std::vector<int32_t> line_ends;
    } rows[] = {
        {"a_b\nxy;\nz\n", {"2160:a", "2640:b", "3120:x", "3360:y", "3600:z"}, {2880, 3840}},
        // A group is one unit; an escaped byte is shown and then read again.
        {"|ab|c\\d\n", {"2160:ab", "2400:c", "2640:d", "2880:d"}, {3120}},
        {"|a\\|b|c\n", {"2160:a\\|b", "2400:c"}, {2640}},
        // Two-byte Shift-JIS characters; a lead byte at the very end ends the
        // line without a line end.
        {"\x82\xa0x\n", {"2160:\x82\xa0", "2400:x"}, {2640}},
        {"x\x82\n", {"2160:x"}, {}},
    };
    // The @WMODE line starts at 1920 and ends with one new step, so the first unit falls at 2160.
    // In "a_b" the underscore shows nothing but uses up 2400, which puts b at 2640 and the line
    // end at 2880. The line end takes a step too, so x comes at 3120. After "xy;" there is no line
    // end, and z follows y directly at 3600.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.lines);
        make_song();
        ASSERT_EQ(import(std::string("@STARTUP(1)\n@WMODE(11,1)\n") + r.lines), 1);
        // Inside a group an escaped bar does not close it, and the backslash stays in the text. A
        // two-byte character takes one step like any other unit.
        EXPECT_EQ(lyrics(), r.lyrics);
        std::vector<int32_t> ends;
        for (const auto& x : commands_of(WRD_LINE_END)) ends.push_back(x.time);
        EXPECT_EQ(ends, r.line_ends);
    }
}

TEST_F(WrdReadTest, CommandArgumentsDefaultsAndDroppedForms) {
    // Each row is one line read after @STARTUP(1). Commands with too few required arguments are
    // dropped, as @LOCATE(10) is, while surplus ones are cut: @GMOVE keeps 9 of 10. @LOCATE with a
    // semicolon swaps its two values. @PAL stores the palette number first, 0 unless given with
    // "#", and then needs 16 hexadecimal colours; 15 of them drop the command.
    struct row {
        const char* line;
        // Empty when the line must leave no event at all.
        std::vector<command> want;  // at time BAR
    } rows[] = {
        {"@LOCATE(10,5)", {{BAR, WRD_LOCATE, {10, 5}}}},
        {"@LOCATE(10;5)", {{BAR, WRD_LOCATE, {5, 10}}}},
        {"@LOCATE(10)", {}},
        {"@PAL(0,1,2,3,4,5,6,7,8,9,a,b,c,d,e,f)", {{BAR, WRD_PAL, {0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}}}},
        {"@PAL(0,1,2,3,4,5,6,7,8,9,a,b,c,d,e)", {}},
        {"@PAL(#3,fff,,2,3,4,5,6,7,8,9,a,b,c,d,e,f)",
         {{BAR, WRD_PAL, {3, 0xfff, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}}}},
        {"@TCLS(1,1,80,25,0,0)", {{BAR, WRD_TCLS, {1, 1, 80, 25, 0, 32}}}},
        {"@TCLS(2,3,40,5,1,)", {{BAR, WRD_TCLS, {2, 3, 40, 5, 1, 32}}}},
        {"@TCLS()", {{BAR, WRD_TCLS, {1, 1, 80, 25, 0, 32}}}},
        {"@SCROLL(,,,,-1)", {{BAR, WRD_SCROLL, {1, 1, 80, 25, 1, 0, 32}}}},
        {"@GCIRCLE(1,2,3,4)", {}},
        {"@GCIRCLE(1,2,3,4,5)", {{BAR, WRD_GCIRCLE, {1, 2, 3, 4, 5, 0}}}},
        {"@GLINE(1,2,3)", {}},
        {"@GMOVE(1,2,3,4,5,6,7,8,9,10)", {{BAR, WRD_GMOVE, {1, 2, 3, 4, 5, 6, 7, 8, 9}}}},
        {"@GSCREEN(1.2)", {{BAR, WRD_GSCREEN, {1, 2}}}},
        {"@GSCREEN(1)", {}},
        {"@GINIT", {{BAR, WRD_GINIT, {0}}}},
        {"@FADE(1,2,0)", {{BAR, WRD_FADE, {1, 2, 0}}}},
        {"@INKEY(0)", {}},
        {"@COLOR(-1)", {{BAR, WRD_COLOR, {65535}}}},
        // Numbers saturate instead of overflowing.
        {"@COLOR(99999999999)", {{BAR, WRD_COLOR, {0xffff}}}},
        {"@COLOR(-99999999999)", {{BAR, WRD_COLOR, {0}}}},
        {"@MIDI(1,ff,-a)", {{BAR, WRD_HEX_DATA, {1, 255, 65526, 0}}}},
        {"@MIDI(1,2,3,4,5,6,7,8,9,a,b,c,d,e,f,10,11,12,13,14,15,16,17,18,19,1a,1b,1c,1d,1e,1f,20,21)",
         {{BAR, WRD_HEX_DATA, {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,
                               18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 0}}}},
        {"^FONTP(1,2,3)", {}},
        {"^FONTP(1,2,3,$10)", {{BAR, WRD_E_FONTP, {1, 2, 3, 16}}}},
        {"^VSGE(5)", {{BAR, WRD_E_VSGE, {5, NOARG, NOARG, NOARG}}}},
        {"^VSRES", {{BAR, WRD_E_VSRES, {NOARG}}}},
        {"^TSCRL", {{BAR, WRD_E_TSCRL, {NOARG}}}},
        {"^REGSAVE(1)", {}},
        {"^REGSAVE(1,2)",
         {{BAR, WRD_E_REGSAVE, {1, 2, NOARG, NOARG, NOARG, NOARG, NOARG, NOARG, NOARG, NOARG, NOARG, NOARG, NOARG,
                                NOARG, NOARG, NOARG, NOARG}}}},
        {"^XCOPY(1,2,3,4,5,6,7,8)", {}},
        {"^XCOPY(1,2,3,4,5,6,7,8,9)", {{BAR, WRD_E_XCOPY, {1, 2, 3, 4, 5, 6, 7, 8, 9, NOARG, NOARG, NOARG, NOARG, NOARG}}}},
        {"^SCROLL(1,2)", {{BAR, WRD_E_SCROLL, {1, 2}}}},
        {"@STOP", {{BAR, -1, {}}}},
        {"@LOOP(3)", {}},
        {"@SCREEN(3)", {}},
    };
    // The @COLOR and @MIDI rows show how negative and huge numbers end up in 16 bits: -1 becomes
    // 65535 and hexadecimal -a becomes 65536 - 10 = 65526. The huge values fit a 32-bit limit
    // followed by keeping the low 16 bits: 0x7fffffff leaves 0xffff and 0x80000000 leaves 0.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.line);
        make_song();
        ASSERT_EQ(import(std::string("@STARTUP(1)\n") + r.line + "\n"), 1);
        // The number of stored values is compared too. @MIDI keeps at most 32 bytes and adds a
        // closing 0, so the 33 given there become 33 values with the last byte lost. Several ^
        // commands are padded with NOARG to a fixed length, 17 for ^REGSAVE and 14 for ^XCOPY.
        EXPECT_EQ(after_startup(commands()), r.want);
    }
}

TEST_F(WrdReadTest, TextValuesAndMag) {
    ASSERT_EQ(import("@STARTUP(1)\n@MAG(,1,2)\n@MAG(pic.mag)\n@MAG(b.mag,3,,2,1)\n@ESC(2J)\n@PATH(pics/)\n"), 1);
    std::vector<command> got = after_startup(commands());
    // Five commands follow the startup but four events are expected: @MAG without a file name is
    // dropped.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].code, WRD_MAG);
    EXPECT_EQ(text(got[0].values[0]), "pic.mag");
    // The first value refers to the stored text and is checked through text(), so the comparison
    // starts behind it. Left out, the two positions stay NOARG while the last two values default
    // to 1 and 0.
    EXPECT_EQ(std::vector<int>(got[0].values.begin() + 1, got[0].values.end()), (std::vector<int>{NOARG, NOARG, 1, 0}));
    EXPECT_EQ(text(got[1].values[0]), "b.mag");
    EXPECT_EQ(std::vector<int>(got[1].values.begin() + 1, got[1].values.end()), (std::vector<int>{3, NOARG, 2, 1}));
    EXPECT_EQ(got[2].code, WRD_ESC);
    EXPECT_EQ(text(got[2].values[0]), "2J");
    EXPECT_EQ(got[3].code, WRD_PATH);
    EXPECT_EQ(text(got[3].values[0]), "pics/");
    // Every stored text begins with the event type.
    for (string_table_node* n = c->readmidi->event_string_table.head->next; n != nullptr; n = n->next)
        EXPECT_EQ(static_cast<unsigned char>(n->string[0]), ME_WRD);
}

TEST_F(WrdReadTest, ScriptNameFollowsTheSongName) {
    // The extension is replaced from the last dot of the path, even when that dot is in a
    // directory name: "d.x/song" looks for "d.wrd". A name without a dot finds nothing. A capital
    // M in the song's extension is enough to ask for ".WRD", while a lower case ".mid" does not
    // find it, so the rows rely on a file system that tells case apart.
    struct row {
        const char* song;
        const char* script;  // written; empty: none
        bool found;
    } rows[] = {
        {"song.mid", "song.wrd", true},       {"SONG.MID", "SONG.WRD", true}, {"song.Mid", "song.WRD", true},
        {"song.mid", "song.WRD", false},      {"song.", "song.wrd", true},    {"d.x/song", "d.wrd", true},
        {"song", "song.wrd", false},
    };
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.song) + " -> " + r.script);
        // A new context for each row keeps events and script names of the previous one out of the
        // result.
        TearDown();
        SetUp();
        // Every row has its own directory, so a script written for an earlier row cannot be found
        // by a later one.
        const std::string sub = "r" + std::to_string(n++) + "/";
        // Also creates "d.x", which has to exist before the song of the "d.x/song" row can be
        // written there.
        std::filesystem::create_directories(dir / (sub + "d.x"));
        make_song(480, {}, 0, sub + r.song);
        write_file(dir / (sub + r.script), "@STARTUP(7)\n");
        EXPECT_EQ(import_wrd_file(c, song_.c_str()), r.found ? 1 : 0);
        // The return value alone would not show that the script was really read; its STARTUP event
        // does.
        EXPECT_EQ(commands_of(WRD_STARTUP).size(), r.found ? 1u : 0u);
    }
}

TEST_F(WrdReadTest, ForcedAndFallbackScripts) {
    make_song();
    write_file(dir / "song.wrd", "@STARTUP(1)\n");
    write_file(dir / "other.wrd", "@STARTUP(2)\n");
    // "F" names a script that wins over the song's own. The two files differ in their STARTUP
    // argument, so 2 proves that other.wrd was read although song.wrd exists.
    set_option("F=" + (dir / "other.wrd") + ",p=" + (dir / "pics"));
    ASSERT_EQ(import_wrd_file(c, song_.c_str()), 1);
    EXPECT_EQ(commands_of(WRD_STARTUP), (std::vector<command>{{0, WRD_STARTUP, {2}}}));
    // The default path comes first in the search path, then the song's directory.
    ASSERT_NE(c->wrd->wrd_path_table.head, nullptr);
    EXPECT_STREQ(c->wrd->wrd_path_table.head->string, (dir / "pics").c_str());

    // The forced name must be gone before the fallback is tried, hence the new context.
    TearDown();
    SetUp();
    make_song(480, {}, 0, "none.mid");
    write_file(dir / "other.wrd", "@STARTUP(2)\n");
    // "f" only helps when the song has no script of its own, and nothing here is named none.wrd.
    set_option("f=" + (dir / "other.wrd"));
    ASSERT_EQ(import_wrd_file(c, song_.c_str()), 1);
    EXPECT_EQ(commands_of(WRD_STARTUP), (std::vector<command>{{0, WRD_STARTUP, {2}}}));

    // When nothing opens, both names are dropped for the rest of the run.
    std::filesystem::remove(dir / "other.wrd");
    // The context is kept this time, so the fallback name is still set but its file is gone.
    make_song(480, {}, 0, "none.mid");
    EXPECT_EQ(import_wrd_file(c, song_.c_str()), 0);
    EXPECT_EQ(c->wrd->fallback_file_name, nullptr);
    EXPECT_EQ(c->wrd->forced_file_name, nullptr);
}

TEST_F(WrdReadTest, LongLinesGoOnAsTheNextLine) {
    // "@COLOR(1)" has 9 characters and the padding 245, exactly 254 together, so the cut falls
    // right before "@COLOR(2)". Changing either length would split a command or leave spaces at
    // the start of the next line, which would make it a text line.
    std::string line = "@COLOR(1)" + std::string(245, ' ') + "@COLOR(2)\n";
    ASSERT_EQ(import("@STARTUP(1)\n" + line), 1);
    // The line is cut after 254 characters, which end with a step as a line
    // of their own; the rest is read as the next line.
    std::vector<command> want{{BAR, WRD_COLOR, {1}}, {2 * BAR, WRD_COLOR, {2}}};
    EXPECT_EQ(after_startup(commands()), want);
}

}  // namespace
