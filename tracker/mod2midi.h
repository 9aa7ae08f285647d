// Tracker voices to MIDI events: each of the player's 32 voices is a MIDI
// channel (16..31 on the second port), each module sample a special patch,
// each period a note with a pitch-wheel offset; events are timed in player
// ticks, 24 to the quarter note. Periods are Amiga periods (1712 is MIDI
// note 36); those of the PC trackers' modules may carry a fraction.
#pragma once
#include <cstdint>

#include "core/context.h"

struct uni_sample;

struct mod2midi_voice {
    int32_t sample;  // special patch last selected, -1 none
    int32_t note;    // sounding note, -1 none
    int32_t note_time;
    double period;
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
    void (*load_module_samples)(mldn_struct* c, uni_sample* s, int count, int amiga_clock);
    void (*Voice_SetPeriod)(mldn_struct* c, uint8_t v, double period);
    mod2midi_voice voices[32];
    int32_t time;  // player ticks
    int32_t bad_period_warned;  // "BAD period" is told once per song
    int32_t tempo_usec;         // the tempo last sent, microseconds per quarter
    // The song's periods become notes and wheel steps by their exact pitch
    // (the PC trackers' modules); else through the period table, as the
    // Amiga modules always have. Set for each song by Voice_StartPlaying.
    int32_t exact_pitch;
};

mod2midi_module* new_mod2midi(mldn_struct* c);
void destroy_mod2midi(mldn_struct* c, mod2midi_module* m);

void Voice_SetVolume(mldn_struct* c, uint8_t v, uint16_t volume);
void Voice_SetPanning(mldn_struct* c, uint8_t v, uint32_t panning);
void Voice_SetPeriod(mldn_struct* c, uint8_t v, double period);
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

// Module samples as special patches (tracker/mod2midi_samples.cpp). Each
// plays at its own rate at MIDI note 36, the note of period 1712: 8287 Hz
// for the Amiga clock (`amiga_clock` nonzero), else 8363 Hz.
void load_module_samples(mldn_struct* c, uni_sample* s, int count, int amiga_clock);
// The volume of a module's sample records for its mix volume, and giving it
// to the records of the module's installed samples.
struct uni_module;
double module_sample_level(const uni_module* m);
void set_module_sample_level(mldn_struct* c, const uni_module* m);
int32_t env_offset(mldn_struct* c, int level);
int32_t env_rate(mldn_struct* c, int level, double milliseconds);
struct sample;
void shrink_huge_sample(mldn_struct* c, sample* sp);
