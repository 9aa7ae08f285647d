/*
 * Hands out memory by advancing an offset through blocks chained to a list, and takes it back a
 * whole list at a time. new_segment carves from the first block and asks new_mblock_node for
 * another when the request does not fit. reuse_mblock moves standard blocks to a free list shared
 * by the lists of one context, from which new_mblock_node draws before allocating. Segments have
 * no release of their own and die with their list.
 */
#include "core/mblock.h"

#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "core/context.h"
#include "core/utils.h"

static mblock_module* pool_module(mldn_struct* c) { return c->utils->mblock; }

void init_mblock(mldn_struct*, mblock_list* mblock) {
    mblock->first = nullptr;
    mblock->allocated = 0;
}

static mblock_node* new_mblock_node(mldn_struct* c, size_t n) {
    mblock_node* p;
    // A larger request gets a block of exactly its size, which reuse_mblock later frees instead of
    // pooling. Pooled blocks thus share one size and can serve any small request.
    if (n > MIN_MBLOCK_SIZE) {
        p = static_cast<mblock_node*>(safe_large_malloc(c, sizeof(mblock_node) + n));
        p->block_size = n;
    } else {
        mblock_module* m = pool_module(c);
        if (m->free_list != nullptr) {
            p = m->free_list;
            m->free_list = p->next;
        } else {
            p = static_cast<mblock_node*>(safe_malloc(c, sizeof(mblock_node) + MIN_MBLOCK_SIZE));
            p->block_size = MIN_MBLOCK_SIZE;
        }
    }
    p->offset = 0;
    p->next = nullptr;
    return p;
}

void* new_segment(mldn_struct* c, mblock_list* mblock, size_t nbytes) {
    termination_point(c);
    // Round up to 8 so every segment starts on an 8-byte boundary; a request
    // so large that rounding overflows cannot be satisfied anyway.
    size_t n = (nbytes + 7) & ~static_cast<size_t>(7);
    if (n < nbytes) safe_exit(c, 10);
    mblock_node* p = mblock->first;
    if (p == nullptr || p->offset + n < p->offset || p->offset + n > p->block_size) {
        p = new_mblock_node(c, n);
        // The new block goes in front and later requests look there alone, so space left in the
        // older block stays unused until reuse: two requests of 5000 bytes take two blocks.
        p->next = mblock->first;
        mblock->first = p;
        mblock->allocated += static_cast<long>(p->block_size);
    }
    char* addr = reinterpret_cast<char*>(p + 1) + p->offset;
    p->offset += n;
    return addr;
}

void reuse_mblock(mldn_struct* c, mblock_list* mblock) {
    mblock_module* m = pool_module(c);
    mblock_node* p = mblock->first;
    while (p != nullptr) {
        // next is saved first because the node is freed or relinked below.
        mblock_node* next = p->next;
        if (p->block_size > MIN_MBLOCK_SIZE) {
            std::free(p);
        } else {
            p->next = m->free_list;
            m->free_list = p;
        }
        p = next;
    }
    init_mblock(c, mblock);
}

char* strdup_mblock(mldn_struct* c, mblock_list* mblock, const char* str) {
    size_t len = std::strlen(str);
    char* p = static_cast<char*>(new_segment(c, mblock, len + 1));
    std::memcpy(p, str, len + 1);
    return p;
}

int free_global_mblock(mldn_struct* c) {
    mblock_module* m = pool_module(c);
    int cnt = 0;
    while (m->free_list != nullptr) {
        mblock_node* tmp = m->free_list;
        m->free_list = tmp->next;
        std::free(tmp);
        cnt++;
    }
    return cnt;
}

mblock_module* new_mblock() {
    auto* m = static_cast<mblock_module*>(std::calloc(1, sizeof(mblock_module)));
    m->reserved = 0;
    m->init_mblock = init_mblock;
    m->new_segment = new_segment;
    m->reuse_mblock = reuse_mblock;
    m->strdup_mblock = strdup_mblock;
    m->free_global_mblock = free_global_mblock;
    m->free_list = nullptr;
    return m;
}

void destroy_mblock(mblock_module* m) {
    // Blocks still on the free list belong to this module.
    while (m->free_list != nullptr) {
        mblock_node* tmp = m->free_list;
        m->free_list = tmp->next;
        std::free(tmp);
    }
    std::free(m);
}
