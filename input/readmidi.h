// Song input: the event list, the song-file readers, grooming into the
// played event array, and the song information records.
//
// A reader calls readmidi_read_init, then for each track readmidi_set_track
// and readmidi_add_event / readmidi_add_ctl_event / readmidi_make_string_event
// in any time order; read_midi_file then grooms the list into a flat array in
// output-sample time ending with ME_EOT.
#pragma once
#include <cstdint>

#include "core/context.h"
#include "core/mblock.h"
#include "core/strtab.h"
#include "input/midi_event.h"

struct midi_file_info;
struct tf_handle;
struct url_stream;

// An event list holds at most this many nodes, the head included.
constexpr int32_t MAX_MIDI_EVENT = 0xfffff;
// A string table holds at most this many texts, the empty one included.
constexpr uint32_t MAX_EVENT_STRINGS = 32766;
// Bytes of text the string table of one song keeps: texts beyond them are
// dropped as they are when the table is full.
constexpr int64_t MAX_EVENT_STRING_BYTES = 16 << 20;
// Bytes kept of any one text of a song file; the rest is passed over.
constexpr int32_t MAX_SONG_TEXT = 65536;
constexpr int MAX_NOTE_STEP_TIMESIGS = 256;

// One node of the time-sorted event list. Nodes come from event_list_pool
// and are released all at once.
struct midi_event_node {
    midi_event event;
    midi_event_node* next;  // toward later times
    midi_event_node* prev;
};

// System modes.
enum system_mode_id { DEFAULT_SYSTEM_MODE = 0, GM_SYSTEM_MODE = 1, GS_SYSTEM_MODE = 2, XG_SYSTEM_MODE = 3 };

// Kinds of song file (midi_file_info::file_type).
enum midi_file_type {
    IS_ERROR_FILE = -1,
    IS_OTHER_FILE = 0,
    IS_SMF_FILE = 101,
    IS_MCP_FILE = 201,
    IS_RCP_FILE = 202,
    IS_R36_FILE = 203,
    IS_G18_FILE = 204,
    IS_G36_FILE = 205,
    IS_MOD_FILE = 700,
    IS_MFI_FILE = 800,
};

struct readmidi_module {
    int32_t reserved;
    uint32_t quiet_channels;             // bit c: channel events of c are dropped while grooming
    midi_file_info* current_file_info;   // the file being read or played
    int32_t trace_text_meta;             // 1: SMF text events become string events
    int32_t default_manufacturer_id;     // for files without a valid id
    int32_t system_manufacturer_id;      // when set, decides the system mode alone
    int32_t ignore_track_errors;         // a failing track ends the reading without failing the file
    int32_t event_limit_reached;         // set once an event was refused at the limit
    int32_t wrd_mode;                    // 1 when a WRD script was loaded for the current song
    int32_t system_mode;                 // system_mode_id; carries over from song to song
    double tempo_ratio;                  // factor on every tempo while grooming

    // Operation slots.
    void (*readmidi_read_init)(mldn_struct* c);
    int32_t (*readmidi_set_track)(mldn_struct* c, int trackno, int rewindp);
    void (*readmidi_add_event)(mldn_struct* c, const midi_event* newev);
    void (*readmidi_add_ctl_event)(mldn_struct* c, int32_t at, int ch, int control, int val);
    int (*parse_sysex_event)(mldn_struct* c, const uint8_t* m, int32_t len, midi_event* ev);
    int (*parse_sysex_event_multi)(mldn_struct* c, const uint8_t* m, int32_t len, midi_event* evm);
    int (*convert_midi_control_change)(mldn_struct* c, int chn, int type, int val, midi_event* ev);
    char* (*readmidi_make_string_event)(mldn_struct* c, int type, const char* string, midi_event* ev, int cnv);
    midi_event* (*read_midi_file)(mldn_struct* c, tf_handle* tf, int32_t* count, int32_t* sp, const char* file_name);
    midi_file_info* (*get_midi_file_info)(mldn_struct* c, const char* filename, int newp);
    midi_file_info* (*new_midi_file_info)(mldn_struct* c, const char* filename);
    void (*free_all_midi_file_info)(mldn_struct* c);
    int (*check_midi_file)(mldn_struct* c, const char* filename);
    char* (*get_midi_title)(mldn_struct* c, const char* filename);
    tf_handle* (*open_midi_file)(mldn_struct* c, const char* name, int decompress, int noise_mode);
    int (*midi_file_save_as)(mldn_struct* c, const char* name, const char* save_as);
    char* (*event2string)(mldn_struct* c, int id);
    void (*change_system_mode)(mldn_struct* c, int mode);
    int (*get_default_mapID)(mldn_struct* c, int ch);
    int (*dump_current_timesig)(mldn_struct* c, midi_event* codes, int maxlen);
    void (*recompute_delay_status)(mldn_struct* c);
    void (*set_delay_macro)(mldn_struct* c, int macro);
    void (*recompute_chorus_status)(mldn_struct* c);
    void (*set_chorus_macro)(mldn_struct* c, int macro);
    void (*recompute_reverb_status)(mldn_struct* c);
    void (*set_reverb_macro)(mldn_struct* c, int macro);
    void (*recompute_eq_status)(mldn_struct* c);
    void (*set_insertion_effect_default_parameter)(mldn_struct* c);
    void (*recompute_insertion_effect)(mldn_struct* c);
    void (*recompute_userdrum)(mldn_struct* c, int bank, int prog);
    void (*free_userdrum)(mldn_struct* c);
    void (*recompute_userinst)(mldn_struct* c, int bank, int prog);
    void (*free_userinst)(mldn_struct* c);
    void (*init_channel_layer)(mldn_struct* c, int ch);
    void (*add_channel_layer)(mldn_struct* c, int to_ch, int from_ch);
    void (*remove_channel_layer)(mldn_struct* c, int ch);
    // The tracker front end's services, which the reader relies on; the
    // front end stands above song input and fills them when it is built
    // (new_mod): the module type of a file name (0 when it is not a module),
    // loading a module into the event list (0 on success; 1 when no module
    // loader knows the file, which may then be a song of another kind; 2
    // when a loader knew it and refused it, the reason printed) and its
    // title (a new string, safe_malloc, that the caller frees).
    int (*get_module_type)(mldn_struct* c, const char* fn);
    int (*load_module_file)(mldn_struct* c, tf_handle* tf, int mod_type);
    char* (*get_module_title)(mldn_struct* c, tf_handle* tf, int mod_type);

