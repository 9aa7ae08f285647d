// Real songs whose deflate data are damaged: the program's inflater must
// hand out the bytes zlib hands out before it finds the damage, and stop
// there, whether the data are a gzip file, a zip member or a gzip part of a
// mail; the damage is told once. The real binary then plays what zlib would
// have decoded, no more.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "archive/arclib.h"
#include "core/common.h"
#include "core/fileio.h"
#include "core/url.h"
#include "tests/archive/archive_test_support.h"
#include "tests/core/url_test_support.h"
#include "tests/e2e/real_songs.h"
#include "tests/input/message_capture.h"
#include "tests/support/test_context.h"

namespace {

// --- containers made around a raw deflate stream -------------------------------------

void put_le(std::string& s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; i++) s += static_cast<char>((v >> (8 * i)) & 0xff);
}

// The trailer's check is computed over the song, as the writer of a file
// that was damaged later did.
std::string gzip_file(const std::string& deflated, const std::string& song) {
    std::string g("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03", 10);
    g += deflated;
    put_le(g, arc_crc32(0, song.data(), static_cast<long>(song.size())), 4);
    put_le(g, static_cast<uint32_t>(song.size()), 4);
    return g;
}

std::string zip_file(const std::string& deflated, const std::string& song, const std::string& name) {
    std::string z("PK\x03\x04\x14\x00\x00\x00\x08\x00\x00\x00\x21\x00", 14);
    put_le(z, arc_crc32(0, song.data(), static_cast<long>(song.size())), 4);
    put_le(z, static_cast<uint32_t>(deflated.size()), 4);
    put_le(z, static_cast<uint32_t>(song.size()), 4);
    put_le(z, static_cast<uint32_t>(name.size()), 2);
    put_le(z, 0, 2);
    return z + name + deflated + std::string("PK\x05\x06", 4) + std::string(18, '\0');
}

std::string base64(const std::string& s) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    int line = 0;
    for (size_t i = 0; i < s.size(); i += 3) {
        const size_t n = std::min<size_t>(3, s.size() - i);
        uint32_t v = 0;
        for (size_t k = 0; k < 3; k++) v = v << 8 | (k < n ? static_cast<uint8_t>(s[i + k]) : 0u);
        for (size_t k = 0; k < 4; k++) out += k <= n ? a[(v >> (18 - 6 * k)) & 63] : '=';
        if (++line == 19) {
            out += '\n';
            line = 0;
        }
    }
    return out + "\n";
}

std::string mail_file(const std::string& gz, const std::string& part_name) {
    return "Content-Type: multipart/mixed; boundary=\"b1\"\n\n--b1\n"
           "Content-Type: application/x-gzip; name=\"" +
           part_name +
           "\"\n"
           "Content-Transfer-Encoding: base64\n\n" +
           base64(gz) + "\n--b1--\n";
}

// --- damage ----------------------------------------------------------------------------

struct damage {
    const char* what;
    std::string (*apply)(std::string z);
};

const damage damages[] = {
    {"forty bytes XOR 0x5A in the middle",
     [](std::string z) {
         size_t at = std::min<size_t>(600, z.size() / 3);
         for (size_t i = at; i < at + 40 && i < z.size(); i++) z[i] ^= 0x5A;
         return z;
     }},
    {"one bit at a quarter",
     [](std::string z) {
         z[z.size() / 4] ^= 0x10;
         return z;
     }},
    {"a zero byte at half",
     [](std::string z) {
         z[z.size() / 2] = 0;
         return z;
     }},
    {"sixteen bytes of noise at three quarters",
     [](std::string z) {
         uint32_t x = 12345;
         for (size_t i = z.size() * 3 / 4; i < z.size() * 3 / 4 + 16 && i < z.size(); i++) {
             x = x * 1103515245u + 12345u;
             z[i] = static_cast<char>(x >> 16);
         }
         return z;
     }},
    {"block type 3 in the first header",
     [](std::string z) {
         z[0] |= 6;
         return z;
     }},
    {"cut at half", [](std::string z) { return z.substr(0, z.size() / 2); }},
};

