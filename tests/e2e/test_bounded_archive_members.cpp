// What a member of a gzip-compressed tar and the close of a gzip file may
// cost, through the real program under an address-space limit: a member
// that the program's deflater cannot shrink as the archive's compressor did
// is refused within a second; a large member that nothing can shrink is
// kept on disk, not in memory, and plays; a gzip file whose song is
// followed by gigabytes of zeros closes without decoding them all. The
// inputs are written a piece at a time, so that neither the test nor the
// files are large.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "tests/core/url_test_support.h"
#include "tests/support/arc_song.h"
#include "tests/support/arc_tools.h"
#include "tests/support/melodune_process.h"
#include "tests/support/module_writer.h"
#include "tests/support/smf_writer.h"

namespace {

using melodune_process::bounded_run;
using melodune_process::SANITIZED;

constexpr long ADDRESS_LIMIT = 512L << 20;
// Peak resident size allowed: the program takes about 10 MiB; a member
// held whole takes hundreds.
constexpr long PEAK_LIMIT_KB = 64L * 1024;
constexpr int TIME_LIMIT_S = 60;

// far.tgz: a tar of one member song.mid of SIZE bytes, a random block of
// 32 KiB repeated, whose deflate data copy the block again and again with
// matches exactly 32768 bytes back: about 80 bytes of member for each byte
// of the file.
// big.tgz: a tar of one member song.mid, the bytes of song-head followed by
// SIZE random bytes, compressed by gzip at level 1 (as little as it can).
// tail.mod.gz: the bytes of tail-head followed by SIZE zero bytes: deflate
// pieces of 8 MiB of zeros, each ended by a full flush so that it stands on
// its own, written again and again; its check value is found by raising
// the CRC's step over a zero byte to the power of the count.
const char* const MAKE_INPUTS = R"PY(
import os, random, struct, sys, tarfile, zlib
kind, size, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]

class Bits:
    def __init__(self, f):
        self.f, self.acc, self.n, self.buf = f, 0, 0, bytearray()
    def bits(self, v, n):
        self.acc |= v << self.n
        self.n += n
        while self.n >= 8:
            self.buf.append(self.acc & 255)
            self.acc >>= 8
            self.n -= 8
        if len(self.buf) > 1 << 20:
            self.f.write(self.buf)
            self.buf.clear()
    def code(self, v, n):
        self.bits(int(format(v, '0%db' % n)[::-1], 2), n)
    def stored(self, data, final):
        self.bits(1 if final else 0, 1)
        self.bits(0, 2)
        if self.n:
            self.bits(0, 8 - self.n)
        for b in struct.pack('<HH', len(data), 0xffff ^ len(data)) + data:
            self.buf.append(b)
    def close(self):
        self.f.write(self.buf)

