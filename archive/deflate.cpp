// Deflate: a compressor of deflate data (RFC 1951) with a pull interface.
// This file holds the handler, the pull interface with its output queue, the
// window and the match finder (hash chains; fast selection at levels 1 to 3,
// lazy evaluation at 4 to 9); the coding of blocks is archive/deflate_blocks.cpp.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "archive/arclib.h"
#include "archive/deflate_internal.h"
#include "core/common.h"

namespace {

long default_read_func(mldn_struct*, char* buf, long size, void*) {
    ssize_t r = read(0, buf, static_cast<size_t>(size));
    return r < 0 ? -1 : static_cast<long>(r);
}

using namespace deflate_impl;

inline void update_hash(deflate_handler* h, uint8_t c) { h->ins_h = ((h->ins_h << H_SHIFT) ^ c) & HASH_MASK; }

// Inserts the string at s into the dictionary; returns the previous head of
// its hash chain.
inline unsigned insert_string(deflate_handler* h, unsigned s) {
    update_hash(h, h->window[s + MIN_MATCH - 1]);
    unsigned match_head = h->head[h->ins_h];
    h->prev[s & WMASK] = static_cast<uint16_t>(match_head);
    h->head[h->ins_h] = static_cast<uint16_t>(s);
    return match_head;
}

long read_input(mldn_struct* c, deflate_handler* h, uint8_t* buf, unsigned n) {
    long r = h->read_func(c, reinterpret_cast<char*>(buf), static_cast<long>(n), h->user_val);
    if (r > static_cast<long>(n)) r = static_cast<long>(n);  // a read function that overstates
    return r;
}

// Reads more input behind the lookahead, sliding the window down by 32 KiB
// when the string start has passed the upper half.
void fill_window(mldn_struct* c, deflate_handler* h) {
    unsigned more = 2 * WSIZE - h->lookahead - h->strstart;
    if (h->strstart >= WSIZE + MAX_DIST) {
        std::memcpy(h->window, h->window + WSIZE, WSIZE);
        h->match_start -= WSIZE;
        h->strstart -= WSIZE;
        h->block_start -= WSIZE;
        for (unsigned n = 0; n < HASH_SIZE; n++) h->head[n] = h->head[n] >= WSIZE ? h->head[n] - WSIZE : 0;
        for (unsigned n = 0; n < WSIZE; n++) h->prev[n] = h->prev[n] >= WSIZE ? h->prev[n] - WSIZE : 0;
        more += WSIZE;
    }
    if (h->eofile || more == 0) return;
    long n = read_input(c, h, h->window + h->strstart + h->lookahead, more);
    if (n <= 0)
        h->eofile = true;
    else
        h->lookahead += static_cast<unsigned>(n);
}

void lm_init(mldn_struct* c, deflate_handler* h) {
    std::memset(h->head, 0, sizeof(h->head));
    const deflate_config& cfg = c->arclib->zip->configuration_table[h->level];
    h->max_lazy_match = cfg.max_lazy;
    h->good_match = cfg.good_length;
    h->max_chain_length = cfg.max_chain;
    h->strstart = 0;
    h->block_start = 0;
    long n = read_input(c, h, h->window, 2 * WSIZE);
    if (n <= 0) {
        h->eofile = true;
        h->lookahead = 0;
        return;
    }
    h->eofile = false;
    h->lookahead = static_cast<unsigned>(n);
    while (h->lookahead < MIN_LOOKAHEAD && !h->eofile) fill_window(c, h);
    h->ins_h = 0;
    for (unsigned j = 0; j < MIN_MATCH - 1; j++) update_hash(h, h->window[j]);
}

// The longest match at the string start along the chain from cur_match,
// longer than the previous match; among equal lengths the nearest.
unsigned longest_match(deflate_handler* h, unsigned cur_match) {
    unsigned chain_length = h->max_chain_length;
    const uint8_t* scan = h->window + h->strstart;
    unsigned best_len = h->prev_length;
    unsigned limit = h->strstart > MAX_DIST ? h->strstart - MAX_DIST : 0;
    if (h->prev_length >= h->good_match) chain_length >>= 2;
    const uint8_t* strend = scan + MAX_MATCH;
    do {
        const uint8_t* match = h->window + cur_match;
        if (match[best_len] != scan[best_len] || match[best_len - 1] != scan[best_len - 1] || match[0] != scan[0] ||
            match[1] != scan[1])
            continue;
        // The first two bytes agree, and so does the third by the hash.
        const uint8_t* s = scan + 2;
        const uint8_t* m = match + 2;
        while (s < strend) {
            uint64_t a, b;
            if (strend - s >= 8) {
                std::memcpy(&a, s, 8);
                std::memcpy(&b, m, 8);
                if (a != b) {
                    s += __builtin_ctzll(a ^ b) >> 3;
                    break;
                }
                s += 8;
                m += 8;
            } else {
                if (*s != *m) break;
                s++;
                m++;
            }
        }
        if (s > strend) s = strend;
        unsigned len = static_cast<unsigned>(s - scan);
        if (len > best_len) {
            h->match_start = cur_match;
            best_len = len;
            if (len >= MAX_MATCH) break;
        }
    } while ((cur_match = h->prev[cur_match & WMASK]) > limit && --chain_length != 0);
    return best_len;
}

void flush(mldn_struct* c, deflate_handler* h, bool last) {
    flush_block(c, h, h->block_start >= 0 ? h->window + h->block_start : nullptr,
                static_cast<long>(h->strstart) - h->block_start, last);
    h->block_start = h->strstart;
}

// Levels 1 to 3: a match found is taken at once. Runs until output has
// been queued or the input is used up.
void deflate_fast(mldn_struct* c, deflate_handler* h) {
    while (h->lookahead != 0 && h->qhead == nullptr) {
        unsigned hash_head = insert_string(h, h->strstart);
        if (hash_head != 0 && h->strstart - hash_head <= MAX_DIST) {
            h->match_length = longest_match(h, hash_head);
            if (h->match_length > h->lookahead) h->match_length = h->lookahead;
        }
        bool fl;
        if (h->match_length >= MIN_MATCH) {
            fl = ct_tally(c, h, h->strstart - h->match_start, h->match_length - MIN_MATCH);
            h->lookahead -= h->match_length;
            if (h->match_length <= h->max_lazy_match) {
                // Short matches: every string inside goes into the dictionary.
                h->match_length--;
                do {
                    h->strstart++;
                    insert_string(h, h->strstart);
                } while (--h->match_length != 0);
                h->strstart++;
            } else {
                h->strstart += h->match_length;
                h->match_length = 0;
                h->ins_h = h->window[h->strstart];
                update_hash(h, h->window[h->strstart + 1]);
            }
        } else {
            fl = ct_tally(c, h, 0, h->window[h->strstart]);
            h->lookahead--;
            h->strstart++;
        }
        if (fl) flush(c, h, false);
        while (h->lookahead < MIN_LOOKAHEAD && !h->eofile) fill_window(c, h);
    }
}

// Levels 4 to 9: a match is kept back for one byte, in case the next
// position starts a longer one.
void deflate_better(mldn_struct* c, deflate_handler* h) {
    while (h->lookahead != 0 && h->qhead == nullptr) {
        unsigned hash_head = insert_string(h, h->strstart);
        h->prev_length = h->match_length;
        h->prev_match = h->match_start;
        h->match_length = MIN_MATCH - 1;
        if (hash_head != 0 && h->prev_length < h->max_lazy_match && h->strstart - hash_head <= MAX_DIST) {
            h->match_length = longest_match(h, hash_head);
            if (h->match_length > h->lookahead) h->match_length = h->lookahead;
            // A match of three bytes far back costs more than its literals.
            if (h->match_length == MIN_MATCH && h->strstart - h->match_start > TOO_FAR) h->match_length--;
        }
        if (h->prev_length >= MIN_MATCH && h->match_length <= h->prev_length) {
            bool fl = ct_tally(c, h, h->strstart - 1 - h->prev_match, h->prev_length - MIN_MATCH);
            h->lookahead -= h->prev_length - 1;
            h->prev_length -= 2;
            do {
                h->strstart++;
                insert_string(h, h->strstart);
            } while (--h->prev_length != 0);
            h->match_available = false;
            h->match_length = MIN_MATCH - 1;
            h->strstart++;
            if (fl) flush(c, h, false);
        } else if (h->match_available) {
            if (ct_tally(c, h, 0, h->window[h->strstart - 1])) flush(c, h, false);
            h->strstart++;
            h->lookahead--;
        } else {
            h->match_available = true;
            h->strstart++;
            h->lookahead--;
        }
        while (h->lookahead < MIN_LOOKAHEAD && !h->eofile) fill_window(c, h);
    }
}

// Copies queued output, then the output buffer, into buf.
long qcopy(mldn_struct* c, deflate_handler* h, char* buf, long n) {
    long done = 0;
    while (done < n && h->qhead != nullptr) {
        deflate_queue* q = h->qhead;
        long k = q->len - q->ptr;
        if (k > n - done) k = n - done;
        std::memcpy(buf + done, q->data + q->ptr, static_cast<size_t>(k));
        q->ptr += static_cast<int>(k);
        done += k;
        if (q->ptr == q->len) {
            h->qhead = q->next;
            if (h->qhead == nullptr) h->qtail = nullptr;
            reuse_queue(c, q);
        }
    }
    if (done < n && h->outoff < h->outcnt) {
        long k = h->outcnt - h->outoff;
        if (k > n - done) k = n - done;
        std::memcpy(buf + done, h->outbuf + h->outoff, static_cast<size_t>(k));
        h->outoff += static_cast<int>(k);
        done += k;
        if (h->outoff == h->outcnt) h->outoff = h->outcnt = 0;
    }
    return done;
}

}  // namespace

