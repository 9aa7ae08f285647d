// The tracker front end: module recognition by name, loading a module into
// the song's event list, module titles; and the state of the tracker
// player (tracker/mplayer.h) while a module plays.
#pragma once
#include <cstdint>

#include "core/context.h"
#include "tracker/mplayer.h"

struct play_mode;
struct tf_handle;

// Module type codes, written into the song's file_type.
enum module_type_code { MODULE_MOD = 701, MODULE_OTHER = 705 };

// load_module_file: 0 when the module was played into the event list, 1
// when no loader knows the file (it may be a song of another kind), 2 when
// a loader knew it and refused it (the reason has been printed).
struct mod_module {
    int32_t reserved;
    int (*get_module_type)(mldn_struct* c, const char* file_name);
    int (*load_module_file)(mldn_struct* c, tf_handle* tf, int type);
    char* (*get_module_title)(mldn_struct* c, tf_handle* tf, int type);
    uni_module* module;  // the module being played
    tracker_player player;
};

mod_module* new_mod(mldn_struct* c);
void destroy_mod(mldn_struct* c, mod_module* m);

// The front end's services (song input reaches them through its own slots,
// filled by new_mod): the module type of a file name (0 when it is not a
// module), loading a module into the event list (0, 1 or 2 as above) and
// its title, a new string (safe_malloc) that the caller frees.
int get_module_type(mldn_struct* c, const char* fn);
int load_module_file(mldn_struct* c, tf_handle* tf, int mod_type);
char* get_module_title(mldn_struct* c, tf_handle* tf, int mod_type);

// The 'M' play mode: a module becomes a Standard MIDI File. new_mod puts it
// at the end of the output module's list of play modes.
extern play_mode modmidi_play_mode;
