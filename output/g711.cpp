// G.711 u-law and A-law tables, built at compile time, and the table-driven
// converters between 8-bit codes and linear samples.
#include <array>
#include <cstdint>

#include "output/output.h"

namespace {

// Value of a 14-bit two's-complement table index.
constexpr int index_value(int i) { return i < 0x2000 ? i : i - 0x4000; }

// The sign goes into the mask; s is the first segment whose limit 64 << s exceeds the biased
// magnitude, and the four bits below the leading bit complete the code. For v = 100, m is 133, s
// is 2 and 133 >> 3 is 16, whose low four bits are 0: 0x20 ^ 0xFF = 0xDF.
constexpr uint8_t ulaw_code14(int v) {
    int mask = v >= 0 ? 0xFF : 0x7F;
    int m = v >= 0 ? v : -v;
    if (m > 8159) m = 8159;
    // The bias keeps m at 33 or more, so even segment 0 has a leading bit (32) for the & 0x0F to
    // drop.
    m += 33;
    for (int s = 0; s < 8; s++)
        if (m < (64 << s)) return static_cast<uint8_t>(((s << 4) | ((m >> (s + 1)) & 0x0F)) ^ mask);
    return static_cast<uint8_t>(0x7F ^ mask);
}

// Works on half the magnitude and without a bias, so segments 0 and 1 have the same step and both
// shift by one. For v = 100, m is 50, s is 1 and the low four bits of 25 are 9: 0x19 ^ 0xD5 =
// 0xCC.
constexpr uint8_t alaw_code14(int v) {
    int mask = v >= 0 ? 0xD5 : 0x55;
    int m = (v >= 0 ? 4 * v : -4 * v) >> 3;
    for (int s = 0; s < 8; s++)
        if (m < (32 << s)) return static_cast<uint8_t>(((s << 4) | ((s < 2 ? m >> 1 : m >> s) & 0x0F)) ^ mask);
    // Only v = -8192 gets here, its m of 4096 being one past the last segment; it shares the
    // lowest code, 0x2A.
    return static_cast<uint8_t>(0x7F ^ mask);
}

// Undoes ulaw_code14 on the 16-bit scale, where the bias of 33 becomes 0x84 (4 * 33). Code 0xDF
// gives u = 0x20, then 132 << 2 = 528, less 132 is 396, for an input of 400.
constexpr int16_t ulaw_decode(int code) {
    int u = ~code & 0xFF;
    int t = ((u & 0x0F) << 3) + 0x84;
    t <<= (u & 0x70) >> 4;
    return static_cast<int16_t>((u & 0x80) ? (0x84 - t) : (t - 0x84));
}

constexpr int16_t alaw_decode(int code) {
    int a = (code ^ 0x55) & 0xFF;
    int t = (a & 0x0F) << 4;
    int seg = (a & 0x70) >> 4;
    // The added 8 puts the result in the middle of its step: 0xCC becomes 0x99, segment 1, and 144
    // + 264 = 408 for inputs 400 to 415. No code decodes to 0; the nearest are 8 and -8.
    if (seg == 0)
        t += 8;
    else
        t = (t + 0x108) << (seg - 1);
    return static_cast<int16_t>((a & 0x80) ? t : -t);
}

// The code of a 16-bit sample through a 14-bit table.
template <typename T>
constexpr uint8_t code16(const T& table, int s16) {
    // The unsigned cast keeps the index within 0 to 0x3FFF: -4 is 0xFFFC, index 0x3FFF, which
    // index_value reads as -1.
    return table[static_cast<uint16_t>(static_cast<int16_t>(s16)) >> 2];
}

template <typename F>
constexpr std::array<uint8_t, 16384> make14(F f) {
    std::array<uint8_t, 16384> t{};
    for (int i = 0; i < 16384; i++) t[i] = f(index_value(i));
    return t;
}

}  // namespace

constexpr std::array<uint8_t, 16384> s2u_table = make14(ulaw_code14);
constexpr std::array<uint8_t, 16384> s2a_table = make14(alaw_code14);

