// A SoundFont named by the configuration, through the real program: the
// song's notes sound from the font's samples, and a broken font ends only
// its own entry, never the run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/instruments/sf_fixture.h"
#include "tests/support/smf_writer.h"
#include "tests/support/test_context.h"

namespace {

// Largest absolute 16-bit value in the data chunk of a WAV file; -1 when
// there is none.
int wav_peak(const std::string& wav) {
    size_t at = wav.find("data");
    if (at == std::string::npos || at + 8 > wav.size()) return -1;
    int peak = 0;
    for (size_t i = at + 8; i + 1 < wav.size(); i += 2) {
        int v = static_cast<int16_t>(static_cast<uint8_t>(wav[i]) | (static_cast<uint8_t>(wav[i + 1]) << 8));
        peak = std::max(peak, std::abs(v));
    }
    return peak;
}

struct program_files {
    std::vector<std::string> paths;
    ~program_files() {
        for (const auto& p : paths) unlink(p.c_str());
    }
    std::string add(const std::string& stem, const std::string& data) {
        paths.push_back(write_temp_file(stem, data));
        return paths.back();
    }
};

std::string one_note_song() {
    smf_track t;
    t.program(0, 0, 0).note_on(0, 0, 60, 120).note_off(96, 0, 60).end(0);
    return smf_file(0, 96, {t});
}

// A font whose one sample is a loud looping square wave.
sf2_font loud_font() {
    sf2_font f = one_sample_font();
    for (size_t i = 0; i < 100; i++) f.pcm[i] = (i / 10) % 2 ? 20000 : -20000;
    return f;
}

TEST(SfProgram, ConfiguredFontPlaysTheSong) {
    program_files files;
    std::string font = files.add("sfprog", loud_font().bytes());
    std::string cfg = files.add("sfprogcfg", "soundfont " + font + "\n");
    std::string song = files.add("sfprogmid", one_note_song());
    std::string wav = files.add("sfprogwav", "");
    run_result r = run_melodune({"-c", cfg, "-Ow", "-o", wav, song});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_GT(wav_peak(slurp(wav)), 1000) << r.out << r.err;
}

TEST(SfProgram, FontEntryOfABankNamesThePreset) {
    program_files files;
    sf2_font f = loud_font();
    f.presets[0].preset = 7;  // reached only through the entry's own numbers
    std::string font = files.add("sfprog", f.bytes());
    std::string cfg = files.add("sfprogcfg", "bank 0\n0 %font " + font + " 0 7\n");
    std::string song = files.add("sfprogmid", one_note_song());
    std::string wav = files.add("sfprogwav", "");
    run_result r = run_melodune({"-c", cfg, "-Ow", "-o", wav, song});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_GT(wav_peak(slurp(wav)), 1000) << r.out << r.err;
}

// A font the configuration names that cannot be used ends the run before
// anything plays, naming the file and the line that named it: a missing
// file, a file cut in the middle of its preset data, a RIFF file of
// another kind. The output is not written.
TEST(SfProgram, UnusableFontEndsTheRunBeforePlaying) {
    program_files files;
    sf2_font f = loud_font();
    std::string good = f.bytes();
    std::string font = files.add("sfprog", good);
    std::string cut = files.add("sfprogcut", good.substr(0, good.size() - 200));
    std::string junk = files.add("sfprogjunk", chunk("RIFF", "WAVEfmt "));
    std::string song = files.add("sfprogmid", one_note_song());
    struct {
        std::string line;
        std::string message;
    } cases[] = {
        {"soundfont " + font + "-missing", "Can't open soundfont file " + font + "-missing ("},
        {"soundfont " + cut, "Can't use soundfont file " + cut + ": the file is truncated, no preset can be played ("},
        {"soundfont " + junk, "Can't use soundfont file " + junk + ": not a SoundFont ("},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.line);
        std::string cfg = files.add("sfprogcfg", "soundfont " + font + "\n" + tc.line + "\n");
        std::string wav = files.add("sfprogwav", "");
        const std::vector<std::string> env{"HOME=" + files.add("sfprogcfg", "") + "-home", "MELODUNE_NO_START_DELAY=1"};
        run_result r = run_melodune({"-c", cfg, "-Ow", "-o", wav, song}, env);
        const std::string all = r.out + r.err;
        EXPECT_EQ(r.status, 1) << all;
        EXPECT_NE(all.find(tc.message + cfg + ":2)"), std::string::npos) << all;
        EXPECT_NE(all.find("Nothing is played"), std::string::npos) << all;
        EXPECT_EQ(slurp(wav), "") << all;
        // The same line as a -x string is named by its text.
        r = run_melodune({"-x", "soundfont " + font + "\n" + tc.line, "-Ow", "-o", wav, song}, env);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE((r.out + r.err).find(tc.message + "-x \"" + tc.line + "\")"), std::string::npos) << r.out << r.err;
    }
    // The good font alone plays.
    std::string cfg = files.add("sfprogcfg", "soundfont " + font + "\n");
    std::string wav = files.add("sfprogwav", "");
    run_result r = run_melodune({"-c", cfg, "-Ow", "-o", wav, song});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_GT(wav_peak(slurp(wav)), 1000) << r.out << r.err;
}

