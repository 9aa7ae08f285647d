// The real binary never writes its output over a file it reads: whatever
// writer is chosen and however the song is named (its own name, a link, the
// second song of the list, a playlist entry, a member of an archive), an
// output that is one of the run's songs is refused before anything is
// played, with one message and status 1, and every file keeps its bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/archive/archive_test_support.h"
#include "tests/output/output_test_support.h"
#include "tests/support/module_writer.h"
#include "tests/support/smf_writer.h"
#include "tests/support/test_context.h"
#include "tests/support/tone_patch.h"

using namespace output_test;

namespace {

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

std::string refusal(const std::string& name) { return name + ": output file is the song itself; not overwritten"; }

class OutputNeverASong : public ::testing::Test {
protected:
    void SetUp() override {
        cfg = dir / "test.cfg";
        std::ofstream(cfg) << "dir " << dir.path << "\n" << tone_patch_config(dir.path);
        ASSERT_TRUE(write_bytes(dir / "song.mid", midi_song()));
        ASSERT_TRUE(write_bytes(dir / "other.mid", midi_song()));
        ASSERT_TRUE(write_bytes(dir / "song.mod", module_song()));
        ASSERT_TRUE(write_bytes(dir / "other.mod", module_song()));
    }

    // Half a second of one note.
    static std::string midi_song() {
        smf_track t;
        t.note_on(0, 0, 60, 100).note_off(96, 0, 60).end();
        return smf_file(0, 96, {t});
    }
    static std::string module_song() {
        mod_file f;
        f.orders = {0};
        mod_sample s{"tone", std::vector<int8_t>(2000)};
        for (size_t i = 0; i < s.data.size(); i++) s.data[i] = static_cast<int8_t>(90 * std::sin(i / 6.0));
        f.samples = {s};
        f.cell(0, 0, 0) = {428, 1, 0, 0};
        f.cell(0, 4, 0) = {0, 0, 0xD, 0};  // pattern break: the song ends
        return f.bytes();
    }

    run_result run(std::vector<std::string> args) {
        args.insert(args.begin(), {"-c", cfg});
        return run_melodune(args, {"HOME=" + dir.path, "MELODUNE_NO_START_DELAY=1"}, "", run_setup{dir.path});
    }

    // Every entry of the directory with its bytes (a link: its target).
    std::map<std::string, std::string> snapshot() const {
        std::map<std::string, std::string> files;
        for (const auto& e : std::filesystem::directory_iterator(dir.path)) {
            const std::string name = e.path().filename().string();
            files[name] = e.is_symlink() ? "-> " + std::filesystem::read_symlink(e.path()).string()
                                         : slurp(e.path().string());
        }
        return files;
    }

