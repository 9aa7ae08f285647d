// WRD scripts and their tracers.
//
// A WRD script travels beside a MIDI song (song.mid -> song.wrd) and tells a
// display what to show while the song plays. import_wrd_file reads it into
// ME_WRD events of the song's event list (channel = command code, a + 256 b
// = one 16-bit value); the player hands each played event to
// wrd_midi_event through the trace queue, which collects the values of one
// command and gives the whole command to the chosen tracer's apply.
//
// Files: wrd.cpp (module, search path, delivery), wrd_read.cpp (options,
// tokenizer, main loop, text lines), wrd_commands.cpp (name lookup and the
// command set), wrd_timing.cpp (the bar/step clock, delayed commands, MIMPI
// emulation), wrd_tracer_*.cpp (the null, dumb and TTY tracers).
#pragma once
#include <cstdint>

#include "core/context.h"
#include "core/mblock.h"
#include "core/strtab.h"

struct tf_handle;

// Command codes carried in the channel byte of ME_WRD events.
enum wrd_command {
    WRD_COMMAND_UNKNOWN = 0,
    WRD_LYRIC = 3,
    WRD_COLOR = 5,
    WRD_END_WAIT = 6,
    WRD_ESC = 7,
    WRD_EXEC = 8,
    WRD_FADE = 9,
    WRD_GCIRCLE = 10,
    WRD_GCLS = 11,
    WRD_GINIT = 12,
    WRD_GLINE = 13,
    WRD_GMODE = 14,
    WRD_GMOVE = 15,
    WRD_GON = 16,
    WRD_GSCREEN = 17,
    WRD_INKEY = 18,
    WRD_LOCATE = 19,
    WRD_IGNORED_L = 20,
    WRD_MAG = 21,
    WRD_HEX_DATA = 22,
    WRD_BAR_OFFSET = 23,
    WRD_PAL = 24,
    WRD_PALCHG = 25,
    WRD_PALREV = 26,
    WRD_PATH = 27,
    WRD_PLOAD = 28,
    WRD_REM = 29,
    WRD_REMARK = 30,
    WRD_BAR_SKIP = 31,
    WRD_IGNORED_S = 32,
    WRD_SCROLL = 33,
    WRD_STARTUP = 34,
    WRD_SONG_STOP = 35,
    WRD_TCLS = 36,
    WRD_TON = 37,
    WRD_BAR_WAIT = 38,
    WRD_WMODE = 39,
    // ^-commands
    WRD_E_FONTM = 40,
    WRD_E_FONTP = 41,
    WRD_E_FONTR = 42,
    WRD_E_GSC = 43,
    WRD_E_LINE = 44,
    WRD_E_PAL = 45,
    WRD_E_REGSAVE = 46,
    WRD_E_SCROLL = 47,
    WRD_E_TEXTDOT = 48,
    WRD_E_TMODE = 49,
    WRD_E_TSCRL = 50,
    WRD_E_VCOPY = 51,
    WRD_E_VSGE = 52,
    WRD_E_VSRES = 53,
    WRD_E_XCOPY = 54,
    // internal
    WRD_ARGUMENT = 55,
    WRD_FADESTEP = 56,
    WRD_INKEY_END = 57,
    WRD_LINE_END = 58,
    WRD_MAG_PRELOAD = 59,
    WRD_PLOAD_PRELOAD = 60,
    WRD_SKIP_START = 61,
    WRD_SKIP_END = 62,
};

// The value that marks an argument that was not given; tracers print "*".
constexpr int WRD_NOARG = 0x7fff;
// Values of one command collected for its delivery: the longest command
// (hex data) has 32 arguments and its own value.
constexpr int WRD_MAX_ARGS = 32;

struct wrd_tracer {
    const char* id_name;  // shown by the help text and the open failure
    int id_character;     // selection letter of -W
    int opened;           // 1 between a successful open and close
    int (*open)(mldn_struct* c, char* opts);
    // One complete command: its code, the number of values and the values
    // in order (0..65535 each), the command's own value last.
    void (*apply)(mldn_struct* c, int cmd, int argc, int args[]);
    void (*sherry)(mldn_struct* c, int w1, int w2);
    void (*update_events)(mldn_struct* c);
    int (*start)(mldn_struct* c, int wrd_mode);
    void (*end)(mldn_struct* c);
    void (*close)(mldn_struct* c);
};