namespace deflate_impl {

deflate_queue* new_queue(mldn_struct* c) {
    zip_module* z = c->arclib->zip;
    deflate_queue* q = z->free_queue;
    if (q != nullptr)
        z->free_queue = q->next;
    else
        q = static_cast<deflate_queue*>(safe_malloc(c, sizeof(deflate_queue)));
    q->next = nullptr;
    q->len = q->ptr = 0;
    return q;
}

void reuse_queue(mldn_struct* c, deflate_queue* q) {
    zip_module* z = c->arclib->zip;
    q->next = z->free_queue;
    z->free_queue = q;
}

// The output buffer is full: its contents become a queued chunk.
void qoutbuf(mldn_struct* c, deflate_handler* h) {
    if (h->outcnt - h->outoff > 0) {
        deflate_queue* q = new_queue(c);
        q->len = h->outcnt - h->outoff;
        std::memcpy(q->data, h->outbuf + h->outoff, static_cast<size_t>(q->len));
        if (h->qtail == nullptr)
            h->qhead = q;
        else
            h->qtail->next = q;
        h->qtail = q;
    }
    h->outcnt = h->outoff = 0;
}

}  // namespace deflate_impl

deflate_handler* open_deflate_handler(mldn_struct* c, arc_read_func read_func, void* user_val, int level) {
    if (level < 1 || level > 9) return nullptr;
    auto* h = static_cast<deflate_handler*>(safe_malloc(c, sizeof(deflate_handler)));
    std::memset(static_cast<void*>(h), 0, sizeof(*h));
    h->user_val = user_val;
    h->read_func = read_func != nullptr ? read_func : default_read_func;
    h->level = level;
    return h;
}

