// Sample loading: formats, conversion, guard values, IT block compression
// and data the file does not hold.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/url.h"
#include "tests/support/module_writer.h"
#include "tests/support/test_context.h"
#include "tracker/mloader.h"

namespace {

// One test may call load several times. Each call overwrites u and samples, so the test frees
// samples[0].data and closes u itself in between; TearDown releases what the last load left.
class SampleLoadTest : public ContextTest {
protected:
    void TearDown() override {
        for (uni_sample& s : samples) std::free(s.data);
        ML_FreeLoadContext(c, &lc);
        if (u != nullptr) url_close(c, u);
        ContextTest::TearDown();
    }
    // Loads one sample of the given flags and frames from the bytes; the
    // result of SL_LoadSamples.
    int load(const std::string& bytes, uint16_t flags, uint32_t length, uint32_t loop_start = 0,
             uint32_t loop_end = 0) {
        // The extra byte keeps the allocation non-empty for empty input. The buffer goes to the
        // stream with the last argument 1 and is not freed here.
        char* mem = static_cast<char*>(std::malloc(bytes.size() + 1));
        std::memcpy(mem, bytes.data(), bytes.size());
        u = url_mem_open(c, mem, static_cast<long>(bytes.size()), 1);
        ML_FreeLoadContext(c, &lc);
        lc = ml_load_context{};
        lc.reader = u;
        samples.assign(1, uni_sample{});
        // The context is handed the address of this element, so the vector must not grow until
        // SL_LoadSamples has run.
        uni_sample& s = samples[0];
        s.flags = flags;
        s.length = length;
        s.loop_start = loop_start;
        s.loop_end = loop_end;
        EXPECT_NE(SL_RegisterSample(c, &lc, &s), nullptr);
        return SL_LoadSamples(c, &lc);
    }
    // Frames are 16-bit whatever the source format, and i may run past length into the guard
    // values.
    int16_t at(size_t i) const { return samples[0].data[i]; }
    std::vector<uni_sample> samples;
    url_stream* u = nullptr;
    ml_load_context lc{};
};

// Writes values of given bit widths, least significant bit first.
struct bit_writer {
    std::string bytes;
    // 8 means the last byte is full, so the first put starts a new byte. After put(258, 9) the
    // bytes are 02 01 and used is 1.
    int used = 8;
    void put(uint32_t v, int width) {
        for (int i = 0; i < width; i++) {
            if (used == 8) {
                bytes.push_back('\0');
                used = 0;
            }
            if ((v >> i) & 1) bytes.back() = static_cast<char>(bytes.back() | (1 << used));
            used++;
        }
    }
};

std::string it_block(const std::string& data) {
    module_bytes b;
    // The prefix counts packed bytes, not samples, in 16 bits: 0x8000 values of 9 bits are 36864
    // bytes and still fit.
    b.le16(static_cast<uint32_t>(data.size())).raw(data);
    return b.bytes;
}

TEST_F(SampleLoadTest, EightBitForms) {
    // Unsigned bytes are moved down by 128 and then scaled by 256: 0x00 becomes -128 and so
    // -32768, 0x7F becomes -1 and so -256. The explicit length keeps the zero byte in the string.
    ASSERT_EQ(load(std::string("\x80\x00\x7F", 3), 0, 3), 0);  // unsigned
    EXPECT_EQ(at(0), 0);
    EXPECT_EQ(at(1), -32768);
    EXPECT_EQ(at(2), -256);
    EXPECT_EQ(samples[0].flags & smpf_format_mask, smpf_16bit | smpf_signed);
    std::free(samples[0].data);
    url_close(c, u);
    ASSERT_EQ(load("\xFF\x01", smpf_signed, 2), 0);
    EXPECT_EQ(at(0), -256);
    EXPECT_EQ(at(1), 256);
    std::free(samples[0].data);
    url_close(c, u);
    ASSERT_EQ(load("\x01\x01\x01", smpf_signed | smpf_delta, 3), 0);
    EXPECT_EQ(at(0), 256);
    EXPECT_EQ(at(1), 512);
    EXPECT_EQ(at(2), 768);
}

TEST_F(SampleLoadTest, SixteenBitFormsAndStereo) {
    ASSERT_EQ(load(std::string("\x34\x12\xFF\xFF", 4), smpf_16bit | smpf_signed, 2), 0);
    EXPECT_EQ(at(0), 0x1234);
    EXPECT_EQ(at(1), -1);
    std::free(samples[0].data);
    url_close(c, u);
    ASSERT_EQ(load(std::string("\x12\x34\x80\x00", 4), smpf_16bit | smpf_big_endian, 2), 0);
    // Read big-endian the value is 0x1234; flipping the top bit makes it signed, which puts 0x8000
    // at 0.
    EXPECT_EQ(at(0), static_cast<int16_t>(0x1234 ^ 0x8000));
    EXPECT_EQ(at(1), 0);
    std::free(samples[0].data);
    url_close(c, u);
    // Stereo frames become their average.
    module_bytes b;
    b.le16(1000).le16(3000).le16(static_cast<uint16_t>(-100)).le16(static_cast<uint16_t>(-301));
    ASSERT_EQ(load(b.bytes, smpf_16bit | smpf_signed | smpf_stereo, 2), 0);
    EXPECT_EQ(at(0), 2000);
    // The sum -401 is halved downwards: -200.5 becomes -201, where C++ division would give -200.
    EXPECT_EQ(at(1), -201);
    EXPECT_FALSE(samples[0].flags & smpf_stereo);
}

TEST_F(SampleLoadTest, LongSamplesReadInChunks) {
    std::string data(5000, '\0');
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i * 7);
    ASSERT_EQ(load(data, smpf_signed | smpf_delta, 5000), 0);
    int8_t sum = 0;
    for (size_t i = 0; i < data.size(); i++) {
        // The sum wraps in 8 bits before it is scaled: after seven values it is 147, which reads
        // as -109.
        sum = static_cast<int8_t>(sum + static_cast<int8_t>(data[i]));
        ASSERT_EQ(at(i), sum * 256) << i;  // the running sum crosses the chunks
    }
}

