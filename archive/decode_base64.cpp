// base64 (RFC 2045) decoding stream. Bytes outside the alphabet (line ends,
// spaces, anything a mail program added) are ignored as the RFC asks; "="
// or the end of the input ends the data.
#include <array>
#include <cstddef>
#include <cstdint>

#include "archive/decode_stream.h"

namespace {

struct b64_stream {
    decode_stream d;
    unsigned char decodebuf[255];  // 85 groups of three bytes
};

// 0..63 for the alphabet, -1 for "=", -2 for every other byte.
constexpr std::array<int8_t, 256> make_b64_table() {
    std::array<int8_t, 256> v{};
    for (auto& x : v) x = -2;
    for (int i = 0; i < 26; i++) {
        v['A' + i] = static_cast<int8_t>(i);
        v['a' + i] = static_cast<int8_t>(26 + i);
    }
    for (int i = 0; i < 10; i++) v['0' + i] = static_cast<int8_t>(52 + i);
    v['+'] = 62;
    v['/'] = 63;
    v['='] = -1;
    return v;
}
constexpr std::array<int8_t, 256> b64_decode_table = make_b64_table();

// The next value of the alphabet, or -1 at "=" or the end of the input.
int b64getchar(mldn_struct* c, decode_stream* d) {
    for (;;) {
        int ch = decode_getc(c, d);
        if (ch < 0) return -1;
        int v = b64_decode_table[static_cast<size_t>(ch)];
        if (v != -2) return v;
    }
}

int b64decode(mldn_struct* c, decode_stream* d) {
    unsigned char* out = d->buf;
    int n = 0;
    while (n + 3 <= d->bufsize) {
        int c1 = b64getchar(c, d);
        int c2 = c1 < 0 ? -1 : b64getchar(c, d);
        if (c2 < 0) {
            d->decode_end = 1;
            break;
        }
        out[n++] = static_cast<unsigned char>(c1 << 2 | c2 >> 4);
        int c3 = b64getchar(c, d);
        if (c3 < 0) {
            d->decode_end = 1;
            break;
        }
        out[n++] = static_cast<unsigned char>(c2 << 4 | c3 >> 2);
        int c4 = b64getchar(c, d);
        if (c4 < 0) {
            d->decode_end = 1;
            break;
        }
        out[n++] = static_cast<unsigned char>(c3 << 6 | c4);
    }
    return n;
}

}  // namespace

url_stream* url_b64decode_open(mldn_struct* c, url_stream* reader, int autoclose) {
    auto* s = reinterpret_cast<b64_stream*>(alloc_url(c, sizeof(b64_stream)));
    decode_stream_init(&s->d, url_type_b64decode, reader, autoclose, b64decode, s->decodebuf,
                       static_cast<int>(sizeof s->decodebuf));
    return &s->d.common;
}
