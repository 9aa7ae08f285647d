/*
 * Feeds rendered audio to the play mode at a pace the device can take. For a paced device, aq_add
 * converts a block in place, moves full buckets to the device while it has room, then appends the
 * block to the bucket queue. Buckets travel between a free list and that queue, both linked
 * through one array. When the play mode cannot report its fill level, pending_frames and
 * clock_reference stand in for it, and each write updates them. aq_setup must run before
 * aq_set_soft_queue, which sizes the buckets from its results. aq_flush pads and drains the queue,
 * then waits for the device while still polling for control requests.
 */
#include "output/aq.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "core/controls.h"
#include "core/timer.h"
#include "core/utils.h"
#include "output/output.h"
#include "output/output_effects.h"
#include "core/trace_queue.h"
#include "core/player_record.h"

// The default of 11 makes a block 2048 frames, or 8192 bytes in 16-bit stereo.
int32_t audio_buffer_bits = 11;

namespace {

// Once the probe has credited the device with more bytes than this, it stops writing.
constexpr int32_t probe_size_cap = 0x80000;

play_mode* current(mldn_struct* c) { return c->output->play_mode; }

bool is_pacing_device(const play_mode* pm) {
    return pm != nullptr && (pm->flag & mode_pcm_stream) && (pm->flag & mode_can_trace);
}

// The clock is the timer module's, so that a caller can put another in its
// slot (the tests step one by hand).
double now(mldn_struct* c) {
    const timer_module* t = c->utils != nullptr ? c->utils->timer : nullptr;
    return t != nullptr && t->get_current_calender_time != nullptr ? t->get_current_calender_time(c)
                                                                   : get_current_calender_time(c);
}

void sleep_seconds(double s) {
    // A deadline already passed gives a negative time, which must not reach the unsigned
    // conversion below.
    if (s <= 0) return;
    usleep(static_cast<useconds_t>(s * 1000000.0));
}

// The requests that end a song wherever they are met.
bool aborts(int rc) { return rc_ends_song(rc); }

// Clearing the count makes add_play_bucket write straight through, and clearing the allocated size
// makes aq_set_soft_queue allocate again when it next wants buckets. The null pointers make a
// second call harmless.
void release_buckets(aq_module* q) {
    std::free(q->bucket_memory);
    std::free(q->buckets);
    q->bucket_memory = nullptr;
    q->buckets = nullptr;
    q->bucket_count = 0;
    q->allocated_bucket_size = 0;
    q->free_buckets = q->queue_head = q->queue_tail = nullptr;
}

// Overwrites the bucket's link, so a queued bucket must be unlinked from the queue first.
void reuse_audio_bucket(aq_module* q, audio_bucket* b) {
    b->next = q->free_buckets;
    q->free_buckets = b;
}

// Returns null when every bucket is queued. The length is reset here, so buckets on the free list
// may still carry an old one.
audio_bucket* next_allocated_bucket(aq_module* q) {
    audio_bucket* b = q->free_buckets;
    if (b == nullptr) return nullptr;
    q->free_buckets = b->next;
    b->length = 0;
    b->next = nullptr;
    return b;
}

// Rebuilds the free list from the whole array instead of walking the queue, which drops queued
// audio without writing it. The clock counts restart at zero too, and prefilling starts again if a
// start level is set.
void flush_buckets(aq_module* q) {
    q->free_buckets = nullptr;
    for (int32_t i = 0; i < q->bucket_count; i++) reuse_audio_bucket(q, &q->buckets[i]);
    q->queue_head = q->queue_tail = nullptr;
    q->soft_queue_filling = q->soft_start_frames > 0;
    q->pending_frames = q->played_frames = 0;
}

// Writes converted bytes to the play mode in pieces of at most one bucket,
// counting them as pending on the device.
int aq_output_data(mldn_struct* c, char* buf, int32_t nbytes) {
    aq_module* q = c->aq;
    play_mode* pm = current(c);
    // Settle the clock first, so that frames written after an idle spell are
    // not counted as already played.
    aq_filled(c);
    // The whole block is counted before its first piece goes out, because the clock keeps running
    // while a write blocks.
    if (q->frame_bytes > 0) q->pending_frames += nbytes / q->frame_bytes;
    // Without a bucket size the block goes out as one piece; a piece size of zero would never end
    // the loop.
    int32_t piece_max = q->bucket_size > 0 ? q->bucket_size : nbytes;
    while (nbytes > 0) {
        int32_t piece = nbytes < piece_max ? nbytes : piece_max;
        if (pm->output_data(c, buf, piece) == -1) return -1;
        buf += piece;
        nbytes -= piece;
    }
    return 0;
}

// Appends bytes to the soft queue; returns how many it took, or -1 when the
// straight write (no soft queue yet) failed.
int32_t add_play_bucket(mldn_struct* c, const char* buf, int32_t n) {
    aq_module* q = c->aq;
    if (n == 0) return 0;
    if (q->bucket_count == 0) {
        if (aq_output_data(c, const_cast<char*>(buf), n) == -1) return -1;
        return n;
    }
    // The queue can stay empty here if no bucket is free, hence the null test in the loop.
    if (q->queue_head == nullptr) q->queue_head = q->queue_tail = next_allocated_bucket(q);
    int32_t total = 0;
    while (n > 0 && q->queue_tail != nullptr) {
        // A block may span buckets. With 4096-byte buckets and 3000 bytes in the tail, 2048 new
        // bytes put 1096 in the tail and 952 in the next bucket. If none is free, the result is
        // 1096 and the caller must make room for the rest.
        if (q->queue_tail->length == q->bucket_size) {
            audio_bucket* b = next_allocated_bucket(q);
            if (b == nullptr) break;
            if (q->queue_head == nullptr)
                q->queue_head = b;
            else
                q->queue_tail->next = b;
            q->queue_tail = b;
        }
        audio_bucket* t = q->queue_tail;
        int32_t room = q->bucket_size - t->length;
        int32_t k = n < room ? n : room;
        std::memcpy(t->data + t->length, buf, static_cast<size_t>(k));
        t->length += k;
        buf += k;
        n -= k;
        total += k;
    }
    return total;
}

// Writes a full bucket_size whatever the head's length, so callers pass only full or padded
// buckets. If the write fails, the head stays queued.
int aq_fill_one(mldn_struct* c) {
    aq_module* q = c->aq;
    audio_bucket* head = q->queue_head;
    if (head == nullptr) return 0;
    if (aq_output_data(c, head->data, q->bucket_size) == -1) return -1;
    q->queue_head = head->next;
    if (q->queue_head == nullptr) q->queue_tail = nullptr;
    reuse_audio_bucket(q, head);
    return 0;
}

// Sleeps for at most a fifth of the device queue, so that the device does not run dry meanwhile.
// With a queue of 35280 bytes and 4-byte frames at 44100 Hz, that is 1764 frames or 40 ms. A trace
// wait of 0 skips the sleep, and -1 takes the full fifth.
void aq_wait_ticks(mldn_struct* c) {
    aq_module* q = c->aq;
    if (q->device_queue_bytes == 0 || q->frame_bytes == 0) return;
    int32_t w = c->miditrace->trace_wait_samples(c);
    if (w == 0) return;
    int32_t s = (q->device_queue_bytes / q->frame_bytes) / 5;
    if (w != -1 && w < s) s = w;
    int32_t rate = current(c)->rate;
    if (rate <= 0) return;
    usleep(static_cast<useconds_t>(static_cast<double>(s) / rate * 1000000.0));
}

// Measures how much the device takes before a write blocks, by writing
// silence; the probe's audio is discarded afterwards.
int32_t estimate_queue_size(mldn_struct* c) {
    aq_module* q = c->aq;
    play_mode* pm = current(c);
    const int32_t fb = q->frame_bytes;
    const int32_t rate = pm->rate;
    // The estimate is capped at two seconds of audio.
    const double limit_d = 2.0 * rate * fb;
    const int32_t limit = static_cast<int32_t>(limit_d);
    // Each write is credited at nine tenths of the real byte rate, so the estimate leans low.
    const double speed = static_cast<double>(rate) * fb * 0.9;

    // The buffer keeps its first size; attempts that write again only halve the bucket, so it
    // stays large enough.
    int32_t max_bucket = q->bucket_size;
    auto* silence = static_cast<char*>(safe_malloc(c, static_cast<size_t>(max_bucket)));
    // A zero sample is not a zero byte in mu-law or A-law, so those take their fill byte from the
    // conversion tables.
    int fill = 0;
    if (pm->encoding & enc_ulaw)
        fill = s2u_table[0];
    else if (pm->encoding & enc_alaw)
        fill = s2a_table[0];
    std::memset(silence, fill, static_cast<size_t>(max_bucket));

    int32_t result = 0;
    for (int attempt = 1; attempt <= 4; attempt++) {
        double bt = static_cast<double>(q->bucket_size) / fb / rate;
        int32_t size = 0;
        double start = now(c);
        for (;;) {
            double t = now(c);
            if (t - start > 1.0) {
                cmsg(c, msg_warning, level_detail, "Warning: Audio test is terminated");
                break;
            }
            pm->output_data(c, silence, q->bucket_size);
            double d = now(c) - t;
            // A write that takes more than half the bucket's playing time is taken to have
            // blocked, which means the device queue is full.
            if (d > bt * 0.5 || size > probe_size_cap || d > bt) break;
            // What the device played during the write is left out. An 8192-byte bucket of 4-byte
            // frames at 44100 Hz lasts 46.4 ms; if the write took 1 ms, 7214 bytes are added.
            size += static_cast<int32_t>((bt - d) * speed);
            if (size > limit) {
                size = limit;
                break;
            }
        }
        pm->acntl(c, req_discard, nullptr);
        // Fewer than two buckets is no usable result, so the next attempt probes with a bucket
        // half the size.
        if (size >= 2 * q->bucket_size) {
            result = size;
            break;
        }
        if (attempt == 4) {
            cmsg(c, msg_error, level_verbose, "Can't estimate audio queue length");
            // The fallback restores the default bucket and claims exactly two of them, just enough
            // to pass the size check in aq_setup.
            q->bucket_size = fb << audio_buffer_bits;
            result = (2 << audio_buffer_bits) * fb;
            break;
        }
        cmsg(c, msg_warning, level_detail, "Retry to estimate audio queue length (%d times)", attempt);
        q->bucket_size /= 2;
    }
    std::free(silence);
    return result;
}

// Frames the clock says were played of the pending ones; accounts them once
// they are all played.
int32_t settle_clock(aq_module* q, int32_t rate, double t, bool* all_played) {
    // Callers make sure that frames are pending. The reference moves only when all of them have
    // been played; until then repeated calls measure from the same point. With 4410 frames pending
    // at 44100 Hz, 50 ms gives 2205, and 100 ms moves all 4410 to played_frames.
    double e = rate * (t - q->clock_reference);
    if (e >= q->pending_frames) {
        q->played_frames += q->pending_frames;
        q->pending_frames = 0;
        q->clock_reference = t;
        *all_played = true;
        return 0;
    }
    *all_played = false;
    return static_cast<int32_t>(e);
}

// These wrappers fill the slots of the module table. The functions below call each other directly
// and go through a slot only for init_effect and do_effect, so replacing another slot does not
// change how aq_add or aq_flush works.
int32_t mx_aq_calc_fragsize(mldn_struct* c) { return aq_calc_fragsize(c); }
void mx_aq_setup(mldn_struct* c) { aq_setup(c); }
void mx_aq_set_soft_queue(mldn_struct* c, double s, double f) { aq_set_soft_queue(c, s, f); }
int mx_aq_add(mldn_struct* c, int32_t* samples, int32_t count) { return aq_add(c, samples, count); }
int32_t mx_aq_samples(mldn_struct* c) { return aq_samples(c); }
int32_t mx_aq_filled(mldn_struct* c) { return aq_filled(c); }
int32_t mx_aq_soft_filled(mldn_struct* c) { return aq_soft_filled(c); }
int32_t mx_aq_fillable(mldn_struct* c) { return aq_fillable(c); }
int mx_aq_flush(mldn_struct* c, int discard) { return aq_flush(c, discard); }
int mx_aq_soft_flush(mldn_struct* c) { return aq_soft_flush(c); }
int mx_aq_fill_nonblocking(mldn_struct* c) { return aq_fill_nonblocking(c); }
double mx_aq_filled_ratio(mldn_struct* c) { return aq_filled_ratio(c); }
int32_t mx_aq_get_dev_queuesize(mldn_struct* c) { return aq_get_dev_queuesize(c); }
void mx_init_effect(mldn_struct* c) { init_effect(c); }
void mx_do_effect(mldn_struct* c, int32_t* buf, int32_t count) { do_effect(c, buf, count); }

}  // namespace

