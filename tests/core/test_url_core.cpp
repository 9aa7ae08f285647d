/*
 * Tests the calls shared by the stream kinds: limited reads, lines, seeking, dumping, error texts,
 * the choice of a kind by name, and home directory names. Streams come from mem_of, which can
 * seek, or from open_fake, which offers just a block read and so drives the generic fallbacks;
 * tests that loop over the two expect the same results from both. The running count u->nread links
 * many of the checks: it measures the read limit, answers url_tell where a kind has none, and
 * restarts when a limit is set.
 */
#include <gtest/gtest.h>

#include <pwd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/arclib.h"
#include "core/url.h"
#include "tests/core/url_test_support.h"
#include "tests/support/test_context.h"

using namespace url_test;
using UrlCoreTest = ContextTest;

// The data is copied to the heap because the final 1 hands the block to the stream, which frees it
// on close. The extra byte keeps the request above zero for an empty string.
static url_stream* mem_of(mldn_struct* c, const std::string& s) {
    char* m = static_cast<char*>(std::malloc(s.size() + 1));
    std::memcpy(m, s.data(), s.size());
    return url_mem_open(c, m, static_cast<long>(s.size()), 1);
}

// Walks the module's members as an array of pointers, from mc_url_eof to URL_module_pipe. This
// holds as long as those two stay first and last of the range and what lies between is
// pointer-sized; a new slot added there is then checked without touching the test.
TEST_F(UrlCoreTest, ModuleSlotsAllFilled) {
    url_module* m = c->arclib->url;
    auto** slots = reinterpret_cast<void**>(&m->mc_url_eof);
    auto** end = reinterpret_cast<void**>(&m->URL_module_pipe) + 1;
    for (auto** p = slots; p != end; p++) {
        if (p == reinterpret_cast<void**>(&m->user_mailaddr) || p == reinterpret_cast<void**>(&m->url_user_agent))
            continue;  // nothing sets these
        EXPECT_NE(*p, nullptr) << "slot " << (p - slots);
    }
    EXPECT_EQ(m->url_errno, &url_errno);
    EXPECT_EQ(m->URL_module_pipe, &URL_module_pipe);
    arc_module* a = c->arclib->arc;
    EXPECT_NE(a->skip_gzip_header, nullptr);
    EXPECT_EQ(a->arc_error_handler, nullptr);
}

TEST_F(UrlCoreTest, ReadLimitStopsAndSetsEof) {
    for (bool fake : {false, true}) {
        url_stream* u = fake ? open_fake(c, pattern(200)) : mem_of(c, pattern(200));
        url_set_readlimit(c, u, 10);
        char buf[100];
        EXPECT_EQ(url_read(c, u, buf, 100), 10);
        EXPECT_EQ(std::string(buf, 10), pattern(10));
        // Ten bytes have used up the limit, but the end shows after a read that finds nothing
        // left.
        EXPECT_EQ(mc_url_eof(c, u), 0);
        EXPECT_EQ(url_read(c, u, buf, 100), 0);
        EXPECT_EQ(mc_url_eof(c, u), 1);
        EXPECT_EQ(mc_url_getc(c, u), -1);
        EXPECT_EQ(url_gets(c, u, buf, 50), nullptr);
        // A negative limit means none; setting it also restarts the count and lets reading go on
        // from byte 10, with nothing lost.
        url_set_readlimit(c, u, -5);
        EXPECT_EQ(u->readlimit, URL_NO_READLIMIT);
        EXPECT_EQ(u->nread, 0u);
        EXPECT_EQ(url_read(c, u, buf, 5), 5);
        EXPECT_EQ(std::string(buf, 5), pattern(15).substr(10));
        url_close(c, u);
    }
}

