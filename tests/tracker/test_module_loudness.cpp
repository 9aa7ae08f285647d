// How loud modules render through the real binary at its defaults: four
// Amiga channels at full volume stay below full scale, and the real modules
// play about as loud as openmpt123 renders them, clipping no more than it
// does.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/module_writer.h"
#include "tests/support/smf_writer.h"
#include "tests/support/test_context.h"
#include "tests/tracker/real_modules.h"

namespace {

// The interleaved samples of a 16-bit stereo PCM WAV file; empty for any
// other file.
std::vector<int16_t> wav_samples(const std::string& path) {
    const std::string d = slurp(path);
    auto le16 = [&](size_t p) { return static_cast<uint32_t>(static_cast<uint8_t>(d[p]) | static_cast<uint8_t>(d[p + 1]) << 8); };
    auto le32 = [&](size_t p) { return le16(p) | le16(p + 2) << 16; };
    if (d.size() < 12 || d.compare(0, 4, "RIFF") != 0 || d.compare(8, 4, "WAVE") != 0) return {};
    bool pcm16_stereo = false;
    for (size_t pos = 12; pos + 8 <= d.size();) {
        const uint32_t len = le32(pos + 4);
        if (d.compare(pos, 4, "fmt ") == 0 && pos + 24 <= d.size())
            pcm16_stereo = le16(pos + 8) == 1 && le16(pos + 10) == 2 && le16(pos + 22) == 16;
        if (d.compare(pos, 4, "data") == 0) {
            if (!pcm16_stereo) return {};
            const size_t n = std::min<size_t>(len, d.size() - pos - 8) / 2;
            std::vector<int16_t> v(n);
            for (size_t i = 0; i < n; i++) v[i] = static_cast<int16_t>(le16(pos + 8 + 2 * i));
            return v;
        }
        pos += 8 + size_t{len} + (len & 1);
    }
    return {};
}

size_t clipped(const std::vector<int16_t>& v) {
    return static_cast<size_t>(std::count_if(v.begin(), v.end(), [](int16_t s) { return s >= 32767 || s <= -32767; }));
}

// RMS level of the first n samples in dB below full scale.
double rms_db(const std::vector<int16_t>& v, size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; i++) sum += static_cast<double>(v[i]) * v[i];
    return n == 0 || sum == 0 ? -200.0 : 10 * std::log10(sum / n / (32768.0 * 32768.0));
}

struct scratch_dir {
    scratch_dir() {
        char tmpl[] = "/tmp/mdloudXXXXXX";
        path = mkdtemp(tmpl) != nullptr ? tmpl : "";
    }
    ~scratch_dir() {
        if (!path.empty()) run_command("rm -rf '" + path + "'");
    }
    std::string path;
};

std::vector<int16_t> render(const scratch_dir& d, const std::string& module) {
    const std::string cfg = d.path + "/empty.cfg";
    std::ofstream(cfg) << "# modules bring their own samples\n";
    const std::string wav = d.path + "/melodune.wav";
    unlink(wav.c_str());
    run_result r = run_melodune({"-c", cfg, "-Ow", "-o", wav, module}, {"MELODUNE_NO_START_DELAY=1"});
    if (r.status != 0) return {};
    return wav_samples(wav);
}

// A square wave at full scale on each of the four channels of a ProTracker
// module, at full volume, two channels to a side, with the default reverb
// and chorus on top: the trackers play this at full scale, and so may we,
// but no further. Before the module levels it clipped.
TEST(ModuleLoudness, FourFullChannelsStayBelowFullScale) {
    scratch_dir d;
    ASSERT_FALSE(d.path.empty());
    mod_file f;
    f.orders = {0};
    mod_sample s{"square", std::vector<int8_t>(64)};
    for (size_t i = 0; i < s.data.size(); i++) s.data[i] = static_cast<int8_t>(i < 32 ? 127 : -128);
    s.loop_start = 0;
    s.loop_length = 32;
    f.samples.push_back(s);
    for (int ch = 0; ch < 4; ch++) f.cell(0, 0, ch) = {428, 1, 0, 0};
    const std::string mod = d.path + "/full.mod";
    ASSERT_TRUE(write_bytes(mod, f.bytes()));
    std::vector<int16_t> v = render(d, mod);
    ASSERT_FALSE(v.empty());
    int peak = 0;
    for (int16_t x : v) peak = std::max(peak, std::abs(static_cast<int>(x)));
    EXPECT_EQ(clipped(v), 0u);
    // Not bought by playing quietly: the two channels of a side reach about
    // three quarters of full scale before interpolation and effects.
    EXPECT_GT(peak, 0.6 * 32768);
}

