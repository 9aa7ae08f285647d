// SoundFont 2 and SBK banks: the file parser and the instrument builder.
#pragma once
#include <cstdint>

#include "core/context.h"

struct instrument;
struct SFInsts;

struct sffile_module {
    int32_t reserved;
};

sffile_module* new_sffile(mldn_struct* c);
void destroy_sffile(mldn_struct* c, sffile_module* m);

// The registry of fonts, filled by the configuration reader.
SFInsts* add_soundfont(mldn_struct* c, const char* sf_file, int sf_order, int sf_cutoff, int sf_resonance,
                       int amp);
void remove_soundfont(mldn_struct* c, const char* sf_file);
int exclude_soundfont(mldn_struct* c, int bank, int preset, int keynote);
int order_soundfont(mldn_struct* c, int bank, int preset, int keynote, int order);
void init_load_soundfont(mldn_struct* c);
instrument* load_soundfont_inst(mldn_struct* c, int order, int bank, int preset, int keynote);
instrument* extract_soundfont(mldn_struct* c, const char* sf_file, int bank, int preset, int keynote);
void free_soundfonts(mldn_struct* c);
