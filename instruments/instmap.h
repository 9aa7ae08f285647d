// Instrument maps (a bank and program of one sound-module convention
// redirected to the bank and program the configuration provides for it) and
// alternate-assign groups (drum keys of one drum set that cut each other off).
#pragma once
#include <cstdint>

#include "core/context.h"

// The keywords of the configuration's "map" lines, in this order.
enum instrument_map_id : int {
    INST_NO_MAP = 0,
    SC_55_TONE_MAP,
    SC_55_DRUM_MAP,
    SC_88_TONE_MAP,
    SC_88_DRUM_MAP,
    SC_88PRO_TONE_MAP,
    SC_88PRO_DRUM_MAP,
    XG_NORMAL_MAP,
    XG_SFX64_MAP,
    XG_SFX126_MAP,
    XG_DRUM_MAP,
    NUM_INST_MAP
};

// Target of one (map, source bank, source program).
struct instrument_map_entry {
    int32_t bank;
    int32_t program;
    int32_t set;  // 1 when the entry maps somewhere
};

// One group of drum keys: key n is in the group when bit n % 32 of
// keys[n / 32] is set.
struct alternate_assign {
    uint32_t keys[4];
    alternate_assign* next;
};

inline bool altassign_has_key(const alternate_assign* a, int key) {
    return key >= 0 && key < 128 && ((a->keys[key >> 5] >> (key & 0x1F)) & 1u) != 0;
}

void set_instrument_map(mldn_struct* c, int map_id, int set_from, int elem_from, int set_to, int elem_to);
// 0: map 0, or bank 0 without an entry (nothing changed); 1: the entry of the
// source bank applied; 2: the source bank had no entry and bank 0 of the map
// was consulted (and applied when it has one).
int instrument_map(mldn_struct* c, int map_id, int* bank, int* prog);
void free_instrument_map(mldn_struct* c);
// Adds one group made of the words (each "N", "N-M", "-M" or "N-") in front
// of the list; a first word "clear" frees the list first.
alternate_assign* add_altassign_string(mldn_struct* c, alternate_assign* old, char** params, int n);
alternate_assign* find_altassign(mldn_struct* c, alternate_assign* altassign, int note);
// Frees every group of a list.
void free_altassign(mldn_struct* c, alternate_assign* list);
