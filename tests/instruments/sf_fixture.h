// Writes small SoundFont 2 / SBK files for the tests: presets, instruments,
// zones with their generators, sample headers and PCM, with terminal records
// added; chunks can be left out or replaced to make broken files.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

struct sf2_gen {
    uint16_t oper;
    uint16_t amount;
};
inline sf2_gen gen_range(uint16_t oper, int lo, int hi) {
    return {oper, static_cast<uint16_t>((lo & 0xFF) | ((hi & 0xFF) << 8))};
}
inline sf2_gen gen(uint16_t oper, int amount) { return {oper, static_cast<uint16_t>(amount)}; }

struct sf2_zone {
    std::vector<sf2_gen> gens;
};

struct sf2_preset {
    std::string name;
    uint16_t preset = 0;
    uint16_t bank = 0;
    std::vector<sf2_zone> zones;
};

struct sf2_inst {
    std::string name;
    std::vector<sf2_zone> zones;
};

struct sf2_sample {
    std::string name;
    uint32_t start = 0, end = 0, loop_start = 0, loop_end = 0;
    uint32_t rate = 44100;
    uint8_t key = 60;
    int8_t correction = 0;
    uint16_t link = 0;
    uint16_t type = 1;
};

struct sf2_font {
    uint16_t version = 2, minor = 1;
    std::string name = "Test Font";
    std::vector<int16_t> pcm;
    std::vector<sf2_preset> presets;
    std::vector<sf2_inst> insts;
    std::vector<sf2_sample> samples;
    std::vector<std::string> snam;    // written as an "snam" chunk when not empty
    std::set<std::string> omit;       // chunk ids left out
    std::map<std::string, std::string> replace;  // chunk id -> raw data written instead

    // The whole file.
    std::string bytes() const;
};

// One preset (bank 0, program 0, "Piano") -> one instrument -> one sample of
// 100 frames looping over 20..80, with a few generators on each level.
sf2_font one_sample_font();

// Writes data to a fresh file under the test temp directory; returns its path.
std::string write_temp_file(const std::string& stem, const std::string& data);

// Little-endian helpers for hand-built chunks.
void put16(std::string& s, uint16_t v);
void put32(std::string& s, uint32_t v);
std::string chunk(const std::string& id, const std::string& data);
