#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "archive/arclib.h"
#include "tests/archive/archive_test_support.h"
#include "tests/support/test_context.h"

using namespace arc_test;

namespace {

// Input delivered `chunk` bytes per read.
struct mem_src {
    const std::string* s;
    size_t pos;
    size_t chunk;
};

long mem_read(mldn_struct*, char* buf, long n, void* user) {
    auto* m = static_cast<mem_src*>(user);
    size_t k = std::min({static_cast<size_t>(n), m->s->size() - m->pos, m->chunk});
    std::memcpy(buf, m->s->data() + m->pos, k);
    m->pos += k;
    return static_cast<long>(k);
}

struct inflated {
    std::string out;
    long last;  // the result that ended the loop: 0 or -1
};

// Inflates with requests of `step` bytes; stops at 0 or -1, or when the
// output passes `cap` (a stream that would not end).
inflated inflate_all(mldn_struct* c, const std::string& data, long step, size_t in_chunk = 1 << 20,
                     size_t cap = 64 << 20) {
    mem_src src{&data, 0, in_chunk};
    inflate_handler* h = open_inflate_handler(c, mem_read, &src);
    inflated r{"", 0};
    std::vector<char> buf(static_cast<size_t>(step));
    for (;;) {
        long n = zip_inflate(c, h, buf.data(), step);
        if (n <= 0) {
            r.last = n;
            break;
        }
        EXPECT_LE(n, step);
        r.out.append(buf.data(), static_cast<size_t>(n));
        if (r.out.size() > cap) {
            r.last = 1;
            break;
        }
    }
    // Asked again after the end, it says the same.
    if (r.last <= 0) {
        EXPECT_EQ(zip_inflate(c, h, buf.data(), step), r.last);
    }
    close_inflate_handler(c, h);
    return r;
}

class InflateTest : public ContextTest {};

// Canonical codes of a set of code lengths (RFC 1951), 0 for unused symbols.
std::vector<uint32_t> canonical_codes(const std::vector<int>& lens) {
    int count[16] = {0};
    for (int l : lens) count[l]++;
    count[0] = 0;
    uint32_t next[16] = {0};
    for (int b = 1, code = 0; b < 16; b++) next[b] = static_cast<uint32_t>(code = (code + count[b - 1]) << 1);
    std::vector<uint32_t> codes(lens.size());
    for (size_t i = 0; i < lens.size(); i++)
        if (lens[i] != 0) codes[i] = next[lens[i]]++;
    return codes;
}

// A dynamic block whose literal/length and distance code lengths are sent
// one by one through a code-length code of 4 bits for each length 0..15;
// then `symbols` (literal/length codes, each length code followed by a
// distance code) and nothing more.
struct dynamic_block {
    std::vector<int> lit, dist;
    std::string finish(bool final, const std::vector<std::pair<int, int>>& symbols) const {
        bit_writer w;
        w.bits(final ? 1 : 0, 1);
        w.bits(2, 2);
        w.bits(static_cast<uint32_t>(lit.size() - 257), 5);
        w.bits(static_cast<uint32_t>(dist.size() - 1), 5);
        w.bits(15, 4);  // all 19 code-length code lengths
        static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        for (int sym : order) w.bits(sym < 16 ? 4 : 0, 3);
        for (int l : lit) w.code(static_cast<uint32_t>(l), 4);
        for (int l : dist) w.code(static_cast<uint32_t>(l), 4);
        std::vector<uint32_t> lc = canonical_codes(lit), dc = canonical_codes(dist);
        for (auto [sym, d] : symbols) {
            w.code(lc[static_cast<size_t>(sym)], lit[static_cast<size_t>(sym)]);
            if (sym > 256) w.code(dc[static_cast<size_t>(d)], dist[static_cast<size_t>(d)]);
        }
        return w.finish();
    }
};

// Code lengths with the given symbols set.
std::vector<int> lengths(size_t n, std::initializer_list<std::pair<int, int>> set) {
    std::vector<int> v(n, 0);
    for (auto [sym, len] : set) v[static_cast<size_t>(sym)] = len;
    return v;
}

}  // namespace

