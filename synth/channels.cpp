// Channels, voices and drum parts: resets and the voice-id queues.
#include <cstring>

#include "core/common.h"
#include "core/controls.h"
#include "core/main_module.h"
#include "input/midi_file_info.h"
#include "input/readmidi.h"
#include "instruments/instrum.h"
#include "synth/player.h"
#include "core/tables.h"
#include "synth/playmidi.h"

namespace {
// Keeps the playback state of channels, drum parts and voices: it resets them, hands out per-note
// voice ids, and raises or lowers the number of usable voices. Slots below p->voices may be used,
// while scans over sounding voices stop at p->upper_voices, so lowering the limit also lowers
// upper_voices. reset_midi is the full reset; it runs both controller resets on each channel, then
// frees or kills the voices and rebuilds the master volume. The functions that lower the limit
// move voices between slots, so a voice index does not stay valid across them. The name table is
// indexed by event type.
const char* const event_names[81] = {
    "ME_NONE", "ME_NOTEOFF", "ME_NOTEON", "ME_KEYPRESSURE", "ME_PROGRAM", "ME_CHANNEL_PRESSURE",
    "ME_PITCHWHEEL", "ME_TONE_BANK_MSB", "ME_TONE_BANK_LSB", "ME_MODULATION_WHEEL", "ME_BREATH", "ME_FOOT",
    "ME_MAINVOLUME", "ME_BALANCE", "ME_PAN", "ME_EXPRESSION", "ME_SUSTAIN", "ME_PORTAMENTO_TIME_MSB",
    "ME_PORTAMENTO_TIME_LSB", "ME_PORTAMENTO", "ME_PORTAMENTO_CONTROL", "ME_DATA_ENTRY_MSB",
    "ME_DATA_ENTRY_LSB", "ME_SOSTENUTO", "ME_SOFT_PEDAL", "ME_LEGATO_FOOTSWITCH", "ME_HOLD2",
    "ME_HARMONIC_CONTENT", "ME_RELEASE_TIME", "ME_ATTACK_TIME", "ME_BRIGHTNESS", "ME_REVERB_EFFECT",
    "ME_TREMOLO_EFFECT", "ME_CHORUS_EFFECT", "ME_CELESTE_EFFECT", "ME_PHASER_EFFECT", "ME_RPN_INC",
    "ME_RPN_DEC", "ME_NRPN_LSB", "ME_NRPN_MSB", "ME_RPN_LSB", "ME_RPN_MSB", "ME_ALL_SOUNDS_OFF",
    "ME_RESET_CONTROLLERS", "ME_ALL_NOTES_OFF", "ME_MONO", "ME_POLY", "ME_SCALE_TUNING",
    "ME_BULK_TUNING_DUMP", "ME_SINGLE_NOTE_TUNING", "ME_RANDOM_PAN", "ME_SET_PATCH", "ME_DRUMPART",
    "ME_KEYSHIFT", "ME_PATCH_OFFS", "ME_TEMPO", "ME_CHORUS_TEXT", "ME_LYRIC", "ME_GSLCD", "ME_MARKER",
    "ME_INSERT_TEXT", "ME_TEXT", "ME_KARAOKE_LYRIC", "ME_MASTER_VOLUME", "ME_RESET", "ME_NOTE_STEP",
    "ME_TIMESIG", "ME_KEYSIG", "ME_TEMPER_KEYSIG", "ME_TEMPER_TYPE", "ME_MASTER_TEMPER_TYPE", "ME_SYSEX_LSB",
    "ME_SYSEX_MSB", "ME_SYSEX_GS_LSB", "ME_SYSEX_GS_MSB", "ME_SYSEX_XG_LSB", "ME_SYSEX_XG_MSB", "ME_WRD",
    "ME_SHERRY", "ME_BARMARKER", "ME_STEP",
};
}  // namespace

// The type is the table index, so entries must stay in the numeric order of the event types;
// ME_LAST and ME_EOT lie outside the table and are tested separately.
const char* event_name(int type) {
    if (type >= 0 && type <= 80) return event_names[type];
    if (type == ME_LAST) return "ME_LAST";
    if (type == ME_EOT) return "ME_EOT";
    return "Unknown";
}

void adjust_amplification(mldn_struct* c) {
    playmidi_module* p = c->playmidi;
    // master_volume_ratio and compensation_ratio have 65535 as full scale, but only the latter is
    // divided out: amplification 70 with both at full gives 0.7 * 65535 = 45874.5.
    p->master_volume =
        p->amplification / 100.0 * p->master_volume_ratio * (p->compensation_ratio / 65535.0);
}

