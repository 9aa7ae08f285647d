// LHa decompression, method by method, through the decoder's own handler:
// members written by the jlha library (tests/data/lzh, checked against the
// CRC-16 in their headers and by lhasa where it knows the method), members
// jlha writes at test time, and small streams built bit by bit here for
// the cases no encoder writes on purpose.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include "archive/unlzh.h"
#include "tests/core/url_test_support.h"
#include "tests/support/arc_tools.h"
#include "tests/support/lzh_encoder.h"
#include "tests/support/lzh_support.h"
#include "tests/support/test_context.h"

using namespace lzh_support;

namespace {

class LzhMethodTest : public ContextTest {
protected:
    // Decodes a member in reads of `piece` bytes, with the compressed data
    // handed over in reads of at most `feed` bytes. *last gets the final
    // result of unlzh (0 at a proper end, -1 for a damaged member).
    std::string decode(const std::string& method, const std::string& data, long origsize, long piece = 65536,
                       long feed = 1 << 20, long* last = nullptr, long compsize = -1) {
        mem_source src{data, 0, feed};
        unlzh_handler* h = open_unlzh_handler(c, mem_source_read, method.c_str(),
                                              compsize < 0 ? static_cast<long>(data.size()) : compsize, origsize,
                                              &src);
        EXPECT_NE(h, nullptr) << method;
        if (h == nullptr) return "";
        std::string out, buf(static_cast<size_t>(piece), '\0');
        long n;
        while ((n = unlzh(c, h, buf.data(), piece)) > 0) {
            EXPECT_LE(n, piece);
            out.append(buf.data(), static_cast<size_t>(n));
        }
        if (last != nullptr) *last = n;
        close_unlzh_handler(c, h);
        return out;
    }
};

// The code tables of a -lh5- block: 'A' (code 0), match codes 256 (length
// 3, code 10) and 258 (length 5, code 11); positions j = 0 (code 0), 1 (10)
// and 5 (11). The code-length code lists five lengths, with the 2-bit count
// of zeros behind the third.
void lh5_tables_ab(bit_writer& w, unsigned blocksize) {
    w.put(blocksize, 16);
    // code-length code: symbols 0, 1 of 3 bits, 2, 3, 4 of 2 bits (00 01 10)
    w.put(5, 5).put(3, 3).put(3, 3).put(2, 3).put(0, 2).put(2, 3).put(2, 3);
    // 259 character lengths: 65 zeros, 1, 190 zeros, 2, 0, 2
    w.put(259, 9);
    w.put(0b00, 2).put(65 - 20, 9);
    w.put(0b01, 2);
    w.put(0b00, 2).put(190 - 20, 9);
    w.put(0b10, 2).put(0b110, 3).put(0b10, 2);
    // six position lengths: 1 2 0 0 0 2
    w.put(6, 4).put(1, 3).put(2, 3).put(0, 3).put(0, 3).put(0, 3).put(2, 3);
}

TEST_F(LzhMethodTest, MembersWrittenByTheJlhaLibrary) {
    // spaces.lzh: members whose first match reaches back before the data,
    // into the spaces that the window starts with.
    for (const char* f : {"lh1", "lh3", "lh4", "lzs", "lz5", "spaces"}) {
        std::vector<lzh_member> members = read_archive(slurp(std::string(MELODUNE_TEST_DATA) + "/lzh/" + f + ".lzh"));
        ASSERT_FALSE(members.empty()) << f;
        for (const lzh_member& e : members) {
            SCOPED_TRACE(std::string(f) + " " + e.method);
            long last = 1;
            std::string out = decode(e.method, e.data, static_cast<long>(e.origsize), 65536, 1 << 20, &last);
            EXPECT_EQ(last, 0);
            EXPECT_EQ(out.size(), e.origsize);
            EXPECT_EQ(crc16(out), e.crc) << "the member's CRC-16";
            // Small reads and a read function that hands over a byte at a
            // time give the same bytes, also where matches span the calls.
            EXPECT_EQ(decode(e.method, e.data, static_cast<long>(e.origsize), 1), out);
            EXPECT_EQ(decode(e.method, e.data, static_cast<long>(e.origsize), 333, 1), out);
            if (std::string(f) == "spaces") {
                EXPECT_EQ(out.substr(0, 12), "        " + e.name.substr(0, 3) + ":");
            }
        }
    }
}

TEST_F(LzhMethodTest, MembersWrittenByJlhaAtTestTime) {
    if (!arc_tools::have_tool("jlha")) GTEST_SKIP() << "jlha (jlha-utils) is not installed";
    url_test::TempDir t;
    // Longer than the 32 KiB window of -lh6-, with far repeats.
    const std::string data = arc_tools::sample_bytes(100000, 21);
    t.file("song.mid", data);
    for (const char* opt : {"-a2o5", "-a2o6", "-a2z"}) {
        SCOPED_TRACE(opt);
        ASSERT_EQ(arc_tools::run_tool({"jlha", opt, "t.lzh", "song.mid"}, "", t.path).status, 0);
        std::vector<lzh_member> members = read_archive(slurp(t.path + "/t.lzh"));
        ASSERT_EQ(members.size(), 1u);
        const lzh_member& e = members[0];
        EXPECT_EQ(decode(e.method, e.data, e.origsize), data) << e.method;
        EXPECT_EQ(decode(e.method, e.data, e.origsize, 4093, 7), data) << e.method;
        std::remove((t.path + "/t.lzh").c_str());
    }
}

// Literals of a skewed distribution and matches of every length and of
// distances across the whole window; long enough that the counts of both
// trees are halved and rebuilt several times.
std::vector<lzh_token> adaptive_tokens(bool lh1, size_t count) {
    std::vector<lzh_token> t;
    unsigned x = 12345;
    auto rnd = [&](unsigned n) {
        x = x * 1103515245u + 12345u;
        return (x >> 8) % n;
    };
    const unsigned window = lh1 ? 4096 : 8192, longest = lh1 ? 60 : 256;
    size_t out = 0;
    for (size_t i = 0; i < count; i++) {
        unsigned kind = rnd(10);
        if (kind < 5 || out < 2) {
            t.push_back(lit(kind < 4 ? 'a' + static_cast<int>(rnd(3)) : static_cast<int>(rnd(256))));
            out++;
        } else {
            unsigned len = kind < 9 ? 3 + rnd(8) : 3 + rnd(longest - 2);
            unsigned far = kind == 8 ? window - 1 : std::min<unsigned>(window - 1, 200);
            // -lh2- reaches back only over what is out (its position codes
            // grow with the output); -lh1- also into the window's spaces.
            if (!lh1) far = std::min<unsigned>(far, static_cast<unsigned>(out - 1));
            t.push_back(match(len, rnd(far + 1)));
            out += len;
        }
    }
    return t;
}

TEST_F(LzhMethodTest, AdaptiveMethodsFromTheTestEncoder) {
    url_test::TempDir t;
    for (const char* m : {"-lh1-", "-lh2-"}) {
        SCOPED_TRACE(m);
        const bool lh1 = std::string(m) == "-lh1-";
        // A match before 64 bytes are out costs no position code bits in
        // -lh2-: the position tree has a single leaf until then.
        std::vector<lzh_token> tokens = {lit('x'), match(3, 0), lit('y'), match(10, 4)};
        std::string want = expand_tokens(tokens);
        EXPECT_EQ(decode(m, encode_dyn(c, m, tokens), static_cast<long>(want.size())), want);

        tokens = adaptive_tokens(lh1, 80000);
        want = expand_tokens(tokens);
        const std::string stream = encode_dyn(c, m, tokens);
        EXPECT_EQ(decode(m, stream, static_cast<long>(want.size())), want);
        EXPECT_EQ(decode(m, stream, static_cast<long>(want.size()), 1000, 3), want);
        if (lh1 && arc_tools::have_tool("lhasa")) {
            // lhasa reads -lh1- (not -lh2-): an independent check of the stream.
            t.file("a.lzh", lzh_header(2, m, "song.mid", stream, want.size(), crc16(want)));
            EXPECT_EQ(arc_tools::run_tool({"lhasa", "pq", "a.lzh"}, "", t.path).out, want);
        }
    }
}

TEST_F(LzhMethodTest, DirectoriesAndUnknownMethods) {
    EXPECT_EQ(decode("-lhd-", "", 1234), "");  // a directory reads as empty
    for (const char* m : {"-lh7-", "-lh8-", "-pm2-", "", "-lh5"})
        EXPECT_EQ(open_unlzh_handler(c, mem_source_read, m, 10, 10, nullptr), nullptr) << m;
    EXPECT_EQ(decode("-lh0-", "stored", 6), "stored");
    EXPECT_EQ(decode("-lz4-", "stored", 6), "stored");
    const char* const* names = c->arclib->unlzh->lzh_methods;
    ASSERT_NE(names, nullptr);
    EXPECT_STREQ(names[0], "-lh0-");
    EXPECT_STREQ(names[9], "-lhd-");
    EXPECT_STREQ(names[11], "-lh7-");
    EXPECT_EQ(names[12], nullptr);
}

TEST_F(LzhMethodTest, Lh5PositionCodesAndTheSpecialLengthRun) {
    // Code lengths: 'A' 1, match codes 256 (length 3) and 258 (length 5)
    // 2 each; positions j = 0 (1 bit), 1 and 5 (2 bits each).
    bit_writer w;
    lh5_tables_ab(w, 4);
    // A A, match 3 at distance 1 (j = 1, no extra bits), match 5 at
    // distance 19 (j = 5: 16 + 4 extra bits 0011), which reaches back
    // before the start into the window's spaces.
    w.put(0, 1).put(0, 1);
    w.put(0b10, 2).put(0b10, 2);
    w.put(0b11, 2).put(0b11, 2).put(0b0011, 4);
    const std::string stream = w.bytes();
    EXPECT_EQ(decode("-lh5-", stream, 10), "AAAAA     ");
    // The member ends at its declared size even inside the last match.
    long last = 1;
    EXPECT_EQ(decode("-lh5-", stream, 4, 65536, 1 << 20, &last), "AAAA");
    EXPECT_EQ(last, 0);
    EXPECT_EQ(decode("-lh5-", stream, 7), "AAAAA  ");
}

TEST_F(LzhMethodTest, Lh5SingleCodes) {
    // A block whose code-length code is a single symbol read from the
    // count field (no bits per length): two character codes of length 1.
    bit_writer w;
    w.put(4, 16);          // block size
    w.put(0, 5).put(3, 5);  // code-length codes: none listed, every one is 3 (length 1)
    w.put(2, 9);           // two character lengths, no bits each
    w.put(0, 4).put(0, 4);  // one position code, 0
    w.put(0b0110, 4);       // characters 0 1 1 0
    EXPECT_EQ(decode("-lh5-", w.bytes(), 4), std::string("\0\1\1\0", 4));
}

TEST_F(LzhMethodTest, Lz5StartsWithThePresetWindow) {
    // A match and its source: matchpos + 18 in the window.
    auto match = [](unsigned source, unsigned length) {
        unsigned pos = (source - 18) & 0xFFF;
        return std::string{static_cast<char>(pos & 0xFF), static_cast<char>(((pos >> 4) & 0xF0) | (length - 3))};
    };
    // Flag byte 0xFE: a match first, then seven literals. 3346 + k holds k.
    std::string s = "\xFE" + match(3346 + 5, 4) + "literal";
    EXPECT_EQ(decode("-lz5-", s, 11), std::string("\5\6\7\10literal", 11));
    // 3602 + k holds 255 - k; the runs of 13 copies of each byte start at
    // 18; spaces fill the end of the window.
    s = std::string(1, '\0') + match(3602, 3) + match(18 + 13 * 'A', 13) + match(18 + 13 * 'B' + 8, 5) + match(4000, 5);
    EXPECT_EQ(decode("-lz5-", s, 26), "\xff\xfe\xfd" + std::string(13, 'A') + std::string(5, 'B') + "     ");
}

TEST_F(LzhMethodTest, Lh3SingleCharacterCode) {
    bit_writer w;
    w.put(3, 16);
    for (int i = 0; i < 3; i++) w.put(1, 1).put(0, 4);  // three lengths of 1: a single code follows
    w.put('Z', 9);
    w.put(0, 1);  // the built-in position code
    EXPECT_EQ(decode("-lh3-", w.bytes(), 3), "ZZZ");
}

TEST_F(LzhMethodTest, DamagedTablesStopTheMember) {
    struct row {
        const char* what;
        std::function<void(bit_writer&)> write;
    } rows[] = {
        {"a code-length length above 16",
         [](bit_writer& w) {
             w.put(1, 16).put(3, 5);
             w.put(7, 3).put(0xFFFF, 16);  // 7 and sixteen more 1 bits
         }},
        {"a single code-length code past its alphabet", [](bit_writer& w) { w.put(1, 16).put(0, 5).put(25, 5); }},
        {"a single character code past its alphabet",
         [](bit_writer& w) { w.put(1, 16).put(0, 5).put(3, 5).put(0, 9).put(511, 9); }},
        {"more code-length lengths than codes", [](bit_writer& w) { w.put(1, 16).put(20, 5); }},
        {"an incomplete code", [](bit_writer& w) {
             w.put(1, 16).put(0, 5).put(4, 5).put(1, 9);  // one character of length 2
         }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        bit_writer w;
        r.write(w);
        w.put(0, 32);
        long last = 1;
        std::string out;
        std::string err = url_test::capture_stderr([&] { out = decode("-lh5-", w.bytes(), 100, 65536, 1 << 20, &last); });
        EXPECT_EQ(out, "");
        EXPECT_EQ(last, -1);
        EXPECT_EQ(err, "Decode: Bad table (5)\n");
    }
}

TEST_F(LzhMethodTest, CutShortDataEndsTheMember) {
    for (const char* m : {"lh1", "lh3", "lh4", "lzs", "lz5"}) {
        SCOPED_TRACE(m);
        std::vector<lzh_member> ms = read_archive(slurp(std::string(MELODUNE_TEST_DATA) + "/lzh/" + m + ".lzh"));
        ASSERT_EQ(ms.size(), 1u);
        const lzh_member& x = ms[0];
        const std::string full = decode(x.method, x.data, static_cast<long>(x.origsize));
        for (size_t cut : {size_t{0}, size_t{1}, x.data.size() / 2, x.data.size() - 1}) {
            // Cut data, and a compressed size that claims more than comes.
            for (long claimed : {-1L, static_cast<long>(x.data.size())}) {
                long last = 1;
                std::string out;
                url_test::capture_stderr([&] {
                    out = decode(x.method, x.data.substr(0, cut), static_cast<long>(x.origsize), 65536, 1 << 20, &last,
                                 claimed);
                });
                EXPECT_LT(out.size(), full.size()) << cut;
                EXPECT_EQ(out, full.substr(0, out.size())) << cut;
                EXPECT_EQ(last, -1) << cut;
            }
        }
    }
}

}  // namespace
