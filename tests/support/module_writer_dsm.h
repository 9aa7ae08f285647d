// DSIK (RIFF "DSMF") files for tests (see module_writer.h).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct dsm_sample {
    std::string name;
    std::vector<uint8_t> data;
    int flags = 0;  // bit 0 loop, bit 1 signed
    int volume = 64;
    uint32_t loop_start = 0, loop_end = 0;
    int c2 = 8363;
};

// A cell as the file stores it: 255 (0 for the instrument) = absent.
struct dsm_cell {
    int note = 255, instrument = 0, volume = 255, command = 255, param = 0;
};

struct dsm_file {
    std::string title;
    int channels = 4;
    int speed = 6, tempo = 125;
    int global_volume = 64, master_volume = 64;
    std::vector<int> pannings;   // 16; missing ones 0x40
    std::vector<int> orders{0};  // up to 128
    int order_count = -1;        // -1 = orders.size()
    int pattern_count = -1;      // -1 = patterns.size()
    std::vector<dsm_sample> samples;
    std::vector<std::vector<dsm_cell>> patterns;  // 64 rows x 16 channels each
    dsm_cell& cell(int pattern, int row, int channel);

    // Chunks: a chunk is its identifier, length and data.
    static std::string chunk(const std::string& id, const std::string& data);
    std::string song_chunk() const;
    std::string inst_chunk(size_t sample) const;
    std::string patt_chunk(size_t pattern) const;
    // "RIFF", size, "DSMF" and the chunks.
    static std::string riff(const std::vector<std::string>& chunks);
    // The song, then every sample, then every pattern.
    std::string bytes() const;
};
