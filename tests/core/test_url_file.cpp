/*
 * Tests file, directory and pipe streams on real files, a fifo, child processes and standard
 * input. The fixture registers the kinds before each test, since url_open picks a kind by name
 * from those registered. Scratch data lives in a TempDir that is removed at scope end. A failed
 * open gives null and leaves the reason in url_errno; a stream that did open must be closed.
 * Several tests mix reads by line, byte and block on one stream to show that they share one
 * position.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "core/url.h"
#include "tests/core/url_test_support.h"
#include "tests/support/test_context.h"

using namespace url_test;

class UrlFileTest : public ContextTest {
protected:
    void SetUp() override {
        ContextTest::SetUp();
        register_kinds(c);
    }
    // Gathers what url_gets returns until null, one name per call, or a piece of one when size is
    // too small. A failed open is recorded and gives an empty list.
    std::vector<std::string> listing(const std::string& name, int size = 1024) {
        std::vector<std::string> v;
        url_stream* u = url_open(c, name.c_str());
        // EXPECT rather than ASSERT, which cannot be used in a function that returns a value;
        // hence the explicit null check after it.
        EXPECT_NE(u, nullptr) << name;
        if (u == nullptr) return v;
        EXPECT_EQ(u->type, url_type_dir);
        std::vector<char> buf(static_cast<size_t>(size));
        while (url_gets(c, u, buf.data(), size) != nullptr) v.emplace_back(buf.data());
        url_close(c, u);
        return v;
    }
};

TEST_F(UrlFileTest, MappedFileReadsAndClampsSeeks) {
    TempDir t;
    std::string p = t.file("f", "hello\nworld");
    url_stream* u = url_open(c, p.c_str());
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->type, url_type_file);
    char buf[64];
    EXPECT_STREQ(url_gets(c, u, buf, sizeof buf), "hello\n");
    EXPECT_EQ(url_fgetc(c, u), 'w');
    // Returns the old position, 6 for the line plus 1 for the byte. The target is held within 0
    // and the length, so -5 becomes 0 and 21 below becomes 11.
    EXPECT_EQ(url_seek(c, u, -5, SEEK_SET), 7);
    EXPECT_EQ(url_tell(c, u), 0);
    EXPECT_EQ(url_seek(c, u, 21, SEEK_SET), 0);
    EXPECT_EQ(url_tell(c, u), 11);
    EXPECT_EQ(url_read(c, u, buf, sizeof buf), 0);
    EXPECT_EQ(url_seek(c, u, -5, SEEK_END), 11);
    EXPECT_EQ(read_all(c, u), "world");
    url_close(c, u);

    u = url_open(c, ("file:" + p).c_str());
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(read_all(c, u), "hello\nworld");
    url_close(c, u);
}

TEST_F(UrlFileTest, OpenFailures) {
    TempDir t;
    EXPECT_EQ(url_open(c, "file:"), nullptr);
    EXPECT_EQ(url_errno, ENOENT);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(url_open(c, (t.path + "/missing").c_str()), nullptr);
    EXPECT_EQ(url_errno, ENOENT);
    // A directory opened as a file fails at once rather than on the first read.
    EXPECT_EQ(url_file_open(c, t.path.c_str()), nullptr);
    EXPECT_EQ(url_errno, EISDIR);
}

// A file that cannot be mapped (a fifo, an empty file) reads the same
// through the standard library.
TEST_F(UrlFileTest, UnmappableFilesReadThroughLibrary) {
    TempDir t;
    std::string empty = t.file("empty", "");
    url_stream* u = url_open(c, empty.c_str());
    ASSERT_NE(u, nullptr);
    char buf[16];
    EXPECT_EQ(url_read(c, u, buf, sizeof buf), 0);
    EXPECT_EQ(url_fgetc(c, u), -1);
    url_close(c, u);

    std::string fifo = t.path + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a fifo to read waits for a writer, so a child process has to supply one.
    pid_t pid = fork();
    if (pid == 0) {
        // Never outlive a failed test blocked in open, holding ctest's pipe.
        alarm(30);
        FILE* f = std::fopen(fifo.c_str(), "w");
        std::fputs("line one\nline two\n", f);
        std::fclose(f);
        // Leaves without running the exit handlers or flushing the buffers copied from the parent.
        _exit(0);
    }
    u = url_open(c, fifo.c_str());
    ASSERT_NE(u, nullptr);
    EXPECT_STREQ(url_gets(c, u, buf, sizeof buf), "line one\n");
    EXPECT_EQ(url_fgetc(c, u), 'l');
    EXPECT_EQ(read_all(c, u), "ine two\n");
    url_close(c, u);
    int st;
    waitpid(pid, &st, 0);
}

TEST_F(UrlFileTest, StandardInputSkipsByReadingAndIsRewoundAtClose) {
    TempDir t;
    std::string p = t.file("in", "0123456789");
    std::fflush(stdin);
    int saved = dup(0);
    FILE* f = std::fopen(p.c_str(), "rb");
    dup2(fileno(f), 0);
    std::fclose(f);
    // Makes the library forget anything it had buffered or marked as end from the former input.
    std::rewind(stdin);
    url_stream* u = url_open(c, "-");
    ASSERT_NE(u, nullptr);
    // Without these two the skip below goes through reading, although this input is a plain file.
    EXPECT_EQ(u->url_seek, nullptr);
    EXPECT_EQ(u->url_tell, nullptr);
    EXPECT_EQ(url_seek(c, u, 4, SEEK_CUR), 0);
    EXPECT_EQ(url_fgetc(c, u), '4');
    url_close(c, u);
    EXPECT_EQ(std::ftell(stdin), 0);
    EXPECT_EQ(std::getc(stdin), '0');
    dup2(saved, 0);
    close(saved);
    clearerr(stdin);
}

TEST_F(UrlFileTest, DirectoryListings) {
    TempDir t;
    std::string d = t.sub("songs");
    t.file("songs/a.mid", "");
    t.file("songs/abcdef", "");
    std::set<std::string> got;
    for (const auto& s : listing("dir:" + d)) got.insert(s);
    // Sets are compared because the order in a directory is not fixed.
    EXPECT_EQ(got, (std::set<std::string>{".", "..", "a.mid", "abcdef"}));
    std::vector<std::string> trailing = listing(d + "//");
    EXPECT_EQ(std::set<std::string>(trailing.begin(), trailing.end()), got);

    // A name longer than the buffer comes in pieces.
    t.sub("one");
    t.file("one/abcdef", "");
    // Four bytes hold three characters and the terminator, so abcdef comes as abc and def. They
    // are searched for as neighbours, since the entries . and .. may come before or after.
    std::vector<std::string> pieces = listing("dir:" + t.path + "/one", 4);
    std::vector<std::string> want = {"abc", "def"};
    auto it = std::search(pieces.begin(), pieces.end(), want.begin(), want.end());
    EXPECT_NE(it, pieces.end());

    url_stream* u = url_open(c, (d + "//").c_str());
    EXPECT_EQ(std::string(url_dir_name(c, u)), d);
    char buf[4];
    EXPECT_EQ(url_read(c, u, buf, 1), 0);  // a one-byte read delivers nothing
    url_close(c, u);
    u = url_open(c, "///");
    EXPECT_STREQ(url_dir_name(c, u), "/");
    url_close(c, u);
    {
        CwdGuard g(t.path);
        u = url_open(c, "dir:");
        EXPECT_STREQ(url_dir_name(c, u), ".");
        url_close(c, u);
    }
    u = url_open(c, ("dir:" + t.path + "/songs/a.mid").c_str());
    EXPECT_EQ(u, nullptr);
    EXPECT_EQ(url_errno, ENOTDIR);
    EXPECT_EQ(url_open(c, ("dir:" + t.path + "/nothing").c_str()), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

// A listing is read once; a newer modification time lists the directory
// again, and a stream still reading the old listing is not disturbed.
TEST_F(UrlFileTest, DirectoryCacheRefreshesOnChange) {
    TempDir t;
    std::string d = t.sub("d");
    t.file("d/first", "");
    url_stream* old = url_open(c, ("dir:" + d).c_str());
    ASSERT_NE(old, nullptr);
    t.file("d/second", "");
    // A fixed time makes the outcome independent of the clock. It is earlier than the time the
    // first listing saw, so a mere difference is enough to list again.
    struct timeval same[2] = {{1000, 0}, {1000, 0}};
    utimes(d.c_str(), same);
    // Relisted for the new time, which the cached listing did not have.
    std::vector<std::string> v = listing("dir:" + d);
    EXPECT_NE(std::find(v.begin(), v.end(), "second"), v.end());
    t.file("d/third", "");
    // Adding third changed the directory's time; putting it back hides the change.
    utimes(d.c_str(), same);  // same time again: the cached listing stays
    v = listing("dir:" + d);
    EXPECT_EQ(std::find(v.begin(), v.end(), "third"), v.end());
    struct timeval later[2] = {{2000, 0}, {2000, 0}};
    utimes(d.c_str(), later);
    v = listing("dir:" + d);
    EXPECT_NE(std::find(v.begin(), v.end(), "third"), v.end());

    std::vector<std::string> old_names;
    char buf[256];
    while (url_gets(c, old, buf, sizeof buf) != nullptr) old_names.emplace_back(buf);
    EXPECT_NE(std::find(old_names.begin(), old_names.end(), "first"), old_names.end());
    EXPECT_EQ(std::find(old_names.begin(), old_names.end(), "second"), old_names.end());
    url_close(c, old);
}

TEST_F(UrlFileTest, PipeStreams) {
    // Spaces after the bar are allowed, and the doubled backslashes leave the newlines to printf.
    url_stream* u = url_open(c, "printf 'one\\ntwo\\n' |  ");
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->type, url_type_pipe);
    char buf[64];
    EXPECT_STREQ(url_gets(c, u, buf, sizeof buf), "one\n");
    EXPECT_EQ(url_fgetc(c, u), 't');
    EXPECT_EQ(read_all(c, u), "wo\n");
    url_close(c, u);

    // A bar with no command is a malformed name for url_errno, while errno reads ENOENT.
    for (const char* bad : {"|", "   |", " | "}) {
        EXPECT_EQ(url_open(c, bad), nullptr) << bad;
        EXPECT_EQ(url_errno, URLERR_IURLF);
        EXPECT_EQ(errno, ENOENT);
    }
}

TEST_F(UrlFileTest, PipeSeekForwardOnly) {
    url_stream* u = url_open(c, "seq 1 100 |");
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(url_seek(c, u, 8, SEEK_CUR), 0);  // past "1\n2\n3\n4\n"
    EXPECT_EQ(url_fgetc(c, u), '5');
    EXPECT_EQ(url_seek(c, u, 0, SEEK_SET), -1);
    EXPECT_EQ(errno, EPERM);
    url_close(c, u);
}

// A command that does not fit is refused whole, never run cut short.
TEST_F(UrlFileTest, OverlongCommandIsNotRun) {
    TempDir t;
    std::string marker = t.path + "/RAN";
    // The touch stands at the front, so that even a command cut short would create the marker; the
    // padding of 1100 characters makes it too long.
    std::string cmd = "touch " + marker + " ; true " + std::string(1100, 'x') + " |";
    EXPECT_EQ(url_open(c, cmd.c_str()), nullptr);
    EXPECT_EQ(url_errno, URLERR_URLTOOLONG);
    EXPECT_FALSE(exists(marker));
}

TEST_F(UrlFileTest, ExecRunsProgramWithoutShell) {
    TempDir t;
    // Inside the temporary directory, so a RAN made by mistake would land where the later check
    // looks.
    CwdGuard g(t.path);
    // A shell would split this name at the space and semicolon and run the touch inside it.
    std::string odd = t.path + "/a b;$(touch RAN)";
    t.file("a b;$(touch RAN)", "exact");
    // The path needs no escaping at all: it is one argument.
    const char* argv[] = {"cat", odd.c_str(), nullptr};
    url_stream* u = url_pipe_exec(c, argv);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(read_all(c, u), "exact");
    url_close(c, u);
    EXPECT_FALSE(exists(t.path + "/RAN"));
    // A missing program shows at the open, not as an empty stream later.
    const char* missing[] = {"no-such-program-md42", nullptr};
    EXPECT_EQ(url_pipe_exec(c, missing), nullptr);
    EXPECT_EQ(url_errno, ENOENT);
}
