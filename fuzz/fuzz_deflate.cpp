// The deflate round trip: the input (after a control byte choosing the level
// and the request sizes) is compressed in pieces and inflated again, and must
// come back as it was.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/arclib.h"
#include "fuzz/fuzz_support.h"

namespace deflate_fuzz {

// Read position over borrowed bytes; pos never passes size, so size - pos cannot wrap.
struct piece_src {
    const uint8_t* data;
    size_t size;
    size_t pos;
    size_t chunk;
};

long piece_read(mldn_struct*, char* buf, long n, void* user) {
    auto* s = static_cast<piece_src*>(user);
    // As chunk is at least 1, a nonzero request gets 0 only once the data is used up.
    size_t k = std::min({static_cast<size_t>(n), s->size - s->pos, s->chunk});
    std::memcpy(buf, s->data + s->pos, k);
    s->pos += k;
    return static_cast<long>(k);
}

}  // namespace deflate_fuzz

extern "C" int FUZZ_ENTRY_POINT(const uint8_t* data, size_t size) {
    using namespace deflate_fuzz;
    if (size < 1 || size > 262144) return 0;
    mldn_struct* c = fuzz_support::context();
    uint8_t ctl = data[0];
    data++;
    size--;
    int level = 1 + ctl % 9;
    long step = 1 + (ctl >> 4) * 997;
    // The fields share bits: ctl 0x2A (42) gives level 7, step 1995 and, with bit 3 set, chunk 4.
    // Without that bit, chunk never limits a read.
    size_t chunk = (ctl & 0x08) ? 1 + ctl % 13 : size + 1;

    piece_src src{data, size, 0, chunk};
    deflate_handler* d = open_deflate_handler(c, piece_read, &src, level);
    if (d == nullptr) std::abort();
    std::string z;
    std::vector<char> buf(static_cast<size_t>(step));
    long n;
    while ((n = zip_deflate(c, d, buf.data(), step)) > 0) {
        if (n > step) std::abort();
        z.append(buf.data(), static_cast<size_t>(n));
    }
    close_deflate_handler(c, d);
    // Empty input must compress to no bytes at all, so there is nothing to inflate.
    if (size == 0) {
        if (!z.empty()) std::abort();
        return 0;
    }

    long back_len = 0;
    void* back = arc_decompress(c, z.data(), static_cast<long>(z.size()), &back_len);
    // The length is compared before the bytes, so memcmp never reads past a shorter result.
    if (back == nullptr || static_cast<size_t>(back_len) != size || std::memcmp(back, data, size) != 0) std::abort();
    std::free(back);
    return 0;
}
