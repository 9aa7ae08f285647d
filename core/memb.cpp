/*
 * Keeps a growing byte sequence in a chain of pool nodes and reads it back through one cursor,
 * either directly or as a url_stream. push_memb appends at tail, while read_memb and
 * skip_read_memb advance cur and the pos of its node, so bytes can be added between reads. The
 * stream functions sit on the same cursor and count their own position beside it, which holds as
 * long as nobody else moves the cursor. All nodes come from the buffer's pool and are released
 * together by delete_memb.
 */
#include "core/memb.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "core/url.h"

// A new buffer must pass through here before push_memb, which tests head for null. On a filled
// buffer it would lose the pool's blocks; delete_memb is the way to empty one.
void init_memb(mldn_struct*, mem_buffer* b) { std::memset(b, 0, sizeof(*b)); }

static mem_buffer_node* new_memb_node(mldn_struct* c, mem_buffer* b) {
    auto* p = static_cast<mem_buffer_node*>(new_segment(c, &b->pool, MEMBASESIZE));
    p->next = nullptr;
    p->size = 0;
    p->pos = 0;
    return p;
}

void push_memb(mldn_struct* c, mem_buffer* b, const char* buff, long buff_size) {
    if (buff_size < 0) buff_size = 0;
    b->total_size += buff_size;
    // Even an empty push creates the first node, so cur is set once anything has been pushed.
    if (b->head == nullptr) b->head = b->tail = b->cur = new_memb_node(c, b);
    while (buff_size > 0) {
        mem_buffer_node* p = b->tail;
        // A node is added when the tail is full and bytes remain. With 10 bytes free and 12 to
        // store, the first turn copies 10 and the second puts 2 in a new node.
        if (p->size == MEMBUFLEN) {
            p = new_memb_node(c, b);
            b->tail->next = p;
            b->tail = p;
        }
        long n = std::min<long>(MEMBUFLEN - p->size, buff_size);
        std::memcpy(p->base + p->size, buff, static_cast<size_t>(n));
        p->size += static_cast<int>(n);
        buff += n;
        buff_size -= n;
    }
}

void rewind_memb(mldn_struct*, mem_buffer* b) {
    if (b->head != nullptr) {
        b->cur = b->head;
        // Resetting the head is enough: the readers set pos to 0 as they step into a later node.
        b->cur->pos = 0;
    }
}

static bool memb_at_end(const mem_buffer* b) { return b->cur->next == nullptr && b->cur->pos == b->cur->size; }

long read_memb(mldn_struct* c, mem_buffer* b, char* buff, long buff_size) {
    if (b->head == nullptr) return 0;
    if (b->cur == nullptr) rewind_memb(c, b);
    if (memb_at_end(b) || buff_size <= 0) return 0;
    long total = 0;
    while (total < buff_size) {
        mem_buffer_node* p = b->cur;
        // A used-up node is left when more bytes are wanted, not when its last byte is read. The
        // cursor thus rests at the end of the tail, where a later push can extend it.
        if (p->pos == p->size) {
            if (p->next == nullptr) break;
            b->cur = p->next;
            b->cur->pos = 0;
            continue;
        }
        long n = std::min<long>(buff_size - total, p->size - p->pos);
        std::memcpy(buff + total, p->base + p->pos, static_cast<size_t>(n));
        total += n;
        p->pos += static_cast<int>(n);
    }
    return total;
}

long skip_read_memb(mldn_struct* c, mem_buffer* b, long size) {
    if (size <= 0 || b->head == nullptr) return 0;
    if (b->cur == nullptr) rewind_memb(c, b);
    if (memb_at_end(b)) return 0;
    long total = 0;
    while (total < size) {
        mem_buffer_node* p = b->cur;
        if (p->pos == p->size) {
            if (p->next == nullptr) break;
            b->cur = p->next;
            b->cur->pos = 0;
            continue;
        }
        long n = std::min<long>(size - total, p->size - p->pos);
        total += n;
        p->pos += static_cast<int>(n);
    }
    return total;
}

