// Playlists and the file list, and the small helpers beside them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/common.h"
#include "app/melodune.h"
#include "app/playlist.h"
#include "core/tables.h"
#include "tests/support/test_context.h"

namespace {

class PlaylistTest : public ContextTest {
protected:
    void SetUp() override {
        ContextTest::SetUp();
        melodune_start_initialize(c);  // registers the stream kinds
        char tmpl[] = "/tmp/mdplXXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str()) != 0) {
        }
        ContextTest::TearDown();
    }
    std::string write(const std::string& name, const std::string& text) {
        std::string p = dir + "/" + name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    bool exists(const std::string& name) {
        struct stat st;
        return stat((dir + "/" + name).c_str(), &st) == 0;
    }
    // Expands the names as start-up does and returns the result.
    std::vector<std::string> expand(std::vector<std::string> names) {
        std::vector<char*> argv;
        for (auto& n : names) argv.push_back(n.data());
        int n = static_cast<int>(argv.size());
        char** out = expand_file_archives(c, argv.data(), &n);
        std::vector<std::string> r;
        if (out == nullptr) {
            EXPECT_EQ(n, 0);
            return r;
        }
        for (int i = 0; i < n; i++) r.emplace_back(out[i]);
        EXPECT_EQ(out[n], nullptr);
        free(out[0]);
        free(out);
        return r;
    }
    std::string dir;
};

using V = std::vector<std::string>;

// Captures standard error around fn.
template <typename F>
std::string capture_stderr(F fn) {
    fflush(stderr);
    char path[] = "/tmp/mdplerrXXXXXX";
    int fd = mkstemp(path);
    int saved = dup(2);
    dup2(fd, 2);
    fn();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::ifstream f(path);
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    close(fd);
    unlink(path);
    return s;
}

}  // namespace

TEST_F(PlaylistTest, ListsExpandInPlaceWithLineEndsAndNesting) {
    std::string other = write("other.txt", "c.mid\nd.mid");  // no final newline
    std::string long_name(700, 'n');
    std::string list = write("list.m3u", "a.mid\r\n\r\n\n@" + other + "\r\nb.mid\r\n" + long_name + ".mid\n");
    EXPECT_EQ(expand({"first.mid", list, "last.mid"}),
              (V{"first.mid", "a.mid", "c.mid", "d.mid", "b.mid", long_name + ".mid", "last.mid"}));
}

TEST_F(PlaylistTest, RecognisedByAtSignOrSuffix) {
    std::string song = write("song.mid", "x.mid\n");
    write("u.M3U", "from-upper.mid\n");
    write("p.pls", "from-pls.mid\n");
    write("a.asx", "from-asx.mid\n");
    write("x.pl", "never.mid\n");
    EXPECT_EQ(expand({song, "@" + song}), (V{song, "x.mid"}));
    EXPECT_EQ(expand({dir + "/u.M3U", dir + "/p.pls", dir + "/a.asx"}),
              (V{"from-upper.mid", "from-pls.mid", "from-asx.mid"}));
    // Only the whole suffixes mark a playlist: other names stay songs.
    for (const char* name : {"x.pl", "x.m3U", "x.", "x.m", "song.mid"}) EXPECT_EQ(is_playlist_name(name), 0) << name;
    // A playlist that cannot be opened is skipped.
    EXPECT_EQ(expand({dir + "/missing.m3u", "z.mid"}), (V{"z.mid"}));
    EXPECT_EQ(expand({dir + "/missing.m3u"}), V{});
}

TEST_F(PlaylistTest, SelfIncludingListStopsAtTheDepthLimit) {
    std::string self = dir + "/self.m3u";
    write("self.m3u", self + "\na.mid\n");
    std::vector<std::string> got;
    std::string err = capture_stderr([&] { got = expand({self, "end.mid"}); });
    V want(15, "a.mid");
    want.push_back("end.mid");
    EXPECT_EQ(got, want);
    EXPECT_EQ(err, "Probable loop in playlist files\n");
    // The next expansion starts afresh.
    err = capture_stderr([&] { got = expand({self}); });
    EXPECT_EQ(got.size(), 15u);
    EXPECT_EQ(err, "Probable loop in playlist files\n");
}

// Every line naming the list again would multiply the work by the depth
// limit; after the loop is found such lines are dropped, the songs kept.
TEST_F(PlaylistTest, ListNamingItselfSeveralTimesEndsQuickly) {
    std::string self = dir + "/many.m3u";
    write("many.m3u", self + "\n" + self + "\n@" + self + "\na.mid\n");
    std::vector<std::string> got;
    std::string err = capture_stderr([&] { got = expand({self, "end.mid"}); });
    V want(15, "a.mid");
    want.push_back("end.mid");
    EXPECT_EQ(got, want);
    EXPECT_EQ(err, "Probable loop in playlist files\n");
    // A later list on the command line is still expanded.
    std::string other = write("other.m3u", "b.mid\n");
    err = capture_stderr([&] { got = expand({self, other}); });
    EXPECT_EQ(got.back(), "b.mid");
}

// Names read from a playlist come from a file, not from the user: they must
// never run a command, now or when they are opened later.
TEST_F(PlaylistTest, NamesFromPlaylistsNeverRunCommands) {
    std::string pwned = dir + "/PWNED";
    std::string list = write("evil.m3u", "x; touch " + pwned + " |\n@touch " + pwned + "2 |\ntouch " + pwned +
                                             "3.m3u |\nok.mid\n");
    V got = expand({list});
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], "file:x; touch " + pwned + " |");
    EXPECT_EQ(got[2], "ok.mid");
    for (const auto& name : got) {
        tf_handle* tf = c->common->open_file(c, name.c_str(), 1, 0);
        if (tf != nullptr) c->common->close_file(c, tf);
    }
    EXPECT_FALSE(exists("PWNED"));
    EXPECT_FALSE(exists("PWNED2"));
    EXPECT_FALSE(exists("PWNED3"));
}

