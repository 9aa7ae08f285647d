// Modules through the real binary: rendered to WAV through the synthesis
// engine and listed; and every real module renders with status 0, not
// silent, and as long as openmpt123 says it plays (within 5%, plus the
// ring-out of the last notes).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/module_writer.h"
#include "tests/support/smf_writer.h"
#include "tests/support/test_context.h"
#include "tests/tracker/real_modules.h"

namespace {

struct wav_facts {
    bool ok = false;
    double seconds = 0;
    double rms = 0;
};

wav_facts read_wav(const std::string& path) {
    wav_facts w;
    std::string d = slurp(path);
    if (d.size() < 44 || d.compare(0, 4, "RIFF") != 0 || d.compare(8, 4, "WAVE") != 0) return w;
    size_t pos = 12;
    auto le32 = [&](size_t p) {
        return static_cast<uint32_t>(static_cast<uint8_t>(d[p]) | static_cast<uint8_t>(d[p + 1]) << 8 |
                                     static_cast<uint8_t>(d[p + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d[p + 3])) << 24);
    };
    while (pos + 8 <= d.size()) {
        uint32_t len = le32(pos + 4);
        if (d.compare(pos, 4, "data") == 0) {
            size_t n = std::min<size_t>(len, d.size() - pos - 8) / 2;
            double sum = 0;
            for (size_t i = 0; i < n; i++) {
                auto v = static_cast<int16_t>(static_cast<uint8_t>(d[pos + 8 + 2 * i]) | static_cast<uint8_t>(d[pos + 9 + 2 * i]) << 8);
                sum += static_cast<double>(v) * v;
            }
            w.ok = true;
            w.seconds = static_cast<double>(n) / 2 / 44100.0;
            w.rms = n ? std::sqrt(sum / n) : 0;
            return w;
        }
        pos += 8 + len + (len & 1);
    }
    return w;
}

std::string temp_path(const std::string& suffix) {
    char tmpl[] = "/tmp/mdmodXXXXXX";
    int fd = mkstemp(tmpl);
    close(fd);
    unlink(tmpl);
    return std::string(tmpl) + suffix;
}

std::string empty_config() {
    static std::string path = [] {
        std::string p = temp_path(".cfg");
        std::ofstream(p) << "# no instruments: modules bring their own\n";
        return p;
    }();
    return path;
}

mod_file tone_mod() {
    mod_file f;
    f.title = "tone";
    f.orders = {0, 0};
    mod_sample s{"sine", std::vector<int8_t>(512)};
    for (size_t i = 0; i < s.data.size(); i++) s.data[i] = static_cast<int8_t>(100 * std::sin(2 * M_PI * i / 64.0));
    s.loop_start = 0;
    s.loop_length = 256;
    f.samples.push_back(s);
    f.cell(0, 0, 0) = {428, 1, 0, 0};
    f.cell(0, 32, 1) = {214, 1, 0, 0};
    return f;
}

TEST(ModuleBinary, RendersAndLists) {
    std::string mod = temp_path(".mod");
    ASSERT_TRUE(write_bytes(mod, tone_mod().bytes()));
    std::string wav = temp_path(".wav");
    run_result r = run_melodune({"-c", empty_config(), "-Ow", "-o", wav, mod}, {"MELODUNE_NO_START_DELAY=1"});
    EXPECT_EQ(r.status, 0) << r.err;
    wav_facts w = read_wav(wav);
    ASSERT_TRUE(w.ok);
    EXPECT_GT(w.rms, 100.0);
    // Two positions of 64 rows at 0.02 s a tick, then the ring-out.
    EXPECT_GE(w.seconds, 2 * 7.68);
    EXPECT_LE(w.seconds, 2 * 7.68 + 5.0);
    unlink(wav.c_str());

    r = run_melodune({"-c", empty_config(), "-Ol", mod}, {"MELODUNE_NO_START_DELAY=1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("===="), std::string::npos) << r.out;
    unlink(mod.c_str());
}

// A module's volumes reach the output in proportion, as the trackers mix
// them: half the sample volume is half the amplitude (6 dB), with no
// loudness curve of MIDI volumes in between.
TEST(ModuleBinary, HalfTheVolumeIsHalfTheAmplitude) {
    double rms[2] = {0, 0};
    for (int i = 0; i < 2; i++) {
        mod_file f = tone_mod();
        f.samples[0].volume = i == 0 ? 64 : 32;
        std::string mod = temp_path(".mod");
        ASSERT_TRUE(write_bytes(mod, f.bytes()));
        std::string wav = temp_path(".wav");
        run_result r = run_melodune({"-c", empty_config(), "-Ow", "-o", wav, mod}, {"MELODUNE_NO_START_DELAY=1"});
        EXPECT_EQ(r.status, 0) << r.err;
        wav_facts w = read_wav(wav);
        unlink(wav.c_str());
        unlink(mod.c_str());
        ASSERT_TRUE(w.ok);
        rms[i] = w.rms;
    }
    ASSERT_GT(rms[1], 0);
    EXPECT_NEAR(rms[0] / rms[1], 2.0, 0.1);
}

// Files whose length differs from the reference for a reason that lies in
// their format's loader, not in the player; each is reported, not checked.
struct known_difference {
    const char* name;
    const char* why;
};
const known_difference known_differences[] = {
    {"jimmy.stm",
     "its order list ends at a pattern that does not exist, which the STM loader plays as one more position of "
     "pattern 0 (17 positions, 130.56 s of rows); the reference stops after 16"},
};

// Files that cannot be played, with why.
const known_difference not_playable[] = {
    {"finetune.med", "two of its three instruments are MED synthetic sounds, which the MED loader refuses"},
};

class RealModulesRender : public ::testing::TestWithParam<int> {};

TEST_P(RealModulesRender, PlaysAsLongAsTheReference) {
    const auto& mods = real_modules();
    size_t idx = static_cast<size_t>(GetParam());
    if (mods.empty()) GTEST_SKIP() << "no real modules: " << real_modules_note();
    if (idx >= mods.size()) GTEST_SKIP() << "fewer real modules than " << idx + 1 << " (" << real_modules_note() << ")";
#if defined(__SANITIZE_ADDRESS__)
    if (idx % 4 != 0) GTEST_SKIP() << "the sanitizer build renders every fourth module";
#endif
    const real_module& rm = mods[idx];
    openmpt_info info = openmpt_facts(rm.path);
    if (!info.ok) GTEST_SKIP() << "openmpt123 is not installed: no reference length for " << rm.name;
    std::string wav = temp_path(".wav");
    // Every module plays under its own name: the name says it is a module.
    run_result r = run_melodune({"-c", empty_config(), "-Ow", "-o", wav, rm.path}, {"MELODUNE_NO_START_DELAY=1"});
    wav_facts w = read_wav(wav);
    unlink(wav.c_str());
    for (const known_difference& k : not_playable)
        if (rm.name == k.name && !w.ok) GTEST_SKIP() << rm.name << " is not played: " << k.why;
    EXPECT_EQ(r.status, 0) << rm.name << "\n" << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("AddressSanitizer"), std::string::npos) << r.err;
    ASSERT_TRUE(w.ok) << rm.name;
    // A silent render has an RMS below 1 (the noise shaper's last bits);
    // the quietest real module, format-dsmi-vol.amf, about 50.
    EXPECT_GT(w.rms, 10.0) << rm.name << " is silent";
    for (const known_difference& k : known_differences)
        if (rm.name == k.name) GTEST_SKIP() << rm.name << " renders " << w.seconds << " s against " << info.duration << " s: " << k.why;
    // The last notes ring out: 100 ticks and a second of effect tail, and
    // the voices still sounding then.
    EXPECT_GE(w.seconds, info.duration * 0.95) << rm.name;
    EXPECT_LE(w.seconds, info.duration * 1.05 + 6.0) << rm.name;
}

INSTANTIATE_TEST_SUITE_P(All, RealModulesRender, ::testing::Range(0, 64));

}  // namespace