// Frequency of the left channel of a 16-bit stereo WAV between two times
// (s), from its upward zero crossings.
double wav_pitch(const std::string& wav, double from, double to) {
    size_t at = wav.find("data");
    if (at == std::string::npos) return -1;
    const size_t start = at + 8, frames = (wav.size() - start) / 4;
    auto left = [&](size_t f) {
        return static_cast<int16_t>(static_cast<uint8_t>(wav[start + 4 * f]) |
                                    (static_cast<uint8_t>(wav[start + 4 * f + 1]) << 8));
    };
    size_t first = 0, last = 0;
    int crossings = 0;
    for (size_t f = static_cast<size_t>(from * 44100); f + 1 < frames && f < to * 44100; f++) {
        if (left(f) < 0 && left(f + 1) >= 0) {
            if (crossings == 0) first = f;
            last = f;
            crossings++;
        }
    }
    return crossings > 1 ? 44100.0 * (crossings - 1) / static_cast<double>(last - first) : -1;
}

// A zone's scale tuning spreads its keys around the sample's root key, which
// keeps its recorded pitch: with 50 cents per key and root 78, key 66 sounds
// half an octave below the recording and key 90 half an octave above.
TEST(SfProgram, ScaleTuningPivotsOnTheRootKey) {
    program_files files;
    sf2_font f = one_sample_font();
    f.pcm.assign(4000 + 46, 0);
    for (size_t i = 0; i < 4000; i++) f.pcm[i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * i / 100.0));
    f.samples[0] = sf2_sample{"Sine", 0, 4000, 0, 4000, 44100, 78, 0, 0, 1};  // 441 Hz at the root
    f.insts[0].zones[0].gens = {gen(54, 1), gen(56, 50), gen(53, 0)};
    smf_track t;
    t.program(0, 0, 0);
    t.note_on(0, 0, 66, 120).note_off(192, 0, 66);
    t.note_on(0, 0, 78, 120).note_off(192, 0, 78);
    t.note_on(0, 0, 90, 120).note_off(192, 0, 90).end(0);
    std::string font = files.add("sfscale", f.bytes());
    std::string cfg = files.add("sfscalecfg", "soundfont " + font + "\n");
    std::string song = files.add("sfscalemid", smf_file(0, 96, {t}));
    std::string wav = files.add("sfscalewav", "");
    run_result r = run_melodune({"-c", cfg, "-Ow", "-EFreverb=d", "-EFchorus=d", "-o", wav, song});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string w = slurp(wav);
    // At 120 beats a minute each note lasts 1 s.
    EXPECT_NEAR(wav_pitch(w, 0.2, 0.9), 441 / std::sqrt(2.0), 3);
    EXPECT_NEAR(wav_pitch(w, 1.2, 1.9), 441, 3);
    EXPECT_NEAR(wav_pitch(w, 2.2, 2.9), 441 * std::sqrt(2.0), 3);
}

}  // namespace
