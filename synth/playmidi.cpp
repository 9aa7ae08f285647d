/*
 * Builds and frees the player's record. new_playmidi clears the memory, installs the slots through
 * which other modules call the player, and writes its defaults. The small functions in the unnamed
 * namespace stand between those slots and the player's real functions. destroy_playmidi releases
 * what the record holds, then the record itself.
 */
#include "synth/playmidi.h"

#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "core/controls.h"
#include "synth/player.h"
#include "synth/pre_resample.h"

namespace {

int mx_check_apply_control(mldn_struct* c) { return check_apply_control(c); }
int mx_midi_drumpart_change(mldn_struct* c, int ch, int isdrum) { return midi_drumpart_change(c, ch, isdrum); }
void mx_midi_program_change(mldn_struct* c, int ch, int prog) { midi_program_change(c, ch, prog); }
void mx_play_midi_setup_drums(mldn_struct* c, int ch, int note) { play_midi_setup_drums(c, ch, note); }
void mx_dup_tone_bank_element(mldn_struct* c, int dr, int bank, int prog) { dup_tone_bank_element(c, dr, bank, prog); }
void mx_pre_resample(mldn_struct* c, sample* sp) { pre_resample(c, sp); }

}  // namespace

playmidi_module* new_playmidi(mldn_struct* c) {
    auto* m = static_cast<playmidi_module*>(safe_malloc(c, sizeof(playmidi_module)));
    // Clears before anything is assigned, so a field not set below starts as zero or null; placed
    // later, it would wipe the slots and defaults.
    std::memset(static_cast<void*>(m), 0, sizeof(*m));
    m->check_apply_control = mx_check_apply_control;
    m->midi_drumpart_change = mx_midi_drumpart_change;
    m->midi_program_change = mx_midi_program_change;
    m->play_midi_setup_drums = mx_play_midi_setup_drums;
    m->dup_tone_bank_element = mx_dup_tone_bank_element;
    m->pre_resample = mx_pre_resample;
    m->control_ratio = 0;
    m->amplification = 70;
    m->drum_power = 100;
    m->voices = MAX_VOICES;
    m->adjust_panning_immediately = 1;
    m->opt_modulation_wheel = 1;
    m->opt_portamento = 1;
    m->opt_nrpn_vibrato = 1;
    m->opt_channel_pressure = 0;
    m->opt_voice_lpf = 1;
    m->opt_mod_envelope = 0;
    m->opt_overlap_voice = 1;
    m->opt_temper_control = 1;
    m->opt_reverb_control = 3;
    m->opt_global_reverb_level = 40;
    m->opt_chorus_control = 1;
    m->reduce_voice_threshold = -1;
    m->opt_force_bank = -1;
    m->opt_default_bank = 0;
    m->auto_reduce_polyphony = 1;
    m->opt_force_keysig = 8;
    init_mblock(c, &m->playmidi_pool);
    m->midi_time_ratio = 1.0;
    // Microseconds per quarter note, the MIDI default: 60,000,000 / 500,000 = 120 beats per
    // minute.
    m->current_tempo = 500000;
    m->max_good_voices = 1;
    m->min_bad_voices = MAX_VOICES;
    m->ok_voices_total = 32;
    m->ok_voices_count = 1;
    m->ok_voices = 32;
    m->last_queue_percent = -1;
    m->gap_reset_ms = 500;
    m->master_volume_ratio = 0xffff;
    m->compensation_ratio = 1.0;
    m->saved_voices = -1;
    m->last_shown_seconds = m->last_shown_voices = -1;
    m->stream_first_init = 1;
    m->buffer_pointer = m->common_buffer;
    for (int i = 0; i < MAX_VOICES; i++) {
        m->voice[i].status = VOICE_FREE;
        // Links the voice to itself. The index is cut to eight bits, so MAX_VOICES must not exceed
        // 256.
        m->voice[i].chorus_link = static_cast<uint8_t>(i);
    }
    return m;
}

void destroy_playmidi(mldn_struct* c, playmidi_module* m) {
    // The pool and both buffers are reached through the record, so it is freed last. A buffer
    // still null from the construction is accepted by free.
    reuse_mblock(c, &m->playmidi_pool);
    std::free(m->channel_effect_buffers);
    std::free(m->pcm_file_option);
    std::free(m);
}