// Ids count up from 0 for each channel and note, and last_vidq takes them back oldest first: after
// two calls here it returns 0, then 1, then -1. With overlapping voices off, both functions return
// 0 and leave the counters alone.
int new_vidq(mldn_struct* c, int ch, int note) {
    playmidi_module* p = c->playmidi;
    if (!p->opt_overlap_voice) return 0;
    return p->vidq_head[ch][note]++;
}

int last_vidq(mldn_struct* c, int ch, int note) {
    playmidi_module* p = c->playmidi;
    if (!p->opt_overlap_voice) return 0;
    if (p->vidq_tail[ch][note] == p->vidq_head[ch][note]) {
        cmsg(c, msg_warning, level_debug, "channel=%d, note=%d: Voice is already OFF", ch, note);
        return -1;
    }
    return p->vidq_tail[ch][note]++;
}

void reset_voices(mldn_struct* c) {
    playmidi_module* p = c->playmidi;
    for (int i = 0; i < MAX_VOICES; i++) {
        p->voice[i].status = VOICE_FREE;
        p->voice[i].temper_instant = 0;
        // A voice linked to itself has no chorus partner; adjust_panning relies on this.
        p->voice[i].chorus_link = static_cast<uint8_t>(i);
    }
    p->upper_voices = 0;
    std::memset(p->vidq_head, 0, sizeof p->vidq_head);
    std::memset(p->vidq_tail, 0, sizeof p->vidq_tail);
}

void kill_note(mldn_struct* c, int i) {
    playmidi_module* p = c->playmidi;
    // This only marks the voice; its slot is not free yet. During the prescan the interface is not
    // told.
    p->voice[i].status = VOICE_DIE;
    if (!p->prescanning) ctl_note_event(c, i);
}

void kill_all_voices(mldn_struct* c) {
    playmidi_module* p = c->playmidi;
    for (int i = 0; i < p->upper_voices; i++)
        if (p->voice[i].status & ~(VOICE_FREE | VOICE_DIE)) kill_note(c, i);
    // Ids of killed notes must not be matched by later note-offs, so both counters restart
    // together.
    std::memset(p->vidq_head, 0, sizeof p->vidq_head);
    std::memset(p->vidq_tail, 0, sizeof p->vidq_tail);
}

static void reset_drum_part(drum_part* d) {
    d->pan = 0xff;
    for (int& e : d->envelope_offsets) e = -1;
    d->random_pan = 0;
    d->level = 1.0;
    d->chorus_level = d->reverb_level = d->delay_level = 0;
    d->coarse = d->fine = 0;
    d->play_note = 0xff;
    d->rx_note_off = 0;
    d->cutoff = d->resonance = 0;
}

void reset_drum_controllers(mldn_struct*, drum_part* d[], int note) {
    // -1 resets each part that exists. Null entries stay null, as nothing is allocated here, and
    // other notes outside 0 to 127 are ignored.
    if (note == -1) {
        for (int i = 0; i < 128; i++)
            if (d[i] != nullptr) reset_drum_part(d[i]);
    } else if (note >= 0 && note < 128 && d[note] != nullptr) {
        reset_drum_part(d[note]);
    }
}

// --- polyphony limit -----------------------------------------------------

static int voice_loudness(const synth_voice& v) {
    return (v.panned == PANNED_MYSTERY && v.right_mix > v.left_mix) ? v.right_mix : v.left_mix;
}

void voice_increment(mldn_struct* c, int n) {
    playmidi_module* p = c->playmidi;
    // New slots are made free and self-linked before the limit covers them. Growth stops quietly
    // at MAX_VOICES, and the event reports the limit actually reached.
    for (int i = 0; i < n && p->voices < MAX_VOICES; i++) {
        synth_voice& v = p->voice[p->voices];
        v.status = VOICE_FREE;
        v.temper_instant = 0;
        v.chorus_link = static_cast<uint8_t>(p->voices);
        p->voices++;
    }
    if (n > 0) ctl_mode_event(c, ce_max_voices, 1, p->voices, 0);
}

// Lowers the limit one slot at a time. A voice in the slot being removed moves to a free lower
// slot; failing that, the quietest voice that is neither simply on nor dying is cut and its slot
// reused; failing that, the top voice itself is lost.
void voice_decrement(mldn_struct* c, int n) {
    playmidi_module* p = c->playmidi;
    for (int i = 0; i < n && p->voices > 0; i++) {
        p->voices--;
        int v = p->voices;
        if (p->voice[v].status == VOICE_FREE) continue;
        int j;
        for (j = 0; j < v; j++)
            if (p->voice[j].status == VOICE_FREE) break;
        if (j < v) {
            p->voice[j] = p->voice[v];
            continue;
        }
        int lowest = -1;
        int lv = 0x7fffffff;
        // The top slot takes part as well: if it is the quietest, it is freed and the copy below
        // is onto itself.
        for (j = 0; j <= v; j++) {
            if (p->voice[j].status & ~(VOICE_ON | VOICE_DIE)) {
                int l = voice_loudness(p->voice[j]);
                if (l < lv) {
                    lv = l;
                    lowest = j;
                }
            }
        }
        if (lowest != -1) {
            p->cut_notes++;
            free_voice(c, lowest);
            ctl_note_event(c, lowest);
            p->voice[lowest] = p->voice[v];
        } else {
            p->lost_notes++;
        }
    }
    if (p->upper_voices > p->voices) p->upper_voices = p->voices;
    if (n > 0) ctl_mode_event(c, ce_max_voices, 1, p->voices, 0);
}

