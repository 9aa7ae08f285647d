// Builds tracker-module files for tests and shows loaded modules as text.
//
// `module_bytes` is the byte-level builder every format's writer uses
// (numbers in either byte order, fixed-width text, patching a value at an
// offset once a later size is known). Each format gets a small struct of
// its own below with a `bytes()` that lays the file out; a new format adds
// its struct here and its layout in module_writer.cpp (or in a file
// module_writer_<format>.cpp next to it).
//
// `load_module_bytes` loads such bytes through ML_Load from memory, and
// `dump_uni_module` / `track_rows` turn the result into text for checks.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"

struct uni_module;

class module_bytes {
public:
    module_bytes& u8(int v);
    module_bytes& be16(uint32_t v);
    module_bytes& le16(uint32_t v);
    module_bytes& be32(uint32_t v);
    module_bytes& le32(uint32_t v);
    // The text cut or padded with zero bytes to `width`.
    module_bytes& text(std::string_view s, size_t width);
    module_bytes& raw(std::string_view s);
    module_bytes& zeros(size_t n);
    module_bytes& fill(size_t n, int value);
    // Overwrites bytes already written.
    void put_le16(size_t at, uint32_t v);
    void put_le32(size_t at, uint32_t v);
    void put_be16(size_t at, uint32_t v);
    void put_be32(size_t at, uint32_t v);
    size_t size() const { return bytes.size(); }

    std::string bytes;
};

// ------------------------------------------------------------------- MOD

struct mod_cell {
    int period = 0;  // Amiga period, 0 = no note
    int sample = 0;  // 1..31, 0 = none
    int effect = 0;  // 0..15
    int param = 0;
};

struct mod_sample {
    std::string name;
    std::vector<int8_t> data;  // the sample's bytes (an even count is what the format holds)
    int finetune = 0;
    int volume = 64;        // the whole volume byte
    int loop_start = 0;     // words
    int loop_length = 0;    // words; 0 or 1 = no loop
    int length_words = -1;  // the length field; -1 = data.size() / 2
};

// The 31-instrument MOD (with a signature at 1080) and, with
// `fifteen_samples`, the Soundtracker layout without one.
struct mod_file {
    std::string title;
    std::string signature = "M.K.";
    int channels = 4;  // pattern width in cells; the signature names it for the reader
    std::vector<mod_sample> samples;  // missing ones are empty
    std::vector<int> orders;
    int song_length = -1;  // -1 = orders.size()
    int restart = 0x7F;
    bool fifteen_samples = false;
    // Patterns to write; -1 = one more than the highest order.
    int pattern_count = -1;
    // Cells by pattern, row and channel; patterns not touched are empty.
    mod_cell& cell(int pattern, int row, int channel);
    std::string bytes() const;

    std::vector<std::vector<mod_cell>> patterns;
};

// A signed 8-bit ramp of n bytes, for sample data that shows its order.
std::vector<int8_t> ramp_data(size_t n);

// ------------------------------------------------------------- loading

// Loads the bytes from a memory stream through ML_Load (32 channels, no
// extra orders); none when the library refuses them (see ML_errno).
uni_module* load_module_bytes(mldn_struct* c, const std::string& bytes);
// The title ML_LoadTitle gives for the bytes ("" for none).
std::string module_title_bytes(mldn_struct* c, const std::string& bytes);

// The module as text: names, counts, flags, positions, per sample its
// length, loop, flags, rate and volume, and the first `rows` rows of every
// track of the first pattern played.
std::string dump_uni_module(const uni_module* m, int rows = 4);
// Rows 0..rows-1 of a track, each as its opcodes ("note 24 instrument 0").
std::vector<std::string> track_rows(mldn_struct* c, uint8_t* track, int rows);
// The name of a UNI opcode ("pt_c", "note", ...).
const char* uni_opcode_name(int opcode);
