// Event dispatch: each event of the song at its sample time.
#include <cmath>

#include "core/common.h"
#include "core/controls.h"
#include "input/readmidi.h"
#include "input/wrd.h"
#include "input/wrd_events.h"
#include "output/output.h"
#include "synth/miditrace.h"
#include "synth/player.h"
#include "synth/playmidi.h"
#include "core/tables.h"

namespace {

// Renders audio up to an event's sample time, then applies the event, so its change is heard from
// that sample on. play_event does the timing and hands the event to apply_event once per layered
// channel; apply_event writes channel and player state in the playmidi module. The helpers then
// push a changed setting into voices that already sound, since voices keep their own copies of
// modulation, portamento and pitch. Seeking enters at apply_event directly, without rendering.
// Tuning messages and forced keys build on state left by earlier events, so events must arrive in
// song order.
int floor_mod12(int v) { return ((v % 12) + 12) % 12; }

// Values up to 7 are major keys; minor keys carry an extra 16, which is taken off here. Seven
// semitones per sharp then give the table: two sharps give 14, so table 2, and one flat gives -7,
// so table 5. The transposition in note_key_offset is added, so it must be up to date before this
// runs.
void set_freq_table_from_keysig(playmidi_module* p, int8_t s) {
    int n = s <= 7 ? s : s - 16;
    p->current_freq_table = floor_mod12(7 * n + p->note_key_offset);
}

// Recomputes the pitch of each voice in use after a tuning change. temper_instant has to be set
// before recompute_freq is called for that voice.
void retune_voices(mldn_struct* c) {
    playmidi_module* p = c->playmidi;
    for (int i = 0; i < p->upper_voices; i++)
        if (p->voice[i].status != VOICE_FREE) {
            p->voice[i].temper_instant = 1;
            recompute_freq(c, i);
        }
}

// Mutes or unmutes a channel according to whether its new temperament is selected in the
// temper_type_mute bit mask; a negative ch means all channels. With an empty mask, channel_mute is
// left as it is.
void temper_mute(mldn_struct* c, int ch, int a) {
    playmidi_module* p = c->playmidi;
    if (p->temper_type_mute == 0) return;
    // Types from 64 up share the mask with the low ones, starting at bit 4: type 64 tests bit 4,
    // type 65 bit 5. A result outside 0 to 31 counts as not muted, which also keeps the shift
    // within the mask's width.
    int t = a >= 64 ? a - 60 : a;
    bool mute = t >= 0 && t < 32 && ((p->temper_type_mute >> t) & 1);
    auto one = [&](int i) {
        if (mute)
            p->channel_mute |= 1u << i;
        else
            p->channel_mute &= ~(1u << i);
        ctl_mode_event(c, ce_mute, 1, i, mute ? 1 : 0);
    };
    if (ch < 0)
        for (int i = 0; i < MAX_CHANNELS; i++) one(i);
    else
        one(ch);
}

void keysig_change(mldn_struct* c, midi_event* ev, bool play) {
    playmidi_module* p = c->playmidi;
    // Packs both bytes into one number: a is the signed count of sharps, b is 1 for minor. Three
    // flats minor gives -3 + 16 = 13, above 7 and so recognisable as minor.
    // force_key_transposition reads this field, so it is stored first.
    p->key_signature = static_cast<int8_t>(static_cast<int8_t>(ev->a) + 16 * ev->b);
    if (play) ctl_mode_event(c, ce_key_signature, 1, p->key_signature, 0);
    p->temper_key_signature = p->key_signature;
    if (play) ctl_mode_event(c, ce_temper_key_signature, 1, p->temper_key_signature, 0);
    // A forced key transposes from the song's key: a seek follows the keys
    // met on the way, or the song would sound in another key after the seek
    // than when played through.
    if (p->opt_force_keysig != 8) {
        // Must come before the frequency table is chosen below, because it changes
        // note_key_offset, which enters that choice.
        force_key_transposition(c);
        if (play) {
            kill_all_voices(c);
            ctl_mode_event(c, ce_key_offset, 1, p->note_key_offset, 0);
        }
    }
    // Without a forced key a seek leaves the frequency table as it was.
    if (play || p->opt_force_keysig != 8) set_freq_table_from_keysig(p, p->key_signature);
}

}  // namespace

