// Archives made to expand hugely from a small file: a gzip-compressed tar,
// a zip, a mail holding that tar in base64 and a mail whose BinHex part runs
// out to hundreds of megabytes. The real binary plays a member of each under
// an address-space limit below what the member expands to, and its peak
// resident size is held to a bound that any copy of a member would break:
// each must end within seconds with its message, never by running out of
// memory.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "tests/support/arc_tools.h"
#include "tests/support/melodune_process.h"

namespace {

// What every member expands to: beyond the address-space limit below, so
// that holding it whole cannot succeed.
constexpr long long MEMBER_BYTES = 640LL << 20;
constexpr long ADDRESS_LIMIT = 512L << 20;
// Peak resident size allowed for one run; the program itself needs a few
// megabytes, a member held whole hundreds.
constexpr long PEAK_LIMIT_KB = 64L * 1024;
constexpr int TIME_LIMIT_S = 60;

// Writes, in the current directory, from streams of zeros that are never
// held whole: bomb.tgz (one member bomb.mid), bomb.zip (bomb.mid deflated),
// bomb.mime (bomb.tgz as a base64 part) and hqx.mime (a BinHex part
// zeros.mid whose run lengths expand it to about MEMBER_BYTES * 0.6) and
// hqxzip.mime (a BinHex part bomb.zip whose stored member bomb.mid runs
// out the same way).
// Deflate pieces of 8 MiB of zeros, each ended by a full flush, stand on
// their own and are written again and again.
const char* const MAKE_BOMBS = R"PY(
import base64, struct, sys, tarfile, zlib
size = int(sys.argv[1])
CH = 8 << 20
K = size // CH
zeros = bytes(CH)

def flushed(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush(zlib.Z_FULL_FLUSH)

def final(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()

zpiece = flushed(zeros)

def deflated(prefix, suffix):
    parts = ([flushed(prefix)] if prefix else []) + [zpiece] * K + [final(suffix)]
    crc = zlib.crc32(prefix)
    for _ in range(K):
        crc = zlib.crc32(zeros, crc)
    crc = zlib.crc32(suffix, crc)
    return parts, crc, len(prefix) + K * CH + len(suffix)

ti = tarfile.TarInfo('bomb.mid')
ti.size = K * CH
ti.mtime = 0
parts, crc, n = deflated(ti.tobuf(tarfile.USTAR_FORMAT), bytes(1024))
with open('bomb.tgz', 'wb') as f:
    f.write(b'\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03')
    for p in parts:
        f.write(p)
    f.write(struct.pack('<II', crc, n & 0xffffffff))

parts, crc, n = deflated(b'', b'')
csize = sum(len(p) for p in parts)
name = b'bomb.mid'
local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 8, 0, 0x21, crc, csize, n, len(name), 0) + name
central = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, 8, 0, 0x21, crc, csize, n,
                      len(name), 0, 0, 0, 0, 0, 0) + name
with open('bomb.zip', 'wb') as f:
    f.write(local)
    for p in parts:
        f.write(p)
    f.write(central)
    f.write(struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 1, 1, len(central), len(local) + csize, 0))

with open('bomb.tgz', 'rb') as f:
    tgz = f.read()
with open('bomb.mime', 'wb') as f:
    f.write(b'Content-Type: multipart/mixed; boundary="b1"\n\n--b1\n'
            b'Content-Type: application/x-gzip; name="bomb.tgz"\n'
            b'Content-Transfer-Encoding: base64\n\n')
    f.write(base64.encodebytes(tgz))
    f.write(b'\n--b1--\n')

# BinHex: the bytes, run-length coded, six bits a character. A zero and
# then runs "0x90 255" that each add 254 more make the long stretches.
alphabet = b'!"#$%&\'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr'

def esc(b):
    return b.replace(b'\x90', b'\x90\x00')

def zero_runs(runs):
    return b'\0' + b'\x90\xff' * runs

def binhex_mail(path, part_name, fork, fork_len):
    head = bytes([len(part_name)]) + part_name + b'\0TEXTttxt\0\0' + struct.pack('>II', fork_len, 0) + b'\0\0'
    raw = esc(head) + fork + b'\0\0\0\0'
    raw += bytes(-len(raw) % 3)
    memo = {}
    out = bytearray()
    for i in range(0, len(raw), 3):
        g = raw[i:i + 3]
        e = memo.get(g)
        if e is None:
            v = int.from_bytes(g, 'big')
            e = bytes(alphabet[(v >> s) & 63] for s in (18, 12, 6, 0))
            memo[g] = e
        out += e
    with open(path, 'wb') as f:
        f.write(b'Content-Type: multipart/mixed; boundary="b1"\n\n--b1\n'
                b'Content-Type: application/mac-binhex40; name="' + part_name + b'"\n\n'
                b'(This file must be converted with BinHex 4.0)\n\n:')
        for i in range(0, len(out), 64):
            f.write(out[i:i + 64])
            f.write(b'\n')
        f.write(b':\n\n--b1--\n')

