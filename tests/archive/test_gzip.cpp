// gzip data read through the program's own inflater: member headers of
// every form, members one after another, damage and the trailer's checks
// (told once per file, also to a reader that stops early), and the inflate
// stream's read limit.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "archive/arclib.h"
#include "core/common.h"
#include "core/url.h"
#include "tests/archive/archive_test_support.h"
#include "tests/core/url_test_support.h"
#include "tests/input/message_capture.h"
#include "tests/support/test_context.h"

using namespace arc_test;
using url_test::TempDir;

namespace {

// gzip files made by Python: gzip.compress, a GzipFile with a name, and a
// header written field by field with every optional field.
const char* const gzip_maker = R"(
import sys, gzip, io, zlib, struct
kind = sys.argv[1] if len(sys.argv) > 1 else ''
d = sys.stdin.buffer.read()
def raw(x):
    o = zlib.compressobj(6, zlib.DEFLATED, -15)
    return o.compress(x) + o.flush()
def trailer(x):
    return struct.pack('<II', zlib.crc32(x), len(x) & 0xffffffff)
KIND
)";

std::string make_gzip(const std::string& kind_code, const std::string& data) {
    std::string prog = gzip_maker;
    prog.replace(prog.find("KIND"), 4, kind_code);
    bool ok = false;
    std::string out = python(prog, data, &ok);
    EXPECT_TRUE(ok) << kind_code;
    return out;
}

// The warnings and errors among the messages.
std::vector<std::string> problems(const message_capture& mc) {
    std::vector<std::string> v;
    for (const auto& m : mc.messages())
        if (m.type == msg_warning || m.type == msg_error) v.push_back(m.text);
    return v;
}

class GzipTest : public ContextTest {
protected:
    TempDir t;
    void SetUp() override {
        ContextTest::SetUp();
        url_test::register_kinds(c);
    }
    // Reads a file through open_file with `step`-byte reads.
    std::string read_through_open_file(const std::string& path, long step = 65536) {
        tf_handle* tf = open_file(c, path.c_str(), 1, 1);
        EXPECT_NE(tf, nullptr) << path;
        if (tf == nullptr) return "";
        std::string s;
        std::vector<char> buf(static_cast<size_t>(step));
        long n;
        while ((n = url_read(c, tf->url, buf.data(), step)) > 0) s.append(buf.data(), static_cast<size_t>(n));
        EXPECT_EQ(n, 0);
        close_file(c, tf);
        return s;
    }
};

}  // namespace

TEST_F(GzipTest, EveryHeaderFormAndMembersOneAfterAnother) {
    std::string data = text_bytes(100000) + random_bytes(5000);
    std::string a = data.substr(0, 30000), b = data.substr(30000);
    struct row {
        const char* what;
        std::string code;
        std::string want;
    } rows[] = {
        {"plain", "sys.stdout.buffer.write(gzip.compress(d, mtime=0))", data},
        {"with a file name",
         "f = io.BytesIO()\n"
         "with gzip.GzipFile('song.mid', 'wb', 9, f, mtime=12345) as g: g.write(d)\n"
         "sys.stdout.buffer.write(f.getvalue())",
         data},
        {"extra field, name, comment and header CRC",
         "h = b'\\x1f\\x8b\\x08\\x1e' + b'\\0' * 4 + b'\\0\\x03' + struct.pack('<H', 5) + b'ex\\0tr' + b'n.mid\\0' + "
         "b'a comment\\0'\n"
         "h += struct.pack('<H', zlib.crc32(h) & 0xffff)\n"
         "sys.stdout.buffer.write(h + raw(d) + trailer(d))",
         data},
        {"an empty extra field", "sys.stdout.buffer.write(b'\\x1f\\x8b\\x08\\x04' + b'\\0' * 6 + b'\\0\\0' + raw(d) + trailer(d))",
         data},
        {"two members",
         "sys.stdout.buffer.write(gzip.compress(d[:30000], mtime=0) + gzip.compress(d[30000:], mtime=0))", a + b},
        {"a MacBinary header in front", "sys.stdout.buffer.write(b'\\0' * 128 + gzip.compress(d, mtime=0))", data},
        {"zero padding behind", "sys.stdout.buffer.write(gzip.compress(d, mtime=0) + b'\\0' * 300)", data},
        {"an empty member", "sys.stdout.buffer.write(gzip.compress(b'', mtime=0) + gzip.compress(d, mtime=0))", data},
    };
    message_capture mc(c);
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string path = t.file("song.mid.gz", make_gzip(r.code, data));
        EXPECT_TRUE(read_through_open_file(path) == r.want);
        EXPECT_TRUE(read_through_open_file(path, 1) == r.want);
        EXPECT_TRUE(problems(mc).empty()) << problems(mc)[0];
        mc.clear();
    }
}

