// Explode: zip method 6 (PKWARE's implode). Up to three Shannon-Fano code
// trees sent as run-length coded bit lengths, then a literal/match flag bit
// per item, literals coded by the literal tree (or raw bytes without one),
// matches as raw low distance bits, a coded distance and a coded length
// over a 4 KiB or 8 KiB dictionary. The codes are stored bit-inverted, so
// the decoding tables of inflate's builder serve with complemented bits.
//
// A member stops at its declared size (a last match is cut there) and at
// the end of its compressed data, which reads as an error: decoding never
// goes on with made-up bits.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/explode.h"

#include "core/mblock.h"

namespace {

constexpr int WSIZE = 0x8000;
constexpr int INBUF = 0x8000;

// Match length bases without and with a literal tree, the extra bits after
// a length code (code 63 takes 8 more), distance bases of both windows.
struct explode_tables {
    uint16_t cplen2[64], cplen3[64], extra[64], cpdist4[64], cpdist8[64];
    constexpr explode_tables() : cplen2(), cplen3(), extra(), cpdist4(), cpdist8() {
        for (int i = 0; i < 64; i++) {
            cplen2[i] = static_cast<uint16_t>(i + 2);
            cplen3[i] = static_cast<uint16_t>(i + 3);
            extra[i] = i == 63 ? 8 : 0;
            cpdist4[i] = static_cast<uint16_t>(64 * i + 1);
            cpdist8[i] = static_cast<uint16_t>(128 * i + 1);
        }
    }
};
constexpr explode_tables tables;

}  // namespace

struct explode_handler {
    void* user_val;
    arc_read_func read_func;
    int method;  // 0 literal tree, 8 KiB; 1 literal tree, 4 KiB; 2 no literal tree, 8 KiB; 3 no literal tree, 4 KiB
    int started;
    int failed;  // the trees were unusable, a code was invalid or the data ran out
    int finished;
    int in_count;
    int in_pos;
    int pad_bytes;  // bytes made up past the end of the input
    uint32_t bit_buffer;  // the next bits, lowest first
    int bit_count;
    huft* literal_table;
    huft* length_table;
    huft* distance_table;
    int literal_bits;
    int length_bits;
    int distance_bits;
    int pending_length;  // the rest of a match that did not fit the caller's buffer
    int pending_source;
    int window_pos;
    int64_t remaining;  // bytes still to produce
    int64_t compressed_size;
    unsigned code_lengths[256];
    mblock_list table_pool;
    uint8_t in_buffer[INBUF];
    uint8_t window[WSIZE];
};

