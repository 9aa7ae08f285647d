// Small song files that once cost minutes or gigabytes to read, through the
// real program in list mode under an address-space and a time limit: RCP
// loops nested deep whose bodies make nothing, an SMF of 65,535 tracks, an
// SMF holding one huge lyric. Each run ends quickly within bounded memory,
// says once what it cut, and keeps the valid part of the song.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/core/url_test_support.h"
#include "tests/support/melodune_process.h"
#include "tests/support/rcp_writer.h"

namespace {

using melodune_process::bounded_run;
using melodune_process::SANITIZED;

constexpr long AS_LIMIT = 512L << 20;  // bytes of address space
constexpr long PEAK_LIMIT_KB = 256L << 10;
constexpr int KILL_AFTER_S = 60;

// The sanitizers slow every step several times over.
constexpr double TIME_LIMIT_S = SANITIZED ? 45.0 : 15.0;

// Runs the real binary in list mode on one song; what it said includes the
// list.
bounded_run list_song(const url_test::TempDir& t, const std::string& song) {
    const std::string cfg = t.file("empty.cfg", "\n");
    return melodune_process::run_bounded(t.path, {"-c", cfg, "-Ol", "-o", "-", song}, {AS_LIMIT, KILL_AFTER_S});
}

int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) n++;
    return n;
}

void expect_bounded(const bounded_run& r, const char* what) {
    std::printf("[ peak     ] %s: %ld KiB, %.2f s, exit %d\n", what, r.peak_kb, r.seconds, r.status);
    EXPECT_EQ(r.status, 0) << r.messages.substr(0, 2000);
    EXPECT_LT(r.seconds, TIME_LIMIT_S);
    if (!SANITIZED) {
        EXPECT_LT(r.peak_kb, PEAK_LIMIT_KB);
    }
    EXPECT_EQ(r.messages.find("AddressSanitizer"), std::string::npos);
}

bool have_python() { return std::system("python3 -c 'import gzip' >/dev/null 2>&1") == 0; }

// Writes a gzip'd SMF with python3, a piece at a time.
bool write_gz_smf(const url_test::TempDir& t, const std::string& kind, long n, const std::string& out) {
    static const char* const script = R"(import gzip, struct, sys
kind, n, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
def chunk(body): return b"MTrk" + struct.pack(">I", len(body)) + body
with gzip.open(out, "wb", compresslevel=6) as f:
    if kind == "tracks":
        f.write(b"MThd" + struct.pack(">IHHH", 6, 1, n, 96))
        body = b"".join(bytes([0, 0x90, 60 + i, 100, 0x30, 0x80, 60 + i, 0]) for i in range(8)) + b"\x00\xff\x2f\x00"
        for _ in range(n): f.write(chunk(body))
    else:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 96))
        vlq = [n & 0x7f]
        v = n >> 7
        while v:
            vlq.append(0x80 | (v & 0x7f))
            v >>= 7
        head = b"\x00\xff\x05" + bytes(reversed(vlq))
        tail = b"\x00\x90\x3c\x64\x60\x80\x3c\x00\x00\xff\x2f\x00"
        f.write(b"MTrk" + struct.pack(">I", len(head) + n + len(tail)) + head)
        piece = b"la " * (1 << 18)
        left = n
        while left:
            k = min(left, len(piece))
            f.write(piece[:k])
            left -= k
        f.write(tail)
)";
    const std::string py = t.file("song.py", script);
    const std::string cmd = "python3 '" + py + "' " + kind + " " + std::to_string(n) + " '" + out + "' 2>&1";
    return std::system(cmd.c_str()) == 0 && url_test::exists(out);
}

}  // namespace

