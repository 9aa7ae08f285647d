// Tracker voices to MIDI events: each of the player's 32 voices is a MIDI
// channel (16..31 on the second port), each module sample a special patch,
// each period a note with a pitch-wheel offset; events are timed in player
// ticks, 24 to the quarter note.
#pragma once
#include <cstdint>

#include "core/context.h"

struct uni_sample;

struct mod2midi_voice {
    int32_t sample;  // special patch last selected, -1 none
    int32_t note;    // sounding note, -1 none
    int32_t note_time;
    int32_t period;
    int32_t pitch_wheel;  // last sent, 8192 centre
    int32_t panning;      // last given
    int32_t volume;       // last expression sent
    uint32_t notes_on[4];
};

struct mod2midi_module {
    // Operations are stored directly.
    void (*Voice_SetVolume)(mldn_struct* c, uint8_t v, uint16_t volume);
    void* unused;
    void (*Voice_SetPanning)(mldn_struct* c, uint8_t v, uint32_t panning);
    void (*Voice_Play)(mldn_struct* c, uint8_t v, uni_sample* s, uint32_t start);
    void (*Voice_Stop)(mldn_struct* c, uint8_t v);
    int (*Voice_Stopped)(mldn_struct* c, uint8_t v);
    void (*Voice_NewTempo)(mldn_struct* c, uint16_t tempo, uint16_t speed);
    void (*Voice_TickDone)(mldn_struct* c);
    void (*Voice_StartPlaying)(mldn_struct* c);
    void (*Voice_EndPlaying)(mldn_struct* c);
    void (*load_module_samples)(mldn_struct* c, uni_sample* s, int count, int is_mod);
    void (*Voice_SetPeriod)(mldn_struct* c, uint8_t v, uint32_t period);
    mod2midi_voice voices[32];
    int32_t time;  // player ticks
    int32_t bad_period_warned;  // "BAD period" is told once per song
    int32_t tempo_usec;         // the tempo last sent, microseconds per quarter
};

mod2midi_module* new_mod2midi(mldn_struct* c);
void destroy_mod2midi(mldn_struct* c, mod2midi_module* m);

void Voice_SetVolume(mldn_struct* c, uint8_t v, uint16_t volume);
void Voice_SetPanning(mldn_struct* c, uint8_t v, uint32_t panning);
void Voice_SetPeriod(mldn_struct* c, uint8_t v, uint32_t period);
void Voice_Play(mldn_struct* c, uint8_t v, uni_sample* s, uint32_t start);
void Voice_Stop(mldn_struct* c, uint8_t v);
int Voice_Stopped(mldn_struct* c, uint8_t v);
void Voice_NewTempo(mldn_struct* c, uint16_t tempo, uint16_t speed);
void Voice_TickDone(mldn_struct* c);
void Voice_StartPlaying(mldn_struct* c);
void Voice_EndPlaying(mldn_struct* c);
// The MIDI note nearest to the period and the offset to it in 1/8192
// semitone; -1 for a period outside 14..13696.
int period2note(mldn_struct* c, int period, int* fraction);

// Module samples as special patches (tracker/mod2midi_samples.cpp).
void load_module_samples(mldn_struct* c, uni_sample* s, int count, int is_mod);
// The volume of a module's sample records for its mix volume, and giving it
// to the records of the module's installed samples.
struct uni_module;
double module_sample_level(const uni_module* m);
void set_module_sample_level(mldn_struct* c, const uni_module* m);
int32_t env_offset(mldn_struct* c, int level);
int32_t env_rate(mldn_struct* c, int level, double milliseconds);
struct sample;
void shrink_huge_sample(mldn_struct* c, sample* sp);
