// Placeholder until the SoundFont reader is built: no font loads.
#include "instruments/sffile.h"

#include <cstdlib>

#include "core/common.h"

sffile_module* new_sffile(mldn_struct* c) {
    auto* m = static_cast<sffile_module*>(safe_malloc(c, sizeof(sffile_module)));
    *m = sffile_module{};
    return m;
}

void destroy_sffile(mldn_struct*, sffile_module* m) { std::free(m); }

SFInsts* add_soundfont(mldn_struct*, const char*, int, int, int, int) { return nullptr; }
void remove_soundfont(mldn_struct*, const char*) {}
int exclude_soundfont(mldn_struct*, int, int, int) { return 1; }
int order_soundfont(mldn_struct*, int, int, int, int) { return 1; }
void init_load_soundfont(mldn_struct*) {}
instrument* load_soundfont_inst(mldn_struct*, int, int, int, int) { return nullptr; }
instrument* extract_soundfont(mldn_struct*, const char*, int, int, int) { return nullptr; }
void free_soundfonts(mldn_struct*) {}