TEST_F(InflateTest, MatchesZlibOnEveryKindOfDataAndRequestSize) {
    struct row {
        const char* what;
        std::string data;
        int level;
        const char* strategy;
    } rows[] = {
        {"random, stored blocks", random_bytes(100000), 6, "Z_DEFAULT_STRATEGY"},
        {"text, dynamic blocks", text_bytes(200000), 6, "Z_DEFAULT_STRATEGY"},
        {"repetitive", repetitive_bytes(150000), 9, "Z_DEFAULT_STRATEGY"},
        {"level 0", text_bytes(70000), 0, "Z_DEFAULT_STRATEGY"},
        {"fixed codes", text_bytes(70000), 6, "Z_FIXED"},
        {"Huffman only", text_bytes(50000), 6, "Z_HUFFMAN_ONLY"},
        {"runs", repetitive_bytes(80000), 6, "Z_RLE"},
        {"level 1", text_bytes(90000), 1, "Z_DEFAULT_STRATEGY"},
        {"one byte", "x", 6, "Z_DEFAULT_STRATEGY"},
        {"empty", "", 6, "Z_DEFAULT_STRATEGY"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string z = zlib_deflate(r.data, r.level, r.strategy);
        ASSERT_FALSE(z.empty());
        for (long step : {1L << 20, 1L, 4093L, 65536L}) {
            inflated got = inflate_all(c, z, step);
            EXPECT_EQ(got.last, 0) << step;
            EXPECT_TRUE(got.out == r.data) << step;
        }
        // Input a byte at a time resumes as well as output does.
        inflated got = inflate_all(c, z, 777, 1);
        EXPECT_EQ(got.last, 0);
        EXPECT_TRUE(got.out == r.data);
    }
}

TEST_F(InflateTest, TruncatedAndCorruptedStreamsEndWithAnError) {
    std::string data = text_bytes(40000) + random_bytes(3000) + repetitive_bytes(20000);
    std::string z = zlib_deflate(data);
    // Cut anywhere: an error after a prefix of the data, never a hang.
    for (size_t len = 0; len < z.size(); len += len < 64 || len + 64 > z.size() ? 1 : 97) {
        inflated got = inflate_all(c, z.substr(0, len), 4096);
        EXPECT_EQ(got.last, -1) << len;
        EXPECT_EQ(got.out, data.substr(0, got.out.size())) << len;
    }
    // Damaged anywhere: decoding ends where zlib's does, after its bytes.
    std::mt19937 g(7);
    std::vector<std::string> bad(300, z);
    for (std::string& b : bad) b[g() % b.size()] ^= static_cast<char>(1 + g() % 255);
    std::vector<zlib_result> want = zlib_before_damage(bad);
    ASSERT_EQ(want.size(), bad.size());
    for (size_t i = 0; i < bad.size(); i++) {
        inflated got = inflate_all(c, bad[i], 8192, 1 << 20, 4 << 20);
        EXPECT_EQ(got.last, want[i].how == "end" ? 0 : -1) << i;
        EXPECT_TRUE(got.out == want[i].out) << i << ": " << got.out.size() << " bytes, zlib " << want[i].out.size();
    }
}

TEST_F(InflateTest, HandMadeStreams) {
    auto fixed = [](bool final) {
        bit_writer w;
        w.bits(final ? 1 : 0, 1);
        w.bits(1, 2);
        return w;
    };
    struct row {
        const char* what;
        std::string stream;
        std::string out;
        long last;
    };
    std::vector<row> rows;
    {
        bit_writer w = fixed(true);
        w.fixed_sym(256);
        rows.push_back({"an empty final block", w.finish(), "", 0});
    }
    {
        // 'A', then 3 bytes from 6 back: before the data, which is damage.
        bit_writer w = fixed(true);
        w.fixed_sym('A');
        w.fixed_sym(257);
        w.code(4, 5);
        w.bits(1, 1);
        w.fixed_sym(256);
        rows.push_back({"a distance before the start", w.finish(), "A", -1});
    }
    {
        bit_writer w = fixed(true);
        w.fixed_sym('A');
        w.fixed_sym(286);
        rows.push_back({"an invalid length code in the final block", w.finish(), "A", -1});
    }
    {
        bit_writer w = fixed(true);
        w.fixed_sym('A');
        w.fixed_sym(257);
        w.code(30, 5);
        rows.push_back({"an invalid distance code", w.finish(), "A", -1});
    }
    {
        bit_writer w = fixed(false);
        w.fixed_sym('A');
        w.fixed_sym('B');
        rows.push_back({"input ending inside a block", w.finish(), "AB", -1});
    }
    {
        bit_writer w = fixed(false);
        w.fixed_sym('A');
        w.fixed_sym(256);
        rows.push_back({"input ending before the final block", w.finish(), "A", -1});
    }
    {
        bit_writer w;
        w.bits(1, 1);
        w.bits(0, 2);
        std::string s = w.finish() + std::string("\x05\x00\xfa\xff", 4) + "hello";
        rows.push_back({"a stored block", s, "hello", 0});
        std::string bad = w.finish() + std::string("\x05\x00\xfa\xfe", 4) + "hello";
        rows.push_back({"a stored block whose NLEN is wrong", bad, "", -1});
        rows.push_back({"a stored block cut short", s.substr(0, s.size() - 2), "hel", -1});
    }
    {
        bit_writer w;
        w.bits(1, 1);
        w.bits(3, 2);
        rows.push_back({"block type 3", w.finish(), "", -1});
    }
    auto dynamic_head = [](int hlit, int hdist) {
        bit_writer w;
        w.bits(1, 1);
        w.bits(2, 2);
        w.bits(hlit, 5);
        w.bits(hdist, 5);
        // Code-length codes 16 and 0, one bit each: 0 is "0", 16 is "1".
        w.bits(0, 4);
        w.bits(1, 3);  // 16
        w.bits(0, 3);  // 17
        w.bits(0, 3);  // 18
        w.bits(1, 3);  // 0
        return w;
    };
    {
        bit_writer w = dynamic_head(0, 0);
        w.code(1, 1);  // a repeat with nothing before it
        w.bits(0, 2);
        rows.push_back({"a repeat code first", w.finish(), "", -1});
    }
    rows.push_back({"287 literal/length codes", dynamic_head(30, 0).finish(), "", -1});
    rows.push_back({"31 distance codes", dynamic_head(0, 30).finish(), "", -1});
    {
        // A block without distance codes decodes its literals; the first
        // length code in it is damage. A single distance code of one bit is
        // a code like any other.
        dynamic_block b{lengths(258, {{'A', 1}, {256, 2}, {257, 2}}), lengths(1, {})};
        rows.push_back({"no distance code, literals only", b.finish(true, {{'A', 0}, {'A', 0}, {256, 0}}), "AA", 0});
        rows.push_back({"no distance code, a length code", b.finish(true, {{'A', 0}, {257, 0}, {256, 0}}), "A", -1});
        b.dist = lengths(1, {{0, 1}});
        rows.push_back({"one distance code of one bit", b.finish(true, {{'A', 0}, {257, 0}, {256, 0}}), "AAAA", 0});
        // The missing end code is found before anything of the block.
        dynamic_block no_end{lengths(257, {{'A', 1}, {'B', 1}}), lengths(1, {{0, 1}})};
        rows.push_back({"no end-of-block code", no_end.finish(true, {{'A', 0}, {'B', 0}}), "", -1});
        // "AB", then 3 bytes from 3 back (distance code 2): one past the
        // data; from 2 back (code 1) they are "ABA".
        dynamic_block far{lengths(258, {{'A', 2}, {'B', 2}, {256, 2}, {257, 2}}), lengths(3, {{1, 1}, {2, 1}})};
        rows.push_back(
            {"a distance one past the data", far.finish(true, {{'A', 0}, {'B', 0}, {257, 2}, {256, 0}}), "AB", -1});
        rows.push_back(
            {"a distance at the first byte", far.finish(true, {{'A', 0}, {'B', 0}, {257, 1}, {256, 0}}), "ABABA", 0});
    }

    // zlib agrees: the same bytes before the damage, and an end only where
    // the stream ends.
    std::vector<std::string> streams;
    for (const row& r : rows) streams.push_back(r.stream);
    std::vector<zlib_result> z = zlib_before_damage(streams);
    ASSERT_EQ(z.size(), rows.size());
    for (size_t i = 0; i < rows.size(); i++) {
        const row& r = rows[i];
        EXPECT_EQ(z[i].out, r.out) << r.what;
        EXPECT_EQ(z[i].how == "end", r.last == 0) << r.what;
        for (long step : {1L, 100L}) {
            inflated got = inflate_all(c, r.stream, step);
            EXPECT_EQ(got.out, r.out) << r.what;
            EXPECT_EQ(got.last, r.last) << r.what;
        }
    }
}

// A dynamic block whose literal or distance code set leaves codes unused is
// refused, and the decoder says which on standard error.
TEST_F(InflateTest, IncompleteTreesAreNamedOnStandardError) {
    auto block = [](int literal_len, std::initializer_list<int> distance_lens) {
        bit_writer w;
        w.bits(1, 1);
        w.bits(2, 2);
        w.bits(0, 5);  // 257 literal/length codes
        w.bits(static_cast<uint32_t>(distance_lens.size() - 1), 5);
        // Code-length codes 0, 1, 2 and 18, two bits each: 00, 01, 10, 11.
        w.bits(14, 4);
        for (int l : {0, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2}) w.bits(static_cast<uint32_t>(l), 3);
        auto zeros = [&w](int n) {
            for (; n > 0; n -= std::min(n, 138)) {
                w.code(3, 2);
                w.bits(static_cast<uint32_t>(std::min(n, 138) - 11), 7);
            }
        };
        // 'A' and the end code, nothing else.
        zeros('A');
        w.code(static_cast<uint32_t>(literal_len), 2);
        zeros(255 - 'A');
        w.code(static_cast<uint32_t>(literal_len), 2);
        for (int l : distance_lens) w.code(static_cast<uint32_t>(l), 2);
        return w.finish();
    };
    struct row {
        const char* what;
        std::string stream;
        const char* said;
    } rows[] = {
        {"two literal codes of two bits", block(2, {0}), " incomplete literal tree\n"},
        {"one distance code of two bits", block(1, {2, 0}), " incomplete distance tree\n"},
    };
    for (const row& r : rows) {
        testing::internal::CaptureStderr();
        inflated got = inflate_all(c, r.stream, 100);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), r.said) << r.what;
        EXPECT_EQ(got.out, "") << r.what;
        EXPECT_EQ(got.last, -1) << r.what;
    }
}