long zip_deflate(mldn_struct* c, deflate_handler* h, char* buf, long size) {
    if (!h->started) {
        h->started = true;
        h->bi_buf = 0;
        h->bi_valid = 0;
        ct_init(c, h);
        lm_init(c, h);
        h->qhead = h->qtail = nullptr;
        h->outcnt = h->outoff = 0;
        if (h->level <= 3) {
            h->prev_length = MIN_MATCH - 1;
            h->match_length = 0;
        } else {
            h->match_available = false;
            h->match_length = MIN_MATCH - 1;
        }
        if (h->lookahead == 0) {
            // No input: no output at all.
            h->complete = true;
            return 0;
        }
    }
    long n = qcopy(c, h, buf, size);
    if (n == size || h->complete) return n;
    if (h->level <= 3)
        deflate_fast(c, h);
    else
        deflate_better(c, h);
    if (h->lookahead == 0) {
        if (h->match_available) ct_tally(c, h, 0, h->window[h->strstart - 1]);
        h->match_available = false;
        flush(c, h, true);
        h->complete = true;
    }
    return n + qcopy(c, h, buf + n, size - n);
}

// Chunks still queued go back to the spare list.
void close_deflate_handler(mldn_struct* c, deflate_handler* h) {
    if (h == nullptr) return;
    while (h->qhead != nullptr) {
        deflate_queue* q = h->qhead;
        h->qhead = q->next;
        reuse_queue(c, q);
    }
    std::free(h);
}

void free_deflate_queues(zip_module* z) {
    while (z->free_queue != nullptr) {
        deflate_queue* q = z->free_queue;
        z->free_queue = q->next;
        std::free(q);
    }
}
