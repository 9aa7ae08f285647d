// The tracker player: plays a loaded module tick by tick, as fast as it
// can, into the voice operations of the mod2midi module, which make the
// song's MIDI events. tracker/mplayer.cpp holds the tick and row engine,
// tracker/meffects.cpp the effect handlers, tracker/mvoices.cpp the voice
// update with envelopes, auto-vibrato and new-note actions.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/context.h"
#include "tracker/mloader.h"

constexpr int TRACKER_VOICES = 32;

enum tracker_kick : uint8_t { KICK_ABSENT = 0, KICK_NOTE = 1, KICK_KEYOFF = 2, KICK_ENV = 4 };
enum tracker_key_off : uint8_t { KEY_KICK = 0, KEY_OFF = 1, KEY_FADE = 2, KEY_KILL = 3 };

struct envelope_state {
    uint8_t flags;
    uint8_t point_count;
    uint8_t sustain_begin, sustain_end;
    uint8_t loop_begin, loop_end;
    int16_t tick;
    uint16_t a, b;
    const uni_envelope_point* points;
};

struct tracker_channel;

struct tracker_voice {
    uni_instrument* instrument;
    uni_sample* sample;
    uint8_t sample_index;
    int16_t output_volume;  // 0..256
    int16_t panning;        // 0..255, 512 surround
    int8_t channel_volume;  // 0..64
    uint16_t fade_volume;   // 0..32768
    uint16_t period;
    uint8_t volume_flags, panning_flags, pitch_flags;
    uint8_t key_off;
    uint8_t kick;
    uint8_t note;
    uint8_t nna;
    int16_t* data;
    int32_t start;
    envelope_state volume_env, panning_env, pitch_env;
    uint16_t avib_pos;
    uint16_t avib_sweep_pos;
    uint32_t total_volume;
    int master_flag;  // the voice still plays its channel's current note
    int16_t master_channel;
    uint16_t master_period;
    tracker_channel* master;
};

struct tracker_channel {
    uni_instrument* instrument;
    uni_sample* sample;
    uint8_t sample_index;
    uint8_t note;
    int16_t output_volume;
    int8_t channel_volume;
    uint16_t fade_volume;
    int16_t panning;
    uint8_t kick;
    uint16_t period;
    uint8_t nna;
    uint8_t volume_flags, panning_flags, pitch_flags;
    uint8_t key_off;
    int16_t* data;
    uint8_t note_delay;
    int32_t start;
    uint16_t ult_offset;
    tracker_voice* slave;
    uint8_t slave_index;
    uint8_t row_note;
    uint8_t old_note;
    int16_t own_period, own_volume;
    uint8_t dca, dct;
    uint8_t* row;
    int8_t retrig;
    uint32_t speed;
    int16_t volume;
    int16_t tmp_volume;
    uint16_t tmp_period;
    uint16_t wanted_period;
    // Effect memories.
    uint8_t arpeggio;
    uint8_t panning_slide;
    uint16_t slide_speed;
    uint16_t porta_speed;
    uint8_t tremor_counter;
    uint8_t tremor;
    uint8_t volume_slide;
    int8_t sliding;
    uint8_t retrig_speed;
    uint8_t retrig_volume;
    uint8_t glissando;
    uint8_t wave_control;
    int8_t vibrato_position;
    uint8_t vibrato_speed;
    uint8_t vibrato_depth;
    int8_t tremolo_position;
    uint8_t tremolo_speed;
    uint8_t tremolo_depth;
    uint8_t fine_volslide_up, fine_volslide_down;
    uint8_t fine_porta_up, fine_porta_down;
    uint8_t extra_fine_up, extra_fine_down;
    uint32_t high_offset;
    uint16_t sample_offset;
    uint8_t s_command, s_value;
    uint8_t channel_volslide;
    int8_t panbrello_wave, panbrello_position, panbrello_speed;
    uint8_t panbrello_depth;
    uint16_t new_sample;
    uint8_t volume_effect, volume_value;
    int16_t loop_row;  // pattern loop start row - 1; -1 none, -2 finished
    uint16_t loop_count;
};

struct tracker_player {
    tracker_channel* current_channel;
    int16_t current_index;
    uint16_t old_speed;
    uint16_t speed;
    int16_t global_volume;
    uint16_t old_tempo;
    uint16_t tempo;
    uint16_t row;
    int32_t position;
    uint16_t rows_in_pattern;
    uint16_t tick;
    tracker_channel* channels;
    tracker_voice voices[TRACKER_VOICES];
    uni_cursor cursor;  // reads the row of the channel being played
    uint8_t global_slide;
    uint8_t repeat_row0;
    uint16_t break_row;
    uint8_t pattern_delay;
    uint8_t pattern_delay_counter;
    uint16_t position_jump;
    int explicit_slides;
    // What ends a song that would not end by itself: the rows already
    // entered, each with the pattern loop state it was entered in, the
    // positions entered, and the module time played so far.
    struct song_path* path;
    double seconds;
    int bad_period_warned;
};

struct song_path {
    std::unordered_set<std::string> rows;
    std::vector<bool> positions;
};

// Module time after which a song is stopped.
constexpr double TRACKER_MAX_SECONDS = 3600.0;

int mod_do_play(mldn_struct* c, uni_module* m);
int HandleTick(mldn_struct* c);
uint16_t GetPeriod(mldn_struct* c, uint16_t note, uint32_t speed);
int getrandom(mldn_struct* c, int limit);
int16_t InterpolateEnv(int16_t p, const uni_envelope_point* a, const uni_envelope_point* b);

// Effects (tracker/meffects.cpp).
void pt_playeffects(mldn_struct* c);
void DoS3MVolSlide(mldn_struct* c, uint8_t value);

// Voices (tracker/mvoices.cpp).
void pt_NNA(mldn_struct* c);
void DoNNAEffects(mldn_struct* c, uint8_t x);
void pt_UpdateVoices(mldn_struct* c);
void StartEnvelope(envelope_state* e, uint8_t flags, uint8_t point_count, uint8_t sustain_begin, uint8_t sustain_end,
                   uint8_t loop_begin, uint8_t loop_end, const uni_envelope_point* points, uint8_t key_off);
int16_t ProcessEnvelope(mldn_struct* c, tracker_voice* v, envelope_state* e, int16_t def, uint8_t key_off);
int16_t DoPan(int16_t envelope_panning, int16_t panning);
