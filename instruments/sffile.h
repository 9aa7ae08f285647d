// SoundFont 2 and SBK banks: the file parser and the instrument builder.
//
// The parser (sffile.cpp) reads the chunk structure of a RIFF "sfbk" file
// into a soundfont_data record: presets and instruments with their zones
// ("layers") as raw generator lists, and the sample headers. It reads no
// sample data and interprets no generator; the builder (sfbuild*.cpp) does.
#pragma once
#include <cstdint>

#include "core/context.h"

struct instrument;
struct tf_handle;
// The registry's record of one font file (defined in instruments/sf_build.h).
struct SFInsts;
using soundfont_entry = SFInsts;

constexpr int SF_NAME_LEN = 20;  // name fields of the file, NUL included

struct sf_generator {
    uint16_t oper;
    int16_t amount;  // key and velocity ranges: low byte lower bound, high byte upper
};

struct sf_layer {
    int32_t generator_count;
    sf_generator* generators;
};

struct sf_preset_header {
    char name[SF_NAME_LEN];
    uint16_t zone_index;
    int32_t layer_count;
    sf_layer* layers;
    uint16_t preset;
    uint16_t bank;
};

struct sf_instrument_header {
    char name[SF_NAME_LEN];
    uint16_t zone_index;
    int32_t layer_count;
    sf_layer* layers;
};

constexpr uint16_t SF_SAMPLE_MONO = 1;
constexpr uint16_t SF_SAMPLE_RIGHT = 2;
constexpr uint16_t SF_SAMPLE_LEFT = 4;
constexpr uint16_t SF_SAMPLE_LINKED = 8;
constexpr uint16_t SF_SAMPLE_ROM = 0x8000;

struct sf_sample_header {
    char name[SF_NAME_LEN];
    uint32_t start, end, loop_start, loop_end;  // samples from the start of "smpl"
    uint32_t sample_rate;
    uint8_t original_key;
    int8_t pitch_correction;  // cents
    uint16_t sample_link;
    uint16_t sample_type;
    // Filled by correct_samples.
    int32_t size;       // samples to read
    int32_t loop_shot;  // samples that may be read beyond end
};

struct soundfont_data {
    char* name;
    uint16_t version, minor_version;
    int32_t sample_position;  // file offset of the "smpl" data
    int32_t sample_size;      // bytes
    int32_t info_position, info_size;
    int32_t preset_count;
    sf_preset_header* presets;
    int32_t sample_count;
    sf_sample_header* samples;
    int32_t instrument_count;
    sf_instrument_header* instruments;
    int32_t truncated;  // the file ends before its RIFF chunk does
};

// Zone and generator tables of one level (presets or instruments), kept only
// while a file is parsed.
struct sf_scratch_table {
    int32_t bag_count;
    uint16_t* bags;  // generator index of each zone
    int32_t generator_count;
    sf_generator* generators;
    int32_t have_bags, have_generators;  // the chunk was present (even if empty)
};

struct sffile_module {
    int32_t reserved;
    int (*load_soundfont)(mldn_struct* c, soundfont_data* sf, tf_handle* fd);
    void (*free_soundfont)(mldn_struct* c, soundfont_data* sf);
    void (*correct_samples)(mldn_struct* c, soundfont_data* sf);
    sf_scratch_table preset_table;
    sf_scratch_table instrument_table;
};

sffile_module* new_sffile(mldn_struct* c);
void destroy_sffile(mldn_struct* c, sffile_module* m);

// 0, or -1 when the file is not a RIFF "sfbk" file. A truncated or damaged
// file is read as far as it goes; what was read stays, and a file that ends
// before its RIFF chunk does is marked truncated.
int load_soundfont(mldn_struct* c, soundfont_data* sf, tf_handle* fd);
void free_soundfont(mldn_struct* c, soundfont_data* sf);
// Works out size and loop_shot of every sample header; shifts SBK loops.
void correct_samples(mldn_struct* c, soundfont_data* sf);
// Converts an SBK generator amount into SoundFont 2 units.
int sbk_to_sf2(int oper, int amount);

// The registry of fonts, filled by the configuration reader.
SFInsts* add_soundfont(mldn_struct* c, const char* sf_file, int sf_order, int sf_cutoff, int sf_resonance,
                       int amp);
void remove_soundfont(mldn_struct* c, const char* sf_file);
int exclude_soundfont(mldn_struct* c, int bank, int preset, int keynote);
int order_soundfont(mldn_struct* c, int bank, int preset, int keynote, int order);
// Builds every registered font not built yet; returns how many could not be
// opened or hold nothing that can be played (each reported with the file and
// the configuration line that named it).
int init_load_soundfont(mldn_struct* c);
// Remembers the configuration line that registered the font ("FILE:LINE" or
// -x "TEXT"), for the messages about the file.
void set_soundfont_origin(mldn_struct* c, SFInsts* sf, const char* origin);
instrument* load_soundfont_inst(mldn_struct* c, int order, int bank, int preset, int keynote);
instrument* extract_soundfont(mldn_struct* c, const char* sf_file, int bank, int preset, int keynote);
void free_soundfonts(mldn_struct* c);
