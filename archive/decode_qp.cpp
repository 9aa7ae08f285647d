// quoted-printable decoding stream: "=" and two hexadecimal digits make a
// byte, "=" at the end of a line joins it to the next, every other byte
// stands for itself.
#include "archive/decode_stream.h"

namespace {

struct qs_stream {
    decode_stream d;
    unsigned char decodebuf[1024];
};

// Only upper-case digits count, as the encoding writes them; any other
// character counts 0.
int hex_digit(int ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return 0;
}

int qsdecode(mldn_struct* c, decode_stream* d) {
    unsigned char* out = d->buf;
    int n = 0;
    while (n < d->bufsize) {
        int ch = decode_getc(c, d);
        if (ch < 0) {
            d->decode_end = 1;
            break;
        }
        if (ch != '=') {
            out[n++] = static_cast<unsigned char>(ch);
            continue;
        }
        // An escape; "=\r=" starts another one.
        for (;;) {
            int hi = decode_getc(c, d);
            if (hi < 0) {
                d->decode_end = 1;
                return n;
            }
            if (hi == '\n') break;  // soft line break
            if (hi == '\r') {
                int next = decode_getc(c, d);
                if (next < 0) {
                    d->decode_end = 1;
                    return n;
                }
                if (next == '\n') break;
                if (next == '=') continue;
                out[n++] = static_cast<unsigned char>(next);
                break;
            }
            int lo = decode_getc(c, d);
            if (lo < 0) {
                d->decode_end = 1;
                return n;
            }
            out[n++] = static_cast<unsigned char>(hex_digit(hi) * 16 + hex_digit(lo));
            break;
        }
    }
    return n;
}

}  // namespace

url_stream* url_qsdecode_open(mldn_struct* c, url_stream* reader, int autoclose) {
    auto* s = reinterpret_cast<qs_stream*>(alloc_url(c, sizeof(qs_stream)));
    decode_stream_init(&s->d, url_type_qsdecode, reader, autoclose, qsdecode, s->decodebuf,
                       static_cast<int>(sizeof s->decodebuf));
    return &s->d.common;
}
