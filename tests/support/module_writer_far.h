// Farandole Composer files for tests (see module_writer.h).
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct far_sample {
    std::string name;
    std::vector<int8_t> data;
    int volume = 15;  // 0..15
    uint32_t loop_start = 0, loop_end = 0;
    int type = 0;       // bit 0: 16-bit
    int loop_mode = 0;  // bit 3: looped
};

struct far_cell {
    int note = 0, sample = 0, volume = 0, effect = 0;
};

struct far_pattern {
    int rows = 64;       // rows stored
    int rows_byte = -1;  // the pattern's first byte; -1 = rows - 2, as the files have it
    int size = -1;       // the size table's entry; -1 = rows * 64 + 2
    std::vector<far_cell> cells;  // rows x 16
    far_cell& cell(int row, int channel);
};

struct far_file {
    std::string title;
    std::string text;  // the song text
    int speed = 4;
    std::vector<int> pannings;   // 16 of 0..15; missing ones 8
    std::vector<int> orders{0};  // the rest of the 256 are 255
    int song_length = -1;        // -1 = orders.size()
    int extra_header = 0;        // bytes between the header and the patterns
    std::map<int, far_pattern> patterns;  // stored patterns by number
    std::map<int, far_sample> samples;    // stored samples by number 0..63
    std::string bytes() const;
};
