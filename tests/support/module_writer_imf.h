// Imago Orpheus files for tests (see module_writer.h).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct imf_sample {
    std::string name;
    std::vector<uint8_t> data;
    uint32_t loop_start = 0, loop_end = 0;  // bytes
    uint32_t rate = 8363;
    int volume = 64;
    int pan = 128;
    int flags = 0;  // bit 0 loop, 1 ping-pong, 2 16-bit, 3 own panning
    std::string signature = "IS10";
};

struct imf_envelope {
    int points = 0, sustain = 0, loop_begin = 0, loop_end = 0, flags = 0;
    std::vector<int> numbers;  // position, value, ... (32 numbers)
};

struct imf_instrument {
    std::string name;
    std::vector<int> map;  // per note 0..119; missing ones 0
    imf_envelope volume, panning, pitch;
    int fadeout = 0;
    std::vector<imf_sample> samples;
    int sample_count = -1;  // the count field; -1 = samples.size()
    std::string signature = "II10";
};

// One packed entry of a row.
struct imf_entry {
    int channel = 0;
    int note = -1;  // -1 = no note and instrument
    int instrument = 0;
    int effect1 = -1, param1 = 0;  // -1 = absent
    int effect2 = -1, param2 = 0;
};

// Packed pattern data for `rows` rows.
std::string imf_pattern(const std::vector<std::vector<imf_entry>>& entries, int rows = 64);

struct imf_file {
    std::string title;
    std::vector<int> orders{0};
    int order_count = -1;  // -1 = orders.size()
    int flags = 0;         // bit 0 linear slides
    int speed = 6, tempo = 125, master_volume = 64, amplification = 48;
    int channels = 4;               // channels 0..n-1 on, the rest off
    std::vector<int> statuses;      // overrides per channel (0 on, 1 muted, 2 off)
    std::vector<int> pannings;      // per channel; missing ones 128
    // Packed data and row count of each pattern.
    std::vector<std::pair<std::string, int>> patterns;
    std::vector<imf_instrument> instruments;
    std::string bytes() const;
};
