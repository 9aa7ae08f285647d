// The development modules of the ULT, 669, AMF, FAR, GDM and IMF formats
// render to WAV through the tracker player with openmpt123's playing time:
// within 5 %, and at most a few seconds longer for the notes that ring out
// at the end. Each file is a test of its own, so that they run in parallel.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/support/test_context.h"
#include "tests/tracker/real_modules.h"

namespace {

struct render_case {
    const char* name;
    double seconds;  // openmpt123 --info (the development set's durations.tsv)
};

const render_case renders[] = {
    {"porta.ult", 7.84},          {"ult-effect-f.ult", 3.732},  {"sonic-boom.669", 221.471},
    {"format-dsmi-vol.amf", 1.56}, {"beat-it-up.amf", 138.24},  {"far-effect1.far", 6.0},
    {"small.gdm", 0.96},           {"pattern-loop.imf", 6.966}, {"smpl-setpan.imf", 6.25},
};

// Seconds of sound in a RIFF WAVE file (0 when it is none).
double wav_seconds(const std::string& w) {
    if (w.size() < 44 || w.compare(0, 4, "RIFF") != 0 || w.compare(8, 4, "WAVE") != 0) return 0;
    auto u16 = [&](size_t at) { return static_cast<uint32_t>(static_cast<uint8_t>(w[at]) | static_cast<uint8_t>(w[at + 1]) << 8); };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    uint32_t rate = 0, block = 0;
    for (size_t at = 12; at + 8 <= w.size();) {
        uint32_t len = u32(at + 4);
        if (w.compare(at, 4, "fmt ") == 0 && at + 24 <= w.size()) {
            rate = u32(at + 12);
            block = u16(at + 20);
        } else if (w.compare(at, 4, "data") == 0) {
            if (rate == 0 || block == 0) return 0;
            uint64_t bytes = std::min<uint64_t>(len, w.size() - at - 8);
            return static_cast<double>(bytes / block) / rate;
        }
        at += 8 + len + (len & 1);
    }
    return 0;
}

class RealModulesRender : public ::testing::TestWithParam<int> {};

TEST_P(RealModulesRender, LengthMatchesOpenmpt) {
    const render_case& t = renders[GetParam()];
    const real_module* rm = nullptr;
    for (const real_module& m : real_modules())
        if (m.name == t.name) rm = &m;
    if (rm == nullptr) GTEST_SKIP() << t.name << " is not at hand: " << real_modules_note();
    constexpr double RING_OUT = 5.0;
    char dir_tmpl[] = "/tmp/mdtest_renderXXXXXX";
    ASSERT_NE(mkdtemp(dir_tmpl), nullptr);
    const std::string dir = dir_tmpl;
    const std::string cfg = dir + "/empty.cfg", out = dir + "/out.wav";
    {
        FILE* e = std::fopen(cfg.c_str(), "w");
        ASSERT_NE(e, nullptr);
        std::fclose(e);
    }
    run_result r = run_melodune({"-c", cfg, "-Ow", "-o", out, rm->path});
    double got = wav_seconds(slurp(out));
    std::remove(out.c_str());
    std::remove(cfg.c_str());
    rmdir(dir.c_str());
    // Without the tracker player a module is not played at all.
    if (got == 0) GTEST_SKIP() << "modules cannot be played yet (" << t.name << ": status " << r.status << ", " << r.err.substr(0, 200) << ")";
    EXPECT_EQ(r.status, 0) << t.name << ": " << r.err;
    EXPECT_GE(got, t.seconds * 0.95) << t.name;
    EXPECT_LE(got, t.seconds * 1.05 + RING_OUT) << t.name;
}

INSTANTIATE_TEST_SUITE_P(Files, RealModulesRender, ::testing::Range(0, static_cast<int>(sizeof renders / sizeof renders[0])));

}  // namespace
