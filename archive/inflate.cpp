// Inflate: a resumable decoder of deflate data (RFC 1951) with a pull
// interface, the Huffman table builder it shares with explode, and the zip
// module object that holds the inflate and deflate slots and their tables.
//
// Decoding runs into a linear window: the 32 KiB of history stand before the
// write position, new bytes are written behind it and handed to the caller
// from there; when the window is used up its last 32 KiB move to the front.
// A distance that reaches before the first byte of the data is damage, as
// is every other thing no deflater writes: an invalid code, a code set that
// is over-subscribed or (but for a single code of one bit) incomplete, a
// code-length repeat with nothing to repeat or past the count, a block
// without an end code, a stored block whose length fails its check and
// block type 3. Decoding ends there, and what was decoded before is handed
// out, as zlib's inflate does. Symbols are decoded by a fast loop while at
// least 16 input bytes and room for a whole match remain, and one at a time
// with every bound checked otherwise (near the end of the input, of the
// caller's buffer or of the window).
//
// The end of the input is never taken for more bits: once the read function
// has nothing more, zero bits stand in for the missing ones only so that a
// table lookup can be made, and a code that would consume any of them ends
// decoding with an error.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/arclib.h"
#include "core/common.h"
#include "core/mblock.h"

namespace {

constexpr int WSIZE = 32768;  // the history deflate can reach
constexpr int WIN_END = 4 * WSIZE;  // where the window is slid back
constexpr int WIN_SLACK = 320;  // a whole match and an 8-byte overrun behind WIN_END
constexpr int INBUFSIZ = 32768;
constexpr int IN_BACK = 8;  // bytes of the previous input kept before the new
constexpr int IN_PAD = 16;
constexpr int BMAX = 16;  // the longest code the table builder takes
constexpr int N_MAX = 288;  // the most codes of one table

// RFC 1951 tables: bases and extra bits of length symbols 257..287 (286 and
// 287 are invalid: extra bits 99) and of distance codes 0..29.
const uint16_t cplens_init[31] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27, 31,
                                  35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0};