if kind == 'far':
    random.seed(5)
    block = bytes(random.getrandbits(8) for _ in range(32768))
    ti = tarfile.TarInfo('song.mid')
    ti.size = size
    ti.mtime = 0
    head = ti.tobuf(tarfile.USTAR_FORMAT)
    tail = bytes(-size % 512) + bytes(1024)
    with open(out, 'wb') as f:
        f.write(b'\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03')
        w = Bits(f)
        w.stored(head + block, False)
        crc = zlib.crc32(head + block)
        # A fixed-code block of matches: length 258 (code 285), distance
        # 32768 (code 29 and 13 extra bits).
        w.bits(0, 1)
        w.bits(1, 2)
        left = size - len(block)
        while left >= 258:
            w.code(0xc5, 8)
            w.code(29, 5)
            w.bits(8191, 13)
            left -= 258
        for i in range(left):
            w.code(0x30 + block[(size - left + i) % 32768], 8)
        w.code(0, 7)
        w.stored(tail, True)
        w.close()
        for _ in range(size // 32768 - 1):
            crc = zlib.crc32(block, crc)
        crc = zlib.crc32(block[:size % 32768], crc)
        crc = zlib.crc32(tail, crc)
        f.write(struct.pack('<II', crc, (len(head) + size + len(tail)) & 0xffffffff))
elif kind == 'big':
    import gzip
    head = open(sys.argv[4], 'rb').read()
    ti = tarfile.TarInfo('song.mid')
    ti.size = len(head) + size
    ti.mtime = 0
    with gzip.GzipFile(out, 'wb', compresslevel=1, mtime=0) as f:
        f.write(ti.tobuf(tarfile.USTAR_FORMAT))
        f.write(head)
        left = size
        while left > 0:
            n = min(left, 1 << 20)
            f.write(os.urandom(n))
            left -= n
        f.write(bytes(-ti.size % 512) + bytes(1024))
elif kind == 'tail':
    head = open(sys.argv[4], 'rb').read()
    piece_len = 8 << 20
    def flushed(data):
        o = zlib.compressobj(9, zlib.DEFLATED, -15)
        return o.compress(data) + o.flush(zlib.Z_FULL_FLUSH)
    piece = flushed(bytes(piece_len))
    # The CRC register's step over one zero byte, as a 32x32 matrix over
    # GF(2) (columns as numbers), raised to the count of zeros.
    def step(r):
        return (r >> 1) ^ (0xEDB88320 if r & 1 else 0)
    def times(m, v):
        r, i = 0, 0
        while v:
            if v & 1:
                r ^= m[i]
            v >>= 1
            i += 1
        return r
    def square(m):
        return [times(m, m[i]) for i in range(32)]
    m = [step(1 << i) for i in range(32)]
    for _ in range(3):
        m = square(m)  # one byte: eight steps
    n, reg = size, zlib.crc32(head) ^ 0xffffffff
    while n:
        if n & 1:
            reg = times(m, reg)
        m = square(m)
        n >>= 1
    with open(out, 'wb') as f:
        f.write(b'\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03')
        f.write(flushed(head))
        for _ in range(size // piece_len):
            f.write(piece)
        o = zlib.compressobj(9, zlib.DEFLATED, -15)
        f.write(o.compress(bytes(size % piece_len)) + o.flush())
        f.write(struct.pack('<II', reg ^ 0xffffffff, (len(head) + size) & 0xffffffff))
)PY";

class BoundedArchiveMembers : public ::testing::Test {
protected:
    url_test::TempDir t;
    std::string tmpdir;
    void SetUp() override {
        if (!arc_tools::have_tool("python3")) GTEST_SKIP() << "python3 is not installed: no inputs can be made";
        tmpdir = t.sub("tmp");
    }
    bool make(const std::string& kind, long long size, const std::string& out, const std::string& head = "") {
        std::vector<std::string> argv{"python3", "-c", MAKE_INPUTS, kind, std::to_string(size), t.path + "/" + out};
        if (!head.empty()) argv.push_back(t.file(out + "-head", head));
        arc_tools::tool_result r = arc_tools::run_tool(argv, "", t.path);
        EXPECT_EQ(r.status, 0) << r.out;
        return r.status == 0;
    }
    // The binary in t.path with TMPDIR set, through a starter process: a
    // child forked from the test process would count that process's pages
    // in its peak.
    bounded_run run(const std::vector<std::string>& args) {
        melodune_process::bounds b{ADDRESS_LIMIT, TIME_LIMIT_S};
        b.with_stdout = true;
        b.through_starter = true;
        b.env = {"TMPDIR=" + tmpdir};
        bounded_run r = melodune_process::run_bounded(t.path, args, b);
        std::cout << args.back() << ": peak resident " << r.peak_kb << " KiB (anonymous " << r.anon_kb << " KiB) in "
                  << r.seconds << " s\n";
        return r;
    }
    // Files the program left in its TMPDIR.
    int files_left() const {
        int n = 0;
        if (DIR* d = opendir(tmpdir.c_str())) {
            while (dirent* e = readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") n++;
            closedir(d);
        }
        return n;
    }
    // A large archive read through its mapping counts in the resident size
    // (file pages); what the program holds is the anonymous part.
    void expect_bounded(const bounded_run& r, bool large_input = false) {
        EXPECT_EQ(r.messages.find("Couldn't malloc"), std::string::npos) << r.messages;
        if (!SANITIZED) {
            EXPECT_LT(large_input ? r.anon_kb : r.peak_kb, PEAK_LIMIT_KB) << "a member was held whole";
        }
        EXPECT_EQ(files_left(), 0) << "the member store is unlinked at once";
    }
};

}  // namespace

// 2 MB of archive, 160 MB of member that the deflater keeps about 1:1:
// refused as soon as what is kept outgrows the archive.
TEST_F(BoundedArchiveMembers, MemberThatDoesNotShrinkAgainIsRefusedQuickly) {
    ASSERT_TRUE(make("far", SANITIZED ? 40000000 : 160000000, "far.tgz"));
    const std::string cfg = t.file("empty.cfg", "\n");
    for (const std::string name : {"far.tgz", "far.tgz#song.mid"}) {
        SCOPED_TRACE(name);
        bounded_run r = run({"-c", cfg, "-Ol", "-o", "/dev/null", name});
        EXPECT_EQ(r.status, 1) << r.messages;
        EXPECT_LT(r.seconds, 10.0);
        EXPECT_NE(r.messages.find("far.tgz: song.mid: would take more than"), std::string::npos) << r.messages;
        EXPECT_NE(r.messages.find("compressed bytes: not read further"), std::string::npos) << r.messages;
        expect_bounded(r);
    }
}

// A song followed by random bytes, which no compressor shrinks: the
// member is kept whole, on disk, and plays as the plain song does.
TEST_F(BoundedArchiveMembers, LargeMemberIsKeptOnDiskAndPlays) {
    smf_track tr;
    for (int i = 0; i < 16; i++) tr.note_on(i == 0 ? 0 : 240, 0, 60 + i % 12, 100).note_off(240, 0, 60 + i % 12);
    tr.end(0);
    const std::string song = smf_file(0, 480, {tr});
    ASSERT_TRUE(make("big", SANITIZED ? 30000000 : 120000000, "big.tgz", song));
    arc_song::renderer plain;
    const std::string want = plain.render(t.file("song.mid", song));
    ASSERT_GT(want.size(), 44u + 44000u) << plain.last_output;
    bounded_run r = run({"-c", plain.cfg_path, "-Ow", "-o", t.path + "/big.wav", "big.tgz#song.mid"});
    EXPECT_EQ(r.status, 0) << r.messages;
    EXPECT_TRUE(url_test::slurp(t.path + "/big.wav") == want) << r.messages;
    expect_bounded(r, true);
}

// A module, then 16 GiB of zeros in a 16 MB gzip file: the module plays,
// and the close checks no more than a bounded stretch of the rest.
TEST_F(BoundedArchiveMembers, GzipCloseDecodesOnlyABoundedRest) {
    mod_file f;
    f.title = "tail";
    f.orders = {0};
    f.samples.push_back({"ramp", ramp_data(2048)});
    for (int r = 0; r < 64; r += 8) f.cell(0, r, 0) = {428, 1, 0, 0};
    const std::string mod = f.bytes();
    const long long zeros = SANITIZED ? (2LL << 30) : (16LL << 30);
    ASSERT_TRUE(make("tail", zeros, "tail.mod.gz", mod));
    const std::string cfg = t.file("empty.cfg", "\n");
    t.file("plain.mod", mod);
    bounded_run ref = run({"-c", cfg, "-Ol", "-o", "/dev/null", "plain.mod"});
    ASSERT_EQ(ref.status, 0) << ref.messages;
    bounded_run r = run({"-c", cfg, "-Ol", "-o", "/dev/null", "tail.mod.gz"});
    EXPECT_EQ(r.status, 0) << r.messages;
    EXPECT_LT(r.seconds, 5.0) << "the zeros were decoded at close";
    EXPECT_EQ(r.messages.find("damaged"), std::string::npos) << r.messages;
    expect_bounded(r);
}
