// A song played by the real binary through a configuration that names a GUS
// patch for a program and a WAV file for a drum key: both must be heard in
// the written audio.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/instruments/instrument_fixture.h"
#include "tests/support/smf_writer.h"
#include "tests/support/test_context.h"

namespace {

// Peak of the 16-bit frames of a RIFF WAVE file between two times (s).
int peak_between(const std::string& wav, double from, double to) {
    size_t pos = wav.find("data");
    if (pos == std::string::npos || wav.size() < pos + 8) return -1;
    const size_t start = pos + 8;
    const size_t frames = (wav.size() - start) / 4;
    int peak = 0;
    for (size_t f = static_cast<size_t>(from * 44100); f < frames && f < static_cast<size_t>(to * 44100); f++) {
        for (int ch = 0; ch < 2; ch++) {
            const size_t o = start + f * 4 + ch * 2;
            const int v = static_cast<int16_t>(static_cast<uint8_t>(wav[o]) | (static_cast<uint8_t>(wav[o + 1]) << 8));
            peak = std::max(peak, std::abs(v));
        }
    }
    return peak;
}

using InstrumentSongTest = InstrumentTest;

TEST_F(InstrumentSongTest, PatchAndSampleFileAreHeard) {
    // A looped sine patch for program 0 and a short WAV click for key 38.
    gus_sample_spec s;
    std::vector<int16_t> sine(200);
    for (int i = 0; i < 200; i++) sine[i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * i / 100.0));
    s.data = le16_data(sine);
    s.rate = 26163;  // 100 frames per period: middle C at the root
    s.loop_start = 0;
    s.loop_end = 400;
    s.modes = 0x01 | 0x04 | 0x20 | 0x40;  // 16-bit, looping, sustain, envelope
    write_file("sine.pat", make_gus_patch({s}));
    wav_spec w;
    std::vector<int16_t> click(4000);
    for (int i = 0; i < 4000; i++) click[i] = static_cast<int16_t>((i / 20) % 2 ? 15000 : -15000);
    w.rate = 44100;
    w.data = le16_data(click);
    write_file("click.wav", make_wav(w));
    const std::string cfg = "dir " + dir + "\nbank 0\n0 sine.pat\ndrumset 0\n38 %sample click.wav\n";
    std::string cfg_path = write_file("song.cfg", std::vector<uint8_t>(cfg.begin(), cfg.end()));

    // At 120 beats a minute: the sine from 0 to 0.25 s, the click at 0.5 s.
    smf_track t;
    t.program(0, 0, 0).note_on(0, 0, 60, 110).note_off(240, 0, 60);
    t.note_on(240, 9, 38, 127).note_off(120, 9, 38).end(480);
    const std::string song = dir + "/song.mid";
    ASSERT_TRUE(write_bytes(song, smf_file(0, 480, {t})));
    const std::string out = dir + "/out.wav";

    run_result r = run_melodune({"-c", cfg_path, "-Ow", "-o", out, song});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("can't be found"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Couldn't load"), std::string::npos) << r.out;
    const std::string wav = slurp(out);
    EXPECT_GT(peak_between(wav, 0.02, 0.2), 1000) << r.out;
    EXPECT_GT(peak_between(wav, 0.5, 0.55), 1000) << r.out;
}

// A run that uses every kind of instrument, a default patch, text options,
// a user drum set that shares drum set 0's instruments and instruments freed
// between songs ends with nothing left allocated and nothing freed twice:
// the sanitizer build of the binary fails it otherwise.
TEST_F(InstrumentSongTest, RunEndsWithEverythingFreedOnce) {
    gus_sample_spec s;
    s.data = le16_data({0, 8000, 16000, 8000, 0, -8000, -16000, -8000});
    s.loop_end = 16;
    s.modes = 0x01 | 0x04 | 0x20 | 0x40;
    write_file("tone.pat", make_gus_patch({s}));
    wav_spec w;
    w.data = le16_data(std::vector<int16_t>(2000, 9000));
    write_file("hit.wav", make_wav(w));
    const std::string cfg = "dir " + dir + "\nbank 0\n0 tone.pat\ndrumset 0\n38 %sample hit.wav\n36 tone.pat\n";
    const std::string cfg_path = write_file("run.cfg", std::vector<uint8_t>(cfg.begin(), cfg.end()));
    smf_track t;
    t.program(0, 0, 0).note_on(0, 0, 60, 100).note_off(96, 0, 60);
    // Drum set 64 is a user set: its keys copy drum set 0's instruments.
    t.program(0, 9, 64).note_on(0, 9, 38, 100).note_on(0, 9, 36, 100).note_off(96, 9, 38).end(96);
    const std::string song = dir + "/run.mid";
    ASSERT_TRUE(write_bytes(song, smf_file(0, 96, {t})));
    const std::string out = dir + "/run.wav";
    for (const char* unload : {"-U", "--no-unload-instruments"}) {
        run_result r = run_melodune({"-c", cfg_path, unload, "-t", "ascii", "-M", "none", "-P", dir + "/tone.pat",
                                     "-EFreverb=n,40", "-EFchorus=n", "-Ow", "-o", out, song, song});
        EXPECT_EQ(r.status, 0) << unload << "\n" << r.out << r.err;
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    }
}

}  // namespace
