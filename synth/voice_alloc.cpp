// Voice allocation and stealing.
#include <climits>

#include "instruments/instrum.h"
#include "instruments/instrument.h"
#include "synth/player.h"
#include "synth/playmidi.h"

namespace {

// The left mix stands for the voice's loudness, except in a PANNED_MYSTERY voice whose right side
// is louder.
int loudness(const synth_voice& v) {
    return (v.panned == PANNED_MYSTERY && v.right_mix > v.left_mix) ? v.right_mix : v.left_mix;
}

// A voice without a sample is not counted, so the pointer is tested before fixed_note is read.
bool fixed_key_drum(const playmidi_module* p, const synth_voice& v) {
    return v.sample != nullptr && v.sample->fixed_note != 0 && ((p->drum_channels >> v.channel) & 1);
}

}  // namespace

bool sample_has_fixed_note(const sample* s) { return s->fixed_note != 0; }

// A voice linked to itself is unpaired. Freeing one half of a pair resets both links, so that the
// survivor plays on without pointing at a slot that another note may take.
void free_voice(mldn_struct* c, int v1) {
    playmidi_module* p = c->playmidi;
    synth_voice& v = p->voice[v1];
    int v2 = v.chorus_link;
    if (v2 != v1) {
        p->voice[v1].chorus_link = static_cast<uint8_t>(v1);
        p->voice[v2].chorus_link = static_cast<uint8_t>(v2);
    }
    v.status = VOICE_FREE;
    v.temper_instant = 0;
}

// Frees a voice for a new note when none is left, trying ever more audible victims: released
// voices, dying ones, sustained ones, one half of a chorus pair, then any. It takes the quietest
// of the first group that has a member, and always returns an index.
int reduce_voice(mldn_struct* c) {
    playmidi_module* p = c->playmidi;
    const int uv = p->upper_voices;
    int lowest = -1;
    int lv = INT_MAX;
    auto pick = [&](auto pred) {
        // Each search starts afresh. The strict comparison below lets the lowest index win a tie.
        lowest = -1;
        lv = INT_MAX;
        for (int j = 0; j < uv; j++) {
            const synth_voice& v = p->voice[j];
            if (v.status == VOICE_FREE || !pred(v, j)) continue;
            int l = loudness(v);
            if (l < lv) {
                lv = l;
                lowest = j;
            }
        }
        return lowest != -1;
    };
    auto finish = [&](int j) {
        free_voice(c, j);
        // No note events are sent while prescanning.
        if (!p->prescanning) ctl_note_event(c, j);
        return j;
    };

    if (pick([&](const synth_voice& v, int) { return (v.status & ~(VOICE_ON | VOICE_SUSTAINED | VOICE_FREE | VOICE_DIE)) && !fixed_key_drum(p, v); })) {
        p->cut_notes++;
        return finish(lowest);
    }
    // Widens the first search to dying voices, where even a fixed-note drum may go.
    if (pick([&](const synth_voice& v, int) {
            return (v.status & ~(VOICE_ON | VOICE_SUSTAINED | VOICE_FREE)) &&
                   (v.status == VOICE_DIE || !fixed_key_drum(p, v));
        })) {
        p->cut_notes++;
        return finish(lowest);
    }
    if (pick([&](const synth_voice& v, int) { return (v.status & VOICE_SUSTAINED) != 0; })) {
        p->cut_notes++;
        return finish(lowest);
    }
    // A link below its own index marks the higher voice of a pair, so the note keeps sounding
    // through the lower one.
    if (pick([&](const synth_voice& v, int j) { return v.chorus_link < j; })) {
        p->cut_notes++;
        // Read before finish, which resets both links.
        int partner = p->voice[lowest].chorus_link;
        synth_voice& pv = p->voice[partner];
        // The survivor carries the note alone, so its reduced velocity is doubled (50 becomes 100)
        // and its panning returns to the channel's.
        pv.velocity = static_cast<uint8_t>(pv.velocity << 1);
        int pan = p->channel[pv.channel].panning;
        pv.panning = pan < 0 ? 64 : pan;  // a channel without its own pan plays the partner centred
        recompute_amp(c, partner);
        apply_envelope_to_amp(c, partner);
        return finish(lowest);
    }
    // From here a note still held is cut, so it counts as lost. Fixed-note drums go only when
    // nothing else is left.
    p->lost_notes++;
    if (pick([&](const synth_voice& v, int) { return !fixed_key_drum(p, v); })) return finish(lowest);
    pick([&](const synth_voice&, int) { return true; });
    return finish(lowest == -1 ? 0 : lowest);
}

