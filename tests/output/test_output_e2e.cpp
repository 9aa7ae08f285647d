// The output paths of the real program, with a song that the test writes and
// a configuration that names no instruments (the notes are silent).
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "tests/output/output_test_support.h"
#include "tests/support/test_context.h"

using namespace output_test;

namespace {

class OutputProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        // One note on channel 1 and one drum note, 0.75 s in all.
        const unsigned char track[] = {0x00, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0, 0x00, 0x99, 36, 100,
                                       0x81, 0x70, 0x89, 36, 0,   0x00, 0xFF, 0x2F, 0};
        std::string smf("MThd\0\0\0\6\0\0\0\1\1\xE0MTrk\0\0\0", 21);
        smf.push_back(static_cast<char>(sizeof track));
        smf.append(reinterpret_cast<const char*>(track), sizeof track);
        song = dir / "song.mid";
        std::ofstream(song, std::ios::binary) << smf;
        cfg = dir / "test.cfg";
        std::ofstream(cfg) << "dir " << dir.path << "\n";
    }
    temp_dir dir;
    std::string song, cfg;
};

TEST_F(OutputProgramTest, DevicePlaysThroughTheSimulatedDevice) {
    std::string rec = dir / "heard.f32";
    run_result r = run_melodune({"-c", cfg, song}, {"MELODUNE_AUDIO_DEVICE=sim:" + rec});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    struct stat sb;
    ASSERT_EQ(stat(rec.c_str(), &sb), 0);
    // At least the song's 0.75 s of stereo floats reached the device.
    EXPECT_GE(sb.st_size, static_cast<off_t>(0.75 * 44100 * 8));

    r = run_melodune({"-c", cfg, song}, {"MELODUNE_AUDIO_DEVICE=none"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE((r.out + r.err).find("Couldn't open Mac OS X pcm device (`d')"), std::string::npos);
}

TEST_F(OutputProgramTest, PerSongWaveFilesAreRepeatable) {
    run_result r = run_melodune({"-c", cfg, "-Ow", song});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::string wav = dir / "song.wav";
    EXPECT_NE(r.out.find("Output " + wav), std::string::npos) << r.out;
    std::string first = slurp(wav);
    ASSERT_GE(first.size(), 44u);
    EXPECT_EQ(first.substr(0, 4), "RIFF");
    EXPECT_EQ(le32(first, 4), first.size() - 8);
    EXPECT_EQ(le32(first, 40), first.size() - 44);
    r = run_melodune({"-c", cfg, "-Ow", song});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(slurp(wav), first);
}

TEST_F(OutputProgramTest, ListModePrintsTheInstruments) {
    run_result r = run_melodune({"-c", cfg, "-Ol", song});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("==== " + song + " ===="), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Tonebank 0 0 (start at 0:00, 1 times note on)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Drumset 0 36 (start at 0:01, 1 times note on)"), std::string::npos) << r.out;
}

}  // namespace
