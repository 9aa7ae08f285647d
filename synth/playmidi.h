// The player: channels, voices, events, the render loop and song flow.
#pragma once
#include <cstdint>

#include "core/context.h"

struct playmidi_module {
    int32_t reserved;
};

playmidi_module* new_playmidi(mldn_struct* c);
void destroy_playmidi(mldn_struct* c, playmidi_module* m);

// The play loop of the dumb interface: plays each file of the list.
int dumb_pass_playing_list(mldn_struct* c, int number_of_files, char* list_of_files[]);
