#include "synth/playmidi.h"

#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "core/controls.h"

playmidi_module* new_playmidi(mldn_struct* c) {
    auto* m = static_cast<playmidi_module*>(safe_malloc(c, sizeof(playmidi_module)));
    std::memset(static_cast<void*>(m), 0, sizeof(*m));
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
    m->opt_chorus_control = 1;
    m->reduce_voice_threshold = -1;
    m->opt_force_bank = -1;
    m->opt_default_bank = 0;
    m->auto_reduce_polyphony = 1;
    m->opt_force_keysig = 8;
    init_mblock(c, &m->playmidi_pool);
    m->pcm_file_option = nullptr;
    return m;
}

void destroy_playmidi(mldn_struct* c, playmidi_module* m) {
    reuse_mblock(c, &m->playmidi_pool);
    std::free(m);
}

// The song loop arrives with the player; until then nothing is played.
int dumb_pass_playing_list(mldn_struct*, int, char*[]) { return 0; }

bool rc_ends_song(int rc) {
    return rc == RC_QUIT || rc == RC_NEXT || rc == RC_REALLY_PREVIOUS || rc == RC_LOAD_FILE || rc == RC_TUNE_END ||
           rc == RC_STOP || rc == RC_ERROR;
}

int check_apply_control(mldn_struct* c) {
    int32_t val = 0;
    return c->controls->ctl->read(c, &val);
}

int midi_drumpart_change(mldn_struct* c, int ch, int isdrum) {
    playmidi_module* p = c->playmidi;
    if (ch < 0 || ch >= MAX_CHANNELS) return 0;
    uint32_t bit = 1u << ch;
    if (p->drum_channel_mask & bit) return 0;
    if (isdrum)
        p->drum_channels |= bit;
    else
        p->drum_channels &= ~bit;
    return 1;
}

void midi_program_change(mldn_struct* c, int ch, int prog) {
    if (ch < 0 || ch >= MAX_CHANNELS) return;
    c->playmidi->channel[ch].program = static_cast<int8_t>(prog);
}

void play_midi_setup_drums(mldn_struct* c, int ch, int note) {
    playmidi_module* p = c->playmidi;
    if (ch < 0 || ch >= MAX_CHANNELS || note < 0 || note > 127) return;
    channel_state& cs = p->channel[ch];
    if (cs.drums[note] == nullptr)
        cs.drums[note] = static_cast<drum_part*>(new_segment(c, &p->playmidi_pool, sizeof(drum_part)));
    drum_part* d = cs.drums[note];
    std::memset(d, 0, sizeof(*d));
    d->pan = 0xff;
    for (int& e : d->envelope_offsets) e = -1;
    d->level = 1.0;
    d->play_note = 0xff;
}

instrument* play_midi_load_instrument(mldn_struct*, int, int, int) { return nullptr; }
