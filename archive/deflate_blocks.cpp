// Deflate block coding: the literals and matches of a block are buffered
// with their frequencies; at the end of the block Huffman codes are built for
// it and the cheapest of a stored, a fixed-code and a dynamic-code block is
// written.
#include <cstring>

#include "archive/arclib.h"
#include "archive/deflate_internal.h"

namespace deflate_impl {

namespace {

constexpr int STORED_BLOCK = 0;
constexpr int STATIC_TREES = 1;
constexpr int DYN_TREES = 2;
constexpr int REP_3_6 = 16;
constexpr int REPZ_3_10 = 17;
constexpr int REPZ_11_138 = 18;
constexpr int SMALLEST = 1;

inline void put_byte(mldn_struct* c, deflate_handler* h, uint8_t b) {
    h->outbuf[h->outcnt++] = b;
    if (h->outcnt == OUTBUFSIZ) qoutbuf(c, h);
}

// Appends the low `length` bits of value; whole bytes go out.
inline void send_bits(mldn_struct* c, deflate_handler* h, unsigned value, int length) {
    h->bi_buf |= static_cast<uint64_t>(value) << h->bi_valid;
    h->bi_valid += length;
    while (h->bi_valid >= 8) {
        put_byte(c, h, static_cast<uint8_t>(h->bi_buf));
        h->bi_buf >>= 8;
        h->bi_valid -= 8;
    }
}

// Pads to a byte boundary.
void bi_windup(mldn_struct* c, deflate_handler* h) {
    if (h->bi_valid > 0) put_byte(c, h, static_cast<uint8_t>(h->bi_buf));
    h->bi_buf = 0;
    h->bi_valid = 0;
}

unsigned bi_reverse(unsigned code, int len) {
    unsigned res = 0;
    do {
        res |= code & 1;
        code >>= 1;
        res <<= 1;
    } while (--len > 0);
    return res >> 1;
}

inline void send_code(mldn_struct* c, deflate_handler* h, int sym, const ct_data* tree) {
    send_bits(c, h, tree[sym].fc, tree[sym].dl);
}

inline unsigned d_code(const deflate_handler* h, unsigned dist) {
    return dist < 256 ? h->dist_code[dist] : h->dist_code[256 + (dist >> 7)];
}

void init_block(deflate_handler* h) {
    for (int n = 0; n < L_CODES; n++) h->dyn_ltree[n].fc = 0;
    for (int n = 0; n < D_CODES; n++) h->dyn_dtree[n].fc = 0;
    for (int n = 0; n < BL_CODES; n++) h->bl_tree[n].fc = 0;
    h->dyn_ltree[END_BLOCK].fc = 1;
    h->opt_len = h->static_len = 0;
    h->last_lit = h->last_dist = h->last_flags = 0;
    h->flags = 0;
    h->flag_bit = 1;
}

// Canonical codes from the code lengths and their counts.
void gen_codes(deflate_handler* h, ct_data* tree, int max_code) {
    uint16_t next_code[MAX_BITS + 1];
    unsigned code = 0;
    for (int bits = 1; bits <= MAX_BITS; bits++) {
        code = (code + h->bl_count[bits - 1]) << 1;
        next_code[bits] = static_cast<uint16_t>(code);
    }
    for (int n = 0; n <= max_code; n++) {
        int len = tree[n].dl;
        if (len == 0) continue;
        tree[n].fc = static_cast<uint16_t>(bi_reverse(next_code[len]++, len));
    }
}

inline bool smaller(const deflate_handler* h, const ct_data* tree, int n, int m) {
    return tree[n].fc < tree[m].fc || (tree[n].fc == tree[m].fc && h->depth[n] <= h->depth[m]);
}

// Restores the heap property below position k.
void pqdownheap(deflate_handler* h, const ct_data* tree, int k) {
    int v = h->heap[k];
    int j = k << 1;
    while (j <= h->heap_len) {
        if (j < h->heap_len && smaller(h, tree, h->heap[j + 1], h->heap[j])) j++;
        if (smaller(h, tree, v, h->heap[j])) break;
        h->heap[k] = h->heap[j];
        k = j;
        j <<= 1;
    }
    h->heap[k] = v;
}

// Code lengths from the built tree, limited to the descriptor's maximum:
// an overflow moves leaves down to shorter lengths and corrects the costs.
void gen_bitlen(deflate_handler* h, tree_desc* desc) {
    ct_data* tree = desc->dyn_tree;
    const ct_data* stree = desc->static_tree;
    int max_code = desc->max_code;
    int max_length = desc->max_length;
    int overflow = 0;
    for (int bits = 0; bits <= MAX_BITS; bits++) h->bl_count[bits] = 0;

    // Parents come before their children in the heap's upper part, so the
    // parent field of a node is still there when its length is computed.
    tree[h->heap[h->heap_max]].dl = 0;
    int hpos;
    for (hpos = h->heap_max + 1; hpos < HEAP_SIZE; hpos++) {
        int n = h->heap[hpos];
        int bits = tree[tree[n].dl].dl + 1;
        if (bits > max_length) {
            bits = max_length;
            overflow++;
        }
        tree[n].dl = static_cast<uint16_t>(bits);
        if (n > max_code) continue;  // not a leaf
        h->bl_count[bits]++;
        int xbits = n >= desc->extra_base ? desc->extra_bits[n - desc->extra_base] : 0;
        uint64_t f = tree[n].fc;
        h->opt_len += f * static_cast<uint64_t>(bits + xbits);
        if (stree != nullptr) h->static_len += f * static_cast<uint64_t>(stree[n].dl + xbits);
    }
    if (overflow == 0) return;

    // Take a leaf from the deepest level that is not the maximum and move it,
    // with an overflowing leaf as its sibling, one level down.
    do {
        int bits = max_length - 1;
        while (h->bl_count[bits] == 0) bits--;
        h->bl_count[bits]--;
        h->bl_count[bits + 1] += 2;
        h->bl_count[max_length]--;
        overflow -= 2;
    } while (overflow > 0);

    // Give the lengths again, by increasing frequency.
    hpos = HEAP_SIZE;
    for (int bits = max_length; bits != 0; bits--) {
        int n = h->bl_count[bits];
        while (n != 0) {
            int m = h->heap[--hpos];
            if (m > max_code) continue;
            if (tree[m].dl != bits) {
                h->opt_len += (static_cast<uint64_t>(bits) - tree[m].dl) * tree[m].fc;
                tree[m].dl = static_cast<uint16_t>(bits);
            }
            n--;
        }
    }
}

// Builds the Huffman tree of a descriptor and its codes; adds the block's
// cost with these codes (and with the fixed ones) to the totals.
void build_tree(deflate_handler* h, tree_desc* desc) {
    ct_data* tree = desc->dyn_tree;
    const ct_data* stree = desc->static_tree;
    int elems = desc->elems;
    int max_code = -1;
    h->heap_len = 0;
    h->heap_max = HEAP_SIZE;
    for (int n = 0; n < elems; n++) {
        if (tree[n].fc != 0) {
            h->heap[++h->heap_len] = max_code = n;
            h->depth[n] = 0;
        } else {
            tree[n].dl = 0;
        }
    }
    // At least two codes, so that the decoder sees a complete code.
    while (h->heap_len < 2) {
        int nw = h->heap[++h->heap_len] = max_code < 2 ? ++max_code : 0;
        tree[nw].fc = 1;
        h->depth[nw] = 0;
        h->opt_len--;
        if (stree != nullptr) h->static_len -= stree[nw].dl;
    }
    desc->max_code = max_code;
    for (int n = h->heap_len / 2; n >= 1; n--) pqdownheap(h, tree, n);

    int node = elems;
    do {
        int n = h->heap[SMALLEST];
        h->heap[SMALLEST] = h->heap[h->heap_len--];
        pqdownheap(h, tree, SMALLEST);
        int m = h->heap[SMALLEST];
        h->heap[--h->heap_max] = n;
        h->heap[--h->heap_max] = m;
        tree[node].fc = static_cast<uint16_t>(tree[n].fc + tree[m].fc);
        h->depth[node] = static_cast<uint8_t>((h->depth[n] >= h->depth[m] ? h->depth[n] : h->depth[m]) + 1);
        tree[n].dl = tree[m].dl = static_cast<uint16_t>(node);
        h->heap[SMALLEST] = node++;
        pqdownheap(h, tree, SMALLEST);
    } while (h->heap_len >= 2);
    h->heap[--h->heap_max] = h->heap[SMALLEST];
    gen_bitlen(h, desc);
    gen_codes(h, tree, max_code);
}

// The longest and shortest run of one length that the code-length codes
// send as a repeat, for the run that starts after curlen with nextlen.
void run_limits(int curlen, int nextlen, int& max_count, int& min_count) {
    if (nextlen == 0) {
        max_count = 138;
        min_count = 3;
    } else if (curlen == nextlen) {
        max_count = 6;
        min_count = 3;
    } else {
        max_count = 7;
        min_count = 4;
    }
}

// Counts the code-length symbols needed to send a tree's lengths.
void scan_tree(deflate_handler* h, ct_data* tree, int max_code) {
    int prevlen = -1;
    int nextlen = tree[0].dl;
    int count = 0;
    int max_count = nextlen == 0 ? 138 : 7;
    int min_count = nextlen == 0 ? 3 : 4;
    tree[max_code + 1].dl = 0xffff;  // a guard that ends the last run
    for (int n = 0; n <= max_code; n++) {
        int curlen = nextlen;
        nextlen = tree[n + 1].dl;
        if (++count < max_count && curlen == nextlen) continue;
        if (count < min_count)
            h->bl_tree[curlen].fc = static_cast<uint16_t>(h->bl_tree[curlen].fc + count);
        else if (curlen != 0) {
            if (curlen != prevlen) h->bl_tree[curlen].fc++;
            h->bl_tree[REP_3_6].fc++;
        } else if (count <= 10)
            h->bl_tree[REPZ_3_10].fc++;
        else
            h->bl_tree[REPZ_11_138].fc++;
        count = 0;
        prevlen = curlen;
        run_limits(curlen, nextlen, max_count, min_count);
    }
}

// Sends a tree's lengths run-length coded (the guard of scan_tree is set).
void send_tree(mldn_struct* c, deflate_handler* h, const ct_data* tree, int max_code) {
    int prevlen = -1;
    int nextlen = tree[0].dl;
    int count = 0;
    int max_count = nextlen == 0 ? 138 : 7;
    int min_count = nextlen == 0 ? 3 : 4;
    for (int n = 0; n <= max_code; n++) {
        int curlen = nextlen;
        nextlen = tree[n + 1].dl;
        if (++count < max_count && curlen == nextlen) continue;
        if (count < min_count) {
            do send_code(c, h, curlen, h->bl_tree);
            while (--count != 0);
        } else if (curlen != 0) {
            if (curlen != prevlen) {
                send_code(c, h, curlen, h->bl_tree);
                count--;
            }
            send_code(c, h, REP_3_6, h->bl_tree);
            send_bits(c, h, static_cast<unsigned>(count - 3), 2);
        } else if (count <= 10) {
            send_code(c, h, REPZ_3_10, h->bl_tree);
            send_bits(c, h, static_cast<unsigned>(count - 3), 3);
        } else {
            send_code(c, h, REPZ_11_138, h->bl_tree);
            send_bits(c, h, static_cast<unsigned>(count - 11), 7);
        }
        count = 0;
        prevlen = curlen;
        run_limits(curlen, nextlen, max_count, min_count);
    }
}

// The bit-length tree; returns the index (in sending order) of the last
// code-length code to send, at least 3.
int build_bl_tree(mldn_struct* c, deflate_handler* h) {
    scan_tree(h, h->dyn_ltree, h->l_desc.max_code);
    scan_tree(h, h->dyn_dtree, h->d_desc.max_code);
    build_tree(h, &h->bl_desc);
    const uint8_t* order = c->arclib->zip->bl_order;
    int max_blindex;
    for (max_blindex = BL_CODES - 1; max_blindex >= 3; max_blindex--)
        if (h->bl_tree[order[max_blindex]].dl != 0) break;
    h->opt_len += 3 * (static_cast<uint64_t>(max_blindex) + 1) + 5 + 5 + 4;
    return max_blindex;
}

void send_all_trees(mldn_struct* c, deflate_handler* h, int lcodes, int dcodes, int blcodes) {
    const uint8_t* order = c->arclib->zip->bl_order;
    send_bits(c, h, static_cast<unsigned>(lcodes - 257), 5);
    send_bits(c, h, static_cast<unsigned>(dcodes - 1), 5);
    send_bits(c, h, static_cast<unsigned>(blcodes - 4), 4);
    for (int rank = 0; rank < blcodes; rank++) send_bits(c, h, h->bl_tree[order[rank]].dl, 3);
    send_tree(c, h, h->dyn_ltree, lcodes - 1);
    send_tree(c, h, h->dyn_dtree, dcodes - 1);
}

void compress_block(mldn_struct* c, deflate_handler* h, const ct_data* ltree, const ct_data* dtree) {
    const zip_module* z = c->arclib->zip;
    unsigned lx = 0, dx = 0, fx = 0;
    uint8_t flag = 0;
    while (lx < h->last_lit) {
        if ((lx & 7) == 0) flag = h->flag_buf[fx++];
        unsigned lc = h->l_buf[lx++];
        if ((flag & 1) == 0) {
            send_code(c, h, static_cast<int>(lc), ltree);
        } else {
            unsigned code = h->length_code[lc];
            send_code(c, h, static_cast<int>(code) + LITERALS + 1, ltree);
            int extra = z->extra_lbits[code];
            if (extra != 0) send_bits(c, h, lc - static_cast<unsigned>(h->base_length[code]), extra);
            unsigned dist = h->d_buf[dx++];
            code = d_code(h, dist);
            send_code(c, h, static_cast<int>(code), dtree);
            extra = z->extra_dbits[code];
            if (extra != 0) send_bits(c, h, dist - static_cast<unsigned>(h->base_dist[code]), extra);
        }
        flag >>= 1;
    }
    send_code(c, h, END_BLOCK, ltree);
}

}  // namespace

void ct_init(mldn_struct* c, deflate_handler* h) {
    if (h->tables_built) return;
    h->tables_built = true;
    const zip_module* z = c->arclib->zip;
    h->l_desc = {h->dyn_ltree, h->static_ltree, z->extra_lbits, LITERALS + 1, L_CODES, MAX_BITS, 0};
    h->d_desc = {h->dyn_dtree, h->static_dtree, z->extra_dbits, 0, D_CODES, MAX_BITS, 0};
    h->bl_desc = {h->bl_tree, nullptr, z->extra_blbits, 0, BL_CODES, MAX_BL_BITS, 0};

    // Length codes of the lengths 3..258 (stored less 3); 258 takes the last.
    int length = 0;
    int code;
    for (code = 0; code < LENGTH_CODES - 1; code++) {
        h->base_length[code] = length;
        for (int n = 0; n < (1 << z->extra_lbits[code]); n++) h->length_code[length++] = static_cast<uint8_t>(code);
    }
    h->length_code[length - 1] = static_cast<uint8_t>(code);
    h->base_length[LENGTH_CODES - 1] = 0;
    // Distance codes: distances below 256 directly, larger ones by 128s.
    int dist = 0;
    for (code = 0; code < 16; code++) {
        h->base_dist[code] = dist;
        for (int n = 0; n < (1 << z->extra_dbits[code]); n++) h->dist_code[dist++] = static_cast<uint8_t>(code);
    }
    dist >>= 7;
    for (; code < D_CODES; code++) {
        h->base_dist[code] = dist << 7;
        for (int n = 0; n < (1 << (z->extra_dbits[code] - 7)); n++)
            h->dist_code[256 + dist++] = static_cast<uint8_t>(code);
    }
    // The fixed trees.
    for (int bits = 0; bits <= MAX_BITS; bits++) h->bl_count[bits] = 0;
    int n = 0;
    for (; n <= 143; n++, h->bl_count[8]++) h->static_ltree[n].dl = 8;
    for (; n <= 255; n++, h->bl_count[9]++) h->static_ltree[n].dl = 9;
    for (; n <= 279; n++, h->bl_count[7]++) h->static_ltree[n].dl = 7;
    for (; n <= 287; n++, h->bl_count[8]++) h->static_ltree[n].dl = 8;
    gen_codes(h, h->static_ltree, L_CODES + 1);
    for (n = 0; n < D_CODES; n++) {
        h->static_dtree[n].dl = 5;
        h->static_dtree[n].fc = static_cast<uint16_t>(bi_reverse(static_cast<unsigned>(n), 5));
    }
    init_block(h);
}

bool ct_tally(mldn_struct* c, deflate_handler* h, unsigned dist, unsigned lc) {
    h->l_buf[h->last_lit++] = static_cast<uint8_t>(lc);
    if (dist == 0) {
        h->dyn_ltree[lc].fc++;
    } else {
        dist--;
        h->dyn_ltree[h->length_code[lc] + LITERALS + 1].fc++;
        h->dyn_dtree[d_code(h, dist)].fc++;
        h->d_buf[h->last_dist++] = static_cast<uint16_t>(dist);
        h->flags |= h->flag_bit;
    }
    h->flag_bit = static_cast<uint8_t>(h->flag_bit << 1);
    if ((h->last_lit & 7) == 0) {
        h->flag_buf[h->last_flags++] = h->flags;
        h->flags = 0;
        h->flag_bit = 1;
    }
    // Every 4096 items: end the block early when it compresses well and
    // holds few matches, so that the next block's codes fit their data.
    if (h->level > 2 && (h->last_lit & 0xfff) == 0) {
        const zip_module* z = c->arclib->zip;
        uint64_t out_length = static_cast<uint64_t>(h->last_lit) * 8;
        uint64_t in_length = static_cast<uint64_t>(static_cast<long>(h->strstart) - h->block_start);
        for (int dcode = 0; dcode < D_CODES; dcode++)
            out_length += static_cast<uint64_t>(h->dyn_dtree[dcode].fc) * (5 + static_cast<uint64_t>(z->extra_dbits[dcode]));
        out_length >>= 3;
        if (h->last_dist < h->last_lit / 2 && out_length < in_length / 2) return true;
    }
    return h->last_lit == LIT_BUFSIZE - 1 || h->last_dist == DIST_BUFSIZE;
}

void flush_block(mldn_struct* c, deflate_handler* h, const uint8_t* buf, long stored_len, bool last) {
    h->flag_buf[h->last_flags] = h->flags;
    build_tree(h, &h->l_desc);
    build_tree(h, &h->d_desc);
    int max_blindex = build_bl_tree(c, h);

    uint64_t opt_lenb = (h->opt_len + 3 + 7) >> 3;
    uint64_t static_lenb = (h->static_len + 3 + 7) >> 3;
    if (static_lenb <= opt_lenb) opt_lenb = static_lenb;

    unsigned eof = last ? 1 : 0;
    if (static_cast<uint64_t>(stored_len) + 4 <= opt_lenb && buf != nullptr) {
        send_bits(c, h, (STORED_BLOCK << 1) + eof, 3);
        bi_windup(c, h);
        put_byte(c, h, static_cast<uint8_t>(stored_len));
        put_byte(c, h, static_cast<uint8_t>(stored_len >> 8));
        put_byte(c, h, static_cast<uint8_t>(~stored_len));
        put_byte(c, h, static_cast<uint8_t>(~stored_len >> 8));
        for (long i = 0; i < stored_len; i++) put_byte(c, h, buf[i]);
    } else if (static_lenb == opt_lenb) {
        send_bits(c, h, (STATIC_TREES << 1) + eof, 3);
        compress_block(c, h, h->static_ltree, h->static_dtree);
    } else {
        send_bits(c, h, (DYN_TREES << 1) + eof, 3);
        send_all_trees(c, h, h->l_desc.max_code + 1, h->d_desc.max_code + 1, max_blindex + 1);
        compress_block(c, h, h->dyn_ltree, h->dyn_dtree);
    }
    init_block(h);
    if (last) bi_windup(c, h);
}

}  // namespace deflate_impl
