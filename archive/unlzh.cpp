// LHa decompression: the handler, the method table, the bit reader, the
// canonical Huffman table builder, the output loop, the static Huffman
// methods -lh4-, -lh5-, -lh6-, the LZSS methods -lzs- and -lz5- and stored
// data. Every method is LZ77 over a window of 2^dicbit bytes: decode_c gives
// a literal or a match length, decode_p the match distance.
//
// The window starts filled with spaces, as LHa encoders assume: a match may
// reach back before the first byte. A member stops at its declared size (the
// last match is cut there) and at the end of its compressed data; a damaged
// code table stops it as well, so that what follows in the archive is still
// read.
#include "archive/unlzh.h"

#include <algorithm>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace lzh;

namespace {

unsigned lzh_walk(unlzh_handler* h, unsigned j, unsigned nchar, int from);

// --- stored data ---------------------------------------------------------------

void decode_start_cpy(mldn_struct*, unlzh_handler*) {}

// At the end of input the 0 returned here is only a placeholder. lzh_getbyte has set failed, and
// unlzh tests that flag before it stores the code.
unsigned decode_c_cpy(mldn_struct* c, unlzh_handler* h) {
    int b = lzh_getbyte(c, h);
    return b < 0 ? 0 : static_cast<unsigned>(b);
}

unsigned decode_p_cpy(mldn_struct*, unlzh_handler*) { return 0; }

// --- static Huffman codes per block (-lh4-, -lh5-, -lh6-) ---------------------

void decode_start_st1(mldn_struct* c, unlzh_handler* h) {
    // np is the number of position codes and pbit the width of the count read ahead of their
    // lengths. Both must be set before the first block, since decode_c_st1 passes them to
    // read_pt_len.
    if (h->dicbit <= 13) {
        h->np = 14;
        h->pbit = 4;
    } else {
        h->np = 16;
        h->pbit = 5;
    }
    lzh_init_getbits(c, h);
    // Zero makes the first decode_c_st1 call read a block header.
    h->blocksize = 0;
}

// Code lengths of the code-length alphabet or of the positions: 3 bits, 7
// and up in unary beyond; after index special - 1 a 2-bit count of zeros.
bool read_pt_len(mldn_struct* c, unlzh_handler* h, int nn, int nbit, int special) {
    int n = static_cast<int>(lzh_getbits(c, h, nbit));
    // A count of zero means one symbol makes up the whole code. Every table slot gets that symbol
    // and its length stays 0, so decoding it consumes no bits.
    if (n == 0) {
        unsigned single = lzh_getbits(c, h, nbit);
        if (single >= static_cast<unsigned>(nn)) {
            lzh_bad_table(h);
            return false;
        }
        std::memset(h->pt_len, 0, static_cast<size_t>(nn));
        std::fill(std::begin(h->pt_table), std::end(h->pt_table), static_cast<uint16_t>(single));
        return true;
    }
    if (n > nn) {
        lzh_bad_table(h);
        return false;
    }
    int i = 0;
    while (i < n) {
        unsigned len = h->bitbuf >> 13;
        if (len == 7) {
            // Three one bits start the unary form, and each further one bit adds 1: 1110 is length
            // 7, 11110 is length 8. The run ends with a zero bit.
            for (unsigned mask = 1u << 12; mask != 0 && (h->bitbuf & mask); mask >>= 1) len++;
        }
        // The unary form takes len - 3 bits, terminator included: length 7 takes 4 bits and length
        // 8 takes 5.
        lzh_fillbuf(c, h, len < 7 ? 3 : static_cast<int>(len) - 3);
        if (len > 16) {
            lzh_bad_table(h);
            return false;
        }
        h->pt_len[i++] = static_cast<uint8_t>(len);
        // With special = 3 the 2-bit count follows the third length and can skip up to three
        // symbols. The position table passes -1, which i never equals.
        if (i == special) {
            int zeros = static_cast<int>(lzh_getbits(c, h, 2));
            while (zeros-- > 0 && i < nn) h->pt_len[i++] = 0;
        }
    }
    while (i < nn) h->pt_len[i++] = 0;
    return lzh_make_table(c, h, nn, h->pt_len, PT_TABLE_BITS, h->pt_table);
}

// Character code lengths, themselves coded with the code-length code.
bool read_c_len(mldn_struct* c, unlzh_handler* h) {
    int n = static_cast<int>(lzh_getbits(c, h, 9));
    if (n == 0) {
        unsigned single = lzh_getbits(c, h, 9);
        if (single >= static_cast<unsigned>(NC)) {
            lzh_bad_table(h);
            return false;
        }
        std::memset(h->c_len, 0, sizeof h->c_len);
        std::fill(std::begin(h->c_table), std::end(h->c_table), static_cast<uint16_t>(single));
        return true;
    }
    if (n > NC) {
        lzh_bad_table(h);
        return false;
    }
    int i = 0;
    while (i < n) {
        // The lookup only peeks at the top 8 bits. Nothing is consumed until the symbol is known,
        // so a longer code is walked from bit 7, just below the bits already used as index.
        unsigned code = h->pt_table[h->bitbuf >> 8];
        if (code >= static_cast<unsigned>(NT)) {
            code = lzh_walk(h, code, NT, 7);
            if (h->failed) return false;
        }
        lzh_fillbuf(c, h, h->pt_len[code]);
        // Codes 0 to 2 are runs of unused characters: 0 is a single one, 1 is 3 to 18 of them, 2
        // is 20 to 531. A higher code is a length plus 2, so 7 means length 5. Runs are cut at NC
        // to stay inside c_len.
        if (code <= 2) {
            int zeros = code == 0 ? 1 : code == 1 ? static_cast<int>(lzh_getbits(c, h, 4)) + 3
                                                  : static_cast<int>(lzh_getbits(c, h, 9)) + 20;
            while (zeros-- > 0 && i < NC) h->c_len[i++] = 0;
        } else {
            h->c_len[i++] = static_cast<uint8_t>(code - 2);
        }
    }
    while (i < NC) h->c_len[i++] = 0;
    return lzh_make_table(c, h, NC, h->c_len, C_TABLE_BITS, h->c_table);
}

// blocksize counts the codes this function returns, literals and match lengths alike; positions
// are not counted. When it reaches zero, the next call reads new tables.
unsigned decode_c_st1(mldn_struct* c, unlzh_handler* h) {
    if (h->blocksize == 0) {
        h->blocksize = lzh_getbits(c, h, 16);
        // The order is fixed by the stream and by shared storage: pt_len and pt_table first hold
        // the code that read_c_len needs, then are overwritten with the position code used until
        // the block ends. The first bad table stops the chain with failed set.
        if (!read_pt_len(c, h, NT, 5, 3) || !read_c_len(c, h) || !read_pt_len(c, h, h->np, h->pbit, -1)) return 0;
        // An empty block holds 65536 codes, as a 16-bit count wraps.
        if (h->blocksize == 0) h->blocksize = 0x10000;
    }
    h->blocksize--;
    return lzh_decode_code(c, h, h->c_table, h->c_len, NC, C_TABLE_BITS);
}

// The symbol is the bit length of the distance; its leading one is implied and the rest follows as
// plain bits. Symbol 5 gives 16 plus 4 bits, so 16 to 31; symbol 1 reads no bits and gives 1.
unsigned decode_p_st1(mldn_struct* c, unlzh_handler* h) {
    unsigned j = lzh_decode_code(c, h, h->pt_table, h->pt_len, static_cast<unsigned>(h->np), PT_TABLE_BITS);
    if (j == 0) return 0;
    return (1u << (j - 1)) + lzh_getbits(c, h, static_cast<int>(j) - 1);
}

// --- LZSS with a 2 KiB window (-lzs-) -------------------------------------------

void decode_start_lzs(mldn_struct* c, unlzh_handler* h) { lzh_init_getbits(c, h); }

unsigned decode_c_lzs(mldn_struct* c, unlzh_handler* h) {
    // A one bit announces an 8-bit literal. Otherwise an 11-bit window position and a 4-bit length
    // follow; the position is kept in matchpos for decode_p_lzs, which must run next.
    if (lzh_getbits(c, h, 1)) return lzh_getbits(c, h, 8);
    h->matchpos = lzh_getbits(c, h, 11);
    return lzh_getbits(c, h, 4) + 0x100;
}

// Turns an absolute window position into a distance back from loc. unlzh subtracts the distance
// and 1 more, so the copy starts at matchpos + 17, modulo 2048.
unsigned decode_p_lzs(mldn_struct*, unlzh_handler* h) { return (h->loc - h->matchpos - 18) & 0x7ff; }

// --- LZSS with a 4 KiB preset window, byte coded (-lz5-) ------------------------

void decode_start_lz5(mldn_struct*, unlzh_handler* h) {
    // These fills overwrite the spaces set when the handler was opened, and they join without
    // gaps: 18 + 13 * 256 = 3346, then 3602, 3858, 3986 and finally 4096.
    h->flag_count = 0;
    uint8_t* w = h->window;
    for (int i = 0; i < 256; i++) std::memset(w + 18 + 13 * i, i, 13);
    for (int i = 0; i < 256; i++) {
        w[3346 + i] = static_cast<uint8_t>(i);
        w[3602 + i] = static_cast<uint8_t>(255 - i);
    }
    std::memset(w + 3858, 0, 128);
    std::memset(w + 3986, ' ', 110);
    // The first 18 bytes keep the spaces of the window's start.
}

unsigned decode_c_lz5(mldn_struct* c, unlzh_handler* h) {
    // One flag byte serves eight codes, lowest bit first: 1 for a literal, 0 for a two-byte match.
    if (h->flag_count == 0) {
        h->flags = lzh_getbyte(c, h);
        h->flag_count = 8;
    }
    h->flag_count--;
    int b = lzh_getbyte(c, h);
    if (h->failed) return 0;
    unsigned code = static_cast<unsigned>(b);
    if ((h->flags & 1) == 0) {
        int b2 = lzh_getbyte(c, h);
        if (h->failed) return 0;
        // The second byte holds the top 4 position bits and the length. Bytes 0x34 0x12 give
        // matchpos 0x134 and code 0x102, which unlzh turns into length 258 - 253 = 5.
        h->matchpos = code + ((static_cast<unsigned>(b2) & 0xF0) << 4);
        code = (static_cast<unsigned>(b2) & 0x0F) + 0x100;
    }
    h->flags >>= 1;
    return code;
}

// As in decode_p_lzs, but the copy starts at matchpos + 18, modulo 4096.
unsigned decode_p_lz5(mldn_struct*, unlzh_handler* h) { return (h->loc - h->matchpos - 19) & 0xfff; }

// --- the method table -------------------------------------------------------------

struct method_row {
    const char* name;
    int dicbit;
    lzh_start_fn start;
    lzh_decode_fn decode_c;
    lzh_decode_fn decode_p;
};

// open_unlzh_handler searches by name up to the null row and keeps the row index in the handler. A
// row with a null start carries no data: its size is forced to 0, so its null functions are not
// called.
const method_row method_table[] = {
    {"-lh0-", 0, decode_start_cpy, decode_c_cpy, decode_p_cpy},
    {"-lh1-", 12, decode_start_fix, decode_c_dyn, decode_p_st0},
    {"-lh2-", 13, decode_start_dyn, decode_c_dyn, decode_p_dyn},
    {"-lh3-", 13, decode_start_st0, decode_c_st0, decode_p_st0},
    {"-lh4-", 12, decode_start_st1, decode_c_st1, decode_p_st1},
    {"-lh5-", 13, decode_start_st1, decode_c_st1, decode_p_st1},
    {"-lzs-", 11, decode_start_lzs, decode_c_lzs, decode_p_lzs},
    {"-lz5-", 12, decode_start_lz5, decode_c_lz5, decode_p_lz5},
    {"-lz4-", 0, decode_start_cpy, decode_c_cpy, decode_p_cpy},
    {"-lhd-", 0, nullptr, nullptr, nullptr},
    {"-lh6-", 15, decode_start_st1, decode_c_st1, decode_p_st1},
    {nullptr, 0, nullptr, nullptr, nullptr},
};

const char* const lzh_method_names[] = {"-lh0-", "-lh1-", "-lh2-", "-lh3-", "-lh4-", "-lh5-", "-lzs-",
                                        "-lz5-", "-lz4-", "-lhd-", "-lh6-", "-lh7-", nullptr};

// Standard input, for a handler opened without a read function.
long default_read_func(mldn_struct*, char* buf, long size, void*) {
    // Both end of file and a read error with no bytes give -1, which fill_inbuf treats as the end
    // of the data.
    size_t n = std::fread(buf, 1, static_cast<size_t>(size), stdin);
    return n == 0 ? -1 : static_cast<long>(n);
}

// Refills the buffer and returns its first byte, or -1 at the end. Requests are capped by
// compressed_left, so reading cannot run into the next member of the archive.
int fill_inbuf(mldn_struct* c, unlzh_handler* h) {
    if (h->compressed_left <= 0) return -1;
    long want = static_cast<long>(std::min<int64_t>(sizeof h->in_buffer, h->compressed_left));
    long r = h->read_func(c, reinterpret_cast<char*>(h->in_buffer), want, h->user_val);
    if (r <= 0) return -1;
    r = std::min(r, want);
    h->compressed_left -= r;
    h->in_count = static_cast<int>(r);
    // Byte 0 is handed out right here, so next_byte goes on from index 1.
    h->in_pos = 1;
    return h->in_buffer[0];
}

inline int next_byte(mldn_struct* c, unlzh_handler* h) {
    if (h->in_pos < h->in_count) return h->in_buffer[h->in_pos++];
    return fill_inbuf(c, h);
}

// These wrappers give the module object its function pointers and forward to the public functions
// unchanged.
long mx_unlzh(mldn_struct* c, unlzh_handler* h, char* buf, long size) { return unlzh(c, h, buf, size); }
unlzh_handler* mx_open_unlzh_handler(mldn_struct* c, arc_read_func read_func, const char* method, long compsize,
                                     long origsize, void* user_val) {
    return open_unlzh_handler(c, read_func, method, compsize, origsize, user_val);
}
void mx_close_unlzh_handler(mldn_struct* c, unlzh_handler* h) { close_unlzh_handler(c, h); }

}  // namespace

