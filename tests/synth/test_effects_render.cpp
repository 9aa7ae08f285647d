// The reverb through the real program: one note of a sine sample rendered
// to WAVE files with and without reverb.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/support/smf_writer.h"
#include "tests/support/test_context.h"

namespace {

std::string le(uint32_t v, int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
}

// One second of a 440 Hz sine, 16-bit mono at 44.1 kHz.
std::string sine_wave_file() {
    std::string data;
    for (int i = 0; i < 44100; i++) data += le(static_cast<uint16_t>(static_cast<int16_t>(12000 * std::sin(2 * M_PI * 440 * i / 44100))), 2);
    return "RIFF" + le(36 + static_cast<uint32_t>(data.size()), 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) +
           le(44100, 4) + le(88200, 4) + le(2, 2) + le(16, 2) + "data" + le(static_cast<uint32_t>(data.size()), 4) +
           data;
}

std::vector<int16_t> read_wave_samples(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string b = ss.str();
    std::vector<int16_t> out;
    for (size_t i = 44; i + 1 < b.size(); i += 2)
        out.push_back(static_cast<int16_t>(static_cast<uint8_t>(b[i]) | (static_cast<uint8_t>(b[i + 1]) << 8)));
    return out;
}

int peak(const std::vector<int16_t>& s, double from, double to) {
    int m = 0;
    for (size_t i = static_cast<size_t>(2 * from * 44100); i < std::min(s.size(), static_cast<size_t>(2 * to * 44100)); i++)
        m = std::max(m, std::abs(static_cast<int>(s[i])));
    return m;
}

class EffectsRenderTest : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        char tmpl[] = "/tmp/melodune-fx-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        write("sine.wav", sine_wave_file());
        write("m.cfg", "bank 0\n0 %sample " + dir + "/sine.wav\n");
        // Reverb send 100, then A4 for half a second.
        smf_track t;
        t.control(0, 0, 91, 100).note_on(0, 0, 69, 100).note_off(480, 0, 69).end();
        write("song.mid", smf_file(0, 480, {t}));
    }
    void TearDown() override {
        if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
    }
    void write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
    }
    std::vector<int16_t> render(const std::string& reverb_option) {
        std::vector<std::string> args = {"-c", dir + "/m.cfg"};
        if (!reverb_option.empty()) args.push_back(reverb_option);
        std::string out = dir + "/out" + std::to_string(renders++) + ".wav";
        for (const char* a : {"-Ow", "-o"}) args.push_back(a);
        args.push_back(out);
        args.push_back(dir + "/song.mid");
        run_result r = run_melodune(args, {"HOME=" + dir, "MELODUNE_NO_START_DELAY=1"});
        EXPECT_EQ(r.status, 0) << r.err;
        return read_wave_samples(out);
    }
    int renders = 0;
};

// The reverbs leave the start of the note alone up to their first echo and
// add a tail after the dry note has ended; the song lasts as long either way.
TEST_F(EffectsRenderTest, ReverbChangesOnlyWhatFollowsTheFirstEcho) {
    std::vector<int16_t> dry = render("--reverb=0");
    ASSERT_GT(dry.size(), 2u * 44100);
    if (peak(dry, 0.1, 0.4) < 500) GTEST_SKIP() << "the sample does not sound yet";
    struct {
        const char* option;
        size_t first_echo;  // frames
    } cases[] = {{"", 500}, {"--reverb=n", 463 + 233 + 929}};
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.option);
        std::vector<int16_t> wet = render(tc.option);
        ASSERT_EQ(wet.size(), dry.size());
        size_t first = 0;
        while (first < wet.size() && wet[first] == dry[first]) first++;
        EXPECT_GE(first / 2, tc.first_echo);
        EXPECT_LT(first / 2, 44100u / 10);
        EXPECT_LE(peak(dry, 0.7, 1.0), 8);  // the dry note has ended
        EXPECT_GT(peak(wet, 0.7, 1.0), 20);
    }
}

}  // namespace