const uint16_t cplext_init[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                  3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
const uint16_t cpdist_init[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                  193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint16_t cpdext_init[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// Order of the code-length code lengths in a dynamic block header.
const uint8_t border[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

const int32_t extra_lbits_init[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const int32_t extra_dbits_init[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const int32_t extra_blbits_init[19] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
const deflate_config configuration_table_init[10] = {
    {0, 0, 0, 0},       {4, 4, 8, 4},       {4, 5, 16, 8},        {4, 6, 32, 32},       {4, 4, 16, 16},
    {8, 16, 32, 32},    {8, 16, 128, 128},  {8, 32, 128, 256},    {32, 128, 258, 1024}, {32, 258, 258, 4096},
};

enum { M_HEADER = -1, M_STORED = 0, M_FIXED = 1, M_DYNAMIC = 2 };

// --- the table builder ----------------------------------------------------------

struct table_builder {
    mldn_struct* c;
    mblock_list* pool;
    huft** link;  // where the next table is chained
    bool failed;
};

huft* new_table(table_builder& tb, unsigned bits) {
    size_t entries = (size_t{1} << bits) + 1;
    huft* q;
    if (tb.pool != nullptr)
        q = static_cast<huft*>(new_segment(tb.c, tb.pool, entries * sizeof(huft)));
    else
        q = static_cast<huft*>(std::malloc(entries * sizeof(huft)));
    if (q == nullptr) {
        tb.failed = true;
        return nullptr;
    }
    // The hidden first entry links the tables of one build.
    q->e = 0;
    q->b = 0;
    q->v.t = nullptr;
    *tb.link = q + 1;
    tb.link = &q->v.t;
    return q + 1;
}

struct sym_code {
    uint16_t sym;
    uint8_t len;
    uint16_t rcode;  // the code reversed: the order its bits are read in
};

// One table of `bits` index bits for the codes [first, last), which share
// their first `used` bits and are ordered by length.
huft* build_level(table_builder& tb, sym_code* first, sym_code* last, unsigned used, unsigned bits,
                  unsigned max_bits, unsigned s, const uint16_t* d, const uint16_t* e) {
    huft* t = new_table(tb, bits);
    if (t == nullptr) return nullptr;
    unsigned size = 1u << bits;
    for (unsigned i = 0; i < size; i++) {
        t[i].e = 99;  // no code leads here
        t[i].b = static_cast<uint8_t>(bits);
        t[i].v.t = nullptr;
    }
    sym_code* p = first;
    // Codes that end in this table: one entry per index they match.
    for (; p != last && p->len - used <= bits; p++) {
        unsigned sub = p->len - used;
        huft r;
        r.b = static_cast<uint8_t>(sub);
        r.v.t = nullptr;
        if (p->sym < s) {
            r.e = p->sym < 256 ? 16 : 15;
            r.v.n = p->sym;
        } else {
            r.e = static_cast<uint8_t>(e[p->sym - s]);
            r.v.n = d[p->sym - s];
        }
        for (unsigned i = (p->rcode >> used) & (size - 1); i < size; i += 1u << sub) t[i] = r;
    }
    // Longer codes go to subtables, one per index, each just large enough
    // for its longest code and no larger than the lookup bits.
    auto index_of = [&](const sym_code& x) { return (x.rcode >> used) & (size - 1); };
    std::stable_sort(p, last, [&](const sym_code& x, const sym_code& y) { return index_of(x) < index_of(y); });
    while (p != last) {
        unsigned idx = index_of(*p);
        sym_code* q = p;
        unsigned longest = 0;
        for (; q != last && index_of(*q) == idx; q++) longest = q->len > longest ? q->len : longest;
        unsigned sub_bits = longest - used - bits;
        if (sub_bits > max_bits) sub_bits = max_bits;
        huft* sub = build_level(tb, p, q, used + bits, sub_bits, max_bits, s, d, e);
        if (sub == nullptr) return nullptr;
        t[idx].e = static_cast<uint8_t>(16 + sub_bits);
        t[idx].b = static_cast<uint8_t>(bits);
        t[idx].v.t = sub;
        p = q;
    }
    return t;
}

// --- the handler -------------------------------------------------------------------

long default_read_func(mldn_struct*, char* buf, long size, void*) {
    ssize_t r = read(0, buf, static_cast<size_t>(size));
    return r < 0 ? -1 : static_cast<long>(r);
}

}  // namespace

struct inflate_handler {
    void* user_val;
    arc_read_func read_func;

    uint8_t window[WIN_END + WIN_SLACK];
    uint8_t inbuf[IN_BACK + INBUFSIZ + IN_PAD];
    int wp;  // window position of the next byte decoded
    int rp;  // window position of the next byte to hand out
    int base;  // window position of the first byte of the data (0 once slid past)
    int inptr;  // next input byte
    int insize;  // end of the input bytes in inbuf
    bool in_eof;  // the read function has nothing more
    int64_t total_in;  // bytes taken from the read function

    uint64_t bb;  // bit buffer, next bit lowest; bits above bk are zero
    unsigned bk;  // bits in bb
    unsigned phantom;  // zero bits standing for input that does not exist

    int method;  // M_HEADER: a block header is due
    bool last;  // the final block's header has been read
    bool done;  // the final block has ended
    bool error;  // damaged or truncated data: every call gives -1
    int copy_len;  // bytes of a match or stored block still to copy
    int copy_dist;  // distance of the pending match

    huft* fixed_tl;  // fixed tables, built on first use
    huft* fixed_td;
    int fixed_bl, fixed_bd;
    huft* tl;  // tables of the current block (none: not set up yet)
    huft* td;
    int bl, bd;
    mblock_list pool;  // tables of dynamic blocks
    mldn_struct* c;
};

namespace {

constexpr uint32_t mask_bits[17] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000f, 0x001f, 0x003f, 0x007f, 0x00ff,
                                    0x01ff, 0x03ff, 0x07ff, 0x0fff, 0x1fff, 0x3fff, 0x7fff, 0xffff};

// Refills the input buffer; false when the read function has nothing more.
bool fill_inbuf(inflate_handler* h) {
    if (h->in_eof) return false;
    // The bytes just used stay in front, so that bytes taken into the bit
    // buffer can be given back.
    if (h->insize >= IN_BACK)
        std::memmove(h->inbuf, h->inbuf + h->insize - IN_BACK, IN_BACK);
    int n = 0;
    while (n < INBUFSIZ) {
        long r = h->read_func(h->c, reinterpret_cast<char*>(h->inbuf + IN_BACK + n), INBUFSIZ - n, h->user_val);
        if (r <= 0) {
            h->in_eof = true;
            break;
        }
        if (r > INBUFSIZ - n) r = INBUFSIZ - n;  // a read function that overstates
        n += static_cast<int>(r);
    }
    h->inptr = IN_BACK;
    h->insize = IN_BACK + n;
    h->total_in += n;
    return n > 0;
}

// Makes at least n (<= 32) bits available; past the end of the input the
// missing bits are phantom zeros.
inline void need_bits(inflate_handler* h, unsigned n) {
    while (h->bk < n) {
        if (h->inptr >= h->insize && !fill_inbuf(h)) {
            h->phantom += 8;
        } else {
            h->bb |= static_cast<uint64_t>(h->inbuf[h->inptr++]) << h->bk;
        }
        h->bk += 8;
    }
}

// Consumes n bits; false when that took bits the input does not have.
inline bool dump_bits(inflate_handler* h, unsigned n) {
    h->bb >>= n;
    h->bk -= n;
    return h->bk >= h->phantom;
}

// n bits (n <= 16) as a number, or -1 past the end of the input.
inline int get_bits(inflate_handler* h, unsigned n) {
    need_bits(h, n);
    int v = static_cast<int>(h->bb & mask_bits[n]);
    return dump_bits(h, n) ? v : -1;
}

// Decodes one code; none on an invalid code or the end of the input.
const huft* decode_slow(inflate_handler* h, const huft* t, unsigned bits) {
    need_bits(h, bits);
    const huft* p = t + (h->bb & mask_bits[bits]);
    while (p->e > 16) {
        if (p->e == 99) return nullptr;
        unsigned e = p->e - 16u;
        if (!dump_bits(h, p->b)) return nullptr;
        need_bits(h, e);
        p = p->v.t + (h->bb & mask_bits[e]);
    }
    if (!dump_bits(h, p->b)) return nullptr;
    return p;
}

// Copies a match of len bytes from dist back to wp (room behind wp is known).
inline void copy_match(uint8_t* win, int wp, int dist, int len) {
    uint8_t* dst = win + wp;
    const uint8_t* src = dst - dist;
    if (dist >= 8) {
        // Eight bytes at a time: each piece reads bytes written before it.
        uint8_t* end = dst + len;
        do {
            uint64_t v;
            std::memcpy(&v, src, 8);
            std::memcpy(dst, &v, 8);
            src += 8;
            dst += 8;
        } while (dst < end);
    } else if (dist == 1) {
        std::memset(dst, *src, static_cast<size_t>(len));
    } else {
        for (int i = 0; i < len; i++) dst[i] = src[i];
    }
}

// Follows subtable links from a first-level entry and consumes the code's
// bits; none for an invalid code. The bits are known to be there.
inline const huft* walk_fast(const huft* t, uint64_t& bb, unsigned& bk) {
    unsigned e = t->e;
    while (e > 16) {
        if (e == 99) return nullptr;
        bb >>= t->b;
        bk -= t->b;
        e -= 16;
        t = t->v.t + (bb & mask_bits[e]);
        e = t->e;
    }
    bb >>= t->b;
    bk -= t->b;
    return t;
}

// The fast loop: decodes codes while 16 input bytes and room for a whole
// match remain. Returns 1 at the end of the block, -1 on an invalid code, 0
// when a bound was reached.
int inflate_fast(inflate_handler* h, int limit) {
    uint64_t bb = h->bb;
    unsigned bk = h->bk;
    int inptr = h->inptr;
    const int in_last = h->insize - 16;
    int wp = h->wp;
    const int out_last = limit - 258;
    uint8_t* win = h->window;
    const uint8_t* in = h->inbuf;
    const huft* tl = h->tl;
    const huft* td = h->td;
    const int base = h->base;
    const uint64_t ml = mask_bits[h->bl];
    const uint64_t md = mask_bits[h->bd];
    int result = 0;

    while (inptr <= in_last && wp <= out_last) {
        // Bits above bk are zero or equal to the bytes at inptr, so OR-ing
        // eight bytes in is safe; at least 56 bits are then available, enough
        // for a length and a distance with their extra bits.
        uint64_t v;
        std::memcpy(&v, in + inptr, 8);
        bb |= v << bk;
        inptr += (63 - bk) >> 3;
        bk |= 56;

        const huft* t = walk_fast(tl + (bb & ml), bb, bk);
        if (t == nullptr) {
            result = -1;
            break;
        }
        unsigned e = t->e;
        if (e == 16) {
            win[wp++] = static_cast<uint8_t>(t->v.n);
            // A second literal without a refill when enough bits remain.
            if (bk >= 15) {
                t = tl + (bb & ml);
                if (t->e == 16) {
                    bb >>= t->b;
                    bk -= t->b;
                    win[wp++] = static_cast<uint8_t>(t->v.n);
                }
            }
            continue;
        }
        if (e == 15) {
            result = 1;
            break;
        }
        int len = t->v.n + static_cast<int>(bb & mask_bits[e]);
        bb >>= e;
        bk -= e;

        t = walk_fast(td + (bb & md), bb, bk);
        if (t == nullptr) {
            result = -1;
            break;
        }
        e = t->e;
        int dist = t->v.n + static_cast<int>(bb & mask_bits[e]);
        bb >>= e;
        bk -= e;
        if (dist > wp - base) {
            result = -1;  // before the start of the data
            break;
        }
        copy_match(win, wp, dist, len);
        wp += len;
    }
    // Back to the plain invariant: no bits above bk.
    bb &= bk >= 64 ? ~uint64_t{0} : (uint64_t{1} << bk) - 1;
    h->bb = bb;
    h->bk = bk;
    h->inptr = inptr;
    h->wp = wp;
    return result;
}

// Decodes codes of the current block into the window up to limit. Returns
// -1 on an error, else 0 (the block may have ended: method M_HEADER).
int inflate_codes(inflate_handler* h, int limit) {
    while (h->wp < limit) {
        if (h->phantom == 0) {
            int r = inflate_fast(h, limit);
            if (r < 0) return -1;
            if (r > 0) {
                h->method = M_HEADER;
                return 0;
            }
            if (h->wp >= limit) break;
        }
        // One code with every bound checked.
        const huft* t = decode_slow(h, h->tl, static_cast<unsigned>(h->bl));
        if (t == nullptr) return -1;
        if (t->e == 16) {
            h->window[h->wp++] = static_cast<uint8_t>(t->v.n);
            continue;
        }
        if (t->e == 15) {
            h->method = M_HEADER;
            return 0;
        }
        int len = t->v.n;
        if (t->e > 0) {
            int x = get_bits(h, t->e);
            if (x < 0) return -1;
            len += x;
        }
        t = decode_slow(h, h->td, static_cast<unsigned>(h->bd));
        if (t == nullptr) return -1;
        int dist = t->v.n;
        if (t->e > 0) {
            int x = get_bits(h, t->e);
            if (x < 0) return -1;
            dist += x;
        }
        if (dist > h->wp - h->base) return -1;  // before the start of the data
        int n = limit - h->wp;
        if (n > len) n = len;
        for (int i = 0; i < n; i++, h->wp++) h->window[h->wp] = h->window[h->wp - dist];
        if (n < len) {
            h->copy_len = len - n;
            h->copy_dist = dist;
            return 0;
        }
    }
    return 0;
}

// Copies stored bytes from the input into the window up to limit.
int inflate_stored_copy(inflate_handler* h, int limit) {
    while (h->copy_len > 0 && h->wp < limit) {
        // Whole bytes still in the bit buffer come first.
        if (h->bk > h->phantom) {
            int x = get_bits(h, 8);
            if (x < 0) return -1;
            h->window[h->wp++] = static_cast<uint8_t>(x);
            h->copy_len--;
            continue;
        }
        if (h->inptr >= h->insize && !fill_inbuf(h)) return -1;
        int n = h->insize - h->inptr;
        if (n > h->copy_len) n = h->copy_len;
        if (n > limit - h->wp) n = limit - h->wp;
        std::memcpy(h->window + h->wp, h->inbuf + h->inptr, static_cast<size_t>(n));
        h->inptr += n;
        h->wp += n;
        h->copy_len -= n;
    }
    if (h->copy_len == 0) h->method = M_HEADER;
    return 0;
}

bool build_fixed(inflate_handler* h) {
    if (h->fixed_tl != nullptr) return true;
    zip_module* z = h->c->arclib->zip;
    unsigned l[N_MAX];
    int i = 0;
    for (; i < 144; i++) l[i] = 8;
    for (; i < 256; i++) l[i] = 9;
    for (; i < 280; i++) l[i] = 7;
    for (; i < 288; i++) l[i] = 8;
    h->fixed_bl = 7;
    if (huft_build(h->c, l, 288, 257, z->cplens, z->cplext, &h->fixed_tl, &h->fixed_bl, nullptr) != 0) {
        huft_free(h->c, h->fixed_tl);
        h->fixed_tl = nullptr;
        return false;
    }
    for (i = 0; i < 30; i++) l[i] = 5;
    h->fixed_bd = 5;
    if (huft_build(h->c, l, 30, 0, z->cpdist, z->cpdext, &h->fixed_td, &h->fixed_bd, nullptr) > 1) {
        huft_free(h->c, h->fixed_tl);
        huft_free(h->c, h->fixed_td);
        h->fixed_tl = h->fixed_td = nullptr;
        return false;
    }
    return true;
}

// Reads the code tables of a dynamic block.
bool inflate_dynamic(inflate_handler* h) {
    zip_module* z = h->c->arclib->zip;
    reuse_mblock(h->c, &h->pool);
    h->tl = h->td = nullptr;
    int nl = get_bits(h, 5);
    int nd = get_bits(h, 5);
    int nb = get_bits(h, 4);
    if (nl < 0 || nd < 0 || nb < 0) return false;
    nl += 257;
    nd += 1;
    nb += 4;
    if (nl > 286 || nd > 30) return false;

    unsigned ll[286 + 30];
    for (int j = 0; j < 19; j++) ll[j] = 0;
    for (int j = 0; j < nb; j++) {
        int x = get_bits(h, 3);
        if (x < 0) return false;
        ll[border[j]] = static_cast<unsigned>(x);
    }
    // The code-length code must be complete: not even a single code of one
    // bit is taken for it.
    unsigned kraft = 0;
    for (int j = 0; j < 19; j++)
        if (ll[j] != 0) kraft += 128u >> ll[j];
    if (kraft != 128) return false;
    huft* bt = nullptr;
    int bl = 7;
    if (huft_build(h->c, ll, 19, 19, nullptr, nullptr, &bt, &bl, &h->pool) != 0 || bt == nullptr) return false;

    int n = nl + nd;
    int i = 0;
    unsigned prev = 0;
    while (i < n) {
        const huft* t = decode_slow(h, bt, static_cast<unsigned>(bl));
        if (t == nullptr) return false;
        unsigned j = t->v.n;
        if (j < 16) {
            ll[i++] = prev = j;
            continue;
        }
        int rep;
        unsigned val;
        if (j == 16) {
            if (i == 0) return false;  // nothing to repeat yet
            int x = get_bits(h, 2);
            if (x < 0) return false;
            rep = 3 + x;
            val = prev;
        } else if (j == 17) {
            int x = get_bits(h, 3);
            if (x < 0) return false;
            rep = 3 + x;
            val = 0;
        } else {
            int x = get_bits(h, 7);
            if (x < 0) return false;
            rep = 11 + x;
            val = 0;
        }
        if (i + rep > n) return false;
        while (rep-- > 0) ll[i++] = val;
        prev = val;
    }

    // A block that cannot end is damage, found before any of it is decoded.
    if (ll[256] == 0) return false;

    reuse_mblock(h->c, &h->pool);
    h->bl = 9;
    int r = huft_build(h->c, ll, static_cast<unsigned>(nl), 257, z->cplens, z->cplext, &h->tl, &h->bl, &h->pool);
    if (r != 0) {
        if (r == 1) std::fputs(" incomplete literal tree\n", stderr);
        h->tl = nullptr;
        return false;
    }
    h->bd = 6;
    r = huft_build(h->c, ll + nl, static_cast<unsigned>(nd), 0, z->cpdist, z->cpdext, &h->td, &h->bd, &h->pool);
    if (r != 0) {
        if (r == 1) std::fputs(" incomplete distance tree\n", stderr);
        h->tl = h->td = nullptr;
        return false;
    }
    if (h->td == nullptr) {
        // No distance code at all: the literals decode, and the first
        // length code meets a table that every lookup finds invalid.
        static huft none[2] = {{99, 1, {0}}, {99, 1, {0}}};
        h->td = none;
        h->bd = 1;
    }
    return true;
}

// Reads a block header and sets the block up; false on an error.
bool inflate_block_header(inflate_handler* h) {
    int last = get_bits(h, 1);
    int type = get_bits(h, 2);
    if (last < 0 || type < 0) return false;
    if (last) h->last = true;
    h->copy_len = 0;
    h->tl = h->td = nullptr;
    switch (type) {
        case M_STORED: {
            // To the byte boundary, then LEN and its complement.
            if (!dump_bits(h, h->bk & 7)) return false;
            int len = get_bits(h, 16);
            int nlen = get_bits(h, 16);
            if (len < 0 || nlen < 0 || len != (~nlen & 0xffff)) return false;
            h->copy_len = len;
            h->method = len == 0 ? M_HEADER : M_STORED;
            return true;
        }
        case M_FIXED:
            if (!build_fixed(h)) return false;
            h->tl = h->fixed_tl;
            h->td = h->fixed_td;
            h->bl = h->fixed_bl;
            h->bd = h->fixed_bd;
            h->method = M_FIXED;
            return true;
        case M_DYNAMIC:
            if (!inflate_dynamic(h)) return false;
            h->method = M_DYNAMIC;
            return true;
        default: return false;
    }
}

// Decodes up to limit (a window position) into the window. Returns -1 on
// an error.
int inflate_step(inflate_handler* h, int limit) {
    while (h->wp < limit && !h->done) {
        if (h->copy_len > 0) {
            if (h->method == M_STORED) {
                if (inflate_stored_copy(h, limit) < 0) return -1;
                continue;
            }
            int n = limit - h->wp;
            if (n > h->copy_len) n = h->copy_len;
            for (int i = 0; i < n; i++, h->wp++) h->window[h->wp] = h->window[h->wp - h->copy_dist];
            h->copy_len -= n;
            continue;
        }
        if (h->method == M_HEADER) {
            if (h->last) {
                h->done = true;
                break;
            }
            if (!inflate_block_header(h)) return -1;
            continue;
        }
        if (h->method == M_STORED) {
            h->method = M_HEADER;  // a stored block that has been copied
            continue;
        }
        if (inflate_codes(h, limit) < 0) return -1;
    }
    return 0;
}

}  // namespace

// --- the table builder's entry points --------------------------------------------

int huft_build(mldn_struct* c, const unsigned* b, unsigned n, unsigned s, const uint16_t* d, const uint16_t* e,
               huft** t, int* m, mblock_list* pool) {
    *t = nullptr;
    if (n > N_MAX) return 2;
    unsigned count[BMAX + 1] = {0};
    for (unsigned i = 0; i < n; i++) {
        if (b[i] > BMAX) return 2;
        count[b[i]]++;
    }
    if (count[0] == n) {
        *m = 0;
        return 0;
    }
    unsigned k = 1;
    while (count[k] == 0) k++;
    unsigned g = BMAX;
    while (count[g] == 0) g--;
    unsigned l = static_cast<unsigned>(*m);
    if (l < k) l = k;
    if (l > g) l = g;
    *m = static_cast<int>(l);

    // Over-subscribed lengths cannot be decoded; unused codes at the
    // longest length make the set incomplete.
    long y = 1L << k;
    for (unsigned j = k; j < g; j++, y <<= 1)
        if ((y -= count[j]) < 0) return 2;
    if ((y -= count[g]) < 0) return 2;

    // Canonical codes, symbols ordered by length then by symbol.
    unsigned offs[BMAX + 1];
    offs[0] = offs[1] = 0;
    for (unsigned j = 2; j <= BMAX; j++) offs[j] = offs[j - 1] + count[j - 1];
    sym_code codes[N_MAX];
    for (unsigned i = 0; i < n; i++)
        if (b[i] != 0) codes[offs[b[i]]++].sym = static_cast<uint16_t>(i);
    unsigned pos = 0;
    unsigned code = 0;
    for (unsigned j = 1; j <= BMAX; j++) {
        for (unsigned a = 0; a < count[j]; a++, pos++, code++) {
            codes[pos].len = static_cast<uint8_t>(j);
            unsigned r = 0;
            for (unsigned bit = 0; bit < j; bit++) r |= ((code >> bit) & 1u) << (j - 1 - bit);
            codes[pos].rcode = static_cast<uint16_t>(r);
        }
        code <<= 1;
    }

    table_builder tb{c, pool, t, false};
    huft* root = build_level(tb, codes, codes + pos, 0, l, l, s, d, e);
    if (root == nullptr || tb.failed) {
        if (pool == nullptr) huft_free(c, *t);
        *t = nullptr;
        return 3;
    }
    return (y != 0 && g != 1) ? 1 : 0;
}

void huft_free(mldn_struct*, huft* t) {
    huft* p = t;
    while (p != nullptr) {
        huft* q = (p - 1)->v.t;
        std::free(p - 1);
        p = q;
    }
}

// --- the handler's entry points ----------------------------------------------------

inflate_handler* open_inflate_handler(mldn_struct* c, arc_read_func read_func, void* user_val) {
    auto* h = static_cast<inflate_handler*>(std::malloc(sizeof(inflate_handler)));
    if (h == nullptr) return nullptr;
    h->user_val = user_val;
    h->read_func = read_func != nullptr ? read_func : default_read_func;
    std::memset(h->window, 0, WSIZE);
    std::memset(h->inbuf, 0, IN_BACK);
    h->wp = h->rp = h->base = WSIZE;
    h->inptr = h->insize = IN_BACK;
    h->in_eof = false;
    h->total_in = 0;
    h->bb = 0;
    h->bk = 0;
    h->phantom = 0;
    h->method = M_HEADER;
    h->last = h->done = h->error = false;
    h->copy_len = h->copy_dist = 0;
    h->fixed_tl = h->fixed_td = nullptr;
    h->fixed_bl = h->fixed_bd = 0;
    h->tl = h->td = nullptr;
    h->bl = h->bd = 0;
    init_mblock(c, &h->pool);
    h->c = c;
    return h;
}

long zip_inflate(mldn_struct* c, inflate_handler* h, char* buf, long size) {
    if (h->error) return -1;
    h->c = c;
    long produced = 0;
    while (produced < size && !h->done) {
        if (h->wp >= WIN_END) {
            // Everything has been handed out: keep the history, start again.
            std::memmove(h->window, h->window + h->wp - WSIZE, WSIZE);
            h->base = std::max(0, h->base - (h->wp - WSIZE));
            h->wp = h->rp = WSIZE;
        }
        long want = size - produced;
        int limit = want < WIN_END - h->wp ? h->wp + static_cast<int>(want) : WIN_END;
        int r = inflate_step(h, limit);
        int n = h->wp - h->rp;
        std::memcpy(buf + produced, h->window + h->rp, static_cast<size_t>(n));
        produced += n;
        h->rp = h->wp;
        if (r < 0) {
            h->error = true;
            break;
        }
    }
    if (h->error && produced == 0) return -1;
    return produced;
}

void close_inflate_handler(mldn_struct* c, inflate_handler* h) {
    if (h == nullptr) return;
    huft_free(c, h->fixed_tl);
    huft_free(c, h->fixed_td);
    reuse_mblock(c, &h->pool);
    std::free(h);
}

void inflate_unused_input(inflate_handler* h, const uint8_t** data, long* len) {
    unsigned back = (h->bk > h->phantom ? h->bk - h->phantom : 0) >> 3;
    *data = h->inbuf + h->inptr - back;
    *len = h->insize - h->inptr + static_cast<long>(back);
}

int64_t inflate_consumed(inflate_handler* h) {
    unsigned back = (h->bk > h->phantom ? h->bk - h->phantom : 0) >> 3;
    return h->total_in - (h->insize - h->inptr) - back;
}

// --- the zip module ---------------------------------------------------------------

zip_module* new_zip() {
    auto* z = static_cast<zip_module*>(std::calloc(1, sizeof(zip_module)));
    z->reserved = 0;
    z->huft_build = huft_build;
    z->open_deflate_handler = open_deflate_handler;
    z->zip_deflate = zip_deflate;
    z->close_deflate_handler = close_deflate_handler;
    z->open_inflate_handler = open_inflate_handler;
    z->zip_inflate = zip_inflate;
    z->close_inflate_handler = close_inflate_handler;
    std::memcpy(z->extra_lbits, extra_lbits_init, sizeof(z->extra_lbits));
    std::memcpy(z->extra_dbits, extra_dbits_init, sizeof(z->extra_dbits));
    std::memcpy(z->extra_blbits, extra_blbits_init, sizeof(z->extra_blbits));
    std::memcpy(z->bl_order, border, sizeof(z->bl_order));
    std::memcpy(z->configuration_table, configuration_table_init, sizeof(z->configuration_table));
    z->free_queue = nullptr;
    // The four inflate tables.
    std::memcpy(z->cplens, cplens_init, sizeof(z->cplens));
    std::memcpy(z->cplext, cplext_init, sizeof(z->cplext));
    std::memcpy(z->cpdist, cpdist_init, sizeof(z->cpdist));
    std::memcpy(z->cpdext, cpdext_init, sizeof(z->cpdext));
    return z;
}

void destroy_zip(zip_module* z) {
    if (z == nullptr) return;
    free_deflate_queues(z);
    std::free(z);
}