// --- bit reader -----------------------------------------------------------------

void lzh_fillbuf(mldn_struct* c, unlzh_handler* h, int n) {
    while (n > h->bitcount) {
        n -= h->bitcount;
        h->bitbuf = static_cast<uint16_t>((h->bitbuf << h->bitcount) + (h->subbitbuf >> (8 - h->bitcount)));
        int b = next_byte(c, h);
        if (b < 0) {
            // The look-ahead runs past the last real code, so the end of input is not an error
            // yet. One bits are fed in and counted in pad_bytes.
            b = 0xFF;
            h->pad_bytes++;
        }
        h->subbitbuf = static_cast<uint8_t>(b);
        h->bitcount = 8;
    }
    h->bitcount = static_cast<uint8_t>(h->bitcount - n);
    h->bitbuf = static_cast<uint16_t>((h->bitbuf << n) + (h->subbitbuf >> (8 - n)));
    h->subbitbuf = static_cast<uint8_t>(h->subbitbuf << n);
}

// n may be 0 to 16; 0 returns 0 and consumes nothing, which decode_p_st1 relies on.
unsigned lzh_getbits(mldn_struct* c, unlzh_handler* h, int n) {
    unsigned x = static_cast<unsigned>(h->bitbuf) >> (16 - n);
    lzh_fillbuf(c, h, n);
    return x;
}

