// A configuration under which every melodic note finds an instrument: every
// program of tone bank 0 is a short sine blip (10 ms, no loop), written where
// the test says. Songs that find no instrument at all fail; tests that only
// look at timing, tracing or output files use this to have one. The blip
// has ended before any song here does, so the ring-out after the last note
// is the same for every song.
#pragma once
#include <cmath>
#include <string>
#include <vector>

#include "tests/instruments/instrument_fixture.h"
#include "tests/support/smf_writer.h"

// Writes DIR/tone.pat and returns the configuration lines that use it.
inline std::string tone_patch_config(const std::string& dir) {
    gus_sample_spec s;
    std::vector<int16_t> wave(441);
    for (size_t i = 0; i < wave.size(); i++) wave[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * i / 100.0));
    s.data = le16_data(wave);
    s.modes = smode_16bit;
    const std::string path = dir + "/tone.pat";
    const std::vector<uint8_t> bytes = make_gus_patch({s});
    write_bytes(path, std::string(bytes.begin(), bytes.end()));
    std::string cfg = "bank 0\n";
    for (int p = 0; p < 128; p++) cfg += std::to_string(p) + " " + path + "\n";
    return cfg;
}