// Starts from one render block and halves it until it lasts at most a fifth of a second. At 8000
// Hz in 8-bit mono, 2048 bytes last 0.256 s, so the result is 1024. Without a rate the full block
// is returned.
int32_t aq_calc_fragsize(mldn_struct* c) {
    play_mode* pm = current(c);
    int32_t fb = encoding_frame_bytes(pm->encoding);
    int32_t f = fb << audio_buffer_bits;
    if (pm->rate <= 0) return f;
    while (f > pm->rate * fb) f /= 2;
    while (f > 1 && static_cast<double>(f) / fb / pm->rate > 0.2) f /= 2;
    return f;
}

void aq_setup(mldn_struct* c) {
    aq_module* q = c->aq;
    play_mode* pm = current(c);
    q->frame_bytes = encoding_frame_bytes(pm->encoding);

    int32_t frag = 0;
    // A play mode that names no fragment size gets buckets of one render block.
    if (pm->acntl(c, req_get_fragment_size, &frag) == -1 || frag <= 0)
        q->bucket_size = q->frame_bytes << audio_buffer_bits;
    else
        q->bucket_size = frag;
    q->bucket_seconds = pm->rate > 0 ? static_cast<double>(q->bucket_size) / q->frame_bytes / pm->rate : 0.0;

    if (is_pacing_device(pm) && pm->rate > 0) {
        int32_t dq = 0;
        if (pm->acntl(c, req_get_queue_size, &dq) == -1) dq = estimate_queue_size(c);
        // Computed again because the probe may have changed the bucket size.
        q->bucket_seconds = static_cast<double>(q->bucket_size) / q->frame_bytes / pm->rate;
        // Pacing needs room for two buckets. With the queue size set to zero, aq_add bypasses the
        // soft queue and writes directly.
        if (dq < 2 * q->bucket_size) {
            cmsg(c, msg_warning, level_normal, "Warning: Audio buffer is too small.");
            q->device_queue_bytes = 0;
        } else {
            // Rounded down to whole frames, so the later divisions into frames are exact.
            dq -= dq % q->frame_bytes;
            q->device_queue_bytes = dq;
            cmsg(c, msg_info, level_detail, "Audio device queue size: %d bytes", dq);
            cmsg(c, msg_info, level_detail, "Write bucket size: %d bytes (%d msec)", q->bucket_size,
                 static_cast<int>(q->bucket_seconds * 1000 + 0.5));
        }
    } else {
        q->device_queue_bytes = 0;
        release_buckets(q);
    }
    q->init_effect(c);
    q->added_frames = 0;
}