// The one switch for both passes over the events: each kind's change of
// channel and player state, with its option checks, is written once and
// holds for playing and seeking alike; what only playing does (voices, the
// interface's events, the trace queue, notes of unsupported controls)
// stands behind `play`. Kinds that seeking skips say so first.
void apply_event(mldn_struct* c, midi_event* ev, event_pass pass) {
    playmidi_module* p = c->playmidi;
    const bool play = pass == event_pass::play;
    const int ch = ev->channel;
    const bool chan_event = ev->type >= ME_NOTEOFF && ev->type <= ME_PATCH_OFFS;
    // Channel events index the channel array and use cs without a null test in the switch, so a
    // channel beyond the array ends here. Other kinds pass, as some of them carry data in the
    // channel byte.
    if (chan_event && ch >= MAX_CHANNELS) return;
    channel_state* cs = ch < MAX_CHANNELS ? &p->channel[ch] : nullptr;
    // An event that apply_parameter_event reports as handled never reaches the switch.
    if (cs != nullptr && apply_parameter_event(c, ch, ev, play ? 1 : 0)) return;
    switch (ev->type) {
        case ME_NOTEOFF:
            if (play) note_off(c, ev);
            break;
        case ME_NOTEON:
            if (play) note_on(c, ev);
            break;
        case ME_KEYPRESSURE:
            if (play) adjust_pressure(c, ch, ev->a);
            break;
        case ME_PROGRAM:
            midi_program_change(c, ch, ev->a);
            if (play) ctl_prog_event(c, ch);
            break;
        case ME_CHANNEL_PRESSURE:
            if (play) adjust_channel_pressure(c, ch, ev->a);
            break;
        case ME_PITCHWHEEL:
            // Two 7-bit halves, low one first: a = 0, b = 64 gives 8192, the centre of the wheel.
            cs->pitchbend = ev->a + 128 * ev->b;
            cs->pitchfactor = 0.0;
            if (!play) break;
            adjust_pitch(c, ch);
            ctl_mode_event(c, ce_pitch_bend, 1, ch, cs->pitchbend);
            break;
        case ME_TONE_BANK_MSB: cs->bank_msb = static_cast<int8_t>(ev->a); break;
        case ME_TONE_BANK_LSB: cs->bank_lsb = static_cast<int8_t>(ev->a); break;
        case ME_MODULATION_WHEEL:
            cs->mod_wheel = static_cast<int8_t>(midi_cnv_vib_depth(c, ev->a));
            if (!play) break;
            update_modulation_wheel(c, ch, cs->mod_wheel);
            ctl_mode_event(c, ce_mod_wheel, 1, ch, cs->mod_wheel);
            break;
        case ME_BREATH:
            if (play) cmsg(c, msg_info, level_verbose, "Breath - this function is not supported.");
            break;
        case ME_FOOT:
            if (play) cmsg(c, msg_info, level_verbose, "Foot - this function is not supported.");
            break;
        case ME_BALANCE:
            if (play) cmsg(c, msg_info, level_verbose, "Balance - this function is not supported.");
            break;
        case ME_SOSTENUTO:
            if (play) cmsg(c, msg_info, level_verbose, "Sostenuto - this function is not supported.");
            break;
        case ME_HOLD2:
            if (play) cmsg(c, msg_info, level_verbose, "Hold2 - this function is not supported.");
            break;
        case ME_MAINVOLUME:
            cs->volume = static_cast<int8_t>(ev->a);
            if (!play) break;
            adjust_volume(c, ch);
            ctl_mode_event(c, ce_volume, 1, ch, ev->a);
            break;
        case ME_PAN:
            cs->panning = ev->a;
            // A fixed position ends the random panning that ME_RANDOM_PAN may have switched on.
            cs->random_pan = 0;
            if (!play) break;
            if (p->adjust_panning_immediately) adjust_panning(c, ch);
            ctl_mode_event(c, ce_panning, 1, ch, ev->a);
            break;
        case ME_EXPRESSION:
            cs->expression = static_cast<int8_t>(ev->a);
            if (!play) break;
            adjust_volume(c, ch);
            ctl_mode_event(c, ce_expression, 1, ch, ev->a);
            break;
        case ME_SUSTAIN:
            cs->sustain = ev->a >= 64 ? 1 : 0;
            if (!play) break;
            if (ev->a == 0) drop_sustain(c, ch);
            ctl_mode_event(c, ce_sustain, 1, ch, cs->sustain);
            break;
        case ME_PORTAMENTO_TIME_MSB:
            cs->portamento_time_msb = ev->a;
            if (play) update_portamento_time(c, ch);
            break;
        case ME_PORTAMENTO_TIME_LSB:
            cs->portamento_time_lsb = ev->a;
            if (play) update_portamento_time(c, ch);
            break;
        case ME_PORTAMENTO:
            cs->portamento = ev->a >= 64;
            // Only switching off touches sounding voices; switching on just records the flag here.
            if (play && !cs->portamento) drop_portamento(c, ch);
            break;
        case ME_PORTAMENTO_CONTROL: break;
        case ME_SOFT_PEDAL:
            if (p->opt_voice_lpf) {
                cs->soft_pedal = static_cast<int8_t>(ev->a);
                cmsg(c, msg_info, level_verbose, "Soft Pedal (CH:%d VAL:%d)", ch, cs->soft_pedal);
            }
            break;
        case ME_LEGATO_FOOTSWITCH:
            cs->legato = ev->a >= 64;
            if (play) cmsg(c, msg_info, level_verbose, "Legato Footswitch (CH:%d VAL:%d)", ch, cs->legato);
            break;
        case ME_HARMONIC_CONTENT:
            if (p->opt_voice_lpf) {
                // The value is centred on 64, so 0 to 127 is stored as -64 to 63. Brightness below
                // is stored the same way.
                cs->harmonic_content = static_cast<int8_t>(ev->a - 64);
                cmsg(c, msg_info, level_verbose, "Harmonic Content (CH:%d VAL:%d)", ch, cs->harmonic_content);
            }
            break;
        case ME_RELEASE_TIME:
            if (p->opt_release_time_control) set_envelope_time(c, ch, ev->a, 3);
            break;
        case ME_ATTACK_TIME:
            if (p->opt_attack_time_control) set_envelope_time(c, ch, ev->a, 0);
            break;
        case ME_BRIGHTNESS:
            if (p->opt_voice_lpf) {
                cs->brightness = static_cast<int8_t>(ev->a - 64);
                cmsg(c, msg_info, level_verbose, "Brightness (CH:%d VAL:%d)", ch, cs->brightness);
            }
            break;
        case ME_REVERB_EFFECT:
            // A seek takes the send whatever the reverb control is:
            // set_reverb_level itself holds the fixed level of a control
            // at or below 0.
            if (!play) {
                set_reverb_level(c, ch, ev->a);
            } else if (p->opt_reverb_control) {
                set_reverb_level(c, ch, ev->a);
                ctl_mode_event(c, ce_reverb_effect, 1, ch, get_reverb_level(c, ch));
            }
            break;
        case ME_TREMOLO_EFFECT:
            cmsg(c, msg_info, level_verbose, "Tremolo Send (CH:%d LEVEL:%d)", ch, ev->a);
            break;
        case ME_CHORUS_EFFECT:
            if (p->opt_chorus_control) {
                // Control 1 takes the level from the song; another nonzero setting replaces it by
                // its negation, so -50 fixes the level at 50 whatever the event says.
                cs->chorus_level =
                    static_cast<int8_t>(p->opt_chorus_control == 1 ? ev->a : -p->opt_chorus_control);
                if (play) ctl_mode_event(c, ce_chorus_effect, 1, ch, get_chorus_level(c, ch));
                if (ev->a) cmsg(c, msg_info, level_verbose, "Chorus Send (CH:%d LEVEL:%d)", ch, ev->a);
            }
            break;
        case ME_CELESTE_EFFECT:
            if (p->opt_channel_delay) {
                cs->delay_level = static_cast<int8_t>(ev->a);
                cmsg(c, msg_info, level_verbose, "Delay Send (CH:%d LEVEL:%d)", ch, ev->a);
            }
            break;
        case ME_PHASER_EFFECT:
            cmsg(c, msg_info, level_verbose, "Phaser Send (CH:%d LEVEL:%d)", ch, ev->a);
            break;
        case ME_ALL_SOUNDS_OFF:
            if (play) all_sounds_off(c, ch);
            break;
        case ME_RESET_CONTROLLERS:
            reset_controllers(c, ch);
            if (play) redraw_controllers(c, ch);
            break;
        case ME_ALL_NOTES_OFF:
            if (play) all_notes_off(c, ch);
            break;
        case ME_MONO:
            cs->mono = 1;
            if (play) all_notes_off(c, ch);
            break;
        case ME_POLY:
            cs->mono = 0;
            if (play) all_notes_off(c, ch);
            break;
        case ME_SCALE_TUNING:
            // The table has one entry per note of the octave; a note number of 12 or more is
            // ignored rather than written past its end.
            if (ev->a < 12) {
                cs->scale_tuning[ev->a] = static_cast<int8_t>(ev->b);
                if (play) adjust_pitch(c, ch);
            }
            break;
        // For the tuning kinds the channel byte is not a channel but the part number, 0 to 2, of a
        // message spread over three events; see set_single_note_tuning.
        case ME_BULK_TUNING_DUMP: set_single_note_tuning(c, ch, ev->a, ev->b, 0); break;
        // Retuning the sounding voices is for playing only.
        case ME_SINGLE_NOTE_TUNING: set_single_note_tuning(c, ch, ev->a, ev->b, play ? 1 : 0); break;
        case ME_RANDOM_PAN:
            cs->panning = int_rand(c, 128);
            cs->random_pan = 1;
            break;
        case ME_SET_PATCH:
            // The channel remembers the sample number because a later ME_PATCH_OFFS carries only
            // the offset. The offset starts again from 0 with each new patch.
            cs->special_sample = ev->a;
            set_special_patch_offset(c, ev->a, 0);
            if (play) ctl_prog_event(c, ch);
            break;
        case ME_DRUMPART:
            // The program is applied again only when the drum assignment is reported as changed.
            if (midi_drumpart_change(c, ch, ev->a)) {
                midi_program_change(c, ch, cs->program);
                if (!play) break;
                ctl_mode_event(c, ce_drum_part, 1, ch, (p->drum_channels >> ch) & 1);
                ctl_prog_event(c, ch);
            }
            break;
        case ME_KEYSHIFT: {
            // Sent with 64 as no shift: 64 gives 0 and 52 gives -12.
            int k = ev->a - 64;
            // Repeating the current shift must not cut the notes, so silencing happens only on a
            // real change, and before the new shift is stored.
            if (k != cs->key_shift) {
                if (play) all_sounds_off(c, ch);
                cs->key_shift = static_cast<int8_t>(k);
            }
            break;
        }
        case ME_PATCH_OFFS: set_special_patch_offset(c, cs->special_sample, ev->a + 256 * ev->b); break;
        case ME_TEMPO:
            // The channel byte is the lowest of three here. A tempo of 500000 microseconds per
            // beat arrives as a = 7, b = 161, channel = 32: 458752 + 41216 + 32.
            p->current_tempo = ev->channel + 256 * ev->b + 65536 * ev->a;
            if (play) ctl_mode_event(c, ce_tempo, 1, p->current_tempo, 0);
            break;
        case ME_CHORUS_TEXT:
        case ME_LYRIC:
        case ME_MARKER:
        case ME_INSERT_TEXT:
        case ME_TEXT:
        case ME_KARAOKE_LYRIC:
            if (play) ctl_mode_event(c, ce_lyric, 1, ev->a + 256 * ev->b, 0);
            break;
        case ME_GSLCD:
            if (play) ctl_mode_event(c, ce_gslcd, 1, ev->a + 256 * ev->b, 0);
            break;
        case ME_MASTER_VOLUME:
            p->master_volume_ratio = ev->a + 256 * ev->b;
            // A seek sets the gain once at its end (skip_to).
            if (play) adjust_master_volume(c);
            break;
        case ME_RESET:
            change_system_mode(c, ev->a);
            reset_midi(c, play ? 1 : 0);
            break;
        case ME_NOTE_STEP:
            if (!play) break;
            // b is split: its low four bits extend a to a 12-bit number, its high four bits are a
            // second number. With a = 5 and b = 0x21 the interface gets 261 and 2.
            ctl_mode_event(c, ce_metronome, 1, ev->a + 256 * (ev->b & 0x0f), ev->b >> 4);
            if (c->readmidi->wrd_mode && c->wrd->current_wrdt != nullptr) c->wrd->current_wrdt->update_events(c);
            break;
        case ME_TIMESIG: break;
        case ME_KEYSIG: keysig_change(c, ev, play); break;
        case ME_TEMPER_KEYSIG:
            p->temper_key_signature = static_cast<int8_t>(ev->a);
            // A seek stops here: the key is remembered, but the frequency table is left alone.
            if (!play) break;
            ctl_mode_event(c, ce_temper_key_signature, 1, ev->a, 0);
            set_freq_table_from_keysig(p, p->temper_key_signature);
            if (ev->b) retune_voices(c);
            break;
        case ME_TEMPER_TYPE:
            // Unlike the channel kinds tested at the top, this one needs its own guard against a
            // channel beyond the array.
            if (cs == nullptr) break;
            cs->temper_type = static_cast<int8_t>(ev->a);
            if (!play) break;
            ctl_mode_event(c, ce_temper_type, 1, ch, ev->a);
            temper_mute(c, ch, ev->a);
            // A nonzero b asks for notes already sounding to change too. The new type is stored by
            // then.
            if (ev->b) retune_voices(c);
            break;
        case ME_MASTER_TEMPER_TYPE:
            for (int i = 0; i < MAX_CHANNELS; i++) {
                p->channel[i].temper_type = static_cast<int8_t>(ev->a);
                if (play) ctl_mode_event(c, ce_temper_type, 1, i, ev->a);
            }
            if (!play) break;
            temper_mute(c, -1, ev->a);
            if (ev->b) retune_voices(c);
            break;
        case ME_SYSEX_LSB:
        case ME_SYSEX_MSB:
        case ME_SYSEX_GS_LSB:
        case ME_SYSEX_GS_MSB:
        case ME_SYSEX_XG_LSB:
        case ME_SYSEX_XG_MSB: process_sysex_event(c, ev->type, ch, ev->a, ev->b); break;
        // A WRD command waits for its audio while playing; a seek hands it
        // over at once.
        case ME_WRD:
            if (play)
                push_midi_trace2(c, wrd_midi_event, ev->channel, ev->a + 256 * ev->b);
            else
                wrd_midi_event(c, ev->channel, ev->a + 256 * ev->b);
            break;
        case ME_SHERRY:
            // The three bytes are packed with channel lowest, then a, then b, which is not the
            // order ME_TEMPO uses.
            if (play)
                push_midi_trace1(c, wrd_sherry_event, ev->channel + 256 * ev->a + 65536 * ev->b);
            else
                wrd_sherry_event(c, ev->channel + 256 * ev->a + 65536 * ev->b);
            break;
        default: break;
    }
}