struct decoded {
    std::string out;
    bool failed = false;  // the stream ended with an error
    int told = 0;  // messages of damage
};

class DamagedDeflate : public ContextTest {
protected:
    url_test::TempDir t;
    void SetUp() override {
        ContextTest::SetUp();
        url_test::register_kinds(c);
    }
    // Reads a name through open_file, as a song reader does.
    decoded read_name(const std::string& name, long step) {
        decoded d;
        message_capture mc(c);
        tf_handle* tf = open_file(c, name.c_str(), 1, 1);
        EXPECT_NE(tf, nullptr) << name;
        if (tf == nullptr) return d;
        std::vector<char> buf(static_cast<size_t>(step));
        long n;
        while ((n = url_read(c, tf->url, buf.data(), step)) > 0) d.out.append(buf.data(), static_cast<size_t>(n));
        d.failed = n < 0;
        EXPECT_EQ(url_read(c, tf->url, buf.data(), step), n) << "an ended stream stays ended";
        close_file(c, tf);
        d.told = mc.count(name + ": compressed data are damaged or cut short");
        return d;
    }
};

}  // namespace

TEST_F(DamagedDeflate, RealSongsDecodeAsFarAsZlibInEveryContainer) {
    const real_song_set& set = real_songs();
    if (set.songs.empty()) GTEST_SKIP() << "the real songs could not be fetched (no package download here)";
    std::vector<std::string> songs;
    for (const std::string& p : set.songs) songs.push_back(arc_test::read_file(p));
#if defined(__SANITIZE_ADDRESS__)
    songs.resize(std::min<size_t>(songs.size(), 4));
#endif
    // Each song deflated by zlib (through gzip.compress) and by the
    // program's own deflater.
    std::vector<std::string> gz = arc_test::python_map("__import__('gzip').compress(d, 9, mtime=0)", songs);
    ASSERT_EQ(gz.size(), songs.size());
    struct one {
        size_t song;
        const char* maker;
        const damage* dmg;
        std::string stream;
    };
    std::vector<one> cases;
    for (size_t i = 0; i < songs.size(); i++) {
        ASSERT_GT(gz[i].size(), 18u);
        std::string by_zlib = gz[i].substr(10, gz[i].size() - 18);
        long zlen = 0;
        void* z = arc_compress(c, songs[i].data(), static_cast<long>(songs[i].size()), 6, &zlen);
        ASSERT_NE(z, nullptr);
        std::string ours(static_cast<char*>(z), static_cast<size_t>(zlen));
        std::free(z);
        for (const damage& d : damages) {
            cases.push_back({i, "zlib", &d, d.apply(by_zlib)});
            cases.push_back({i, "ours", &d, d.apply(ours)});
        }
    }
    // A zip member's data end with the stream; a gzip file's (and a gzip
    // part's) go on with the trailer, which the inflater reads as more
    // data when the damage carries it past the stream's end.
    auto trailer = [&](const one& k) { return gzip_file(k.stream, songs[k.song]).substr(10 + k.stream.size()); };
    std::vector<std::string> streams;
    for (const one& k : cases) {
        streams.push_back(k.stream);
        streams.push_back(k.stream + trailer(k));
    }
    std::vector<arc_test::zlib_result> want = arc_test::zlib_before_damage(streams);
    ASSERT_EQ(want.size(), streams.size()) << "python3 could not decode";

    int errors = 0;
    for (size_t i = 0; i < cases.size(); i++) {
        const one& k = cases[i];
        const arc_test::zlib_result& bare = want[2 * i];
        const arc_test::zlib_result& with_trailer = want[2 * i + 1];
        SCOPED_TRACE(set.songs[k.song] + ", deflated by " + k.maker + ", " + k.dmg->what + ", zlib: " + bare.how);
        const std::string& song = songs[k.song];
        errors += bare.how != "end";
        const std::string base = t.path + "/" + std::to_string(i);
        const std::string gzip_name = base + ".mid.gz";
        arc_test::write_file(gzip_name, gzip_file(k.stream, song));
        arc_test::write_file(base + ".zip", zip_file(k.stream, song, "song.mid"));
        arc_test::write_file(base + ".mime", mail_file(gzip_file(k.stream, song), "song.mid.gz"));
        struct way {
            std::string name;
            long step;
            const arc_test::zlib_result& want;
            bool checked;  // the trailer's check tells damage that decodes
        } ways[] = {{gzip_name, 65536, with_trailer, true},
                    {base + ".zip#song.mid", 1000, bare, false},
                    {base + ".mime#song.mid", 1, with_trailer, false}};
        for (const way& w : ways) {
            SCOPED_TRACE(w.name);
            decoded got = read_name(w.name, w.step);
            const bool bad = w.want.how != "end";
            EXPECT_EQ(got.failed, bad);
            EXPECT_EQ(got.out.size(), w.want.out.size());
            EXPECT_TRUE(got.out == w.want.out);
            EXPECT_EQ(got.told, bad || (w.checked && got.out != song) ? 1 : 0);
        }
    }
    std::cout << cases.size() << " damaged streams, " << errors << " of them with an error in zlib\n";
}

