// The real binary finding its configuration: the user's file is enough on
// its own, the system file is named only when nothing could be read (with
// what was tried), a file with errors is named at the end, and songs that
// cannot sound fail the run.
//
// The system file (MELODUNE_DATA_DIR/melodune.cfg) is whatever the machine
// has: the cases that need it absent are skipped when it is there, and
// HOME is always a directory of the test's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/smf_writer.h"
#include "tests/support/test_context.h"
#include "tests/support/tone_patch.h"

namespace {

const std::string system_file = MELODUNE_DATA_DIR "/melodune.cfg";

bool system_file_present() { return access(system_file.c_str(), F_OK) == 0; }

class ConfigStartup : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/mdcfgstartXXXXXX";
        home = mkdtemp(tmpl);
        env = {"HOME=" + home, "MELODUNE_NO_START_DELAY=1"};
        smf_track t;
        t.note_on(0, 0, 60, 100).note_off(96, 0, 60).end();
        song = file("song.mid", smf_file(0, 96, {t}));
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
    std::string file(const std::string& name, const std::string& bytes) {
        std::string p = home + "/" + name;
        write_bytes(p, bytes);
        return p;
    }
    run_result run(const std::vector<std::string>& args) { return run_melodune(args, env); }

    std::string home, song;
    std::vector<std::string> env;
};

}  // namespace

TEST_F(ConfigStartup, UserFileAloneIsConfiguration) {
    if (system_file_present()) GTEST_SKIP() << system_file << " exists on this machine";
    file(".melodune.cfg", tone_patch_config(home));
    run_result r = run({"-Ow", "-o", home + "/out.wav", song});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ((r.out + r.err).find("Can't read any configuration file"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(home + "/out.wav").substr(0, 4), "RIFF");
}

TEST_F(ConfigStartup, MissingSystemFileIsNamedOnlyWhenNothingWasRead) {
    if (system_file_present()) GTEST_SKIP() << system_file << " exists on this machine";
    const std::string cfg = file("m.cfg", tone_patch_config(home));
    const std::string missing = system_file + ": No such file or directory";
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-c", cfg, "-Ow", "-o", home + "/o.wav", song},
             {"-x", "bank 0", "-Or", "-o", home + "/o.raw", "-Q", "0", song},
             {"-h"},
             {"--version"},
         }) {
        SCOPED_TRACE(args[0]);
        run_result r = run(args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ((r.out + r.err).find(missing), std::string::npos) << r.err;
    }
    // Nothing at all: the message, and then every file that was tried, for
    // the short and the long form of the option alike.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-c", home + "/none.cfg", song},
             {"--config-file=" + home + "/none.cfg", song},
         }) {
        SCOPED_TRACE(args[0]);
        run_result r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("melodune: Can't read any configuration file.\nPlease check " + system_file +
                             "\nTried:\n  " + missing + "\n  " + home + "/.melodune.cfg: No such file or directory\n  " +
                             home + "/none.cfg: No such file or directory\n"),
                  std::string::npos)
            << r.err;
    }
}