namespace {

// Binds the pass to play, because for_each_layer_channel calls back with just the context and the
// event.
void play_apply(mldn_struct* c, midi_event* ev) { apply_event(c, ev, event_pass::play); }

}  // namespace

// Finds the transposition that brings the song's key to the forced one and leaves it in
// note_key_offset. Keys are positions on the circle of fifths, so a semitone up is seven positions
// forward or, equivalently, five back. From C major to a forced two sharps: position 7, target 9,
// steps 7, 14, 9, so the offset is 2.
void force_key_transposition(mldn_struct* c) {
    playmidi_module* p = c->playmidi;
    int f = p->opt_force_keysig;
    int ks = p->key_signature;
    bool minor = ks > 7;
    // Shifts keys to start near zero: major -7 to 7 becomes 0 to 14, minor 9 to 23 becomes 3 to
    // 17. The targets use the same scales, so C major sits at 7 and A minor at 10.
    int pos = minor ? ks - 6 : ks + 7;
    int target = minor ? f + 10 : f + 7;
    auto step = [](int x) { return x <= 10 ? x + 7 : x - 5; };
    p->note_key_offset = floor_mod12(p->note_key_offset);
    // Replays the transposition already in force, so that the search starts from the key now
    // sounding and not from the written one.
    for (int i = 0; i < p->note_key_offset; i++) pos = step(pos);
    // At most twelve steps reach any of the twelve positions.
    for (int guard = 0; guard < 24 && pos != target && pos != target + 12; guard++) {
        p->note_key_offset++;
        // Passing 6 wraps to -5, preferring the shorter way: C to G takes seven steps up and ends
        // as -5, not 7.
        if (p->note_key_offset > 6) p->note_key_offset -= 12;
        pos = step(pos);
    }
}