void aq_set_soft_queue(mldn_struct* c, double soft_buff_time, double fill_start_time) {
    aq_module* q = c->aq;
    // A negative argument keeps the value from the previous call.
    if (soft_buff_time < 0) soft_buff_time = q->soft_queue_seconds;
    if (fill_start_time < 0) fill_start_time = q->fill_start_seconds;

    // Only whole buckets count: 5 s with buckets of 46.4 ms gives 107. An unknown bucket duration
    // gives no soft queue.
    int32_t n = q->bucket_seconds > 0 ? static_cast<int32_t>(soft_buff_time / q->bucket_seconds) : 0;
    if (n < 0) n = 0;
    q->soft_start_frames = n == 0 ? 0 : static_cast<int32_t>(fill_start_time * current(c)->rate);
    q->soft_queue_filling = q->soft_start_frames > 0;

    // Buckets are replaced only when their number or size changes; otherwise audio already queued
    // survives the call.
    if (n != q->bucket_count || q->bucket_size != q->allocated_bucket_size) {
        release_buckets(q);
        q->bucket_count = n;
        if (n > 0) {
            q->buckets = static_cast<audio_bucket*>(
                safe_large_malloc(c, sizeof(audio_bucket) * static_cast<size_t>(n)));
            q->bucket_memory = static_cast<char*>(
                safe_large_malloc(c, static_cast<size_t>(n) * static_cast<size_t>(q->bucket_size)));
            // The buckets are slices of one block of memory, so they are freed together and never
            // singly.
            for (int32_t i = 0; i < n; i++)
                q->buckets[i] = audio_bucket{q->bucket_memory + static_cast<size_t>(i) * q->bucket_size, 0, nullptr};
            q->allocated_bucket_size = q->bucket_size;
        }
        flush_buckets(q);
    }
    q->soft_queue_seconds = soft_buff_time;
    q->fill_start_seconds = fill_start_time;
}

