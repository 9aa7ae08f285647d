// The LHa member reader: archives written by jlha (jlha-utils) and listed
// by lhasa as an independent reader, and headers built here for the forms
// and the damage no tool writes on purpose.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/arclib.h"
#include "core/url.h"
#include "tests/core/url_test_support.h"
#include "tests/support/arc_tools.h"
#include "tests/support/lzh_support.h"
#include "tests/support/test_context.h"

using namespace lzh_support;

namespace {

struct member {
    std::string name;
    int comptype;
    int64_t compsize, origsize, start;
    bool cached;
};

class LzhHeaderTest : public ContextTest {
protected:
    void SetUp() override {
        ContextTest::SetUp();
        url_test::register_kinds(c);
    }
    // The member list of an archive file (or, with in_memory, of the same
    // bytes read from a memory stream: members then hold their data).
    std::vector<member> list(const std::string& bytes, bool in_memory = false) {
        url_stream* u;
        if (in_memory) {
            char* m = static_cast<char*>(std::malloc(bytes.size() + 1));
            std::memcpy(m, bytes.data(), bytes.size());
            u = url_mem_open(c, m, static_cast<long>(bytes.size()), 1);
        } else {
            u = url_file_open(c, t.file("x" + std::to_string(++files) + ".lzh", bytes).c_str());
        }
        std::vector<member> out;
        entry_node* e = arc_parse_entry(c, u, archive_lzh);
        while (e != nullptr) {
            out.push_back({e->name, e->comptype, e->compsize, e->origsize, e->start, e->cache != nullptr});
            if (in_memory && e->cache != nullptr)
                cached_data.emplace_back(reinterpret_cast<char*>(e->cache) + e->start, static_cast<size_t>(e->compsize));
            entry_node* next = e->next;
            free_entry_node(c, e);
            e = next;
        }
        return out;
    }
    std::vector<std::string> names(const std::string& bytes) {
        std::vector<std::string> v;
        for (const member& m : list(bytes)) v.push_back(m.name);
        return v;
    }
    std::string read_member(const std::string& name) {
        url_stream* u = url_arc_open(c, name.c_str());
        if (u == nullptr) return "<none>";
        std::string s = url_test::read_all(c, u);
        url_close(c, u);
        return s;
    }
    url_test::TempDir t;
    int files = 0;
    std::vector<std::string> cached_data;
};

std::string stored(const std::string& name, const std::string& data, int level = 2, char os = 'U') {
    return lzh_header(level, "-lh0-", name, data, data.size(), crc16(data), os);
}

// The member list as lhasa prints it ("lhasa l": names in the last column).
std::vector<std::string> lhasa_names(const std::string& dir, const std::string& archive) {
    std::vector<std::string> v;
    std::string out = arc_tools::run_tool({"lhasa", "l", archive}, "", dir).out;
    size_t pos = 0;
    int rules = 0;
    while (pos < out.size()) {
        size_t nl = out.find('\n', pos);
        std::string line = out.substr(pos, nl - pos);
        pos = nl == std::string::npos ? out.size() : nl + 1;
        if (line.rfind("-------", 0) == 0) {
            rules++;
            continue;
        }
        if (rules == 1) v.push_back(line.substr(line.rfind(' ') + 1));
    }
    return v;
}

TEST_F(LzhHeaderTest, ArchivesWrittenByJlha) {
    if (!arc_tools::have_tool("jlha")) GTEST_SKIP() << "jlha (jlha-utils) is not installed";
    const std::string a = arc_tools::sample_bytes(30000, 31), b = arc_tools::sample_bytes(5000, 32);
    t.sub("music");
    t.file("Song.mid", a);
    t.file("music/b.mid", b);
    for (std::string opt : {"-a0", "-a1", "-a2", "-a1z", "-a2o6", "-a2o7"}) {
        SCOPED_TRACE(opt);
        std::string name = "j" + opt.substr(2) + ".lzh";
        ASSERT_EQ(arc_tools::run_tool({"jlha", opt, name, "Song.mid", "music/b.mid"}, "", t.path).status, 0);
        const std::string bytes = url_test::slurp(t.path + "/" + name);
        std::vector<member> ms = list(bytes);
        ASSERT_EQ(ms.size(), 2u);
        EXPECT_EQ(ms[0].name, "Song.mid");  // lower-case letters in it: kept as it is
        EXPECT_EQ(ms[1].name, "music/b.mid");
        EXPECT_EQ(ms[0].origsize, 30000);
        if (arc_tools::have_tool("lhasa")) {
            std::vector<std::string> theirs = lhasa_names(t.path, name);
            EXPECT_EQ(theirs, (std::vector<std::string>{"Song.mid", "music/b.mid"}));
        }
        if (opt == "-a2o7") {
            // -lh7- is listed but cannot be opened.
            EXPECT_EQ(ms[0].comptype, comp_lzh_first + 11);
            EXPECT_EQ(read_member(t.path + "/" + name + "#Song.mid"), "<none>");
            continue;
        }
        EXPECT_EQ(read_member(t.path + "/" + name + "#Song.mid"), a);
        EXPECT_EQ(read_member(t.path + "/" + name + "#MUSIC/B.MID"), b);
        // The same archive read from a stream that is no plain file.
        std::vector<member> mem = list(bytes, true);
        ASSERT_EQ(mem.size(), 2u);
        EXPECT_TRUE(mem[0].cached);
        EXPECT_EQ(mem[0].start, 0);
        EXPECT_EQ(mem[1].compsize, ms[1].compsize);
    }
}

TEST_F(LzhHeaderTest, FirstHeaderBehindOtherBytes) {
    const std::string arc = stored("a.mid", "first") + stored("b.mid", "second") + std::string(1, '\0');
    // A self-extracting program of 900 bytes: offsets count from the file's start.
    std::string sfx(900, 'x');
    sfx[100] = '-';  // a near miss of the method pattern
    sfx[101] = 'l';
    std::vector<member> ms = list(sfx + arc);
    ASSERT_EQ(ms.size(), 2u);
    EXPECT_EQ(ms[0].start, 900 + static_cast<int64_t>(arc.find("first")));
    EXPECT_EQ(read_member(t.path + "/x" + std::to_string(files) + ".lzh#b.mid"), "second");
    // Beyond the first 1024 bytes there is no member.
    EXPECT_TRUE(list(std::string(1100, 'x') + arc).empty());
    // A header three bytes in is read with its own size byte; a MacBinary
    // header of zeros in front is passed over.
    EXPECT_EQ(list("abc" + arc).size(), 2u);
    EXPECT_EQ(list(std::string(128, '\0') + arc).size(), 2u);
    // The search finds archives whose first member is -lzs- or -lz5-.
    for (const char* f : {"lzs", "lz5"})
        EXPECT_EQ(list(url_test::slurp(std::string(MELODUNE_TEST_DATA) + "/lzh/" + f + ".lzh")).size(), 1u) << f;
}

TEST_F(LzhHeaderTest, NamesAndDirectories) {
    // Level 1: a directory header "music" ending in 0xFF, then the name.
    std::string lvl1 = lzh_header(1, "-lh0-", "", "data", 4, crc16("data"), 'U',
                                  {{2, "music\xFF"}, {1, "song.mid"}});
    std::vector<member> ms = list(lvl1);
    ASSERT_EQ(ms.size(), 1u);
    EXPECT_EQ(ms[0].name, "music/song.mid");
    EXPECT_EQ(ms[0].compsize, 4) << "the extended headers are not part of the data";
    EXPECT_EQ(read_member(t.path + "/x" + std::to_string(files) + ".lzh#music/song.mid"), "data");

    // A Windows-made level 2 with an attribute header for another system.
    std::string w = lzh_header(2, "-lh0-", "A.MID", "aa", 2, 0, 'W', {{0x40, std::string("\x20\x00", 2)}}) +
                    lzh_header(2, "-lh0-", "b.mid", "bb", 2, 0, 'W', {{0x40, std::string("\x20\x00", 2)}});
    EXPECT_EQ(names(w), (std::vector<std::string>{"a.mid", "b.mid"}));

    // After a directory entry, a file without a directory header has no prefix.
    std::string d = lzh_header(2, "-lhd-", "", "", 0, 0, 'U', {{2, "dir\xFF"}}) + stored("x.mid", "x");
    EXPECT_EQ(names(d), (std::vector<std::string>{"x.mid"}));

    struct row {
        char os;
        const char* name;
        const char* want;
    } rows[] = {
        {'M', "SONG.MID", "song.mid"}, {'M', "DIR\\Song.MID", "dir/song.mid"}, {'J', "Song.mid", "Song.mid"},
        {'J', "SONG.MID", "song.mid"}, {'J', "A\\B.MID", "a/b.mid"},             {'m', "a:b", "a/b"},
        {'m', "a/b", "a:b"},           {'U', "SONG.MID", "SONG.MID"},           {'H', "A\\B", "A\\B"},
    };
    for (const row& r : rows) EXPECT_EQ(names(stored(r.name, "z", 2, r.os)), std::vector<std::string>{r.want}) << r.os << " " << r.name;
    // Level 0 without an OS id is generic; level 0 from UNIX keeps its name.
    EXPECT_EQ(names(lzh_header(0, "-lh0-", "UP.MID", "z", 1, 0, 0)), std::vector<std::string>{"up.mid"});
    EXPECT_EQ(names(lzh_header(0, "-lh0-", "UP.MID", "z", 1, 0, 'U')), std::vector<std::string>{"UP.MID"});
}

TEST_F(LzhHeaderTest, MethodsAndTheirComptypes) {
    const char* methods[] = {"-lh0-", "-lh1-", "-lh2-", "-lh3-", "-lh4-", "-lh5-",
                             "-lzs-", "-lz5-", "-lz4-", "-lh6-", "-lh7-"};
    std::string arc;
    for (const char* m : methods) arc += lzh_header(2, m, std::string(m) + ".mid", "zz", 2, 0);
    std::vector<member> ms = list(arc + lzh_header(2, "-lh8-", "unknown", "zz", 2, 0) + stored("after", "a"));
    ASSERT_EQ(ms.size(), 11u) << "an unknown method ends the list";
    const int want[] = {16, 17, 18, 19, 20, 21, 22, 23, 24, 26, 27};
    for (size_t i = 0; i < ms.size(); i++) EXPECT_EQ(ms[i].comptype, want[i]) << methods[i];
}

TEST_F(LzhHeaderTest, DamagedHeadersEndTheList) {
    const std::string good = stored("good.mid", "good");
    std::string lvl0 = lzh_header(0, "-lh0-", "n.mid", "data", 4, 0, 'U');
    std::string lvl1 = lzh_header(1, "-lh0-", "n.mid", "data", 4, 0, 'U', {{0x54, "time"}});
    std::string lvl2 = stored("n.mid", "data");
    auto with = [](std::string s, size_t at, char v) {
        s[at] = v;
        return s;
    };
    struct row {
        const char* what;
        std::string bytes;
    } rows[] = {
        {"a header size below the fixed fields", with(lvl0, 0, 18)},
        {"a size that leaves 21 bytes beside the name", with(lvl0, 0, static_cast<char>(21 + 5))},
        {"a level 1 header too short for its OS id and size word", with(lvl1, 0, static_cast<char>(24 + 5))},
        {"a level 2 header shorter than its fixed fields", with(with(lvl2, 0, 25), 1, 0)},
        {"a level 2 header longer than the header buffer", with(with(lvl2, 0, 0), 1, 0x20)},
        // The first extended header of level 2 lies at 24: its size word.
        {"an extended header of size 1", with(with(lvl2, 24, 1), 25, 0)},
        {"an extended header of size 2", with(with(lvl2, 24, 2), 25, 0)},
        {"an extended header running past its header", with(with(lvl2, 24, 100), 25, 0)},
        {"a level 1 extended header past the header buffer", with(with(lvl1, lvl1[0], 0), lvl1[0] + 1, 0x10)},
        {"a name past 1022 bytes", lzh_header(2, "-lh0-", std::string(1023, 'n'), "", 0, 0)},
        {"member data past the end of the file", with(lvl2, 8, 0x10)},
        {"a level 1 compressed size below its extended headers", with(lvl1, 7, 2)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(names(good + r.bytes + good), std::vector<std::string>{"good.mid"});
        EXPECT_EQ(list(good + r.bytes + good, true).size(), 1u);
    }
    // Headers and data cut short by the end of the archive.
    for (size_t cut : {size_t{1}, size_t{20}, size_t{26}, lvl2.size() - 1})
        EXPECT_EQ(names(good + lvl2.substr(0, cut)), std::vector<std::string>{"good.mid"}) << cut;
    // The undamaged forms list all three members.
    for (const std::string& s : {lvl0, lvl1, lvl2}) EXPECT_EQ(names(good + s + good).size(), 3u);
}

TEST_F(LzhHeaderTest, ABadTableStopsOnlyItsMember) {
    // A -lh5- member whose code table is damaged, between two stored ones.
    bit_writer w;
    w.put(1, 16).put(0, 5).put(25, 5).put(0, 32);
    std::string arc = stored("a.mid", "first") + lzh_header(2, "-lh5-", "bad.mid", w.bytes(), 100, 0) +
                      stored("c.mid", "third");
    std::vector<member> ms = list(arc);
    ASSERT_EQ(ms.size(), 3u);
    const std::string base = t.path + "/x" + std::to_string(files) + ".lzh#";
    std::string bad;
    std::string err = url_test::capture_stderr([&] { bad = read_member(base + "bad.mid"); });
    EXPECT_EQ(bad, "");
    EXPECT_EQ(err, "Decode: Bad table (5)\n");
    EXPECT_EQ(read_member(base + "c.mid"), "third");
    EXPECT_EQ(read_member(base + "a.mid"), "first");
}

}  // namespace
