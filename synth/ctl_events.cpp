// Interface events: what the player tells the interface, at once or when
// the audio is heard.
#include "core/controls.h"
#include "input/readmidi.h"
#include "instruments/instrum.h"
#include "instruments/instrument.h"
#include "output/output.h"
#include "synth/miditrace.h"
#include "synth/player.h"
#include "synth/playmidi.h"

namespace {

// Packs player state into small event records and hands them to the interface's event callback
// through one sender. Events sent with a nonzero trace argument go to the MIDI trace queue when
// the interface has trace_playing set; the others call the callback at once. Note, time, program
// and pause events differ only in the arguments they fill in and in that choice. Time is derived
// from sample counts, and program events also carry a name looked up in the instrument banks.
void send_event(mldn_struct* c, control_event* ce, int trace) {
    control_mode* ctl = c->controls->ctl;
    if (ctl->event == nullptr) return;  // an interface that shows nothing
    if (!trace || !ctl->trace_playing)
        ctl->event(c, ce);
    else
        push_midi_trace_ce(c, ctl->event, ce);
}

// Divides by samples per second scaled by the time ratio and truncates: at rate 44100 and ratio
// 0.5, 88200 samples give 4. A divisor of zero or less yields 0 instead of a division by zero.
int seconds_of(mldn_struct* c, int32_t samples) {
    int rate = c->output->play_mode->rate;
    double d = c->playmidi->midi_time_ratio * rate;
    return d > 0 ? static_cast<int>(samples / d) : 0;
}

}  // namespace

void ctl_mode_event(mldn_struct* c, int type, int trace, intptr_t arg1, intptr_t arg2) {
    control_event ce{type, arg1, arg2, 0, 0};
    send_event(c, &ce, trace);
}

void ctl_note_event(mldn_struct* c, int noteID) {
    const synth_voice& v = c->playmidi->voice[noteID];
    control_event ce{ce_note, v.status, v.channel, v.note, v.velocity};
    send_event(c, &ce, 1);
}

void ctl_timestamp(mldn_struct* c) {
    playmidi_module* p = c->playmidi;
    int secs = seconds_of(c, p->current_sample);
    int voices = 0;
    for (int i = 0; i < p->upper_voices; i++)
        if (p->voice[i].status != VOICE_FREE) voices++;
    // Skips the event only if both values match the last ones sent, so a voice starting within the
    // same second is still reported.
    if (secs == p->last_shown_seconds && voices == p->last_shown_voices) return;
    p->last_shown_seconds = secs;
    p->last_shown_voices = voices;
    control_event ce{ce_current_time, secs, voices, 0, 0};
    send_event(c, &ce, 1);
}

void ctl_updatetime(mldn_struct* c, int32_t samples) {
    control_event ce{ce_current_time, seconds_of(c, samples), 0, 0, 0};
    send_event(c, &ce, 0);
    control_event rf{ce_refresh, 0, 0, 0, 0};
    send_event(c, &rf, 0);
}

void ctl_pause_event(mldn_struct* c, int pause, int32_t samples) {
    control_event ce{ce_pause, pause, seconds_of(c, samples), 0, 0};
    send_event(c, &ce, 0);
}

void ctl_prog_event(mldn_struct* c, int ch) {
    const channel_state& cs = c->playmidi->channel[ch];
    int prog;
    int8_t low;
    if (current_song_is_module(c)) {
        prog = cs.special_sample;
        low = 0;
    } else {
        prog = cs.program;
        low = cs.bank;
    }
    // Each byte is sign-extended before it is shifted into the word.
    auto sx = [](int8_t b) { return static_cast<uint32_t>(static_cast<int32_t>(b)); };
    // The shifts work on unsigned words, and sign bits spread upwards: a low byte of -1 makes the
    // whole bank -1, whatever the other two hold.
    int32_t bank = static_cast<int32_t>(sx(low) | (sx(cs.bank_lsb) << 8) | (sx(cs.bank_msb) << 16));
    control_event ce{ce_program, ch, prog, reinterpret_cast<intptr_t>(channel_instrum_name(c, ch)), bank};
    send_event(c, &ce, 1);
}

const char* channel_instrum_name(mldn_struct* c, int ch) {
    playmidi_module* p = c->playmidi;
    instrum_module* im = c->instrum;
    const channel_state& cs = p->channel[ch];
    if ((p->drum_channels >> ch) & 1) {
        const tone_bank* b = im->drumset[cs.bank & 0x7f];
        if (b != nullptr && b->tone[0].comment != nullptr) return b->tone[0].comment;
        return "";
    }
    // Has to come before the masking below, where -1 & 0x7f would pick tone 127.
    if (cs.program == -1) return "Special Program";
    if (current_song_is_module(c)) {
        if (cs.special_sample > 0)
            if (const special_patch* s = im->special_patches[cs.special_sample])
                if (s->name != nullptr) return s->name;
        return "MOD";
    }
    int bank = cs.bank, prog = cs.program;
    // Takes pointers to local copies, so remapping affects this lookup and leaves the channel's
    // own bank and program alone.
    im->instrument_map(c, cs.map_id, &bank, &prog);
    const tone_bank* b = im->tonebank[bank & 0x7f];
    if (b == nullptr) b = im->tonebank[0];
    const char* comm = b->tone[prog & 0x7f].comment;
    // A tone without a comment borrows the one at the same program number in bank 0.
    if (comm == nullptr) comm = im->tonebank[0]->tone[prog & 0x7f].comment;
    return comm;
}

void default_ctl_lyric(mldn_struct* c, int lyricid) {
    const char* lyric = event2string(c, lyricid);
    // Skips the string's first character; passing the text through "%s" keeps percent signs in a
    // lyric from acting as format directives.
    if (lyric != nullptr) cmsg(c, msg_text, level_normal, "%s", lyric + 1);
}
