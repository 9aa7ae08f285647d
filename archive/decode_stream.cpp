// Reading, byte reading, position and closing shared by the text-decoding
// streams.
#include "archive/decode_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Moves past the buffer's contents and decodes the next piece; false at the
// end (which then stays).
bool next_piece(mldn_struct* c, decode_stream* d) {
    // Callers come here only with rptr at end, so the sum kept by decode_tell does not change: beg
    // 1024 and rptr 1024 become 2048 and 0. Once eof is set, further calls add 0.
    d->beg += d->rptr;
    d->rptr = 0;
    d->end = 0;
    if (d->eof) return false;
    // A refill can set decode_end and still return bytes, as qsdecode does, so the flag is tested
    // only after those are used up and the ended reader is not read again.
    if (d->decode_end) {
        d->eof = 1;
        return false;
    }
    int n = d->refill(c, d);
    if (n <= 0) {
        d->eof = 1;
        return false;
    }
    d->end = std::min(n, d->bufsize);
    return true;
}

long decode_read(mldn_struct* c, url_stream* url, void* buff, long n) {
    auto* d = reinterpret_cast<decode_stream*>(url);
    auto* out = static_cast<unsigned char*>(buff);
    long got = 0;
    while (got < n) {
        // A request may span several pieces; the count falls short of n only when the data ends.
        if (d->rptr >= d->end && !next_piece(c, d)) break;
        long k = std::min<long>(n - got, d->end - d->rptr);
        std::memcpy(out + got, d->buf + d->rptr, static_cast<size_t>(k));
        d->rptr += static_cast<int>(k);
        got += k;
    }
    return got;
}

int decode_fgetc(mldn_struct* c, url_stream* url) {
    auto* d = reinterpret_cast<decode_stream*>(url);
    if (d->rptr >= d->end && !next_piece(c, d)) return -1;
    // The buffer is unsigned, so a byte 0xFF comes back as 255 and not as the end mark -1.
    return d->buf[d->rptr++];
}

long decode_tell(mldn_struct*, url_stream* url) {
    auto* d = reinterpret_cast<decode_stream*>(url);
    return d->beg + d->rptr;
}

void decode_close(mldn_struct* c, url_stream* url) {
    auto* d = reinterpret_cast<decode_stream*>(url);
    int save_errno = errno;
    if (d->autoclose && d->reader != nullptr) url_close(c, d->reader);
    // The decode buffer lies inside the same record, so this one call releases both.
    std::free(d);
    errno = save_errno;
}

}  // namespace

void decode_stream_init(decode_stream* d, int type, url_stream* reader, int autoclose,
                        int (*refill)(mldn_struct*, decode_stream*), unsigned char* buf, int bufsize) {
    d->common.type = type;
    d->common.url_read = decode_read;
    d->common.url_gets = nullptr;
    d->common.url_fgetc = decode_fgetc;
    d->common.url_seek = nullptr;
    d->common.url_tell = decode_tell;
    d->common.url_close = decode_close;
    d->reader = reader;
    d->beg = 0;
    // With rptr equal to end, the first read calls refill; opening consumes no input.
    d->rptr = 0;
    d->end = 0;
    d->eof = 0;
    d->decode_end = 0;
    d->autoclose = autoclose;
    d->refill = refill;
    d->buf = buf;
    d->bufsize = bufsize;
}