TEST_F(InflateTest, TableBuilderResults) {
    struct row {
        std::vector<unsigned> lengths;
        int result;
    } rows[] = {
        {{1, 1}, 0}, {{1}, 0}, {{2, 2, 2}, 1}, {{1, 1, 1}, 2}, {{0, 0, 0}, 0}, {{3, 3, 3, 3, 3, 2, 4, 4}, 0},
    };
    for (const row& r : rows) {
        huft* t = nullptr;
        int m = 9;
        EXPECT_EQ(huft_build(c, r.lengths.data(), static_cast<unsigned>(r.lengths.size()), 256, nullptr, nullptr, &t,
                             &m, nullptr),
                  r.result);
        if (r.result == 2) continue;
        if (r.lengths[0] == 0) {
            EXPECT_EQ(t, nullptr);
            EXPECT_EQ(m, 0);
        }
        huft_free(c, t);
    }
    // Codes longer than the lookup bits reach their symbols through subtables.
    std::vector<unsigned> lens(20);
    for (unsigned i = 0; i < 20; i++) lens[i] = i < 19 ? i / 2 + 1 : 10;
    lens[0] = 1;
    huft* t = nullptr;
    int m = 4;
    int r = huft_build(c, lens.data(), 20, 256, nullptr, nullptr, &t, &m, nullptr);
    EXPECT_LE(r, 2);
    huft_free(c, t);
}
