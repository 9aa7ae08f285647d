/*
 * Checks which names open_file may treat as a command, using a marker file as evidence that a
 * shell ran. A command line typed by the user runs, while names found in directories or passed
 * through the untrusted calls open as plain files or fail. The tests work inside a temporary
 * directory, so relative names and the marker both land there.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "archive/arclib.h"
#include "core/common.h"
#include "core/fileio.h"
#include "core/url.h"
#include "tests/core/url_test_support.h"
#include "tests/support/test_context.h"

using namespace url_test;

// Names that come from the contents of files must never run a command; each
// case would create PWNED in the working directory if one ran.
class TrustTest : public ContextTest {
protected:
    TempDir t;
    std::optional<CwdGuard> cwd;
    void SetUp() override {
        ContextTest::SetUp();
        register_kinds(c);
        cwd.emplace(t.path);
    }
    void TearDown() override {
        // Leaves the temporary directory before the base class cleans up and before t is
        // destroyed.
        cwd.reset();
        ContextTest::TearDown();
    }
    bool pwned() const { return exists(t.path + "/PWNED"); }
    std::string read_tf(tf_handle* tf) {
        // The character is held as an int so that the end mark -1 can be told from data.
        std::string s;
        int ch;
        while ((ch = tf_getc(c, tf)) != -1) s += static_cast<char>(ch);
        return s;
    }
};

// The counterpart to the other tests: it proves that a command which does run leaves the marker.
TEST_F(TrustTest, UserGivenCommandRuns) {
    tf_handle* tf = open_file(c, "touch PWNED; echo ran |", 0, 1);
    ASSERT_NE(tf, nullptr);
    EXPECT_EQ(read_tf(tf), "ran\n");
    close_file(c, tf);
    EXPECT_TRUE(pwned());
}

TEST_F(TrustTest, DirectoryEntryIsOpenedAsAFile) {
    std::string d = t.sub("d");
    t.file("d/x; touch PWNED |", "ENTRY");
    t.file("d/a.mid", "A");
    // The count and the list are both replaced: one directory goes in, two names come out.
    char* names[] = {const_cast<char*>("d/")};
    int n = 1;
    char** list = expand_archive_names(c, &n, names);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(n, 2);
    std::vector<std::string> got(list, list + n);
    // Directory order is not fixed, so a sorted copy is compared. "d/" sorts before "file:", which
    // puts a.mid at got[0].
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"d/a.mid", "file:d/x; touch PWNED |"}));
    for (int i = 0; i < n; i++) {
        tf_handle* tf = open_file(c, list[i], 1, 1);
        ASSERT_NE(tf, nullptr) << list[i];
        // The list itself is unsorted, so the expected content is chosen by name and not by index.
        EXPECT_EQ(read_tf(tf), got[0] == list[i] ? "A" : "ENTRY");
        close_file(c, tf);
    }
    // The texts share one block that starts at the first name, so two frees release everything.
    std::free(list[0]);
    std::free(list);
    EXPECT_FALSE(pwned());
}

TEST_F(TrustTest, UntrustedNamesNeverRun) {
    const char* line = "touch PWNED |";
    // The "file:" prefix makes a later plain open_file take the name literally; no such file
    // exists yet, so that open fails.
    char* marked = untrusted_name_dup(c, line);
    EXPECT_STREQ(marked, "file:touch PWNED |");
    EXPECT_EQ(open_file(c, marked, 1, 0), nullptr);
    std::free(marked);
    EXPECT_EQ(open_file_untrusted(c, line, 1, 0), nullptr);
    // A scheme in front of the name does not let the trailing bar through either.
    EXPECT_EQ(open_file_untrusted(c, "dir:x |", 1, 0), nullptr);
    EXPECT_FALSE(pwned());

    // Such a name that is a file opens as that file.
    t.file(line, "FILE");
    tf_handle* tf = open_file_untrusted(c, line, 1, 1);
    ASSERT_NE(tf, nullptr);
    EXPECT_EQ(read_tf(tf), "FILE");
    close_file(c, tf);
    EXPECT_FALSE(pwned());

    // Ordinary names are kept as they are and still searched.
    marked = untrusted_name_dup(c, "song.mid");
    EXPECT_STREQ(marked, "song.mid");
    std::free(marked);
    std::string lib = t.sub("lib");
    t.file("lib/song.mid", "S");
    // The file lies in lib and not in the working directory, so the open below succeeds only by
    // searching the path list.
    add_to_pathlist(c, lib.c_str());
    tf = open_file_untrusted(c, "song.mid", 1, 1);
    ASSERT_NE(tf, nullptr);
    EXPECT_EQ(read_tf(tf), "S");
    close_file(c, tf);
    clean_up_pathlist(c);
}

// A file name never reaches a shell on the way to a decompressor.
TEST_F(TrustTest, DecompressedFileNameIsNoCommand) {
    std::string bin = t.sub("bin");
    // The command line is bunzip2 -c COPY, so the copy is the second argument.
    t.script("bin/bunzip2", "cat \"$2\"\n");
    EnvGuard p("PATH", bin + ":" + std::getenv("PATH"));
    EnvGuard g("TMPDIR", t.path);
    // A shell would expand the $(...) part and split at the semicolon.
    std::string name = t.file("$(touch PWNED);x.bz2", "OK");
    tf_handle* tf = open_file(c, name.c_str(), 1, 1);
    ASSERT_NE(tf, nullptr);
    EXPECT_EQ(read_tf(tf), "OK");
    close_file(c, tf);
    EXPECT_FALSE(pwned());
}
