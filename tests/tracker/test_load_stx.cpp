// The STMIK loader: revisions and kind names, the order list, packed
// patterns, samples and the failures.
#include "tests/tracker/loader_test.h"

namespace {

// Builds STM2STX modules in memory and compares what the loader makes of them with values worked
// out by hand. A test changes a field or two of an stx_file, whose defaults already load, turns it
// into file bytes with bytes() and hands them to load(). It then reads the module from m and the
// cells through row(), or the reason for a refusal from load_error. Another load() in the same
// test replaces those results, so the checks have to stand right after the load they belong to.
struct stx_sample {
    uint32_t length = 64, loop_start = 0, loop_end = 0;
    int flags = 0;
    uint32_t rate = 8448;
};

struct stx_file {
    std::string title = "stx song";
    std::string id = "!Scream!";
    bool revision0 = false;  // patterns start with their size word
    int multiplier = 0;      // the master multiplier
    std::vector<int> orders{0};
    std::vector<stx_sample> samples{{}};
    std::vector<std::string> patterns{std::string(64, '\0')};  // packed data, 64 row ends each

    // Works in two passes: the first fixes the position of each part, the second writes the parts
    // in that same order and pads up to those positions. A part that is added or grows has to be
    // changed in both. With the defaults the sample pointers lie at byte 64, the pattern pointers
    // at 80, the order paragraph at 96, the sample header at 144, the pattern at 224 and the
    // sample data at 304.
    std::string bytes() const {
        // Layout: header (64), sample pointers, pattern pointers, orders,
        // sample headers, patterns, sample data; every part on a paragraph.
        const int np = static_cast<int>(patterns.size()), ns = static_cast<int>(samples.size());
        // Pointers in the file count 16-byte paragraphs, so offsets are rounded up: 66 bytes give
        // 5.
        auto para = [](size_t x) { return (x + 15) / 16; };
        size_t insptr = 4, patptr = para(64 + 2 * ns);
        size_t ordoff = para(patptr * 16 + 2 * np) * 16;  // the order list lies 32 bytes past its paragraph
        size_t chnptr = ordoff / 16;
        size_t smp0 = para(ordoff + 32 + 5 * orders.size());
        std::vector<size_t> pat_at;
        // A sample header is 80 bytes, five paragraphs, which is also the step of the sample
        // pointers below.
        size_t at = (smp0 + static_cast<size_t>(ns) * 5) * 16;
        for (const std::string& p : patterns) {
            pat_at.push_back(at / 16);
            // The 2 leaves room for a size word, even before a first pattern that gets none.
            at = para(at + p.size() + 2) * 16;
        }
        size_t data_at = at / 16;
        // Written both in the header and before each pattern of revision 0, so that the two words
        // match; it is not the length of the packed data.
        const uint16_t patsize = 0x1234;

        module_bytes b;
        b.text(title, 20).text(id, 8).le16(patsize).le16(0).le16(static_cast<uint32_t>(patptr)).le16(static_cast<uint32_t>(insptr));
        b.le16(static_cast<uint32_t>(chnptr)).le16(0).le16(0).u8(multiplier).u8(0x60).le16(0).le16(0);
        b.le16(static_cast<uint32_t>(np)).le16(static_cast<uint32_t>(ns)).le16(static_cast<uint32_t>(orders.size()));
        b.le16(0).le16(0).le16(0).raw("SCRM");
        // Does nothing once the offset is passed, so a part that outgrows its place would shift
        // the rest without notice.
        auto pad_to = [&](size_t off) {
            while (b.size() < off) b.u8(0);
        };
        pad_to(insptr * 16);
        for (int s = 0; s < ns; s++) b.le16(static_cast<uint32_t>(smp0 + 5 * s));
        pad_to(patptr * 16);
        for (size_t p : pat_at) b.le16(static_cast<uint32_t>(p));
        pad_to(ordoff + 32);
        for (int o : orders) b.u8(o).u8(0).u8(0).u8(0).u8(0);
        size_t data = data_at;
        for (int s = 0; s < ns; s++) {
            pad_to((smp0 + 5 * s) * 16);
            const stx_sample& q = samples[static_cast<size_t>(s)];
            // The data pointer is a paragraph number in three bytes, the top one first and then a
            // little-endian word: 0x12345 is stored as 01 45 23.
            b.u8(1).text("file", 12).u8(static_cast<int>(data >> 16)).le16(static_cast<uint32_t>(data & 0xFFFF));
            b.le32(q.length).le32(q.loop_start).le32(q.loop_end).u8(64).u8(0).u8(0).u8(q.flags).le32(q.rate).zeros(12);
            b.text("sample " + std::to_string(s), 28).raw("SCRS");
            // Must round as the padding after the data does: 100 bytes take 7 paragraphs, 112
            // bytes in the file.
            data += (q.length + 15) / 16;
        }
        for (size_t p = 0; p < patterns.size(); p++) {
            pad_to(pat_at[p] * 16);
            if (revision0 || p > 0) b.le16(revision0 ? patsize : 0);
            b.raw(patterns[p]);
        }
        pad_to(data_at * 16);
        for (const stx_sample& q : samples) {
            b.fill(q.length, 0x30);
            while (b.size() % 16) b.u8(0);
        }
        return b.bytes;
    }
};

class StxLoaderTest : public LoaderTest {};

TEST_F(StxLoaderTest, RevisionsAndKinds) {
    stx_file f;
    ASSERT_NE(load(f.bytes()), nullptr) << load_error;
    EXPECT_STREQ(m->type_name, "STM2STX 1.1 (Screamtracker 2)");
    EXPECT_STREQ(m->song_name, "stx song");
    EXPECT_EQ(m->initial_speed, 6);
    EXPECT_EQ(m->channel_count, 4);
    EXPECT_EQ(m->flags, modf_s3m_slides);
    f.revision0 = true;
    // 0x20 announces a note and an instrument for channel 0. The note byte 0x24 is octave 2, note
    // 4, so 2 * 12 + 4 = 28, and the loader puts it 24 higher, at 52.
    f.patterns = {std::string("\x20\x24\x01", 3) + std::string(64, '\0')};
    ASSERT_NE(load(f.bytes()), nullptr) << load_error;
    EXPECT_STREQ(m->type_name, "STM2STX 1.0 (Screamtracker 2)");
    EXPECT_EQ(row(0), "instrument 0 note 52");  // read two bytes after the paragraph
    f.id = "?unknown";
    ASSERT_NE(load(f.bytes()), nullptr) << load_error;
    EXPECT_STREQ(m->type_name, "STM2STX 1.0 (unknown tracker)");
    EXPECT_EQ(module_title_bytes(c, f.bytes()), "stx song");
}

// The master multiplier is a volume of the mix, 64 the level of the STM
// files; 0 gives none.
TEST_F(StxLoaderTest, MasterMultiplier) {
    // The mix is three quarters of the multiplier: 63 gives 47.25 and so 47, while 1 gives 0.75
    // and still ends at 1 instead of silence.
    for (auto [mult, mix] : {std::pair{64, 48}, {63, 47}, {32, 24}, {1, 1}, {0, 48}}) {
        stx_file f;
        f.multiplier = mult;
        ASSERT_NE(load(f.bytes()), nullptr) << load_error;
        EXPECT_EQ(m->mix_volume, mix) << mult;
    }
}

TEST_F(StxLoaderTest, OrderList) {
    stx_file f;
    f.patterns.resize(3, std::string(64, '\0'));
    // 254 is skipped and 255 ends the list, so the 2 behind it is not played although pattern 2
    // exists.
    f.orders = {0, 254, 1, 255, 2};
    ASSERT_NE(load(f.bytes()), nullptr) << load_error;
    ASSERT_EQ(m->position_count, 2);
    EXPECT_EQ(m->positions[0], 0);
    EXPECT_EQ(m->positions[1], 1);
    f.orders = {};
    EXPECT_EQ(load(f.bytes()), nullptr);
    EXPECT_EQ(load_error, mlerr_unknown_format);
}

TEST_F(StxLoaderTest, PackedCells) {
    stx_file f;
    std::string p;
    p += std::string("\xE0\x24\x02\x50\x18\x40", 6) + '\0';  // channel 0: note, instrument 2, volume 80 -> 64, panning
    p += std::string("\x85\x03\x16", 3) + '\0';              // channel 5: dropped
    // No row end follows, so the next event, for channel 0, belongs to row 2 as well.
    p += std::string("\xE1\xFE\x01\x20\x40\x22", 6);         // channel 1: note cut drops the volume
    // The digits of 0x16 are read as decimal, so the break goes to row 16, not 22.
    p += std::string("\x80\x03\x16", 3) + '\0';              // channel 0: C, a decimal break
    // Three row ends stand above, and these 61 complete the 64 rows.
    p += std::string(61, '\0');
    f.patterns = {p};
    ASSERT_NE(load(f.bytes()), nullptr) << load_error;
    EXPECT_EQ(row(0), "instrument 1 note 52 pt_c 64 pt_8 64");
    EXPECT_EQ(row(1), "");
    EXPECT_EQ(row(2), "pt_d 16");
    EXPECT_EQ(row(2, 1), "instrument 0 pt_c 0");
    EXPECT_EQ(m->pattern_rows[0], 64);
}

TEST_F(StxLoaderTest, Samples) {
    stx_file f;
    // The values are length, loop start, loop end, flags and rate; flag 1 asks for a loop, flag 4
    // for 16 bits. The loop end of 5000 lies past the 4000 bytes and is pulled back to the length.
    f.samples = {{4000, 100, 5000, 1, 16726}, {4000, 100, 5000, 0}, {100, 200, 300, 1}, {64, 0, 0, 4}};
    ASSERT_NE(load(f.bytes()), nullptr) << load_error;
    EXPECT_EQ(m->samples[0].speed, 16726u);
    EXPECT_TRUE(m->samples[0].flags & smpf_loop);
    EXPECT_EQ(m->samples[0].loop_end, 4000u);
    EXPECT_FALSE(m->samples[1].flags & smpf_loop);
    EXPECT_FALSE(m->samples[2].flags & smpf_loop);  // loop start past the end: no loop
    EXPECT_TRUE(m->samples[3].flags & smpf_16bit);
    EXPECT_STREQ(m->samples[0].sample_name, "sample 0");
    ASSERT_NE(m->samples[0].data, nullptr);
    // The bytes count as signed and are widened to 16 bits; read as unsigned, 0x30 would come out
    // as -80 * 256.
    EXPECT_EQ(m->samples[0].data[0], 0x30 * 256);
}

TEST_F(StxLoaderTest, TruncatedFiles) {
    stx_file f;
    std::string b = f.bytes();
    EXPECT_EQ(load(b.substr(0, 50)), nullptr);
    EXPECT_EQ(load_error, mlerr_cut_header);
    // A pattern whose data ends before its 64th row end.
    f.patterns = {std::string(10, '\0')};
    b = f.bytes();
    auto le16_at = [&](size_t at) { return static_cast<size_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8); };
    // The word at byte 32 of the header is the paragraph of the pattern pointers, and the first
    // pointer there is the paragraph of the pattern: 5 leads to byte 80, and the 14 stored there
    // to byte 224.
    size_t pattern_at = le16_at(le16_at(32) * 16) * 16;
    // Cut right behind the ten row ends, because the zeros that pad the pattern would count as
    // further ones.
    EXPECT_EQ(load(b.substr(0, pattern_at + 10)), nullptr);
    EXPECT_EQ(load_error, mlerr_cut_pattern);
}

}  // namespace
