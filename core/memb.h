// Memory buffers: an unbounded byte queue in 8 KiB chunks of its own pool,
// readable back from a position that can be rewound; also a stream kind.
#pragma once
#include <cstdint>
#include "core/mblock.h"

struct url_stream;

constexpr int MEMBASESIZE = 8192;

struct mem_buffer_node {
    mem_buffer_node* next;
    int size;
    int pos;
    char base[1];
};

// Bytes of data that fit in one chunk of MEMBASESIZE bytes.
constexpr int MEMBUFLEN = 8176;

struct mem_buffer {
    mem_buffer_node* head;
    mem_buffer_node* tail;
    mem_buffer_node* cur;
    long total_size;
    mblock_list pool;
};

struct memb_module {
    int32_t reserved;
    void (*init_memb)(mldn_struct* c, mem_buffer* b);
    void (*push_memb)(mldn_struct* c, mem_buffer* b, const char* buff, long buff_size);
    long (*read_memb)(mldn_struct* c, mem_buffer* b, char* buff, long buff_size);
    long (*skip_read_memb)(mldn_struct* c, mem_buffer* b, long size);
    void (*rewind_memb)(mldn_struct* c, mem_buffer* b);
    void (*delete_memb)(mldn_struct* c, mem_buffer* b);
    url_stream* (*memb_open_stream)(mldn_struct* c, mem_buffer* b, int autodelete);
};

memb_module* new_memb();
void destroy_memb(memb_module* m);

void init_memb(mldn_struct* c, mem_buffer* b);
void push_memb(mldn_struct* c, mem_buffer* b, const char* buff, long buff_size);
long read_memb(mldn_struct* c, mem_buffer* b, char* buff, long buff_size);
long skip_read_memb(mldn_struct* c, mem_buffer* b, long size);
void rewind_memb(mldn_struct* c, mem_buffer* b);
void delete_memb(mldn_struct* c, mem_buffer* b);
url_stream* memb_open_stream(mldn_struct* c, mem_buffer* b, int autodelete);
