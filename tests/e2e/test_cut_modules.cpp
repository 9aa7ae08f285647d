// Modules cut short, through the real program: one that lacks a pattern or
// a whole sample's data is refused, saying what is missing (never that
// memory ran out); one whose last sample ends early plays and says once
// that its samples are cut; a cut gzip file tells its damage and then the
// same.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/archive/archive_test_support.h"
#include "tests/core/url_test_support.h"
#include "tests/support/module_writer.h"
#include "tests/support/test_context.h"

namespace {

int occurrences(const std::string& all, const std::string& text) {
    int n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) n++;
    return n;
}

// One pattern, then two samples of 1000 bytes each.
std::string two_sample_mod() {
    mod_file f;
    f.title = "cut";
    f.orders = {0};
    f.samples.push_back({"first", ramp_data(1000)});
    f.samples.push_back({"second", ramp_data(1000)});
    f.cell(0, 0, 0) = {428, 1, 0, 0};
    f.cell(0, 8, 1) = {428, 2, 0, 0};
    return f.bytes();
}

constexpr size_t PATTERN_AT = 1084;
constexpr size_t SAMPLES_AT = PATTERN_AT + 1024;

class CutModuleTest : public ::testing::Test {
protected:
    url_test::TempDir t;
    std::string cfg;
    void SetUp() override { cfg = t.file("empty.cfg", "\n"); }
    run_result play(const std::string& name) {
        return run_melodune({"-c", cfg, "-Ow", "-o", t.path + "/out.wav", name}, {"MELODUNE_NO_START_DELAY=1"});
    }
};

TEST_F(CutModuleTest, SaysWhatIsMissing) {
    const std::string whole = two_sample_mod();
    ASSERT_EQ(whole.size(), SAMPLES_AT + 2000);
    struct row {
        const char* name;
        size_t cut;
        int status;
        const char* message;
    } rows[] = {
        {"pattern.mod", PATTERN_AT + 500, 1, "module is cut short: pattern 1 of 1 missing"},
        {"second.mod", SAMPLES_AT + 500, 1, "module is cut short: data of sample 2 of 31 missing"},
        {"last.mod", SAMPLES_AT + 1500, 0, "sample data are cut short"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string name = t.file(r.name, whole.substr(0, r.cut));
        run_result res = play(name);
        const std::string all = res.out + res.err;
        EXPECT_EQ(res.status, r.status) << all;
        EXPECT_EQ(occurrences(all, name + ": " + r.message), 1) << all;
        EXPECT_EQ(all.find("Out of memory"), std::string::npos) << all;
    }
    // The whole module says nothing of the kind.
    run_result res = play(t.file("whole.mod", whole));
    EXPECT_EQ(res.status, 0) << res.out << res.err;
    EXPECT_EQ((res.out + res.err).find("cut short"), std::string::npos) << res.out << res.err;
}

TEST_F(CutModuleTest, CutGzipFileTellsItsDamageThenWhatIsMissing) {
    bool ok = false;
    const std::string gz = arc_test::python(
        "import sys, gzip\nsys.stdout.buffer.write(gzip.compress(sys.stdin.buffer.read(), 9, mtime=0))\n",
        two_sample_mod(), &ok);
    if (!ok) GTEST_SKIP() << "python3 is not installed";
    const std::string name = t.file("cut.mod.gz", gz.substr(0, gz.size() / 2));
    run_result res = play(name);
    const std::string all = res.out + res.err;
    EXPECT_EQ(occurrences(all, name + ": compressed data are damaged or cut short"), 1) << all;
    EXPECT_EQ(occurrences(all, name + ": module is cut short: ") + occurrences(all, name + ": sample data are cut short"), 1)
        << all;
    EXPECT_EQ(all.find("Out of memory"), std::string::npos) << all;
}

}  // namespace
