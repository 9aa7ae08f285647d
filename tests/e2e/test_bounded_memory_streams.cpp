// Small compressed files that unpack to a module followed by a long run of
// zeros, through the real program under an address-space limit: a gzip
// file, an external decompressor and a deflated zip member each play the
// module exactly as the plain file does, within seconds, holding no more
// than the module needs. The peak memory of every run is reported, and a
// bound on it catches any buffer that grows with the data after the module.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/core/url_test_support.h"
#include "tests/support/arc_tools.h"
#include "tests/support/bomb_writer.h"
#include "tests/support/melodune_process.h"
#include "tests/support/module_writer.h"
#include "tests/support/module_writer_dsm.h"
#include "tests/tracker/real_modules.h"

namespace {

using arc_tools::have_tool;
using melodune_process::bounded_run;
using melodune_process::SANITIZED;

constexpr long AS_LIMIT = 512L << 20;  // bytes of address space
// Peak resident memory a run may reach beyond the plain module's run: a
// copy of the zeros after the module (100 MiB and more), or of any sizeable
// part of them, takes far more. Without the sanitizers the whole run also
// stays under an absolute bound (the program and a small module take about
// 10 MiB).
constexpr long PEAK_GROWTH_KB = 48L << 10;
constexpr long PEAK_LIMIT_KB = 96L << 10;
constexpr int TIME_LIMIT_S = 30;

// MiB of zeros after the module: more than the address-space limit allows
// to hold; less under the sanitizers, whose inflater runs slower over them.
constexpr int BOMB_MIB = SANITIZED ? 200 : 600;

// A short four-channel MOD: a sample of real data, notes on two channels.
std::string small_mod() {
    mod_file f;
    f.title = "bomb";
    f.orders = {0, 0};
    f.samples.push_back({"ramp", ramp_data(2048)});
    f.samples.back().loop_start = 0;
    f.samples.back().loop_length = 1024;
    for (int r = 0; r < 64; r += 8) {
        f.cell(0, r, 0) = {428, 1, 0, 0};
        f.cell(0, r + 4, 1) = {320, 1, 0, 0};
    }
    return f.bytes();
}

class BoundedMemoryStreamTest : public ::testing::Test {
protected:
    url_test::TempDir t;
    std::string cfg;
    void SetUp() override {
        if (!have_tool("python3")) GTEST_SKIP() << "python3 is not installed: no compressed files can be made";
        cfg = t.file("empty.cfg", "\n");
    }

    bounded_run play(const std::vector<std::string>& opts, const std::string& name, const std::string& out) {
        std::vector<std::string> args{"-c", cfg};
        args.insert(args.end(), opts.begin(), opts.end());
        args.push_back("-o");
        args.push_back(out);
        args.push_back(name);
        return melodune_process::run_bounded(t.path, args, {AS_LIMIT, TIME_LIMIT_S});
    }

