// Recomposer and MFi songs through the real program: listed (-Ol), rendered
// (-Ow) with the length their tempo changes and glides give, and traced.
// The configuration's one instrument is a short sine patch.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/mfi_writer.h"
#include "tests/support/rcp_writer.h"
#include "tests/support/smf_writer.h"
#include "tests/support/test_context.h"
#include "tests/support/tone_patch.h"

namespace {

class RcpProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/mdrcpXXXXXX";
        dir_ = mkdtemp(tmpl);
        cfg_ = dir_ + "/test.cfg";
        ASSERT_TRUE(write_bytes(cfg_, "dir " + dir_ + "\n" + tone_patch_config(dir_)));
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string file(const std::string& name, const std::string& bytes) {
        std::string path = dir_ + "/" + name;
        EXPECT_TRUE(write_bytes(path, bytes));
        return path;
    }
    // Frames of the WAV file rendered from the song, in blocks of 16 frames
    // so that lengths are seen closely.
    long rendered_frames(const std::string& song) {
        const std::string wav = song + ".wav";
        run_result r = run_melodune({"-c", cfg_, "-B", "0,4", "-Ow", "-o", wav, song});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        struct stat sb;
        if (stat(wav.c_str(), &sb) != 0) return -1;
        return (static_cast<long>(sb.st_size) - 44) / 4;
    }
    std::string dir_, cfg_;
};

// Two notes 192 ticks apart at 48 ticks per beat, after the given commands.
std::string rcp_two_notes(bool six_byte, void (*prelude)(rcp_track_writer&)) {
    rcp_song_writer s;
    s.six_byte = six_byte;
    s.title = "Two notes";
    rcp_track_writer& t = s.add_track();
    if (prelude != nullptr) prelude(t);
    t.note(60, 192, 10, 100).note(60, 10, 10, 100);
    rcp_track_writer& d = s.add_track();
    d.channel = 9;
    d.note(36, 0, 10, 100);
    return s.bytes();
}

}  // namespace

TEST_F(RcpProgramTest, ListModeShowsTheInstruments) {
    for (const char* name : {"song.rcp", "song.g36"}) {
        const std::string song = file(name, rcp_two_notes(name[6] == 'g', nullptr));
        run_result r = run_melodune({"-c", cfg_, "-Ol", song});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("==== " + song + " ===="), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Tonebank 0 0 (start at 0:00, 2 times note on)"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Drumset 0 36 (start at 0:00, 1 times note on)"), std::string::npos) << r.out;
    }
    mfi_song_writer m = mfi_song_writer::with_title("Tune");
    m.add_track().control(0, 0xe0, 0x05).note(0, 0, 60, 24).note(48, 0, 62, 24);
    const std::string mld = file("tune.mld", m.bytes());
    run_result r = run_melodune({"-c", cfg_, "-Ol", mld});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Tonebank 0 5 (start at 0:00, 2 times note on)"), std::string::npos) << r.out;
}

// The header's 120 bpm makes 192 ticks two seconds; a tempo ratio of 128
// halves that; a glide to it at 10 takes 21 steps over the first 40 ticks.
TEST_F(RcpProgramTest, RenderedLengthFollowsTempoAndGlides) {
    const long plain = rendered_frames(file("plain.rcp", rcp_two_notes(false, nullptr)));
    const long fast = rendered_frames(
        file("fast.rcp", rcp_two_notes(false, [](rcp_track_writer& t) { t.tempo(0, 128, 0); })));
    const long glide = rendered_frames(
        file("glide.g36", rcp_two_notes(true, [](rcp_track_writer& t) { t.tempo(0, 128, 10); })));
    ASSERT_GT(plain, 0);
    EXPECT_NEAR(plain - fast, 44100, 40);
    // 0.31167 s over the glide's 40 ticks, then 152 ticks at 250000 us.
    const double glide_seconds = (20 * 500000.0 - 12000.0 * 210) * 2 / 48 / 1e6 + 152 * 0.25 / 48;
    EXPECT_NEAR(plain - glide, (2.0 - glide_seconds) * 44100, 40);

    // MFi: a tempo of 60 beats per minute makes the same 192 ticks four
    // seconds.
    mfi_song_writer m = mfi_song_writer::with_title("Slow");
    m.add_track().control(0, 0xc3, 60).note(0, 0, 60, 10).note(192, 0, 60, 10);
    const long slow = rendered_frames(file("slow.mld", m.bytes()));
    EXPECT_NEAR(slow - plain, 2 * 44100, 40);
}

// With debug verbosity every command is traced with its place, time and
// values; the song can also come from standard input.
TEST_F(RcpProgramTest, TraceAndStandardInput) {
    const std::string bytes = rcp_two_notes(false, nullptr);
    const std::string song = file("trace.rcp", bytes);
    run_result r = run_melodune({"-c", cfg_, "--verbose=3", "-Ol", song});
    EXPECT_EQ(r.status, 0);
    const std::string all = r.out + r.err;
    for (const char* line : {"Track top: 1414", "divisions 48", "[44] 0 NoteOn 60: ch=0 step=192 a=10 b=100 sp=0",
                             "NoteOff 60 at 10", "[48] 192 NoteOn 60: ch=0 step=10 a=10 b=100 sp=0", "Track channel 9"})
        EXPECT_NE(all.find(line), std::string::npos) << line << "\n" << all;

    r = run_melodune({"-c", cfg_, "-Ol", "-"}, {}, bytes);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Tonebank 0 0 (start at 0:00, 2 times note on)"), std::string::npos) << r.out;
}

// A track comment is told while the song is read, with the default options
// (its text is also traced) as with texts traced off; quiet, it is not.
TEST_F(RcpProgramTest, TrackCommentIsShown) {
    rcp_song_writer s;
    s.title = "Commented";
    s.add_track().text("first part  ").note(60, 48, 10, 100);
    const std::string song = file("comment.rcp", s.bytes());
    for (const char* option : {"--trace-text-meta", "--no-trace-text-meta", "-idq"}) {
        run_result r = run_melodune({"-c", cfg_, option, "-Ow", "-o", song + ".wav", song});
        const std::string all = r.out + r.err;
        EXPECT_EQ(r.status, 0) << all;
        const bool quiet = std::string(option) == "-idq";
        EXPECT_EQ(all.find("Comment: first part\n") != std::string::npos, !quiet) << option << "\n" << all;
    }
}