int aq_add(mldn_struct* c, int32_t* samples, int32_t count) {
    aq_module* q = c->aq;
    play_mode* pm = current(c);
    if (!(pm->flag & mode_pcm_stream)) return 0;
    // An empty block is a poll: it moves full buckets to the device unless the queue is still
    // prefilling.
    if (count == 0 || samples == nullptr) {
        if (!q->soft_queue_filling) return aq_fill_nonblocking(c);
        return 0;
    }
    q->added_frames += count;
    q->do_effect(c, samples, count);
    // Converts in place, so the caller's samples are overwritten and buff points to the same
    // memory.
    int32_t nbytes = general_output_convert(c, samples, count);
    char* buff = reinterpret_cast<char*>(samples);

    if (q->device_queue_bytes == 0) return pm->output_data(c, buff, nbytes);

    // Prefilling ends once the frames added pass the start level. With a level of 8820 and blocks
    // of 2048, the fifth block brings 10240 and the device is fed from then on.
    q->soft_queue_filling = q->added_frames <= q->soft_start_frames;
    if (!q->soft_queue_filling && aq_fill_nonblocking(c) == -1) return -1;

    const bool tracing = c->controls->ctl->trace_playing != 0;
    if (tracing) c->miditrace->trace_loop(c);
    int32_t i;
    // A short count means that the buckets ran out. While tracing, the loop sleeps in short steps
    // and runs the trace until the device has room; otherwise it writes the head bucket at once
    // and lets the device block.
    while ((i = add_play_bucket(c, buff, nbytes)) < nbytes) {
        if (i < 0) return -1;
        buff += i;
        nbytes -= i;
        if (tracing) {
            aq_wait_ticks(c);
            c->miditrace->trace_loop(c);
            if (aq_fill_nonblocking(c) == -1) return -1;
        } else if (q->queue_head != nullptr && q->queue_head->length == q->bucket_size) {
            if (aq_fill_one(c) == -1) return -1;
        }
        // A full soft queue ends prefilling even below the start level, since nothing more could
        // be added.
        q->soft_queue_filling = 0;
    }
    return 0;
}

