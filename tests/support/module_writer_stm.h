// Scream Tracker 2 files for tests (see module_writer.h).
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct stm_sample {
    uint32_t length = 0, loop_start = 0, loop_end = 0xFFFF;
    int volume = 64, rate = 8448;
};

// note, instrument and volume, volume and command, command info
using stm_cell = std::array<uint8_t, 4>;

struct stm_file {
    std::string title = "stm song";
    std::string id = "!Scream!";
    int filetype = 2;
    int major = 2, minor = 21;  // the tracker version
    int tempo = 0x60;
    int pattern_count = 1;
    int global_volume = 64;
    std::vector<int> orders{0, 99};
    std::vector<stm_sample> samples{{100}};
    std::vector<std::vector<stm_cell>> patterns;  // 256 cells each; missing = empty
    std::string at60;                              // bytes to put at offset 60

    std::string bytes() const;
};
