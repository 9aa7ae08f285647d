// Operations of the synthesis engine that its parts call among themselves.
// Other subsystems reach the player through synth/playmidi.h.
#pragma once
#include <cstdint>

#include "core/controls.h"
#include "input/midi_event.h"
#include "synth/playmidi.h"

// Song flow.
int play_midi_file(mldn_struct* c, const char* fn);
int play_midi_load_file(mldn_struct* c, const char* fn, midi_event** event, int32_t* nsamples);
int play_midi(mldn_struct* c, midi_event* eventlist, int32_t samples);
int midi_play_end(mldn_struct* c);
int check_midi_play_end(mldn_struct* c, const midi_event* e, int len);
void play_midi_prescan(mldn_struct* c, midi_event* ev);
void playmidi_stream_init(mldn_struct* c);
void playmidi_tmr_reset(mldn_struct* c);
int32_t midi_cnv_vib_rate(mldn_struct* c, int rate);
int midi_cnv_vib_depth(mldn_struct* c, int depth);
int32_t midi_cnv_vib_delay(mldn_struct* c, int delay);

// True while the song being played is a tracker module.
bool current_song_is_module(mldn_struct* c);

// Render loop and polyphony.
int compute_data(mldn_struct* c, int32_t count);
void do_compute_data(mldn_struct* c, int32_t count);
void do_compute_data_midi(mldn_struct* c, int32_t count);
void voice_increment(mldn_struct* c, int n);
void voice_decrement(mldn_struct* c, int n);
void voice_decrement_conservative(mldn_struct* c, int n);
void restore_voices(mldn_struct* c, int save_voices);

// Event dispatch.
int play_event(mldn_struct* c, midi_event* ev);
// The two passes over a song's events: playing it, and the silent replay of
// a seek, which leaves channels and player as playing would have, without
// voices, interface events or waiting WRD commands.
enum class event_pass { play, seek };
// Applies one event to its channel (the layer fan-out calls it once per
// listening channel) in either pass: the one table of what each event kind
// does when played and when a seek replays it.
void apply_event(mldn_struct* c, midi_event* ev, event_pass pass);
void update_modulation_wheel(mldn_struct* c, int ch, int val);
void drop_portamento(mldn_struct* c, int ch);
void update_portamento_controls(mldn_struct* c, int ch);
void update_portamento_time(mldn_struct* c, int ch);
void update_legato_controls(mldn_struct* c, int ch);
void set_single_note_tuning(mldn_struct* c, int part, int a, int b, int rt);
// Sets note_key_offset to the transposition that turns the song's key
// signature into the forced one.
void force_key_transposition(mldn_struct* c);

// Applies a channel event to every channel that listens to its channel
// (channel layers), the event's own channel group first; other events once.
void for_each_layer_channel(mldn_struct* c, midi_event* ev, void (*apply)(mldn_struct*, midi_event*));
// Sets the start offset of a special patch, when it exists.
void set_special_patch_offset(mldn_struct* c, int patch, int32_t offset);

// Seeking and restarts.
void skip_to(mldn_struct* c, int32_t until_time);
void seek_forward(mldn_struct* c, int32_t until_time);
int32_t sync_restart(mldn_struct* c, int only_trace_ok);
int playmidi_change_rate(mldn_struct* c, int32_t rate, int restart);
void playmidi_output_changed(mldn_struct* c, int play_state);

// Interface events.
void ctl_mode_event(mldn_struct* c, int type, int trace, intptr_t arg1, intptr_t arg2);
void ctl_note_event(mldn_struct* c, int noteID);
void ctl_timestamp(mldn_struct* c);
void ctl_updatetime(mldn_struct* c, int32_t samples);
void ctl_prog_event(mldn_struct* c, int ch);
void ctl_pause_event(mldn_struct* c, int pause, int32_t samples);
const char* channel_instrum_name(mldn_struct* c, int ch);
void default_ctl_lyric(mldn_struct* c, int lyricid);

// Control requests.
int apply_controls(mldn_struct* c);
// Toggles a channel between drum and melodic for the rest of the song and
// locks it.
void toggle_drum_channel(mldn_struct* c, int ch);

// Channels, voices and drum parts.
const char* event_name(int type);
void adjust_amplification(mldn_struct* c);
int new_vidq(mldn_struct* c, int ch, int note);
int last_vidq(mldn_struct* c, int ch, int note);
void reset_voices(mldn_struct* c);
void kill_note(mldn_struct* c, int i);
void kill_all_voices(mldn_struct* c);
void reset_drum_controllers(mldn_struct* c, drum_part* d[], int note);
void reset_nrpn_controllers(mldn_struct* c, int ch);
void reset_controllers(mldn_struct* c, int ch);
void redraw_controllers(mldn_struct* c, int ch);
void reset_midi(mldn_struct* c, int playing);

