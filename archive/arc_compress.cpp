// Whole-block compression: a memory block deflated or inflated into a new
// block, through the pull interfaces of the deflater and the inflater; and
// the deflated copy of data pulled from a read function, which holds only
// the compressed bytes however much the data expand.
#include <cstdlib>
#include <cstring>

#include "archive/arclib.h"
#include "core/common.h"

namespace {

struct block_source {
    const char* data;
    long left;
};

long block_read(mldn_struct*, char* buf, long n, void* user_val) {
    auto* s = static_cast<block_source*>(user_val);
    if (n > s->left) n = s->left;
    if (n <= 0) return 0;
    std::memcpy(buf, s->data, static_cast<size_t>(n));
    s->data += n;
    s->left -= n;
    return n;
}

// Runs a decoder step function into a buffer that doubles as it fills; it
// grows through the large-allocation path, so no block size meets the
// single-request cap. None when nothing came out.
template <typename Step>
void* collect(mldn_struct* c, Step step, long* out_len) {
    long cap = 1024, len = 0;
    auto* out = static_cast<char*>(safe_large_malloc(c, static_cast<size_t>(cap)));
    for (;;) {
        termination_point(c);  // the block is in memory: no read passes one
        long n = step(out + len, cap - len);
        if (n <= 0) break;
        len += n;
        if (len == cap) {
            auto* bigger = static_cast<char*>(safe_large_malloc(c, static_cast<size_t>(cap) * 2));
            std::memcpy(bigger, out, static_cast<size_t>(len));
            std::free(out);
            out = bigger;
            cap *= 2;
        }
    }
    if (len == 0) {
        std::free(out);
        out = nullptr;
    }
    if (out_len != nullptr) *out_len = len;
    return out;
}

// Deflates everything read_func delivers into a new block (caller frees),
// none when nothing came out.
void* compress_stream(mldn_struct* c, arc_read_func read_func, void* user_val, int compress_level,
                      long* compressed_size) {
    if (compressed_size != nullptr) *compressed_size = 0;
    zip_module* z = c->arclib->zip;
    deflate_handler* h = z->open_deflate_handler(c, read_func, user_val, compress_level);
    if (h == nullptr) return nullptr;
    void* out = collect(c, [&](char* p, long n) { return z->zip_deflate(c, h, p, n); }, compressed_size);
    z->close_deflate_handler(c, h);
    return out;
}

}  // namespace

void* arc_compress(mldn_struct* c, void* buff, long bufsiz, int compress_level, long* compressed_size) {
    block_source src{static_cast<const char*>(buff), bufsiz > 0 ? bufsiz : 0};
    return compress_stream(c, block_read, &src, compress_level, compressed_size);
}

void* arc_decompress(mldn_struct* c, void* buff, long bufsiz, long* decompressed_size) {
    if (decompressed_size != nullptr) *decompressed_size = 0;
    block_source src{static_cast<const char*>(buff), bufsiz > 0 ? bufsiz : 0};
    zip_module* z = c->arclib->zip;
    inflate_handler* h = z->open_inflate_handler(c, block_read, &src);
    if (h == nullptr) return nullptr;
    void* out = collect(c, [&](char* p, long n) { return z->zip_inflate(c, h, p, n); }, decompressed_size);
    z->close_inflate_handler(c, h);
    return out;
}