// Files the reference plays and we do not, each with the reason.
struct known_difference {
    const char* name;
    const char* why;
};
const known_difference not_playable[] = {
    {"finetune.med", "two of its three instruments are MED synthetic sounds, which the MED loader refuses"},
};

// Each real module is rendered by both at 44100 Hz, 16-bit stereo, at the
// defaults. Bounds from the measured renders (bench/module_loudness.py):
// the median difference of the RMS levels (over the frames both renders
// have) is 0.0 dB, the quartiles -0.5 and +0.6 dB, and no file is more than
// 4.9 dB off (gd-cancn.it, 64 channels);
// the files that clip at all clip in under 0.001% of their samples more
// than the reference. Before the mixing levels were applied the median was
// +5.2 dB, IT files +5 to +12 dB, and 41 of 60 renders clipped, up to 1.2%
// of their samples; without early ModPlug Tracker's levels the five IT
// files and the XM file it saved played 3.5 to 8 dB louder: each bound
// below fails on that.
TEST(ModuleLoudness, RealModulesPlayAsLoudAsTheReference) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "levels are measured in the build without the sanitizer, which renders faster";
#endif
    const auto& mods = real_modules();
    if (mods.empty()) GTEST_SKIP() << "no real modules: " << real_modules_note();
    if (run_command("command -v openmpt123").empty()) GTEST_SKIP() << "openmpt123 is not installed";
    std::vector<double> differences;
    for (const real_module& rm : mods) {
        SCOPED_TRACE(rm.name);
        if (std::any_of(std::begin(not_playable), std::end(not_playable), [&](const known_difference& k) { return rm.name == k.name; }))
            continue;
        scratch_dir d;
        ASSERT_FALSE(d.path.empty());
        // openmpt123 writes its render beside the module; the front end
        // knows Oktalyzer files only under a .mod name.
        const std::string copy = d.path + "/" + rm.name;
        ASSERT_TRUE(write_bytes(copy, slurp(rm.path)));
        std::string ours_in = copy;
        if (copy.size() > 4 && copy.compare(copy.size() - 4, 4, ".okt") == 0) {
            ours_in = copy.substr(0, copy.size() - 4) + ".mod";
            ASSERT_TRUE(write_bytes(ours_in, slurp(rm.path)));
        }
        std::vector<int16_t> ours = render(d, ours_in);
        run_command("openmpt123 --quiet --render --force --no-float --samplerate 44100 --channels 2 '" + copy + "' 2>/dev/null");
        std::vector<int16_t> theirs = wav_samples(copy + ".wav");
        ASSERT_FALSE(ours.empty());
        ASSERT_FALSE(theirs.empty()) << "openmpt123 did not render it";
        const size_t n = std::min(ours.size(), theirs.size());
        const double diff = rms_db(ours, n) - rms_db(theirs, n);
        const double ours_clip = static_cast<double>(clipped(ours)) / ours.size();
        const double theirs_clip = static_cast<double>(clipped(theirs)) / theirs.size();
        differences.push_back(diff);
        EXPECT_LE(ours_clip, theirs_clip + 1e-5) << clipped(ours) << " samples clipped against " << clipped(theirs);
        EXPECT_LT(std::fabs(diff), 6.0) << "RMS difference " << diff << " dB";
    }
    ASSERT_FALSE(differences.empty());
    std::sort(differences.begin(), differences.end());
    const double median = differences[differences.size() / 2];
    EXPECT_LT(std::fabs(median), 1.5) << "median RMS difference over " << differences.size() << " modules";
}

}  // namespace