constexpr std::array<int16_t, 256> u2s_table = [] {
    std::array<int16_t, 256> t{};
    for (int i = 0; i < 256; i++) t[i] = ulaw_decode(i);
    return t;
}();
constexpr std::array<int16_t, 256> a2s_table = [] {
    std::array<int16_t, 256> t{};
    for (int i = 0; i < 256; i++) t[i] = alaw_decode(i);
    return t;
}();
// Decoded values divided by 256, truncated toward zero.
constexpr std::array<uint8_t, 256> u2c_table = [] {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; i++) t[i] = static_cast<uint8_t>(static_cast<int8_t>(u2s_table[i] / 256));
    return t;
}();
constexpr std::array<uint8_t, 256> a2c_table = [] {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; i++) t[i] = static_cast<uint8_t>(static_cast<int8_t>(a2s_table[i] / 256));
    return t;
}();
// Indexed by the signed 8-bit value's byte.
constexpr std::array<uint8_t, 256> c2u_table = [] {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; i++) t[i] = code16(s2u_table, static_cast<int8_t>(i) * 256);
    return t;
}();
constexpr std::array<uint8_t, 256> c2a_table = [] {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; i++) t[i] = code16(s2a_table, static_cast<int8_t>(i) * 256);
    return t;
}();
constexpr std::array<uint8_t, 256> u2a_table = [] {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; i++) t[i] = code16(s2a_table, u2s_table[i]);
    return t;
}();
// Passing through the 16-bit value means a round trip can change a code: u-law 0xFF (0) becomes
// A-law 0xD5, which decodes to 8 and returns as 0xFE.
constexpr std::array<uint8_t, 256> a2u_table = [] {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; i++) t[i] = code16(s2u_table, a2s_table[i]);
    return t;
}();

namespace {
// One element at a time through a table; unrolled by ten. The destination
// may be the source when its element is not wider.
template <typename In, typename Out, typename F>
void convert_unrolled(const In* from, Out* to, int32_t n, F f) {
    // With n = 23, two passes convert 0 to 19 and the tail loop the last three; zero or a negative
    // n converts nothing.
    int32_t i = 0;
    for (; i + 10 <= n; i += 10) {
        to[i] = f(from[i]);
        to[i + 1] = f(from[i + 1]);
        to[i + 2] = f(from[i + 2]);
        to[i + 3] = f(from[i + 3]);
        to[i + 4] = f(from[i + 4]);
        to[i + 5] = f(from[i + 5]);
        to[i + 6] = f(from[i + 6]);
        to[i + 7] = f(from[i + 7]);
        to[i + 8] = f(from[i + 8]);
        to[i + 9] = f(from[i + 9]);
    }
    for (; i < n; i++) to[i] = f(from[i]);
}
}  // namespace

void convert_u2c(const uint8_t* from, int8_t* to, int32_t n) {
    convert_unrolled(from, to, n, [](uint8_t x) { return static_cast<int8_t>(u2c_table[x]); });
}
void convert_c2u(const int8_t* from, uint8_t* to, int32_t n) {
    convert_unrolled(from, to, n, [](int8_t x) { return c2u_table[static_cast<uint8_t>(x)]; });
}
void convert_a2c(const uint8_t* from, int8_t* to, int32_t n) {
    convert_unrolled(from, to, n, [](uint8_t x) { return static_cast<int8_t>(a2c_table[x]); });
}
void convert_c2a(const int8_t* from, uint8_t* to, int32_t n) {
    convert_unrolled(from, to, n, [](int8_t x) { return c2a_table[static_cast<uint8_t>(x)]; });
}
// Needs separate buffers: each result takes two bytes, so in place the first store would overwrite
// the second code before it is read.
void convert_u2s(const uint8_t* from, int16_t* to, int32_t n) {
    convert_unrolled(from, to, n, [](uint8_t x) { return u2s_table[x]; });
}
void convert_s2u(const int16_t* from, uint8_t* to, int32_t n) {
    convert_unrolled(from, to, n, [](int16_t x) { return s2u_table[static_cast<uint16_t>(x) >> 2]; });
}
void convert_a2s(const uint8_t* from, int16_t* to, int32_t n) {
    convert_unrolled(from, to, n, [](uint8_t x) { return a2s_table[x]; });
}
void convert_s2a(const int16_t* from, uint8_t* to, int32_t n) {
    convert_unrolled(from, to, n, [](int16_t x) { return s2a_table[static_cast<uint16_t>(x) >> 2]; });
}
void convert_u2a(const uint8_t* from, uint8_t* to, int32_t n) {
    convert_unrolled(from, to, n, [](uint8_t x) { return u2a_table[x]; });
}
void convert_a2u(const uint8_t* from, uint8_t* to, int32_t n) {
    convert_unrolled(from, to, n, [](uint8_t x) { return a2u_table[x]; });
}
