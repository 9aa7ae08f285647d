// The instrument library's module object: tone banks and drum sets as the
// configuration describes them, the default instrument, the special patches
// of tracker modules, loader options, the GUS-patch cache, instrument maps,
// the SoundFont registry heads and the sample-file importers.
//
// The records `instrument`, `sample` and `special_patch` belong to the
// instrument loader (instruments/instrument.h); this header uses them by
// pointer only.
#pragma once
#include <cstdint>

#include "core/context.h"
#include "core/mblock.h"
#include "instruments/instmap.h"

struct instrument;
struct sample;
struct special_patch;
struct quantity_value;
struct instrument_cache_entry;
struct SFInsts;  // one registered SoundFont file (instruments/sffile.*)

// Markers an entry's `instrument` may hold instead of a pointer.
inline instrument* const magic_instrument_pending = reinterpret_cast<instrument*>(static_cast<intptr_t>(-1));
inline instrument* const magic_instrument_error = reinterpret_cast<instrument*>(static_cast<intptr_t>(-2));
inline bool is_magic_instrument(const instrument* ip) {
    return ip == magic_instrument_pending || ip == magic_instrument_error;
}

constexpr int MAX_BANKS = 128;
constexpr int NSPECIAL_PATCH = 256;
constexpr int INSTRUMENT_HASH_SIZE = 128;
constexpr int NUM_DEFAULT_PROGRAMS = 32;  // one per channel

// The `source` of a tone-bank element.
enum tone_source : uint8_t {
    source_patch = 0,   // GUS patch (by name)
    source_font = 1,    // "%font file bank preset [key]"
    source_sample = 2,  // "%sample file"
};

// One program of a tone bank or one key of a drum set.
struct tone_bank_element {
    char* name;     // patch, SoundFont or sample file; null = no name
    char* comment;  // shown for the entry
    ::instrument* instrument;  // loaded; null, magic_instrument_pending or magic_instrument_error
    int8_t note;            // -1 none
    int8_t pan;             // 0..127, -1 none
    int8_t strip_loop;      // 1 strip, 0 keep, -1 default
    int8_t strip_envelope;  // 1 strip, 0 keep, -1 default
    int8_t strip_tail;      // 1 cut after the loop, -1 default
    int8_t timeout;         // seconds; 0 none
    int8_t font_preset;
    int8_t font_keynote;  // -1 none
    int8_t legato;
    int8_t tva_level;  // -1 unset
    uint8_t font_bank;
    uint8_t source;  // tone_source
    int16_t amp;     // percent, -1 automatic
    int32_t tune_count;
    float* tune_values;  // semitones per sample index
    int32_t envelope_rate_count;
    int32_t envelope_offset_count;
    int32_t** envelope_rate_sets;    // per sample: 6 rates, negative = leave alone
    int32_t** envelope_offset_sets;  // per sample: 6 levels, negative = leave alone
    int32_t tremolo_count;
    int32_t vibrato_count;
    quantity_value** tremolo_sets;  // per sample: sweep, rate, depth (3 values)
    quantity_value** vibrato_sets;
    // The configuration line that defined the entry ("FILE:LINE" or -x
    // "TEXT"), for the message when its file cannot be loaded; it lives in
    // the instrument module's origin_pool (copies share it), or is null.
    const char* origin;
};

struct tone_bank {
    tone_bank_element tone[128];
    alternate_assign* alternate_assign_list;  // drum sets: newest group first
};

// One importer of sample files (WAV, AIFF); the table ends with an entry
// whose extension is null.
struct sample_importer {
    char* extension;                                     // compared without case
    int (*discriminant)(mldn_struct* c, char* sample_file);  // 0 = this kind; may be null
    int (*load)(mldn_struct* c, char* sample_file, instrument* inst);  // 0 ok, -1 unusable, else not this kind
    int32_t tried;
};

struct instrum_module {
    int32_t reserved;
    tone_bank* tonebank[MAX_BANKS];  // slot 0 = &builtin_tonebank
    tone_bank* drumset[MAX_BANKS];   // slot 0 = &builtin_drumset
    instrument* default_instrument;
    special_patch* special_patches[NSPECIAL_PATCH];
    int32_t default_program[NUM_DEFAULT_PROGRAMS];  // -1 = the default instrument
    int32_t antialiasing_allowed;                   // -a
    int32_t fast_decay;                             // -f, 0 or 1

