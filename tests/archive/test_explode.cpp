// Explode (zip method 6), all four variants, through the decoder's own
// handler. The compressed data come from the tests' implode writer, which
// follows the published format on its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/explode.h"
#include "archive/arclib.h"
#include "tests/support/arc_song.h"
#include "tests/support/arc_tools.h"
#include "tests/support/implode_encoder.h"
#include "tests/support/lzh_support.h"
#include "tests/support/test_context.h"

using namespace implode_support;

namespace {

struct variant {
    int method;
    bool literal_tree;
    bool big_window;
};
const variant variants[] = {{0, true, true}, {1, true, false}, {2, false, true}, {3, false, false}};

class ExplodeTest : public ContextTest {
protected:
    std::string run(int method, const std::string& data, long origsize, long piece = 65536, long feed = 1 << 20,
                    long* last = nullptr) {
        lzh_support::mem_source src{data, 0, feed};
        explode_handler* h = open_explode_handler(c, lzh_support::mem_source_read, method,
                                                  static_cast<long>(data.size()), origsize, &src);
        EXPECT_NE(h, nullptr);
        if (h == nullptr) return "";
        std::string out, buf(static_cast<size_t>(piece), '\0');
        long n;
        while ((n = explode(c, h, buf.data(), piece)) > 0) {
            EXPECT_LE(n, piece);
            out.append(buf.data(), static_cast<size_t>(n));
        }
        if (last != nullptr) *last = n;
        close_explode_handler(c, h);
        return out;
    }
};

TEST_F(ExplodeTest, EveryVariantDecodesWhatWasImploded) {
    // Longer than both windows, with runs, repeats far back and noise.
    for (size_t size : {size_t{0}, size_t{1}, size_t{700}, size_t{20000}}) {
        const std::string data = arc_tools::sample_bytes(size, 51);
        for (const variant& v : variants) {
            SCOPED_TRACE(testing::Message() << "size " << size << " method " << v.method);
            std::vector<item> items = parse(data, v.literal_tree, v.big_window);
            const std::string packed = implode(items, v.literal_tree, v.big_window);
            long last = 1;
            EXPECT_EQ(run(v.method, packed, static_cast<long>(data.size()), 65536, 1 << 20, &last), data);
            EXPECT_EQ(last, 0);
            // A byte at a time, from input handed over a byte at a time.
            if (size < 10000) {
                EXPECT_EQ(run(v.method, packed, static_cast<long>(data.size()), 1, 1), data);
            }
            EXPECT_EQ(run(v.method, packed, static_cast<long>(data.size()), 333, 7), data);
        }
    }
}

TEST_F(ExplodeTest, LongMatchesAndMatchesBeforeTheStart) {
    for (const variant& v : variants) {
        SCOPED_TRACE(v.method);
        const unsigned shortest = v.literal_tree ? 3 : 2;
        // Reaching back before the data gives zeros; the longest lengths
        // need the 8 extra bits of length code 63.
        std::vector<item> items = {{'a', 0, 0},
                                   {-1, shortest + 5, 100},
                                   {'b', 0, 0},
                                   {-1, shortest + 63 + 255, 1},
                                   {-1, shortest + 63, 2},
                                   {-1, shortest + 62, v.big_window ? 8000u : 4000u}};
        const std::string want = expand(items);
        EXPECT_EQ(run(v.method, implode(items, v.literal_tree, v.big_window), static_cast<long>(want.size())), want);
    }
}

TEST_F(ExplodeTest, MembersStopAtTheirSizeAndAtTheEndOfTheirData) {
    const std::string data = arc_tools::sample_bytes(5000, 52);
    for (const variant& v : variants) {
        SCOPED_TRACE(v.method);
        const std::string packed = implode(parse(data, v.literal_tree, v.big_window), v.literal_tree, v.big_window);
        // A declared size shorter than the data, also inside a match.
        for (long size : {0L, 1L, 999L, 4321L}) {
            long last = 1;
            EXPECT_EQ(run(v.method, packed, size, 65536, 1 << 20, &last), data.substr(0, static_cast<size_t>(size)));
            EXPECT_EQ(last, 0);
        }
        // Data that end early: what was decoded, then an error, never bytes
        // made up from the missing input.
        for (size_t cut : {size_t{0}, size_t{5}, packed.size() / 2, packed.size() - 1}) {
            long last = 1;
            std::string out = run(v.method, packed.substr(0, cut), static_cast<long>(data.size()), 4096, 1 << 20, &last);
            EXPECT_LT(out.size(), data.size()) << cut;
            EXPECT_EQ(out, data.substr(0, out.size())) << cut;
            EXPECT_EQ(last, -1) << cut;
        }
    }
}

TEST_F(ExplodeTest, UnusableTreesFailTheMember) {
    // Tree descriptions whose runs do not make the 64 (or 256) lengths, and
    // lengths that over-subscribe the code.
    const std::string too_few = std::string("\x00\x3f", 2);       // one run of 4 lengths
    const std::string too_many = std::string("\x04\xff\xff\xff\xff\xff", 6);  // 80 lengths
    const std::string oversubscribed = std::string("\x03\xf0\xf0\xf0\xf0", 5);  // 64 codes of 1 bit
    for (const std::string& t : {too_few, too_many, oversubscribed}) {
        long last = 1;
        EXPECT_EQ(run(3, t + t + std::string(100, '\0'), 10, 65536, 1 << 20, &last), "");
        EXPECT_EQ(last, -1);
    }
    EXPECT_EQ(open_explode_handler(c, lzh_support::mem_source_read, 4, 10, 10, nullptr), nullptr);
    // A member of size 0 gives nothing once its trees are read.
    const std::string empty = implode({}, false, false);
    long last = 1;
    EXPECT_EQ(run(3, empty, 0, 65536, 1 << 20, &last), "");
    EXPECT_EQ(last, 0);
}

}  // namespace