void lzh_init_getbits(mldn_struct* c, unlzh_handler* h) {
    h->bitbuf = 0;
    h->subbitbuf = 0;
    h->bitcount = 0;
    // Loads the first two bytes, as each lookup expects a full bitbuf.
    lzh_fillbuf(c, h, 16);
}

// For the byte-coded methods. It bypasses bitbuf, so a method must not mix it with lzh_getbits,
// and here the end of input fails the member at once.
int lzh_getbyte(mldn_struct* c, unlzh_handler* h) {
    int b = next_byte(c, h);
    if (b < 0) h->failed = 1;
    return b;
}

void lzh_bad_table(unlzh_handler* h) {
    // The message appears only if the member has not failed already. failed is not cleared again,
    // so it ends decoding for this handler.
    if (!h->failed) std::fputs("Decode: Bad table (5)\n", stderr);
    h->failed = 1;
}

namespace {

// Walks from a table slot j (j >= nchar: a tree node) along the bits of
// bitbuf from bit `from` down; the symbol, or nchar and a failed member when
// the walk finds none.
unsigned lzh_walk(unlzh_handler* h, unsigned j, unsigned nchar, int from) {
    for (unsigned mask = 1u << from; mask != 0 && j >= nchar; mask >>= 1) {
        if (j >= static_cast<unsigned>(TREE_NODES)) break;
        j = (h->bitbuf & mask) ? h->right[j] : h->left[j];
    }
    if (j >= nchar) {
        lzh_bad_table(h);
        // 0 is also a valid symbol, so callers must test failed rather than the result.
        return 0;
    }
    return j;
}

}  // namespace

