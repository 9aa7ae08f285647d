/*
 * Checks the deflate compressor for correct data, output size and choice of block type. The
 * fixture's helpers pass whole strings through arc_compress and arc_decompress, while the
 * request-size test drives the streaming side, where zip_deflate pulls its input through str_read.
 * Python's zlib serves as an independent decoder and as the size to measure against. Both sides
 * use raw deflate, with no zlib header or checksum around the blocks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "archive/arclib.h"
#include "tests/archive/archive_test_support.h"
#include "tests/support/smf_writer.h"
#include "tests/support/test_context.h"

using namespace arc_test;

namespace {

class DeflateTest : public ContextTest {
protected:
    // A null result becomes an empty string, so callers take empty to mean that nothing was
    // produced. The returned buffer belongs to the caller and goes back through free, which
    // accepts null.
    std::string compress(const std::string& data, int level) {
        long n = 0;
        void* p = arc_compress(c, const_cast<char*>(data.data()), static_cast<long>(data.size()), level, &n);
        std::string out = p != nullptr ? std::string(static_cast<char*>(p), static_cast<size_t>(n)) : std::string();
        std::free(p);
        return out;
    }
    std::string decompress(const std::string& z) {
        long n = 0;
        void* p = arc_decompress(c, const_cast<char*>(z.data()), static_cast<long>(z.size()), &n);
        std::string out = p != nullptr ? std::string(static_cast<char*>(p), static_cast<size_t>(n)) : std::string();
        std::free(p);
        return out;
    }
};

struct str_src {
    const std::string* s;
    size_t pos;
};

// Copies at most what is left and advances pos, so pos never passes the end and a finished source
// returns 0. n must not be negative, because the cast would turn it into a huge size.
long str_read(mldn_struct*, char* buf, long n, void* user) {
    auto* m = static_cast<str_src*>(user);
    size_t k = std::min(static_cast<size_t>(n), m->s->size() - m->pos);
    std::memcpy(buf, m->s->data() + m->pos, k);
    m->pos += k;
    return static_cast<long>(k);
}

// A song with many events: notes, controllers and pitch bends on every
// channel, the way real MIDI files look to a compressor.
std::string midi_song(unsigned seed) {
    std::mt19937 g(seed);
    std::vector<smf_track> tracks(8);
    for (int ch = 0; ch < 8; ch++) {
        smf_track& t = tracks[ch];
        t.program(0, ch, static_cast<int>(g() % 128));
        int motif[8];
        for (int& m : motif) m = 40 + static_cast<int>(g() % 40);
        for (int i = 0; i < 1500; i++) {
            // The eight-note motif repeats and moves up one key every 64 notes, returning after
            // 320. Keys stay within 40 to 83, inside the MIDI range.
            int key = motif[i % 8] + (i / 64) % 5;
            t.note_on(static_cast<uint32_t>(g() % 3 == 0 ? 120 : 0), ch, key, 60 + static_cast<int>(g() % 60));
            if (i % 16 == 0) t.control(0, ch, 7, static_cast<int>(g() % 128));
            t.note_off(static_cast<uint32_t>(60 + 60 * (g() % 2)), ch, key);
        }
        t.end(0);
    }
    return smf_file(1, 480, tracks);
}

// Symbol frequencies that follow the Fibonacci numbers: an optimal code
// would need more than 15 bits.
std::string skewed_bytes() {
    std::string s;
    uint64_t a = 1, b = 1;
    for (int sym = 0; sym < 26; sym++) {
        // The 26 byte values run from 1 to 176 without repeats, and their counts 1, 1, 2, 3, 5 and
        // so on add up to 317810 bytes.
        s.append(static_cast<size_t>(a), static_cast<char>(sym * 7 + 1));
        uint64_t t = a + b;
        a = b;
        b = t;
    }
    std::mt19937 g(5);
    // Left in order, the equal bytes would form long runs and be coded as matches, and the literal
    // counts would lose their skew.
    std::shuffle(s.begin(), s.end(), g);
    return s;
}

}  // namespace

TEST_F(DeflateTest, RoundTripsThroughZlibAndOurInflater) {
    struct row {
        const char* what;
        std::string data;
    } rows[] = {
        {"random", random_bytes(200000)},
        {"text", text_bytes(300000)},
        {"repetitive", repetitive_bytes(200000)},
        {"a MIDI song", midi_song(1)},
        {"one byte", "x"},
        {"300 equal bytes", std::string(300, 'q')},
        {"skewed frequencies", skewed_bytes()},
        {"text, then random", text_bytes(70000) + random_bytes(70000) + text_bytes(70000)},
    };
    std::vector<std::string> compressed;
    std::vector<const row*> which;
    for (const row& r : rows) {
        for (int level : {1, 3, 4, 6, 9}) {
            std::string z = compress(r.data, level);
            ASSERT_FALSE(z.empty()) << r.what << " " << level;
            // Comparing inside EXPECT_TRUE keeps a failure from printing hundreds of kilobytes.
            EXPECT_TRUE(decompress(z) == r.data) << r.what << " " << level;
            compressed.push_back(z);
            // Runs parallel to compressed, five entries for each row. Index 7 in a failure below
            // is therefore "text" at level 4.
            which.push_back(&r);
        }
    }
    std::vector<std::string> back = python_map("zlib.decompress(d, -15)", compressed);
    ASSERT_EQ(back.size(), compressed.size());
    for (size_t i = 0; i < back.size(); i++) EXPECT_TRUE(back[i] == which[i]->data) << which[i]->what << " " << i;
}

TEST_F(DeflateTest, OutputDoesNotDependOnRequestSizes) {
    std::string data = text_bytes(150000) + random_bytes(30000);
    std::string first;
    for (long step : {65536L, 1L, 1000L, 16384L}) {
        // Each pass needs a fresh source, since reading uses up pos.
        str_src src{&data, 0};
        deflate_handler* h = open_deflate_handler(c, str_read, &src, 6);
        ASSERT_NE(h, nullptr);
        std::string out;
        std::vector<char> buf(static_cast<size_t>(step));
        long n;
        while ((n = zip_deflate(c, h, buf.data(), step)) > 0) {
            ASSERT_LE(n, step);
            out.append(buf.data(), static_cast<size_t>(n));
        }
        // The loop also stops on a negative result, so this asks once more and requires a plain 0
        // after the end.
        EXPECT_EQ(zip_deflate(c, h, buf.data(), step), 0);
        close_deflate_handler(c, h);
        if (first.empty())
            first = out;
        else
            EXPECT_TRUE(out == first) << step;
    }
}

TEST_F(DeflateTest, NoWorseThanZlibLevel6) {
    struct row {
        const char* what;
        std::string data;
    } rows[] = {
        {"text", text_bytes(400000)},
        {"MIDI songs", midi_song(2) + midi_song(3)},
        {"repetitive", repetitive_bytes(200000)},
    };
    std::vector<std::string> inputs;
    for (const row& r : rows) inputs.push_back(r.data);
    std::vector<std::string> theirs =
        python_map("(lambda o: o.compress(d) + o.flush())(zlib.compressobj(6, zlib.DEFLATED, -15))", inputs);
    ASSERT_EQ(theirs.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); i++) {
        size_t ours = compress(inputs[i], 6).size();
        // Allows ten percent over zlib in whole bytes: 1005 bytes would permit 1105.
        EXPECT_LE(ours, theirs[i].size() * 11 / 10) << rows[i].what << ": " << ours << " against " << theirs[i].size();
    }
}

TEST_F(DeflateTest, BlockKindsAndLimits) {
    // The first block's type, from its header bits.
    auto first_type = [](const std::string& z) { return (static_cast<uint8_t>(z[0]) >> 1) & 3; };
    EXPECT_EQ(first_type(compress(random_bytes(50000), 6)), 0);  // stored
    EXPECT_EQ(first_type(compress("a short text", 6)), 1);  // fixed codes
    EXPECT_EQ(first_type(compress(text_bytes(50000), 6)), 2);  // dynamic codes
    // Nothing in, nothing out; no handler outside levels 1..9.
    EXPECT_TRUE(compress("", 6).empty());
    // str_read dereferences its user pointer, so passing null relies on the level being refused
    // before anything is read.
    EXPECT_EQ(open_deflate_handler(c, str_read, nullptr, 0), nullptr);
    EXPECT_EQ(open_deflate_handler(c, str_read, nullptr, 10), nullptr);
    long n = 0;
    EXPECT_EQ(arc_compress(c, const_cast<char*>("abc"), 3, 0, &n), nullptr);
    // A run of 300 equal bytes: a literal, then matches of at most 258.
    std::string z = compress(std::string(300, 'q'), 6);
    // The cheapest split is one literal, a match of 258 and a match of 41, which together make
    // 300.
    EXPECT_LT(z.size(), 12u);
    EXPECT_EQ(decompress(z), std::string(300, 'q'));
}
