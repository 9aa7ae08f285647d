// Parts of the engine that are not built yet: envelopes, the mixer, System
// Exclusive parameters, the extra channel effects, PCM side files, the
// prescan's cache registration and the module converter. Each does the
// least that keeps a song flowing.
#include "core/common.h"
#include "instruments/instrument.h"
#include "synth/player.h"
#include "synth/playmidi.h"

void new_chorus_voice_alternate(mldn_struct*, int, int) {}
void do_compute_data_pcm(mldn_struct* c, int32_t count) { do_compute_data_midi(c, count); }
void load_pcm_file(mldn_struct*) {}
void play_midi_prescan(mldn_struct*, midi_event*) {}
void playmidi_stream_init(mldn_struct*) {}
void convert_mod_to_midi_file(mldn_struct*, midi_event*) {}
