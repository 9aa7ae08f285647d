// Channels, voices and drum parts: resets and the voice-id queues.
#include <cstring>

#include "core/controls.h"
#include "synth/player.h"
#include "synth/playmidi.h"

namespace {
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

const char* event_name(int type) {
    if (type >= 0 && type <= 80) return event_names[type];
    if (type == ME_LAST) return "ME_LAST";
    if (type == ME_EOT) return "ME_EOT";
    return "Unknown";
}

void adjust_amplification(mldn_struct* c) {
    playmidi_module* p = c->playmidi;
    p->master_volume =
        p->amplification / 100.0 * p->master_volume_ratio * (p->compensation_ratio / 65535.0);
}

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
        p->voice[i].chorus_link = static_cast<uint8_t>(i);
    }
    p->upper_voices = 0;
    std::memset(p->vidq_head, 0, sizeof p->vidq_head);
    std::memset(p->vidq_tail, 0, sizeof p->vidq_tail);
}

void kill_note(mldn_struct* c, int i) {
    playmidi_module* p = c->playmidi;
    p->voice[i].status = VOICE_DIE;
    if (!p->prescanning) ctl_note_event(c, i);
}

void kill_all_voices(mldn_struct* c) {
    playmidi_module* p = c->playmidi;
    for (int i = 0; i < p->upper_voices; i++)
        if (p->voice[i].status & ~(VOICE_FREE | VOICE_DIE)) kill_note(c, i);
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
    for (int i = 0; i < n && p->voices < MAX_VOICES; i++) {
        synth_voice& v = p->voice[p->voices];
        v.status = VOICE_FREE;
        v.temper_instant = 0;
        v.chorus_link = static_cast<uint8_t>(p->voices);
        p->voices++;
    }
    if (n > 0) ctl_mode_event(c, ce_max_voices, 1, p->voices, 0);
}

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
            if ((p->drum_channels & (1u << vj.channel)) && vj.sample != nullptr && sample_fixed_note(vj.sample))
                continue;
            int l = voice_loudness(vj);
            if (l < lv) {
                lv = l;
                lowest = j;
            }
        }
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
    if (p->saved_voices == -1 || save_voices) {
        p->saved_voices = p->voices;
    } else if (p->voices < p->saved_voices) {
        voice_increment(c, p->saved_voices - p->voices);
    } else {
        voice_decrement(c, p->voices - p->saved_voices);
    }
}