    // The channels that use GS drum map 1 and drum map 2.
    uint8_t gs_rhythm_part[2];

    // The event list of the song being read.
    midi_event_node* event_list_head;
    midi_event_node* event_list_cursor;  // node after which the last insertion happened
    int32_t event_count;                 // nodes, head included
    mblock_list event_list_pool;
    string_table event_string_table;     // texts of string events; first byte = event type

    int32_t current_track;
    int32_t karaoke_format;              // 0, 1 "@KMIDI" seen, 2 in track 2, 3 beyond
    int32_t karaoke_title_seen;

    midi_file_info* midi_file_info_list;  // newest first

    // After a successful read: the string table as one array.
    char** event_string_array;
    int32_t event_string_count;

    // Time signatures the note steps follow: tick in time, numerator in a,
    // denominator in b.
    midi_event note_step_timesigs[MAX_NOTE_STEP_TIMESIGS];

    int32_t smf_port;  // port of the SMF track being read

    // Samples per tick in 16.16: whole part and fraction.
    int32_t samples_per_tick;
    int32_t sample_correction;

    // User drum sets and instruments (kept by their own code).
    void* userdrum_first;
    void* userdrum_last;
    void* userinst_first;
    void* userinst_last;

    // Readers stored here (never called through).
    int (*read_rcp_file)(mldn_struct* c, tf_handle* tf, char* magic0, const char* fn);
    // The RCP song being read: set by its header, read by its tracks.
    uint8_t rcp_user_exclusive[8][24];  // message templates
    int32_t rcp_tempo;                  // beats per minute
    int32_t rcp_key;                    // 0..31
    int32_t rcp_play_bias;              // semitones, added to every track's key offset
    char rcp_cmd_text[16];              // the text rcp_cmd_name returns for a note
    int (*read_mfi_file)(mldn_struct* c, tf_handle* tf);
    char* (*get_mfi_file_title)(mldn_struct* c, tf_handle* tf);

    // Tracks laid over each other from tick 0. While track_runs_on is set,
    // every track begun with rewind goes into a run of its own: a sorted
    // list behind a sentinel node (time 0, counted nowhere) whose prev field
    // links to the sentinel of the run before. readmidi_merge_tracks merges
    // the runs into the event list pairwise, in log2(runs) passes over the
    // events, so a song of many tracks costs no walk over the tracks before
    // each one.
    int32_t track_runs_on;
    midi_event_node* last_run;

    int32_t text_cut_said;  // a text of the file being read was cut (said once)
    int32_t text_budget_said;  // texts past the song's text budget were dropped (said once)
    int64_t event_text_bytes;  // bytes kept in event_string_table

    // --- Option fields added by start-up (keep at the end). ---
};

readmidi_module* new_readmidi(mldn_struct* c);
void destroy_readmidi(mldn_struct* c, readmidi_module* m);

