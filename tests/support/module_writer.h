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
// extra orders); none when the library refuses them, with the reason in
// *error when given.
uni_module* load_module_bytes(mldn_struct* c, const std::string& bytes, int* error = nullptr);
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

// ------------------------------------------------------------------- S3M

// A cell; 255 (and instrument 0) mean "not present", as in the file.
struct s3m_cell {
    int note = 255;  // octave << 4 | semitone, 254 = note cut
    int instrument = 0;
    int volume = 255;
    int command = 255;  // 1 = A ...
    int info = 0;
};

struct s3m_sample {
    std::string name;
    std::string data;  // the bytes as stored
    int length = -1;   // frames; -1 = from data (halved for 16-bit)
    int loop_start = 0;
    int loop_end = 0;
    int volume = 64;
    int flags = 0;  // bit 0 loop, bit 1 stereo, bit 2 16-bit
    uint32_t c4_rate = 8363;
    bool mark = true;  // "SCRS"
};

struct s3m_file {
    std::string title;
    uint16_t tracker = 0x1320;
    uint16_t flags = 0;
    uint16_t sample_format = 2;  // 1 signed, 2 unsigned
    int global_volume = 64;
    int speed = 6;
    int tempo = 125;
    int master_volume = 0xb0;  // bit 7 stereo, the mixing level below
    uint8_t settings[32];  // channel settings; the constructor enables 0..15 (left, right, ...)
    bool pan_table = false;
    uint8_t pan[32] = {};
    std::vector<int> orders;
    std::vector<s3m_sample> samples;
    int pattern_count = -1;  // -1 = patterns touched, at least one
    // Packed patterns given as they are stored (after the length word).
    std::vector<std::pair<int, std::string>> raw_patterns;

    s3m_file();
    s3m_cell& cell(int pattern, int row, int channel);
    std::string bytes() const;

    std::vector<std::vector<s3m_cell>> patterns;  // 64 rows x 32 channels each
};

// ------------------------------------------------------------------- XM

struct xm_cell {
    int note = 0;  // 1..96, 97 key off
    int instrument = 0;
    int volume = 0;  // volume column byte
    int effect = 0;
    int param = 0;
};

struct xm_pattern {
    int rows = 64;
    std::vector<xm_cell> cells;  // rows x channels
    // Given as stored (after the header); the header's packed size follows it.
    std::string raw;
    bool use_raw = false;
};

struct xm_sample {
    std::string name;
    std::vector<int16_t> values;  // frames; 8-bit samples keep -128..127
    bool sixteen = false;
    int loop_type = 0;  // 0 none, 1 forward, 2 ping-pong
    uint32_t loop_start = 0;   // frames
    uint32_t loop_length = 0;  // frames
    int volume = 64;
    int finetune = 0;
    int panning = 128;
    int relative_note = 0;
    int reserved = 0;  // the byte after the relative note
};

struct xm_envelope_def {
    std::vector<std::pair<int, int>> points;  // (tick, value)
    int count = -1;  // stored point count; -1 = points.size()
    int sustain = 0, loop_start = 0, loop_end = 0;
    int type = 0;  // bit 0 on, bit 1 sustain, bit 2 loop
};

struct xm_instrument {
    std::string name;
    std::vector<xm_sample> samples;
    uint8_t note_map[96] = {};
    xm_envelope_def volume_envelope, panning_envelope;
    int vibrato_type = 0, vibrato_sweep = 0, vibrato_depth = 0, vibrato_rate = 0;
    int fadeout = 0;
    int header_size = -1;  // -1 = 263 with samples, 29 without
    int type = 0;          // the type byte after the name
    uint32_t sample_header_size = 40;  // as stored in headers longer than 29 bytes
};