    // The same output as the plain module's, quickly and within the
    // memory bound.
    void expect_like_plain(const bounded_run& r, const bounded_run& ref, const std::string& out,
                           const std::string& want, const std::string& what) {
        SCOPED_TRACE(what);
        std::printf("[ peak     ] %s: %ld KiB (plain %ld KiB), %.2f s, exit %d\n", what.c_str(), r.peak_kb, ref.peak_kb,
                    r.seconds, r.status);
        EXPECT_EQ(r.status, ref.status) << r.messages;
        EXPECT_LT(r.seconds, 20.0) << "the zeros after the module are not to be read";
        EXPECT_LT(r.peak_kb, ref.peak_kb + PEAK_GROWTH_KB) << "memory grows with the data after the module";
        if (!SANITIZED) {
            EXPECT_LT(r.peak_kb, PEAK_LIMIT_KB);
        }
        EXPECT_EQ(r.messages.find("AddressSanitizer"), std::string::npos) << r.messages;
        EXPECT_TRUE(url_test::slurp(out) == want) << "not the plain file's output";
    }
};

// The module played from gzip, through bunzip2 and from a zip member: 600
// MiB of zeros after it change nothing in the sound, the time or the memory
// (which the address-space limit would not even allow to hold them).
TEST_F(BoundedMemoryStreamTest, ModuleFollowedByZerosPlaysAsThePlainModule) {
    const std::string mod = small_mod();
    const std::string plain = t.file("x.mod", mod);
    bounded_run ref = play({"-Ow"}, plain, t.path + "/plain.wav");
    ASSERT_EQ(ref.status, 0) << ref.messages;
    const std::string want = url_test::slurp(t.path + "/plain.wav");
    ASSERT_GT(want.size(), 44u + 44100u);

    struct row {
        const char* kind;
        std::string file, name;  // what is written, what is played
        const char* tool;        // the decompressor the program runs, if any
    } rows[] = {
        {"gz", t.path + "/x.mod.gz", t.path + "/x.mod.gz", nullptr},
        {"bz2", t.path + "/x.mod.bz2", t.path + "/x.mod.bz2", "bunzip2"},
        {"zip", t.path + "/x.zip", t.path + "/x.zip#x.mod", nullptr},
    };
    for (const row& r : rows) {
        if (r.tool != nullptr && !have_tool(r.tool)) {
            std::printf("[ skipped  ] %s: %s is not installed\n", r.kind, r.tool);
            continue;
        }
        ASSERT_TRUE(write_bomb(t, mod, r.kind, BOMB_MIB, r.file, "x.mod")) << "python3 could not write " << r.kind;
        const std::string out = t.path + "/" + r.kind + ".wav";
        expect_like_plain(play({"-Ow"}, r.name, out), ref, out, want, r.kind);
        std::remove(r.file.c_str());
        std::remove(out.c_str());
    }
}

// Converting to a MIDI file reads the module the same way.
TEST_F(BoundedMemoryStreamTest, ModuleToMidiIgnoresTheZeros) {
    const std::string mod = small_mod();
    const std::string plain = t.file("x.mod", mod);
    bounded_run ref = play({"-OM"}, plain, t.path + "/plain.mid");
    ASSERT_EQ(ref.status, 0) << ref.messages;
    const std::string want = url_test::slurp(t.path + "/plain.mid");
    ASSERT_GT(want.size(), 14u);
    ASSERT_TRUE(write_bomb(t, mod, "gz", BOMB_MIB, t.path + "/x.mod.gz"));
    expect_like_plain(play({"-OM"}, t.path + "/x.mod.gz", t.path + "/x.mid"), ref, t.path + "/x.mid", want, "-OM gz");
}

// Every format, each with its own size checks and sample reader: the
// smallest real module of each suffix (and fixtures for the formats that
// have none), followed by zeros and converted to MIDI, gives what the plain
// file gives.
TEST_F(BoundedMemoryStreamTest, EveryFormatFollowedByZerosConvertsAsThePlainFile) {
    std::map<std::string, std::string> by_ext;  // suffix -> module bytes
    for (const real_module& m : real_modules()) {
        size_t dot = m.name.rfind('.');
        if (dot == std::string::npos) continue;
        std::string ext = m.name.substr(dot);
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return std::tolower(ch); });
        std::string bytes = url_test::slurp(m.path);
        if (bytes.empty()) continue;
        auto it = by_ext.find(ext);
        if (it == by_ext.end() || bytes.size() < it->second.size()) by_ext[ext] = bytes;
    }
    if (by_ext.empty()) std::printf("[ note     ] no real modules: %s\n", real_modules_note().c_str());
    mod_file m15;
    m15.fifteen_samples = true;
    m15.signature.clear();
    m15.orders = {0};
    m15.samples.push_back({"ramp", ramp_data(512)});
    m15.cell(0, 0, 0) = {428, 1, 0, 0};
    by_ext.emplace(".m15.mod", m15.bytes());
    dsm_file dsm;
    dsm.samples.push_back({"ramp", std::vector<uint8_t>(256, 0x40), 2, 64});
    dsm.cell(0, 0, 0) = {49, 1, 255, 255, 0};
    by_ext[".dsm"] = dsm.bytes();

    int n = 0;
    for (const auto& [ext, bytes] : by_ext) {
        SCOPED_TRACE(ext);
        // Names of their own: the conversion keeps a settings file by the
        // module's name, made afresh for each here.
        const std::string stem = std::to_string(n++);
        const std::string plain = t.file("plain" + stem + ext, bytes);
        bounded_run ref = play({"-OM"}, plain, t.path + "/plain.mid");
        const std::string want = url_test::slurp(t.path + "/plain.mid");
        const std::string gz = t.path + "/bomb" + stem + ext + ".gz";
        ASSERT_TRUE(write_bomb(t, bytes, "gz", 100, gz));
        expect_like_plain(play({"-OM"}, gz, t.path + "/bomb.mid"), ref, t.path + "/bomb.mid", want, ext);
        std::remove(gz.c_str());
        std::remove((t.path + "/bomb.mid").c_str());
        std::remove((t.path + "/plain.mid").c_str());
    }
}

}  // namespace
