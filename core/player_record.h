// The player's record: channels, voices, settings and song state. Song
// input, instrument loading and the output stage read and write its fields
// and call the engine through its slots, so the record stands below them;
// the player itself (synth/) fills it. synth/playmidi.h has the player's
// operations.
#pragma once
#include <cstdint>

#include "core/context.h"
#include "core/mblock.h"

struct alternate_assign;
struct midi_event;
struct instrument;
struct sample;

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
    int8_t bank_msb, bank_lsb, bank, program, volume, expression, panning, sustain, mono, portamento, mod_wheel,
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

// Voice status bits.
enum voice_status {
    VOICE_FREE = 1,
    VOICE_ON = 2,
    VOICE_SUSTAINED = 4,
    VOICE_OFF = 8,
    VOICE_DIE = 16,
};

enum voice_panned { PANNED_MYSTERY = 0, PANNED_LEFT = 1, PANNED_RIGHT = 2, PANNED_CENTER = 3 };

struct voice_filter {
    int16_t cutoff_freq;  // Hz, 5..20000; -1 = no filter
    int16_t last_cutoff_freq;
    int16_t orig_cutoff_freq;
    double reso_dB, last_reso_dB, orig_reso_dB, reso_lin, reso_factor;
    int32_t a1, a2, b02, b1;
    int32_t hist1, hist2;
    int32_t a1_incr, a2_incr, b02_incr, b1_incr;
    uint8_t coefs_ready;
    int32_t coef_glide_count;
};

struct synth_voice {
    uint8_t status, channel, note, velocity;
    int32_t voice_id;
    int32_t temper_instant;
    struct sample* sample;
    int64_t sample_offset;  // 12 fraction bits
    int32_t orig_frequency, frequency, sample_increment;
    int32_t envelope_volume, envelope_target, envelope_increment;
    int32_t tremolo_sweep, tremolo_sweep_position, tremolo_phase, tremolo_phase_increment;
    int32_t vibrato_sweep, vibrato_sweep_position;
    int32_t left_mix, right_mix, old_left_mix, old_right_mix, left_mix_offset, right_mix_offset, left_mix_inc,
        right_mix_inc;
    double left_amp, right_amp, tremolo_volume;
    int32_t vibrato_sample_increment[32];
    int32_t vibrato_delay, vibrato_phase, orig_vibrato_control_ratio, vibrato_control_ratio, vibrato_depth,
        vibrato_control_counter, envelope_stage, control_counter, panning, panned;
    int32_t modulation_wheel;
    int16_t tremolo_depth;
    int32_t porta_control_ratio, porta_control_counter, porta_dpb, porta_pb;
    int32_t delay;
    int32_t timeout;  // sample time of release; 1 = data ran out; -1 none
    void* cache;      // pre-resampled cache entry, none = live
    uint8_t chorus_link;
    uint8_t newest_of_key;
    int32_t sample_panning_average;
    voice_filter filter;
    double release_start_level, last_envelope_scale;
    int32_t release_level_ratio;
    int32_t modenv_stage, modenv_volume, modenv_target, modenv_increment;
    double modenv_level;
    int32_t tremolo_delay, modenv_delay;
    int32_t mixed_count;
};

// One render block is at most 4096 stereo frames.
constexpr int AUDIO_BUFFER_SIZE_MAX = 4096;

struct playmidi_module {
    int32_t reserved;

    // The engine's services to the floors below it (instrument loading, song
    // input, the output stage): new_playmidi fills them.
    int (*check_apply_control)(mldn_struct* c);
    int (*midi_drumpart_change)(mldn_struct* c, int ch, int isdrum);
    void (*midi_program_change)(mldn_struct* c, int ch, int prog);
    void (*play_midi_setup_drums)(mldn_struct* c, int ch, int note);
    void (*dup_tone_bank_element)(mldn_struct* c, int dr, int bank, int prog);
    void (*pre_resample)(mldn_struct* c, sample* sp);
    // The module-to-MIDI-file converter of the 'M' play mode, which stands
    // above the player: the context's assembly fills it (app/context.cpp).
    void (*convert_mod_to_midi_file)(mldn_struct* c, midi_event* events);

    channel_state channel[MAX_CHANNELS];
    synth_voice voice[MAX_VOICES];

    // Settings written by options and start-up, with their defaults.
    int32_t control_ratio;  // 0: set from the output rate when the output opens
    int32_t amplification;
    int32_t drum_power;
    int32_t voices;
    int32_t adjust_panning_immediately;
    int32_t opt_modulation_wheel, opt_portamento, opt_nrpn_vibrato, opt_channel_pressure, opt_voice_lpf,
        opt_mod_envelope, opt_overlap_voice, opt_temper_control;
    // 0 off, 1 standard reverb per channel, -n standard reverb over the whole
    // mix at send n, 2 standard reverb over the whole mix at
    // opt_global_reverb_level, 3 freeverb per channel, 4 freeverb over the
    // whole mix at opt_global_reverb_level.
    int32_t opt_reverb_control;
    int32_t opt_global_reverb_level;  // 1..127 (0 silences the global modes)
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
    // Features no option switches on; they stay off.
    int32_t opt_attack_time_control, opt_decay_time_control, opt_release_time_control, opt_channel_delay,
        opt_channel_eq, opt_insertion_effects, opt_drum_effects;

    // Drum channels (bit c = channel c).
    uint32_t default_drum_channels, default_drum_channel_mask;
    uint32_t drum_channels, drum_channel_mask;

    mblock_list playmidi_pool;

    // Song state.
    int32_t upper_voices;
    int32_t note_key_offset;
    double midi_time_ratio;
    int32_t current_tempo;
    int32_t early_end_check;
    int32_t paused;
    int32_t reduce_quality;
    uint32_t channel_mute;
    int8_t key_signature, temper_key_signature;
    int32_t current_freq_table;
    int32_t current_sample;  // render position in output samples
    int32_t max_good_voices, min_bad_voices, ok_voices_total, ok_voices_count, ok_voices_sample, ok_voices;
    int32_t last_queue_percent;
    int32_t gap_reset, gap_reset_ms;
    int32_t prescanning;
    int32_t restart_sample;
    int32_t stdin_song;
    uint8_t vidq_head[MAX_CHANNELS][128], vidq_tail[MAX_CHANNELS][128];
    double master_volume;
    int32_t master_volume_ratio;
    midi_event* event_list;
    midi_event* current_event;
    int32_t song_total_samples;
    int32_t lost_notes, cut_notes;
    int32_t common_buffer[AUDIO_BUFFER_SIZE_MAX * 2];
    int32_t* buffer_pointer;
    int16_t pcm_read_buffer[AUDIO_BUFFER_SIZE_MAX * 2];
    int32_t buffered_count;
    int32_t* channel_effect_buffers;
    int32_t max_main_volume;
    double compensation_ratio;
    int32_t insertion_buffer[AUDIO_BUFFER_SIZE_MAX * 2];
    int32_t saved_voices;
    int32_t last_queue_filled;
    int32_t tuning_program, tuning_key, tuning_semitone;
    int32_t songs_since_pool_release;
    int32_t previous_result;
    int32_t last_shown_seconds, last_shown_voices;
    int32_t stream_first_init;
    char* pcm_file_option;     // -M: none, "auto", or a recording's name
    int32_t last_song_failed;  // the last song could not be read
};