TEST_F(SampleLoadTest, GuardValuesAfterTheLoopOrTheEnd) {
    std::string data(300, '\0');
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i);
    ASSERT_EQ(load(data, smpf_signed | smpf_loop, 300, 100, 200), 0);
    // Guards continue the loop after its end at 200: a plain loop goes on from 100, a ping-pong
    // loop runs back from 199, and a sample without a loop is followed by silence.
    for (int i = 0; i < 16; i++) EXPECT_EQ(at(200 + i), at(100 + i)) << i;
    std::free(samples[0].data);
    url_close(c, u);
    ASSERT_EQ(load(data, smpf_signed | smpf_loop | smpf_bidi, 300, 100, 200), 0);
    for (int i = 0; i < 16; i++) EXPECT_EQ(at(200 + i), at(199 - i)) << i;
    std::free(samples[0].data);
    url_close(c, u);
    ASSERT_EQ(load(data.substr(0, 10), smpf_signed, 10), 0);
    for (int i = 0; i < 16; i++) EXPECT_EQ(at(10 + i), 0);
    std::free(samples[0].data);
    url_close(c, u);
    // A loop end past the data is cut to it before the guards are written,
    // and a short ping-pong loop mirrors inside itself.
    ASSERT_EQ(load(data.substr(0, 10), smpf_signed | smpf_loop | smpf_bidi, 10, 6, 5000), 0);
    EXPECT_EQ(samples[0].loop_end, 10u);
    // The loop has 4 frames for 16 guards. Mirroring straight back would reach frame 5 at the
    // fifth guard, which is lower than frame 6, so the comparison catches it.
    for (int i = 0; i < 16; i++) EXPECT_GE(at(10 + i), at(6)) << i;
}

TEST_F(SampleLoadTest, MissingDataShortensOrFails) {
    ASSERT_EQ(load("\x01\x02\x03", smpf_signed | smpf_loop, 100, 0, 100), 0);
    EXPECT_EQ(samples[0].length, 3u);
    EXPECT_EQ(samples[0].loop_end, 3u);
    EXPECT_EQ(at(2), 0x300);
    std::free(samples[0].data);
    url_close(c, u);
    // A length no file could hold allocates nothing big.
    ASSERT_EQ(load("\x01\x02", smpf_16bit | smpf_signed, 0xFFFFFFF0u), 0);
    EXPECT_EQ(samples[0].length, 1u);
    std::free(samples[0].data);
    samples[0].data = nullptr;
    url_close(c, u);
    // With not even one frame to keep, the load returns 1 and sets lc.error instead of shortening
    // to nothing.
    EXPECT_EQ(load("", smpf_signed, 100), 1);
    EXPECT_EQ(lc.error, mlerr_cut_sample_data);
}