// Frames played so far, or -1 for a play mode that is not paced. The device's own count is
// preferred; the clock estimate is the fallback.
int32_t aq_samples(mldn_struct* c) {
    aq_module* q = c->aq;
    play_mode* pm = current(c);
    if (!is_pacing_device(pm)) return -1;
    int32_t s = 0;
    if (pm->acntl(c, req_get_samples, &s) != -1) {
        // Brings the clock estimate into line with the device's count.
        if (q->pending_frames > 0) {
            q->clock_reference = now(c);
            q->played_frames = s;
            q->pending_frames = 0;
        }
        return s;
    }
    double t = now(c);
    if (q->pending_frames == 0) {
        q->clock_reference = t;
        return q->played_frames;
    }
    bool all = false;
    int32_t e = settle_clock(q, pm->rate, t, &all);
    return all ? q->played_frames : q->played_frames + e;
}

int32_t aq_filled(mldn_struct* c) {
    aq_module* q = c->aq;
    play_mode* pm = current(c);
    if (!is_pacing_device(pm)) return 0;
    int32_t f = 0;
    if (pm->acntl(c, req_get_filled, &f) != -1) return f;
    double t = now(c);
    if (q->pending_frames == 0) {
        // While nothing is pending the reference follows the present, so the next frames are timed
        // from their own write.
        q->clock_reference = t;
        return 0;
    }
    bool all = false;
    int32_t e = settle_clock(q, pm->rate, t, &all);
    return all ? 0 : q->pending_frames - e;
}

