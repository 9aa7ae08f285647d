// A SoundFont named by the configuration, through the real program: the
// song's notes sound from the font's samples, and a broken font ends only
// its own entry, never the run.
#include <gtest/gtest.h>
#include <unistd.h>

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

TEST(SfProgram, BrokenFontIsReportedAndTheRunGoesOn) {
    program_files files;
    sf2_font f = loud_font();
    std::string good = f.bytes();
    // Cut in the middle of the preset data, with a second font that is not
    // a SoundFont at all; the good one registered first still plays.
    std::string cut = files.add("sfprogcut", good.substr(0, good.size() - 200));
    std::string junk = files.add("sfprogjunk", chunk("RIFF", "WAVEfmt "));
    std::string font = files.add("sfprog", good);
    std::string cfg =
        files.add("sfprogcfg", "soundfont " + font + "\nsoundfont " + cut + "\nsoundfont " + junk + "\n");
    std::string song = files.add("sfprogmid", one_note_song());
    std::string wav = files.add("sfprogwav", "");
    run_result r = run_melodune({"-c", cfg, "-Ow", "-o", wav, song});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(junk + ": *** not a SoundFont file"), std::string::npos) << r.out << r.err;
    EXPECT_GT(wav_peak(slurp(wav)), 1000) << r.out << r.err;
}

}  // namespace