// The limit of 4 cuts the line short, without its newline, and the byte reader then meets the same
// limit.
TEST_F(UrlCoreTest, ReadLimitAppliesToLinesAndBytes) {
    url_stream* u = mem_of(c, "abcdefghij\nrest\n");
    url_set_readlimit(c, u, 4);
    char buf[64];
    ASSERT_NE(url_gets(c, u, buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "abcd");
    EXPECT_EQ(url_fgetc(c, u), -1);
    url_close(c, u);
}

// Lines through a kind's own reader and through the byte fallback split
// the same way.
TEST_F(UrlCoreTest, GetsSplitsLongLines) {
    for (bool fake : {false, true}) {
        url_stream* u = fake ? open_fake(c, "abcdefghij\nxy") : mem_of(c, "abcdefghij\nxy");
        char buf[16];
        // A buffer of one has room for the terminator alone: the result is an empty string, not
        // null, and no input is used up.
        EXPECT_STREQ(url_gets(c, u, buf, 1), "");
        ASSERT_NE(url_gets(c, u, buf, 8), nullptr);
        EXPECT_STREQ(buf, "abcdefg");
        ASSERT_NE(url_gets(c, u, buf, 8), nullptr);
        EXPECT_STREQ(buf, "hij\n");
        ASSERT_NE(url_gets(c, u, buf, 8), nullptr);
        EXPECT_STREQ(buf, "xy");
        EXPECT_EQ(url_gets(c, u, buf, 8), nullptr);
        // 7 + 4 + 2 bytes; the empty read and the one at the end add nothing.
        EXPECT_EQ(u->nread, 13u);
        url_close(c, u);
    }
}

// Blank lines are passed over, so a result of 0 can stand for the end of the data. The length
// leaves out the line end, whether CR LF or LF.
TEST_F(UrlCoreTest, ReadlineSkipsBlankLinesAndLineEnds) {
    url_stream* u = mem_of(c, "\r\n\r\nabc\r\nde\nf");
    char buf[16];
    EXPECT_EQ(url_readline(c, u, buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(url_readline(c, u, buf, sizeof buf), 2);
    EXPECT_STREQ(buf, "de");
    EXPECT_EQ(url_readline(c, u, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "f");
    EXPECT_EQ(url_readline(c, u, buf, sizeof buf), 0);
    url_close(c, u);
}

TEST_F(UrlCoreTest, ByteFallbackCountsEachByte) {
    url_stream* u = open_fake(c, "xyz");
    EXPECT_EQ(url_fgetc(c, u), 'x');
    EXPECT_EQ(u->nread, 1u);
    EXPECT_EQ(mc_url_getc(c, u), 'y');
    EXPECT_EQ(u->nread, 2u);
    // The fake has no tell, so the position is the count.
    EXPECT_EQ(url_tell(c, u), 2);
    EXPECT_EQ(mc_url_getc(c, u), 'z');
    EXPECT_EQ(mc_url_getc(c, u), -1);
    url_close(c, u);
}

// A stream that cannot seek moves forward by reading and refuses to go back.
TEST_F(UrlCoreTest, SeekWithoutKindSeek) {
    std::string data = pattern(300);
    url_stream* u = open_fake(c, data);
    EXPECT_EQ(url_seek(c, u, 100, 1), 0);
    EXPECT_EQ(url_fgetc(c, u), static_cast<unsigned char>(data[100]));
    EXPECT_EQ(url_tell(c, u), 1);  // counts from the seek
    EXPECT_EQ(url_seek(c, u, 0, 0), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(url_errno, EPERM);
    // The count began again at byte 100, so target 10 means data[110], and the result 1 is the
    // count before the move.
    EXPECT_EQ(url_seek(c, u, 10, 0), 1);
    EXPECT_EQ(url_fgetc(c, u), static_cast<unsigned char>(data[110]));
    // An offset from the end needs a length that this stream cannot tell in advance.
    EXPECT_EQ(url_seek(c, u, -1, 2), -1);
    EXPECT_EQ(url_seek(c, u, -1, 1), -1);
    // The skip ignores an earlier read limit, which then counts afresh.
    url_set_readlimit(c, u, 2);
    // 111 bytes are used up, so skipping 50 leads to data[161].
    EXPECT_EQ(url_seek(c, u, 50, 1), 0);
    char buf[8];
    EXPECT_EQ(url_read(c, u, buf, 8), 2);
    EXPECT_EQ(buf[0], data[161]);
    url_close(c, u);
}

TEST_F(UrlCoreTest, SkipAndRewindOnSeekableStream) {
    std::string data = pattern(100);
    url_stream* u = mem_of(c, data);
    url_skip(c, u, 40);
    EXPECT_EQ(u->nread, 40u);
    url_skip(c, u, -10);
    EXPECT_EQ(url_tell(c, u), 40);
    EXPECT_EQ(url_fgetc(c, u), static_cast<unsigned char>(data[40]));
    url_rewind(c, u);
    EXPECT_EQ(u->nread, 0u);
    EXPECT_EQ(url_fgetc(c, u), static_cast<unsigned char>(data[0]));
    EXPECT_EQ(url_seek(c, u, 10, 0), 1);  // the position before the seek
    url_close(c, u);
}

TEST_F(UrlCoreTest, DumpWholeAndCounted) {
    long len = -1;
    url_stream* u = open_fake(c, pattern(3000));
    char* p = static_cast<char*>(url_dump(c, u, -1, &len));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(len, 3000);
    EXPECT_EQ(std::string(p, 3000), pattern(3000));
    std::free(p);
    url_close(c, u);

    u = open_fake(c, "");
    EXPECT_EQ(url_dump(c, u, -1, &len), nullptr);
    EXPECT_EQ(len, 0);
    url_close(c, u);

    u = mem_of(c, pattern(500));
    p = static_cast<char*>(url_dump(c, u, 200, &len));
    EXPECT_EQ(len, 200);
    EXPECT_EQ(std::string(p, 200), pattern(200));
    std::free(p);
    // A count of 0 gives null although 300 bytes remain.
    EXPECT_EQ(url_dump(c, u, 0, &len), nullptr);
    url_close(c, u);
}

// Asking for far more than the 8 MiB single-request cap, or a stream larger
// than it, must neither end the run nor allocate ahead of the data.
TEST_F(UrlCoreTest, DumpBeyondSingleRequestCap) {
    long len = 0;
    url_stream* u = open_fake(c, pattern(100));
    char* p = static_cast<char*>(url_dump(c, u, 64L << 20, &len));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(len, 100);
    std::free(p);
    url_close(c, u);

    // About 9 MiB, so the result has to be put together from more than one request; the last byte
    // shows that the tail arrived.
    const size_t big = (9u << 20) + 123;
    u = open_fake(c, std::string(big, 'q'));
    p = static_cast<char*>(url_dump(c, u, -1, &len));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(len, static_cast<long>(big));
    EXPECT_EQ(p[big - 1], 'q');
    std::free(p);
    url_close(c, u);
}

TEST_F(UrlCoreTest, ErrorTexts) {
    EXPECT_STREQ(url_strerror(c, URLERR_IURLF), "Invalid URL form");
    EXPECT_STREQ(url_strerror(c, URLERR_NOURL), "Unknown URL");
    EXPECT_STREQ(url_strerror(c, URLERR_URLTOOLONG), "URL too long");
    EXPECT_STREQ(url_strerror(c, 10007), "Internal error");
    EXPECT_STREQ(url_strerror(c, ENOENT), std::strerror(ENOENT));
}

TEST_F(UrlCoreTest, CloseOfMissingStreamKeepsErrno) {
    // A known value, to show that printing the message leaves errno as the caller had it.
    errno = EACCES;
    std::string err = capture_stderr([&] { url_close(c, nullptr); });
    EXPECT_EQ(err, "URL stream structure is NULL?\n");
    EXPECT_EQ(errno, EACCES);
}

TEST_F(UrlCoreTest, RegistryPicksKindByName) {
    register_kinds(c);
    register_kinds(c);  // a second registration changes nothing
    EXPECT_EQ(url_check_type(c, "ls -l |"), url_type_pipe);
    EXPECT_EQ(url_check_type(c, "ls -l"), url_type_file);
    EXPECT_EQ(url_check_type(c, "dir:x"), url_type_dir);
    EXPECT_EQ(url_check_type(c, "songs/"), url_type_dir);
    EXPECT_EQ(url_check_type(c, "/abs/x.mid"), url_type_file);
    // An unknown prefix without slashes is taken as part of a file name, while the http name below
    // finds no kind.
    EXPECT_EQ(url_check_type(c, "x:name"), url_type_file);
    // The prefix decides before the trailing bar does.
    EXPECT_EQ(url_check_type(c, "file:x |"), url_type_file);
    EXPECT_EQ(url_check_type(c, "http://host/x.mid"), -1);
    EXPECT_EQ(url_open(c, "http://host/x.mid"), nullptr);
    EXPECT_EQ(url_errno, URLERR_NOURL);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(UrlCoreTest, ExpandHomeDirectory) {
    {
        EnvGuard h("HOME", "/Users/a"), h2("home", std::nullopt);
        EXPECT_STREQ(url_expand_home_dir(c, "~/x"), "/Users/a/x");
        EXPECT_STREQ(url_expand_home_dir(c, "plain/~x"), "plain/~x");
        std::string longname = "~/" + std::string(3000, 'n');
        EXPECT_EQ(std::string(url_expand_home_dir(c, longname.c_str())), "/Users/a/" + std::string(3000, 'n'));
    }
    {
        EnvGuard h("HOME", std::nullopt), h2("home", "/h2");
        EXPECT_STREQ(url_expand_home_dir(c, "~/x"), "/h2/x");
    }
    {
        EnvGuard h("HOME", std::nullopt), h2("home", std::nullopt);
        // With neither variable set the tilde becomes nothing; an unknown user's name is left as
        // written.
        EXPECT_STREQ(url_expand_home_dir(c, "~/x"), "/x");
        EXPECT_STREQ(url_expand_home_dir(c, "~nosuchuser_md42/x"), "~nosuchuser_md42/x");
        if (struct passwd* pw = getpwnam("root")) {
            EXPECT_EQ(std::string(url_expand_home_dir(c, "~root/x")), std::string(pw->pw_dir) + "/x");
        }
    }
}

TEST_F(UrlCoreTest, UnexpandHomeDirectory) {
    {
        EnvGuard h("HOME", "/Users/a/");
        EXPECT_STREQ(url_unexpand_home_dir(c, "/Users/a/x"), "~/x");
    }
    {
        EnvGuard h("HOME", "/Users/a");
        EXPECT_STREQ(url_unexpand_home_dir(c, "/Users/a/x"), "~/x");
        // The match must end at a slash: /Users/ab shares the letters of /Users/a but lies outside
        // it.
        EXPECT_STREQ(url_unexpand_home_dir(c, "/Users/ab"), "/Users/ab");
        EXPECT_STREQ(url_unexpand_home_dir(c, "rel/x"), "rel/x");
    }
    {
        EnvGuard h("HOME", std::nullopt), h2("home", std::nullopt);
        EXPECT_STREQ(url_unexpand_home_dir(c, "/Users/a/x"), "/Users/a/x");
    }
}
