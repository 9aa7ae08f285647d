// The older LHa methods: -lh1- (characters and match lengths in one
// adaptive Huffman tree, positions in a fixed code), -lh2- (characters and
// positions both adaptive, the position alphabet growing with the output)
// and -lh3- (static codes per block in a simpler form than -lh5-).
//
// The adaptive trees keep their nodes ordered by frequency, highest first,
// grouped in blocks of equal frequency; the lowest index of a block is its
// leader. Counting a symbol swaps its node with the leader of its block
// before incrementing, which keeps the order, then climbs to the root. When
// the root's count grows too large all counts are halved and the tree is
// rebuilt.
#include <algorithm>
#include <iterator>
#include <cstring>

#include "archive/unlzh.h"

using namespace lzh;

namespace {

// Starting lengths of the fixed position codes and the indexes at which
// the length grows by one: -lh1- (64 codes) and -lh3- (128 codes).
const int fixed_lengths[2][10] = {
    {3, 0x01, 0x04, 0x0c, 0x18, 0x30, 0},
    {2, 0x01, 0x01, 0x03, 0x06, 0x0D, 0x1F, 0x4E, 0},
};

void start_c_dyn(unlzh_handler* h) {
    const int n = h->n_max;
    h->escape_code = n >= 254 + h->maxmatch ? 512 : n - 1;
    for (int i = 0; i < TREESIZE; i++) h->stock[i] = static_cast<int16_t>(i);
    for (int i = 0; i < TREESIZE_C; i++) h->block[i] = 0;
    int j = 2 * n - 2;
    for (int i = 0; i < n; i++, j--) {
        h->freq[j] = 1;
        h->child[j] = static_cast<int16_t>(~i);
        h->s_node[i] = static_cast<int16_t>(j);
        h->block[j] = 1;
    }
    h->avail = 2;
    h->edge[1] = static_cast<int16_t>(n - 1);
    int i = 2 * n - 2;
    while (j >= 0) {
        unsigned f = static_cast<unsigned>(h->freq[i]) + h->freq[i - 1];
        h->freq[j] = static_cast<uint16_t>(f);
        h->child[j] = static_cast<int16_t>(i);
        h->parent[i] = h->parent[i - 1] = static_cast<int16_t>(j);
        if (h->freq[j] == h->freq[j + 1])
            h->block[j] = h->block[j + 1];
        else
            h->block[j] = h->stock[h->avail++];
        h->edge[h->block[j]] = static_cast<int16_t>(j);
        i -= 2;
        j--;
    }
}

void start_p_dyn(unlzh_handler* h) {
    h->freq[ROOT_P] = 1;
    h->child[ROOT_P] = static_cast<int16_t>(~N_CHAR);
    h->s_node[N_CHAR] = ROOT_P;
    h->block[ROOT_P] = h->stock[h->avail++];
    h->edge[h->block[ROOT_P]] = ROOT_P;
    h->most_p = ROOT_P;
    h->total_p = 0;
    h->nn = 1 << h->dicbit;
    h->nextcount = 64;
}

// Halves the counts of nodes start..end-1 and rebuilds that tree.
void reconst(unlzh_handler* h, int start, int end) {
    int j = start;
    for (int i = start; i < end; i++) {
        int16_t k = h->child[i];
        if (k < 0) {
            h->freq[j] = static_cast<uint16_t>((h->freq[i] + 1) / 2);
            h->child[j] = k;
            j++;
        }
        int16_t b = h->block[i];
        if (h->edge[b] == i) h->stock[--h->avail] = b;
    }
    j--;
    int i = end - 1;
    int l = end - 2;
    while (i >= start) {
        while (i >= l) {
            h->freq[i] = h->freq[j];
            h->child[i] = h->child[j];
            i--;
            j--;
        }
        unsigned f = static_cast<unsigned>(h->freq[l]) + h->freq[l + 1];
        int k = start;
        while (f < h->freq[k]) k++;
        while (j >= k) {
            h->freq[i] = h->freq[j];
            h->child[i] = h->child[j];
            i--;
            j--;
        }
        h->freq[i] = static_cast<uint16_t>(f);
        h->child[i] = static_cast<int16_t>(l + 1);
        i--;
        l -= 2;
    }
    unsigned f = 0;
    int16_t b = 0;
    for (i = start; i < end; i++) {
        int16_t k = h->child[i];
        if (k < 0)
            h->s_node[~k] = static_cast<int16_t>(i);
        else
            h->parent[k] = h->parent[k - 1] = static_cast<int16_t>(i);
        unsigned g = h->freq[i];
        if (g == f) {
            h->block[i] = b;
        } else {
            b = h->block[i] = h->stock[h->avail++];
            h->edge[b] = static_cast<int16_t>(i);
            f = g;
        }
    }
}

// Counts node p once (after moving it to the head of its block) and
// returns its parent.
int swap_inc(unlzh_handler* h, int p) {
    int16_t b = h->block[p];
    int q = h->edge[b];
    bool adjust = false;
    if (q != p) {
        int16_t r = h->child[p];
        int16_t s = h->child[q];
        h->child[p] = s;
        h->child[q] = r;
        if (r >= 0)
            h->parent[r] = h->parent[r - 1] = static_cast<int16_t>(q);
        else
            h->s_node[~r] = static_cast<int16_t>(q);
        if (s >= 0)
            h->parent[s] = h->parent[s - 1] = static_cast<int16_t>(p);
        else
            h->s_node[~s] = static_cast<int16_t>(p);
        p = q;
        adjust = true;
    } else if (b == h->block[p + 1]) {
        adjust = true;
    }
    if (adjust) {
        h->edge[b]++;
        if (++h->freq[p] == h->freq[p - 1]) {
            h->block[p] = h->block[p - 1];
        } else {
            h->block[p] = h->stock[h->avail++];
            h->edge[h->block[p]] = static_cast<int16_t>(p);
        }
    } else if (++h->freq[p] == h->freq[p - 1]) {
        // p was alone in its block: the block goes back on the stack.
        h->stock[--h->avail] = b;
        h->block[p] = h->block[p - 1];
    }
    return h->parent[p];
}

}  // namespace

