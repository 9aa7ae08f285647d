/*
 * Opens files with compressed suffixes through open_file and reads them back, so that the text
 * returned by a fake program shows which command ran, with which arguments and over which data.
 * The fixture puts the fakes on PATH before each test, and the tests steer TMPDIR to control where
 * the temporary copy goes. The handle carries the copy's name in tmpname while it is open, and
 * close_file removes the copy. The remaining tests cover failed opens, a close in the middle of
 * the data, and the helper that creates the temporary files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "core/common.h"
#include "core/fileio.h"
#include "core/url.h"
#include "tests/core/url_test_support.h"
#include "tests/support/test_context.h"

using namespace url_test;

// Stand-ins for the external decompressors, first on PATH: each prints its
// own name and arguments separated by "|", then the data of its last file
// argument.
class DecompressTest : public ContextTest {
protected:
    // Members are destroyed in reverse order, so path_guard goes before the directory it points
    // into.
    TempDir t;
    std::string bin;
    // Optional because the new PATH can be built only in SetUp, once bin is known.
    std::optional<EnvGuard> path_guard;
    void SetUp() override {
        ContextTest::SetUp();
        register_kinds(c);
        bin = t.sub("bin");
        // printf repeats its format for each argument, so every word gets its own bar. The loop
        // keeps the last argument that is a regular file, which passes over "-c" and a bare "-". A
        // run of gunzip therefore prints gunzip|-c|COPY|mode=600|DATA.
        const char* body =
            "printf '%s|' \"$(basename \"$0\")\" \"$@\"\n"
            "for a; do [ -f \"$a\" ] && f=$a; done\n"
            "printf 'mode=%s|' \"$(stat -c %a \"$f\")\"\n"
            "cat \"$f\"\n";
        for (const char* p : {"gunzip", "bunzip2", "zcat", "unzip", "lha", "shorten", "smplconv"})
            t.script(std::string("bin/") + p, body);
        t.script("bin/big", "yes | head -c 2000000\n");
        // The old PATH stays behind the new directory because the scripts themselves need
        // basename, stat and cat.
        path_guard.emplace("PATH", bin + ":" + std::getenv("PATH"));
    }
    // Reads to the end through tf_read. With an element size of 1 the result is a byte count, and
    // appending by length keeps zero bytes.
    std::string read_tf(tf_handle* tf) {
        std::string s;
        char buf[1024];
        long n;
        while ((n = tf_read(c, buf, 1, sizeof buf, tf)) > 0) s.append(buf, static_cast<size_t>(n));
        return s;
    }
};

TEST_F(DecompressTest, EachSuffixRunsItsCommandOnATemporaryCopy) {
    std::string tmp = t.sub("tmp");
    EnvGuard g("TMPDIR", tmp);
    struct row {
        const char* ext;
        std::string args;  // with @ for the copy's name
    } rows[] = {
        {".gz", "gunzip|-c|@|"},  {".bz2", "bunzip2|-c|@|"},      {".Z", "zcat|@|"},
        {".zip", "unzip|-p|@|"},  {".lha", "lha|-pq|@|"},        {".lzh", "lha|-pq|@|"},
        {".shn", "shorten|-x|@|-|"},
    };
    for (const row& r : rows) {
        std::string name = t.file(std::string("song.mid") + r.ext, "RAW DATA");
        tf_handle* tf = open_file(c, name.c_str(), 1, 1);
        ASSERT_NE(tf, nullptr) << r.ext;
        ASSERT_NE(tf->tmpname, nullptr);
        // Taken as a string of its own because the name is still needed after close_file.
        std::string copy = tf->tmpname;
        // TMPDIR, a slash, six characters, a dot, then the suffix with its own dot.
        ASSERT_EQ(copy.size(), tmp.size() + 1 + 6 + 1 + std::strlen(r.ext)) << copy;
        EXPECT_EQ(copy.substr(0, tmp.size() + 1), tmp + "/");
        // Skipping the slash and the six characters leaves the dot and the suffix, so a .gz file
        // gives "..gz".
        EXPECT_EQ(copy.substr(tmp.size() + 7), std::string(".") + r.ext);
        std::string want = r.args;
        // The copy's name is known only after the open, so it is filled in here; for .shn a lone
        // "-" follows it.
        want.replace(want.find('@'), 1, copy);
        EXPECT_EQ(read_tf(tf), want + "mode=600|RAW DATA") << r.ext;
        close_file(c, tf);
        EXPECT_FALSE(exists(copy)) << copy;
    }
}

// A third argument of 0 turns decompression off: the stored bytes come back although the suffix is
// known, and no copy is made.
TEST_F(DecompressTest, StoredDataWithoutDecompression) {
    std::string name = t.file("song.mid.bz2", "RAW");
    tf_handle* tf = open_file(c, name.c_str(), 0, 1);
    ASSERT_NE(tf, nullptr);
    EXPECT_EQ(tf->tmpname, nullptr);
    EXPECT_EQ(read_tf(tf), "RAW");
    close_file(c, tf);
}

// The third argument also selects the set of converters: 1 passes a .wav through unchanged, 2
// sends it to smplconv.
TEST_F(DecompressTest, WavConverterOnlyForInstruments) {
    EnvGuard g("TMPDIR", t.path);
    std::string name = t.file("piano.wav", "PCM");
    tf_handle* tf = open_file(c, name.c_str(), 1, 1);
    ASSERT_NE(tf, nullptr);
    EXPECT_EQ(read_tf(tf), "PCM");
    close_file(c, tf);
    tf = open_file(c, name.c_str(), 2, 1);
    ASSERT_NE(tf, nullptr);
    std::string copy = tf->tmpname;
    EXPECT_EQ(read_tf(tf), "smplconv|" + copy + "|mode=600|PCM");
    close_file(c, tf);
    EXPECT_FALSE(exists(copy));
}

// A .gz name whose data are no gzip member goes to the external command
// over the rewound data; the cache makes that work for a pipe as well.
TEST_F(DecompressTest, GzipNameWithoutGzipHeader) {
    EnvGuard g("TMPDIR", t.path);
    std::string name = t.file("song.mid.gz", "not gzip");
    tf_handle* tf = open_file(c, name.c_str(), 1, 1);
    ASSERT_NE(tf, nullptr);
    EXPECT_EQ(read_tf(tf), "gunzip|-c|" + std::string(tf->tmpname) + "|mode=600|not gzip");
    close_file(c, tf);
}

// A trailing slash in TMPDIR is not doubled, and both an empty value and no value lead to /tmp/.
TEST_F(DecompressTest, TemporaryDirectoryChoice) {
    std::string spaced = t.sub("a dir");
    struct row {
        std::optional<std::string> tmpdir;
        std::string prefix;
    } rows[] = {{spaced, spaced + "/"}, {spaced + "/", spaced + "/"}, {std::string(""), "/tmp/"},
                {std::nullopt, "/tmp/"}};
    std::string name = t.file("x.bz2", "D");
    for (const row& r : rows) {
        EnvGuard g("TMPDIR", r.tmpdir);
        tf_handle* tf = open_file(c, name.c_str(), 1, 1);
        ASSERT_NE(tf, nullptr);
        std::string copy = tf->tmpname;
        EXPECT_EQ(copy.substr(0, r.prefix.size()), r.prefix);
        EXPECT_EQ(copy.find("//"), std::string::npos);
        // A blank in the directory stays inside the one argument.
        EXPECT_EQ(read_tf(tf), "bunzip2|-c|" + copy + "|mode=600|D");
        close_file(c, tf);
        EXPECT_FALSE(exists(copy));
    }
}

TEST_F(DecompressTest, FailuresLeaveNoCopy) {
    std::string tmp = t.sub("tmp");
    EnvGuard g("TMPDIR", tmp);
    std::string name = t.file("x.bz2", "D");
    {
        // No such program: the open fails and the copy is gone.
        EnvGuard p("PATH", "/nonexistent-md42");
        EXPECT_EQ(open_file(c, name.c_str(), 1, 0), nullptr);
    }
    {
        // Here the copy itself cannot be created, so the open fails before a command could read
        // it.
        EnvGuard d("TMPDIR", t.path + "/no/such/dir");
        EXPECT_EQ(open_file(c, name.c_str(), 1, 0), nullptr);
    }
    {
        // One path component of 1100 letters is past the 255-byte limit usual on Linux, so this
        // directory cannot exist.
        EnvGuard d("TMPDIR", "/" + std::string(1100, 'l'));
        EXPECT_EQ(open_file(c, name.c_str(), 1, 0), nullptr);
    }
    // The missing program is the case that can leave something here, as the other two point TMPDIR
    // elsewhere.
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

// Closing after a partial read neither hangs on a command that has more to
// write nor leaves the copy behind.
TEST_F(DecompressTest, CloseAfterPartialRead) {
    std::string tmp = t.sub("tmp");
    EnvGuard g("TMPDIR", tmp);
    // Replaces the fixture's bunzip2. Three million bytes far exceed what a pipe holds, so the
    // command is still writing when the handle is closed after 10 bytes.
    t.script("bin/bunzip2", "yes | head -c 3000000\n");
    std::string name = t.file("big.mid.bz2", "x");
    tf_handle* tf = open_file(c, name.c_str(), 1, 1);
    ASSERT_NE(tf, nullptr);
    char buf[10];
    EXPECT_EQ(tf_read(c, buf, 1, 10, tf), 10);
    close_file(c, tf);
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

// The chosen name is written over the X's in the caller's buffer, so the template must be
// writable. Two equal templates must end up as different names.
TEST_F(DecompressTest, MkstempMakesDistinctPrivateFiles) {
    std::string a = t.path + "/XXXXXX.x", b = a;
    int fa = mldn_mkstemp(c, a.data());
    int fb = mldn_mkstemp(c, b.data());
    ASSERT_GE(fa, 0);
    ASSERT_GE(fb, 0);
    EXPECT_NE(a, b);
    struct stat st;
    ASSERT_EQ(stat(a.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    close(fa);
    close(fb);
    // A template without the run of X's is refused with -1 and EINVAL.
    std::string bad = t.path + "/nothing";
    EXPECT_EQ(mldn_mkstemp(c, bad.data()), -1);
    EXPECT_EQ(errno, EINVAL);
}
