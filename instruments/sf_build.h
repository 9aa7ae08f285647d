// The SoundFont instrument builder's records: registered font files, their
// preset hash of ready-made sample descriptions, exclusion and order rules,
// and the generator table a zone is combined in.
//
// The road of a font: add_soundfont registers the file (sfbuild.cpp);
// init_sf parses it once (sffile.cpp) and turns every preset zone, combined
// with the zones of the instrument it names, into an sf_sample_entry kept in
// the file's hash (sfbuild_layer.cpp); load_soundfont_inst finds the preset
// and load_from_file makes the instrument, reading the sample data from the
// file (sfbuild_load.cpp).
#pragma once
#include <cstdint>

#include "core/mblock.h"
#include "instruments/instrument.h"
#include "instruments/sf_layer_items.h"
#include "instruments/sffile.h"

struct tf_handle;

constexpr int SF_PRESET_HASH_SIZE = 127;
constexpr int SF_DRUM_BANK = 128;
// Zones of one file that become sample descriptions at most. Real banks
// stay far below; a file that multiplies a few thousand preset zones by as
// many instrument zones would otherwise take the memory and time of the run.
constexpr int32_t SF_MAX_SAMPLE_ENTRIES = 1 << 18;

struct sf_sample_entry {
    sample v;  // the sample as it will be copied into the instrument
    sf_sample_entry* next;
    int32_t data_start;  // byte offset of the data in the file
    int32_t data_bytes;  // bytes to read
    int32_t cutoff_freq; // Hz, 0 = none
    int16_t resonance;   // centibels
    int16_t root_key;
    int16_t tune;  // cents
    int8_t low_key, high_key;
    int32_t vol_attack, vol_hold, vol_sustain, vol_decay, vol_release;
    int32_t mod_attack, mod_hold, mod_sustain, mod_decay, mod_release;
};

struct sf_preset_entry {
    int32_t preset;
    int32_t bank;     // 128 = drum preset
    int32_t keynote;  // drum key, -1 for melodic presets
    int32_t name_index;
    int32_t sample_count;
    int32_t order;
    sf_sample_entry* sample_list;  // sorted by data_start
    sf_sample_entry* sample_tail;  // last of the list
    sf_preset_entry* next;
};

struct sf_exclude_entry {
    int32_t preset;  // -1 any
    int32_t bank;
    int32_t keynote;  // -1 any
    sf_exclude_entry* next;
};

struct sf_order_entry {
    int32_t preset;  // -1 any
    int32_t bank;
    int32_t keynote;  // -1 any
    int32_t order;
    sf_order_entry* next;
};

struct SFInsts {
    tf_handle* file;  // null while closed
    char* file_name;  // "~" expanded; null = dead entry (removed or failed)
    int8_t def_order;
    int8_t def_cutoff_allowed;
    int8_t def_resonance_allowed;
    uint16_t version, minor_version;
    int32_t sample_position;
    int32_t sample_size;
    sf_preset_entry* preset_hash[SF_PRESET_HASH_SIZE];
    int32_t preset_name_count;
    char** preset_names;
    sf_exclude_entry* exclude_list;
    sf_order_entry* order_list;
    SFInsts* next;
    double amp_tune;
    int32_t sample_entry_count;  // made by the build so far
    mblock_list pool;  // the name, the rules, the preset and sample entries
    // The configuration line that registered the file ("FILE:LINE" or -x
    // "TEXT"), in the pool; null when none did (a %font entry's file).
    const char* origin;
};

// The generators of one zone being combined.
struct layer_table {
    int16_t val[SF_GENERATOR_COUNT];
    uint8_t set[SF_GENERATOR_COUNT];  // 0 unset, 1 global zone or merged, 2 the zone itself
};

// Attenuation in centibels (0..960) to amplitude.
extern const double* const cb_to_amp_table;

// Registry (sfbuild.cpp).
SFInsts* find_soundfont(mldn_struct* c, const char* name);
SFInsts* new_soundfont(mldn_struct* c, const char* name);
void end_soundfont(mldn_struct* c, SFInsts* sf);
bool is_excluded(const SFInsts* sf, int bank, int preset, int keynote);
int is_ordered(const SFInsts* sf, int bank, int preset, int keynote);
unsigned sf_preset_hash(int bank, int preset, int keynote);
// Parses the file and fills the preset hash; ends the entry, and returns
// false after an error that names the file (and the configuration line that
// registered it), when the file cannot be opened, is not a SoundFont or holds
// no preset that can be played. Built entries have preset names.
bool init_sf(mldn_struct* c, SFInsts* sf);
bool is_built(const SFInsts* sf);

// Zone combination (sfbuild_layer.cpp).
void load_font(mldn_struct* c, SFInsts* entry, soundfont_data* sf, int pridx);
void merge_table(const SFInsts* entry, layer_table* dst, const layer_table* src);
// Fills a sample entry from a combined zone; false when the zone cannot be
// played (its data lie outside the sample chunk).
bool make_info(mldn_struct* c, SFInsts* entry, const soundfont_data* sf, sf_sample_entry* vp, const layer_table* tbl);

// Lookup and loading (sfbuild_load.cpp).
instrument* try_load_soundfont(mldn_struct* c, SFInsts* sf, int order, int bank, int preset, int keynote);
instrument* load_from_file(mldn_struct* c, SFInsts* sf, sf_preset_entry* pe);
