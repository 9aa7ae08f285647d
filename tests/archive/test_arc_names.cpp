/*
 * Checks how names that may refer to archives are classified, expanded, opened and matched, and
 * where the data begin behind a gzip header. The tests feed literal tables or small directory
 * trees to the library through the inherited context `c`. expand() copies the library's C array
 * into a vector and frees it, so that tests compare plain values. Library errors reach `reported`
 * through record_error, which a test must install before the call and remove afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/arclib.h"
#include "core/url.h"
#include "tests/core/url_test_support.h"
#include "tests/support/test_context.h"

using namespace url_test;

class ArcNamesTest : public ContextTest {
protected:
    void SetUp() override {
        ContextTest::SetUp();
        register_kinds(c);
    }
    // Takes the names by value: the library gets writable pointers into this copy, which lives
    // until the return. `n` goes in as the number of names and comes back as the number of
    // results.
    std::vector<std::string> expand(std::vector<std::string> in) {
        std::vector<char*> names;
        for (auto& s : in) names.push_back(s.data());
        int n = static_cast<int>(names.size());
        char** out = expand_archive_names(c, &n, names.data());
        std::vector<std::string> v;
        if (out == nullptr) {
            // Null stands for an empty result, and the count must then agree.
            EXPECT_EQ(n, 0);
            return v;
        }
        for (int i = 0; i < n; i++) v.emplace_back(out[i]);
        EXPECT_EQ(out[n], nullptr);
        // Two frees release the whole result: the strings share one block that starts at out[0],
        // and the pointer array is the other. out[0] is read from the array, so it goes first.
        std::free(out[0]);
        std::free(out);
        return v;
    }
};

// At file level because the handler receives just the context and the message. It outlives a test,
// so a test clears it before use.
static std::vector<std::string> reported;
static void record_error(mldn_struct*, const char* msg) { reported.emplace_back(msg); }

TEST_F(ArcNamesTest, ArchiveTypes) {
    // The rows pin down that case is ignored, that a "#member" part does not hide the archive's
    // ending, and that a prefix such as "mime:" or "dir:" decides without one. In "x.zip.mid" the
    // inner ".zip" does not count.
    struct row {
        const char* name;
        int type;
    } rows[] = {
        {"a.tar", archive_tar},         {"A.TAR.GZ", archive_tgz},     {"a.tgz#x.mid", archive_tgz},
        {"a.zip", archive_zip},         {"a.neo", archive_zip},        {"a.LZH", archive_lzh},
        {"a.lha#*.mid", archive_lzh},   {"a.mime", archive_mime},      {"mail:box", archive_mime},
        {"mime:x", archive_mime},       {"songs/", archive_dir},       {"dir:songs", archive_dir},
        {"song.mid", archive_none},     {"x.zip.mid", archive_none},   {"a.zip#member.mid", archive_zip},
    };
    for (const row& r : rows) EXPECT_EQ(get_archive_type(c, r.name), r.type) << r.name;
}

TEST_F(ArcNamesTest, DirectoriesAreReplacedByTheirEntries) {
    TempDir t;
    t.sub("d");
    t.file("d/a.mid", "");
    t.file("d/b.mid", "");
    t.sub("d/sub");
    t.file("d/sub/c.mid", "");
    // A link back up the tree is entered once, not without end.
    ASSERT_EQ(symlink((t.path + "/d").c_str(), (t.path + "/d/sub/up").c_str()), 0);
    EnvGuard h("HOME", t.path);
    std::vector<std::string> got = expand({"first.mid", "dir:" + t.path + "/d", "~/x.mid"});
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0], "first.mid");
    // The order within a directory is not fixed, so the three entries are sorted before the
    // comparison. Their place between the first and last names is fixed and checked by index.
    std::vector<std::string> entries(got.begin() + 1, got.begin() + 4);
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries,
              (std::vector<std::string>{t.path + "/d/a.mid", t.path + "/d/b.mid", t.path + "/d/sub/c.mid"}));
    EXPECT_EQ(got[4], t.path + "/x.mid");
    // A trailing slash marks a directory just as "dir:" does, giving the same three files.
    EXPECT_EQ(expand({t.path + "/d/"}).size(), 3u);
}

TEST_F(ArcNamesTest, UnlistableDirectoryIsReportedAndSkipped) {
    reported.clear();
    c->arclib->arc->arc_error_handler = record_error;
    std::vector<std::string> got = expand({"/nonexistent-md42/", "keep.mid"});
    EXPECT_EQ(got, (std::vector<std::string>{"keep.mid"}));
    EXPECT_EQ(reported, (std::vector<std::string>{"/nonexistent-md42/: Can't open"}));
    // With no other name left the result is empty, as it is for a directory that can be listed but
    // holds nothing.
    EXPECT_TRUE(expand({"/nonexistent-md42/"}).empty());
    TempDir t;
    t.sub("empty");
    EXPECT_TRUE(expand({t.path + "/empty/"}).empty());
    c->arclib->arc->arc_error_handler = nullptr;
}

// Opens a stream over a heap copy of `s`, which is not freed here. The extra byte keeps the
// allocation non-zero for an empty string; the length passed on leaves it out.
static url_stream* mem_of(mldn_struct* c, const std::string& s) {
    char* m = static_cast<char*>(std::malloc(s.size() + 1));
    std::memcpy(m, s.data(), s.size());
    return url_mem_open(c, m, static_cast<long>(s.size()), 1);
}

TEST_F(ArcNamesTest, GzipHeaders) {
    const std::string fixed = std::string("\x1f\x8b\x08", 3);
    const std::string tail6(6, '\0');
    // The fixed part takes 10 bytes: 3 in `fixed`, the flag byte and 6 in `tail6`. Optional fields
    // follow by flag: 0x08 adds "name.mid" and its NUL, so the data begin at 10 + 9 = 19; 0x06
    // adds a 2-byte length, 2 extra bytes and a 2-byte header CRC, giving 16. The row with 128
    // leading zero bytes begins at 128 + 10 = 138.
    struct row {
        std::string data;
        int want;
        long data_at;  // where the deflate data begin
    } rows[] = {
        {fixed + '\0' + tail6 + "DATA", 4, 10},
        {fixed + '\x08' + tail6 + "name.mid" + '\0' + "DATA", 4, 19},
        {fixed + '\x04' + tail6 + std::string(2, '\0') + "DATA", 4, 12},
        {fixed + '\x06' + tail6 + std::string("\x02\x00", 2) + "ee" + "cc" + "DATA", 4, 16},
        {fixed + '\x0a' + tail6 + "n" + '\0' + "cc" + "DATA", 4, 14},
        {fixed + '\x18' + tail6 + "n" + '\0' + "comment" + '\0' + "DATA", 4, 20},
        {std::string(128, '\0') + fixed + '\0' + tail6 + "DATA", 4, 138},
        {fixed + '\x20' + tail6 + "DATA", -1, 0},
        {std::string("\x1f\x8b\x07\x00", 4) + tail6, -1, 0},
        {"PK\x03\x04 not gzip", -1, 0},
        {fixed + '\x08' + tail6 + "unterminated", -1, 0},
        {"", -1, 0},
    };
    for (const row& r : rows) {
        url_stream* u = mem_of(c, r.data);
        EXPECT_EQ(skip_gzip_header(c, u), r.want) << r.data.size();
        if (r.want == 4) {
            EXPECT_EQ(url_tell(c, u), r.data_at);
        }
        url_close(c, u);
        // The same bytes go through the in-memory parser, which must agree with the stream version
        // on both the result and the offset.
        std::string copy = r.data;
        int hdr = -1;
        EXPECT_EQ(parse_gzip_header_bytes(c, copy.data(), static_cast<long>(copy.size()), &hdr), r.want);
        if (r.want == 4) {
            EXPECT_EQ(hdr, r.data_at);
        }
    }
}

TEST_F(ArcNamesTest, MemberOfAMissingArchiveIsNone) {
    EXPECT_EQ(url_arc_open(c, "/nonexistent-md42/a.zip#b.mid"), nullptr);
    // Without a "#" part the name selects no member.
    EXPECT_EQ(url_arc_open(c, "no-member-part.zip"), nullptr);
}

TEST_F(ArcNamesTest, Wildcards) {
    // Each pattern runs through both matchers, and the two columns differ where letter case alone
    // decides. "\x41b" means "Ab", so "ab" fits it only when case is ignored. A "]" right after
    // "[" and a "-" right before "]" are ordinary characters.
    struct row {
        const char* text;
        const char* pattern;
        int exact;  // arc_wildmat
        int nocase;  // arc_case_wildmat
    } rows[] = {
        {"song.mid", "*.mid", 1, 1},
        {"SONG.MID", "*.mid", 0, 1},
        {"", "*", 1, 1},
        {"", "", 1, 1},
        {"x", "", 0, 0},
        {"", "?", 0, 0},
        {"dance", "[!a-c]*", 1, 1},
        {"bass", "[!a-c]*", 0, 0},
        {"]", "[]x]", 1, 1},
        {"x", "[]x]", 1, 1},
        {"-", "[a-]", 1, 1},
        {"a", "[a-]", 1, 1},
        {"b", "[a-]", 0, 0},
        {"Ab", "\\x41b", 1, 1},
        {"ab", "\\x41b", 0, 1},
        {"ab", "\\xZZ", 0, 0},
        {"*", "\\*", 1, 1},
        {"x*", "\\*", 0, 0},
        {"a?c", "a\\?c", 1, 1},
        {"abc", "a\\?c", 0, 0},
        {"m", "[k-o]", 1, 1},
        {"M", "[k-o]", 0, 1},
        {"abc", "a**c", 1, 1},
        {"abc", "[abc", 0, 0},  // no closing bracket: matches nothing
        {"a-", "a[-", 0, 0},
        {"x\\", "x\\", 1, 1},
    };
    for (const row& r : rows) {
        EXPECT_EQ(arc_wildmat(c, r.text, r.pattern), r.exact) << r.text << " ~ " << r.pattern;
        EXPECT_EQ(arc_case_wildmat(c, r.text, r.pattern), r.nocase) << r.text << " ~ " << r.pattern;
    }
    // A star search that cannot succeed stops without trying every split.
    std::string text(20000, 'a');
    // The text has no 'b', so nothing after the first star can match at any position.
    EXPECT_EQ(arc_case_wildmat(c, text.c_str(), "a*b*c*d*e*f*g*h"), 0);
}