TEST_F(PlaylistTest, SortAndShuffle) {
    std::vector<std::string> store{"b/x", "B", "a/", "ab", "a/b", "A"};
    std::vector<char*> list;
    for (auto& s : store) list.push_back(s.data());
    sort_pathname(c, list.data(), static_cast<int>(list.size()));
    // Case is ignored and the separator sorts after every other byte.
    V sorted(list.begin(), list.end());
    ASSERT_EQ(sorted.size(), 6u);
    EXPECT_EQ(pathcmp(c, sorted[0].c_str(), "a", 1), 0);
    EXPECT_EQ(pathcmp(c, sorted[1].c_str(), "a", 1), 0);
    EXPECT_EQ(sorted[2], "ab");
    EXPECT_EQ(sorted[3], "a/b");

    EXPECT_EQ(pathcmp(c, "a/", "a", 0), 0);
    EXPECT_GT(pathcmp(c, "a/b", "ab", 0), 0);
    EXPECT_EQ(pathcmp(c, "ABC", "abc", 1), 0);
    EXPECT_NE(pathcmp(c, "ABC", "abc", 0), 0);

    int_rand(c, -7);
    std::vector<std::string> names{"1", "2", "3", "4", "5", "6", "7", "8"};
    std::vector<char*> shuffled;
    for (auto& s : names) shuffled.push_back(s.data());
    randomize_string_list(c, shuffled.data(), static_cast<int>(shuffled.size()));
    V after(shuffled.begin(), shuffled.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, names);  // a permutation: nothing lost or doubled

    for (int i = 0; i < 100; i++) {
        EXPECT_EQ(int_rand(c, 1), 0);
        EXPECT_EQ(int_rand(c, 0), 0);
        int r = int_rand(c, 5);
        EXPECT_TRUE(r >= 0 && r < 5);
    }
    EXPECT_EQ(int_rand(c, -1), -1);
    EXPECT_EQ(int_rand(c, -9), -9);
}

TEST_F(PlaylistTest, ManufacturerIds) {
    struct {
        const char* text;
        int id;
    } cases[] = {{"GS", 0x41}, {"gs", 0x41}, {"Xg", 0x43}, {"gm", 0x7e}, {"7e", 0x7e},
                 {"4", 0},     {"41xyz", 0x41}, {"zz", 0}, {"", 0},      {"00", 0}};
    for (auto& tc : cases) EXPECT_EQ(str2mID(c, tc.text), tc.id) << tc.text;
}

TEST_F(PlaylistTest, FrequencyTable) {
    int32_t saved[128];
    std::copy(freq_table, freq_table + 128, saved);

    std::string many;
    for (int i = 1; i <= 130; i++) many += std::to_string(i * 1000) + (i % 10 ? "," : "\n");
    ASSERT_EQ(load_table(c, write("many.txt", many).c_str()), 0);
    EXPECT_EQ(freq_table[0], 1000);
    EXPECT_EQ(freq_table[127], 128000);

    std::copy(saved, saved + 128, freq_table);
    ASSERT_EQ(load_table(c, write("few.txt", "5 6\t7\n8 9 # a comment\n10\n").c_str()), 0);
    EXPECT_EQ(freq_table[0], 5);
    EXPECT_EQ(freq_table[2], 7);
    EXPECT_EQ(freq_table[3], 10);  // the line with "#" is skipped whole
    EXPECT_EQ(freq_table[4], saved[4]);

    // Non-positive or oversized frequencies refuse the whole table.
    std::copy(saved, saved + 128, freq_table);
    for (const char* bad : {"440000 0 1\n", "1 -5\n", "1 x\n", "99999999999\n"}) {
        EXPECT_EQ(load_table(c, write("bad.txt", bad).c_str()), -1) << bad;
        EXPECT_EQ(freq_table[0], saved[0]) << bad;
    }
    EXPECT_EQ(load_table(c, (dir + "/none.txt").c_str()), -1);
    std::copy(saved, saved + 128, freq_table);
}

namespace {
std::vector<std::string> playing_lines(const std::string& out) {
    std::vector<std::string> r;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Playing ", 0) == 0) r.push_back(line.substr(8));
    return r;
}
}  // namespace

// The whole road: the expanded list reaches the player in order, sorted
// when the interface asks for it, and a playlist line never runs.
TEST_F(PlaylistTest, ExpandedListReachesThePlayer) {
    std::string cfg = write("m.cfg", "# empty\n");
    std::string pwned = dir + "/PWNED";
    std::string list = write("l.m3u", "b.mid\r\n\r\na.mid\nx; touch " + pwned + " |\n");
    std::vector<std::string> env{"HOME=" + dir, "MELODUNE_NO_START_DELAY=1"};
    std::string out = dir + "/out.raw";

    // None of the songs exists: each fails, and so does the run.
    run_result r = run_melodune({"-c", cfg, "-Or", "-o", out, list, "c.mid"}, env);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(playing_lines(r.out), (V{"b.mid", "a.mid", "file:x; touch " + pwned + " |", "c.mid"}));
    EXPECT_FALSE(exists("PWNED"));

    r = run_melodune({"-c", cfg, "-Or", "-o", out, "-ids", "z.mid", list, "c.mid"}, env);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(playing_lines(r.out), (V{"a.mid", "b.mid", "c.mid", "file:x; touch " + pwned + " |", "z.mid"}));
    EXPECT_FALSE(exists("PWNED"));
}
