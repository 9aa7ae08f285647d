// Renders the General MIDI songs of a Debian package with the reference
// bank through the real binary and checks each result: status 0, sound
// that is neither silent nor clipped for long stretches, and a length that
// matches the song's own (read by an independent parser) plus the ring-out.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/real_songs.h"
#include "tests/support/test_context.h"
#include "tests/tracker/real_modules.h"

namespace {

struct wav_info {
    bool ok = false;
    int64_t frames = 0;
    double rms = 0;
    int64_t longest_clip_run = 0;
    int64_t clipped = 0;
};

wav_info read_wav(const std::string& path) {
    wav_info w;
    std::ifstream f(path, std::ios::binary);
    std::vector<char> d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (d.size() < 44 || std::string(d.data(), 4) != "RIFF" || std::string(d.data() + 8, 4) != "WAVE") return w;
    size_t pos = 12;
    while (pos + 8 <= d.size()) {
        std::string id(d.data() + pos, 4);
        uint32_t len = static_cast<uint8_t>(d[pos + 4]) | static_cast<uint8_t>(d[pos + 5]) << 8 |
                       static_cast<uint8_t>(d[pos + 6]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d[pos + 7])) << 24;
        if (id == "data") {
            size_t n = std::min<size_t>(len, d.size() - pos - 8) / 2;
            const char* s = d.data() + pos + 8;
            double sum = 0;
            int64_t run = 0;
            for (size_t i = 0; i < n; i++) {
                int16_t v = static_cast<int16_t>(static_cast<uint8_t>(s[2 * i]) | static_cast<uint8_t>(s[2 * i + 1]) << 8);
                sum += static_cast<double>(v) * v;
                run = (v >= 32767 || v <= -32768) ? run + 1 : 0;
                if (run) w.clipped++;
                w.longest_clip_run = std::max(w.longest_clip_run, run);
            }
            w.frames = static_cast<int64_t>(n / 2);
            w.rms = n ? std::sqrt(sum / n) : 0;
            w.ok = true;
            return w;
        }
        pos += 8 + len + (len & 1);
    }
    return w;
}

}  // namespace

class RealSongs : public ::testing::TestWithParam<int> {};

TEST_P(RealSongs, RendersToTheSongsLength) {
    const real_song_set& d = real_songs();
    if (d.songs.empty() || d.cfg.empty())
        GTEST_SKIP() << "the real songs or the reference bank could not be fetched (no package download here)";
    size_t idx = static_cast<size_t>(GetParam());
    if (idx >= d.songs.size()) GTEST_SKIP() << "the package has fewer songs";
#if defined(__SANITIZE_ADDRESS__)
    // Under the sanitizers a few songs show the same paths at a fraction of
    // the time.
    if (idx % 8 != 0) GTEST_SKIP() << "sanitizer build renders every eighth song";
    // and at a quarter of the rate: the same events, the same length.
    const int rate = 11025;
#else
    const int rate = 44100;
#endif
    const std::string& song = d.songs[idx];
    char tmpl[] = "/tmp/mdsongXXXXXX";
    int fd = mkstemp(tmpl);
    close(fd);
    std::string wav = std::string(tmpl) + ".wav";
    run_result r = run_melodune({"-c", d.cfg, "-s", std::to_string(rate), "-Ow", "-o", wav, song},
                                {"MELODUNE_NO_START_DELAY=1"});
    unlink(tmpl);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("AddressSanitizer"), std::string::npos) << r.err;
    wav_info w = read_wav(wav);
    unlink(wav.c_str());
    ASSERT_TRUE(w.ok) << song;
    EXPECT_GT(w.rms, 100.0) << song << " is silent";
    // Loud songs may touch full scale now and then; a long stretch of
    // clipping, or clipping as a habit, means the levels are wrong.
    EXPECT_LT(w.longest_clip_run, rate / 100) << song << " clips for 10 ms";
    EXPECT_LT(static_cast<double>(w.clipped) / (2.0 * w.frames), 0.001) << song << " clips often";

    std::string len = run_command("python3 " + repo_root_dir() + "/tests/e2e/smf_length.py '" + song + "'");
    double end_s = 0, last_off_s = 0;
    ASSERT_EQ(std::sscanf(len.c_str(), "%lf %lf", &end_s, &last_off_s), 2) << len;
    double secs = static_cast<double>(w.frames) / rate;
    // The player stops early once only silence and non-note events remain,
    // then adds a second of tail; voices still sounding at the end ring out
    // for up to four more seconds.
    EXPECT_GE(secs, last_off_s) << song;
    EXPECT_LE(secs, end_s + 1.0 + 4.5) << song;
}

INSTANTIATE_TEST_SUITE_P(Openmsx, RealSongs, ::testing::Range(0, 31));