unsigned lzh_decode_code(mldn_struct* c, unlzh_handler* h, const uint16_t* table, const uint8_t* len, unsigned nchar,
                         int tablebits) {
    unsigned j = table[h->bitbuf >> (16 - tablebits)];
    // A slot below nchar is the symbol itself, of a code no longer than tablebits; only its own
    // length is consumed, not the whole index.
    if (j < nchar) {
        lzh_fillbuf(c, h, len[j]);
        return j;
    }
    // For a longer code the index bits are dropped first, which brings its remaining bits to the
    // top, so the walk starts at bit 15. The walk only peeks; the rest of the length is consumed
    // after it.
    lzh_fillbuf(c, h, tablebits);
    j = lzh_walk(h, j, nchar, 15);
    if (h->failed) return 0;
    lzh_fillbuf(c, h, std::max(len[j] - tablebits, 0));
    return j;
}

// --- table builder ------------------------------------------------------------------

bool lzh_make_table(mldn_struct*, unlzh_handler* h, int nchar, const uint8_t* bitlen, int tablebits,
                    uint16_t* table) {
    unsigned count[17] = {};
    for (int i = 0; i < nchar; i++) {
        if (bitlen[i] > 16) {
            lzh_bad_table(h);
            return false;
        }
        count[bitlen[i]]++;
    }
    // Canonical codes, shorter first: start[l] is the first code of length
    // l, left-aligned in 16 bits. The lengths must make a complete code.
    unsigned start[18];
    unsigned weight[17];
    start[1] = 0;
    for (int l = 1; l <= 16; l++) start[l + 1] = start[l] + (count[l] << (16 - l));
    // Lengths 1, 2, 2 add up to 0x8000 + 0x4000 + 0x4000 = 0x10000 and pass. Any other sum means
    // codes overlap or leave bit patterns unused; a table of all zero lengths fails here too.
    if (start[17] != 1u << 16) {
        lzh_bad_table(h);
        return false;
    }
    // For short codes start becomes a table index and weight a number of slots: with tablebits 8,
    // a 3-bit code fills 32 slots. Longer codes keep 16-bit values.
    int m = 16 - tablebits;
    for (int l = 1; l <= tablebits; l++) {
        start[l] >>= m;
        weight[l] = 1u << (tablebits - l);
    }
    for (int l = tablebits + 1; l <= 16; l++) weight[l] = 1u << (16 - l);
    unsigned size = 1u << tablebits;
    // Slots of the longer codes are filled below through tree nodes.
    for (unsigned i = start[tablebits + 1] >> m; i < size; i++) table[i] = 0;

    // Tree nodes are numbered from nchar up, so one comparison with nchar tells a node from a
    // symbol.
    unsigned avail = static_cast<unsigned>(nchar);
    for (int ch = 0; ch < nchar; ch++) {
        int len = bitlen[ch];
        if (len == 0) continue;
        unsigned k = start[len];
        unsigned next = k + weight[len];
        if (len <= tablebits) {
            for (unsigned i = k; i < next; i++) table[i] = static_cast<uint16_t>(ch);
        } else {
            uint16_t* p = &table[k >> m];
            // Moves the bits after the table index to the top, where 0x8000 tests them one by one.
            unsigned code = (k << tablebits) & 0xFFFF;
            for (int i = len - tablebits; i > 0; i--) {
                // Zero marks a link not yet made, as node numbers start at nchar. Codes sharing a
                // prefix reuse the nodes already there.
                if (*p == 0) {
                    if (avail >= static_cast<unsigned>(TREE_NODES)) {
                        lzh_bad_table(h);
                        return false;
                    }
                    h->left[avail] = h->right[avail] = 0;
                    *p = static_cast<uint16_t>(avail++);
                }
                p = (code & 0x8000) ? &h->right[*p] : &h->left[*p];
                code = (code << 1) & 0xFFFF;
            }
            *p = static_cast<uint16_t>(ch);
        }
        // The next symbol of the same length gets the following code, so symbol order decides the
        // codes.
        start[len] = next;
    }
    return true;
}

