// The output paths of the real program, with a song that the test writes and
// a configuration whose one instrument is a short sine patch.
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "tests/output/output_test_support.h"
#include "tests/support/test_context.h"
#include "tests/support/tone_patch.h"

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
        std::ofstream(cfg) << "dir " << dir.path << "\n" << tone_patch_config(dir.path);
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

    // Without a device the hardware layer's reason comes first, on its own
    // line; the play mode is named after the device the setting selects.
    const std::string mac = "Mac OS X pcm device";
#ifdef MELODUNE_HAVE_ALSA
    const std::string alsa = "ALSA pcm device";
#else
    const std::string alsa = mac;  // no ALSA device can be selected
#endif
    struct {
        std::string setting, reason, name;
    } rows[] = {
        {"none", "none: no audio device\n", mac},
        {"bogus", "bogus: unknown device name\n", mac},
        {"sim:" + (dir / "no/such/dir"), "sim:" + (dir / "no/such/dir") + ": No such file or directory\n", mac},
#ifdef MELODUNE_HAVE_ALSA
        {"alsa:no-such-device", "alsa:no-such-device: ", alsa},
#else
        {"alsa:no-such-device", "alsa:no-such-device: built without ALSA\n", alsa},
#endif
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.setting);
        r = run_melodune({"-c", cfg, song}, {"MELODUNE_AUDIO_DEVICE=" + row.setting});
        EXPECT_EQ(r.status, 2);
        const std::string out = "\n" + r.out;
        size_t why = out.find("\n" + row.reason);
        size_t fail = out.find("\nCouldn't open " + row.name + " (`d')\n");
        ASSERT_NE(why, std::string::npos) << r.out;
        ASSERT_NE(fail, std::string::npos) << r.out;
        EXPECT_EQ(out.find('\n', why + 1), fail) << r.out;  // the line just before
    }

    // The help's list of output modes names the same device.
    struct {
        std::string setting, name;
    } help_rows[] = {{"", alsa}, {"alsa", alsa}, {"alsa:hw:0", alsa}, {"sim", mac}, {"none", mac}};
    for (const auto& row : help_rows) {
        SCOPED_TRACE("help, MELODUNE_AUDIO_DEVICE=" + row.setting);
        r = run_melodune({"-h"}, {"MELODUNE_AUDIO_DEVICE=" + row.setting});
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("\n  -Od          " + row.name + "\n"), std::string::npos) << r.out;
    }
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
