// LHa decompression: the handler shared by the method files (unlzh.cpp for
// the handler, the bit reader, the table builder, the output loop and the
// methods -lh4- to -lh6-, -lzs-, -lz5- and stored data; unlzh_huf.cpp for
// the adaptive methods -lh1-, -lh2- and the older static -lh3-).
#pragma once
#include <cstdint>

#include "archive/arclib.h"

namespace lzh {

constexpr int NC = 510;  // characters and match lengths of -lh4- to -lh6-
constexpr int NT = 19;  // code-length codes of -lh4- to -lh6-
constexpr int NPT = 128;  // room for every position alphabet
constexpr int TREE_NODES = 2 * NC - 1;  // nodes of codes longer than a table
constexpr int C_TABLE_BITS = 12;
constexpr int PT_TABLE_BITS = 8;

// The adaptive trees: characters in nodes 0..627 (root 0), positions from
// 628 on (root 628).
constexpr int N_CHAR = 314;
constexpr int TREESIZE_C = 2 * N_CHAR;
constexpr int TREESIZE = TREESIZE_C + 2 * 128;
constexpr int ROOT_C = 0;
constexpr int ROOT_P = TREESIZE_C;

}  // namespace lzh

struct unlzh_handler;
using lzh_start_fn = void (*)(mldn_struct* c, unlzh_handler* h);
using lzh_decode_fn = unsigned (*)(mldn_struct* c, unlzh_handler* h);

struct unlzh_handler {
    void* user_val;
    arc_read_func read_func;
    int method;  // row of the method table

    uint8_t in_buffer[1024];
    int in_count;
    int in_pos;
    int64_t compressed_left;  // bytes not yet asked of read_func
    int pad_bytes;  // bytes the bit reader made up past the end of the input

    int started;
    int failed;  // a bad table, a bad code or the input ran out: no more output
    int pending_length;  // the rest of a match that did not fit the caller's buffer
    int pending_source;
    int64_t uncompressed_size;
    int64_t decoded;  // bytes decoded, matches counted as far as they are copied

    lzh_start_fn start;
    lzh_decode_fn decode_c;  // a literal (0..255) or a match length code (offset + length)
    lzh_decode_fn decode_p;  // the match distance less 1
    int dicbit;
    int maxmatch;
    int offset;
    unsigned loc;  // window position of the next output byte
    uint8_t window[1 << 15];

    uint16_t bitbuf;  // the next 16 bits, most significant first
    uint8_t subbitbuf;
    uint8_t bitcount;

    uint16_t left[lzh::TREE_NODES];
    uint16_t right[lzh::TREE_NODES];
    uint8_t c_len[lzh::NC];
    uint8_t pt_len[lzh::NPT];
    uint16_t c_table[1 << lzh::C_TABLE_BITS];
    uint16_t pt_table[1 << lzh::PT_TABLE_BITS];
    unsigned blocksize;  // codes left in the block
    int np;  // position codes
    int pbit;  // width of the count of position code lengths

    // -lh1-, -lh2- (adaptive) and -lh3-.
    int n_max;
    int16_t child[lzh::TREESIZE];
    int16_t parent[lzh::TREESIZE];
    int16_t block[lzh::TREESIZE];
    int16_t edge[lzh::TREESIZE];
    int16_t stock[lzh::TREESIZE];
    int16_t s_node[lzh::TREESIZE / 2];
    uint16_t freq[lzh::TREESIZE];
    uint16_t total_p;
    int avail;
    int escape_code;
    int most_p;
    int nn;
    uint32_t nextcount;

    // -lzs- and -lz5-.
    int flags;
    int flag_count;
    unsigned matchpos;
};

// The bit reader (unlzh.cpp). Past the end of the input it reads 1 bits and
// counts them in pad_bytes; lzh_past_end tells when a decoded code used any.
void lzh_fillbuf(mldn_struct* c, unlzh_handler* h, int n);
unsigned lzh_getbits(mldn_struct* c, unlzh_handler* h, int n);
void lzh_init_getbits(mldn_struct* c, unlzh_handler* h);
// A whole input byte, -1 at the end (which also fails the member).
int lzh_getbyte(mldn_struct* c, unlzh_handler* h);
inline bool lzh_past_end(const unlzh_handler* h) { return h->pad_bytes * 8 > 16 + h->bitcount; }

// Builds a lookup table of tablebits bits (and tree nodes for longer codes)
// from nchar code lengths. A set of lengths that is not a complete prefix
// code fails the member with the message "Decode: Bad table (5)" and returns
// false; the table is then unusable.
bool lzh_make_table(mldn_struct* c, unlzh_handler* h, int nchar, const uint8_t* bitlen, int tablebits,
                    uint16_t* table);
// Reports a damaged member and stops it.
void lzh_bad_table(unlzh_handler* h);
// Decodes one code of a table built by lzh_make_table (tree nodes for the
// codes longer than tablebits) and consumes its bits; a walk that finds no
// symbol fails the member (the result is then 0).
unsigned lzh_decode_code(mldn_struct* c, unlzh_handler* h, const uint16_t* table, const uint8_t* len, unsigned nchar,
                         int tablebits);

// The routines of -lh1-, -lh2- and -lh3- (unlzh_huf.cpp).
void decode_start_fix(mldn_struct* c, unlzh_handler* h);
void decode_start_dyn(mldn_struct* c, unlzh_handler* h);
void decode_start_st0(mldn_struct* c, unlzh_handler* h);
unsigned decode_c_dyn(mldn_struct* c, unlzh_handler* h);
unsigned decode_p_dyn(mldn_struct* c, unlzh_handler* h);
unsigned decode_c_st0(mldn_struct* c, unlzh_handler* h);
unsigned decode_p_st0(mldn_struct* c, unlzh_handler* h);

// Updates of the adaptive trees after a character code c or a position
// code p, and the growth of the -lh2- position alphabet with the decoded
// count (unlzh_huf.cpp; also the model of the tests' encoder).
void lzh_update_c(unlzh_handler* h, int c);
void lzh_update_p(unlzh_handler* h, int p);
void lzh_grow_positions(unlzh_handler* h);

// The handler's operations, also reached through the unlzh module's slots.
// open: none for a method not in the table (-lh7- among them).
unlzh_handler* open_unlzh_handler(mldn_struct* c, arc_read_func read_func, const char* method, long compsize,
                                  long origsize, void* user_val);
// Bytes stored (at most size); 0 at the end of the member; -1 once the
// member is damaged or cut short (bytes decoded before are handed out first).
long unlzh(mldn_struct* c, unlzh_handler* h, char* buf, long size);
void close_unlzh_handler(mldn_struct* c, unlzh_handler* h);