// Picks the voice for a note-on and ends the voices this note replaces. A free slot below
// upper_voices is preferred, then a fresh one above it, then a stolen one.
int find_voice(mldn_struct* c, midi_event* e) {
    playmidi_module* p = c->playmidi;
    const int ch = e->channel;
    const channel_state& cs = p->channel[ch];
    const bool drum = (p->drum_channels >> ch) & 1;
    // Drum keys select an instrument and are not transposed. A melodic key of 60 with a shift of
    // 12 looks for 72.
    const int note = drum ? e->a : (e->a + p->note_key_offset + cs.key_shift) & 0x7f;
    // With overlap allowed, only released or sustained voices of the same note are ended here; a
    // held one is left to the assign mode below.
    const int status_check = p->opt_overlap_voice ? (VOICE_OFF | VOICE_SUSTAINED) : 0xff;
    const alternate_assign* altassign = c->instrum->find_altassign(c, cs.altassign, note);
    const int uv = p->upper_voices;
    int lowest = -1;
    for (int i = 0; i < uv; i++)
        if (p->voice[i].status == VOICE_FREE) {
            lowest = i;
            break;
        }
    for (int j = 0; j < uv; j++) {
        synth_voice& v = p->voice[j];
        if (v.status == VOICE_FREE || v.channel != ch) continue;
        bool in_group = altassign != nullptr && altassign_has_key(altassign, v.note);
        if (((v.status & status_check) && v.note == note) || cs.mono || in_group) {
            kill_note(c, j);
        } else if (v.note == note) {
            if (cs.assign_mode == 0 || (cs.assign_mode == 1 && v.newest_of_key == 0)) kill_note(c, j);
        }
    }
    // Earlier voices of this key lose their mark, so that in assign mode 1 the next strike ends
    // them.
    for (int j = 0; j < uv; j++)
        if (p->voice[j].channel == ch && p->voice[j].note == note) p->voice[j].newest_of_key = 0;
    if (lowest != -1) return lowest;
    if (p->upper_voices < p->voices) return p->upper_voices++;
    return reduce_voice(c);
}

// Finds a voice for a doubled note, or returns -1 when none is free or fit to be taken; callers
// then leave the note as it is.
int find_free_voice(mldn_struct* c) {
    playmidi_module* p = c->playmidi;
    for (int i = 0; i < p->voices; i++)
        if (p->voice[i].status == VOICE_FREE) {
            // The other searches stop at upper_voices, so it must grow to cover the slot handed
            // out.
            if (p->upper_voices <= i) p->upper_voices = i + 1;
            return i;
        }
    p->upper_voices = p->voices;
    int lowest = -1;
    int lv = INT_MAX;
    for (int j = 0; j < p->upper_voices; j++) {
        const synth_voice& v = p->voice[j];
        if ((v.status & (VOICE_SUSTAINED | VOICE_OFF | 0xe0)) && !fixed_key_drum(p, v)) {
            int l = loudness(v);
            if (l < lv) {
                lv = l;
                lowest = j;
            }
        }
    }
    if (lowest != -1 && !p->prescanning) {
        free_voice(c, lowest);
        ctl_note_event(c, lowest);
    }
    return lowest;
}