struct xm_file {
    std::string title;
    bool title_space_padded = false;  // the title padded with spaces rather than NULs
    std::string tracker = "FastTracker v2.00";
    uint16_t version = 0x0104;
    uint16_t flags = 1;  // linear frequencies
    int channels = 4;
    int speed = 6;
    int tempo = 125;
    int restart = 0;
    std::vector<int> orders;
    int song_length = -1;  // -1 = orders.size()
    std::vector<xm_pattern> patterns;
    std::vector<xm_instrument> instruments;
    std::string trailer;  // bytes behind the last sample's data

    xm_cell& cell(int pattern, int row, int channel);
    std::string bytes() const;
};

// ------------------------------------------------------------------- IT

// A cell; -1 means "not present".
struct it_cell {
    int note = -1;
    int instrument = -1;
    int volume = -1;
    int command = -1;
    int param = 0;
};

struct it_pattern {
    int rows = 64;
    std::vector<it_cell> cells;  // rows x 64 file channels
    std::string raw;             // packed rows as stored, in place of the cells
    bool use_raw = false;
    bool absent = false;  // offset 0: 64 empty rows
};

struct it_sample {
    std::string name;
    std::vector<int16_t> values;  // frames; 8-bit samples keep -128..127
    bool sixteen = false;
    bool compressed = false;
    int flags = 0;     // loop 0x10, sustain 0x20, ping-pong 0x40 (0x01, 0x02 and 0x08 come from the fields)
    int convert = 1;   // bit 0 signed
    std::string stored;  // the data as stored, in place of the values (whose count is the length)
    uint32_t loop_begin = 0, loop_end = 0;
    uint32_t c5_speed = 8363;
    int volume = 64, global_volume = 64;
    int panning = 32;  // bit 7 = use
    int vibrato_speed = 0, vibrato_depth = 0, vibrato_rate = 0, vibrato_wave = 0;
};

struct it_envelope_def {
    int flags = 0;  // bit 0 on, bit 1 loop, bit 2 sustain, bit 7 filter (pitch)
    std::vector<std::pair<int, int>> nodes;  // (tick, value)
    int count = -1;  // stored node count; -1 = nodes.size()
    int loop_begin = 0, loop_end = 0, sustain_begin = 0, sustain_end = 0;
};

struct it_instrument {
    std::string name;
    // New layout.
    int nna = 0, dct = 0, dca = 0, fadeout = 0;
    int pitch_pan_separation = 0x80, pitch_pan_center = 60;
    int global_volume = 128, default_pan = 0x80 | 32, random_volume = 0, random_panning = 0;
    it_envelope_def volume_envelope, panning_envelope, pitch_envelope;
    // Old layout (files made before 2.00).
    int old_volume_flags = 0, old_dnc = 0;
    std::vector<std::pair<int, int>> old_nodes;  // (tick, value); 0xFF ends
    // (note, sample) per played note; empty = note n plays (n, 1).
    std::vector<std::pair<int, int>> note_map;
};

struct it_file {
    std::string title;  // 26 bytes; its last byte asks for voices
    uint16_t created_with = 0x214;
    uint16_t compatible_with = 0x214;
    uint16_t flags = 0x1 | 0x8;  // stereo, linear slides (0x4 instruments, 0x10 old effects)
    uint16_t special = 0;        // 0x1 message, 0x8 MIDI configuration
    int global_volume = 128, mix_volume = 48, speed = 6, tempo = 125;
    uint8_t pan[64];  // the constructor sets 32 (centre)
    uint8_t vol[64];  // 64
    std::vector<int> orders;
    std::vector<it_sample> samples;
    std::vector<it_instrument> instruments;
    std::vector<it_pattern> patterns;
    std::string message;
    uint32_t reserved = 0;  // the four bytes after the message offset
    // Embedded MIDI configuration: SFx and Zxx macro texts.
    std::vector<std::string> sfx_macros, zxx_macros;
    bool edit_history = true;  // written before the configuration

    it_file();
    it_cell& cell(int pattern, int row, int channel);
    std::string bytes() const;
};

// IT sample compression of 8- or 16-bit values, in blocks of 0x8000 or
// 0x4000 values, each with its byte count in front.
std::string it_compress(const std::vector<int16_t>& values, bool sixteen);
