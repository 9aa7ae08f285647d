// Control interfaces: the user-facing side of a run. Every message of the
// system goes through the current interface's cmsg.
#pragma once
#include <cstdarg>
#include <cstdint>

#include "core/context.h"

enum message_type { msg_info = 0, msg_warning = 1, msg_error = 2, msg_fatal = 3, msg_text = 8 };

enum verbosity_level {
    level_essential = 0,
    level_normal = 1,
    level_verbose = 2,
    level_detail = 3,
    level_debug = 4,
};

enum control_mode_flags {
    ctl_loop = 1,
    ctl_randomize = 2,
    ctl_sort = 4,
    ctl_auto_exit = 8,
    ctl_rcfile = 16,
    ctl_trace_mode = 32,
    ctl_unused_u = 64,
    ctl_realtime_rev = 128,
    ctl_realtime_cho = 256,
};

enum control_event_kind {
    ce_now_loading = 0,
    ce_loading_done = 1,
    ce_play_start = 2,
    ce_play_end = 3,
    ce_current_time = 4,
    ce_note = 5,
    ce_master_volume = 6,
    ce_metronome = 7,
    ce_key_signature = 8,
    ce_key_offset = 9,
    ce_tempo = 10,
    ce_time_ratio = 11,
    ce_temper_key_signature = 12,
    ce_temper_type = 13,
    ce_mute = 14,
    ce_program = 15,
    ce_volume = 16,
    ce_expression = 17,
    ce_panning = 18,
    ce_sustain = 19,
    ce_pitch_bend = 20,
    ce_mod_wheel = 21,
    ce_chorus_effect = 22,
    ce_reverb_effect = 23,
    ce_lyric = 24,
    ce_refresh = 25,
    ce_reset = 26,
    ce_pause = 28,
    ce_gslcd = 29,
    ce_max_voices = 30,
    ce_drum_part = 31,
};

// Requests an interface's read returns and play functions return upwards.
enum control_request {
    RC_ERROR = -1,
    RC_NONE = 0,
    RC_QUIT = 1,
    RC_NEXT = 2,
    RC_PREVIOUS = 3,
    RC_FORWARD = 4,
    RC_BACK = 5,
    RC_JUMP = 6,
    RC_TOGGLE_PAUSE = 7,
    RC_RESTART = 8,
    RC_REALLY_PREVIOUS = 11,
    RC_CHANGE_VOLUME = 12,
    RC_LOAD_FILE = 13,
    RC_TUNE_END = 14,
    RC_KEYUP = 15,
    RC_KEYDOWN = 16,
    RC_SPEEDUP = 17,
    RC_SPEEDDOWN = 18,
    RC_VOICEINCR = 19,
    RC_VOICEDECR = 20,
    RC_TOGGLE_DRUMCHAN = 21,
    RC_RELOAD = 22,
    RC_LOADING_RATE = 23,
    RC_CHANGE_REV_EFFB = 24,
    RC_CHANGE_REV_TIME = 25,
    RC_SYNC_RESTART = 26,
    RC_CHANGE_RATE = 28,
    RC_OUTPUT_CHANGED = 29,
    RC_STOP = 30,
    RC_TOGGLE_MUTE = 31,
    RC_SOLO_PLAY = 32,
    RC_MUTE_CLEAR = 33,
};

// The requests that end the current song wherever they are met.
inline bool rc_ends_song(int rc) {
    return rc == RC_QUIT || rc == RC_NEXT || rc == RC_REALLY_PREVIOUS || rc == RC_LOAD_FILE || rc == RC_TUNE_END ||
           rc == RC_STOP || rc == RC_ERROR;
}

// Event words are pointer-wide: some carry texts.
struct control_event {
    int32_t kind;
    intptr_t v1, v2, v3, v4;
};

struct control_mode {
    const char* id_name;
    char id_character;
    int32_t verbosity;
    int32_t trace_playing;
    int32_t opened;
    int32_t flags;
    int (*open)(mldn_struct* c, int using_stdin, int using_stdout);
    void (*close)(mldn_struct* c);
    int (*pass_playing_list)(mldn_struct* c, int number_of_files, char* list_of_files[]);
    int (*read)(mldn_struct* c, int32_t* valp);
    int (*cmsg)(mldn_struct* c, int type, int verbosity_level, const char* fmt, ...)
        __attribute__((format(printf, 4, 5)));
    void (*event)(mldn_struct* c, control_event* ev);
};

struct controls_module {
    int32_t reserved;
    control_mode** ctl_list;
    control_mode* ctl;
};

// Starts with a stand-in interface that writes to stderr; the program's
// shell installs its own interfaces (app/interfaces.h) at once.
controls_module* new_controls();
void destroy_controls(controls_module* m);

// Sends a message through the current interface. The verbosity filter is
// applied before anything is formatted.
int cmsg(mldn_struct* c, int type, int verbosity_level, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
int vcmsg(mldn_struct* c, int type, int verbosity_level, const char* fmt, va_list ap);
// True when the current interface would show a message of this type/level.
bool cmsg_wanted(mldn_struct* c, int type, int verbosity_level);