    // SoundFonts.
    SFInsts* (*add_soundfont)(mldn_struct* c, const char* sf_file, int sf_order, int sf_cutoff, int sf_resonance,
                              int amp);
    void (*remove_soundfont)(mldn_struct* c, const char* sf_file);
    int (*init_load_soundfont)(mldn_struct* c);  // the number of fonts that failed
    instrument* (*load_soundfont_inst)(mldn_struct* c, int order, int bank, int preset, int keynote);
    instrument* (*extract_soundfont)(mldn_struct* c, const char* sf_file, int bank, int preset, int keynote);
    int (*exclude_soundfont)(mldn_struct* c, int bank, int preset, int keynote);
    int (*order_soundfont)(mldn_struct* c, int bank, int preset, int keynote, int order);
    char* (*soundfont_preset_name)(mldn_struct* c, int bank, int preset, int keynote, char** sndfile);
    // Banks and loading.
    int (*load_missing_instruments)(mldn_struct* c, int* rc);
    void (*free_instruments)(mldn_struct* c, int reload_default_inst);
    void (*free_special_patch)(mldn_struct* c, int id);
    int (*set_default_instrument)(mldn_struct* c, const char* name);
    void (*clear_magic_instruments)(mldn_struct* c);
    instrument* (*load_instrument)(mldn_struct* c, int dr, int b, int prog);
    void (*alloc_instrument_bank)(mldn_struct* c, int dr, int bk);
    // Maps and alternate assignment.
    int (*instrument_map)(mldn_struct* c, int map_id, int* bank, int* prog);
    void (*set_instrument_map)(mldn_struct* c, int map_id, int set_from, int elem_from, int set_to, int elem_to);
    void (*free_instrument_map)(mldn_struct* c);
    alternate_assign* (*add_altassign_string)(mldn_struct* c, alternate_assign* old, char** params, int n);
    alternate_assign* (*find_altassign)(mldn_struct* c, alternate_assign* altassign, int note);
    void (*free_instrument)(mldn_struct* c, instrument* ip);

    char* default_patch_name_ref;  // the "default" line's patch name (start-up's buffer)
    int32_t progbase;              // added to program numbers in configuration lines
    int32_t modify_release;        // -R, ms; 0 = off
    instrument* (*extract_sample_file)(mldn_struct* c, const char* sample_file);
    // Before an entry of a bank loads, song input brings its user drum sets
    // and instruments (GS banks 64 and 65) up to date; song input stands
    // above this floor and fills the slot when it is built (null: nothing).
    void (*refresh_user_entry)(mldn_struct* c, int dr, int bank, int prog);

    instrument_cache_entry* instrument_cache[INSTRUMENT_HASH_SIZE];
    tone_bank builtin_tonebank;  // bank 0, never freed
    tone_bank builtin_drumset;   // drum set 0, never freed
    instrument_map_entry* instrument_maps[NUM_INST_MAP][MAX_BANKS];
    const char* default_instrument_name;  // the caller's text, kept by set_default_instrument
    SFInsts* soundfont_list;
    SFInsts* current_soundfont;
    sample_importer sample_importers[3];
    mblock_list origin_pool;  // the entries' origin texts, until the configuration is freed
    // Entries with a file name whose instrument could not be loaded, counted
    // over the run; the song flow compares it before and after a song's
    // loading.
    int32_t named_load_failures;
};

instrum_module* new_instrum(mldn_struct* c);
void destroy_instrum(mldn_struct* c, instrum_module* m);

// Bank operations (instrument loading).
int load_missing_instruments(mldn_struct* c, int* rc);
void free_instruments(mldn_struct* c, int reload_default_inst);
// Every instrument the module holds, the default instrument and the special
// patches included (at the end of the run).
void free_all_instruments(mldn_struct* c);
void free_special_patch(mldn_struct* c, int id);
int set_default_instrument(mldn_struct* c, const char* name);
void clear_magic_instruments(mldn_struct* c);
instrument* load_instrument(mldn_struct* c, int dr, int b, int prog);
void alloc_instrument_bank(mldn_struct* c, int dr, int bk);
void free_instrument(mldn_struct* c, instrument* ip);
char* soundfont_preset_name(mldn_struct* c, int bank, int preset, int keynote, char** sndfile);
instrument* extract_sample_file(mldn_struct* c, const char* sample_file);
// Sample-file importers of the table.
int import_wave_discriminant(mldn_struct* c, char* sample_file);
int import_wave_load(mldn_struct* c, char* sample_file, instrument* inst);
int import_aiff_discriminant(mldn_struct* c, char* sample_file);
int import_aiff_load(mldn_struct* c, char* sample_file, instrument* inst);
// Set-up hook of the SoundFont builder; its state is soundfont_list and
// current_soundfont above.
void new_init_sndfont(mldn_struct* c);

// Bank-entry helpers used by the configuration reader and the user drum sets.
// Frees everything an entry owns (name, comment, option arrays) and zeroes it;
// the instrument is not touched.
void free_tone_bank_element(mldn_struct* c, tone_bank_element* elm);
