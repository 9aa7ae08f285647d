// The real binary writing songs: where automatic output names land, what
// becomes of an existing output file when a run fails, the exit status
// after the whole list, and text that leaves its line open.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/smf_writer.h"
#include "tests/support/test_context.h"
#include "tests/support/tone_patch.h"

namespace {

class SongOutputs : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/mdsongsXXXXXX";
        dir = mkdtemp(tmpl);
        cfg = dir + "/m.cfg";
        write_bytes(cfg, tone_patch_config(dir));
        env = {"HOME=" + dir, "MELODUNE_NO_START_DELAY=1"};
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // A half-second song (one note) at dir/name; the directories are made.
    std::string song(const std::string& name) {
        std::string p = dir + "/" + name;
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        smf_track t;
        t.note_on(0, 0, 60, 100).note_off(96, 0, 60).end();
        write_bytes(p, smf_file(0, 96, {t}));
        return p;
    }
    bool exists(const std::string& name) const {
        struct stat sb;
        return stat((dir + "/" + name).c_str(), &sb) == 0;
    }
    std::vector<std::string> entries(const std::string& sub = "") const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir + "/" + sub))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    run_result run(const std::vector<std::string>& args, const run_setup& setup = {}) {
        std::vector<std::string> a{"-c", cfg};
        a.insert(a.end(), args.begin(), args.end());
        return run_melodune(a, env, "", setup);
    }
    std::string dir, cfg;
    std::vector<std::string> env;
};

// Only the song's own name is changed: the file is written beside its song
// whatever the directory part holds.
TEST_F(SongOutputs, AutomaticNamesLandBesideTheSong) {
    song("song.mid");
    song("my.music/song.mid");
    song("sub/x.y/tune.MID");
    struct row {
        std::string cwd, mode, song, out;
    } rows[] = {
        {"", "-Ow", "./song.mid", "song.wav"},
        {"sub", "-Ow", "../song.mid", "song.wav"},
        {"", "-Ow", "my.music/song.mid", "my.music/song.wav"},
        {"", "-Oa", "my.music/song.mid", "my.music/song.aiff"},
        {"", "-Ou", "my.music/song.mid", "my.music/song.au"},
        {"sub", "-Or", "./x.y/tune.MID", "sub/x.y/tune.SW"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.mode + " " + r.song);
        run_result res = run({r.mode, r.song}, run_setup{dir + "/" + r.cwd});
        EXPECT_EQ(res.status, 0) << res.out << res.err;
        EXPECT_TRUE(exists(r.out)) << res.out;
        EXPECT_FALSE(exists("_")) << res.out;
        EXPECT_FALSE(exists("my_music")) << res.out;
        std::filesystem::remove(dir + "/" + r.out);
    }
}

// An existing file is replaced only by a whole new one: a mistyped song, a
// disk that fills up, or nothing to play leave it as it was, and no
// temporary file stays behind.
TEST_F(SongOutputs, AnExistingOutputSurvivesAFailedRun) {
    const std::string good = song("good.mid");
    const std::string keep = dir + "/keep.wav";
    write_bytes(keep, "old");
    const std::vector<std::string> before = entries();

    run_result r = run({"-Ow", "-o", keep, dir + "/tset2.mid"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("tset2.mid: No such file or directory"), std::string::npos) << r.out;
    EXPECT_EQ(slurp(keep), "old");
    EXPECT_EQ(entries(), before);

    // Files may grow to 64 KiB only: the half-second song does not fit.
    r = run({"-Ow", "-o", keep, good}, run_setup{"", 65536});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(keep + ": not written"), std::string::npos) << r.out;
    EXPECT_EQ(slurp(keep), "old");
    EXPECT_EQ(entries(), before);

    r = run({"-Ow", "-o", keep, good});
    EXPECT_EQ(r.status, 0) << r.out;
    std::string wav = slurp(keep);
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(entries(), before);
}

// After the whole list the status says whether every song was played and
// written; each failure has its own message, and the songs after a failure
// are still played.
TEST_F(SongOutputs, ExitStatusAfterTheWholeList) {
    const std::string good = song("good.mid"), other = song("other.mid");
    std::filesystem::create_directory(dir + "/sub");
    const std::string missing = dir + "/missing.mid", junk = dir + "/junk.mid";
    write_bytes(junk, "this is not a song at all");
    const std::string empty = dir + "/empty.m3u";
    write_bytes(empty, "");
    struct row {
        std::vector<std::string> args;
        int status;
        std::string says;
    } rows[] = {
        {{"-Or", "-o", "/dev/null", good, other}, 0, "Playing " + other},
        {{"-Or", "-o", "/dev/null", missing}, 1, missing + ": No such file or directory"},
        {{"-Or", "-o", "/dev/null", dir + "/sub"}, 1, "Is a directory"},
        {{"-Or", "-o", "/dev/null", junk, good}, 1, "Playing " + good},
        {{"-Or", "-o", "/dev/null", missing, good}, 1, "Playing " + good},
        {{"-Or", "-o", "/dev/full", good}, 1, "/dev/full: No space left on device"},
        // A playlist that cannot be read, one that names nothing.
        {{"-Or", "-o", "/dev/null", "@" + dir + "/missing.lst", good}, 1, "missing.lst: No such file or directory"},
        {{"-Or", "-o", "/dev/null", empty}, 1, "Nothing to play"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.args.back() + " " + r.says);
        run_result res = run(r.args);
        EXPECT_EQ(res.status, r.status) << res.out << res.err;
        // Messages before the interface opens go to standard error.
        EXPECT_NE((res.out + res.err).find(r.says), std::string::npos) << res.out << res.err;
    }
    // Per-song files: the songs that could be played are written.
    run_result res = run({"-Ow", missing, good});
    EXPECT_EQ(res.status, 1);
    EXPECT_TRUE(exists("good.wav"));
    EXPECT_FALSE(exists("missing.wav"));
}

// A text event without a line end is ended before the statistics (and any
// other message) instead of running into them.
TEST_F(SongOutputs, OpenTextLineEndsBeforeTheNextMessage) {
    smf_track t;
    t.text(0, 1, "fdhdfgh").text(0, 5, "la ").note_on(0, 0, 60, 100).note_off(96, 0, 60).end();
    const std::string p = dir + "/text.mid";
    write_bytes(p, smf_file(0, 96, {t}));
    run_result r = run({"-Or", "-o", "/dev/null", p, p});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\nfdhdfghla \n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nPlaying time: ~"), std::string::npos) << r.out;
}

}  // namespace
