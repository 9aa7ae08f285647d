// Pre-resampled note cache: before a song plays, a silent pass records how
// long each (sample, note) pair sounds; the most profitable pairs are then
// resampled once to the note's pitch at the output rate into one block of
// memory, and note-ons play those copies instead of interpolating live.
#pragma once
#include <cstdint>

#include "core/context.h"
#include "core/mblock.h"
#include "synth/playmidi.h"

struct sample;

constexpr int RESAMPLE_CACHE_HASH = 251;

struct resample_cache_entry {
    int32_t note;
    ::sample* sample;     // the source sample (the key, with note)
    int32_t played;       // output samples this pair sounded in the prescan
    double cost;          // cached length (12 fraction bits) per played sample
    ::sample* resampled;  // the cached copy; null until made
    resample_cache_entry* next;
    int32_t serial;       // entries in the order the prescan met them
};

struct channel_note_on {
    int32_t on_time[128];                 // start of the sounding note
    resample_cache_entry* on_entry[128];  // its entry; null = none
};

struct recache_module {
    int32_t reserved;
    // Size of the cache data block in bytes; 0 or less: no cache. Option -S.
    int32_t cache_size;

    void (*resamp_cache_reset)(mldn_struct* c);
    void (*resamp_cache_refer_on)(mldn_struct* c, int v, int32_t sample_start);
    void (*resamp_cache_refer_off)(mldn_struct* c, int ch, int note, int32_t sample_end);
    void (*resamp_cache_refer_alloff)(mldn_struct* c, int ch, int32_t sample_end);
    void (*resamp_cache_create)(mldn_struct* c);
    resample_cache_entry* (*resamp_cache_fetch)(mldn_struct* c, sample* sp, int note);

    int16_t* cache_data;      // allocated once, at the first reset
    int32_t cache_data_used;  // int16 samples in use
    resample_cache_entry* cache_hash[RESAMPLE_CACHE_HASH];
    mblock_list cache_pool;  // entries, copied sample records, the sort array
    channel_note_on channel_note_table[MAX_CHANNELS];
    // Samples cache_data holds for copies (the block also has a zero tail
    // for the interpolators' read-ahead); fixed at the allocation.
    int32_t cache_data_capacity;
    int32_t pool_ready;
    int32_t entry_count;  // entries made since the last reset
};

recache_module* new_recache(mldn_struct* c);
void destroy_recache(mldn_struct* c, recache_module* m);

// Allocates the cache at its first call (when cache_size > 0) and empties it.
void resamp_cache_reset(mldn_struct* c);
// Records that voice v starts its sample at sample_start (output samples).
void resamp_cache_refer_on(mldn_struct* c, int v, int32_t sample_start);
// Records the end of the sounding note of a channel.
void resamp_cache_refer_off(mldn_struct* c, int ch, int note, int32_t sample_end);
void resamp_cache_refer_alloff(mldn_struct* c, int ch, int32_t sample_end);
// Resamples the recorded pairs that pay most into the cache.
void resamp_cache_create(mldn_struct* c);
// The entry whose copy a note-on plays, or null.
resample_cache_entry* resamp_cache_fetch(mldn_struct* c, sample* sp, int note);

// The step (input samples per output sample) of a sample played at note,
// and the loop start, loop end and length its cached copy gets (12 fraction
// bits; any pointer may be null). A length of 0: the pair cannot be cached.
double sample_resamp_info(mldn_struct* c, const sample* sp, int note, uint32_t* loop_start, uint32_t* loop_end,
                          uint32_t* data_length);
// Cross-fades the last samples of the loop [start, end) into the samples
// before its start, so that the jump back is smooth.
void loop_connect(int16_t* data, int32_t start, int32_t end);