runs = int(size * 0.6) // 254
binhex_mail('hqx.mime', b'zeros.mid', zero_runs(runs), 1 + 254 * runs)

# A zip part whose one stored member is such a run of zeros.
n = 1 + 254 * runs
local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 10, 0, 0, 0, 0x21, 0, n, n, len(name), 0) + name
central = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 10, 10, 0, 0, 0, 0x21, 0, n, n,
                      len(name), 0, 0, 0, 0, 0, 0) + name
tail = central + struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 1, 1, len(central), len(local) + n, 0)
binhex_mail('hqxzip.mime', b'bomb.zip', esc(local) + zero_runs(runs) + esc(tail), len(local) + n + len(tail))
)PY";

// Runs the real binary in dir under the limits; its messages (standard
// output and error) are kept. A starter process runs it: a child forked
// from the test process would count that process's pages in its peak.
melodune_process::bounded_run run_bounded(const std::vector<std::string>& args, const std::string& dir) {
    melodune_process::bounds b{ADDRESS_LIMIT, TIME_LIMIT_S};
    b.with_stdout = true;
    b.through_starter = true;
    return melodune_process::run_bounded(dir, args, b);
}

struct bomb_case {
    const char* label;
    const char* play;  // what is named on the command line
    const char* told;  // a message the run must give
};

class BoundedMemoryArchives : public ::testing::TestWithParam<bomb_case> {
protected:
    static void SetUpTestSuite() {
        if (melodune_process::SANITIZED) return;  // every case is skipped there
        char tmpl[] = "/tmp/mdbomb_XXXXXX";
        if (mkdtemp(tmpl) == nullptr) return;
        dir_ = tmpl;
        arc_tools::tool_result made =
            arc_tools::run_tool({"python3", "-c", MAKE_BOMBS, std::to_string(MEMBER_BYTES)}, "", dir_);
        made_ = made.status == 0;
        if (made_) std::ofstream(dir_ + "/empty.cfg").flush();
    }
    static void TearDownTestSuite() {
        if (dir_.empty()) return;
        for (const char* f : {"bomb.tgz", "bomb.zip", "bomb.mime", "hqx.mime", "hqxzip.mime", "empty.cfg"})
            std::remove((dir_ + "/" + f).c_str());
        rmdir(dir_.c_str());
        dir_.clear();
    }
    static std::string dir_;
    static bool made_;
};
std::string BoundedMemoryArchives::dir_;
bool BoundedMemoryArchives::made_ = false;

TEST_P(BoundedMemoryArchives, MemberEndsWithItsMessageWithinBoundedMemory) {
    if (melodune_process::SANITIZED)
        GTEST_SKIP() << "the sanitizer build reserves more address space than the limit allows";
    if (!made_) GTEST_SKIP() << "python3 could not make the archives";
    const bomb_case& bc = GetParam();
    melodune_process::bounded_run r = run_bounded({"-c", "empty.cfg", "-Or", "-o", "/dev/null", bc.play}, dir_);
    std::cout << bc.play << ": peak resident " << r.peak_kb << " KiB in " << r.seconds << " s\n";
    RecordProperty("peak_kib", static_cast<int>(r.peak_kb));
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1) << r.messages;
    EXPECT_NE(r.messages.find(bc.told), std::string::npos) << r.messages;
    EXPECT_EQ(r.messages.find("Couldn't malloc"), std::string::npos) << r.messages;
    EXPECT_LT(r.peak_kb, PEAK_LIMIT_KB) << "a member was held whole";
}

INSTANTIATE_TEST_SUITE_P(Bombs, BoundedMemoryArchives,
                         // A member of zeros read whole is found to be no song; the
                         // zip in BinHex is cut where it passes its bound.
                         ::testing::Values(bomb_case{"TgzMember", "bomb.tgz#bomb.mid", "Not a MIDI file"},
                                           bomb_case{"TgzListed", "bomb.tgz", "Not a MIDI file"},
                                           bomb_case{"ZipMember", "bomb.zip#bomb.mid", "Not a MIDI file"},
                                           bomb_case{"MimeBase64Tgz", "bomb.mime#bomb.mid", "Not a MIDI file"},
                                           bomb_case{"MimeBinHexRuns", "hqx.mime#zeros.mid", "Not a MIDI file"},
                                           bomb_case{"MimeBinHexZip", "hqxzip.mime#bomb.mid",
                                                     "hqxzip.mime: bomb.zip: decodes to more than"}),
                         [](const ::testing::TestParamInfo<bomb_case>& i) { return std::string(i.param.label); });

}  // namespace