int32_t aq_soft_filled(mldn_struct* c) {
    aq_module* q = c->aq;
    if (q->frame_bytes == 0) return 0;
    // Summed in 64 bits, since a long queue's byte count may not fit in 32.
    int64_t bytes = 0;
    for (audio_bucket* b = q->queue_head; b != nullptr; b = b->next) bytes += b->length;
    return static_cast<int32_t>(bytes / q->frame_bytes);
}

int32_t aq_fillable(mldn_struct* c) {
    aq_module* q = c->aq;
    play_mode* pm = current(c);
    if (!is_pacing_device(pm) || q->frame_bytes == 0) return 0;
    int32_t f = 0;
    if (pm->acntl(c, req_get_fillable, &f) != -1) return f;
    // This can fall below zero when more is pending than the estimated queue size;
    // aq_fill_nonblocking then writes nothing.
    return q->device_queue_bytes / q->frame_bytes - aq_filled(c);
}

double aq_filled_ratio(mldn_struct* c) {
    aq_module* q = c->aq;
    if (!is_pacing_device(current(c))) return 1.0;
    if (q->device_queue_bytes <= 0) return 1.0;  // no device queue to be filled
    double r = static_cast<double>(aq_filled(c)) * q->frame_bytes / q->device_queue_bytes;
    return r > 1.0 ? 1.0 : r;
}

int32_t aq_get_dev_queuesize(mldn_struct* c) {
    aq_module* q = c->aq;
    if (!is_pacing_device(current(c)) || q->frame_bytes == 0) return 0;
    return q->device_queue_bytes / q->frame_bytes;
}

int aq_fill_nonblocking(mldn_struct* c) {
    aq_module* q = c->aq;
    if (q->queue_head == nullptr || q->queue_head->length != q->bucket_size || !is_pacing_device(current(c)))
        return 0;
    // Only buckets that fit entirely are written. With 3000 frames free, 4-byte frames and
    // 8192-byte buckets, 12000 / 8192 gives one.
    int32_t k = q->bucket_size > 0 ? aq_fillable(c) * q->frame_bytes / q->bucket_size : 0;
    for (int32_t i = 0; i < k; i++) {
        // A partly filled bucket stays queued, so that later blocks can complete it.
        if (q->queue_head == nullptr || q->queue_head->length != q->bucket_size) break;
        if (aq_fill_one(c) == -1) return -1;
    }
    return 0;
}

// Writes out the whole queue, polling for control requests after each bucket. A request that ends
// the song discards the audio in the device and the queue, and is returned to the caller.
int aq_soft_flush(mldn_struct* c) {
    aq_module* q = c->aq;
    play_mode* pm = current(c);
    while (q->queue_head != nullptr) {
        audio_bucket* h = q->queue_head;
        if (h->length < q->bucket_size) {
            // Only the tail can be short; it is padded with zero bytes because aq_fill_one writes
            // whole buckets.
            std::memset(h->data + h->length, 0, static_cast<size_t>(q->bucket_size - h->length));
            h->length = q->bucket_size;
        }
        if (aq_fill_one(c) == -1) return -1;
        c->miditrace->trace_loop(c);
        int rc = c->playmidi->check_apply_control(c);
        if (aborts(rc)) {
            pm->acntl(c, req_discard, nullptr);
            flush_buckets(q);
            return rc;
        }
    }
    pm->acntl(c, req_output_finished, nullptr);
    return 0;
}

