// The real binary with a recording beside the song, and with the note cache
// on and off.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/instruments/instrument_fixture.h"
#include "tests/support/smf_writer.h"
#include "tests/support/test_context.h"

namespace {

// The 16-bit samples of a RIFF WAVE file's data chunk.
std::vector<int16_t> wav_samples(const std::string& wav) {
    std::vector<int16_t> v;
    size_t pos = wav.find("data");
    if (pos == std::string::npos) return v;
    for (size_t o = pos + 8; o + 1 < wav.size(); o += 2)
        v.push_back(static_cast<int16_t>(static_cast<uint8_t>(wav[o]) | (static_cast<uint8_t>(wav[o + 1]) << 8)));
    return v;
}

class SideFileBinaryTest : public InstrumentTest {
protected:
    std::string cfg, song;
    void SetUp() override {
        InstrumentTest::SetUp();
        gus_sample_spec s;
        std::vector<int16_t> sine(200);
        for (int i = 0; i < 200; i++) sine[i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * i / 100.0));
        s.data = le16_data(sine);
        s.rate = 26163;  // 100 frames per period: middle C at the root
        s.loop_start = 0;
        s.loop_end = 400;
        s.modes = 0x01 | 0x04 | 0x20 | 0x40;
        write_file("sine.pat", make_gus_patch({s}));
        const std::string text = "dir " + dir + "\nbank 0\n0 sine.pat\n";
        cfg = write_file("song.cfg", std::vector<uint8_t>(text.begin(), text.end()));
        // Middle C for half a second at 120 beats a minute.
        smf_track t;
        t.program(0, 0, 0).note_on(0, 0, 60, 110).note_off(480, 0, 60).end(0);
        song = dir + "/song.mid";
        write_bytes(song, smf_file(0, 480, {t}));
    }
};

TEST_F(SideFileBinaryTest, AutoPlaysTheRecordingBesideTheSong) {
    std::vector<int16_t> rec(2 * 22050);
    for (size_t i = 0; i < rec.size(); i++) rec[i] = static_cast<int16_t>(((i / 2) % 50 < 25) ? 3000 : -3000);
    wav_spec w;
    w.rate = 44100;
    w.channels = 2;
    w.data = le16_data(rec);
    write_file("song.mid.wav", make_wav(w));
    const std::string out = dir + "/out.wav";
    run_result r = run_melodune({"-c", cfg, "-Ow", "-o", out, "-M", "auto", "--verbose", song});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("wav filename: " + song + ".wav"), std::string::npos) << r.out;
    std::vector<int16_t> got = wav_samples(slurp(out));
    ASSERT_GT(got.size(), 2u * 20000);
    // The square wave at twice its level (the recording's full scale is
    // twice the synthesizer's), not the sine; the file's own 44-byte header
    // is skipped.
    int off = 0;
    for (size_t i = 0; i < 2 * 20000; i++) off = std::max(off, std::abs(got[i] - 2 * rec[i]));
    EXPECT_LT(off, 64);

    // With "none" the song is synthesized.
    run_result r2 = run_melodune({"-c", cfg, "-Ow", "-o", out, "-M", "none", song});
    ASSERT_EQ(r2.status, 0) << r2.out << r2.err;
    got = wav_samples(slurp(out));
    ASSERT_GT(got.size(), 2u * 20000);
    off = 0;
    for (size_t i = 0; i < 2 * 20000; i++) off = std::max(off, std::abs(got[i] - 2 * rec[i]));
    EXPECT_GT(off, 1000);
}

TEST_F(SideFileBinaryTest, TheCacheServesTheNoteAndSizeZeroTurnsItOff) {
    const std::string on = dir + "/on.wav", off = dir + "/off.wav";
    run_result r = run_melodune({"-c", cfg, "-Ow", "-o", on, "--verbose", song});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Resample cache: Key 1/1(100.0%)"), std::string::npos) << r.out;
    run_result r0 = run_melodune({"-c", cfg, "-Ow", "-o", off, "--verbose", "-S", "0", song});
    ASSERT_EQ(r0.status, 0) << r0.out << r0.err;
    EXPECT_EQ(r0.out.find("Resample cache"), std::string::npos) << r0.out;
    std::vector<int16_t> a = wav_samples(slurp(on)), b = wav_samples(slurp(off));
    ASSERT_GT(a.size(), 2u * 20000);
    ASSERT_GT(b.size(), 2u * 20000);
    // Same note, same loudness.
    double ea = 0, eb = 0;
    for (size_t i = 0; i < 2 * 20000; i++) {
        ea += static_cast<double>(a[i]) * a[i];
        eb += static_cast<double>(b[i]) * b[i];
    }
    EXPECT_GT(eb, 0);
    EXPECT_NEAR(ea / eb, 1.0, 0.05);
}

}  // namespace
