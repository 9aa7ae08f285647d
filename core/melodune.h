// The main module: start-up, options and the play driver.
#pragma once
#include <csignal>
#include <cstdint>

#include "core/context.h"
#include "core/strtab.h"

struct url_module_entry;
struct option;  // long-option table entry (core/options.h)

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
};

melodune_main_module* new_melodune_main(mldn_struct* c);
void destroy_melodune_main(mldn_struct* c, melodune_main_module* m);

// The start banner: name, version, description, notices, empty line.
void interesting_message(mldn_struct* c);

// Start-up steps, in the order the main function runs them.
void melodune_start_initialize(mldn_struct* c);
int melodune_pre_load_configuration(mldn_struct* c);
int melodune_post_load_configuration(mldn_struct* c);
void melodune_init_player(mldn_struct* c);
void melodune_init_aq_buff(mldn_struct* c);
// The play driver: opens the interface, tracer and output, hands the list
// to the interface, closes everything. Returns 0, 1, 2 or 3.
int melodune_play_main(mldn_struct* c, int nfiles, char** files);
void melodune_arc_error_handler(mldn_struct* c, const char* error_message);

// The program's main function; returns the exit status.
int melodune_main(int argc, char** argv);

// Termination signals (SIGINT, SIGTERM, SIGPIPE). The handler only writes
// "Terminated sig=0x.." with write(2) and raises the flag below; the
// program leaves at its next termination point through safe_exit(1), which
// discards and closes an open output. A second signal ends the process at
// once.
extern volatile sig_atomic_t termination_signal;
void sigterm_exit(int sig);
void install_termination_handler();
// Leaves through safe_exit(c, 1) when a termination signal has arrived.
void termination_point(mldn_struct* c);
// Waits up to the given time (or until a termination signal arrives), then
// acts as termination_point.
void termination_sleep(mldn_struct* c, unsigned seconds);
