/*
 * Exercises file opening and reading through open_file and the tf_ functions: search order, name
 * forms, error reporting and positioning. Tests build small directory trees in a TempDir, change
 * the working directory or HOME through guards, and often judge the search by the "Trying to open"
 * lines captured from stderr. The search list, the name of the last opened file and the verbosity
 * live in the context c, so their state carries over from one call to the next within a test.
 * Every handle that opens is closed by the test that asked for it.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/common.h"
#include "core/controls.h"
#include "core/fileio.h"
#include "core/url.h"
#include "tests/core/url_test_support.h"
#include "tests/support/test_context.h"

using namespace url_test;

class FileioTest : public ContextTest {
protected:
    // The base set-up has to run first, because register_kinds works on the context.
    void SetUp() override {
        ContextTest::SetUp();
        register_kinds(c);
    }
    void TearDown() override {
        // The search list belongs to the context, so it is emptied before the base class tears
        // down.
        clean_up_pathlist(c);
        ContextTest::TearDown();
    }
    // Reads from the current position to the end and leaves the handle open. With an item size of
    // 1 the returned count is a byte count; an error ends the loop just as the end of the data
    // does.
    std::string read_tf(tf_handle* tf) {
        std::string s;
        char buf[1024];
        long n;
        while ((n = tf_read(c, buf, 1, sizeof buf, tf)) > 0) s.append(buf, static_cast<size_t>(n));
        return s;
    }
    // Messages printed while fn runs, with the verbosity that shows attempts.
    std::string messages(const std::function<void()>& fn) {
        // The old verbosity is put back afterwards, so raising it affects only the calls made
        // inside fn.
        int old = c->controls->ctl->verbosity;
        c->controls->ctl->verbosity = level_detail;
        std::string s = capture_stderr(fn);
        c->controls->ctl->verbosity = old;
        return s;
    }
};

// Both calls fail, but only the first asks for noise, so exactly one message is expected.
TEST_F(FileioTest, NamelessFile) {
    std::string out = messages([&] {
        EXPECT_EQ(open_file(c, nullptr, 1, 1), nullptr);
        EXPECT_EQ(open_file(c, "", 1, 0), nullptr);
    });
    EXPECT_EQ(out, "Attempted to open nameless file.\n");
}

TEST_F(FileioTest, SearchPathNewestDirectoryFirst) {
    TempDir t;
    std::string d1 = t.sub("one"), d2 = t.sub("two"), cwd = t.sub("cwd");
    t.file("one/song.mid", "from one");
    t.file("two/song.mid", "from two");
    // An empty working directory keeps the plain name from being found before the search path is
    // tried.
    CwdGuard g(cwd);
    add_to_pathlist(c, d1.c_str());
    add_to_pathlist(c, d2.c_str());
    tf_handle* tf = nullptr;
    std::string out = messages([&] { tf = open_file(c, "song.mid", 1, 2); });
    ASSERT_NE(tf, nullptr);
    EXPECT_EQ(read_tf(tf), "from two");
    EXPECT_EQ(std::string(c->common->open_file_name), d2 + "/song.mid");
    close_file(c, tf);
    // The whole output is compared: it shows that the name as given comes first, then the
    // directory added last, and that the search stops at the first hit without trying the other
    // one.
    EXPECT_EQ(out, "Trying to open song.mid\nTrying to open " + d2 + "/song.mid\n");

    // Adding a known directory again moves it to the head.
    add_to_pathlist(c, d1.c_str());
    tf = open_file(c, "song.mid", 1, 1);
    ASSERT_NE(tf, nullptr);
    EXPECT_EQ(read_tf(tf), "from one");
    close_file(c, tf);
    int n = 0;
    for (path_node* p = c->common->path_list; p != nullptr; p = p->next) n++;
    // The two added directories and the built-in one; a duplicate entry for the first directory
    // would make it four.
    EXPECT_EQ(n, 3);

    // The name as given wins over the search path.
    t.file("cwd/song.mid", "here");
    tf = open_file(c, "song.mid", 0, 1);
    ASSERT_NE(tf, nullptr);
    EXPECT_EQ(read_tf(tf), "here");
    close_file(c, tf);
}

// New directories go in at the head, so the built-in one stays at the tail. Its node is a member
// of c->common rather than a separate allocation, and cleaning up makes it the whole list again.
TEST_F(FileioTest, BuiltinDirectoryLastAndCleanUp) {
    add_to_pathlist(c, "/x1");
    add_to_pathlist(c, "/x2");
    path_node* p = c->common->path_list;
    ASSERT_STREQ(p->path, "/x2");
    ASSERT_STREQ(p->next->path, "/x1");
    ASSERT_STREQ(p->next->next->path, MELODUNE_DATA_DIR);
    clean_up_pathlist(c);
    EXPECT_EQ(c->common->path_list, &c->common->builtin_path_node);
    EXPECT_EQ(c->common->builtin_path_node.next, nullptr);
}

TEST_F(FileioTest, MissingFileNoiseLevels) {
    TempDir t;
    CwdGuard g(t.path);
    clean_up_pathlist(c);
    std::string out = messages([&] { EXPECT_EQ(open_file(c, "nothere.mid", 1, 1), nullptr); });
    // The colon matters: the name itself does appear in the "Trying to open" line, and only the
    // error message puts a colon after it.
    EXPECT_EQ(out.find("nothere.mid:"), std::string::npos);
    out = messages([&] { EXPECT_EQ(open_file(c, "nothere.mid", 1, 2), nullptr); });
    // Noise level 2 adds the system's reason for the failure, which level 1 leaves out.
    EXPECT_NE(out.find("nothere.mid: " + std::string(std::strerror(ENOENT)) + "\n"), std::string::npos);
    // A failed search leaves an empty name behind, not the last one tried.
    EXPECT_STREQ(c->common->open_file_name, "");
    out = messages([&] { EXPECT_EQ(open_file(c, "nothere.mid", 1, 0), nullptr); });
    // Level 0 silences even the attempts that the raised verbosity would show.
    EXPECT_EQ(out, "");
}

// The search directory does hold an x.mid, so a search by mistake would have something to find.
// Comparing the full output proves that each name is tried once, as given.
TEST_F(FileioTest, AbsoluteAndUrlNamesAreNotSearched) {
    TempDir t;
    add_to_pathlist(c, t.path.c_str());
    t.file("x.mid", "x");
    for (std::string name : {std::string("/nonexistent_md/x.mid"), std::string("file:x.mid"),
                             std::string("mime:x.mid")}) {
        std::string out = messages([&] { EXPECT_EQ(open_file(c, name.c_str(), 0, 1), nullptr); });
        EXPECT_EQ(out, "Trying to open " + name + "\n") << name;
    }
}

TEST_F(FileioTest, ArchiveDirectoryJoinedWithoutSlash) {
    add_to_pathlist(c, "/i/pats.zip#");
    // The archive need not exist, so the result is ignored and only the joined name in the message
    // counts.
    std::string out = messages([&] { open_file(c, "piano.pat", 0, 1); });
    EXPECT_NE(out.find("Trying to open /i/pats.zip#piano.pat\n"), std::string::npos);
    // Drops the entry that ends in "#", so that the next message can only come from the entry
    // without it. This time the "#" starts the file name.
    clean_up_pathlist(c);
    add_to_pathlist(c, "/i/pats.zip");
    out = messages([&] { open_file(c, "#piano.pat", 0, 1); });
    EXPECT_NE(out.find("Trying to open /i/pats.zip#piano.pat\n"), std::string::npos);
}

// An error other than a missing file ends the search with a message.
TEST_F(FileioTest, OtherErrorStopsSearch) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    TempDir t;
    std::string d1 = t.sub("one"), d2 = t.sub("two");
    std::string locked = t.file("two/song.mid", "x");
    // With mode 0 the file exists but cannot be opened, which gives EACCES instead of ENOENT.
    chmod(locked.c_str(), 0);
    t.file("one/song.mid", "one");
    add_to_pathlist(c, d1.c_str());
    // Added last, so the locked copy is reached before the readable one.
    add_to_pathlist(c, d2.c_str());
    CwdGuard g(t.path);
    std::string out = messages([&] { EXPECT_EQ(open_file(c, "song.mid", 0, 1), nullptr); });
    EXPECT_NE(out.find(locked + ": " + std::strerror(EACCES)), std::string::npos);
    // The readable copy in the older directory must not even be tried.
    EXPECT_EQ(out.find(d1 + "/song.mid"), std::string::npos);
}

TEST_F(FileioTest, HomeDirectoryNames) {
    TempDir t;
    t.file("song.mid", "home song");
    // Points the home directory at the temporary tree, so "~/" leads to the song made above.
    EnvGuard h("HOME", t.path);
    tf_handle* tf = open_file(c, "~/song.mid", 0, 1);
    ASSERT_NE(tf, nullptr);
    EXPECT_EQ(read_tf(tf), "home song");
    close_file(c, tf);
    // The rewritten name is shown abbreviated.
    tf = open_file(c, (t.path + "/song.mid").c_str(), 0, 1);
    ASSERT_NE(tf, nullptr);
    EXPECT_STREQ(c->common->open_file_name, "~/song.mid");
    close_file(c, tf);
    // A user name that cannot be resolved makes the open fail.
    EXPECT_EQ(open_file(c, "~nosuchuser_md42/song.mid", 0, 0), nullptr);
}

// A name that does not fit the name buffer fails; it never opens the file
// that a cut name would point to.
TEST_F(FileioTest, OverlongNameFailsCleanly) {
    TempDir t;
    std::string dir = t.path + "/";
    // Padded so that the directory and the file name together take FILEPATH_MAX - 1 bytes, the
    // longest name that fits with its zero. The extra letter added below makes it one too long.
    std::string name = dir + std::string(FILEPATH_MAX - dir.size() - 1, 'a');
    ASSERT_EQ(name.size(), static_cast<size_t>(FILEPATH_MAX - 1));
    std::string longer = name + "b";
    // The 1023-byte prefix names no file here, but nothing must open at all.
    EXPECT_EQ(open_file(c, longer.c_str(), 0, 0), nullptr);
    // The failure is reported both in errno and in url_errno.
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(url_errno, URLERR_URLTOOLONG);
    // A search-path join that would not fit is passed over.
    add_to_pathlist(c, (t.path + "/" + std::string(1000, 'd')).c_str());
    CwdGuard g(t.path);
    // This name is short enough by itself, but joined to the directory it passes 1000 + 1 + 100 =
    // 1101 bytes even before the temporary path is counted.
    EXPECT_EQ(open_file(c, std::string(100, 'f').c_str(), 0, 0), nullptr);
}

TEST_F(FileioTest, ReadersOverAHandle) {
    TempDir t;
    // 18 bytes: ten digits, "line" with its newline up to offset 15, then "end".
    std::string p = t.file("data", "0123456789line\nend");
    tf_handle* tf = open_file(c, p.c_str(), 0, 1);
    ASSERT_NE(tf, nullptr);
    EXPECT_EQ(tf_getc(c, tf), '0');
    skip(c, tf, 3);
    EXPECT_EQ(tf_tell(c, tf), 4);
    char buf[32];
    // Counts are in items, not bytes: three items of two bytes move the position from 4 to 10.
    EXPECT_EQ(tf_read(c, buf, 2, 3, tf), 3);
    EXPECT_EQ(std::string(buf, 6), "456789");
    EXPECT_STREQ(tf_gets(c, buf, sizeof buf, tf), "line\n");
    // The return value is the position before the seek, here 15 after the line was read, not the
    // new position 4.
    EXPECT_EQ(tf_seek(c, tf, 4, SEEK_SET), 15);
    // 3 items of 4 bytes with 10 left: 2 whole items.
    tf_seek(c, tf, 8, SEEK_SET);
    EXPECT_EQ(tf_read(c, buf, 4, 3, tf), 2);
    close_file(c, tf);
}

TEST_F(FileioTest, SeekAndTellWarnings) {
    // A name that ends in "|" is run as a command and its output is read, which gives a stream
    // that cannot seek.
    tf_handle* tf = open_file(c, "printf abcdef |", 0, 1);
    ASSERT_NE(tf, nullptr);
    std::string out = messages([&] {
        EXPECT_EQ(tf_seek(c, tf, 0, SEEK_END), -1);
        // The failed seek has consumed nothing, so the first byte is still next.
        EXPECT_EQ(tf_getc(c, tf), 'a');
        // The position is expected to be right, counted from the bytes read, even though the
        // warning is printed.
        EXPECT_EQ(tf_tell(c, tf), 1);
    });
    EXPECT_EQ(out, "Warning: Can't seek file position\nWarning: Can't get current file position\n");
    close_file(c, tf);
}

TEST_F(FileioTest, OpenWithMemAndCloseKeepsErrno) {
    char mem[] = "abc";
    tf_handle* tf = open_with_mem(c, mem, 3, 2);
    ASSERT_NE(tf, nullptr);
    EXPECT_EQ(tf->tmpname, nullptr);
    EXPECT_EQ(read_tf(tf), "abc");
    // A caller can then close a handle on an error path and still report the original error.
    errno = EIO;
    close_file(c, tf);
    EXPECT_EQ(errno, EIO);
    // The memory is a local array and stays with the caller; closing must leave it intact.
    EXPECT_STREQ(mem, "abc");
}

// The match ignores case and needs at least one character before the extension, so ".mid" alone
// gives 0. Flag 1 also accepts a compression suffix behind it: "a.mid.gz" gives 0 with flag 0 and
// 1 with flag 1. A longer extension such as ".midi" does not count as ".mid".
TEST_F(FileioTest, CheckFileExtension) {
    struct row {
        const char* name;
        const char* ext;
        int flag;
        int want;
    } rows[] = {
        {"a.mid", ".mid", 0, 1},     {".mid", ".mid", 0, 0},      {"A.MID.bz2", ".mid", 1, 1},
        {"a.mid.gz", ".mid", 0, 0},  {"a.mid.gz", ".mid", 1, 1},  {"a.mid.shn", ".mid", 1, 1},
        {".mid.gz", ".mid", 1, 0},   {"a.midi", ".mid", 1, 0},    {"x.MID.Zip", ".mid", 1, 1},
    };
    for (const row& r : rows)
        EXPECT_EQ(check_file_extension(c, r.name, r.ext, r.flag), r.want) << r.name << " " << r.ext << " " << r.flag;
}
