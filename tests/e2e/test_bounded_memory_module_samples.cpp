// Modules whose sample headers claim gigabytes, through the real program
// under an address-space limit: followed by a few bytes of data they load
// those bytes and say that the samples are cut; followed by hundreds of
// MiB of zeros in a small gzip or bzip2 file they keep no more than a
// module may, within seconds, however much the stream would deliver.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/core/url_test_support.h"
#include "tests/support/arc_tools.h"
#include "tests/support/bomb_writer.h"
#include "tests/support/melodune_process.h"
#include "tests/support/module_writer.h"
#include "tests/support/module_writer_669.h"

namespace {

using arc_tools::have_tool;
using melodune_process::bounded_run;
using melodune_process::SANITIZED;

constexpr long AS_LIMIT = 768L << 20;  // bytes of address space
// The goal for any module, whatever its header says.
constexpr long PEAK_LIMIT_KB = 256L << 10;
// A module with a few bytes of data keeps about as much as the program.
constexpr long SMALL_PEAK_KB = 48L << 10;
constexpr int TIME_LIMIT_S = 30;

// MiB of zeros after the module: more than a module may take either way.
constexpr int BOMB_MIB = SANITIZED ? 100 : 300;

void put32(std::string& b, size_t at, uint32_t v, bool big_endian = false) {
    for (int i = 0; i < 4; i++) b[at + static_cast<size_t>(i)] = static_cast<char>(v >> (big_endian ? 24 - 8 * i : 8 * i));
}

// Each module has one 8-bit sample of 64 bytes, whose header then claims
// as much as the format can say; the file ends with that sample's data.
// The XM module has a second sample after it, which a module that keeps
// all it may of the first has no room for.
std::string huge_xm() {
    xm_file f;
    f.orders = {0};
    f.patterns.resize(1);
    xm_instrument in;
    in.samples.resize(2);
    in.samples[0].name = "CLAIM";
    in.samples[0].values.assign(64, 10);
    in.samples[1].values.assign(64, 20);
    f.instruments.push_back(in);
    f.cell(0, 0, 0) = {49, 1, 0, 0, 0};
    std::string b = f.bytes();
    put32(b, b.find("CLAIM") - 18, 0xFFFFFFF0u);  // the length, before the name
    return b;
}

std::string huge_it() {
    it_file f;
    f.orders = {0};
    f.patterns.resize(1);
    f.samples.push_back({});
    f.samples[0].name = "CLAIM";
    f.samples[0].values.assign(64, 10);
    f.cell(0, 0, 0) = {60, 1, -1, -1, 0};
    std::string b = f.bytes();
    put32(b, b.find("IMPS") + 0x30, 0x0FFFFFFFu);  // the most the loader takes
    return b;
}

std::string huge_s3m() {
    s3m_file f;
    f.orders = {0};
    f.samples.push_back({"claim", std::string(64, '\x40')});
    f.samples[0].length = 0x7FFFFFFF;
    f.cell(0, 0, 0) = {0x40, 1};
    return f.bytes();
}

std::string huge_669() {
    s69_file f;
    f.samples.push_back({"claim", std::vector<uint8_t>(64, 0x40)});
    f.samples[0].length = 0x7FFFFFFF;
    f.cell(0, 0, 0) = {0x40, 0, 0xFF};
    return f.bytes();
}

// Oktalyzer: a sample length and a sample-data chunk of 2 GiB.
std::string huge_okt() {
    module_bytes b;
    b.raw("OKTASONG");
    auto chunk = [&](const char* id, const std::string& data, uint32_t claimed) {
        b.raw(id).be32(claimed).raw(data);
    };
    auto be16 = [](uint32_t v) { return module_bytes().be16(v).bytes; };
    chunk("CMOD", std::string(8, '\0'), 8);
    chunk("SAMP", module_bytes().text("claim", 20).be32(0x7FFFFFF0u).be16(0).be16(0).u8(0).u8(64).be16(0).bytes, 32);
    chunk("SPEE", be16(6), 2);
    chunk("SLEN", be16(1), 2);
    chunk("PLEN", be16(1), 2);
    chunk("PATT", std::string(128, '\0'), 128);
    chunk("PBOD", be16(64) + std::string(64 * 4 * 4, '\0'), 2 + 64 * 4 * 4);
    chunk("SBOD", std::string(64, '\x40'), 0x7FFFFFF0u);
    return b.bytes;
}

struct format_case {
    const char* name;
    std::string (*make)();
};
const format_case formats[] = {
    {"xm", huge_xm}, {"it", huge_it}, {"s3m", huge_s3m}, {"okt", huge_okt}, {"669", huge_669},
};

class BoundedModuleSamplesTest : public ::testing::Test {
protected:
    url_test::TempDir t;
    std::string cfg;
    void SetUp() override { cfg = t.file("empty.cfg", "\n"); }
    bounded_run list(const std::string& name) {
        // A home of its own elsewhere: messages name the files in full.
        melodune_process::bounds b{AS_LIMIT, TIME_LIMIT_S};
        b.with_stdout = true;
        return melodune_process::run_bounded(t.sub("home"), {"-c", cfg, "-Ol", "-o", "/dev/null", name}, b);
    }
    void report(const bounded_run& r, const std::string& what) {
        std::printf("[ peak     ] %s: %ld KiB, %.2f s, exit %d\n", what.c_str(), r.peak_kb, r.seconds, r.status);
    }
};

// The claim alone: the sample keeps the 64 bytes that are there, and the
// module says once that its samples are cut.
TEST_F(BoundedModuleSamplesTest, ClaimWithoutTheDataKeepsWhatIsThere) {
    for (const format_case& f : formats) {
        SCOPED_TRACE(f.name);
        const std::string name = t.file(std::string("claim.") + f.name, f.make());
        bounded_run r = list(name);
        report(r, std::string("plain ") + f.name);
        EXPECT_EQ(r.status, 0) << r.messages;
        EXPECT_LT(r.seconds, 10.0);
        if (!SANITIZED) {
            EXPECT_LT(r.peak_kb, SMALL_PEAK_KB);
        }
        const std::string said = name + ": sample data are cut short";
        EXPECT_EQ(r.messages.find(said), r.messages.rfind(said)) << r.messages;
        EXPECT_NE(r.messages.find(said), std::string::npos) << r.messages;
        EXPECT_EQ(r.messages.find("Out of memory"), std::string::npos) << r.messages;
    }
}

// The claim with hundreds of MiB of zeros behind it, from gzip and through
// bunzip2: the module loads with what a module may keep, and says so.
TEST_F(BoundedModuleSamplesTest, ClaimFollowedByZerosKeepsNoMoreThanAModuleMay) {
    if (!have_tool("python3")) GTEST_SKIP() << "python3 is not installed: no compressed files can be made";
    for (const char* kind : {"gz", "bz2"}) {
        if (std::string(kind) == "bz2" && !have_tool("bunzip2")) {
            std::printf("[ skipped  ] bz2: bunzip2 is not installed\n");
            continue;
        }
        for (const format_case& f : formats) {
            const std::string what = std::string(kind) + " " + f.name;
            SCOPED_TRACE(what);
            const std::string name = t.path + "/bomb." + f.name + "." + kind;
            ASSERT_TRUE(write_bomb(t, f.make(), kind, BOMB_MIB, name));
            bounded_run r = list(name);
            report(r, what);
            EXPECT_EQ(r.status, 0) << r.messages;
            EXPECT_LT(r.seconds, 20.0) << "the zeros are read no further than a module may reach";
            if (!SANITIZED) {
                EXPECT_LT(r.peak_kb, PEAK_LIMIT_KB);
            }
            EXPECT_NE(r.messages.find(name + ": sample data beyond"), std::string::npos) << r.messages;
            EXPECT_EQ(r.messages.find("AddressSanitizer"), std::string::npos) << r.messages;
            std::remove(name.c_str());
        }
    }
}

}  // namespace