namespace {

// Standard input, for a handler opened without a read function.
long default_read_func(mldn_struct*, char* buf, long size, void*) {
    size_t n = std::fread(buf, 1, static_cast<size_t>(size), stdin);
    return n == 0 ? -1 : static_cast<long>(n);
}

int fill_inbuf(mldn_struct* c, explode_handler* h) {
    h->in_count = 0;
    while (h->in_count < INBUF) {
        long r = h->read_func(c, reinterpret_cast<char*>(h->in_buffer) + h->in_count, INBUF - h->in_count,
                              h->user_val);
        if (r <= 0) break;
        h->in_count += static_cast<int>(std::min<long>(r, INBUF - h->in_count));
    }
    if (h->in_count == 0) return -1;
    h->in_pos = 1;
    return h->in_buffer[0];
}

// Makes sure n bits (n <= 24) are in the bit buffer; past the end of the
// input they are 1 bits.
inline void need_bits(mldn_struct* c, explode_handler* h, int n) {
    while (h->bit_count < n) {
        int b = h->in_pos < h->in_count ? h->in_buffer[h->in_pos++] : fill_inbuf(c, h);
        if (b < 0) {
            b = 0xFF;
            h->pad_bytes++;
        }
        h->bit_buffer |= static_cast<uint32_t>(b) << h->bit_count;
        h->bit_count += 8;
    }
}

inline void dump_bits(explode_handler* h, int n) {
    h->bit_buffer >>= n;
    h->bit_count -= n;
}

inline uint32_t mask(int n) { return (1u << n) - 1; }

// True when a decoded item used bits made up past the end of the input.
inline bool past_end(const explode_handler* h) { return h->pad_bytes * 8 > h->bit_count; }

// Decodes one code through a table (complemented bits); none for an
// invalid code.
const huft* decode(mldn_struct* c, explode_handler* h, const huft* table, int bits) {
    need_bits(c, h, bits);
    const huft* t = table + ((~h->bit_buffer) & mask(bits));
    int e = t->e;
    while (e > 16) {
        if (e == 99) return nullptr;
        dump_bits(h, t->b);
        e -= 16;
        need_bits(c, h, e);
        t = t->v.t + ((~h->bit_buffer) & mask(e));
        e = t->e;
    }
    if (e == 99) return nullptr;
    dump_bits(h, t->b);
    return t;
}

// Reads the run-length coded bit lengths of one tree; 0, or 4 when they do
// not make exactly n lengths.
int get_tree(mldn_struct* c, explode_handler* h, unsigned* lengths, int n) {
    need_bits(c, h, 8);
    int bytes = static_cast<int>(h->bit_buffer & 0xFF) + 1;
    dump_bits(h, 8);
    int k = 0;
    for (int i = 0; i < bytes; i++) {
        need_bits(c, h, 8);
        unsigned b = h->bit_buffer & 0xFF;
        dump_bits(h, 8);
        int count = static_cast<int>(b >> 4) + 1;
        unsigned len = (b & 15) + 1;
        if (k + count > n) return 4;
        while (count-- > 0) lengths[k++] = len;
    }
    return k == n ? 0 : 4;
}

bool build(mldn_struct* c, explode_handler* h, int n, unsigned s, const uint16_t* base, const uint16_t* extra,
           huft** table, int* bits) {
    if (get_tree(c, h, h->code_lengths, n) != 0 || past_end(h)) return false;
    return huft_build(c, h->code_lengths, static_cast<unsigned>(n), s, base, extra, table, bits, &h->table_pool) == 0 &&
           *table != nullptr;
}

bool explode_start(mldn_struct* c, explode_handler* h) {
    const bool literals = h->method < 2;
    const bool big = h->method == 0 || h->method == 2;
    if (literals && !build(c, h, 256, 256, nullptr, nullptr, &h->literal_table, &h->literal_bits)) return false;
    if (!build(c, h, 64, 0, literals ? tables.cplen3 : tables.cplen2, tables.extra, &h->length_table,
               &h->length_bits))
        return false;
    return build(c, h, 64, 0, big ? tables.cpdist8 : tables.cpdist4, tables.extra, &h->distance_table,
                 &h->distance_bits);
}

// Copies the pending match into out; returns the bytes stored.
long copy_match(explode_handler* h, uint8_t* out, long room) {
    long n = 0;
    while (h->pending_length > 0 && n < room) {
        uint8_t b = h->window[h->pending_source];
        h->window[h->window_pos] = b;
        out[n++] = b;
        h->window_pos = (h->window_pos + 1) & (WSIZE - 1);
        h->pending_source = (h->pending_source + 1) & (WSIZE - 1);
        h->pending_length--;
    }
    return n;
}

// Decodes items into out until it is full or the member ends; an invalid
// code or cut-short data fails the member.
long explode_items(mldn_struct* c, explode_handler* h, uint8_t* out, long room) {
    const bool literals = h->method < 2;
    const int low_bits = (h->method == 0 || h->method == 2) ? 7 : 6;
    long n = 0;
    while (n < room && h->remaining > 0) {
        need_bits(c, h, 1);
        bool literal = h->bit_buffer & 1;
        dump_bits(h, 1);
        if (literal) {
            unsigned byte;
            if (literals) {
                const huft* t = decode(c, h, h->literal_table, h->literal_bits);
                if (t == nullptr) break;
                byte = t->v.n;
            } else {
                need_bits(c, h, 8);
                byte = h->bit_buffer & 0xFF;
                dump_bits(h, 8);
            }
            if (past_end(h)) break;
            h->window[h->window_pos] = static_cast<uint8_t>(byte);
            h->window_pos = (h->window_pos + 1) & (WSIZE - 1);
            out[n++] = static_cast<uint8_t>(byte);
            h->remaining--;
            continue;
        }
        need_bits(c, h, low_bits);
        unsigned distance = h->bit_buffer & mask(low_bits);
        dump_bits(h, low_bits);
        const huft* t = decode(c, h, h->distance_table, h->distance_bits);
        if (t == nullptr) break;
        distance += t->v.n;
        t = decode(c, h, h->length_table, h->length_bits);
        if (t == nullptr) break;
        int64_t length = t->v.n;
        if (t->e != 0) {
            need_bits(c, h, 8);
            length += h->bit_buffer & 0xFF;
            dump_bits(h, 8);
        }
        if (past_end(h)) break;
        length = std::min(length, h->remaining);
        h->remaining -= length;
        h->pending_length = static_cast<int>(length);
        // Bytes before the start of the data read as zeros: the window
        // starts zeroed.
        h->pending_source = static_cast<int>((static_cast<unsigned>(h->window_pos) - distance) & (WSIZE - 1));
        n += copy_match(h, out + n, room - n);
    }
    if (n < room && h->remaining > 0) h->failed = 1;
    return n;
}

}  // namespace

explode_handler* open_explode_handler(mldn_struct* c, arc_read_func read_func, int method, long compsize,
                                      long origsize, void* user_val) {
    if (method < 0 || method > 3) return nullptr;
    auto* h = static_cast<explode_handler*>(std::calloc(1, sizeof(explode_handler)));
    if (h == nullptr) return nullptr;
    h->user_val = user_val;
    h->read_func = read_func != nullptr ? read_func : default_read_func;
    h->method = method;
    h->literal_bits = 9;
    h->length_bits = 7;
    h->distance_bits = compsize > 200000 ? 8 : 7;
    h->remaining = origsize > 0 ? origsize : 0;
    h->compressed_size = compsize;
    init_mblock(c, &h->table_pool);
    return h;
}

long explode(mldn_struct* c, explode_handler* h, char* buf, long size) {
    if (size <= 0) return size;
    if (!h->started) {
        h->started = 1;
        // Unusable trees fail the member (rather than read as an empty one).
        if (!explode_start(c, h)) h->failed = 1;
    }
    auto* out = reinterpret_cast<uint8_t*>(buf);
    long n = copy_match(h, out, size);
    if (!h->failed && !h->finished) n += explode_items(c, h, out + n, size - n);
    if (h->remaining <= 0 && h->pending_length == 0) h->finished = 1;
    return n == 0 && h->failed ? -1 : n;
}

void close_explode_handler(mldn_struct* c, explode_handler* h) {
    if (h == nullptr) return;
    reuse_mblock(c, &h->table_pool);
    std::free(h);
}

explode_module* new_explode() {
    auto* m = static_cast<explode_module*>(std::calloc(1, sizeof(explode_module)));
    m->reserved = 0;
    m->open_explode_handler = open_explode_handler;
    m->explode = explode;
    m->close_explode_handler = close_explode_handler;
    return m;
}

void destroy_explode(explode_module* m) { std::free(m); }
