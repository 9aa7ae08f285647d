// The prescan: one silent pass over a song before it plays, recording which
// sample sounds at which note and for how long (for the pre-resampled note
// cache) and the loudest main volume (for volume compensation).
#include <cmath>

#include "core/common.h"
#include "core/controls.h"
#include "input/readmidi.h"
#include "synth/player.h"
#include "synth/playmidi.h"
#include "synth/recache.h"

namespace {

// Replays one event on one channel without rendering sound: it updates the channel state that
// note-ons depend on and reports note starts and ends to the cache recorder.
void prescan_event(mldn_struct* c, midi_event* ev) {
    playmidi_module* p = c->playmidi;
    recache_module* rc = c->recache;
    const int ch = ev->channel;
    const bool chan_event = ev->type >= ME_NOTEOFF && ev->type <= ME_PATCH_OFFS;
    // Past this test, an event in the channel range has a valid channel and a non-null cs.
    if (chan_event && ch >= MAX_CHANNELS) return;
    channel_state* cs = ch < MAX_CHANNELS ? &p->channel[ch] : nullptr;
    const int32_t t = ev->time;
    switch (ev->type) {
        case ME_NOTEON: {
            // A gliding note is resampled live whatever the cache holds.
            if (cs->portamento && (cs->portamento_time_msb | cs->portamento_time_lsb)) break;
            int vlist[MAX_SAMPLES_PER_NOTE];
            const int n = find_samples(c, ev, vlist);
            for (int j = 0; j < n; j++) {
                const int v = vlist[j];
                p->voice[v].cache = nullptr;  // the slot may hold an earlier song's entry
                // The recorder gets only the voice index, so start_note must fill the slot first.
                // The last argument counts the voices still to start: with n = 2 it is 1, then 0.
                start_note(c, ev, v, 0, n - 1 - j);
                rc->resamp_cache_refer_on(c, v, t);
                // Nothing is rendered, so the slot is given back at once.
                p->voice[v].status = VOICE_FREE;
                p->voice[v].temper_instant = 0;
            }
            break;
        }
        case ME_NOTEOFF: {
            int key = ev->a;
            // Melodic keys get the same kind of shift a sounding note has, and the mask keeps the
            // result within 0 to 127: key 120 with an offset of 10 gives 130, which wraps to 2.
            if (!((p->drum_channels >> ch) & 1)) key = (key + p->note_key_offset + cs->key_shift) & 0x7f;
            rc->resamp_cache_refer_off(c, ch, key, t);
            break;
        }
        case ME_PROGRAM: midi_program_change(c, ch, ev->a); break;
        case ME_TONE_BANK_MSB: cs->bank_msb = static_cast<int8_t>(ev->a); break;
        case ME_TONE_BANK_LSB: cs->bank_lsb = static_cast<int8_t>(ev->a); break;
        case ME_PORTAMENTO_TIME_MSB: cs->portamento_time_msb = ev->a; break;
        case ME_PORTAMENTO_TIME_LSB: cs->portamento_time_lsb = ev->a; break;
        case ME_PORTAMENTO: cs->portamento = ev->a > 63; break;
        case ME_MAINVOLUME:
            if (ev->a > p->max_main_volume) {
                p->max_main_volume = ev->a;
                cmsg(c, msg_info, level_detail, "ME_MAINVOLUME/max (CH:%d VAL:%#x)", ch, ev->a);
            }
            break;
        case ME_RESET_CONTROLLERS:
            reset_controllers(c, ch);
            rc->resamp_cache_refer_alloff(c, ch, t);
            break;
        // A cached copy has one fixed pitch, so a bend ends the recorded time just as silencing
        // the channel does.
        case ME_PITCHWHEEL:
        case ME_ALL_SOUNDS_OFF:
        case ME_ALL_NOTES_OFF:
        case ME_MONO:
        case ME_POLY: rc->resamp_cache_refer_alloff(c, ch, t); break;
        case ME_SCALE_TUNING:
            rc->resamp_cache_refer_alloff(c, ch, t);
            if (ev->a < 12) cs->scale_tuning[ev->a] = static_cast<int8_t>(ev->b);
            break;
        case ME_KEYSHIFT:
            rc->resamp_cache_refer_alloff(c, ch, t);
            // 64 is no shift; 52 gives -12.
            cs->key_shift = static_cast<int8_t>(ev->a - 64);
            break;
        case ME_DRUMPART:
            if (midi_drumpart_change(c, ch, ev->a)) midi_program_change(c, ch, cs->program);
            break;
        case ME_RESET:
            change_system_mode(c, ev->a);
            reset_midi(c, 0);
            break;
        default: break;
    }
}

}  // namespace

// Resets the channels and the recorder, replays the events, then builds the cache. The list must
// end with ME_EOT.
void play_midi_prescan(mldn_struct* c, midi_event* ev) {
    playmidi_module* p = c->playmidi;
    p->max_main_volume = p->opt_volume_compensation ? 0 : 127;
    p->compensation_ratio = 1.0;
    p->prescanning = 1;
    change_system_mode(c, 0);
    reset_midi(c, 0);
    c->recache->resamp_cache_reset(c);

    midi_event* e = ev;
    for (; e->type != ME_EOT; e++) {
        termination_point(c);
        for_each_layer_channel(c, e, prescan_event);
    }

    // A maximum of 0 would divide by zero, and 127 needs no gain. A maximum of 64 gives (127 /
    // 64)^4, about 15.5.
    if (p->max_main_volume >= 1 && p->max_main_volume <= 126) {
        p->compensation_ratio = std::pow(127.0 / p->max_main_volume, 4);
        cmsg(c, msg_info, level_detail, "Compensation ratio:%lf", p->compensation_ratio);
    }
    // Notes still sounding at the end are closed at the time of ME_EOT before the cache is built,
    // so that their length counts.
    for (int ch = 0; ch < MAX_CHANNELS; ch++) c->recache->resamp_cache_refer_alloff(c, ch, e->time);
    c->recache->resamp_cache_create(c);
    p->prescanning = 0;
}
