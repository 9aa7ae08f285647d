// Memory pools: segments are carved out of 8 KiB blocks and released as a
// whole. Released standard blocks wait on the context's free list.
#pragma once
#include <cstddef>
#include <cstdint>

struct mldn_struct;

constexpr unsigned long MIN_MBLOCK_SIZE = 8192;

struct mblock_node {
    unsigned long block_size;
    unsigned long offset;
    mblock_node* next;
    // the data area follows the header
};

struct mblock_list {
    mblock_node* first;
    long allocated;
};

struct mblock_module {
    int32_t reserved;
    void (*init_mblock)(mldn_struct* c, mblock_list* mblock);
    void* (*new_segment)(mldn_struct* c, mblock_list* mblock, size_t nbytes);
    void (*reuse_mblock)(mldn_struct* c, mblock_list* mblock);
    char* (*strdup_mblock)(mldn_struct* c, mblock_list* mblock, const char* str);
    int (*free_global_mblock)(mldn_struct* c);
    mblock_node* free_list;
};

mblock_module* new_mblock();
void destroy_mblock(mblock_module* m);

// The operations, also callable directly.
void init_mblock(mldn_struct* c, mblock_list* mblock);
void* new_segment(mldn_struct* c, mblock_list* mblock, size_t nbytes);
void reuse_mblock(mldn_struct* c, mblock_list* mblock);
char* strdup_mblock(mldn_struct* c, mblock_list* mblock, const char* str);
int free_global_mblock(mldn_struct* c);
