/*
 * Feeds configuration text and files to the reader and checks the return code, the exact messages
 * and the entries left in the instrument tables. The fixture records messages, replaces the
 * SoundFont hooks with fakes that log their arguments, and keeps its files in a temporary
 * directory. Tables outlive a read, so cases call mldn_free_config before the next text. Later
 * tests cover the error limit, nested and looping files, "opt" lines, the home directory file and
 * the cleanup. One test runs the whole program, and the last one feeds the reader random mixtures
 * of statements.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/common.h"
#include "app/config.h"
#include "app/melodune.h"
#include "core/url.h"
#include "instruments/instmap.h"
#include "instruments/instrum.h"
#include "tests/app/config_test_support.h"

namespace {

// Log shared by the fake hooks below, which are plain functions and cannot reach the fixture.
// SetUp clears it for each test.
std::vector<std::string> sf_calls;

SFInsts* fake_add_soundfont(mldn_struct*, const char* f, int order, int cutoff, int reso, int amp) {
    sf_calls.push_back("add " + std::string(f) + " " + std::to_string(order) + " " + std::to_string(cutoff) + " " +
                       std::to_string(reso) + " " + std::to_string(amp));
    return nullptr;
}
void fake_remove_soundfont(mldn_struct*, const char* f) { sf_calls.push_back("remove " + std::string(f)); }
int fake_exclude(mldn_struct*, int bank, int preset, int key) {
    sf_calls.push_back("exclude " + std::to_string(bank) + " " + std::to_string(preset) + " " + std::to_string(key));
    // Bank 99 stands for a failing exclusion, so that the reader's own message for that case can
    // be provoked.
    return bank == 99 ? 1 : 0;
}
int fake_order(mldn_struct*, int bank, int preset, int key, int order) {
    sf_calls.push_back("order " + std::to_string(bank) + " " + std::to_string(preset) + " " + std::to_string(key) +
                       " " + std::to_string(order));
    return 0;
}

class ConfigTest : public RecordingTest {
protected:
    void SetUp() override {
        RecordingTest::SetUp();
        // Lets the reader open the files that the tests write.
        url_add_module(c, &URL_module_file);
        sf_calls.clear();
        instrum_module* im = c->instrum;
        im->add_soundfont = fake_add_soundfont;
        im->remove_soundfont = fake_remove_soundfont;
        im->exclude_soundfont = fake_exclude;
        im->order_soundfont = fake_order;
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a string literal.
        char tmpl[] = "/tmp/mdcfgXXXXXX";
        dir_ = mkdtemp(tmpl);
    }
    void TearDown() override {
        // The tables are freed while the context still exists, and the files go before the
        // directory because rmdir fails on one that is not empty. A file written twice is listed
        // twice; the second unlink merely fails.
        mldn_free_config(c);
        for (const auto& f : files_) unlink(f.c_str());
        rmdir(dir_.c_str());
        RecordingTest::TearDown();
    }
    // The 1 marks the string as configuration text; the tests with real files pass 0 there.
    int read_text(const std::string& text) { return read_config_file(c, text.c_str(), 1, 0); }
    std::string write_file(const std::string& name, const std::string& text) {
        std::string path = dir_ + "/" + name;
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the reader opens it.
        std::ofstream(path) << text;
        files_.push_back(path);
        return path;
    }
    // There is no null check: the bank must have been created by a "bank" statement, or the test
    // crashes here.
    tone_bank_element& tone(int bank, int prog) { return c->instrum->tonebank[bank]->tone[prog]; }
    tone_bank_element& drum(int set, int key) { return c->instrum->drumset[set]->tone[key]; }

    std::string dir_;
    std::vector<std::string> files_;
};

const char* const P = "(configuration): line ";

}  // namespace

// Each case is one text with its result, its complete list of messages and an optional look at the
// tables. An erroneous line makes the result 1, but the lines after it are still read, as the
// checks on later entries show.
TEST_F(ConfigTest, StatementsTheirMessagesAndEntries) {
    struct Case {
        std::string text;
        int result;
        std::vector<std::string> messages;
        std::function<void()> check;
    };
    const std::vector<Case> cases = {
        {"bank 0\n0 piano.pat amp=120\n", 0, {}, [this] {
             EXPECT_STREQ(this->tone(0, 0).name, "piano.pat");
             EXPECT_EQ(this->tone(0, 0).amp, 120);
         }},
        {"progbase 1\nbank 0\n0 piano.pat\n128 last.pat\n", 1, {std::string(P) + "3: Program must be between 1 and 128"},
         [this] {
             EXPECT_STREQ(this->tone(0, 127).name, "last.pat");
             // Put back by hand, so that the cases after this one count from 0 again.
             this->c->instrum->progbase = 0;
         }},
        {"0 piano.pat\n", 1, {std::string(P) + "1: Must specify tone bank or drum set before assignment"}, nullptr},
        {"bank 5 10 flute.pat\n1 x.pat\n", 1, {std::string(P) + "2: Must specify tone bank or drum set before assignment"},
         [this] { EXPECT_STREQ(this->tone(5, 10).name, "flute.pat"); }},
        {"bank 5 10\nbank 5 x y.pat\n", 1,
         {std::string(P) + "1: syntax error", std::string(P) + "2: Program: Invalid value `x'"}, nullptr},
        {"bank 128\nbank -1\nbank\n", 1,
         {std::string(P) + "1: Tone bank must be between 0 and 127", std::string(P) + "2: Tone bank must be between 0 and 127",
          std::string(P) + "3: No bank number given"},
         nullptr},
        {"drumset 0\n35 kick.pat\ndrumset 2 36 snare.pat keep=loop\n200 x.pat\ndrumset 128\n", 1,
         {std::string(P) + "4: Drum number must be between 0 and 127",
          std::string(P) + "5: Drum set must be between 0 and 127"},
         [this] {
             EXPECT_STREQ(this->drum(0, 35).name, "kick.pat");
             EXPECT_STREQ(this->drum(2, 36).name, "snare.pat");
             // keep=loop is stored as its negative, a strip_loop of 0.
             EXPECT_EQ(this->drum(2, 36).strip_loop, 0);
         }},
        // Comments, blank lines, #extension lines.
        {"# a comment\n\n   \t\nbank 0\n#extension comm 3 Hello,World\n#extension bogus\n#comm 4 x\n", 0, {},
         [this] {
             // The comma in the text becomes a space.
             EXPECT_STREQ(this->tone(0, 3).comment, "Hello World");
             // Without the word #extension the line is an ordinary comment, and nothing is set.
             EXPECT_EQ(this->tone(0, 4).comment, nullptr);
         }},
        // Extreme numbers are refused without overflowing.
        {"drumset -2147483648\nmap sc55drum -2147483648 0 0 0\nprogbase 2147483647\nbank 0\n5 x.pat\n", 1,
         {std::string(P) + "1: Drum set must be between 0 and 127", std::string(P) + "2: Invalid parameter",
          std::string(P) + "5: Program must be between 2147483647 and 2147483774"},
         [this] { c->instrum->progbase = 0; }},
        {"bogus\n7\n", 1,
         {std::string(P) + "1: syntax error: unknown statement `bogus'",
          std::string(P) + "2: syntax error: unknown statement `7'"},
         nullptr},
        // Quoting and trailing comments.
        {"bank 0\n0 \"my patch.pat\" amp=50\n1 'a # b.pat'\n2 \"x.pat\"amp=1\n3 \"open.pat\n", 1,
         {std::string(P) +
          "4: there must be at least one whitespace between string terminator (\") and the next parameter"},
         [this] {
             EXPECT_STREQ(this->tone(0, 0).name, "my patch.pat");
             EXPECT_EQ(this->tone(0, 0).amp, 50);
             // A number sign inside quotes belongs to the name and starts no comment.
             EXPECT_STREQ(this->tone(0, 1).name, "a # b.pat");
             // The closing quote must be followed by a blank, so the whole line is refused and no
             // name is stored.
             EXPECT_EQ(this->tone(0, 2).name, nullptr);
             // A quote that is never closed is taken as an ordinary character of the name.
             EXPECT_STREQ(this->tone(0, 3).name, "\"open.pat");
         }},
        {"bank 0\n0 p.pat## amp=999\n1 q.pat#\n2 r.pat #amp=1\n3 s.pat#x\n", 0, {}, [this] {
             // A double number sign starts a comment even right after a word; had amp=999 been
             // read, it would have been out of range. A single one does so only after a blank,
             // which is why "q.pat#" and "s.pat#x" stay whole below.
             EXPECT_STREQ(this->tone(0, 0).name, "p.pat");
             // An amp of -1 means that none was given.
             EXPECT_EQ(this->tone(0, 0).amp, -1);
             EXPECT_STREQ(this->tone(0, 1).name, "q.pat#");
             EXPECT_EQ(this->tone(0, 2).amp, -1);
             EXPECT_STREQ(this->tone(0, 3).name, "s.pat#x");
         }},
        // Extension fields.
        {"bank 0\ntimeout 5 3\nlegato 5 1\nlevel 5 100\ncomm 200 x\ncomm 1\ntimeout 5 300\nlevel 5 -1\n", 1,
         {std::string(P) + "5: extension comm must be between 0 and 127", std::string(P) + "6: syntax error",
          std::string(P) + "7: extension timeout value must be between 0 and 127",
          std::string(P) + "8: extension level value must be between 0 and 127"},
         [this] {
             EXPECT_EQ(this->tone(0, 5).timeout, 3);
             EXPECT_EQ(this->tone(0, 5).legato, 1);
             EXPECT_EQ(this->tone(0, 5).tva_level, 100);
         }},
        {"timeout 5 3\nundef 5\ncopybank 1\naltassign 1\n", 1,
         {std::string(P) + "1: Must specify tone bank or drum set before assignment",
          std::string(P) + "2: Must specify tone bank or drum set before assignment",
          std::string(P) + "3: Must specify tone bank or drum set before assignment",
          std::string(P) + "4: Must specify tone bank or drum set before altassign"},
         nullptr},
        // Copies and undef.
        {"bank 1\n3 a.pat\n4 %font f.sf2 0 4\nbank 2\ncopybank 1\nundef 3\ncopybank 2\ncopybank 300\ncopydrumset\n", 1,
         {std::string(P) + "8: extension copybank must be between 0 and 127",
          std::string(P) + "9: No copydrumset number given"},
         [this] {
             // Undefining the copy in bank 2 must not touch the original in bank 1, so the two
             // banks may not share their strings.
             EXPECT_EQ(this->tone(2, 3).name, nullptr);
             EXPECT_EQ(this->tone(2, 3).comment, nullptr);
             EXPECT_STREQ(this->tone(1, 3).name, "a.pat");
             // Also survives "copybank 2" given inside bank 2, where source and target are the
             // same bank.
             EXPECT_STREQ(this->tone(2, 4).name, "f.sf2");
             EXPECT_EQ(this->tone(2, 4).source, source_font);
         }},
        // Alternate assignment.
        {"drumset 0\naltassign 42 44 46\naltassign 44-45\nbank 0\naltassign 1 2\n", 0,
         {std::string(P) + "5: Warning: Not a drumset altassign (ignored)"}, [this] {
             alternate_assign* a = this->c->instrum->drumset[0]->alternate_assign_list;
             ASSERT_NE(a, nullptr);
             // The newest group is at the head of the list. Key 44 is in both groups and finds the
             // later one, 44-45; key 46 is only in the older group behind it.
             EXPECT_EQ(find_altassign(this->c, a, 44), a);
             EXPECT_EQ(find_altassign(this->c, a, 46), a->next);
             ASSERT_EQ(this->messages.size(), 1u);
             EXPECT_EQ(this->messages[0].text, std::string(P) + "5: Warning: Not a drumset altassign (ignored)");
             // A warning does not count as an error, which is why this text returns 0.
             EXPECT_EQ(this->messages[0].type, msg_warning);
         }},
        // Maps.
        {"map sc88 8 5 0 6\nprogbase 1\nmap sc88drum 2 36 1 37\nmap xg 0 1 0 1\nmap bogus 1 2 3 4\nmap sc88 1 2 3\n"
         "map sc55 1 200 0 1\nprogbase x\n",
         1,
         {std::string(P) + "5: Invalid map name: bogus",
          std::string(P) + "6: syntax error", std::string(P) + "7: Invalid parameter",
          std::string(P) + "8: progbase: Invalid value `x'"},
         [this] {
             // The map rewrites both variables in place and returns 1 when an entry matched.
             int bank = 8, prog = 5;
             EXPECT_EQ(instrument_map(this->c, SC_88_TONE_MAP, &bank, &prog), 1);
             EXPECT_EQ(bank, 0);
             EXPECT_EQ(prog, 6);
             // Read under progbase 1, which shifts the drum set numbers but not the keys: "2 36 1
             // 37" is stored as set 1 key 36 to set 0 key 37.
             bank = 1, prog = 36;
             EXPECT_EQ(instrument_map(this->c, SC_88_DRUM_MAP, &bank, &prog), 1);
             EXPECT_EQ(bank, 0);
             EXPECT_EQ(prog, 37);
             this->c->instrum->progbase = 0;
         }},
        // SoundFonts.
        {"soundfont a.sf2 order=1 amp=80 key=val\nsoundfont b.sf2 order=x cutoff=1\nsoundfont c.sf2 reso=2 bad\n"
         "soundfont d.sf2 remove\nsoundfont\nfont exclude 0 5 60\nfont order 1 0\nfont exclude 99\nfont exclude\n"
         "font order 1\nfont\nfont other\n",
         1,
         {std::string(P) + "2: order: Invalid value `x'", std::string(P) + "3: bad patch option bad",
          std::string(P) + "5: No soundfont file given", std::string(P) + "8: No soundfont is given",
          std::string(P) + "9: No bank/preset/key is given", std::string(P) + "10: No order/bank is given",
          std::string(P) + "11: no font command"},
         [this] {
             // Fields that were not given reach the hooks as -1. A bad option does not cancel the
             // font: b.sf2 is still added without the cutoff that follows the bad order, and c.sf2
             // keeps the reso read before the bad word.
             EXPECT_EQ(sf_calls, (std::vector<std::string>{"add a.sf2 1 -1 -1 80", "add b.sf2 -1 -1 -1 -1",
                                                           "add c.sf2 -1 -1 2 -1", "remove d.sf2", "exclude 0 5 60",
                                                           "order 0 -1 -1 1", "exclude 99 -1 -1"}));
         }},
        // Various.
        {"default my.pat\ndefault a b\nHTTPproxy\nFTPproxy p:1\nmailaddr nobody\nmailaddr a@b\nsource\ndir\n", 1,
         {std::string(P) + "2: Must specify exactly one patch name", std::string(P) + "3: No proxy name given",
          std::string(P) + "5: Warning: Mail address nobody is not valid", std::string(P) + "7: No file name given",
          std::string(P) + "8: No directory given"},
         [this] {
             EXPECT_STREQ(this->c->melodune_main->default_patch_name, "my.pat");
             // Compares pointers, not text: both modules must refer to the same string.
             EXPECT_EQ(this->c->instrum->default_patch_name_ref, this->c->melodune_main->default_patch_name);
             EXPECT_EQ(this->messages[2].type, msg_warning);
             EXPECT_EQ(this->messages[2].level, level_verbose);
         }},
    };
    for (const auto& tc : cases) {
        messages.clear();
        EXPECT_EQ(read_text(tc.text), tc.result) << tc.text;
        // The whole list is compared, so an extra message fails the case just as a missing one
        // does.
        EXPECT_EQ(texts(), tc.messages) << tc.text;
        if (tc.check) tc.check();
        // Must come after the check, which reads the entries freed here.
        mldn_free_config(c);
    }
}

TEST_F(ConfigTest, TenthErrorGivesUp) {
    std::string nine, ten;
    // The same nine errors with a valid line after them, and with a tenth error before that line.
    // Whether bank 3 exists afterwards tells if the reader got that far.
    for (int i = 0; i < 9; i++) nine += "bogus\n";
    ten = nine + "bogus\nbank 3\n";
    nine += "bank 3\n";

    EXPECT_EQ(read_text(nine), 1);
    EXPECT_EQ(messages.size(), 9u);
    EXPECT_NE(c->instrum->tonebank[3], nullptr);  // read to the end
    // Without this the bank from the first text would still be there and spoil the last check.
    mldn_free_config(c);

    messages.clear();
    EXPECT_EQ(read_text(ten), 1);
    // Ten errors and the closing message.
    ASSERT_EQ(messages.size(), 11u);
    EXPECT_EQ(messages[9].text, std::string(P) + "10: syntax error: unknown statement `bogus'");
    EXPECT_EQ(messages[10].text, "Too many errors... Give up read (configuration)");
    EXPECT_EQ(c->instrum->tonebank[3], nullptr);
}

TEST_F(ConfigTest, SourcesNestAndALoopStops) {
    std::string inner = write_file("inner.cfg", "bank 0\n1 inner.pat\n");
    std::string outer = write_file("outer.cfg", "bank 2\nsource " + inner + "\n2 outer.pat\n");
    // With 0 as the third argument the string is a file name.
    EXPECT_EQ(read_config_file(c, outer.c_str(), 0, 0), 0);
    EXPECT_STREQ(tone(0, 1).name, "inner.pat");
    EXPECT_STREQ(tone(2, 2).name, "outer.pat");  // the current bank is per file

    // A sourced file does not inherit the current bank.
    std::string needs_bank = write_file("needs.cfg", "5 x.pat\n");
    messages.clear();
    // The "bank 0" line is in effect in the outer text, yet the sourced file's entry is refused.
    // The message names the sourced file and its own line number.
    EXPECT_EQ(read_text("bank 0\nsource " + needs_bank + "\n"), 1);
    EXPECT_EQ(texts(), std::vector<std::string>{needs_bank + ": line 1: Must specify tone bank or drum set before assignment"});

    // The path is built before the file is written, because the file must contain its own name.
    std::string loop = dir_ + "/loop.cfg";
    write_file("loop.cfg", "source " + loop + "\nbank 9\n");
    messages.clear();
    // A loop returns 2, apart from the 1 of ordinary errors, and is reported once however many
    // levels unwind.
    EXPECT_EQ(read_config_file(c, loop.c_str(), 0, 0), 2);
    EXPECT_EQ(texts(), std::vector<std::string>{"Probable source loop in configuration files"});
    // Every level has to take back its count, or later reads would start closer to the nesting
    // limit.
    EXPECT_EQ(c->melodune_main->config_nesting, 0);
    EXPECT_EQ(c->instrum->tonebank[9], nullptr);  // the whole chain gave up

    // A missing file: reported by the opening, result 1; or not an error.
    messages.clear();
    std::string missing = dir_ + "/missing.cfg";
    EXPECT_EQ(read_config_file(c, missing.c_str(), 0, 0), 1);
    EXPECT_FALSE(messages.empty());
    // The last argument makes a missing file acceptable.
    EXPECT_EQ(read_config_file(c, missing.c_str(), 0, 1), 0);
}

TEST_F(ConfigTest, DirPutsTheLastDirectoryFirst) {
    EXPECT_EQ(read_text("dir /a /b\n"), 0);
    // Each directory is put at the head of the list, so the last one named is searched first.
    ASSERT_NE(c->common->path_list, nullptr);
    EXPECT_STREQ(c->common->path_list->path, "/b");
    ASSERT_NE(c->common->path_list->next, nullptr);
    EXPECT_STREQ(c->common->path_list->next->path, "/a");
}

namespace {

// Log of the options handed to fake_short, as letter and argument.
std::vector<std::string> short_calls;
mldn_struct* opt_context = nullptr;

// Takes the place of the option parser. The letter 'c' reads another file and so can nest, 'w'
// fails with a weight of 3, and any other letter succeeds.
int fake_short(mldn_struct* c, int letter, char* arg) {
    short_calls.push_back(std::string(1, static_cast<char>(letter)) + "=" + arg);
    if (letter == 'c') return read_config_file(c, arg, 0, 0) != 0 ? 1 : 0;
    if (letter == 'w') return 3;  // a parser that weighs its failure
    return 0;
}

}  // namespace

TEST_F(ConfigTest, OptLinesApplyOptions) {
    melodune_main_module* mm = c->melodune_main;
    // A colon after a letter means that it takes an argument, so here s and c do while a and w do
    // not.
    mm->optcommands = "s:ac:w";
    mm->set_kel_opt_short = fake_short;
    opt_context = c;
    short_calls.clear();

    EXPECT_EQ(read_text("opt s 32000\nopt s32000\nopt a\nopt a extra\n"), 0);
    // The separate and the joined spelling give the same call. The flag "a" gets an empty
    // argument, even with a further word on its line.
    EXPECT_EQ(short_calls, (std::vector<std::string>{"s=32000", "s=32000", "a=", "a="}));

    messages.clear();
    // A lone colon is refused although the character occurs in optcommands.
    EXPECT_EQ(read_text("opt z\nopt\nopt s 1 2\nopt :\n"), 1);
    EXPECT_EQ(texts(), (std::vector<std::string>{std::string(P) + "1: Invalid command line option",
                                                 std::string(P) + "2: Syntax error", std::string(P) + "3: Syntax error",
                                                 std::string(P) + "4: Invalid command line option"}));

    // An unknown long option is an error of the file, never the end of the
    // program.
    messages.clear();
    EXPECT_EQ(read_text("opt --bogus\n"), 1);
    EXPECT_EQ(texts(), std::vector<std::string>{std::string(P) + "1: Invalid command line option"});

    // The weight of a failure counts toward the error limit: 3 x 3 errors
    // are still read to the end, a fourth such line gives up.
    messages.clear();
    EXPECT_EQ(read_text("opt w\nopt w\nopt w\nbank 4\n"), 1);
    EXPECT_NE(c->instrum->tonebank[4], nullptr);
    messages.clear();
    // Four lines of weight 3 make 12, past the limit of ten, so the bank after them is not
    // reached.
    EXPECT_EQ(read_text("opt w\nopt w\nopt w\nopt w\nbank 5\n"), 1);
    EXPECT_EQ(c->instrum->tonebank[5], nullptr);
    EXPECT_EQ(messages.back().text, "Too many errors... Give up read (configuration)");

    // A file that reads itself through "opt c" stops at the nesting limit.
    std::string self = dir_ + "/self.cfg";
    write_file("self.cfg", "opt c " + self + "\n");
    messages.clear();
    short_calls.clear();
    // The result is 1 and not 2, because fake_short turns any failure of the inner read into 1.
    EXPECT_EQ(read_config_file(c, self.c_str(), 0, 0), 1);
    // Each level makes one call, and the read started by the 51st is the one turned back.
    EXPECT_EQ(short_calls.size(), 51u);
    EXPECT_EQ(messages.front().text, "Probable source loop in configuration files");
    EXPECT_EQ(mm->config_nesting, 0);
}

TEST_F(ConfigTest, UserFileFromHome) {
    const char* saved = std::getenv("HOME");
    // Copied at once, since the pointer from getenv may not survive the changes to the environment
    // below. Afterwards it only tells whether HOME was set.
    std::string saved_home = saved ? saved : "";

    unsetenv("HOME");
    // Neither a missing HOME nor, below, a directory without the file is an error.
    EXPECT_EQ(read_user_config_file(c), 0);
    EXPECT_EQ(texts(), std::vector<std::string>{"Warning: HOME environment is not defined."});

    setenv("HOME", dir_.c_str(), 1);
    EXPECT_EQ(read_user_config_file(c), 0);
    write_file(".melodune.cfg", "bank 7\n");
    EXPECT_EQ(read_user_config_file(c), 0);
    EXPECT_NE(c->instrum->tonebank[7], nullptr);
    // Opening the file again truncates it, so the "bank 7" line is gone.
    write_file(".melodune.cfg", "bogus\n");
    EXPECT_EQ(read_user_config_file(c), 1);

    // The environment belongs to the whole process, so later tests would see the temporary
    // directory. A HOME that was not set has to be removed, not set to an empty string.
    if (saved)
        setenv("HOME", saved_home.c_str(), 1);
    else
        unsetenv("HOME");
}

TEST_F(ConfigTest, FreeConfigLeavesEmptyBuiltinBanks) {
    ASSERT_EQ(read_text("dir /x\nbank 0\n0 a.pat tune=1 rate=1\nbank 3\n1 b.pat\ndrumset 0\n35 k.pat\naltassign 1 2\n"
                        "drumset 9\nmap sc55 1 1 0 0\n"),
              0);
    // Banks and sets 0 are members of the module and are only emptied, whereas the others are
    // released and their slots become null. The path list likewise falls back to its built-in
    // node, which drops the /x added above.
    mldn_free_config(c);
    instrum_module* im = c->instrum;
    EXPECT_EQ(im->tonebank[0], &im->builtin_tonebank);
    EXPECT_EQ(im->drumset[0], &im->builtin_drumset);
    EXPECT_EQ(im->tonebank[3], nullptr);
    EXPECT_EQ(im->drumset[9], nullptr);
    EXPECT_EQ(im->tonebank[0]->tone[0].name, nullptr);
    EXPECT_EQ(im->tonebank[0]->tone[0].tune_values, nullptr);
    EXPECT_EQ(im->drumset[0]->tone[35].name, nullptr);
    EXPECT_EQ(im->drumset[0]->alternate_assign_list, nullptr);
    EXPECT_EQ(im->instrument_maps[SC_55_TONE_MAP][1], nullptr);
    EXPECT_EQ(c->common->path_list, &c->common->builtin_path_node);
}

// A patch set's own configuration, in the form such sets ship it.
TEST_F(ConfigTest, PatchSetConfigurationLoadsUnchanged) {
    const char* cfg =
        "# Patch set configuration\n"
        "dir /usr/share/midi/patches\n"
        "\n"
        "bank 0\n"
        "\n"
        " 0\tTone_000/000_Acoustic_Grand_Piano.pat amp=120 pan=center\n"
        " 1\tTone_000/001_Acoustic_Brite_Piano.pat\n"
        " 24\tTone_000/024_Nylon_Guitar.pat keep=loop keep=env\n"
        " 40\tTone_000/040_Violin.pat tune=-0.2 note=60 # a remark\n"
        "\n"
        "drumset 0\n"
        "\n"
        " 25\tDrum_000/025_Snare_Roll.pat\n"
        " 35\tDrum_000/035_Kick_1.pat amp=100 keep=env\n"
        " 42\tDrum_000/042_Hi-Hat_Closed.pat pan=-30\n"
        "\n";
    EXPECT_EQ(read_text(cfg), 0);
    EXPECT_TRUE(messages.empty());
    EXPECT_STREQ(tone(0, 0).name, "Tone_000/000_Acoustic_Grand_Piano.pat");
    EXPECT_EQ(tone(0, 0).amp, 120);
    // The word "center" is stored as 64.
    EXPECT_EQ(tone(0, 0).pan, 64);
    // An entry without a comment of its own gets the patch name as its comment.
    EXPECT_STREQ(tone(0, 1).comment, "Tone_000/001_Acoustic_Brite_Piano.pat");
    EXPECT_EQ(tone(0, 24).strip_loop, 0);
    // Two keep= options on one line add up instead of the second replacing the first.
    EXPECT_EQ(tone(0, 24).strip_envelope, 0);
    EXPECT_EQ(tone(0, 40).note, 60);
    // One value in the list: the remark at the end of the line is not read as more options.
    ASSERT_EQ(tone(0, 40).tune_count, 1);
    EXPECT_FLOAT_EQ(tone(0, 40).tune_values[0], -0.2f);
    EXPECT_STREQ(drum(0, 35).name, "Drum_000/035_Kick_1.pat");
    EXPECT_EQ(drum(0, 35).amp, 100);
    // A pan of -30 is stored as 44, below the centre value of 64.
    EXPECT_EQ(drum(0, 42).pan, 44);
    EXPECT_STREQ(c->common->path_list->path, "/usr/share/midi/patches");
}

// "opt" lines through the program's own option scanner and parsers.
TEST_F(ConfigTest, OptLinesUseTheProgramsOptions) {
    melodune_main_module* mm = c->melodune_main;
    // Three spellings of one option, each with a different rate, so that a value left from the
    // line before cannot pass for the new one.
    EXPECT_EQ(read_text("opt -s 32000\n"), 0);
    EXPECT_EQ(mm->output_rate_option, 32000);
    EXPECT_EQ(read_text("opt s22050\n"), 0);
    EXPECT_EQ(mm->output_rate_option, 22050);
    EXPECT_EQ(read_text("opt --sampling-freq=44100\n"), 0);
    EXPECT_EQ(mm->output_rate_option, 44100);

    // Unknown and malformed options are errors of the file; the program
    // goes on.
    messages.clear();
    // An unknown name, a missing argument and a rate that is refused, each on its own line. The
    // bank after them shows that reading went on.
    EXPECT_EQ(read_text("opt --bogus\nopt -s\nopt s1\nbank 3\n"), 1);
    EXPECT_NE(c->instrum->tonebank[3], nullptr);
    int invalid = 0;
    // Counts only the reader's own message, since the option parsers may add texts of their own.
    for (const auto& m : messages) invalid += m.text.find("Invalid command line option") != std::string::npos;
    EXPECT_EQ(invalid, 3);

    // -c of the file itself stops at the nesting limit.
    std::string self = dir_ + "/selfc.cfg";
    write_file("selfc.cfg", "opt -c " + self + "\n");
    messages.clear();
    EXPECT_EQ(read_config_file(c, self.c_str(), 0, 0), 1);
    int loops = 0;
    // The loop is reported where it is cut off, not once more at each level on the way out.
    for (const auto& m : messages) loops += m.text == "Probable source loop in configuration files";
    EXPECT_EQ(loops, 1);
    EXPECT_EQ(mm->config_nesting, 0);
}

// Runs the program itself and looks at its exit status and error output, with a file given by -c
// and with strings given by -x.
TEST(ConfigProgram, ErrorsOfFilesAndStringsAreReportedAndFail) {
    char tmpl[] = "/tmp/mdcfgeXXXXXX";
    int fd = mkstemp(tmpl);
    const char text[] = "bank 0\n0 x.pat amp=900\n";
    // One byte less than the array, which leaves the terminating null out of the file.
    ASSERT_EQ(write(fd, text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
    close(fd);
    // A home directory that does not exist keeps the user's own configuration from adding
    // messages.
    run_result r = run_melodune({"-c", tmpl, "song.mid"}, {"HOME=/nonexistent"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(std::string(tmpl) + ": line 2: amplification must be between 0 and 800"), std::string::npos)
        << r.err;
    unlink(tmpl);

    r = run_melodune({"-x", "bank 0", "-x", "opt --bogus", "song.mid"}, {"HOME=/nonexistent"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("(configuration): line 1: Invalid command line option"), std::string::npos) << r.err;
}

// Lines made of statement words, numbers, options and stray quotes and
// comment marks: whatever the mix, the reader only reports (the sanitizer
// build watches every access).
TEST_F(ConfigTest, ArbitraryStatementsOnlyReport) {
    const char* vocabulary[] = {"bank", "drumset", "0", "1", "127", "128", "-1", "x.pat", "%font", "%sample",
                                "amp=10", "pan=-101", "tune=1,", "rate=::,", "tremolo=1:2Hz:3,:", "vibrato=::",
                                "comm", "timeout", "copybank", "copydrumset", "undef", "altassign", "map", "sc88",
                                "font", "exclude", "order", "soundfont", "remove", "\"a b\"", "'x", "#", "##",
                                "progbase", "mailaddr", "level", "legato", "#extension", "5-", "-7", "clear"};
    const size_t nwords = sizeof vocabulary / sizeof vocabulary[0];
    // A fixed seed gives the same 200 texts on every run, so a failure can be repeated.
    uint32_t seed = 99;
    // The generator relies on unsigned wrap-round, which is well defined. The low bits of such a
    // sequence repeat quickly, so the result is taken from bit 16 upwards.
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    for (int round = 0; round < 200; round++) {
        std::string text;
        for (int line = 0; line < 6; line++) {
            // Between none and six words, so empty lines occur as well.
            int n = static_cast<int>(next() % 7);
            for (int w = 0; w < n; w++) {
                text += vocabulary[next() % nwords];
                text += (next() % 5 == 0) ? "\t" : " ";
            }
            text += "\n";
        }
        int r = read_text(text);
        // The loop result 2 is not expected, since the vocabulary has neither "source" nor "opt"
        // and no text can open another file by them.
        EXPECT_TRUE(r == 0 || r == 1) << text;
        // The words can form a valid "progbase 127" line, which would shift the numbering in the
        // rounds after it.
        c->instrum->progbase = 0;
        mldn_free_config(c);
    }
}