// The real binary on a song whose gzip data are damaged forty bytes in
// (where reading on from zeros made it last over half an hour): each
// container tells the damage once and plays exactly what zlib decodes
// before it, as the same bytes would play from a plain file.
TEST(DamagedDeflateProgram, PlaysWhatZlibDecodesAndTellsOnce) {
    const real_song_set& set = real_songs();
    std::string song_path;
    for (const std::string& p : set.songs)
        if (p.size() > 23 && p.compare(p.size() - 23, 23, "/city_blues_redfarn.mid") == 0) song_path = p;
    if (song_path.empty() || set.cfg.empty()) GTEST_SKIP() << "the real songs or the bank could not be fetched";
    const std::string song = arc_test::read_file(song_path);
    std::vector<std::string> gz = arc_test::python_map("__import__('gzip').compress(d, 9, mtime=0)", {song});
    ASSERT_EQ(gz.size(), 1u);
    std::string stream = gz[0].substr(10, gz[0].size() - 18);
    for (size_t i = 590; i < 630; i++) stream[i] ^= 0x5A;  // at offset 600 of the file
    std::vector<arc_test::zlib_result> want = arc_test::zlib_before_damage({stream});
    ASSERT_EQ(want.size(), 1u);
    ASSERT_EQ(want[0].how, "error");
    ASSERT_LT(want[0].out.size(), song.size() / 4);

    url_test::TempDir t;
    auto render = [&](const std::string& name, const std::string& wav, run_result* r) {
        *r = run_melodune({"-c", set.cfg, "-Ow", "-o", t.path + "/" + wav, name}, {"MELODUNE_NO_START_DELAY=1"});
        return url_test::slurp(t.path + "/" + wav);
    };
    run_result r;
    const std::string plain = render(t.file("prefix.mid", want[0].out), "prefix.wav", &r);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_GT(plain.size(), 44u + 44100u * 4) << "the bytes before the damage are a song of some seconds";
    ASSERT_LT(plain.size(), 44u + 44100u * 4 * 60);

    t.file("song.mid.gz", gzip_file(stream, song));
    t.file("song.zip", zip_file(stream, song, "song.mid"));
    t.file("song.mime", mail_file(gzip_file(stream, song), "song.mid.gz"));
    for (const std::string name : {"song.mid.gz", "song.zip#song.mid", "song.mime#song.mid"}) {
        SCOPED_TRACE(name);
        const std::string wav = render(t.path + "/" + name, "out.wav", &r);
        const std::string all = r.out + r.err;
        EXPECT_EQ(r.status, 0) << all;
        const size_t first = all.find("compressed data are damaged");
        const std::string told = t.path + "/" + name + ": compressed data are damaged or cut short";
        EXPECT_NE(all.find(told), std::string::npos) << all;
        EXPECT_EQ(all.find("compressed data are damaged", first + 1), std::string::npos) << "told once: " << all;
        EXPECT_EQ(wav.size(), plain.size());
        EXPECT_TRUE(wav == plain);
    }
}
