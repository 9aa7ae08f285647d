// Keeps the house standing: every source folder includes only the floors
// below it, apart from the ties docs/ARCHITECTURE.md lists by name.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string repo_root() {
    std::string d = MELODUNE_TEST_DATA;  // <repo>/tests/data
    return d.substr(0, d.size() - std::string("/tests/data").size());
}

// What each folder may include besides itself.
const std::map<std::string, std::set<std::string>> floors = {
    {"core", {}},
    {"archive", {"core"}},
    // The middle floors reach the engine's records directly (see the list of
    // ties in docs/ARCHITECTURE.md).
    {"input", {"core", "archive", "instruments", "output", "synth"}},
    {"instruments", {"core", "archive", "input", "output", "synth"}},
    {"output", {"core", "archive", "input", "instruments", "synth"}},
    {"synth", {"core", "archive", "input", "instruments", "output"}},
    {"tracker", {"core", "archive", "input", "instruments", "output", "synth"}},
    {"app", {"core", "archive", "input", "instruments", "output", "synth", "tracker"}},
};

// Single files allowed to reach up, each for a reason the architecture
// document gives.
const std::set<std::string> ties = {
    "core/common.cpp>output/output.h", "core/common.cpp>input/wrd.h",
    "core/fileio.cpp>archive/arclib.h", "core/quantity.cpp>output/output.h",
    "core/quantity.cpp>synth/playmidi.h", "synth/song_flow.cpp>tracker/m2m/m2m.h",
};

TEST(FloorsTest, NoFolderIncludesAHigherFloor) {
    const std::string root = repo_root();
    std::vector<std::string> bad;
    for (const auto& [folder, allowed] : floors) {
        const fs::path dir = fs::path(root) / folder;
        if (!fs::exists(dir)) continue;
        for (const auto& e : fs::recursive_directory_iterator(dir)) {
            const std::string ext = e.path().extension().string();
            if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
            const std::string rel = fs::relative(e.path(), root).string();
            std::ifstream in(e.path());
            std::string line;
            while (std::getline(in, line)) {
                // #include "folder/name"
                size_t h = line.find_first_not_of(" \t");
                if (h == std::string::npos || line.compare(h, 8, "#include") != 0) continue;
                size_t q = line.find('"', h);
                size_t slash = line.find('/', q + 1);
                size_t end = line.find('"', q + 1);
                if (q == std::string::npos || slash == std::string::npos || end == std::string::npos || slash > end) continue;
                const std::string to = line.substr(q + 1, slash - q - 1);
                const std::string name = line.substr(slash + 1, end - slash - 1);
                if (to == folder || allowed.count(to) || !floors.count(to)) continue;
                if (ties.count(rel + ">" + to + "/" + name)) continue;
                bad.push_back(rel + " includes " + to + "/" + name);
            }
        }
    }
    EXPECT_TRUE(bad.empty()) << [&] {
        std::string s;
        for (const auto& b : bad) s += b + "\n";
        return s;
    }();
}

}  // namespace