void lzh_update_c(unlzh_handler* h, int c) {
    if (h->freq[ROOT_C] == 0x8000) reconst(h, 0, 2 * h->n_max - 1);
    h->freq[ROOT_C]++;
    int q = h->s_node[c];
    do {
        q = swap_inc(h, q);
    } while (q != ROOT_C);
}

void lzh_update_p(unlzh_handler* h, int p) {
    if (h->total_p == 0x8000) {
        reconst(h, ROOT_P, h->most_p + 1);
        h->total_p = h->freq[ROOT_P];
        h->freq[ROOT_P] = 0xFFFF;
    }
    int q = h->s_node[p + N_CHAR];
    while (q != ROOT_P) q = swap_inc(h, q);
    h->total_p++;
}

namespace {

// Adds position code p to the position tree: the last leaf splits into
// itself and the new leaf of count 0.
void make_new_node(unlzh_handler* h, int p) {
    int r = h->most_p + 1;
    int q = r + 1;
    h->child[r] = h->child[h->most_p];
    h->s_node[~h->child[r]] = static_cast<int16_t>(r);
    h->child[q] = static_cast<int16_t>(~(p + N_CHAR));
    h->child[h->most_p] = static_cast<int16_t>(q);
    h->freq[r] = h->freq[h->most_p];
    h->freq[q] = 0;
    h->block[r] = h->block[h->most_p];
    if (h->most_p == ROOT_P) {
        h->freq[ROOT_P] = 0xFFFF;
        h->edge[h->block[ROOT_P]]++;
    }
    h->parent[r] = h->parent[q] = static_cast<int16_t>(h->most_p);
    h->block[q] = h->stock[h->avail++];
    h->edge[h->block[q]] = static_cast<int16_t>(q);
    h->s_node[p + N_CHAR] = static_cast<int16_t>(q);
    h->most_p = q;
    lzh_update_p(h, p);
}

// Follows the bits of the input from node pair c down to a leaf; the leaf's
// symbol, or -1 (and a failed member) when the walk goes astray.
int walk_dyn(mldn_struct* ctx, unlzh_handler* h, int c) {
    uint16_t buf = h->bitbuf;
    int cnt = 0;
    for (int steps = 0; c > 0; steps++) {
        int index = c - ((buf & 0x8000) ? 1 : 0);
        if (steps >= TREESIZE || index < 0 || index >= TREESIZE) {
            lzh_bad_table(h);
            return -1;
        }
        c = h->child[index];
        buf = static_cast<uint16_t>(buf << 1);
        if (++cnt == 16) {
            lzh_fillbuf(ctx, h, 16);
            buf = h->bitbuf;
            cnt = 0;
        }
    }
    lzh_fillbuf(ctx, h, cnt);
    return ~c;
}

void ready_made(unlzh_handler* h, int row) {
    const int* t = fixed_lengths[row];
    int len = *t++;
    for (int i = 0; i < h->np; i++) {
        while (*t == i) {
            len++;
            t++;
        }
        h->pt_len[i] = static_cast<uint8_t>(len);
    }
}

// -lh3- character lengths: a flag bit, then 4 bits of length - 1.
bool read_tree_c(mldn_struct* c, unlzh_handler* h) {
    constexpr int n = 286;
    for (int i = 0; i < n;) {
        h->c_len[i] = static_cast<uint8_t>(lzh_getbits(c, h, 1) ? lzh_getbits(c, h, 4) + 1 : 0);
        if (++i == 3 && h->c_len[0] == 1 && h->c_len[1] == 1 && h->c_len[2] == 1) {
            unsigned single = lzh_getbits(c, h, 9);
            if (single >= static_cast<unsigned>(n)) {
                lzh_bad_table(h);
                return false;
            }
            std::memset(h->c_len, 0, sizeof h->c_len);
            std::fill(std::begin(h->c_table), std::end(h->c_table), static_cast<uint16_t>(single));
            return true;
        }
    }
    return lzh_make_table(c, h, n, h->c_len, C_TABLE_BITS, h->c_table);
}

// -lh3- position lengths, 4 bits each. Sets *single when one code stands
// for every position (the table is then filled already).
bool read_tree_p(mldn_struct* c, unlzh_handler* h, bool* single) {
    *single = false;
    for (int i = 0; i < NPT;) {
        h->pt_len[i] = static_cast<uint8_t>(lzh_getbits(c, h, 4));
        if (++i == 3 && h->pt_len[0] == 1 && h->pt_len[1] == 1 && h->pt_len[2] == 1) {
            unsigned code = lzh_getbits(c, h, 9);
            if (code >= static_cast<unsigned>(NPT)) {
                lzh_bad_table(h);
                return false;
            }
            std::memset(h->pt_len, 0, sizeof h->pt_len);
            std::fill(std::begin(h->pt_table), std::end(h->pt_table), static_cast<uint16_t>(code));
            *single = true;
            return true;
        }
    }
    return true;
}

}  // namespace

