// The SoundFont registry and instrument builder (being built): no font loads yet.
#include "instruments/sffile.h"

SFInsts* add_soundfont(mldn_struct*, const char*, int, int, int, int) { return nullptr; }
void remove_soundfont(mldn_struct*, const char*) {}
int exclude_soundfont(mldn_struct*, int, int, int) { return 1; }
int order_soundfont(mldn_struct*, int, int, int, int) { return 1; }
void init_load_soundfont(mldn_struct*) {}
instrument* load_soundfont_inst(mldn_struct*, int, int, int, int) { return nullptr; }
instrument* extract_soundfont(mldn_struct*, const char*, int, int, int) { return nullptr; }
void free_soundfonts(mldn_struct*) {}