// --- the handler ----------------------------------------------------------------------

unlzh_handler* open_unlzh_handler(mldn_struct*, arc_read_func read_func, const char* method, long compsize,
                                  long origsize, void* user_val) {
    if (method == nullptr) return nullptr;
    int row = 0;
    while (method_table[row].name != nullptr && std::strcmp(method_table[row].name, method) != 0) row++;
    if (method_table[row].name == nullptr) return nullptr;
    // The zeroed memory is part of the setup: loc, decoded, started, failed and the pending match
    // all begin at 0.
    auto* h = static_cast<unlzh_handler*>(std::calloc(1, sizeof(unlzh_handler)));
    if (h == nullptr) return nullptr;
    const method_row& r = method_table[row];
    h->user_val = user_val;
    h->read_func = read_func != nullptr ? read_func : default_read_func;
    h->method = row;
    h->compressed_left = compsize > 0 ? compsize : 0;
    // A size of 0 makes unlzh return before it calls start, which is what protects the methods
    // without functions.
    h->uncompressed_size = r.start == nullptr || origsize < 0 ? 0 : origsize;
    h->start = r.start;
    h->decode_c = r.decode_c;
    h->decode_p = r.decode_p;
    h->dicbit = r.dicbit;
    // Match codes begin at 256, so the shortest match is 2 bytes for -lzs- and 3 for the others.
    h->offset = std::strcmp(r.name, "-lzs-") == 0 ? 254 : 253;
    std::memset(h->window, ' ', sizeof h->window);
    return h;
}

