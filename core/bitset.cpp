/*
 * Keeps a fixed-length set of bits packed into 32-bit words. Range calls go through clip_range and
 * single-bit calls check their index, so writes stay below nbits and the spare bits of the last
 * word stay 0, which has_bitset depends on when it tests whole words. init_bitset must run first
 * on a set; new_bitset offers the same functions as a table of pointers.
 */
#include "core/bitset.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/common.h"

static inline int bit_word(int i) { return i >> 5; }
// Bits count down from the top of a word: bit 33 is in word 1 with mask 0x40000000.
static inline uint32_t bit_mask(int i) { return 0x80000000U >> (i & 31); }

void init_bitset(mldn_struct* c, bitset* bs, int nbits) {
    if (nbits < 0) nbits = 0;
    // Rounds up to whole words: 33 bits take two.
    size_t words = (static_cast<size_t>(nbits) + 31) / 32;
    bs->bits = static_cast<uint32_t*>(safe_malloc(c, words * sizeof(uint32_t)));
    std::memset(bs->bits, 0, words * sizeof(uint32_t));
    bs->nbits = nbits;
}

// Cuts [start, start+count) at the end of the set; false when nothing is left.
static bool clip_range(const bitset* bs, int start, int& count) {
    if (count <= 0 || start < 0 || start >= bs->nbits) return false;
    // Comparing with the space left avoids overflow in start + count; in a set of 40 bits, start
    // 35 and count 10 leave 5.
    if (count > bs->nbits - start) count = bs->nbits - start;
    return true;
}

void clear_bitset(mldn_struct*, bitset* bs, int start_bit, int nbits) {
    if (!clip_range(bs, start_bit, nbits)) return;
    for (int i = start_bit; i < start_bit + nbits; i++) bs->bits[bit_word(i)] &= ~bit_mask(i);
}

void set_bitset(mldn_struct*, bitset* bs, const uint32_t* bits, int start_bit, int nbits) {
    if (!clip_range(bs, start_bit, nbits)) return;
    for (int k = 0; k < nbits; k++) {
        // Bit k of the source lands at start_bit + k, and a 0 there clears the target bit.
        int i = start_bit + k;
        if (bits[bit_word(k)] & bit_mask(k))
            bs->bits[bit_word(i)] |= bit_mask(i);
        else
            bs->bits[bit_word(i)] &= ~bit_mask(i);
    }
}

void get_bitset(mldn_struct*, const bitset* bs, uint32_t* bits_return, int start_bit, int nbits) {
    // Cleared by the uncut count, so places asked for past the end of the set read as 0.
    if (nbits > 0) std::memset(bits_return, 0, ((static_cast<size_t>(nbits) + 31) / 32) * sizeof(uint32_t));
    if (!clip_range(bs, start_bit, nbits)) return;
    for (int k = 0; k < nbits; k++) {
        int i = start_bit + k;
        if (bs->bits[bit_word(i)] & bit_mask(i)) bits_return[bit_word(k)] |= bit_mask(k);
    }
}

int get_bitset1(mldn_struct*, const bitset* bs, int n_bit) {
    if (n_bit < 0 || n_bit >= bs->nbits) return 0;
    return (bs->bits[bit_word(n_bit)] & bit_mask(n_bit)) ? 1 : 0;
}

void set_bitset1(mldn_struct*, bitset* bs, int n_bit, int bit) {
    if (n_bit < 0 || n_bit >= bs->nbits) return;
    if (bit)
        bs->bits[bit_word(n_bit)] |= bit_mask(n_bit);
    else
        bs->bits[bit_word(n_bit)] &= ~bit_mask(n_bit);
}

int has_bitset(mldn_struct*, const bitset* bs) {
    int words = (bs->nbits + 31) / 32;
    for (int i = 0; i < words; i++)
        if (bs->bits[i]) return 1;
    return 0;
}

void print_bitset(mldn_struct* c, const bitset* bs) {
    for (int i = 0; i < bs->nbits; i++) std::putchar(get_bitset1(c, bs, i) ? '1' : '0');
}

bitset_module* new_bitset() {
    auto* m = static_cast<bitset_module*>(std::calloc(1, sizeof(bitset_module)));
    m->init_bitset = init_bitset;
    m->clear_bitset = clear_bitset;
    m->get_bitset = get_bitset;
    m->get_bitset1 = get_bitset1;
    m->set_bitset = set_bitset;
    m->set_bitset1 = set_bitset1;
    m->has_bitset = has_bitset;
    m->print_bitset = print_bitset;
    return m;
}

void destroy_bitset(bitset_module* m) { std::free(m); }