// A statement word that is not one is named, and so is the file (or -x
// string) that failed, wherever it came from; the run does not play.
TEST_F(ConfigStartup, FailingFileIsNamed) {
    const std::string typo = file("typo.cfg", "dir /tmp\nsondfont x.sf2\n");
    const std::string good = file("good.cfg", tone_patch_config(home));
    struct Case {
        std::vector<std::string> args;
        std::string home_file;  // the user's file, when not empty
        std::string err;
    } cases[] = {
        {{"-c", typo, song}, "",
         typo + ": line 2: syntax error: unknown statement `sondfont'\nmelodune: Configuration errors in " + typo + "\n"},
        {{"-c", good, song}, "bank 0\nbank 300\n",
         home + "/.melodune.cfg: line 2: Tone bank must be between 0 and 127\nmelodune: Configuration errors in " +
             home + "/.melodune.cfg\n"},
        {{"-c", good, "-x", "bank 0\\n0 p.pat amp=x", song}, "",
         "(configuration): line 2: amp: Invalid value `x'\nmelodune: Configuration errors in -x \"bank 0\\n0 p.pat "
         "amp=x\"\n"},
        {{"-c", good, "-c", file("outer.cfg", "source " + typo + "\n"), song}, "",
         typo + ": line 2: syntax error: unknown statement `sondfont'\nmelodune: Configuration errors in " + home +
             "/outer.cfg\n"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.err);
        std::filesystem::remove(home + "/.melodune.cfg");
        if (!tc.home_file.empty()) file(".melodune.cfg", tc.home_file);
        run_result r = run(tc.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(tc.err), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Can't read any configuration file"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("Playing"), std::string::npos) << r.out;
    }
}

// A bad option stops the scan before the -x strings after it are read: the
// option's own message and the hint, not a missing configuration.
TEST_F(ConfigStartup, BadOptionIsNotAMissingConfiguration) {
    run_result r = run({"--volume=abc", "-x", tone_patch_config(home), song});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Invalid value `abc'"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Try melodune -h for help"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Can't read any configuration file"), std::string::npos) << r.err;
}

// A song whose notes all went unheard for want of an instrument is not a
// rendering of it; a patch the configuration names that cannot be loaded
// names its line and fails the song before it plays. A song without notes,
// or one where some notes sound, plays as before.
TEST_F(ConfigStartup, SongsThatCannotSoundFail) {
    const std::string tone = tone_patch_config(home);
    smf_track quiet;
    quiet.tempo(0, 500000).end(96);
    const std::string no_notes = file("quiet.mid", smf_file(0, 96, {quiet}));
    smf_track mixed;
    mixed.note_on(0, 0, 60, 100).note_off(96, 0, 60).note_on(0, 9, 36, 100).note_off(96, 9, 36).end();
    const std::string some = file("mixed.mid", smf_file(0, 96, {mixed}));
    struct Case {
        std::string cfg;
        std::string song;
        int status;
        std::string out_has;
    } cases[] = {
        {"bank 0\n", song, 1, song + ": not played: no instrument for any of its 1 notes\n"},
        {"bank 0\n", no_notes, 0, "Playing " + no_notes},
        {tone, some, 0, "No instrument mapped to drum set 0, program 36"},
        {"bank 0\n0 missing.pat\n", song, 1,
         "Couldn't load instrument missing.pat (tone bank 0, program 0; " + home + "/c.cfg:2)\n" + song +
             ": not played: an instrument the configuration names could not be loaded\n"},
        {"bank 0\n0 %sample " + home + "/missing.wav\n", song, 1,
         "Couldn't load instrument " + home + "/missing.wav (tone bank 0, program 0; " + home + "/c.cfg:2)\n"},
        {"bank 0\n0 %font " + home + "/junk.sf2 0 0\n", song, 1,
         "Couldn't load instrument " + home + "/junk.sf2 (tone bank 0, program 0; " + home + "/c.cfg:2)\n"},
    };
    file("junk.sf2", "RIFF\4\0\0\0WAVE");
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.cfg + " " + tc.song);
        const std::string cfg = file("c.cfg", tc.cfg);
        run_result r = run({"-c", cfg, "-Ow", "-o", home + "/o.wav", tc.song});
        EXPECT_EQ(r.status, tc.status) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(tc.out_has), std::string::npos) << r.out << r.err;
    }
    // Realtime loading finds the missing patch while playing: the song
    // fails all the same.
    const std::string cfg = file("c.cfg", "bank 0\n0 missing.pat\n");
    run_result r = run({"-c", cfg, "-j", "-Ow", "-o", home + "/o.wav", song});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
}

// What could not be rendered leaves nothing in the output: its own file is
// not made (an existing one keeps its contents), and in a file of several
// songs the song takes no room.
TEST_F(ConfigStartup, UnheardSongLeavesNothingInTheOutput) {
    const std::string cfg = file("c.cfg", tone_patch_config(home));
    smf_track other;
    other.program(0, 0, 0).note_on(0, 0, 60, 100).note_off(96, 0, 60).end();
    smf_track unheard;
    unheard.note_on(0, 9, 60, 100).note_off(96, 9, 60).end();  // no drum set is configured
    const std::string good = file("good.mid", smf_file(0, 96, {other}));
    const std::string bad = file("bad.mid", smf_file(0, 96, {unheard}));

    file("keep.wav", "old contents");
    run_result r = run({"-c", cfg, "-Ow", "-o", home + "/keep.wav", bad});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(slurp(home + "/keep.wav"), "old contents");

    r = run({"-c", cfg, "-Ow", bad, good});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_FALSE(std::filesystem::exists(home + "/bad.wav"));
    EXPECT_EQ(slurp(home + "/good.wav").substr(0, 4), "RIFF");

    ASSERT_EQ(run({"-c", cfg, "-Ow", "-o", home + "/alone.wav", good}).status, 0);
    for (const char* format : {"-Ow", "-Oa", "-Or"}) {
        SCOPED_TRACE(format);
        const std::string alone = home + "/alone" + format;
        const std::string both = home + "/both" + format;
        ASSERT_EQ(run({"-c", cfg, format, "-o", alone, good}).status, 0);
        r = run({"-c", cfg, format, "-o", both, bad, good, bad});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_TRUE(slurp(both) == slurp(alone)) << "the unheard songs took room in the file";
    }
    for (const auto& e : std::filesystem::directory_iterator(home))
        EXPECT_NE(e.path().filename().string()[0], '.') << e.path() << " left behind";
}