    temp_dir dir;
    std::string cfg;
};

// Every writer, every way of naming a song as the -o file.
TEST_F(OutputNeverASong, NamedOutputThatIsASongIsRefused) {
    const struct {
        const char* option;
        const char* ext;  // of the songs it is given
    } writers[] = {{"-Ow", "mid"}, {"-Oa", "mid"}, {"-Ou", "mid"}, {"-Or", "mid"}, {"-Ol", "mid"}, {"-OM", "mod"}};
    for (const auto& w : writers) {
        const std::string song = std::string("song.") + w.ext, other = std::string("other.") + w.ext;
        // The links and containers that name the song, made afresh for this writer.
        for (const char* n : {"link", "hard", "list.m3u", "songs.zip"}) unlink((dir / n).c_str());
        ASSERT_EQ(symlink(song.c_str(), (dir / "link").c_str()), 0);
        ASSERT_EQ(link((dir / song).c_str(), (dir / "hard").c_str()), 0);
        std::ofstream(dir / "list.m3u") << other << "\n" << song << "\n";
        ASSERT_TRUE(write_bytes(dir / "songs.zip", arc_test::zip_local(0, song, slurp(dir / song))));

        const struct {
            const char* what;
            std::string output;
            std::vector<std::string> songs;
        } namings[] = {
            {"its own name", song, {song}},
            {"a symbolic link to it", "link", {song}},
            {"a hard link to it", "hard", {song}},
            {"the song named through a link", song, {"link"}},
            {"the second song of the list", other, {song, other}},
            {"a song of a playlist", song, {"list.m3u"}},
            {"the playlist itself", "list.m3u", {"list.m3u"}},
            {"the archive of a member", "songs.zip", {"songs.zip#" + song}},
            {"an archive named whole", "songs.zip", {"songs.zip"}},
        };
        for (const auto& n : namings) {
            SCOPED_TRACE(std::string(w.option) + ", " + n.what);
            const auto before = snapshot();
            std::vector<std::string> args{w.option, "-o", n.output};
            args.insert(args.end(), n.songs.begin(), n.songs.end());
            run_result r = run(args);
            const std::string said = r.out + r.err;
            EXPECT_EQ(r.status, 1) << said;
            EXPECT_EQ(count_of(said, refusal(n.output)), 1) << said;
            // Nothing was played, and nothing was written or left anywhere.
            EXPECT_EQ(said.find("Playing"), std::string::npos) << said;
            EXPECT_TRUE(snapshot() == before);
        }
    }
}

// Standard output, a device and a file that does not exist yet are never a
// song: the same song plays into each of them.
TEST_F(OutputNeverASong, StandardOutputDevicesAndNewFilesAreNoSongs) {
    const struct {
        const char* what;
        std::vector<std::string> args;
    } cases[] = {
        {"standard output, the song from standard input", {"-Ow", "-o", "-", "-"}},
        {"a device", {"-Ow", "-o", "/dev/null", "song.mid"}},
        {"a new file", {"-Ow", "-o", "new.wav", "song.mid"}},
        {"a new MIDI file", {"-OM", "-o", "new.mid", "song.mod"}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        std::vector<std::string> args{"-c", cfg};
        args.insert(args.end(), tc.args.begin(), tc.args.end());
        run_result r = run_melodune(args, {"HOME=" + dir.path, "MELODUNE_NO_START_DELAY=1"}, midi_song(),
                                    run_setup{dir.path});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ((r.out + r.err).find("song itself"), std::string::npos) << r.out << r.err;
        EXPECT_EQ(slurp(dir / "song.mid"), midi_song());
    }
    EXPECT_EQ(slurp(dir / "new.wav").substr(0, 4), "RIFF");
    EXPECT_EQ(slurp(dir / "new.mid").substr(0, 4), "MThd");
}

// Per-song names are checked against every song of the list too: a song
// whose own output would be another song is not written, the others go on,
// and the run ends with status 1.
TEST_F(OutputNeverASong, PerSongOutputThatIsAnotherSongIsSkipped) {
    const std::string song_mid = slurp(dir / "song.mid");
    // The module song.mod would become song.mid, which is a song of the list.
    {
        run_result r = run({"-OM", "song.mod", "song.mid", "other.mod"});
        const std::string said = r.out + r.err;
        EXPECT_EQ(r.status, 1) << said;
        EXPECT_EQ(count_of(said, refusal("song.mid")), 1) << said;
        EXPECT_EQ(slurp(dir / "song.mid"), song_mid);
        EXPECT_EQ(slurp(dir / "other.mid").substr(0, 4), "MThd") << said;
    }
    // A WAV file per song: song.mid would become song.wav, a song here.
    {
        ASSERT_TRUE(write_bytes(dir / "song.wav", song_mid));
        run_result r = run({"-Ow", "song.mid", "other.mid"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;  // song.wav is no song of this run
        ASSERT_TRUE(write_bytes(dir / "song.wav", song_mid));
        unlink((dir / "other.wav").c_str());
        r = run({"-Ow", "song.mid", "other.mid", "song.wav"});
        const std::string said = r.out + r.err;
        EXPECT_EQ(r.status, 1) << said;
        // Once as song.mid's output, once as its own.
        EXPECT_EQ(count_of(said, refusal("song.wav")), 2) << said;
        EXPECT_EQ(slurp(dir / "song.wav"), song_mid);
        EXPECT_EQ(slurp(dir / "other.wav").substr(0, 4), "RIFF") << said;
    }
}

}  // namespace