// Returns RC_NONE to go on with the next event, or another code that the caller must act on. A
// mode that takes MIDI events gets the event untimed and unrendered; a mode that takes neither
// events nor PCM ignores it.
int play_event(mldn_struct* c, midi_event* ev) {
    playmidi_module* p = c->playmidi;
    play_mode* pm = c->output->play_mode;
    if (pm->flag & PF_MIDI_EVENT) return pm->acntl(c, PM_REQ_MIDI, ev);
    if (!(pm->flag & PF_PCM_STREAM)) return RC_NONE;

    p->current_event = ev;
    double td = ev->time * p->midi_time_ratio + 0.5;
    // Rounds to the nearest sample and caps at the largest 32-bit value, since converting a larger
    // double would be undefined.
    int32_t t = td >= 2147483647.0 ? 2147483647 : static_cast<int32_t>(td);
    if (cmsg_wanted(c, msg_info, level_debug) && c->controls->ctl->verbosity >= 4)
        cmsg(c, msg_info, level_debug, "Midi Event %d: %s %d %d %d", t, event_name(ev->type), ev->channel, ev->a,
             ev->b);

    // An event at or before the current sample needs no rendering and is applied straight away.
    if (t > p->current_sample) {
        int rate = pm->rate;
        // With gap_reset on, a silence longer than gap_reset_ms is skipped: voices are killed and
        // the clock moves to the event, so the render below is asked for 0 samples. At 44100 Hz a
        // gap of 441000 samples counts as 10000 ms. The 64-bit product matters, as gaps above
        // about 2.1 million samples would overflow 32 bits.
        if (p->gap_reset && rate > 0 &&
            (static_cast<int64_t>(t) - p->current_sample) * 1000 / rate > p->gap_reset_ms) {
            kill_all_voices(c);
            p->current_sample = t;
        }
        int rc = compute_data(c, t - p->current_sample);
        ctl_mode_event(c, ce_refresh, 0, 0, 0);
        // After a jump this event no longer belongs to the playing position, so it is dropped and
        // the caller sees an ordinary result. Other codes go up unchanged, also without applying
        // the event.
        if (rc == RC_JUMP) {
            ctl_timestamp(c);
            return RC_NONE;
        }
        if (rc != RC_NONE) return rc;
    }

    // Tested after rendering, so the sound up to the end mark is produced before the song is
    // closed.
    if (ev->type == ME_EOT) return midi_play_end(c);
    for_each_layer_channel(c, ev, play_apply);
    return RC_NONE;
}