void voice_decrement_conservative(mldn_struct* c, int n) {
    playmidi_module* p = c->playmidi;
    // Final limit; voices are moved only into slots below it, since higher ones go too. With 10
    // voices and n = 3, a voice in slot 9 may move to slots 0 to 6 but not to 7 or 8.
    int limit = p->voices - n;
    for (int i = 0; i < n && p->voices > 0; i++) {
        int top = p->voices - 1;
        if (p->voice[top].status == VOICE_FREE) {
            p->voices--;
            continue;
        }
        int j;
        for (j = 0; j < limit; j++)
            if (p->voice[j].status == VOICE_FREE) break;
        if (j < limit && j >= 0) {
            p->voice[j] = p->voice[top];
            p->voices--;
            continue;
        }
        int lowest = -1;
        int lv = 0x7fffffff;
        for (j = 0; j < p->voices; j++) {
            const synth_voice& vj = p->voice[j];
            if (!(vj.status & ~(VOICE_ON | VOICE_DIE))) continue;
            // Drum voices whose sample has a fixed note are spared as well as notes still on.
            if ((p->drum_channels & (1u << vj.channel)) && vj.sample != nullptr && sample_has_fixed_note(vj.sample))
                continue;
            int l = voice_loudness(vj);
            if (l < lv) {
                lv = l;
                lowest = j;
            }
        }
        // Unlike voice_decrement, stop here rather than drop a voice that was passed over, so the
        // limit may end higher than asked for.
        if (lowest == -1) break;
        p->voices--;
        p->cut_notes++;
        free_voice(c, lowest);
        ctl_note_event(c, lowest);
        p->voice[lowest] = p->voice[p->voices];
    }
    if (p->upper_voices > p->voices) p->upper_voices = p->voices;
}

void restore_voices(mldn_struct* c, int save_voices) {
    playmidi_module* p = c->playmidi;
    // -1 means no limit has been saved yet, so the first call saves whatever the argument. Later
    // calls with 0 go back to the saved limit: saved 64 and now 48 adds 16 slots.
    if (p->saved_voices == -1 || save_voices) {
        p->saved_voices = p->voices;
    } else if (p->voices < p->saved_voices) {
        voice_increment(c, p->saved_voices - p->voices);
    } else {
        voice_decrement(c, p->voices - p->saved_voices);
    }
}

// --- channel resets --------------------------------------------------------

void reset_controllers(mldn_struct* c, int ch) {
    playmidi_module* p = c->playmidi;
    channel_state& cs = p->channel[ch];
    cs.volume = c->readmidi->system_mode == XG_SYSTEM_MODE ? 100 : 90;
    // During the prescan the reset volume also counts towards the loudest main volume seen.
    if (p->prescanning && cs.volume > p->max_main_volume) {
        p->max_main_volume = cs.volume;
        cmsg(c, msg_info, level_detail, "ME_MAINVOLUME/max (CH:%d VAL:%#x)", ch, p->max_main_volume);
    }
    cs.expression = 127;
    cs.sustain = 0;
    // Centre of the 14-bit pitch bend range, meaning no bend.
    cs.pitchbend = 0x2000;
    cs.pitchfactor = 0.0;
    cs.mod_wheel = 0;
    cs.portamento_time_lsb = cs.portamento_time_msb = 0;
    cs.porta_control_ratio = 0;
    cs.portamento = 0;
    cs.last_note_fine = -1;
    for (int& e : cs.envelope_rate_offsets) e = -1;
    update_portamento_controls(c, ch);
    // -1 asks for the default send, which get_reverb_level reports as 40, unless
    // opt_reverb_control fixes the level.
    set_reverb_level(c, ch, -1);
    cs.chorus_level = static_cast<int8_t>(p->opt_chorus_control == 1 ? 0 : -p->opt_chorus_control);
    cs.mono = 0;
    cs.delay_level = 0;
}

