// Playing archive members through the real program: a configuration whose
// every program and drum key is one sine sample, and a render of a name to a
// WAV file, so that a member can be compared with the plain song.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/core/url_test_support.h"
#include "tests/instruments/instrument_fixture.h"
#include "tests/support/test_context.h"

namespace arc_song {

class renderer {
public:
    renderer() {
        wav_spec w;
        w.rate = 44000;
        std::vector<int16_t> sine(4400);
        for (size_t i = 0; i < sine.size(); i++) sine[i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * i / 100.0));
        w.data = le16_data(sine);
        std::vector<uint8_t> wav = make_wav(w);
        t.file("sine.wav", std::string(wav.begin(), wav.end()));
        std::string cfg = "dir " + t.path + "\nbank 0\n";
        for (int i = 0; i < 128; i++) cfg += std::to_string(i) + " %sample sine.wav\n";
        cfg += "drumset 0\n";
        for (int i = 0; i < 128; i++) cfg += std::to_string(i) + " %sample sine.wav\n";
        cfg_path = t.file("song.cfg", cfg);
    }
    // The WAV file the program writes for the name; empty when it fails.
    std::string render(const std::string& name) {
        std::string out = t.path + "/out" + std::to_string(++renders) + ".wav";
        run_result r = run_melodune({"-c", cfg_path, "-Ow", "-o", out, name}, {"MELODUNE_NO_START_DELAY=1", "HOME=" + t.path});
        last_output = r.out + r.err;
        std::string wav = url_test::slurp(out);
        std::remove(out.c_str());
        return r.status == 0 ? wav : std::string();
    }
    url_test::TempDir t;
    std::string cfg_path;
    std::string last_output;
    int renders = 0;
};

// The largest 16-bit value of a WAV file's samples.
inline int peak(const std::string& wav) {
    size_t pos = wav.find("data");
    int p = 0;
    for (size_t i = pos == std::string::npos ? wav.size() : pos + 8; i + 1 < wav.size(); i += 2)
        p = std::max(p, std::abs(static_cast<int>(static_cast<int16_t>(static_cast<uint8_t>(wav[i]) |
                                                                       static_cast<uint8_t>(wav[i + 1]) << 8))));
    return p;
}

}  // namespace arc_song
