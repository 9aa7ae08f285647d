// LHa decompression, every method. The first byte picks the method and the
// size of the reads, the next three the declared size (up to 256 KiB); the rest
// is the compressed data. The output must stay within the declared size,
// and reading in pieces must give what one large read gives.
#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/unlzh.h"
#include "fuzz/fuzz_support.h"

namespace {

struct unlzh_source {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

long unlzh_source_read(mldn_struct*, char* buf, long n, void* user) {
    auto* s = static_cast<unlzh_source*>(user);
    size_t k = std::min(static_cast<size_t>(n), s->size - s->pos);
    std::memcpy(buf, s->data + s->pos, k);
    s->pos += k;
    return static_cast<long>(k);
}

const char* const unlzh_methods[] = {"-lh0-", "-lh1-", "-lh2-", "-lh3-", "-lh4-", "-lh5-", "-lzs-", "-lz5-",
                               "-lz4-", "-lhd-", "-lh6-", "-lh7-"};

std::string unlzh_all(mldn_struct* c, const char* method, const uint8_t* data, size_t size, long origsize,
                   long piece, long* last) {
    unlzh_source src{data, size, 0};
    std::string out;
    unlzh_handler* h = open_unlzh_handler(c, unlzh_source_read, method, static_cast<long>(size), origsize, &src);
    if (h == nullptr) return out;
    std::string buf(static_cast<size_t>(piece), '\0');
    long n;
    while ((n = unlzh(c, h, buf.data(), piece)) > 0) {
        if (n > piece) std::abort();
        out.append(buf.data(), static_cast<size_t>(n));
    }
    *last = n;
    close_unlzh_handler(c, h);
    return out;
}

}  // namespace

extern "C" int FUZZ_ENTRY_POINT(const uint8_t* data, size_t size) {
    if (size < 4 || size > 65536) return 0;
    mldn_struct* c = fuzz_support::context();
    const char* method = unlzh_methods[(data[0] & 15) % 12];
    long piece = 1 + (data[0] >> 4) * 409;
    long origsize = (data[1] | data[2] << 8 | data[3] << 16) & 0x3FFFF;
    data += 4;
    size -= 4;
    long last_whole = 0, last_pieces = 0;
    std::string whole = unlzh_all(c, method, data, size, origsize, 1 << 20, &last_whole);
    if (whole.size() > static_cast<size_t>(origsize)) std::abort();
    std::string pieces = unlzh_all(c, method, data, size, origsize, piece, &last_pieces);
    if (pieces != whole || last_pieces != last_whole) std::abort();
    return 0;
}