// Gives the new wheel value to the channel's sounding voices. Clearing vibrato_delay lets the
// change act without waiting out the rest of the delay.
void update_modulation_wheel(mldn_struct* c, int ch, int val) {
    playmidi_module* p = c->playmidi;
    for (int i = 0; i < p->upper_voices; i++) {
        synth_voice& v = p->voice[i];
        if (v.status != VOICE_FREE && v.channel == ch) {
            v.modulation_wheel = val;
            v.vibrato_delay = 0;
            recompute_freq(c, i);
        }
    }
}

// Ends portamento on the channel and on those of its voices that are gliding; voices with a zero
// ratio keep their pitch and need no recomputation. The last note is reset to -1 as well.
void drop_portamento(mldn_struct* c, int ch) {
    playmidi_module* p = c->playmidi;
    p->channel[ch].porta_control_ratio = 0;
    for (int i = 0; i < p->upper_voices; i++) {
        synth_voice& v = p->voice[i];
        if (v.status != VOICE_FREE && v.channel == ch && v.porta_control_ratio) {
            v.porta_control_ratio = 0;
            recompute_freq(c, i);
        }
    }
    p->channel[ch].last_note_fine = -1;
}

// Turns the two time controls into a step size, porta_dpb, and a step length in samples,
// porta_control_ratio. With the pedal off or both times zero, portamento is dropped instead.
void update_portamento_controls(mldn_struct* c, int ch) {
    playmidi_module* p = c->playmidi;
    channel_state& cs = p->channel[ch];
    if (cs.portamento && (cs.portamento_time_msb | cs.portamento_time_lsb)) {
        double mt = midi_time_table[cs.portamento_time_msb & 0x7f] * midi_time_table2[cs.portamento_time_lsb & 0x7f] *
                    0.0002;
        // Short times get larger steps, so that a step never lasts less than about 1/256 second.
        // For mt = 0.001 at 44100 Hz, d is 3 + 1 = 4 and the ratio 176 samples; a step size of 1
        // would need an update every 44.
        int d = static_cast<int>(1.0 / (mt * 256)) + 1;
        cs.porta_dpb = d;
        cs.porta_control_ratio = static_cast<int32_t>(d * c->output->play_mode->rate * mt + 0.5);
    } else {
        drop_portamento(c, ch);
    }
}

