// BinHex 4.0 decoding stream. The caller stands the reader behind the
// opening ":". Characters give six bits each; the bytes they make are run-
// length coded (0x90 n repeats the byte before it to n copies in all, 0x90 0
// is a plain 0x90); the expanded bytes hold a header, the data fork and the
// resource fork, each followed by a CRC. The stream delivers a MacBinary
// image (128-byte header, each fork padded with zeros to a multiple of 128)
// or, when asked, the data fork alone. CRCs are not checked.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "archive/decode_stream.h"

namespace {

constexpr int RLE_MARK = 0x90;

enum hqx_stage { stage_header, stage_data, stage_data_pad, stage_rsrc, stage_rsrc_pad, stage_done };

struct hqx_stream {
    decode_stream d;
    unsigned char decodebuf[256];
    // Six-bit groups: up to three decoded bytes waiting, and whether the
    // text has ended (":" or the end of the reader).
    unsigned char group[3];
    int group_len;
    int group_pos;
    int text_end;
    // Run-length expansion: the byte a run repeats and the copies left.
    int last_byte;
    int repeat;
    // Where the image stands.
    int stage;
    uint32_t data_len;
    uint32_t rsrc_len;
    uint32_t rest;  // bytes of the current section still to deliver
    int dataonly;
};

// 0..63 for the 64 characters of the format, -1 for ":", -2 otherwise.
constexpr std::array<int8_t, 256> make_hqx_table() {
    constexpr const char* alphabet = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
    std::array<int8_t, 256> v{};
    for (auto& x : v) x = -2;
    for (int i = 0; i < 64; i++) v[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
    v[':'] = -1;
    return v;
}
constexpr std::array<int8_t, 256> hqx_decode_table = make_hqx_table();

// The next character's value, or -1 at the end of the text. Line ends and
// other bytes outside the alphabet are passed over.
int hqxgetchar(mldn_struct* c, hqx_stream* s) {
    for (;;) {
        int ch = decode_getc(c, &s->d);
        if (ch < 0) return -1;
        int v = hqx_decode_table[static_cast<size_t>(ch)];
        if (v != -2) return v;
    }
}

// Decodes the next group of four characters; false when no byte came.
bool hqxdecode_chunk(mldn_struct* c, hqx_stream* s) {
    s->group_len = 0;
    s->group_pos = 0;
    if (s->text_end) return false;
    int v[4];
    int k = 0;
    for (; k < 4; k++) {
        v[k] = hqxgetchar(c, s);
        if (v[k] < 0) break;
    }
    if (k < 4) s->text_end = 1;
    if (k >= 2) s->group[s->group_len++] = static_cast<unsigned char>(v[0] << 2 | v[1] >> 4);
    if (k >= 3) s->group[s->group_len++] = static_cast<unsigned char>(v[1] << 4 | v[2] >> 2);
    if (k >= 4) s->group[s->group_len++] = static_cast<unsigned char>(v[2] << 6 | v[3]);
    return s->group_len > 0;
}

// A decoded byte before run-length expansion, -1 at the end.
int hqx_raw_byte(mldn_struct* c, hqx_stream* s) {
    if (s->group_pos >= s->group_len && !hqxdecode_chunk(c, s)) return -1;
    return s->group[s->group_pos++];
}

// The next byte of the expanded stream, -1 at the end.
int hqx_byte(mldn_struct* c, hqx_stream* s) {
    for (;;) {
        if (s->repeat > 0) {
            s->repeat--;
            return s->last_byte;
        }
        int b = hqx_raw_byte(c, s);
        if (b < 0) return -1;
        if (b != RLE_MARK) {
            s->last_byte = b;
            return b;
        }
        int n = hqx_raw_byte(c, s);
        if (n < 0) return -1;
        if (n == 0) {
            s->last_byte = RLE_MARK;
            return RLE_MARK;
        }
        // The byte before the mark was one copy of the run already.
        s->repeat = n - 1;
    }
}

uint32_t convert_int32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Reads the BinHex header and writes the MacBinary header into the buffer
// (unless only the data fork is wanted). Returns the bytes written, -1 when
// the header is cut short.
int hqxdecode_header(mldn_struct* c, hqx_stream* s) {
    int n = hqx_byte(c, s);
    if (n < 0) return -1;
    unsigned char name[255];
    for (int i = 0; i < n; i++) {
        int b = hqx_byte(c, s);
        if (b < 0) return -1;
        name[i] = static_cast<unsigned char>(b);
    }
    // version, type, creator, flags, data length, resource length, CRC
    unsigned char rest[1 + 4 + 4 + 2 + 4 + 4 + 2];
    for (unsigned char& r : rest) {
        int b = hqx_byte(c, s);
        if (b < 0) return -1;
        r = static_cast<unsigned char>(b);
    }
    s->data_len = convert_int32(rest + 11);
    s->rsrc_len = convert_int32(rest + 15);
    if (s->dataonly) return 0;
    unsigned char* h = s->d.buf;
    std::memset(h, 0, 128);
    int name_len = std::min(n, 63);  // the MacBinary name field holds 63
    h[1] = static_cast<unsigned char>(name_len);
    std::memcpy(h + 2, name, static_cast<size_t>(name_len));
    std::memcpy(h + 65, rest + 1, 4);  // type
    std::memcpy(h + 69, rest + 5, 4);  // creator
    std::memcpy(h + 73, rest + 9, 2);  // flags
    std::memcpy(h + 83, rest + 11, 4);  // data fork length
    std::memcpy(h + 87, rest + 15, 4);  // resource fork length
    return 128;
}

uint32_t padding(uint32_t len) { return (128 - len % 128) % 128; }

// Delivers up to room bytes of the current fork into out; false when the
// text ended inside it.
bool copy_fork(mldn_struct* c, hqx_stream* s, unsigned char* out, int room, int* n) {
    while (*n < room && s->rest > 0) {
        int b = hqx_byte(c, s);
        if (b < 0) return false;
        out[(*n)++] = static_cast<unsigned char>(b);
        s->rest--;
    }
    return true;
}

void skip_crc(mldn_struct* c, hqx_stream* s) {
    hqx_byte(c, s);
    hqx_byte(c, s);
}

int hqxdecode(mldn_struct* c, decode_stream* d) {
    auto* s = reinterpret_cast<hqx_stream*>(d);
    unsigned char* out = d->buf;
    int room = d->bufsize;
    int n = 0;
    while (n < room) {
        switch (s->stage) {
            case stage_header: {
                int h = hqxdecode_header(c, s);
                if (h < 0) {
                    s->stage = stage_done;
                    return n;
                }
                n += h;
                s->rest = s->data_len;
                s->stage = stage_data;
                break;
            }
            case stage_data:
                if (!copy_fork(c, s, out, room, &n)) {
                    s->stage = stage_done;
                    return n;
                }
                if (s->rest > 0) return n;
                if (s->dataonly) {
                    s->stage = stage_done;
                    return n;
                }
                skip_crc(c, s);
                s->rest = padding(s->data_len);
                s->stage = stage_data_pad;
                break;
            case stage_data_pad:
            case stage_rsrc_pad: {
                int k = static_cast<int>(std::min<uint32_t>(s->rest, static_cast<uint32_t>(room - n)));
                std::memset(out + n, 0, static_cast<size_t>(k));
                n += k;
                s->rest -= static_cast<uint32_t>(k);
                if (s->rest > 0) return n;
                if (s->stage == stage_rsrc_pad) {
                    s->stage = stage_done;
                    return n;
                }
                s->rest = s->rsrc_len;
                s->stage = stage_rsrc;
                break;
            }
            case stage_rsrc:
                if (!copy_fork(c, s, out, room, &n)) {
                    s->stage = stage_done;
                    return n;
                }
                if (s->rest > 0) return n;
                s->rest = padding(s->rsrc_len);
                s->stage = stage_rsrc_pad;
                break;
            default:
                return n;
        }
    }
    return n;
}

}  // namespace

url_stream* url_hqxdecode_open(mldn_struct* c, url_stream* reader, int dataonly, int autoclose) {
    auto* s = reinterpret_cast<hqx_stream*>(alloc_url(c, sizeof(hqx_stream)));
    decode_stream_init(&s->d, url_type_hqxdecode, reader, autoclose, hqxdecode, s->decodebuf,
                       static_cast<int>(sizeof s->decodebuf));
    s->stage = stage_header;
    s->dataonly = dataonly;
    return &s->d.common;
}