// 36 tracks: two of real notes, the others loops nested 16 deep, each pass
// 254 times, whose bodies make neither events nor time: warnings, chains of
// same-measure references, exclusives no parser takes, chords struck again
// while held. Before, each track read millions of commands (and said each
// warning on every pass): minutes. Now every such track is cut once, says
// so once, and the two real tracks play whole.
TEST(BoundedSongs, RcpLoopsThatMakeNothingAreCut) {
    url_test::TempDir t;
    rcp_song_writer s;
    s.track_count = 36;
    s.exclusives[0] = bytes_of({0x7d, 0x10, 0x42, 0x12, 0x40, 0x01, 0x30, 0x00, 0x84, 0xf7});
    rcp_track_writer& a = s.add_track();
    a.program(0, 10);
    for (int i = 0; i < 12; i++) a.note(60 + i, 24, 12, 100);
    rcp_track_writer& b = s.add_track();
    b.channel = 1;
    b.program(0, 20);
    for (int i = 0; i < 7; i++) b.note(50 + i, 48, 12, 100);
    for (int k = 2; k < 36; k++) {
        rcp_track_writer& h = s.add_track();
        h.channel = k % 16;
        const int chain_start = h.offset();
        if (k % 4 == 1) {
            // References to references, each back to the one before.
            for (int i = 0; i < 60; i++) h.same_measure(chain_start + 4 * (i > 0 ? i - 1 : 0));
        }
        const int chain_end = h.offset() - 4;
        for (int i = 0; i < 16; i++) h.loop_start();
        switch (k % 4) {
            case 0: h.cmd(0x80, 0, 1, 2).note(0, 0, 0, 0); break;  // an unknown command and a rest of 0
            case 1: h.same_measure(chain_end); break;
            case 2: h.cmd(0x90, 0, 0, 0).cmd(0x90, 0, 0, 0); break;
            default:
                for (int key = 30; key < 90; key++) h.note(key, 0, 200, 90);
                break;
        }
        for (int i = 0; i < 16; i++) h.loop_end(254);
    }
    const std::string song = t.file("loops.r36", s.bytes());
    ASSERT_LT(s.bytes().size(), 20000u);
    bounded_run r = list_song(t, song);
    expect_bounded(r, "RCP loops");
    for (int k = 2; k < 36; k++)
        EXPECT_EQ(count_of(r.messages, "RCP track " + std::to_string(k) + " repeats too much"), 1) << k;
    int warning_tracks = 0;
    for (int k = 2; k < 36; k++) warning_tracks += k % 4 == 0;
    EXPECT_EQ(count_of(r.messages, "RCP Unknown Command: 0x80 0x00 0x01 0x02"), warning_tracks);  // once per track
    EXPECT_NE(r.messages.find("Tonebank 0 10 (start at 0:00, 12 times note on)"), std::string::npos)
        << r.messages.substr(0, 3000);
    EXPECT_NE(r.messages.find("Tonebank 0 20 (start at 0:00, 7 times note on)"), std::string::npos);
}

// 65,535 tracks of eight notes each (17 KB of gzip): the tracks are merged
// once they are all read instead of each walking the tracks before it
// (512 s before), and every note is kept.
TEST(BoundedSongs, SmfOfManyTracksIsMergedInOnePass) {
    if (!have_python()) GTEST_SKIP() << "python3 is not installed: the gzip'd song cannot be made";
    url_test::TempDir t;
    const std::string song = t.path + "/tracks.mid.gz";
    ASSERT_TRUE(write_gz_smf(t, "tracks", 65535, song));
    bounded_run r = list_song(t, song);
    expect_bounded(r, "SMF of 65535 tracks");
    EXPECT_NE(r.messages.find("Tonebank 0 0 (start at 0:00, 524280 times note on)"), std::string::npos)
        << r.messages.substr(0, 3000);
}

// One lyric of 200 MB (in 200 KB of gzip): its first 64 KiB are kept and
// the rest is passed over (the whole text and a conversion buffer six
// times its size took 1.77 GB); the cut is said once, naming the file and
// the kind of text, and the note behind the lyric still plays.
TEST(BoundedSongs, HugeLyricKeepsItsFirst64KiB) {
    if (!have_python()) GTEST_SKIP() << "python3 is not installed: the gzip'd song cannot be made";
    url_test::TempDir t;
    const long bytes = (SANITIZED ? 50L : 200L) << 20;
    const std::string song = t.path + "/lyric.mid.gz";
    ASSERT_TRUE(write_gz_smf(t, "lyric", bytes, song));
    bounded_run r = list_song(t, song);
    expect_bounded(r, "SMF with one huge lyric");
    if (!SANITIZED) {
        EXPECT_LT(r.peak_kb, 64L << 10);
    }
    EXPECT_EQ(count_of(r.messages, "lyric.mid.gz: lyric meta event of " + std::to_string(bytes) +
                                  " bytes is cut to its first 65536 bytes"),
              1)
        << r.messages.substr(0, 2000);
    EXPECT_NE(r.messages.find("Tonebank 0 0 (start at 0:00, 1 times note on)"), std::string::npos);
}