// Event list.
void readmidi_read_init(mldn_struct* c);
int32_t readmidi_set_track(mldn_struct* c, int trackno, int rewindp);
void readmidi_add_event(mldn_struct* c, const midi_event* newev);
void readmidi_add_ctl_event(mldn_struct* c, int32_t at, int ch, int control, int val);
// Stores the text and fills ev (time 0, the type, index in a and b). Returns
// the stored copy (first byte = type) or null when the table is full.
char* readmidi_make_string_event(mldn_struct* c, int type, const char* string, midi_event* ev, int cnv);
// The same for 64 bytes of GS display data, stored as 128 hex digits.
char* readmidi_make_lcd_event(mldn_struct* c, int type, const uint8_t* data, midi_event* ev);
void free_midi_list(mldn_struct* c);
// Runs of rewound tracks (see track_runs_on): begin collecting them, and
// merge them into the event list (a no-op when none are pending). The
// merged list is what inserting every event into it would have given:
// sorted by time, and at equal times in the order the events were added.
void readmidi_begin_track_runs(mldn_struct* c);
void readmidi_merge_tracks(mldn_struct* c);

// The text of a string event (its first byte is the carrying event's type),
// or none.
char* event2string(mldn_struct* c, int id);

// The controller map: fills ev from a control change; 0 when the controller
// makes no event.
int convert_midi_control_change(mldn_struct* c, int chn, int type, int val, midi_event* ev);

// Channel layers in the player's channel records.
void init_channel_layer(mldn_struct* c, int ch);
void add_channel_layer(mldn_struct* c, int to_ch, int from_ch);
void remove_channel_layer(mldn_struct* c, int ch);

// Song files: recognition and the Standard MIDI File reader.
// Reads a named, opened song into the groomed array (caller frees it) with
// its event count (ME_EOT included) and length in samples; null on failure.
midi_event* read_midi_file(mldn_struct* c, tf_handle* tf, int32_t* count, int32_t* sp, const char* file_name);
// The same for a song named by its file: opens it (through its cached copy
// when it has one), reads it and closes it.
midi_event* read_midi_file_named(mldn_struct* c, const char* name, int32_t* count, int32_t* total_samples);
int read_smf_file(mldn_struct* c, tf_handle* tf);
int read_smf_track(mldn_struct* c, tf_handle* tf, int trackno, int rewindp);
// Variable-length quantity: -1 at end of data, -2 when longer than 4 bytes.
int32_t getvl(mldn_struct* c, tf_handle* tf);
// Meta events 0x58 and 0x59 of the given length at a tick.
void smf_time_signature(mldn_struct* c, int32_t at, tf_handle* tf, int len);
void smf_key_signature(mldn_struct* c, int32_t at, tf_handle* tf, int len);
// Reads a text, prints it after the label, returns a copy (caller frees)
// when allocp is set.
char* dumpstring(mldn_struct* c, int type, int32_t len, const char* label, int allocp, tf_handle* tf);
// Trims a text in place: leading blanks skipped, blank runs made one space,
// one trailing space removed. Returns the first kept character.
char* fix_string(mldn_struct* c, char* s);
char* add_karaoke_title(mldn_struct* c, char* s1, const char* s2);

// Grooming.
midi_event* groom_list(mldn_struct* c, int32_t divisions, int32_t* eventsp, int32_t* samplesp);
void insert_note_steps(mldn_struct* c);
int dump_current_timesig(mldn_struct* c, midi_event* codes, int maxlen);
void move_channels(mldn_struct* c, int* chidx);
void compute_sample_increment(mldn_struct* c, int32_t tempo, int32_t divisions);
void change_system_mode(mldn_struct* c, int mode);
int get_default_mapID(mldn_struct* c, int ch);

// Song information.
midi_file_info* get_midi_file_info(mldn_struct* c, const char* filename, int newp);
midi_file_info* new_midi_file_info(mldn_struct* c, const char* filename);
void free_all_midi_file_info(mldn_struct* c);
int check_midi_file(mldn_struct* c, const char* filename);
char* get_midi_title(mldn_struct* c, const char* filename);
tf_handle* open_midi_file(mldn_struct* c, const char* name, int decompress, int noise_mode);
int midi_file_save_as(mldn_struct* c, const char* name, const char* save_as);

// The readers of the other song formats, called once the first four bytes
// (given to the RCP reader as magic0) have been read. Both return 0 on
// success. The RCP reader may put a cache stream in place of tf->url when
// the stream cannot seek.
int read_rcp_file(mldn_struct* c, tf_handle* tf, char* magic0, const char* fn);
int read_mfi_file(mldn_struct* c, tf_handle* tf);
// From a stream just after "melo": a new copy (safe_malloc) of the title, or
// none.
char* get_mfi_file_title(mldn_struct* c, tf_handle* tf);
// WRD hook: loads the script that goes with a song; returns the WRD mode.
int import_wrd_file(mldn_struct* c, const char* fn);

// User drum sets and instruments, reset at every song.
void init_userdrum(mldn_struct* c);
void init_userinst(mldn_struct* c);
void recompute_userdrum(mldn_struct* c, int bank, int prog);
void free_userdrum(mldn_struct* c);
void recompute_userinst(mldn_struct* c, int bank, int prog);
void free_userinst(mldn_struct* c);
