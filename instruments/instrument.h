// Loaded instruments and their samples: the records every loader fills (GUS
// patches, SoundFonts, sample files, tracker-module samples) and the
// synthesis engine reads.
//
// Sample data. Whatever the file held, `data` is signed 16-bit PCM in the
// machine's byte order. Every buffer of sample data is allocated with
// `alloc_sample_data` (or holds at least as much), that is with
// SAMPLE_GUARD_FRAMES zero frames after the last frame that `data_length`
// can reach, so that an interpolator reading up to SAMPLE_GUARD_FRAMES frames
// ahead of a position below `data_length` never reads past the buffer. The
// interpolators look at most 18 frames ahead (Gauss at its widest, 35
// points; 26 taps look 13 ahead); the guard leaves room to spare. Nothing is
// guarded before frame 0: readers clamp there.
//
// Positions. `loop_start`, `loop_end` and `data_length` are frame indexes
// shifted left by 12 (12 fraction bits) in an unsigned 32-bit word, so no
// sample holds more than MAX_SAMPLE_FRAMES frames; loaders cut longer data
// with a warning. Loaders also keep 0 <= loop_start <= loop_end <=
// data_length.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/context.h"

enum instrument_type : int32_t {
    instrument_gus = 0,          // GUS patch
    instrument_soundfont = 1,    // SoundFont preset
    instrument_module = 2,       // tracker-module sample
    instrument_sample_file = 3,  // WAV or AIFF file
};

// Bits of `sample::modes`.
enum sample_modes : uint8_t {
    smode_16bit = 0x01,
    smode_unsigned = 0x02,
    smode_looping = 0x04,
    smode_pingpong = 0x08,
    smode_reverse = 0x10,
    smode_sustain = 0x20,
    smode_envelope = 0x40,
};

constexpr int FRACTION_BITS = 12;
// Zero frames kept after the reachable end of every sample's data.
constexpr uint32_t SAMPLE_GUARD_FRAMES = 32;
// Longest data a sample may hold: frame counts carry 12 fraction bits in 32.
constexpr uint32_t MAX_SAMPLE_FRAMES = (1u << (32 - FRACTION_BITS)) - 1;

struct sample {
    uint32_t loop_start;   // << 12
    uint32_t loop_end;     // << 12, exclusive
    uint32_t data_length;  // << 12; playing stops here
    int32_t sample_rate;   // Hz
    int32_t low_freq;      // milli-Hz: lowest note this sample serves
    int32_t high_freq;     // milli-Hz: highest note
    int32_t root_freq;     // milli-Hz: plays at sample_rate unchanged
    int8_t panning;        // 0 left .. 127 right
    int8_t fixed_note;     // 0 = none
    int32_t envelope_rate[6];
    int32_t envelope_offset[6];  // full scale about 2^30
    int32_t modenv_rate[6];
    int32_t modenv_offset[6];
    double volume;
    int16_t* data;
    int32_t tremolo_sweep_increment;
    int32_t tremolo_phase_increment;
    int32_t vibrato_sweep_increment;
    int32_t vibrato_control_ratio;  // 0 = no vibrato
    int16_t tremolo_depth;
    int16_t vibrato_depth;
    uint8_t modes;       // sample_modes
    uint8_t data_owned;  // 1: data freed with the sample
    uint8_t low_velocity;
    uint8_t high_velocity;
    int32_t cutoff_freq;  // Hz, 0 = no filter
    int16_t resonance;    // centibels
    int16_t tremolo_to_pitch;
    int16_t tremolo_to_fc;
    int16_t modenv_to_pitch;
    int16_t modenv_to_fc;
    int16_t envelope_keyf[6];
    int16_t envelope_velf[6];
    int16_t modenv_keyf[6];
    int16_t modenv_velf[6];
    int16_t vel_to_fc;
    int16_t key_to_fc;
    int16_t vel_to_resonance;
    uint8_t envelope_velf_base;
    uint8_t modenv_velf_base;
    uint8_t key_to_fc_base;
    uint8_t vel_to_fc_threshold;
    int32_t vibrato_delay;   // output samples
    int32_t tremolo_delay;   // output samples
    int32_t envelope_delay;  // output samples
    int32_t modenv_delay;    // output samples
    int16_t scale_tuning;    // cents per key, 100 = normal
    uint8_t source_type;     // instrument_type of the maker
    int8_t scale_root;       // the key whose pitch scale_tuning leaves alone
};

struct instrument {
    int32_t type;  // instrument_type
    int32_t sample_count;
    sample* samples;  // one allocation
    char* name;       // SoundFont preset or sample-file name; GUS patches: null
};

// A tracker-module sample installed by number; the four fields of an
// instrument, then where the next note starts.
struct special_patch {
    int32_t type;
    int32_t sample_count;
    sample* samples;
    char* name;
    int32_t sample_offset;  // set and reset by the player
};

// One GUS patch held by the instrument cache, which owns the instrument.
struct instrument_cache_entry {
    char* name;  // own copy
    int32_t panning;
    int32_t amp;
    int32_t note_to_use;
    int32_t strip_loop;
    int32_t strip_envelope;
    int32_t strip_tail;
    // 1 when the entry that loaded it carried per-sample overrides (tune,
    // envelope, tremolo, vibrato): those changes live in this instrument, so
    // it is kept here for freeing but never handed to another entry.
    int32_t private_copy;
    ::instrument* instrument;
    instrument_cache_entry* next;
};

// Sets every field of a sample to the neutral values of a loader that has no
// information for it: velocity 0..127, follow bases 64/64/60/64, scale
// tuning 100, and zero for everything else.
void init_sample_neutral(sample* sp);

// A zero-filled buffer for `frames` frames of sample data plus the guard
// (safe_large_malloc; freed with free()). Frames above MAX_SAMPLE_FRAMES are
// the caller's to cut first.
int16_t* alloc_sample_data(mldn_struct* c, size_t frames);

// Makes a sample's positions consistent with its data: cuts data above
// MAX_SAMPLE_FRAMES frames (with a warning naming `what`) and clamps the
// loop into the data. `frames` is the number of frames actually in `data`.
// Returns the (possibly cut) frame count.
uint32_t clamp_sample_positions(mldn_struct* c, sample* sp, uint32_t frames, const char* what);

// Frees the samples of an instrument record (owned data, then the array)
// and leaves it without samples; the record itself stays.
void free_instrument_samples(instrument* ip);

// The output rate and control ratio that loaders convert with: the current
// play mode's rate (44100 Hz before one is chosen) and the player's control
// ratio, or rate / 1000 within 1..255 while the output has not set it.
int32_t loader_output_rate(mldn_struct* c);
int32_t loader_control_ratio(mldn_struct* c);

// Instrument cache of GUS patches (instruments/instrum_load_cache.cpp).
int name_hash(mldn_struct* c, const char* name);
instrument* search_instrument_cache(mldn_struct* c, const char* name, int panning, int amp, int note_to_use,
                                    int strip_loop, int strip_envelope, int strip_tail);
void store_instrument_cache(mldn_struct* c, instrument* ip, const char* name, int panning, int amp,
                            int note_to_use, int strip_loop, int strip_envelope, int strip_tail,
                            int private_copy = 0);
