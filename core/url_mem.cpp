// Stream kinds opened directly rather than by name: a block of memory, a
// read-ahead ring over another stream, and a cache that records what it
// reads from another stream so that it can be read again after a seek back.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "core/memb.h"
#include "core/url.h"

namespace {

// Gives a refused seek its error code: url_buff_seek and url_cache_seek_op call this just before
// returning -1.
void set_eperm() {
    errno = EPERM;
    url_errno = EPERM;
}

// --- memory block -------------------------------------------------------------

struct url_mem {
    // Must stay the first member: the methods receive a url_stream pointer and cast it back to the
    // whole record. The same holds for url_buff and url_cache.
    url_stream common;
    char* mem;
    long size;
    long pos;
    // Nonzero hands the block to the stream, and url_mem_close then releases it with std::free, so
    // it must come from malloc or its kin.
    int autofree;
};

long url_mem_read(mldn_struct*, url_stream* url, void* buff, long n) {
    auto* u = reinterpret_cast<url_mem*>(url);
    return memory_read(u->mem, u->size, &u->pos, buff, n);
}

char* url_mem_gets(mldn_struct*, url_stream* url, char* buff, int n) {
    auto* u = reinterpret_cast<url_mem*>(url);
    return memory_gets(u->mem, u->size, &u->pos, buff, n);
}

int url_mem_fgetc(mldn_struct*, url_stream* url) {
    auto* u = reinterpret_cast<url_mem*>(url);
    if (u->pos >= u->size) return -1;
    // The cast keeps a 0xFF byte as 255, distinct from the -1 that marks the end.
    return static_cast<unsigned char>(u->mem[u->pos++]);
}

long url_mem_seek(mldn_struct*, url_stream* url, long offset, int whence) {
    auto* u = reinterpret_cast<url_mem*>(url);
    long ret = u->pos;
    long np = u->pos;
    switch (whence) {
        case 0: np = offset; break;
        case 1: np = u->pos + offset; break;
        case 2: np = u->size + offset; break;
        default: break;
    }
    // The position stays within 0..size: with size 100, whence 2 and offset 20 give 120, which
    // becomes 100. The value returned is the position before the move, and an unknown whence moves
    // nothing.
    u->pos = std::clamp<long>(np, 0, u->size);
    return ret;
}

long url_mem_tell(mldn_struct*, url_stream* url) { return reinterpret_cast<url_mem*>(url)->pos; }

void url_mem_close(mldn_struct*, url_stream* url) {
    auto* u = reinterpret_cast<url_mem*>(url);
    int save_errno = errno;
    if (u->autofree) std::free(u->mem);
    std::free(u);
    errno = save_errno;
}

// --- read-ahead ring ------------------------------------------------------------

constexpr int BASESIZE = 8192;
// Must be a power of two, since indexes wrap by masking with RINGMASK: (16383 + 1) & 16383 is 0.
constexpr int RINGSIZE = 16384;
constexpr int RINGMASK = RINGSIZE - 1;

struct url_buff {
    url_stream common;
    url_stream* reader;
    // The extra BASESIZE bytes let one read run past the ring's end without being split. wp is
    // below RINGSIZE before a read, so the furthest byte written is 16383 + 8192 - 1, still inside
    // the array.
    unsigned char buffer[RINGSIZE + BASESIZE];
    // wp is where the next byte from the reader goes, rp the next byte to hand out. Equal indexes
    // mean an empty ring, so unread data must never fill it completely.
    int wp;
    int rp;
    long pos;
    // The reader's own position at opening. pos counts from there, and tell and seek use the sum
    // of both.
    long posofs;
    // Set once a read-ahead brings nothing. Reads then end at once, without asking the reader
    // again, until a seek clears it.
    int at_end;
    int autoclose;
};

// Called only with the ring empty, so the at most 8192 new bytes cannot overtake rp. An end and an
// error look alike here: wp stays put, and buff_have takes that as the end.
void prefetch_buffer(mldn_struct* c, url_buff* u) {
    long n = url_safe_read(c, u->reader, u->buffer + u->wp, BASESIZE);
    if (n <= 0) return;
    u->wp += static_cast<int>(n);
    if (u->wp >= RINGSIZE) {
        // What spilled over the ring's end moves to its front. With wp at 12000 and 8192 bytes
        // read, wp becomes 20192, so 3808 bytes are copied and wp ends at 3808.
        if (u->wp > RINGSIZE) std::memcpy(u->buffer, u->buffer + RINGSIZE, static_cast<size_t>(u->wp - RINGSIZE));
        u->wp -= RINGSIZE;
    }
}

// True when a byte is buffered at rp, reading ahead once if needed.
bool buff_have(mldn_struct* c, url_buff* u) {
    if (u->rp != u->wp) return true;
    prefetch_buffer(c, u);
    if (u->rp != u->wp) return true;
    u->at_end = 1;
    return false;
}

int url_buff_fgetc(mldn_struct* c, url_stream* url) {
    auto* u = reinterpret_cast<url_buff*>(url);
    if (u->at_end || !buff_have(c, u)) return -1;
    int ch = u->buffer[u->rp];
    u->rp = (u->rp + 1) & RINGMASK;
    u->pos++;
    return ch;
}

// Hands out only what is buffered, after at most one read-ahead, so a result shorter than n does
// not mean the end.
long url_buff_read(mldn_struct* c, url_stream* url, void* buff, long n) {
    auto* u = reinterpret_cast<url_buff*>(url);
    if (u->at_end || !buff_have(c, u)) return 0;
    auto* out = static_cast<unsigned char*>(buff);
    long total;
    if (u->rp < u->wp) {
        total = std::min<long>(n, u->wp - u->rp);
        std::memcpy(out, u->buffer + u->rp, static_cast<size_t>(total));
    } else {
        // The unread bytes wrap here. With rp 16000, wp 500 and n 1000, 384 bytes come from the
        // ring's end and 500 from its front; the total of 884 then takes rp to 500, equal to wp.
        long first = RINGSIZE - u->rp;
        total = std::min<long>(n, first);
        std::memcpy(out, u->buffer + u->rp, static_cast<size_t>(total));
        if (total == first && n > total && u->wp > 0) {
            long more = std::min<long>(n - total, u->wp);
            std::memcpy(out + total, u->buffer, static_cast<size_t>(more));
            total += more;
        }
    }
    u->rp = static_cast<int>((u->rp + total) & RINGMASK);
    u->pos += total;
    return total;
}

char* url_buff_gets(mldn_struct* c, url_stream* url, char* buff, int n) {
    auto* u = reinterpret_cast<url_buff*>(url);
    if (u->at_end) return nullptr;
    // Room for the terminator only: an empty string is returned and nothing is consumed.
    if (n == 1) {
        *buff = '\0';
        return buff;
    }
    if (n <= 0) return buff;
    int i = 0;
    while (i < n - 1) {
        // The end may fall inside a line. What was gathered is still returned, and the at_end set
        // here makes the next call give null.
        if (!buff_have(c, u)) break;
        int ch = u->buffer[u->rp];
        u->rp = (u->rp + 1) & RINGMASK;
        buff[i++] = static_cast<char>(ch);
        if (ch == url_newline_code) break;
    }
    u->pos += i;
    if (i == 0) return nullptr;
    buff[i] = '\0';
    return buff;
}

long url_buff_tell(mldn_struct*, url_stream* url) {
    auto* u = reinterpret_cast<url_buff*>(url);
    return u->posofs + u->pos;
}

// Passes over up to `n` bytes (or to the end), a stretch of the ring at a
// time; gives the bytes passed over.
long buff_skip(mldn_struct* c, url_buff* u, long n) {
    long done = 0;
    while (done < n && buff_have(c, u)) {
        // Only the stretch up to wp or the ring's end is counted, so a skip over the wrap takes
        // another turn of the loop.
        long avail = u->rp < u->wp ? u->wp - u->rp : RINGSIZE - u->rp;
        long k = std::min(n - done, avail);
        u->rp = static_cast<int>((u->rp + k) & RINGMASK);
        u->pos += k;
        done += k;
    }
    return done;
}

// Moves within the ring, never seeking the reader. Every whence is reduced to d, a distance from
// the current position, and success returns the position before the move.
long url_buff_seek(mldn_struct* c, url_stream* url, long offset, int whence) {
    auto* u = reinterpret_cast<url_buff*>(url);
    long ret = u->posofs + u->pos;
    long d;
    switch (whence) {
        case 0: d = offset - ret; break;
        case 1: d = offset; break;
        case 2:
            // The end is found by reading up to it, which moves pos; the offset then counts from
            // there.
            if (!u->at_end) buff_skip(c, u, LONG_MAX);
            d = offset;
            break;
        default: set_eperm(); return -1;
    }
    if (d == 0) {
        u->at_end = 0;
    } else if (d > 0) {
        // If the data end before d is used up, the stream rests at its end with at_end still set,
        // and the old position is returned as for a full move.
        d -= buff_skip(c, u, d);
        if (d == 0) u->at_end = 0;
    } else {
        long back = -d;
        // Counts the already read bytes behind rp that are still in the ring. With rp 16000 and wp
        // 500 it is 15499. The margin keeps rp from landing on wp, which would read as empty.
        // Bounding by u->pos as well excludes slots never filled before the stream's start.
        long room = u->rp > u->wp ? u->rp - u->wp - 1 : u->rp - u->wp + RINGSIZE - 2;
        if (back > std::min(u->pos, room)) {
            set_eperm();
            return -1;
        }
        u->rp = static_cast<int>((u->rp - back) & RINGMASK);
        u->pos -= back;
        u->at_end = 0;
    }
    return ret;
}

void url_buff_close(mldn_struct* c, url_stream* url) {
    auto* u = reinterpret_cast<url_buff*>(url);
    int save_errno = errno;
    if (u->autoclose) url_close(c, u->reader);
    std::free(u);
    errno = save_errno;
}

// --- recording cache -------------------------------------------------------------

struct url_cache {
    url_stream common;
    url_stream* reader;
    // Nonzero while a recording exists. Then pos never exceeds memb.total_size, and the read point
    // of memb must stand at pos.
    int memb_active;
    mem_buffer memb;
    long pos;
    int autoclose;
    // The most the recording may hold (url_cache_limit); the data seem to
    // end there. LONG_MAX: no limit.
    long limit;
};

long url_cache_seek_op(mldn_struct* c, url_stream* url, long offset, int whence);

// After new bytes were recorded, the read point of the recording stands at
// its end, where the stream position is.
void memb_to_end(mem_buffer* b) {
    if (b->tail == nullptr) return;
    b->cur = b->tail;
    // Marks the tail as fully read. The new bytes already went to the caller, so without this the
    // next read from the recording would start at the wrong place.
    b->cur->pos = b->cur->size;
}

void drop_recording(mldn_struct* c, url_cache* u) {
    if (u->memb_active) delete_memb(c, &u->memb);
    u->memb_active = 0;
}

// Serves recorded bytes first, then the reader. One call does not mix them: with 1000 bytes
// recorded, pos 900 and n 500, it returns 100, and the next call goes to the reader.
long url_cache_read(mldn_struct* c, url_stream* url, void* buff, long n) {
    auto* u = reinterpret_cast<url_cache*>(url);
    if (u->memb_active) {
        if (u->pos < u->memb.total_size) {
            long k = std::min(n, u->memb.total_size - u->pos);
            k = read_memb(c, &u->memb, static_cast<char*>(buff), k);
            u->pos += k;
            return k;
        }
        // url_seek doubles as the recording switch. Once url_cache_disable has cleared it, the
        // recorded rest is still read out, then the recording is dropped and reads pass straight
        // through.
        if (u->common.url_seek != nullptr) {
            // With limit 1000 and 900 recorded, a request for 500 is cut to 100. The limit may
            // also be set below what is already held, which makes n negative and gives the end.
            n = std::min(n, u->limit - u->memb.total_size);
            if (n <= 0) return 0;
            long r = u->reader != nullptr ? url_read(c, u->reader, buff, n) : 0;
            if (r <= 0) return r;
            push_memb(c, &u->memb, static_cast<char*>(buff), r);
            memb_to_end(&u->memb);
            u->pos += r;
            return r;
        }
        drop_recording(c, u);
    }
    long r = u->reader != nullptr ? url_read(c, u->reader, buff, n) : 0;
    if (r > 0) u->pos += r;
    return r;
}

int url_cache_fgetc(mldn_struct* c, url_stream* url) {
    auto* u = reinterpret_cast<url_cache*>(url);
    if (u->memb_active) {
        if (u->pos < u->memb.total_size) {
            char ch;
            if (read_memb(c, &u->memb, &ch, 1) != 1) return -1;
            u->pos++;
            return static_cast<unsigned char>(ch);
        }
        if (u->common.url_seek != nullptr) {
            if (u->memb.total_size >= u->limit) return -1;
            int ch = u->reader != nullptr ? mc_url_getc(c, u->reader) : -1;
            if (ch == -1) return -1;
            char b = static_cast<char>(ch);
            push_memb(c, &u->memb, &b, 1);
            memb_to_end(&u->memb);
            u->pos++;
            return ch;
        }
        drop_recording(c, u);
    }
    int ch = u->reader != nullptr ? mc_url_getc(c, u->reader) : -1;
    if (ch != -1) u->pos++;
    return ch;
}

// Moves up to `n` bytes forward (or to the end) through url_cache_read, a
// block at a time, so that what is passed over is recorded as by reading it.
void skip_forward(mldn_struct* c, url_cache* u, long n) {
    char block[8192];
    while (n > 0) {
        long r = url_cache_read(c, &u->common, block, std::min<long>(n, sizeof block));
        // An end, an error or the limit stops the move short, and the caller learns it only from
        // u->pos.
        if (r <= 0) return;
        n -= r;
    }
}

long url_cache_seek_op(mldn_struct* c, url_stream* url, long offset, int whence) {
    auto* u = reinterpret_cast<url_cache*>(url);
    long ret = u->pos;
    long target;
    switch (whence) {
        case 0: target = offset; break;
        case 1: target = ret + offset; break;
        case 2:
            // The end is known only by reading (and recording) the rest.
            skip_forward(c, u, LONG_MAX);
            target = u->memb.total_size + offset;
            break;
        default: set_eperm(); return -1;
    }
    if (target < 0) target = 0;
    if (target < u->pos) {
        // The recording is read forwards only, so going back means starting over and skipping up
        // to the target.
        rewind_memb(c, &u->memb);
        u->pos = 0;
    }
    // The recorded part is skipped first, the rest is read in. From pos 500 with 800 recorded, a
    // target of 1000 skips 300 and then reads and records 200.
    long k = std::min(target - u->pos, u->memb.total_size - u->pos);
    if (k > 0) u->pos += skip_read_memb(c, &u->memb, k);
    if (u->pos < target) skip_forward(c, u, target - u->pos);
    return ret;
}

long url_cache_tell(mldn_struct*, url_stream* url) { return reinterpret_cast<url_cache*>(url)->pos; }

void url_cache_close(mldn_struct* c, url_stream* url) {
    auto* u = reinterpret_cast<url_cache*>(url);
    int save_errno = errno;
    if (u->autoclose && u->reader != nullptr) url_close(c, u->reader);
    drop_recording(c, u);
    std::free(u);
    errno = save_errno;
}

}  // namespace

