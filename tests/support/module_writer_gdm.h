// General DigiMusic files for tests (see module_writer.h).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct gdm_sample {
    std::string name;
    std::vector<uint8_t> data;
    uint32_t loop_begin = 0, loop_end = 0;
    int flags = 0;  // bit 0 loop, bit 1 16-bit, bit 4 stereo
    int c4 = 8363;
    int volume = 64;
    int pan = 255;
};

// One packed entry: a channel's cell in a row.
struct gdm_entry {
    int channel = 0;
    int note = -1;  // the note byte; -1 = no note and sample
    int sample = 0;
    struct effect {
        int slot, effect, param;
    };
    std::vector<effect> effects;
};

// Packed pattern data (without its length) for rows of entries; the rows
// not given are empty, up to `rows`.
std::string gdm_pattern(const std::vector<std::vector<gdm_entry>>& entries, int rows = 64);

struct gdm_file {
    std::string title;
    int major = 1, minor = 0;
    int channels = 4;  // pan table bytes below this are 8, the rest 255
    int master_volume = 64, tempo = 6, bpm = 125;
    int original_format = 1;  // the field after the tempo: 1 MOD, 3 S3M, ...
    std::vector<int> orders{0};
    std::vector<std::string> patterns;  // packed data, each written with its length
    std::vector<gdm_sample> samples;
    std::string bytes() const;
};
