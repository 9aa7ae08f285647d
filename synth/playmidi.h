// The player: channels, voices, events, the render loop and song flow.
// Fields that other subsystems read or write are plain fields here; the
// player's own later work extends this record.
#pragma once
#include <cstdint>

#include "core/context.h"
#include "core/mblock.h"

struct alternate_assign;
struct midi_event;
struct instrument;

constexpr int MAX_CHANNELS = 32;
constexpr int MAX_VOICES = 256;

struct drum_part {
    uint8_t pan;
    int32_t envelope_offsets[6];
    uint8_t random_pan;
    double level;
    uint8_t chorus_level, reverb_level, delay_level;
    int8_t coarse;
    int8_t fine;
    uint8_t play_note;
    uint8_t rx_note_off;
    int8_t cutoff;
    int8_t resonance;
};

constexpr int RPN_MAX_DATA_ADDR = 26;

struct channel_state {
    int8_t bank_msb, bank_lsb, bank, program, volume, expression, sustain, mono, portamento, mod_wheel,
        key_shift, chorus_level, reverb_level;
    int32_t reverb_id;
    int8_t delay_level, eq_on, insertion_on;
    uint8_t special_sample;
    int32_t pitchbend;
    double pitchfactor;
    uint8_t portamento_time_msb, portamento_time_lsb;
    int32_t porta_control_ratio, porta_dpb;
    int32_t last_note_fine;
    drum_part* drums[128];
    int32_t vibrato_ratio, vibrato_depth, vibrato_delay;
    uint8_t rpn_map[RPN_MAX_DATA_ADDR];
    uint8_t last_lsb, last_msb;
    int8_t nrpn;
    int32_t rpn_7f7f_flag;
    int32_t envelope_rate_offsets[6];
    int32_t map_id;
    alternate_assign* altassign;
    int32_t last_activity;
    int32_t random_pan;
    int8_t harmonic_content, brightness;
    double cutoff_factor;
    double resonance_dB;
    int8_t velocity_sense_depth, velocity_sense_offset;
    int8_t scale_tuning[12];
    int8_t prev_scale_tuning;
    int8_t temper_type;
    int8_t soft_pedal;
    int8_t tone_map0_number;
    double pitch_offset_fine;
    uint8_t assign_mode;
    uint8_t legato;
    uint8_t legato_flag;
    uint32_t channel_layer;
    int32_t port_select;
};

struct playmidi_module {
    int32_t reserved;

    // Settings written by options and start-up, with their defaults.
    int32_t control_ratio;  // 0: set from the output rate when the output opens
    int32_t amplification;
    int32_t drum_power;
    int32_t voices;
    int32_t adjust_panning_immediately;
    int32_t opt_modulation_wheel, opt_portamento, opt_nrpn_vibrato, opt_channel_pressure, opt_voice_lpf,
        opt_mod_envelope, opt_overlap_voice, opt_temper_control;
    int32_t opt_reverb_control;
    int32_t opt_chorus_control;
    int32_t opt_surround_chorus;
    int32_t opt_volume_compensation;
    int32_t opt_realtime_load;
    int32_t reduce_voice_threshold;
    int32_t opt_force_bank;
    int32_t opt_default_bank;
    int32_t auto_reduce_polyphony;
    int32_t opt_no_4point_interpolation;
    uint32_t temper_type_mute;
    int8_t opt_init_keysig;
    int8_t opt_force_keysig;
    int32_t opt_key_adjust;
    int32_t opt_pure_intonation;

    // Drum channels (bit c = channel c).
    uint32_t default_drum_channels, default_drum_channel_mask;
    uint32_t drum_channels, drum_channel_mask;

    channel_state channel[MAX_CHANNELS];
    mblock_list playmidi_pool;

    // Song state.
    int32_t current_sample;  // render position in output samples

    // --- player settings written by the options ---
    // PCM side file played in place of synthesis: null or "none" off,
    // "auto", or a .wav/.aiff name (-M).
    char* pcm_file_option;
    // --- end of option settings ---
};

playmidi_module* new_playmidi(mldn_struct* c);
void destroy_playmidi(mldn_struct* c, playmidi_module* m);

// The play loop of the dumb interface: plays each file of the list.
int dumb_pass_playing_list(mldn_struct* c, int number_of_files, char* list_of_files[]);

// Polls the interface once and applies the requests that only adjust
// playback; returns the request the caller must act on (0 = none).
int check_apply_control(mldn_struct* c);

// The requests that end the current song wherever they are met.
bool rc_ends_song(int rc);

// Drum-part and program services used by song input and list mode.
int midi_drumpart_change(mldn_struct* c, int ch, int isdrum);
void midi_program_change(mldn_struct* c, int ch, int prog);
void play_midi_setup_drums(mldn_struct* c, int ch, int note);
instrument* play_midi_load_instrument(mldn_struct* c, int dr, int bk, int prog);