TEST_F(SampleLoadTest, ItCompressedEightBitBlocks) {
    // Width 9 throughout: each value is a difference below 256.
    auto block = [](int values, int step) {
        bit_writer w;
        for (int i = 0; i < values; i++) w.put(static_cast<uint32_t>(step & 0xFF), 9);
        return it_block(w.bytes);
    };
    std::string data = block(0x8000, 1) + block(0x1000, 2);
    ASSERT_EQ(load(data, smpf_signed | smpf_it_packed, 0x9000), 0);
    EXPECT_EQ(at(0), 1 << 8);
    EXPECT_EQ(at(0x7FFF), static_cast<int8_t>(0x8000 & 0xFF) << 8);
    EXPECT_EQ(at(0x8000), 2 << 8);  // the second block starts from 0 again
    EXPECT_EQ(at(0x8FFF), static_cast<int8_t>((0x1000 * 2) & 0xFF) * 256);
    std::free(samples[0].data);
    url_close(c, u);

    // Width changes: 9 -> 3 (value 258), 3 -> 5 (announce 4, then 3 bits
    // of 3: 4, not below 3, so 5), then differences -2 and +5.
    bit_writer w;
    w.put(258, 9);
    w.put(4, 3);
    w.put(3, 3);
    // Only the last two writes yield samples. -2 is stored as 30 in five bits and sign-extended;
    // adding 5 to it gives 3.
    w.put(static_cast<uint32_t>(-2) & 31, 5);
    w.put(5, 5);
    ASSERT_EQ(load(it_block(w.bytes), smpf_signed | smpf_it_packed, 2), 0);
    EXPECT_EQ(at(0), -2 * 256);
    EXPECT_EQ(at(1), 3 * 256);
    std::free(samples[0].data);
    url_close(c, u);

    // IT 2.15: the values are summed once more.
    bit_writer d;
    // Differences 1, 1, 1 sum to 1, 2, 3, and these sum to 1, 3, 6.
    for (int i = 0; i < 3; i++) d.put(1, 9);
    ASSERT_EQ(load(it_block(d.bytes), smpf_signed | smpf_it_packed | smpf_delta, 3), 0);
    EXPECT_EQ(at(0), 1 * 256);
    EXPECT_EQ(at(1), 3 * 256);
    EXPECT_EQ(at(2), 6 * 256);
}

TEST_F(SampleLoadTest, ItCompressedSixteenBitAndBadWidths) {
    bit_writer w;
    w.put(1000, 17);
    // The mask keeps bit 16 clear, because at width 17 that bit marks a width change instead of a
    // difference.
    w.put(static_cast<uint32_t>(-3000) & 0xFFFF, 17);
    ASSERT_EQ(load(it_block(w.bytes), smpf_16bit | smpf_signed | smpf_it_packed, 2), 0);
    EXPECT_EQ(at(0), 1000);
    EXPECT_EQ(at(1), -2000);
    std::free(samples[0].data);
    samples[0].data = nullptr;
    url_close(c, u);

    // A width code that wraps to width 0 is bad data.
    bit_writer z;
    // The low 16 bits are 0xFFFF, and one more than that wraps to 0.
    z.put(0x1FFFF, 17);
    z.put(0, 17);
    EXPECT_EQ(load(it_block(z.bytes), smpf_16bit | smpf_signed | smpf_it_packed, 2), 1);
    EXPECT_EQ(lc.error, mlerr_bad_compressed_sample);
    url_close(c, u);
    u = nullptr;
    // So is a width above 9 for 8-bit data.
    bit_writer e;
    // 0xFF plus one asks for width 256.
    e.put(0x1FF, 9);
    e.put(0, 9);
    EXPECT_EQ(load(it_block(e.bytes), smpf_signed | smpf_it_packed, 2), 1);
    EXPECT_EQ(lc.error, mlerr_bad_compressed_sample);
}

}  // namespace