url_stream* url_mem_open(mldn_struct* c, char* memory, long memsiz, int autofree) {
    auto* u = reinterpret_cast<url_mem*>(alloc_url(c, sizeof(url_mem)));
    u->common.type = url_type_mem;
    u->common.url_read = url_mem_read;
    u->common.url_gets = url_mem_gets;
    u->common.url_fgetc = url_mem_fgetc;
    u->common.url_seek = url_mem_seek;
    u->common.url_tell = url_mem_tell;
    u->common.url_close = url_mem_close;
    u->mem = memory;
    // A negative size counts as an empty block.
    u->size = memsiz < 0 ? 0 : memsiz;
    u->pos = 0;
    u->autofree = autofree;
    return &u->common;
}

url_stream* url_buff_open(mldn_struct* c, url_stream* reader, int autoclose) {
    auto* u = reinterpret_cast<url_buff*>(alloc_url(c, sizeof(url_buff)));
    u->common.type = url_type_buff;
    u->common.url_read = url_buff_read;
    u->common.url_gets = url_buff_gets;
    u->common.url_fgetc = url_buff_fgetc;
    u->common.url_seek = url_buff_seek;
    u->common.url_tell = url_buff_tell;
    u->common.url_close = url_buff_close;
    u->reader = reader;
    u->wp = u->rp = 0;
    u->pos = 0;
    long p = url_tell(c, reader);
    // A reader that cannot tell its position makes positions count from zero at the opening.
    u->posofs = p == -1 ? 0 : p;
    u->at_end = 0;
    u->autoclose = autoclose;
    return &u->common;
}