int aq_flush(mldn_struct* c, int discard) {
    aq_module* q = c->aq;
    play_mode* pm = current(c);
    q->added_frames = 0;
    q->init_effect(c);

    if (discard) {
        c->miditrace->trace_flush(c);
        // If the device refuses to discard, the call carries on and plays the remaining audio out.
        if (pm->acntl(c, req_discard, nullptr) != -1) {
            flush_buckets(q);
            return 0;
        }
        cmsg(c, msg_error, level_essential, "ERROR: Can't discard audio buffer");
    }

    if (!is_pacing_device(pm)) {
        pm->acntl(c, req_flush, nullptr);
        q->pending_frames = q->played_frames = 0;
        return 0;
    }

    int rc = aq_soft_flush(c);
    if (aborts(rc)) return rc;

    // The deadline comes from the frames still in the device after the soft queue has been
    // drained.
    double end = now(c) + (pm->rate > 0 ? static_cast<double>(aq_filled(c)) / pm->rate : 0.0);
    // Starts at 1 so that the trace is run at least once, even with an empty device.
    int32_t more = 1;
    while (more || aq_filled(c) > 0) {
        rc = c->playmidi->check_apply_control(c);
        if (aborts(rc)) {
            pm->acntl(c, req_discard, nullptr);
            flush_buckets(q);
            return rc;
        }
        more = c->miditrace->trace_loop(c);
        double t = now(c);
        // Stops waiting a tenth of a second before the deadline, even if trace events remain;
        // trace_flush and req_flush below handle the end.
        if (t >= end - 0.1) break;
        if (more)
            aq_wait_ticks(c);
        else
            sleep_seconds(end - t);
    }
    c->miditrace->trace_flush(c);
    pm->acntl(c, req_flush, nullptr);
    flush_buckets(q);
    return 0;
}

int aq_soft_queue_filling(mldn_struct* c) { return c->aq->soft_queue_filling; }

aq_module* new_aq(mldn_struct* c) {
    auto* m = static_cast<aq_module*>(safe_malloc(c, sizeof(aq_module)));
    // Zeroing leaves no buckets and no device queue, so until aq_setup finds a paced device aq_add
    // writes directly.
    std::memset(m, 0, sizeof(*m));
    m->reserved = 0;
    m->aq_calc_fragsize = mx_aq_calc_fragsize;
    m->aq_setup = mx_aq_setup;
    m->aq_set_soft_queue = mx_aq_set_soft_queue;
    m->aq_add = mx_aq_add;
    m->aq_samples = mx_aq_samples;
    m->aq_filled = mx_aq_filled;
    m->aq_soft_filled = mx_aq_soft_filled;
    m->aq_fillable = mx_aq_fillable;
    m->aq_flush = mx_aq_flush;
    m->aq_soft_flush = mx_aq_soft_flush;
    m->aq_fill_nonblocking = mx_aq_fill_nonblocking;
    m->aq_filled_ratio = mx_aq_filled_ratio;
    m->aq_get_dev_queuesize = mx_aq_get_dev_queuesize;
    m->init_effect = mx_init_effect;
    m->do_effect = mx_do_effect;
    m->soft_queue_filling = 0;
    m->noise_shaping_type = 4;
    m->bucket_count = 0;
    m->buckets = nullptr;
    m->rotation_period = 0;
    m->ns9_order = 9;
    return m;
}

void destroy_aq(mldn_struct*, aq_module* m) {
    if (m == nullptr) return;
    // The buckets are reachable only through the module, so they must be freed before it.
    release_buckets(m);
    std::free(m);
}
