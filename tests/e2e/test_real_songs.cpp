// Renders the General MIDI songs of a Debian package with the reference
// bank through the real binary and checks each result: status 0, sound
// that is neither silent nor clipped for long stretches, and a length that
// matches the song's own (read by an independent parser) plus the ring-out.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/test_context.h"

namespace {

std::string repo_root() {
    std::string d = MELODUNE_TEST_DATA;  // <repo>/tests/data
    return d.substr(0, d.size() - std::string("/tests/data").size());
}

std::string run_capture(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// The cached download directories; empty when they cannot be had.
struct real_data {
    std::string songs_dir, sf2, cfg;
    std::vector<std::string> songs;
};

const real_data& data() {
    static real_data d = [] {
        real_data r;
        std::string root = repo_root();
        // Tests run as parallel processes: one fetch at a time.
        run_capture("mkdir -p " + root + "/.cache");
        const std::string lock = "flock " + root + "/.cache/fetch.lock ";
        const char* env_songs = std::getenv("MELODUNE_OPENMSX_DIR");
        const char* env_sf2 = std::getenv("MELODUNE_SF2");
        r.songs_dir = env_songs ? env_songs
                                : run_capture(lock + root + "/scripts/fetch-openmsx.sh " + root + "/.cache/openmsx 2>/dev/null");
        std::string sf = env_sf2 ? env_sf2 : run_capture(lock + root + "/scripts/fetch-soundfont.sh " + root + "/.cache/sf2 2>/dev/null");
        if (!sf.empty() && sf.find('\n') != std::string::npos) sf = sf.substr(sf.rfind('\n') + 1);
        r.sf2 = sf;
        if (DIR* dir = r.songs_dir.empty() ? nullptr : opendir(r.songs_dir.c_str())) {
            while (dirent* e = readdir(dir)) {
                std::string n = e->d_name;
                if (n.size() > 4 && n.substr(n.size() - 4) == ".mid") r.songs.push_back(r.songs_dir + "/" + n);
            }
            closedir(dir);
        }
        std::sort(r.songs.begin(), r.songs.end());
        if (!r.sf2.empty() && access(r.sf2.c_str(), R_OK) == 0) {
            // Written whole and renamed into place: other test processes
            // may be reading it at this moment.
            r.cfg = root + "/.cache/real-songs.cfg";
            std::string part = r.cfg + "." + std::to_string(getpid());
            std::ofstream(part) << "soundfont " << r.sf2 << "\n";
            std::rename(part.c_str(), r.cfg.c_str());
        }
        return r;
    }();
    return d;
}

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
    const real_data& d = data();
    if (d.songs.empty() || d.cfg.empty())
        GTEST_SKIP() << "the real songs or the reference bank could not be fetched (no package download here)";
    size_t idx = static_cast<size_t>(GetParam());
    if (idx >= d.songs.size()) GTEST_SKIP() << "the package has fewer songs";
#if defined(__SANITIZE_ADDRESS__)
    // Under the sanitizers a few songs show the same paths at a fraction of
    // the time.
    if (idx % 8 != 0) GTEST_SKIP() << "sanitizer build renders every eighth song";
#endif
    const std::string& song = d.songs[idx];
    char tmpl[] = "/tmp/mdsongXXXXXX";
    int fd = mkstemp(tmpl);
    close(fd);
    std::string wav = std::string(tmpl) + ".wav";
    run_result r = run_melodune({"-c", d.cfg, "-Ow", "-o", wav, song}, {"MELODUNE_NO_START_DELAY=1"});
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
    EXPECT_LT(w.longest_clip_run, 441) << song << " clips for 10 ms";
    EXPECT_LT(static_cast<double>(w.clipped) / (2.0 * w.frames), 0.001) << song << " clips often";

    std::string len = run_capture("python3 " + repo_root() + "/tests/e2e/smf_length.py '" + song + "'");
    double end_s = 0, last_off_s = 0;
    ASSERT_EQ(std::sscanf(len.c_str(), "%lf %lf", &end_s, &last_off_s), 2) << len;
    double secs = w.frames / 44100.0;
    // The player stops early once only silence and non-note events remain,
    // then adds a second of tail; voices still sounding at the end ring out
    // for up to four more seconds.
    EXPECT_GE(secs, last_off_s) << song;
    EXPECT_LE(secs, end_s + 1.0 + 4.5) << song;
}

INSTANTIATE_TEST_SUITE_P(Openmsx, RealSongs, ::testing::Range(0, 31));
