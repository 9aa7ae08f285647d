// Parts of the engine that are not built yet: envelopes, the mixer, System
// Exclusive parameters, the extra channel effects, PCM side files, the
// prescan's cache registration and the module converter. Each does the
// least that keeps a song flowing.
#include "core/common.h"
#include "instruments/instrument.h"
#include "synth/player.h"
#include "synth/playmidi.h"

int apply_envelope_to_amp(mldn_struct* c, int v) {
    synth_voice& vp = c->playmidi->voice[v];
    vp.left_mix = static_cast<int32_t>(vp.left_amp * 4096);
    vp.right_mix = static_cast<int32_t>(vp.right_amp * 4096);
    return 0;
}
void recompute_envelope(mldn_struct*, int) {}
void recompute_modulation_envelope(mldn_struct*, int) {}
void apply_modulation_envelope(mldn_struct*, int) {}
void new_chorus_voice_alternate(mldn_struct*, int, int) {}
void mix_voice(mldn_struct* c, int32_t*, int v, int32_t) {
    synth_voice& vp = c->playmidi->voice[v];
    if (vp.status & (VOICE_OFF | VOICE_DIE)) free_voice(c, v);
}
void process_sysex_event(mldn_struct*, int, int, int, int) {}
void set_ch_delay(mldn_struct*, int32_t*, int32_t, int32_t) {}
void do_ch_delay(mldn_struct*, int32_t*, int32_t) {}
void set_ch_eq(mldn_struct*, int32_t*, int32_t) {}
void do_ch_eq(mldn_struct*, int32_t*, int32_t) {}
void do_insertion_effect(mldn_struct*, int32_t*, int32_t) {}
void do_compute_data_pcm(mldn_struct* c, int32_t count) { do_compute_data_midi(c, count); }
void load_pcm_file(mldn_struct*) {}
void play_midi_prescan(mldn_struct*, midi_event*) {}
void playmidi_stream_init(mldn_struct*) {}
void dup_tone_bank_element(mldn_struct*, int, int, int) {}
void convert_mod_to_midi_file(mldn_struct*, midi_event*) {}
int audio_buffer_bits = 11;