// Tags of the channel's rpn_map.
enum rpn_tag_value {
    RPN_ADDR_0000 = 19,  // pitch bend sensitivity
    RPN_ADDR_0001 = 20,  // fine tuning
    RPN_ADDR_0002 = 21,  // coarse tuning
    RPN_ADDR_TUNING_PROGRAM = 22,
    RPN_ADDR_TUNING_BANK = 23,
    RPN_ADDR_7F7F = 24,
    RPN_ADDR_FFFF = 25,
};

// Voices, notes and controllers.
int find_voice(mldn_struct* c, midi_event* e);
int reduce_voice(mldn_struct* c);
int find_free_voice(mldn_struct* c);
// Voices one note-on may start.
constexpr int MAX_SAMPLES_PER_NOTE = 64;
// Allocates the voices of a note-on (their samples chosen, not started);
// returns how many.
int find_samples(mldn_struct* c, midi_event* e, int* vlist);
// Starts voice i for note-on e; cnt voices of the event remain after it.
void start_note(mldn_struct* c, midi_event* e, int i, int vid, int cnt);
void free_voice(mldn_struct* c, int v);
void note_on(mldn_struct* c, midi_event* e);
void note_off(mldn_struct* c, midi_event* e);
void finish_note(mldn_struct* c, int i);
void all_notes_off(mldn_struct* c, int ch);
void all_sounds_off(mldn_struct* c, int ch);
void set_envelope_time(mldn_struct* c, int ch, int val, int stage);
void recompute_freq(mldn_struct* c, int v);
void recompute_amp(mldn_struct* c, int v);
void recompute_voice_filter(mldn_struct* c, int v);
int apply_envelope_to_amp(mldn_struct* c, int v);
void mix_voice(mldn_struct* c, int32_t* buf, int v, int32_t count);
void adjust_panning(mldn_struct* c, int ch);
void adjust_drum_panning(mldn_struct* c, int ch, int note);
void update_channel_freq(mldn_struct* c, int ch);
int get_panning(mldn_struct* c, int ch, int note, int v);
// The note's frequency in the channel's temperament (tuning program,
// Pythagorean, mean-tone, pure or user tables, in the current key).
int32_t temperament_frequency(mldn_struct* c, int ch, int note);
double calc_drum_tva_level(mldn_struct* c, int ch, int note, int level);
int recompute_envelope(mldn_struct* c, int v);
int recompute_modulation_envelope(mldn_struct* c, int v);
int apply_modulation_envelope(mldn_struct* c, int v);
void new_chorus_voice_alternate(mldn_struct* c, int v, int level);
// The player's copy of an entry's owned parts (name, comment, tuning,
// envelope, tremolo and vibrato sets) after the entry of drum set (dr 1)
// or tone bank (dr 0) `bk` was copied whole from another (user drum sets
// call it through the player's slot).
void dup_tone_bank_element(mldn_struct* c, int dr, int bk, int prog);
// A copy of size bytes in new memory.
void* memdup(mldn_struct* c, const void* p, size_t size);
// Recomputes every channel's reverb_id from the reverb sends.
void make_rvid(mldn_struct* c);
void adjust_volume(mldn_struct* c, int ch);
void adjust_master_volume(mldn_struct* c);
void adjust_pitch(mldn_struct* c, int ch);
void adjust_pressure(mldn_struct* c, int ch, int note);
void adjust_channel_pressure(mldn_struct* c, int ch, int val);
void drop_sustain(mldn_struct* c, int ch);
void set_reverb_level(mldn_struct* c, int ch, int level);
int get_reverb_level(mldn_struct* c, int ch);
int get_chorus_level(mldn_struct* c, int ch);
int last_rpn_addr(mldn_struct* c, int ch);
void update_rpn_map(mldn_struct* c, int ch, int addr, int update_now);
// Parameter-number selection, data entry and increments, shared by playing
// (update_now 1) and seeking (0); false for any other event.
bool apply_parameter_event(mldn_struct* c, int ch, const midi_event* ev, int update_now);
void process_sysex_event(mldn_struct* c, int ev, int ch, int val, int b);


// Loads the song's PCM side file when the options ask for one.
void load_pcm_file(mldn_struct* c);
// The 'M' play mode writes the song as a Standard MIDI File instead.
void convert_mod_to_midi_file(mldn_struct* c, midi_event* ev);

// PCM side files: the song's pcm_mode (0 synthesized) and the renderer of
// the recording.
int current_pcm_mode(mldn_struct* c);
void do_compute_data_pcm(mldn_struct* c, int32_t count);

// True for a sample that sounds at one fixed note.
bool sample_has_fixed_note(const sample* s);
