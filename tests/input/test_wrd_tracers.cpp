// Delivery of played WRD events to the tracer, the WRD search path and file
// opening, and the exact output of the dumb tracer (message lines) and the
// TTY tracer (bytes on standard output).
#include <gtest/gtest.h>

#include <cstring>

#include "core/controls.h"
#include "tests/input/message_capture.h"
#include "tests/input/wrd_test_support.h"

using namespace wrd_test;

namespace {

constexpr int NOARG = WRD_NOARG;

// A tracer that records what it is given.
struct recorded {
    // Code and values are kept side by side so that a test can check what was delivered and in
    // which order.
    int cmd;
    std::vector<int> values;
};
// These records are file variables because the tracer callbacks are plain functions with no
// pointer to the fixture. SetUp empties both, so a test sees only its own calls.
std::vector<recorded> applied;
std::vector<std::pair<int, int>> sherried;
// The arguments are copied out by count, so a record stays valid after the caller reuses its
// array.
void rec_apply(mldn_struct*, int cmd, int argc, int args[]) { applied.push_back({cmd, std::vector<int>(args, args + argc)}); }
void rec_sherry(mldn_struct*, int a, int b) { sherried.emplace_back(a, b); }
int rec_open(mldn_struct*, char*) { return 0; }
void rec_none(mldn_struct*) {}
wrd_tracer recorder = {"recorder", 'r', 1, rec_open, rec_apply, rec_sherry, rec_none, nullptr, rec_none, rec_none};

class WrdTracerTest : public WrdTest {
protected:
    void SetUp() override {
        WrdTest::SetUp();
        applied.clear();
        sherried.clear();
        // Set again for each test, since one test clears the flag on this shared tracer and would
        // otherwise silence it for those after it.
        recorder.opened = 1;
    }
    // The TTY tracer is only marked as not open, because ending and closing it writes bytes to
    // standard output. All of this runs before the base class tears down the context that close()
    // still needs.
    void TearDown() override {
        dumb_wrdt_mode.close(c);
        tty_wrdt_mode.opened = 0;
        c->wrd->current_wrdt = &null_wrdt_mode;
        WrdTest::TearDown();
    }

    // Stores the texts as a song's string events; returns their indexes.
    std::vector<int> strings(const std::vector<std::string>& texts) {
        readmidi_read_init(c);
        std::vector<int> idx;
        for (const auto& t : texts) {
            midi_event ev{};
            readmidi_make_string_event(c, ME_WRD, t.c_str(), &ev, 0);
            // The event holds the index split into a low and a high byte: index 300 is stored as a
            // = 44 and b = 1, and 44 + 256 gives 300 again.
            idx.push_back(ev.a + 256 * ev.b);
        }
        readmidi_module* m = c->readmidi;
        m->event_string_count = static_cast<int32_t>(m->event_string_table.nstring);
        m->event_string_array = make_string_array(c, &m->event_string_table);
        return idx;
    }

    // Plays one command as the player delivers it: its values but the last
    // as arguments, then the command.
    void play(int cmd, const std::vector<int>& values) {
        // Writing i + 1 < size() instead of i < size() - 1 keeps an empty list from wrapping round
        // to a huge unsigned bound. For WRD_FADE with {1, 2, 3} this sends arguments 1 and 2, and
        // the line below sends the command with 3.
        for (size_t i = 0; i + 1 < values.size(); i++) wrd_midi_event(c, WRD_ARGUMENT, values[i]);
        wrd_midi_event(c, cmd, values.empty() ? NOARG : values.back());
    }