void close_unlzh_handler(mldn_struct*, unlzh_handler* h) { std::free(h); }

// Returns the number of bytes written, 0 once the member is complete, or -1 after a failure. A
// caller may use any buffer size, since window, position and an unfinished match stay in the
// handler.
long unlzh(mldn_struct* c, unlzh_handler* h, char* buf, long size) {
    if (size <= 0 || h->uncompressed_size == 0) return 0;
    // The start function may already read input, so it runs once, on the first call that wants
    // data.
    if (!h->started) {
        h->started = 1;
        h->start(c, h);
    }
    const unsigned mask = (1u << h->dicbit) - 1;
    uint8_t* w = h->window;
    auto* out = reinterpret_cast<uint8_t*>(buf);
    long n = 0;
    // Finishes a match that the previous buffer cut short. Its bytes were counted in decoded when
    // it was read, so they are not counted again.
    while (h->pending_length > 0 && n < size) {
        uint8_t b = w[h->pending_source];
        w[h->loc] = b;
        out[n++] = b;
        h->loc = (h->loc + 1) & mask;
        h->pending_source = static_cast<int>((static_cast<unsigned>(h->pending_source) + 1) & mask);
        h->pending_length--;
    }
    while (n < size && h->decoded < h->uncompressed_size && !h->failed) {
        unsigned code = h->decode_c(c, h);
        // Must come before the code is used: a failed decoder returns 0, which would otherwise be
        // written as a literal.
        if (h->failed || lzh_past_end(h)) break;
        if (code <= 255) {
            w[h->loc] = static_cast<uint8_t>(code);
            out[n++] = static_cast<uint8_t>(code);
            h->loc = (h->loc + 1) & mask;
            h->decoded++;
            continue;
        }
        int64_t length = static_cast<int64_t>(code) - h->offset;
        // Has to run before loc moves, as the -lzs- and -lz5- versions compute the distance from
        // it.
        unsigned distance = h->decode_p(c, h);
        if (h->failed || lzh_past_end(h)) break;
        length = std::min(length, h->uncompressed_size - h->decoded);
        h->decoded += length;
        // Distance 0 is the byte just written. Source and target may overlap, so the copy goes
        // byte by byte: distance 0 with length 5 repeats the last byte five times, which memcpy
        // would not guarantee.
        unsigned src = (h->loc - distance - 1) & mask;
        while (length > 0 && n < size) {
            uint8_t b = w[src];
            w[h->loc] = b;
            out[n++] = b;
            h->loc = (h->loc + 1) & mask;
            src = (src + 1) & mask;
            length--;
        }
        h->pending_length = static_cast<int>(length);
        h->pending_source = static_cast<int>(src);
    }
    if (h->decoded < h->uncompressed_size && lzh_past_end(h)) h->failed = 1;
    // Bytes decoded before a failure are still delivered; the following call then reports -1.
    if (n == 0 && h->failed) return -1;
    return n;
}

// --- the module object ----------------------------------------------------------------

unlzh_module* new_unlzh() {
    auto* m = static_cast<unlzh_module*>(std::calloc(1, sizeof(unlzh_module)));
    m->reserved = 0;
    m->open_unlzh_handler = mx_open_unlzh_handler;
    m->unlzh = mx_unlzh;
    m->close_unlzh_handler = mx_close_unlzh_handler;
    // Points to the static list, so destroy_unlzh frees only the module itself.
    m->lzh_methods = lzh_method_names;
    return m;
}

void destroy_unlzh(unlzh_module* m) { std::free(m); }
