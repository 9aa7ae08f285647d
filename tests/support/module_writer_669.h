// Composer 669 files for tests (see module_writer.h).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct s69_sample {
    std::string name;
    std::vector<uint8_t> data;
    int32_t loop_begin = 0;
    int32_t loop_end = 0xFFFFF;  // no loop
    int64_t length = -1;         // -1 = data.size()
};

struct s69_cell {
    int a = 0xFF, b = 0, c = 0xFF;
};

struct s69_file {
    bool extended = false;  // "JN" instead of "if"
    std::string message;    // 108 bytes: three lines of 36
    std::vector<s69_sample> samples;
    int loop_order = 0;
    std::vector<int> orders{0};  // the rest are 255
    std::vector<int> tempos;     // per pattern; missing ones 6
    std::vector<int> breaks;     // per pattern; missing ones 63
    int pattern_count = -1;      // -1 = one more than the highest order
    // Cells by pattern, row and channel; a = 0xFF everywhere else.
    s69_cell& cell(int pattern, int row, int channel);
    std::string bytes() const;

    std::vector<std::vector<s69_cell>> patterns;
};

// A note cell: note 0..63, sample 0..63, volume 0..15.
s69_cell s69_note(int note, int sample, int volume, int command = 0xFF);