// The tracer that shows nothing, letter '-'; the default.
extern wrd_tracer null_wrdt_mode;
// 'd' prints every command as a message; 't' draws on a terminal with ANSI
// escape sequences.
extern wrd_tracer dumb_wrdt_mode;
extern wrd_tracer tty_wrdt_mode;

struct wrd_module {
    int32_t reserved;
    wrd_tracer* wrdt_list[4];  // t, d, -, then none
    wrd_tracer* current_wrdt;  // the tracer in use
    // COLOR values 16..23 are shown by the TTY tracer as colour
    // color_remap[value - 16]; plane_remap is kept for tracers that draw
    // planes.
    int color_remap[8];
    int plane_remap[8];
    // Sherry data blocks addressed by ME_SHERRY indexes: sherry_count pairs
    // of words. Nothing in this system fills it.
    uint16_t* sherry_table;
    int32_t sherry_count;

    // Operation slots.
    int (*import_wrd_file)(mldn_struct* c, const char* song_file_name);
    void (*wrd_init_path)(mldn_struct* c);
    int (*wrd_add_path)(mldn_struct* c, const char* path, int len);
    void (*wrd_add_default_path)(mldn_struct* c, const char* path);
    tf_handle* (*wrd_open_file)(mldn_struct* c, const char* name);
    void (*wrd_midi_event)(mldn_struct* c, int cmd, int arg);
    void (*wrd_sherry_event)(mldn_struct* c, int addr);

    // Reader state (wrd_read.cpp).
    int32_t mimpi_bug_level;      // 1 by default; WRD option "d"
    int32_t mimpi_join_state;     // 0, 2, 3 or 4
    int32_t saved_step;           // step length a WMODE left for its own line, 0 for none
    string_table wrd_option_table;  // texts of -W options that begin with R
    int32_t startup_value;        // -1 before the first token; 0 without @STARTUP
    mblock_list sherry_pool;
    char token[256];              // command: byte 0 the code, the argument text from byte 1
    uint8_t token_kind;           // 0 @-command, 1 ^-command, 2 step, 3 text line, 4 end
    int32_t line_number;
    int32_t time_watermark;       // latest event time emitted (MIMPI emulation)
    int32_t options_parsed;
    char* fallback_file_name;     // option "f"
    char* forced_file_name;       // option "F"
    char line_buffer[272];        // the current line, always ending with a line feed
    int32_t line_pos;             // read position; 0 = start of a line
    string_table wrd_path_table;          // searched for files a script names
    string_table wrd_default_path_table;  // option "p"

    // Delivery of played events.
    int32_t wrd_argc;
    int wrd_args[WRD_MAX_ARGS + 1];
};

wrd_module* new_wrd(mldn_struct* c);
void destroy_wrd(mldn_struct* c, wrd_module* m);

// Reads the script of a song into its event list (the song's file record
// holds its divisions, the list its time signatures). 1 when a script was
// read, 0 when none could be opened.
int import_wrd_file(mldn_struct* c, const char* song_file_name);
// Rebuilds the search path for files a script names: the default paths,
// then the song's archive and directory.
void wrd_init_path(mldn_struct* c);
int wrd_add_path(mldn_struct* c, const char* path, int len);
void wrd_add_default_path(mldn_struct* c, const char* path);
// Opens a file a script names, as a plain file (never a command), through
// the WRD search path; none when nothing opens. Reports nothing.
tf_handle* wrd_open_file(mldn_struct* c, const char* name);
// One played ME_WRD event: -1 empties the collected values; 55 collects one;
// every other code delivers the command with everything collected.
void wrd_midi_event(mldn_struct* c, int cmd, int arg);
void wrd_sherry_event(mldn_struct* c, int addr);
