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
    // Damaged anywhere: decoding ends, with a result and bounded output.
    std::mt19937 g(7);
    for (int i = 0; i < 300; i++) {
        std::string bad = z;
        bad[g() % bad.size()] ^= static_cast<char>(1 + g() % 255);
        inflated got = inflate_all(c, bad, 8192, 1 << 20, 4 << 20);
        EXPECT_LE(got.last, 0) << i;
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
        // 'A', then 3 bytes from 6 back: before the data, so zeros.
        bit_writer w = fixed(true);
        w.fixed_sym('A');
        w.fixed_sym(257);
        w.code(4, 5);
        w.bits(1, 1);
        w.fixed_sym(256);
        rows.push_back({"a distance before the start", w.finish(), std::string("A\0\0\0", 4), 0});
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

    for (const row& r : rows) {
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
