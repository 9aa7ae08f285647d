// The inflater on raw deflate data and the gzip stream on gzip files. The
// first byte chooses the kind and the request sizes. Raw data are decoded
// twice, with two request sizes and two input chunkings, which must give the
// same bytes and the same ending as a plain reference decoder: damage ends
// decoding after the bytes decoded before it, and nothing comes after it.
// The gzip stream reads to its end.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/arclib.h"
#include "core/url.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/inflate_reference.h"

namespace inflate_fuzz {

constexpr size_t OUTPUT_CAP = 8 << 20;

struct fuzz_src {
    const uint8_t* data;
    size_t size;
    size_t pos;
    size_t chunk;
};

long fuzz_read(mldn_struct*, char* buf, long n, void* user) {
    auto* s = static_cast<fuzz_src*>(user);
    size_t k = std::min({static_cast<size_t>(n), s->size - s->pos, s->chunk});
    std::memcpy(buf, s->data + s->pos, k);
    s->pos += k;
    return static_cast<long>(k);
}

// Output and the result that ended it (0 end, -1 error, 1 cut at the cap).
std::pair<std::string, long> inflate_with(mldn_struct* c, const uint8_t* data, size_t size, long step, size_t chunk) {
    fuzz_src src{data, size, 0, chunk};
    inflate_handler* h = open_inflate_handler(c, fuzz_read, &src);
    std::string out;
    std::vector<char> buf(static_cast<size_t>(step));
    long last;
    for (;;) {
        last = zip_inflate(c, h, buf.data(), step);
        if (last <= 0) break;
        if (last > step) std::abort();
        out.append(buf.data(), static_cast<size_t>(last));
        if (out.size() > OUTPUT_CAP) {
            last = 1;
            break;
        }
    }
    // Once ended, it stays ended.
    if (last <= 0 && zip_inflate(c, h, buf.data(), step) != last) std::abort();
    const uint8_t* rest;
    long rest_len;
    inflate_unused_input(h, &rest, &rest_len);
    if (last == 0 && (rest_len < 0 || static_cast<size_t>(rest_len) > size)) std::abort();
    close_inflate_handler(c, h);
    return {out, last};
}

}  // namespace inflate_fuzz

extern "C" int FUZZ_ENTRY_POINT(const uint8_t* data, size_t size) {
    using namespace inflate_fuzz;
    if (size < 1 || size > 65536) return 0;
    mldn_struct* c = fuzz_support::context();
    uint8_t ctl = data[0];
    data++;
    size--;
    if ((ctl & 1) == 0) {
        auto a = inflate_with(c, data, size, 65536, size + 1);
        auto b = inflate_with(c, data, size, 1 + (ctl >> 1) % 61, 1 + (ctl >> 3) % 7);
        inflate_reference::result ref = inflate_reference::inflate(data, size, OUTPUT_CAP);
        for (const auto& got : {a, b}) {
            if (got.second == 1 || ref.last == 1) {
                // Cut at the cap: compare what both produced.
                size_t n = std::min(got.first.size(), ref.out.size());
                if (got.first.compare(0, n, ref.out, 0, n) != 0) std::abort();
            } else if (got.first != ref.out || got.second != ref.last) {
                std::abort();
            }
        }
        return 0;
    }
    char* mem = static_cast<char*>(std::malloc(size == 0 ? 1 : size));
    if (size != 0) std::memcpy(mem, data, size);
    url_stream* u = url_mem_open(c, mem, static_cast<long>(size), 1);
    if (u == nullptr) return 0;
    if (skip_gzip_header(c, u) != ARC_DEFLATE_CODE) {
        url_close(c, u);
        return 0;
    }
    url_stream* z = url_gzip_open(c, u, "fuzz.gz", 1);
    if (z == nullptr) return 0;
    long step = 1 + (ctl >> 1) * 64;
    std::vector<char> buf(static_cast<size_t>(step));
    size_t total = 0;
    long n;
    while ((n = url_read(c, z, buf.data(), step)) > 0 && total < OUTPUT_CAP) total += static_cast<size_t>(n);
    if (n <= 0 && url_tell(c, z) != static_cast<long>(total)) std::abort();
    url_close(c, z);
    return 0;
}
