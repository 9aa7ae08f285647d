/*
 * Checks how rendered 32-bit samples become output bytes, and the helpers around that: the G.711
 * tables, the choice of converter from the encoding bits, the correction and naming of encodings,
 * output file names and the list of play modes. The converters overwrite their input buffer, so
 * the tests hand them copies or fresh buffers and then read the front of the same memory as bytes.
 * Expected values are mostly written out in tables.
 */
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "output/output.h"
#include "tests/input/message_capture.h"
#include "tests/output/output_test_support.h"
#include "tests/support/test_context.h"

using namespace output_test;

namespace {

class EncodingTest : public ContextTest {};

// The input is taken by value because the converter writes over it. The converter counts samples,
// not frames, and out_bytes must not exceed four times that number, the size of the buffer.
std::vector<uint8_t> convert(mldn_struct* c, sample_converter_t f, std::vector<int32_t> in, size_t out_bytes) {
    f(c, in.data(), static_cast<int32_t>(in.size()));
    const auto* b = reinterpret_cast<const uint8_t*>(in.data());
    return std::vector<uint8_t>(b, b + out_bytes);
}

TEST_F(EncodingTest, SilenceAndFullScaleInEveryEncoding) {
    // Both values lie just outside the 16-bit range: shifted right by 13 they give 32768 and
    // -32769, which must clip to 32767 and -32768. Shifted by 21 for 8 bits they give 128 and
    // -129.
    const int32_t top = 1 << 28, bottom = -(1 << 28) - 1;
    struct row {
        const char* name;
        sample_converter_t f;
        int width;
        std::vector<uint8_t> zero, high, low;
    };
    const row rows[] = {
        {"s8", s32tos8, 1, {0x00}, {0x7F}, {0x80}},
        {"u8", s32tou8, 1, {0x80}, {0xFF}, {0x00}},
        {"s16", s32tos16, 2, {0x00, 0x00}, {0x7F, 0xFF}, {0x80, 0x00}},
        {"u16", s32tou16, 2, {0x80, 0x00}, {0xFF, 0xFF}, {0x00, 0x00}},
        {"s16x", s32tos16x, 2, {0x00, 0x00}, {0xFF, 0x7F}, {0x00, 0x80}},
        {"u16x", s32tou16x, 2, {0x00, 0x80}, {0xFF, 0xFF}, {0x00, 0x00}},
        {"ulaw", s32toulaw, 1, {0xFF}, {0x80}, {0x00}},
        {"alaw", s32toalaw, 1, {0xD5}, {0xAA}, {0x2A}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(convert(c, r.f, {0}, r.width), r.zero);
        EXPECT_EQ(convert(c, r.f, {top}, r.width), r.high);
        EXPECT_EQ(convert(c, r.f, {bottom}, r.width), r.low);
        // Far beyond full scale clips to the same codes.
        EXPECT_EQ(convert(c, r.f, {INT32_MAX}, r.width), r.high);
        EXPECT_EQ(convert(c, r.f, {INT32_MIN}, r.width), r.low);
    }
}

TEST_F(EncodingTest, ConvertsInPlaceAndKeepsOrder) {
    // 16-bit values 1, -2, 0x1234 at sample positions 0, 1, 2.
    std::vector<int32_t> v = {1 << 13, -2 << 13, 0x1234 << 13};
    // Sample i is read at byte 4i and written at byte 2i, so a pass from front to back does not
    // overwrite input it still needs.
    s32tos16(c, v.data(), 3);
    const auto* b = reinterpret_cast<const uint8_t*>(v.data());
    EXPECT_EQ(std::vector<uint8_t>(b, b + 6), (std::vector<uint8_t>{0x00, 0x01, 0xFF, 0xFE, 0x12, 0x34}));
    std::vector<int32_t> w = {1 << 13, -2 << 13, 0x1234 << 13};
    s32tos16x(c, w.data(), 3);
    b = reinterpret_cast<const uint8_t*>(w.data());
    EXPECT_EQ(std::vector<uint8_t>(b, b + 6), (std::vector<uint8_t>{0x01, 0x00, 0xFE, 0xFF, 0x34, 0x12}));
    std::vector<int32_t> x = {5 << 21, -3 << 21, 127 << 21};
    s32tos8(c, x.data(), 3);
    b = reinterpret_cast<const uint8_t*>(x.data());
    EXPECT_EQ(std::vector<uint8_t>(b, b + 3), (std::vector<uint8_t>{5, 0xFD, 127}));
}

// Long runs (converted sixteen samples at a time where the CPU can) give
// each sample the bytes it gets alone, across the whole int32 range.
TEST_F(EncodingTest, LongRunsMatchSingleSamples) {
    std::vector<int32_t> values;
    // The product is taken in unsigned arithmetic, where wrapping is defined, and spreads the
    // values over the whole 32-bit range.
    for (int i = 0; i < 200; i++) values.push_back(static_cast<int32_t>(static_cast<uint32_t>(i) * 2654435761u));
    for (int32_t v : {0, 1, -1, 1 << 28, -(1 << 28) - 1, INT32_MAX, INT32_MIN, 8191, -8192}) values.push_back(v);
    for (sample_converter_t f : {s32tos16, s32tou16, s32tos16x, s32tou16x}) {
        // The lengths lie around multiples of sixteen, so that full groups and leftover samples
        // both occur: 17 is one group and one more, and all 209 values are thirteen groups and one
        // more.
        for (size_t n : {size_t{15}, size_t{16}, size_t{17}, size_t{33}, values.size()}) {
            std::vector<uint8_t> want;
            for (size_t i = 0; i < n; i++) {
                const std::vector<uint8_t> one = convert(c, f, {values[i]}, 2);
                want.insert(want.end(), one.begin(), one.end());
            }
            EXPECT_EQ(convert(c, f, std::vector<int32_t>(values.begin(), values.begin() + static_cast<long>(n)), 2 * n),
                      want)
                << n;
        }
    }
}

TEST_F(EncodingTest, G711TablesFollowTheCodes) {
    // u-law: code of 4v; segment boundaries and sign masks.
    EXPECT_EQ(s2u_table[0], 0xFF);
    EXPECT_EQ(s2u_table[0x3FFF], 0x7E);  // v = -1, the sample -4
    EXPECT_EQ(s2u_table[0x1FFF], 0x80);  // largest positive
    EXPECT_EQ(s2u_table[0x2000], 0x00);  // most negative
    EXPECT_EQ(s2a_table[0], 0xD5);
    EXPECT_EQ(s2a_table[0x3FFF], 0x55);
    // Decoding then encoding again returns the code, except the two zeros.
    for (int code = 0; code < 256; code++) {
        if (code == 0x7F) continue;  // negative zero of u-law
        // The cast to unsigned comes before the shift; a negative sample shifted as signed would
        // give a negative index. Code 0x7F is left out because it decodes to 0, which encodes as
        // 0xFF.
        EXPECT_EQ(s2u_table[static_cast<uint16_t>(u2s_table[code]) >> 2], code) << code;
        EXPECT_EQ(s2a_table[static_cast<uint16_t>(a2s_table[code]) >> 2], code) << code;
    }
    uint8_t u[3] = {0xFF, 0x80, 0x00};
    int16_t s[3];
    convert_u2s(u, s, 3);
    EXPECT_EQ(s[0], 0);
    EXPECT_GT(s[1], 32000);
    EXPECT_LT(s[2], -32000);
    uint8_t back[3];
    convert_s2u(s, back, 3);
    EXPECT_EQ(std::memcmp(back, u, 3), 0);
    uint8_t a[3];
    // Direct conversion between the two laws has to turn silence into silence.
    convert_u2a(u, a, 3);
    EXPECT_EQ(a[0], 0xD5);
}

TEST_F(EncodingTest, GeneralConvertReturnsBytesForTheEncoding) {
    play_mode pm{};
    pm.fd = -1;
    c->output->play_mode = &pm;
    struct row {
        int32_t enc;
        int32_t bytes;
    } rows[] = {{0x06, 8192}, {0x26, 8192}, {0x04, 8192}, {0x07, 4096}, {0x02, 4096}, {0x08, 4096}, {0x10, 4096},
                {0x09, 2048}, {0x00, 4096}};
    // The count passed in is in frames. 2048 frames make 4096 samples in stereo, or 8192 bytes at
    // 16 bits; mono (bit 0x01) halves that, and the 8-bit, u-law and A-law encodings use one byte
    // a sample.
    for (const row& r : rows) {
        pm.encoding = r.enc;
        std::vector<int32_t> buf(4096, 0);
        EXPECT_EQ(general_output_convert(c, buf.data(), 2048), r.bytes) << r.enc;
    }
    // The chosen converter: unsigned 8-bit silence is 0x80, u-law 0xFF.
    pm.encoding = 0x00;
    std::vector<int32_t> buf(4, 0);
    general_output_convert(c, buf.data(), 2);
    // Byte 3 is the last sample of the two stereo frames, so this also shows that both frames were
    // converted.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(buf.data())[3], 0x80);
    pm.encoding = enc_ulaw | enc_signed;  // u-law takes precedence over signed 8-bit
    buf.assign(4, 0);
    general_output_convert(c, buf.data(), 2);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(buf.data())[0], 0xFF);
    // The play mode is a local variable, so the context must not keep pointing at it.
    c->output->play_mode = nullptr;
}

TEST_F(EncodingTest, ValidateEncodingMakesItConsistentAndSaysSo) {
    message_capture msgs(c);
    // 0x2E asks for u-law, 16-bit, signed and swapped bytes together. U-law wins and the other
    // three bits go, leaving 0x08. In 0x22 the swap bit is dropped because 8-bit samples have no
    // bytes to swap.
    EXPECT_EQ(validate_encoding(c, 0x2E, 0, 0), 0x08);
    EXPECT_EQ(msgs.count("Notice: Audio encoding is changed `16bit (swap)' to `U-law'"), 1);
    EXPECT_EQ(validate_encoding(c, 0x22, 0, 0), 0x02);
    // The third argument holds bits to add and the fourth bits to remove: 0x06 gains 0x20, then
    // 0x26 loses 0x02.
    EXPECT_EQ(validate_encoding(c, 0x06, enc_byteswap, 0), 0x26);
    EXPECT_EQ(validate_encoding(c, 0x26, 0, enc_signed), 0x24);
    msgs.clear();
    // A change of the swap bit alone is not shown for mono encodings.
    EXPECT_EQ(validate_encoding(c, 0x07, enc_byteswap, 0), 0x27);
    EXPECT_TRUE(msgs.messages().empty());
    EXPECT_EQ(validate_encoding(c, 0x06, 0, 0), 0x06);
    EXPECT_TRUE(msgs.messages().empty());
}

TEST_F(EncodingTest, EncodingNames) {
    struct row {
        int32_t enc;
        const char* text;
    } rows[] = {{0x07, "16bit (mono)"}, {0x27, "16bit (mono)"}, {0x05, "unsigned 16bit (mono)"},
                {0x09, "U-law (mono)"}, {0x11, "A-law (mono)"}, {0x03, "8bit (mono)"},
                {0x01, "unsigned 8bit (mono)"}, {0x26, "16bit (swap)"}, {0x24, "unsigned 16bit (swap)"},
                {0x06, "16bit"}, {0x04, "unsigned 16bit"}, {0x08, "U-law"}, {0x10, "A-law"},
                {0x02, "8bit"}, {0x00, "unsigned 8bit"}};
    // The mono names leave out the swap, so 0x07 and 0x27 read the same.
    for (const row& r : rows) EXPECT_STREQ(output_encoding_string(c, r.enc), r.text) << r.enc;
}

TEST_F(EncodingTest, AutomaticOutputNames) {
    struct row {
        const char* song;
        const char* dir;
        int mode;
        const char* name;
    } rows[] = {
        {"song.mid", nullptr, 0, "song.wav"},
        {"SONG.MID", nullptr, 0, "SONG.WAV"},
        {"a.b.mid.gz", nullptr, 0, "a_b.wav"},
        {"music.zip#dir/tune.mid", nullptr, 0, "music_zip_dir_tune.wav"},
        {"tune", nullptr, 0, "tune.wav"},
        {"-", nullptr, 0, "-.wav"},
        {"x.GZ", nullptr, 0, "x.wav"},
        {"dir/sub/song.mid", "out", 2, "out/song.wav"},
        {"dir/sub/song.mid", "out/", 3, "out/dir_sub_song.wav"},
        {"dir/song.mid", "out", 0, "dir/song.wav"},
        {"song.mid", "", 2, "song.wav"},
        {"d.x/song.mid", "o.d", 2, "o.d/song.wav"},
        // The directory part stays as given; only the own name changes.
        {"./song.mid", nullptr, 0, "./song.wav"},
        {"../song.mid", nullptr, 0, "../song.wav"},
        {"my.music/song.mid", nullptr, 0, "my.music/song.wav"},
        {"my.music/tune", nullptr, 0, "my.music/tune.wav"},
        {"x/music.zip#d/t.mid", nullptr, 0, "x/music_zip_d_t.wav"},
        {"a.b/c.d.MID.gz", nullptr, 0, "a.b/c_d.WAV"},
    };
    // Modes 2 and 3 put the result in the given directory, 2 with the file's own name and 3 with
    // the whole path joined by underscores; mode 0 ignores the directory. For a.b/c.d.MID.gz the
    // .gz goes first, .MID becomes .WAV in the same case, and the dot left in c.d turns into an
    // underscore while a.b stays.
    for (const row& r : rows) {
        char* s = create_auto_output_name(c, r.song, "wav", r.dir, r.mode);
        EXPECT_STREQ(s, r.name) << r.song << " mode " << r.mode;
        // The name is allocated for the caller, who releases it with free.
        std::free(s);
    }
}

TEST_F(EncodingTest, PlayModeListInOrder) {
    const char letters[] = "dwrualM";
    for (int i = 0; i < 7; i++) {
        // Stops the test at a missing entry, since the next checks follow the pointer. The list
        // itself ends with a null pointer, checked at index 7.
        ASSERT_NE(c->output->play_mode_list[i], nullptr);
        EXPECT_EQ(c->output->play_mode_list[i]->id_character, letters[i]);
        EXPECT_EQ(c->output->play_mode_list[i]->fd, -1);
        EXPECT_EQ(c->output->play_mode_list[i]->detect, nullptr);
    }
    EXPECT_EQ(c->output->play_mode_list[7], nullptr);
    EXPECT_EQ(darwin_play_mode.flag, 0x05);
    EXPECT_EQ(wave_play_mode.encoding, 0x26);
    EXPECT_EQ(au_play_mode.rate, 8000);
    EXPECT_EQ(au_play_mode.encoding, 0x09);
    // This mode takes events and not PCM data, so it has no function for writing samples.
    EXPECT_EQ(list_play_mode.output_data, nullptr);
    EXPECT_EQ(list_play_mode.flag, mode_midi_event);
    EXPECT_EQ(c->output->general_output_convert, &general_output_convert);
}

}  // namespace
