// Explode (zip method 6). The first byte picks the method (low two bits)
// and the size of the reads, the next three the declared size (up to
// 1 MiB); the rest is the imploded data. The output must stay within the
// declared size, and reading in pieces must give what one large read gives.
#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/explode.h"
#include "fuzz/fuzz_support.h"

namespace {

struct explode_source {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

long explode_source_read(mldn_struct*, char* buf, long n, void* user) {
    auto* s = static_cast<explode_source*>(user);
    size_t k = std::min(static_cast<size_t>(n), s->size - s->pos);
    std::memcpy(buf, s->data + s->pos, k);
    s->pos += k;
    return static_cast<long>(k);
}

std::string explode_all(mldn_struct* c, int method, const uint8_t* data, size_t size, long origsize, long piece,
                        long* last) {
    explode_source src{data, size, 0};
    std::string out;
    explode_handler* h = open_explode_handler(c, explode_source_read, method, static_cast<long>(size), origsize, &src);
    if (h == nullptr) std::abort();
    std::string buf(static_cast<size_t>(piece), '\0');
    long n;
    while ((n = explode(c, h, buf.data(), piece)) > 0) {
        if (n > piece) std::abort();
        out.append(buf.data(), static_cast<size_t>(n));
    }
    *last = n;
    close_explode_handler(c, h);
    return out;
}

}  // namespace

extern "C" int FUZZ_ENTRY_POINT(const uint8_t* data, size_t size) {
    if (size < 4 || size > 65536) return 0;
    mldn_struct* c = fuzz_support::context();
    int method = data[0] & 3;
    long piece = 1 + (data[0] >> 2) * 131;
    long origsize = (data[1] | data[2] << 8 | data[3] << 16) & 0xFFFFF;
    data += 4;
    size -= 4;
    long last_whole = 0, last_pieces = 0;
    std::string whole = explode_all(c, method, data, size, origsize, 1 << 20, &last_whole);
    if (whole.size() > static_cast<size_t>(origsize)) std::abort();
    std::string pieces = explode_all(c, method, data, size, origsize, piece, &last_pieces);
    if (pieces != whole || last_pieces != last_whole) std::abort();
    return 0;
}