// A trailer that fails a check, or is cut short, is told once as an error;
// the data are delivered all the same. So is a member whose data end before
// its last block, then with the data decoded before the cut.
TEST_F(GzipTest, DamageIsToldOnceAndTheDataStillDeliver) {
    std::string data = text_bytes(20000);
    std::string gz = make_gzip("sys.stdout.buffer.write(gzip.compress(d, mtime=0))", data);
    // Two members, the first failing its CRC check.
    std::string two = make_gzip(
        "a = bytearray(gzip.compress(d[:5000], mtime=0)); a[-8] ^= 1\n"
        "sys.stdout.buffer.write(bytes(a) + gzip.compress(d[5000:], mtime=0))",
        data);
    struct row {
        const char* what;
        std::string file;
    } rows[] = {
        {"CRC", gz.substr(0, gz.size() - 8) + static_cast<char>(gz[gz.size() - 8] ^ 1) + gz.substr(gz.size() - 7)},
        {"length", gz.substr(0, gz.size() - 1) + static_cast<char>(gz.back() ^ 1)},
        {"no trailer", gz.substr(0, gz.size() - 5)},
        {"first of two members", two},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        message_capture mc(c);
        std::string path = t.file("bad.mid.gz", r.file);
        EXPECT_TRUE(read_through_open_file(path, 1000) == data);
        EXPECT_EQ(problems(mc), std::vector<std::string>{path + ": compressed data are damaged or cut short"});
        for (const captured_message& m : mc.messages()) {
            if (m.text.find("damaged") != std::string::npos) {
                EXPECT_EQ(m.type, msg_error);
            }
        }
    }
}

TEST_F(GzipTest, CutDeflateDataEndWithAnErrorToldOnce) {
    std::string data = text_bytes(50000);
    std::string gz = make_gzip("sys.stdout.buffer.write(gzip.compress(d, mtime=0))", data);
    std::string path = t.file("cut.mid.gz", gz.substr(0, gz.size() / 2));
    message_capture mc(c);
    tf_handle* tf = open_file(c, path.c_str(), 1, 1);
    ASSERT_NE(tf, nullptr);
    std::string got;
    char buf[4096];
    long n;
    while ((n = url_read(c, tf->url, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(n, -1);
    EXPECT_GT(got.size(), 0u);
    EXPECT_EQ(got, data.substr(0, got.size()));
    EXPECT_EQ(url_read(c, tf->url, buf, sizeof buf), -1);
    close_file(c, tf);
    EXPECT_EQ(problems(mc), std::vector<std::string>{path + ": compressed data are damaged or cut short"});
}

// A reader that stops before the end (a song reader after its last track)
// still hears of damage behind it when it closes the file; a whole file
// says nothing, and a file opened without messages tells nothing.
TEST_F(GzipTest, ClosingEarlyStillChecksTheRest) {
    std::string data = text_bytes(40000);
    std::string gz = make_gzip("sys.stdout.buffer.write(gzip.compress(d, mtime=0))", data);
    std::string bad = gz.substr(0, gz.size() - 8) + static_cast<char>(gz[gz.size() - 8] ^ 1) + gz.substr(gz.size() - 7);
    struct row {
        const char* what;
        std::string file;
        int noise;
        bool told;
    } rows[] = {
        {"damaged", bad, 1, true},
        {"cut", gz.substr(0, gz.size() - 100), 2, true},
        {"whole", gz, 1, false},
        {"damaged, quiet", bad, 0, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string path = t.file("early.mid.gz", r.file);
        message_capture mc(c);
        tf_handle* tf = open_file(c, path.c_str(), 1, r.noise);
        ASSERT_NE(tf, nullptr);
        char buf[100];
        ASSERT_EQ(url_read(c, tf->url, buf, sizeof buf), 100);
        EXPECT_EQ(std::string(buf, 100), data.substr(0, 100));
        EXPECT_TRUE(problems(mc).empty());
        close_file(c, tf);
        std::vector<std::string> want;
        if (r.told) want.push_back(path + ": compressed data are damaged or cut short");
        EXPECT_EQ(problems(mc), want);
    }
}

// A header cut inside any of its fields is no header.
TEST_F(GzipTest, HeaderCutAnywhereFails) {
    std::string h = std::string("\x1f\x8b\x08\x1e\0\0\0\0\0\x03\x02\0xyn\0comment\0\x12\x34", 26);
    for (size_t len = 0; len < h.size(); len++) {
        std::string part = h.substr(0, len);
        int hdr = 0;
        EXPECT_EQ(parse_gzip_header_bytes(c, part.data(), static_cast<long>(part.size()), &hdr), -1) << len;
    }
    int hdr = 0;
    EXPECT_EQ(parse_gzip_header_bytes(c, h.data(), static_cast<long>(h.size()), &hdr), 4);
    EXPECT_EQ(hdr, 26);
}

TEST_F(GzipTest, InflateStreamKeepsItsReadLimit) {
    std::string data = random_bytes(5000);
    std::string z = zlib_deflate(data);
    url_stream* src = url_test::open_fake(c, z + std::string(1000, 'x'));
    url_stream* in = url_inflate_open(c, src, 100, 0);
    ASSERT_NE(in, nullptr);
    std::string got = url_test::read_all(c, in);
    EXPECT_EQ(got, data.substr(0, got.size()));
    EXPECT_LE(src->nread, 100u);
    errno = EIO;
    url_close(c, in);
    EXPECT_EQ(errno, EIO);
    url_close(c, src);

    src = url_test::open_fake(c, z);
    in = url_inflate_open(c, src, -1, 1);
    EXPECT_TRUE(url_test::read_all(c, in) == data);
    char b[10];
    EXPECT_EQ(url_read(c, in, b, sizeof b), 0);
    EXPECT_EQ(url_tell(c, in), 5000);
    url_close(c, in);
}