namespace {

// A zip archive of imploded members (local headers only, as the reader
// needs them): flag 2 for the 8 KiB window, flag 4 for the literal tree.
std::string zip_member(const std::string& name, const std::string& data, bool literal_tree, bool big_window) {
    const std::string packed = implode(parse(data, literal_tree, big_window), literal_tree, big_window);
    auto le = [](uint32_t v, int n) {
        std::string s;
        for (int i = 0; i < n; i++) s.push_back(static_cast<char>(v >> (8 * i)));
        return s;
    };
    uint32_t flags = (big_window ? 2 : 0) | (literal_tree ? 4 : 0);
    return le(0x04034b50, 4) + le(10, 2) + le(flags, 2) + le(6, 2) + le(0, 4) +
           le(arc_crc32(0, data.data(), static_cast<long>(data.size())), 4) + le(static_cast<uint32_t>(packed.size()), 4) +
           le(static_cast<uint32_t>(data.size()), 4) + le(static_cast<uint32_t>(name.size()), 2) + le(0, 2) + name +
           packed;
}

TEST(ExplodeSong, ImplodedMembersPlayLikeThePlainSong) {
    arc_song::renderer r;
    const std::string song_path = std::string(MELODUNE_TEST_DATA) + "/lzh/song.mid";
    const std::string plain = r.render(song_path);
    ASSERT_FALSE(plain.empty()) << r.last_output;
    ASSERT_GT(arc_song::peak(plain), 1000);
    const std::string song = url_test::slurp(song_path);
    std::string zip;
    for (const variant& v : variants)
        zip += zip_member("song" + std::to_string(v.method) + ".mid", song, v.literal_tree, v.big_window);
    const std::string path = r.t.file("imploded.zip", zip);
    for (const variant& v : variants) {
        std::string wav = r.render(path + "#song" + std::to_string(v.method) + ".mid");
        EXPECT_EQ(wav.size(), plain.size()) << v.method << "\n" << r.last_output;
        EXPECT_TRUE(wav == plain) << v.method;
    }
}

}  // namespace
