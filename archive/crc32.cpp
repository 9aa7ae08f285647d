// CRC-32 as gzip and zip use it (reflected polynomial 0xEDB88320), eight
// bytes per step through eight tables.
#include <bit>
#include <cstring>

#include "archive/arclib.h"

namespace {

// Tables filled once at static initialization serve arc_crc32, which takes whole eight-byte blocks
// first and the last 0 to 7 bytes singly.
struct crc_tables {
    uint32_t t[8][256];
    crc_tables() {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][i] = c;
        }
        // t[k][i] is the effect of byte i followed by k zero bytes, so row k needs row k - 1
        // complete for that i.
        for (uint32_t i = 0; i < 256; i++)
            for (int k = 1; k < 8; k++) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xff];
    }
};

const crc_tables tables;
static_assert(std::endian::native == std::endian::little, "the eight-byte step reads little-endian words");

}  // namespace

uint32_t arc_crc32(uint32_t crc, const void* data, long n) {
    const auto* p = static_cast<const uint8_t*>(data);
    const auto& t = tables.t;
    // Undoes the inversion made on return, so calls chain over split data and n == 0 returns crc
    // unchanged.
    uint32_t c = ~crc;
    while (n >= 8) {
        uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + 4, 4);
        lo ^= c;
        // The earliest byte has seven bytes after it, hence t[7]; the last has none, hence t[0].
        c = t[7][lo & 0xff] ^ t[6][(lo >> 8) & 0xff] ^ t[5][(lo >> 16) & 0xff] ^ t[4][lo >> 24] ^
            t[3][hi & 0xff] ^ t[2][(hi >> 8) & 0xff] ^ t[1][(hi >> 16) & 0xff] ^ t[0][hi >> 24];
        p += 8;
        n -= 8;
    }
    while (n-- > 0) c = t[0][(c ^ *p++) & 0xff] ^ (c >> 8);
    return ~c;
}
