/*
 * Declares a set of bits and its operations twice, as plain functions and as a table of pointers
 * that new_bitset fills with those same functions. A bitset needs init_bitset before any other
 * call.
 */
#pragma once
#include <cstdint>

struct mldn_struct;

struct bitset {
    int nbits;
    /* Holds nbits rounded up to whole words, allocated by init_bitset. */
    uint32_t* bits;
};

struct bitset_module {
    int32_t reserved;
    void (*init_bitset)(mldn_struct* c, bitset* bs, int nbits);
    void (*clear_bitset)(mldn_struct* c, bitset* bs, int start_bit, int nbits);
    /* bits_return needs room for nbits rounded up to whole words, even where the range passes the
       end of the set. */
    void (*get_bitset)(mldn_struct* c, const bitset* bs, uint32_t* bits_return, int start_bit, int nbits);
    int (*get_bitset1)(mldn_struct* c, const bitset* bs, int n_bit);
    void (*set_bitset)(mldn_struct* c, bitset* bs, const uint32_t* bits, int start_bit, int nbits);
    void (*set_bitset1)(mldn_struct* c, bitset* bs, int n_bit, int bit);
    int (*has_bitset)(mldn_struct* c, const bitset* bs);
    void (*print_bitset)(mldn_struct* c, const bitset* bs);
};

bitset_module* new_bitset();
/* Frees the table only, not the words of any bitset. */
void destroy_bitset(bitset_module* m);

void init_bitset(mldn_struct* c, bitset* bs, int nbits);
void clear_bitset(mldn_struct* c, bitset* bs, int start_bit, int nbits);
void get_bitset(mldn_struct* c, const bitset* bs, uint32_t* bits_return, int start_bit, int nbits);
int get_bitset1(mldn_struct* c, const bitset* bs, int n_bit);
void set_bitset(mldn_struct* c, bitset* bs, const uint32_t* bits, int start_bit, int nbits);
void set_bitset1(mldn_struct* c, bitset* bs, int n_bit, int bit);
int has_bitset(mldn_struct* c, const bitset* bs);
void print_bitset(mldn_struct* c, const bitset* bs);
