// The deflate handler, shared by the match finder (archive/deflate.cpp) and
// the block coder (archive/deflate_blocks.cpp).
#pragma once
#include <cstdint>

#include "archive/arclib.h"

namespace deflate_impl {

constexpr unsigned WSIZE = 32768;
constexpr unsigned WMASK = WSIZE - 1;
constexpr unsigned HASH_BITS = 15;
constexpr unsigned HASH_SIZE = 1u << HASH_BITS;
constexpr unsigned HASH_MASK = HASH_SIZE - 1;
constexpr unsigned H_SHIFT = (HASH_BITS + 3 - 1) / 3;  // a byte leaves the hash after three steps
constexpr unsigned MIN_MATCH = 3;
constexpr unsigned MAX_MATCH = 258;
constexpr unsigned MIN_LOOKAHEAD = MAX_MATCH + MIN_MATCH + 1;
constexpr unsigned MAX_DIST = WSIZE - MIN_LOOKAHEAD;  // 32506
constexpr unsigned TOO_FAR = 4096;
constexpr unsigned LIT_BUFSIZE = 0x8000;
constexpr unsigned DIST_BUFSIZE = 0x8000;
constexpr int OUTBUFSIZ = 16384;

constexpr int MAX_BITS = 15;
constexpr int MAX_BL_BITS = 7;
constexpr int LENGTH_CODES = 29;
constexpr int LITERALS = 256;
constexpr int END_BLOCK = 256;
constexpr int L_CODES = LITERALS + 1 + LENGTH_CODES;  // 286
constexpr int D_CODES = 30;
constexpr int BL_CODES = 19;
constexpr int HEAP_SIZE = 2 * L_CODES + 1;  // 573

// A tree node: frequency or code, and parent or code length.
struct ct_data {
    uint16_t fc;  // frequency while building, code after
    uint16_t dl;  // parent while building, length after
};

struct tree_desc {
    ct_data* dyn_tree;
    const ct_data* static_tree;  // none for the bit-length tree
    const int32_t* extra_bits;
    int extra_base;  // first code with extra bits
    int elems;
    int max_length;
    int max_code;  // largest code with a non-zero frequency
};

}  // namespace deflate_impl

struct deflate_queue {
    deflate_queue* next;
    int len;
    int ptr;
    uint8_t data[deflate_impl::OUTBUFSIZ];
};

struct deflate_handler {
    void* user_val;
    arc_read_func read_func;
    bool started;
    deflate_queue* qhead;
    deflate_queue* qtail;
    uint8_t outbuf[deflate_impl::OUTBUFSIZ];
    int outcnt;
    int outoff;
    bool complete;

    uint8_t window[2 * deflate_impl::WSIZE];
    uint16_t d_buf[deflate_impl::DIST_BUFSIZE];
    uint8_t l_buf[deflate_impl::LIT_BUFSIZE];
    uint16_t prev[deflate_impl::WSIZE];
    uint16_t head[deflate_impl::HASH_SIZE];

    uint64_t bi_buf;  // bits not yet written, least significant first
    int bi_valid;

    long block_start;  // window position of the block's start; negative once slid past
    unsigned ins_h;
    unsigned prev_match;
    bool match_available;
    unsigned match_length;
    unsigned prev_length;
    unsigned strstart;
    unsigned match_start;
    bool eofile;
    unsigned lookahead;
    unsigned max_chain_length;
    unsigned max_lazy_match;
    int level;
    unsigned good_match;

    // Block coding.
    bool tables_built;
    deflate_impl::ct_data dyn_ltree[deflate_impl::HEAP_SIZE];
    deflate_impl::ct_data dyn_dtree[2 * deflate_impl::D_CODES + 1];
    deflate_impl::ct_data static_ltree[deflate_impl::L_CODES + 2];
    deflate_impl::ct_data static_dtree[deflate_impl::D_CODES];
    deflate_impl::ct_data bl_tree[2 * deflate_impl::BL_CODES + 1];
    deflate_impl::tree_desc l_desc;
    deflate_impl::tree_desc d_desc;
    deflate_impl::tree_desc bl_desc;
    uint16_t bl_count[deflate_impl::MAX_BITS + 1];
    int heap[2 * deflate_impl::L_CODES + 1];
    int heap_len;
    int heap_max;
    uint8_t depth[2 * deflate_impl::L_CODES + 1];
    uint8_t length_code[deflate_impl::MAX_MATCH - deflate_impl::MIN_MATCH + 1];
    uint8_t dist_code[512];
    int base_length[deflate_impl::LENGTH_CODES];
    int base_dist[deflate_impl::D_CODES];
    uint8_t flag_buf[deflate_impl::LIT_BUFSIZE / 8];
    unsigned last_lit;
    unsigned last_dist;
    unsigned last_flags;
    uint8_t flags;
    uint8_t flag_bit;
    uint64_t opt_len;  // block cost in bits with the dynamic trees
    uint64_t static_len;  // with the fixed trees
};

namespace deflate_impl {

// Block coding (archive/deflate_blocks.cpp).
void ct_init(mldn_struct* c, deflate_handler* h);
// Buffers a literal (dist 0) or a match (dist, length - 3); true when the
// block should be flushed.
bool ct_tally(mldn_struct* c, deflate_handler* h, unsigned dist, unsigned lc);
// Writes the buffered block; buf (none when the window slid past the block's
// start) and stored_len are its input, for a stored block.
void flush_block(mldn_struct* c, deflate_handler* h, const uint8_t* buf, long stored_len, bool last);

// Output (archive/deflate.cpp).
void qoutbuf(mldn_struct* c, deflate_handler* h);
deflate_queue* new_queue(mldn_struct* c);
void reuse_queue(mldn_struct* c, deflate_queue* q);

}  // namespace deflate_impl