void delete_memb(mldn_struct* c, mem_buffer* b) {
    reuse_mblock(c, &b->pool);
    // The nodes, and any stream's view of them, are gone, but b itself stays and can be filled
    // again.
    std::memset(b, 0, sizeof(*b));
}

namespace {

struct url_memb {
    // Must stay the first member, since the stream functions cast between url_stream and url_memb.
    url_stream common;
    mem_buffer* b;
    long pos;
    int autodelete;
};

long url_memb_read(mldn_struct* c, url_stream* url, void* buff, long n) {
    auto* u = reinterpret_cast<url_memb*>(url);
    long r = read_memb(c, u->b, static_cast<char*>(buff), n);
    if (r > 0) u->pos += r;
    return r;
}

int url_memb_fgetc(mldn_struct*, url_stream* url) {
    auto* u = reinterpret_cast<url_memb*>(url);
    mem_buffer* b = u->b;
    if (b->cur == nullptr) return -1;
    while (b->cur->pos == b->cur->size) {
        if (b->cur->next == nullptr) return -1;
        b->cur = b->cur->next;
        b->cur->pos = 0;
    }
    // Through unsigned char, so byte 0xFF returns 255 and not the end value -1.
    int ch = static_cast<unsigned char>(b->cur->base[b->cur->pos++]);
    u->pos++;
    return ch;
}

long url_memb_seek(mldn_struct* c, url_stream* url, long offset, int whence) {
    auto* u = reinterpret_cast<url_memb*>(url);
    mem_buffer* b = u->b;
    long ret = u->pos;
    long newpos;
    switch (whence) {
        case 0: newpos = offset; break;
        case 1: newpos = ret + offset; break;
        case 2: newpos = b->total_size + offset; break;
        default: newpos = 0; break;
    }
    newpos = std::clamp<long>(newpos, 0, b->total_size);
    // The chain has no backward links, so going back restarts at the head: from 50 to 20 rewinds
    // and skips 20 bytes, while 20 to 50 skips 30. The return value is the position before the
    // move.
    if (newpos < u->pos) {
        rewind_memb(c, b);
        u->pos = 0;
    }
    u->pos += skip_read_memb(c, b, newpos - u->pos);
    return ret;
}

long url_memb_tell(mldn_struct*, url_stream* url) { return reinterpret_cast<url_memb*>(url)->pos; }

void url_memb_close(mldn_struct* c, url_stream* url) {
    auto* u = reinterpret_cast<url_memb*>(url);
    int save_errno = errno;
    if (u->autodelete) {
        // The pool lives inside the buffer and must be released before the buffer is freed. With
        // autodelete set, b therefore has to come from malloc or calloc.
        delete_memb(c, u->b);
        std::free(u->b);
    }
    std::free(u);
    errno = save_errno;
}

}  // namespace

url_stream* memb_open_stream(mldn_struct* c, mem_buffer* b, int autodelete) {
    auto* u = reinterpret_cast<url_memb*>(alloc_url(c, sizeof(url_memb)));
    u->common.type = url_type_memb;
    u->common.url_read = url_memb_read;
    u->common.url_gets = nullptr;
    u->common.url_fgetc = url_memb_fgetc;
    u->common.url_seek = url_memb_seek;
    u->common.url_tell = url_memb_tell;
    u->common.url_close = url_memb_close;
    u->b = b;
    u->pos = 0;
    u->autodelete = autodelete;
    // Brings the shared cursor in line with pos 0. Two streams open on one buffer would move each
    // other's cursor.
    rewind_memb(c, b);
    return &u->common;
}

memb_module* new_memb() {
    auto* m = static_cast<memb_module*>(std::calloc(1, sizeof(memb_module)));
    m->init_memb = init_memb;
    m->push_memb = push_memb;
    m->read_memb = read_memb;
    m->skip_read_memb = skip_read_memb;
    m->rewind_memb = rewind_memb;
    m->delete_memb = delete_memb;
    m->memb_open_stream = memb_open_stream;
    return m;
}

void destroy_memb(memb_module* m) { std::free(m); }