    // The recorder skips open() because SetUp has already set its flag. A failed ASSERT leaves
    // only this function, so the calling test carries on.
    void use(wrd_tracer* t) {
        c->wrd->current_wrdt = t;
        if (t != &recorder) {
            ASSERT_EQ(t->open(c, nullptr), 0);
        }
    }
};

TEST_F(WrdTracerTest, CommandsReachTheTracerWhole) {
    use(&recorder);
    play(WRD_FADE, {1, 2, 3});
    // This argument has no command after it. Had it survived the reset, the COLOR below would
    // arrive as {7, 3} instead of {3}.
    wrd_midi_event(c, WRD_ARGUMENT, 7);
    wrd_midi_event(c, -1, -1);  // a new song: what was collected is dropped
    play(WRD_COLOR, {3});
    // The longest command (32 arguments and its value) fits; more arguments
    // are dropped, the command's own value is kept.
    std::vector<int> many;
    // play() turns these 40 values into 39 arguments, 0 to 38, and the command's own value 39.
    // Arguments 0 to 31 are kept and 32 to 38 dropped, so 39 lands at index 32.
    for (int i = 0; i < 40; i++) many.push_back(i);
    play(WRD_HEX_DATA, many);
    ASSERT_EQ(applied.size(), 3u);
    EXPECT_EQ(applied[0].cmd, WRD_FADE);
    EXPECT_EQ(applied[0].values, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(applied[1].values, (std::vector<int>{3}));
    ASSERT_EQ(applied[2].values.size(), 33u);
    EXPECT_EQ(applied[2].values[31], 31);
    EXPECT_EQ(applied[2].values[32], 39);

    // Nothing reaches a tracer that is not open, nor the null tracer.
    recorder.opened = 0;
    play(WRD_COLOR, {1});
    use(&null_wrdt_mode);
    // Opening the null tracer succeeds and yet leaves it marked as not open, so the COLOR below
    // takes the same closed path as the one before.
    EXPECT_EQ(null_wrdt_mode.opened, 0);
    play(WRD_COLOR, {1});
    EXPECT_EQ(applied.size(), 3u);
}

TEST_F(WrdTracerTest, SherryIndexesAreChecked) {
    use(&recorder);
    wrd_sherry_event(c, 0);  // no table
    // Each entry takes two numbers, so four numbers make a count of 2. Index 1 reads 20 and 21 and
    // hands them over in reverse, as (21, 20).
    uint16_t table[4] = {10, 11, 20, 21};
    c->wrd->sherry_table = table;
    c->wrd->sherry_count = 2;
    // Only 1 is in range. 2 equals the count and is the first index past the end, -1 lies below
    // the table, and 1 << 20 is far beyond it.
    for (int i : {1, 2, -1, 1 << 20}) wrd_sherry_event(c, i);
    // The table lives on this function's stack, so the context must let go of it before the test
    // returns.
    c->wrd->sherry_table = nullptr;
    c->wrd->sherry_count = 0;
    EXPECT_EQ(sherried, (std::vector<std::pair<int, int>>{{21, 20}}));
}

TEST_F(WrdTracerTest, SearchPathForFilesAScriptNames) {
    wrd_add_default_path(c, "/pics");
    wrd_add_default_path(c, "/pics");
    // The song lies inside an archive, so wrd_init_path derives two places from its name: the
    // archive's root, "/songs/a.zip#", and the song's own directory in it, "/songs/a.zip#x/".
    c->readmidi->current_file_info = get_midi_file_info(c, "/songs/a.zip#x/song.mid", 1);
    wrd_init_path(c);
    std::vector<std::string> paths;
    for (string_table_node* n = c->wrd->wrd_path_table.head; n != nullptr; n = n->next) paths.push_back(n->string);
    EXPECT_EQ(paths, (std::vector<std::string>{"/pics", "/songs/a.zip#", "/songs/a.zip#x/"}));
    // The default table keeps both copies of "/pics". The duplicate is dropped only when the
    // search path is built from it.
    EXPECT_EQ(c->wrd->wrd_default_path_table.nstring, 2u);
    EXPECT_EQ(wrd_add_path(c, "/pics", 0), 0);
    // A relative path is taken from the archive's root and not from the song's directory, hence
    // "/songs/a.zip#img/" below. The result is 1 for a path that was added and 0 for one already
    // present.
    EXPECT_EQ(wrd_add_path(c, "img/", 0), 1);
    paths.clear();
    for (string_table_node* n = c->wrd->wrd_path_table.head; n != nullptr; n = n->next) paths.push_back(n->string);
    EXPECT_EQ(paths.back(), "/songs/a.zip#img/");
}

TEST_F(WrdTracerTest, FilesAScriptNamesOpenAsPlainFilesOnly) {
    std::filesystem::create_directories(dir / "pics");
    write_file(dir / "pics/pic.mag", "MAKI");
    make_song();
    wrd_add_default_path(c, (dir / "pics").c_str());
    wrd_init_path(c);
    // The picture is in a subdirectory and not beside the song, so the bare name is found through
    // the default path added above.
    tf_handle* tf = wrd_open_file(c, "pic.mag");
    ASSERT_NE(tf, nullptr);
    char buf[4];
    EXPECT_EQ(tf_read(c, buf, 1, 4, tf), 4);
    close_file(c, tf);
    EXPECT_EQ(wrd_open_file(c, "missing.mag"), nullptr);

    // A name of command form is a file name like any other: nothing runs.
    const std::string marker = dir / "ran";
    // Both pipe spellings are tried, with the bar at the end and at the start. Whether a handle
    // comes back does not matter, only that the marker file never appears.
    for (std::string name : {"touch " + marker + " |", "|touch " + marker}) {
        tf_handle* t = wrd_open_file(c, name.c_str());
        if (t != nullptr) close_file(c, t);
        EXPECT_FALSE(std::filesystem::exists(marker)) << name;
    }
}

TEST_F(WrdTracerTest, DumbTracerLines) {
    std::vector<int> s = strings({"2J", "prog", "a.mag", "x", "p/", "p.pld", "hi there", "r", "lyric"});
    use(&dumb_wrdt_mode);
    // A palette command carries 17 values, a palette number and 16 colours. They are printed as
    // three hex digits, so 0x777 shows as 777 and the last value, 16, as 010.
    std::vector<int> pal{1, 0x777};
    for (int i = 2; i < 17; i++) pal.push_back(i);
    // Text values are given as indexes from strings(), and NOARG is shown as *. GMOVE is handed
    // nine values, of which the line shows the first seven.
    struct row {
        int cmd;
        std::vector<int> values;
        const char* line;  // null: shows nothing
    } rows[] = {
        {WRD_LYRIC, {s[8]}, "lyric"},
        {WRD_COLOR, {3}, "@COLOR(3)"},
        {WRD_ESC, {s[0]}, "@ESC(2J)"},
        {WRD_EXEC, {s[1]}, "@EXEC(prog)"},
        {WRD_FADE, {1, 2, 3}, "@FADE(1,2,3)"},
        {WRD_GCIRCLE, {1, 2, 3, 4, 5, 6}, "@GCIRCLE(1,2,3,4,5,6)"},
        {WRD_GCLS, {2}, "@GCLS(2)"},
        {WRD_GINIT, {0}, "@GINIT()"},
        {WRD_GLINE, {1, 2, 3, 4, 5, 6, 7}, "@GLINE(1,2,3,4,5,6,7)"},
        {WRD_GMODE, {1}, "@GMODE(1)"},
        {WRD_GMOVE, {1, 2, 3, 4, 5, 6, 7, 8, 9}, "@GMOVE(1,2,3,4,5,6,7)"},
        {WRD_GON, {1}, "@GON(1)"},
        {WRD_GSCREEN, {1, 2}, "@GSCREEN(1,2)"},
        {WRD_LOCATE, {10, 5}, "@LOCATE(10,5)"},
        {WRD_MAG, {s[2], NOARG, 5, 1, 0}, "@MAG(a.mag,*,5,1,0)"},
        {WRD_PAL, pal, "@PAL(001,777,002,003,004,005,006,007,008,009,00a,00b,00c,00d,00e,00f,010)"},
        {WRD_PALCHG, {s[3]}, "@PALCHG(x)"},
        {WRD_PALREV, {1}, "@PALREV(1)"},
        {WRD_PATH, {s[4]}, "@PATH(p/)"},
        {WRD_PLOAD, {s[5]}, "@PLOAD(p.pld)"},
        {WRD_REM, {s[6]}, "@REM hi there"},
        {WRD_REMARK, {s[7]}, "@REMARK(r)"},
        {WRD_SCROLL, {1, 1, 80, 25, 0, 0, 32}, "@SCROLL(1,1,80,25,0,0,32)"},
        {WRD_STARTUP, {65535}, "@STARTUP(65535)"},
        {WRD_TCLS, {1, 1, 80, 25, 0, 32}, "@TCLS(1,1,80,25,0,32)"},
        {WRD_TON, {1}, "@TON(1)"},
        {WRD_FADESTEP, {3, 12}, "@FADESTEP(3/12)"},
        {WRD_E_FONTM, {NOARG}, "^FONTM(*)"},
        {WRD_E_FONTP, {1, 2, 3, 4}, "^FONTP(1,2,3,4)"},
        {WRD_E_PAL, {1, 2}, "^PAL(1,2)"},
        {WRD_E_VSGE, {5, NOARG, NOARG, NOARG}, "^VSGE(5,*,*,*)"},
        {WRD_E_TSCRL, {5}, "^TSCRL(5)"},
        {WRD_E_VSRES, {NOARG}, "^VSRES(*)"},
        {WRD_LINE_END, {NOARG}, nullptr},
        {WRD_MAG_PRELOAD, {s[2], NOARG, NOARG, 1, 0}, nullptr},
        {WRD_PLOAD_PRELOAD, {s[5]}, nullptr},
        {WRD_SKIP_START, {NOARG}, nullptr},
        {WRD_HEX_DATA, {1, 2, 0}, nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.cmd);
        // A new capture for each row makes the count of messages that row's alone, while the
        // tracer itself stays open across the rows.
        message_capture mc(c, 1);
        play(r.cmd, r.values);
        if (r.line == nullptr) {
            EXPECT_TRUE(mc.messages().empty());
            continue;
        }
        ASSERT_EQ(mc.messages().size(), 1u);
        EXPECT_EQ(mc.messages()[0].text, r.line);
        EXPECT_EQ(mc.messages()[0].type, msg_info);
        EXPECT_EQ(mc.messages()[0].level, level_normal);
    }
}

TEST_F(WrdTracerTest, DumbTracerMarksCommandsDuringInkey) {
    use(&dumb_wrdt_mode);
    message_capture mc(c, 1);
    // The marks go straight to standard output while the @INKEY lines go through the message
    // function, so both are watched. The second wait gets no INKEY_END, which is why begin is
    // counted twice and end once.
    std::string out = capture_stdout([&] {
        play(WRD_COLOR, {1});
        play(WRD_INKEY, {NOARG});
        play(WRD_LINE_END, {NOARG});
        play(WRD_MAG_PRELOAD, {0});
        play(WRD_COLOR, {2});
        play(WRD_INKEY_END, {NOARG});
        play(WRD_COLOR, {3});
        play(WRD_INKEY, {NOARG});
        play(WRD_STARTUP, {0});
        play(WRD_COLOR, {4});
    });
    EXPECT_EQ(out, "* * * * ");
    EXPECT_EQ(mc.count("@INKEY - begin"), 2);
    EXPECT_EQ(mc.count("@INKEY - end"), 1);
}

TEST_F(WrdTracerTest, TtyTracerBytes) {
    // The last literal is split because a hex escape takes in every hex digit that follows:
    // unsplit, the b would become part of the escape. The "7" and "8" below are split off for the
    // same reason.
    std::vector<int> s = strings({"abc", "2J", "2J\x1b]0;x\x07", "1;31m\x9b", "a\x1b[2Jb\tc\x07", "a\x1b" "b"});
    use(&tty_wrdt_mode);
    // Clearing columns 1 to 80 is expected to write 79 spaces on each line, while the request from
    // 0 to 500 is held to 80.
    const std::string cols79(79, ' '), cols80(80, ' ');
    std::string full = "\x1b[2m\x1b" "7\x1b[30m";
    for (int y = 1; y <= 25; y++) full += "\x1b[" + std::to_string(y) + ";1H" + cols79;
    full += "\x1b" "8\x1b[2m";
    // Fill character 27 is a control byte and comes out as a space. Rows 0 to 99 are held to 1 to
    // 25.
    std::string clamped = "\x1b" "7\x1b[41m";
    for (int y = 1; y <= 25; y++) clamped += "\x1b[" + std::to_string(y) + ";1H" + cols80;
    clamped += "\x1b" "8\x1b[2m";
    // The tracer is opened once for all rows, so their order matters: the "tcls" row sets colour
    // 2, and the two clears after it expect to end by restoring it with "\x1b[2m".
    struct row {
        const char* what;
        std::vector<std::pair<int, std::vector<int>>> cmds;
        std::string out;
    } rows[] = {
        {"remapped colour", {{WRD_COLOR, {17}}}, "\x1b[31m"},
        {"colour", {{WRD_COLOR, {1}}}, "\x1b[1m"},
        {"locate", {{WRD_LOCATE, {10, 5}}}, "\x1b[5;10H"},
        {"lyric and line end", {{WRD_LYRIC, {s[0]}}, {WRD_LINE_END, {NOARG}}}, "abc\n"},
        {"startup", {{WRD_STARTUP, {0}}}, "\x1b[0m\x1b[H\x1b[J"},
        {"escape", {{WRD_ESC, {s[1]}}}, "\x1b[2J"},
        {"escape with control bytes", {{WRD_ESC, {s[2]}}, {WRD_ESC, {s[3]}}}, ""},
        {"lyric with control bytes", {{WRD_LYRIC, {s[4]}}}, "a[2Jbc"},
        {"tcls", {{WRD_COLOR, {2}}, {WRD_TCLS, {1, 1, 80, 25, 0, 32}}}, full},
        {"tcls clamped", {{WRD_TCLS, {0, 0, 500, 99, 9, 27}}}, clamped},
        {"tcls reversed", {{WRD_TCLS, {10, 3, 5, 4, 1, '#'}}}, "\x1b" "7\x1b[31m\x1b[3;10H\x1b[4;10H\x1b" "8\x1b[2m"},
        {"not drawn", {{WRD_E_PAL, {1, 2}}, {WRD_GINIT, {0}}, {WRD_REM, {s[5]}}, {WRD_FADESTEP, {1, 12}}}, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        message_capture mc(c, 1);
        // Only the plays run inside the capture. The checks stay outside, as a failure printed in
        // there would end up in the captured bytes.
        std::string out = capture_stdout([&] {
            for (const auto& [cmd, v] : r.cmds) play(cmd, v);
        });
        EXPECT_EQ(out, r.out);
        // Messages of the TTY tracer wait for the detail level.
        EXPECT_TRUE(mc.messages().empty());
    }
    // The rows above ran at verbosity 1 and had to stay silent. At 3 the same tracer's messages
    // come through.
    message_capture mc(c, 3);
    std::string out = capture_stdout([&] {
        play(WRD_REM, {s[5]});
        play(WRD_INKEY, {NOARG});
        tty_wrdt_mode.end(c);
        tty_wrdt_mode.close(c);
    });
    EXPECT_EQ(out, "\x1b[0m\n\x1b[0m");
    // The text was stored with an escape byte between a and b, which is removed from messages just
    // as it is from lyrics.
    EXPECT_EQ(mc.count("@REM ab"), 1);
    EXPECT_EQ(mc.count("@INKEY - begin"), 1);
    for (const auto& m : mc.messages()) EXPECT_EQ(m.level, level_detail);
}

}  // namespace