void update_portamento_time(mldn_struct* c, int ch) {
    playmidi_module* p = c->playmidi;
    // Channel values come first because the loop copies them. If this call dropped portamento, the
    // channel's voices already have a zero ratio and the loop finds none to change.
    update_portamento_controls(c, ch);
    const channel_state& cs = p->channel[ch];
    for (int i = 0; i < p->upper_voices; i++) {
        synth_voice& v = p->voice[i];
        if (v.status != VOICE_FREE && v.channel == ch && v.porta_control_ratio) {
            v.porta_control_ratio = cs.porta_control_ratio;
            v.porta_dpb = cs.porta_dpb;
            recompute_freq(c, i);
        }
    }
}

void update_legato_controls(mldn_struct* c, int ch) {
    channel_state& cs = c->playmidi->channel[ch];
    // A fixed, very fast glide in place of the time controls: at 44100 Hz the ratio is 172 samples
    // with a step size of 1042. Only the channel is changed, not its sounding voices.
    cs.porta_control_ratio = static_cast<int32_t>(c->output->play_mode->rate * 0.00000375 * 1042 + 0.5);
    cs.porta_dpb = 1042;
}

// Collects one note's tuning over three calls: part 0 picks the program, part 1 the key and its
// semitone, part 2 the fraction, which also writes the table. The first two are kept in the player
// between calls, so part 2 relies on the latest of each. A nonzero rt retunes sounding voices.
void set_single_note_tuning(mldn_struct* c, int part, int a, int b, int rt) {
    playmidi_module* p = c->playmidi;
    switch (part) {
        case 0: p->tuning_program = a & 0x7f; break;
        case 1:
            p->tuning_key = a & 0x7f;
            p->tuning_semitone = b;
            break;
        case 2: {
            // All three bytes at 0x7f mean "no change" in the MIDI tuning standard, so the table
            // entry stays.
            if (p->tuning_semitone == 0x7f && a == 0x7f && b == 0x7f) break;
            // The result is in thousandths of a hertz: semitone 69 with no fraction gives 440000.
            // The fraction counts 1/16384 of a semitone, and 196608 is 12 times 16384, so a = 64,
            // b = 0 adds half a semitone.
            double f = 440.0 * std::pow(2.0, (p->tuning_semitone - 69) / 12.0) *
                       std::pow(2.0, (128 * a + b) / 196608.0) * 1000.0 + 0.5;
            freq_table_tuning[p->tuning_program & 0x7f][p->tuning_key & 0x7f] =
                f > 2147483647.0 ? 2147483647 : static_cast<int32_t>(f);
            if (rt) retune_voices(c);
            break;
        }
        default: break;
    }
}