url_stream* url_cache_open(mldn_struct* c, url_stream* reader, int autoclose) {
    url_cache* u;
    if (reader != nullptr && reader->type == url_type_cache && autoclose) {
        // Set up afresh in place: recording starts again where its reader is.
        u = reinterpret_cast<url_cache*>(reader);
        // Must come before init_memb below, which sets up the same memb anew. The reader field is
        // kept, and the caller gets the same stream back.
        drop_recording(c, u);
        u->autoclose = autoclose;
    } else {
        u = reinterpret_cast<url_cache*>(alloc_url(c, sizeof(url_cache)));
        u->reader = reader;
        u->autoclose = autoclose;
    }
    u->common.type = url_type_cache;
    u->common.url_read = url_cache_read;
    u->common.url_gets = nullptr;
    u->common.url_fgetc = url_cache_fgetc;
    u->common.url_seek = url_cache_seek_op;
    u->common.url_tell = url_cache_tell;
    u->common.url_close = url_cache_close;
    u->memb_active = 1;
    init_memb(c, &u->memb);
    u->pos = 0;
    u->limit = LONG_MAX;
    return &u->common;
}

void url_cache_limit(mldn_struct*, url_stream* url, long bytes) {
    if (url == nullptr || url->type != url_type_cache) return;
    // A negative value lifts the limit. Since url_cache_open resets it to LONG_MAX, call this
    // after opening.
    reinterpret_cast<url_cache*>(url)->limit = bytes < 0 ? LONG_MAX : bytes;
}

void url_cache_disable(mldn_struct*, url_stream* url) {
    if (url != nullptr && url->type == url_type_cache) url->url_seek = nullptr;
}

void url_cache_detach(mldn_struct* c, url_stream* url) {
    if (url == nullptr || url->type != url_type_cache) return;
    auto* u = reinterpret_cast<url_cache*>(url);
    if (u->autoclose && u->reader != nullptr) url_close(c, u->reader);
    // The recording stays readable; where it ends, the null reader makes reads report the end. The
    // null also keeps url_cache_close from closing the reader again.
    u->reader = nullptr;
}