void decode_start_fix(mldn_struct* c, unlzh_handler* h) {
    h->n_max = 314;
    h->maxmatch = 60;
    lzh_init_getbits(c, h);
    h->np = 64;
    start_c_dyn(h);
    ready_made(h, 0);
    lzh_make_table(c, h, h->np, h->pt_len, PT_TABLE_BITS, h->pt_table);
}

void decode_start_dyn(mldn_struct* c, unlzh_handler* h) {
    h->n_max = 286;
    h->maxmatch = 256;
    lzh_init_getbits(c, h);
    start_c_dyn(h);
    start_p_dyn(h);
}

void decode_start_st0(mldn_struct* c, unlzh_handler* h) {
    h->n_max = 286;
    h->maxmatch = 256;
    lzh_init_getbits(c, h);
    h->blocksize = 0;
    h->np = NPT;
}

unsigned decode_c_dyn(mldn_struct* c, unlzh_handler* h) {
    int sym = walk_dyn(c, h, h->child[ROOT_C]);
    if (sym < 0 || sym >= h->n_max) {
        lzh_bad_table(h);
        return 0;
    }
    lzh_update_c(h, sym);
    unsigned code = static_cast<unsigned>(sym);
    if (sym == h->escape_code) code += lzh_getbits(c, h, 8);
    return code;
}

void lzh_grow_positions(unlzh_handler* h) {
    while (static_cast<int64_t>(h->nextcount) < h->decoded) {
        make_new_node(h, static_cast<int>(h->nextcount / 64));
        h->nextcount += 64;
        if (h->nextcount >= static_cast<uint32_t>(h->nn)) h->nextcount = 0xFFFFFFFFu;
    }
}

unsigned decode_p_dyn(mldn_struct* c, unlzh_handler* h) {
    lzh_grow_positions(h);
    int c0 = h->child[ROOT_P];
    int sym = c0 > 0 ? walk_dyn(c, h, c0) : ~c0;
    int p = sym - N_CHAR;
    if (sym < 0 || p < 0 || p >= h->nn / 64) {
        lzh_bad_table(h);
        return 0;
    }
    lzh_update_p(h, p);
    return (static_cast<unsigned>(p) << 6) + lzh_getbits(c, h, 6);
}

unsigned decode_c_st0(mldn_struct* c, unlzh_handler* h) {
    constexpr unsigned n = 286;
    if (h->blocksize == 0) {
        h->blocksize = lzh_getbits(c, h, 16);
        if (!read_tree_c(c, h)) return 0;
        bool single = false;
        if (lzh_getbits(c, h, 1)) {
            if (!read_tree_p(c, h, &single)) return 0;
        } else {
            ready_made(h, 1);
        }
        if (!single && !lzh_make_table(c, h, NPT, h->pt_len, PT_TABLE_BITS, h->pt_table)) return 0;
        if (h->blocksize == 0) h->blocksize = 0x10000;
    }
    h->blocksize--;
    unsigned j = lzh_decode_code(c, h, h->c_table, h->c_len, n, C_TABLE_BITS);
    if (h->failed) return 0;
    if (j == n - 1) j += lzh_getbits(c, h, 8);
    return j;
}

unsigned decode_p_st0(mldn_struct* c, unlzh_handler* h) {
    unsigned j = lzh_decode_code(c, h, h->pt_table, h->pt_len, static_cast<unsigned>(h->np), PT_TABLE_BITS);
    return (j << 6) + lzh_getbits(c, h, 6);
}
