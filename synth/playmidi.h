// The player: its construction and the services it offers the floors
// below through its slots (the record is core/player_record.h).
#pragma once
#include <cstdint>

#include "core/context.h"
#include "core/player_record.h"

playmidi_module* new_playmidi(mldn_struct* c);
void destroy_playmidi(mldn_struct* c, playmidi_module* m);

// The play loop of the dumb interface: plays each file of the list.
int dumb_pass_playing_list(mldn_struct* c, int number_of_files, char* list_of_files[]);

// Polls the interface once and applies the requests that only adjust
// playback; returns the request the caller must act on (0 = none).
int check_apply_control(mldn_struct* c);

// Drum-part and program services (song input and list mode call them
// through the record's slots).
int midi_drumpart_change(mldn_struct* c, int ch, int isdrum);
void midi_program_change(mldn_struct* c, int ch, int prog);
void play_midi_setup_drums(mldn_struct* c, int ch, int note);
instrument* play_midi_load_instrument(mldn_struct* c, int dr, int bk, int prog);
