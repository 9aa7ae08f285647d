// The reference General MIDI bank, TimGM6mb.sf2: every header the reader
// finds and every preset the builder makes are compared with what an
// independent reader (sf2_walk.py) finds in the file. Fetch the bank with
// scripts/fetch-soundfont.sh, or name it in MELODUNE_SF2.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/common.h"
#include "core/url.h"
#include "instruments/instrum.h"
#include "instruments/instrument.h"
#include "instruments/sf_build.h"
#include "core/tables.h"
#include "tests/input/message_capture.h"
#include "tests/support/test_context.h"

namespace {

// Follows symbolic links and accepts regular files only; a directory or a missing path gives
// false.
bool exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The source tree, from the test-data directory (which need not exist).
std::filesystem::path source_dir() { return std::filesystem::path(MELODUNE_TEST_DATA).parent_path().parent_path(); }

// A variable that is set but empty counts as unset.
std::string font_path() {
    const char* env = std::getenv("MELODUNE_SF2");
    if (env != nullptr && *env) return env;
    return (source_dir() / ".cache" / "sf2" / "TimGM6mb.sf2").string();
}

// The walker's report, split into words per line.
std::vector<std::vector<std::string>> walk(const std::string& font) {
    // Both paths go to the shell in single quotes, so neither may contain one; SetUp skips the
    // test in that case before calling this.
    std::string walker = (source_dir() / "tests" / "instruments" / "sf2_walk.py").string();
    std::string cmd = "python3 '" + walker + "' '" + font + "' 2>/dev/null";
    std::vector<std::vector<std::string>> lines;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return lines;
    // A report line must fit in 511 characters with its newline, or it would be split and its rest
    // taken for a separate line.
    char buf[512];
    while (std::fgets(buf, sizeof buf, p) != nullptr) {
        std::istringstream in(buf);
        std::vector<std::string> w;
        std::string s;
        while (in >> s) w.push_back(s);
        // Blank lines are dropped, so the first word of a stored line can be read without a check.
        if (!w.empty()) lines.push_back(w);
    }
    // A walker that fails midway has printed a partial report, which would make correct results
    // look wrong. It is discarded, and the caller sees an empty result as failure.
    if (pclose(p) != 0) lines.clear();
    return lines;
}

int num(const std::string& s) { return std::stoi(s); }

// Provides the font's path, the walker's report and a context ready for loading. SetUp skips the
// test when the font or the walker is unavailable; TearDown runs even then, finding the lists
// empty. Tests select report lines with of() and put the instruments they build in loaded_, which
// owns them until the end.
class TimGM6mbTest : public ContextTest {
protected:
    void SetUp() override {
        ContextTest::SetUp();
        path_ = font_path();
        const char* env = std::getenv("MELODUNE_SF2");
        const std::string root = source_dir().string();
        // A fetch is tried only for the default location. A path given in the environment is taken
        // as it is, and a source path with a quote would break the command.
        if (!exists(path_) && (env == nullptr || !*env) && root.find('\'') == std::string::npos) {
            // Fetch it as the real-song tests do, one fetch at a time across
            // the parallel test processes.
            const std::string cache = root + "/.cache";
            // The directory is made first because the lock file lives in it.
            const std::string cmd = "mkdir -p '" + cache + "' && flock '" + cache + "/fetch.lock' '" + root +
                                    "/scripts/fetch-soundfont.sh' '" + cache + "/sf2' >/dev/null 2>&1";
            const int rc = std::system(cmd.c_str());
            (void)rc;  // a failed fetch shows as the skip below
        }
        if (!exists(path_))
            GTEST_SKIP() << "TimGM6mb.sf2 not found at " << path_
                         << "; run scripts/fetch-soundfont.sh or set MELODUNE_SF2";
        if ((path_ + source_dir().string()).find('\'') != std::string::npos)
            GTEST_SKIP() << "a path with a quote cannot be handed to the walker";
        lines_ = walk(path_);
        if (lines_.empty()) GTEST_SKIP() << "python3 could not run tests/instruments/sf2_walk.py";
        // The tables and the local file handler have to be in place before a test opens the font
        // or builds from it.
        init_freq_table(c);
        init_bend_fine(c);
        init_bend_coarse(c);
        url_add_module(c, &URL_module_file);
    }
    void TearDown() override {
        // The samples go first, since they are reached through the instrument that is freed next.
        for (instrument* ip : loaded_) {
            free_instrument_samples(ip);
            std::free(ip);
        }
        if (c != nullptr) free_soundfonts(c);
        ContextTest::TearDown();
    }
    // Returns the lines whose first word is kind. The word stays in place, so the values begin at
    // index 1.
    std::vector<std::vector<std::string>> of(const std::string& kind) const {
        std::vector<std::vector<std::string>> r;
        for (const auto& l : lines_)
            if (l[0] == kind) r.push_back(l);
        return r;
    }
    std::string path_;
    std::vector<std::vector<std::string>> lines_;
    std::vector<instrument*> loaded_;
};

TEST_F(TimGM6mbTest, ReaderFindsEveryHeaderAndZone) {
    tf_handle* tf = open_file(c, path_.c_str(), 1, 2);
    ASSERT_NE(tf, nullptr);
    soundfont_data sf{};
    ASSERT_EQ(load_soundfont(c, &sf, tf), 0);
    // The headers are in memory by now, so the comparisons below no longer need the file.
    close_file(c, tf);

    const auto counts = of("counts").at(0);
    EXPECT_EQ(sf.version, 2);
    // The counts are asserted first because the report's numbers serve as indexes into these
    // arrays.
    ASSERT_EQ(sf.preset_count, num(counts[1]));
    ASSERT_EQ(sf.instrument_count, num(counts[2]));
    ASSERT_EQ(sf.sample_count, num(counts[3]));
    for (const auto& l : of("preset")) {
        const sf_preset_header& h = sf.presets[num(l[1])];
        SCOPED_TRACE(l[1]);
        EXPECT_EQ(h.bank, num(l[2]));
        EXPECT_EQ(h.preset, num(l[3]));
        EXPECT_EQ(h.layer_count, num(l[4]));
        std::string name;
        // The report was split at white space, so a name such as "Piano 1" takes up several words
        // and is joined again with single spaces.
        for (size_t i = 5; i < l.size(); i++) name += (i > 5 ? " " : "") + l[i];
        EXPECT_EQ(std::string(h.name), name);
    }
    for (const auto& l : of("inst")) {
        const sf_instrument_header& h = sf.instruments[num(l[1])];
        EXPECT_EQ(h.layer_count, num(l[2]));
        int gens = 0;
        // The walker gives one total per instrument, so the generators of its layers are added up
        // before comparing.
        for (int j = 0; j < h.layer_count; j++) gens += h.layers[j].generator_count;
        EXPECT_EQ(gens, num(l[3])) << "instrument " << l[1];
    }
    for (const auto& l : of("sample")) {
        const sf_sample_header& h = sf.samples[num(l[1])];
        SCOPED_TRACE(l[1]);
        EXPECT_EQ(h.start, std::stoul(l[2]));
        EXPECT_EQ(h.end, std::stoul(l[3]));
        EXPECT_EQ(h.loop_start, std::stoul(l[4]));
        EXPECT_EQ(h.loop_end, std::stoul(l[5]));
        EXPECT_EQ(h.sample_rate, std::stoul(l[6]));
        EXPECT_EQ(h.original_key, num(l[7]));
        EXPECT_EQ(h.pitch_correction, num(l[8]));
        EXPECT_EQ(h.sample_type, num(l[9]));
    }
    free_soundfont(c, &sf);
}

TEST_F(TimGM6mbTest, BuilderMakesEveryPreset) {
    add_soundfont(c, path_.c_str(), -1, -1, -1, -1);
    {
        message_capture quiet(c, 0);
        init_load_soundfont(c);
    }
    ASSERT_NE(c->instrum->soundfont_list->file_name, nullptr);

    // Zones are grouped by bank, program and key, with key -1 for melodic programs. They keep the
    // order of the report, which lets zone i be compared with sample i below.
    std::map<std::tuple<int, int, int>, std::vector<std::vector<std::string>>> want;
    for (const auto& l : of("zone")) want[{num(l[1]), num(l[2]), num(l[3])}].push_back(l);
    ASSERT_GT(want.size(), 128u);  // the melodic programs and the drum keys

    size_t drum_keys = 0;
    for (const auto& [key, zones] : want) {
        auto [bank, prog, note] = key;
        SCOPED_TRACE(testing::Message() << "bank " << bank << " program " << prog << " key " << note);
        instrument* ip = load_soundfont_inst(c, -1, bank, prog, note);
        ASSERT_NE(ip, nullptr);
        // Recorded before the next assertion, so the instrument is freed even if that one ends the
        // test.
        loaded_.push_back(ip);
        // The comparison counts as 1 for a drum key and 0 otherwise.
        drum_keys += bank == SF_DRUM_BANK;
        ASSERT_EQ(ip->sample_count, static_cast<int>(zones.size()));
        for (int i = 0; i < ip->sample_count; i++) {
            const sample& s = ip->samples[i];
            const auto& z = zones[i];
            SCOPED_TRACE(i);
            int mode = num(z[9]);
            // Mode 1 loops throughout and mode 3 loops until the key is released; the others play
            // once.
            bool loops = mode == 1 || mode == 3;
            EXPECT_EQ(s.fixed_note, num(z[10]));
            EXPECT_EQ(s.low_velocity, num(z[11]));
            EXPECT_EQ(s.high_velocity, num(z[12]));
            EXPECT_EQ((s.modes & smode_looping) != 0, loops);
            // Such a sample has been converted to its fixed note, so its length, rate and frames
            // no longer match the file. Looping samples with a fixed note are still compared in
            // full.
            if (s.fixed_note != 0 && !loops) continue;  // resampled at load time
            // The shift drops the 12 fraction bits, leaving whole frames as the walker reports
            // them.
            EXPECT_EQ(s.data_length >> 12, std::stoul(z[5]));
            EXPECT_EQ(s.loop_start >> 12, std::stoul(z[6]));
            EXPECT_EQ(s.loop_end >> 12, std::stoul(z[7]));
            EXPECT_EQ(s.sample_rate, num(z[8]));
            // Columns 13 to 16 hold the first four frames, enough to show that the data was read
            // from the right place.
            for (int k = 0; k < 4; k++) EXPECT_EQ(s.data[k], num(z[13 + k])) << "frame " << k;
            if (mode != 3) {
                for (uint32_t k = 0; k < SAMPLE_GUARD_FRAMES; k++) ASSERT_EQ(s.data[(s.data_length >> 12) + k], 0);
            }
        }
    }
    EXPECT_GT(drum_keys, 0u);
    // General MIDI: every melodic program of bank 0 is there.
    for (int prog = 0; prog < 128; prog++) EXPECT_EQ(want.count({0, prog, -1}), 1u) << prog;
}

}  // namespace
