// Keeps the house standing: every source folder includes only the floors
// below it, apart from the ties docs/ARCHITECTURE.md lists by name. The rule
// lives in scripts/check-floors.sh, which CI also runs first; here it runs
// over the tree and over small trees that break it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/arclib.h"
#include "core/common.h"
#include "core/effect_record.h"
#include "core/play_mode.h"
#include "core/player_record.h"
#include "core/trace_queue.h"
#include "input/readmidi.h"
#include "instruments/instrum.h"
#include "tests/support/test_context.h"

namespace {

namespace fs = std::filesystem;

std::string repo_root() {
    std::string d = MELODUNE_TEST_DATA;  // <repo>/tests/data
    return d.substr(0, d.size() - std::string("/tests/data").size());
}

struct check_result {
    int status;
    std::string output;
};

check_result run_check(const fs::path& root) {
    const std::string cmd = "bash '" + (root / "scripts/check-floors.sh").string() + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    check_result r{-1, ""};
    if (p == nullptr) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

TEST(FloorsTest, NoFolderIncludesAHigherFloor) {
    const check_result r = run_check(repo_root());
    EXPECT_EQ(r.status, 0) << r.output;
}

// A lower floor calls up only through slots: a new context has every one
// of them filled, or the call would crash.
class FloorSlotsTest : public ContextTest {};

TEST_F(FloorSlotsTest, EverySlotThatReachesUpIsFilledInANewContext) {
    const playmidi_module* p = c->playmidi;
    EXPECT_NE(p->check_apply_control, nullptr);
    EXPECT_NE(p->midi_drumpart_change, nullptr);
    EXPECT_NE(p->midi_program_change, nullptr);
    EXPECT_NE(p->play_midi_setup_drums, nullptr);
    EXPECT_NE(p->dup_tone_bank_element, nullptr);
    EXPECT_NE(p->pre_resample, nullptr);
    EXPECT_NE(p->convert_mod_to_midi_file, nullptr);
    EXPECT_NE(c->instrum->refresh_user_entry, nullptr);
    EXPECT_NE(c->readmidi->get_module_type, nullptr);
    EXPECT_NE(c->readmidi->load_module_file, nullptr);
    EXPECT_NE(c->readmidi->get_module_title, nullptr);
    EXPECT_NE(c->reverb->whole_mix_reverb_level, nullptr);
    EXPECT_NE(c->miditrace->trace_loop, nullptr);
    EXPECT_NE(c->common->expand_file_archives, nullptr);
    const url_module* u = c->arclib->url;
    EXPECT_NE(u->url_inflate_open, nullptr);
    EXPECT_NE(u->url_uudecode_open, nullptr);
    EXPECT_NE(u->url_b64decode_open, nullptr);
    EXPECT_NE(u->url_hqxdecode_open, nullptr);
    EXPECT_NE(u->url_qsdecode_open, nullptr);
    EXPECT_NE(c->arclib->arc->url_gzip_open, nullptr);
    // The 'M' play mode closes the list, after the list mode.
    int n = 0;
    while (c->output->play_mode_list[n] != nullptr) n++;
    ASSERT_GE(n, 2);
    EXPECT_EQ(c->output->play_mode_list[n - 1]->id_character, 'M');
    EXPECT_EQ(c->output->play_mode_list[n - 2]->id_character, 'l');
}

// A small tree with the real script and a document of its own.
class FloorsFixtureTest : public ::testing::Test {
protected:
    fs::path root;
    void SetUp() override {
        root = fs::temp_directory_path() / ("melodune-floors-" + std::to_string(getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "scripts");
        fs::create_directories(root / "docs");
        fs::copy_file(fs::path(repo_root()) / "scripts/check-floors.sh", root / "scripts/check-floors.sh");
        for (const char* d : {"core", "archive", "instruments", "input", "output", "synth", "tracker", "app"})
            fs::create_directories(root / d);
        write("core/base.h", "#pragma once\n");
        write("synth/engine.h", "#pragma once\n#include \"core/base.h\"\n");
        ties({});
    }
    void TearDown() override { fs::remove_all(root); }
    void write(const std::string& rel, const std::string& text) {
        fs::create_directories((root / rel).parent_path());
        std::ofstream(root / rel) << text;
    }
    void ties(const std::vector<std::string>& lines) {
        std::string doc = "# Architecture\n\n## Floors\n\n";
        for (const auto& l : lines) doc += l + "\n";
        write("docs/ARCHITECTURE.md", doc);
    }
};

TEST_F(FloorsFixtureTest, AnIncludeFromAboveFailsUnlessItIsAListedTie) {
    write("output/device.cpp", "#include \"core/base.h\"\n#include \"synth/engine.h\"\n");
    check_result r = run_check(root);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("output/device.cpp: #include \"synth/engine.h\": synth/ stands above output/"),
              std::string::npos)
        << r.output;

    ties({"- `output/device.cpp` → `synth/engine.h`: the device feeds the engine's queue."});
    r = run_check(root);
    EXPECT_EQ(r.status, 0) << r.output;
}

TEST_F(FloorsFixtureTest, RelativeNamesAndHeadersOutsideTheFloorsFail) {
    for (const char* inc : {"../synth/engine.h", "engine.h", "vendor/x.h"}) {
        write("core/use.cpp", std::string("#include \"") + inc + "\"\n");
        const check_result r = run_check(root);
        EXPECT_NE(r.status, 0) << inc;
    }
    write("core/use.cpp", "#include <synth/engine.h>\n");
    EXPECT_NE(run_check(root).status, 0) << "angle brackets";
}

TEST_F(FloorsFixtureTest, TheTieListStaysTrueAndShort) {
    // A tie that the code no longer has.
    ties({"- `core/gone.cpp` → `synth/engine.h`: was needed once."});
    check_result r = run_check(root);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("is not in the code"), std::string::npos) << r.output;

    // Seven ties are one too many, even where the code has them all.
    std::vector<std::string> seven;
    for (int i = 0; i < 7; i++) {
        const std::string f = "core/tie" + std::to_string(i) + ".cpp";
        write(f, "#include \"synth/engine.h\"\n");
        seven.push_back("- `" + f + "` → `synth/engine.h`: reason " + std::to_string(i) + ".");
    }
    ties(seven);
    r = run_check(root);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("at most 6"), std::string::npos) << r.output;
}

}  // namespace
