// User drum sets and user instruments: the GS user banks 64 and 65 that a
// song defines for itself. While a file is read the GS user drum set
// messages fill one entry per touched key (its source drum set and key and
// its per-key values); when the instrument library loads a key of drum set
// 64 or 65 in GS mode, it first makes that key a copy of its source's
// configuration entry. Melodic programs of banks 64 and 65 work the same
// way (nothing sets their source, so they copy program 0 of bank 0).
//
// The two lists live in the song-input module object (input/readmidi.h),
// each as its first and last entry, in creation order.
#pragma once
#include <cstdint>

#include "core/context.h"

struct user_drum_entry {
    uint8_t bank;  // 64 or 65
    uint8_t note;
    uint8_t play_note;
    uint8_t level;
    uint8_t assign_group;  // exclusive group, 0 = none
    uint8_t pan;
    uint8_t reverb_send;
    uint8_t chorus_send;
    uint8_t rx_note_off;
    uint8_t rx_note_on;
    uint8_t delay_send;
    uint8_t parameter_10;
    uint8_t source_bank;  // drum set whose key is copied
    uint8_t source_note;
    user_drum_entry* next;
};

struct user_instrument_entry {
    uint8_t bank;  // 64 or 65
    uint8_t program;
    uint8_t source_bank;
    uint8_t source_program;
    user_instrument_entry* next;
};

// The entry of (bank, note), appended zeroed when new.
user_drum_entry* get_userdrum(mldn_struct* c, int bank, int note);
// Makes key note of drum set bank a copy of its source's entry.
void recompute_userdrum(mldn_struct* c, int bank, int note);
// Puts in front of drum set bank's exclusive groups one group of every user
// drum key (of both banks) whose group number is group.
void recompute_userdrum_altassign(mldn_struct* c, int bank, int group);
// At every song start: frees the list and gives drum sets 64 and 65 one
// empty exclusive group each.
void init_userdrum(mldn_struct* c);
void free_userdrum(mldn_struct* c);

user_instrument_entry* get_userinst(mldn_struct* c, int bank, int program);
void recompute_userinst(mldn_struct* c, int bank, int program);
void init_userinst(mldn_struct* c);
void free_userinst(mldn_struct* c);