void reset_nrpn_controllers(mldn_struct* c, int ch) {
    playmidi_module* p = c->playmidi;
    channel_state& cs = p->channel[ch];
    reset_drum_controllers(c, cs.drums, -1);
    cs.vibrato_ratio = cs.vibrato_depth = cs.vibrato_delay = 0;
    cs.brightness = cs.harmonic_content = 0;
    cs.cutoff_factor = 1.0;
    cs.resonance_dB = 0.0;
    cs.eq_on = 1;
    cs.insertion_on = 0;
    cs.velocity_sense_depth = cs.velocity_sense_offset = 64;
    cs.pitch_offset_fine = 0.0;
    cs.legato = 0;
    cs.assign_mode = 1;
    if (c->readmidi->system_mode == GS_SYSTEM_MODE) cs.bank_lsb = cs.tone_map0_number;
    std::memset(cs.scale_tuning, 0, sizeof cs.scale_tuning);
    cs.prev_scale_tuning = 0;
    cs.temper_type = 0;
    init_channel_layer(c, ch);
}

void redraw_controllers(mldn_struct* c, int ch) {
    playmidi_module* p = c->playmidi;
    const channel_state& cs = p->channel[ch];
    ctl_mode_event(c, ce_volume, 1, ch, cs.volume);
    ctl_mode_event(c, ce_expression, 1, ch, cs.expression);
    ctl_mode_event(c, ce_sustain, 1, ch, cs.sustain);
    ctl_mode_event(c, ce_mod_wheel, 1, ch, cs.mod_wheel);
    ctl_mode_event(c, ce_pitch_bend, 1, ch, cs.pitchbend);
    ctl_prog_event(c, ch);
    ctl_mode_event(c, ce_temper_type, 1, ch, cs.temper_type);
    ctl_mode_event(c, ce_mute, 1, ch, (p->channel_mute >> ch) & 1);
    ctl_mode_event(c, ce_chorus_effect, 1, ch, get_chorus_level(c, ch));
    ctl_mode_event(c, ce_reverb_effect, 1, ch, get_reverb_level(c, ch));
}

void reset_midi(mldn_struct* c, int playing) {
    playmidi_module* p = c->playmidi;
    instrum_module* im = c->instrum;
    const int mode = c->readmidi->system_mode;
    for (int i = 0; i < MAX_CHANNELS; i++) {
        reset_controllers(c, i);
        reset_nrpn_controllers(c, i);
        channel_state& cs = p->channel[i];
        cs.program = static_cast<int8_t>(im->default_program[i]);
        cs.panning = -1;
        cs.random_pan = 0;
        if ((p->drum_channels >> i) & 1) {
            cs.bank = 0;
            cs.altassign = im->drumset[0] != nullptr ? im->drumset[0]->alternate_assign_list : nullptr;
        } else {
            cs.bank = static_cast<int8_t>(p->opt_force_bank >= 0 ? p->opt_force_bank : p->opt_default_bank);
        }
        cs.bank_lsb = cs.tone_map0_number = cs.bank_msb = 0;
        // Channel index 9 of each block of 16 gets bank MSB 127, which midi_program_change treats
        // as a drum part in XG mode.
        if (mode == XG_SYSTEM_MODE && i % 16 == 9) cs.bank_msb = 127;
        update_rpn_map(c, i, RPN_ADDR_FFFF, 0);
        cs.special_sample = 0;
        cs.key_shift = 0;
        cs.map_id = get_default_mapID(c, i);
        cs.last_activity = 0;
    }
    if (!playing) {
        reset_voices(c);
    } else {
        // Voices may be sounding, so they go through kill_note, which can tell the interface,
        // instead of being silently marked free.
        kill_all_voices(c);
        // The mask is set before the redraw below so that the interface shows the new mute state.
        if (p->temper_type_mute) p->channel_mute = (p->temper_type_mute & 1) ? ~0u : 0u;
        for (int i = 0; i < MAX_CHANNELS; i++) redraw_controllers(c, i);
        if (p->gap_reset && c->melodune_main->unload_instruments) {
            free_instruments(c, 0);
            int n = free_global_mblock(c);
            if (n > 0) cmsg(c, msg_info, level_normal, "%d memory blocks are free", n);
        }
    }
    p->master_volume_ratio = 0xffff;
    adjust_amplification(c);
    init_freq_table_tuning(c);
    if (const midi_file_info* fi = c->readmidi->current_file_info) {
        p->drum_channels = fi->drum_channels;
        p->drum_channel_mask = fi->drum_channel_mask;
    } else {
        p->drum_channels = p->default_drum_channels;
        p->drum_channel_mask = p->default_drum_channel_mask;
    }
    ctl_mode_event(c, ce_master_volume, 0, p->amplification, 0);
    ctl_mode_event(c, ce_key_offset, 0, p->note_key_offset, 0);
    // Shown as a speed in percent, the inverse of the ratio, rounded: 0.8 gives 125.
    ctl_mode_event(c, ce_time_ratio, 0, static_cast<int>(100 / p->midi_time_ratio + 0.5), 0);
}
