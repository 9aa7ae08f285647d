// The main module's record: the state that start-up and the options fill.
// Lower modules read a few of its fields directly (the delay settings, the
// instrument-unloading flag); its operations live in the program's shell
// (app/melodune.h).
#pragma once
#include <cstdint>

#include "core/context.h"
#include "core/strtab.h"

struct url_module_entry;
struct option;  // long-option table entry (app/options.h)

struct melodune_main_module {
    int32_t reserved;
    const char* optcommands;
    const struct option* longopts;
    void (*melodune_start_initialize)(mldn_struct* c);
    int (*melodune_pre_load_configuration)(mldn_struct* c);
    int (*melodune_post_load_configuration)(mldn_struct* c);
    void (*melodune_init_player)(mldn_struct* c);
    int (*melodune_play_main)(mldn_struct* c, int nfiles, char** files);
    int32_t config_found;
    char* wrd_tracer_options;
    char* audio_buffer_max_text;
    char* audio_buffer_fill_text;
    void (*melodune_init_aq_buff)(mldn_struct* c);
    int32_t control_ratio_copy;
    int (*set_extension_modes)(mldn_struct* c, char* flag);
    int (*set_ctl)(mldn_struct* c, char* cp);
    int (*set_play_mode)(mldn_struct* c, char* cp);
    int (*set_wrd)(mldn_struct* c, char* w);
    int (*set_kel_opt_short)(mldn_struct* c, int c_opt, char* optarg);
    int (*set_kel_opt_long)(mldn_struct* c, int c_opt, char* optarg, int index);
    int (*read_config_file)(mldn_struct* c, const char* name, int self, int allow_missing_file);
    void (*interesting_message)(mldn_struct* c);
    url_module_entry* url_module_list[4];
    int32_t unload_instruments;
    int32_t forced_program;
    char default_patch_name[256];
    int32_t delay_mode;
    int32_t delay_msec;
    char* pcm_file_option;  // unused: -M is kept by the player (playmidi_module)
    int32_t interrupt_requested;
    int32_t config_nesting;
    int32_t patch_path_given;
    int32_t output_rate_option;
    char* output_file_option;
    string_table config_strings;
    int32_t buffer_fragments_option;
    const void* help_arguments[3];
    int32_t default_drum_channel_list[33];
    int32_t first_start;
    // Songs of the list that could not be played and outputs that could not
    // be written; any makes the exit status 1.
    int32_t play_failures;
    // What the configuration reader tried and could not use, for the last
    // words of a start-up that found no usable configuration: files that
    // could not be opened ("NAME: reason") and files and -x strings that
    // held errors (app/config.h).
    string_table config_tried;
    string_table config_failed;
    // Notes of the song playing that sounded, and notes that found no
    // instrument to sound with (synth/note.cpp); a song whose notes all
    // went unheard could not be played (synth/song_flow.cpp).
    int32_t notes_sounded;
    int32_t notes_without_instrument;
};

