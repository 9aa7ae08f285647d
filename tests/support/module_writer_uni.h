// UNI (UN04, UN05, UN06) and APUN files for tests (see module_writer.h).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// A UNI track from its rows' opcode bytes (no repeats); ends with 0.
std::string uni_track(const std::vector<std::vector<int>>& rows);

// UN04/UN05: samples belong to an instrument.
struct uni5_sample {
    int c2 = 8363;
    int transpose = 0;
    int volume = 64, panning = 128;
    std::vector<uint8_t> data;
    uint32_t loop_start = 0, loop_end = 0;
    int flags = 0;  // the file's bits
    std::string name;
};

struct uni5_instrument {
    std::vector<uni5_sample> samples;
    std::vector<int> per_note;  // 96 indexes among its samples; missing ones 0
    int vol_flags = 0, vol_points = 0, pan_flags = 0, pan_points = 0;
    int vibrato_type = 0, vibrato_sweep = 0, vibrato_depth = 0, vibrato_rate = 0;
    int fadeout = 0;
    std::string name;
};

// UN06/APUN: samples and instruments apart.
struct uni6_sample {
    int flags = 0;  // the file's bits
    uint32_t speed = 8363;
    int volume = 64, panning = 128;
    std::vector<uint8_t> data;
    uint32_t loop_start = 0, loop_end = 0, sustain_start = 0, sustain_end = 0;
    int global_volume = 64;
    std::string name;
};

struct uni6_envelope {
    int flags = 0, points = 0, sustain_begin = 0, sustain_end = 0, loop_begin = 0, loop_end = 0;
    std::vector<int> numbers;  // position, value, ...
};

struct uni6_instrument {
    int flags = 0, nna = 0, dca = 0, dct = 0, global_volume = 64, panning = 128;
    int fadeout = 0;
    uni6_envelope volume, panning_env, pitch;
    std::vector<int> sample_number;  // 120; missing ones 0
    std::vector<int> sample_note;    // 120; missing ones the note itself
    std::string name;
};

struct uni_file {
    std::string id = "UN05";  // "UN04", "UN05", "UN06" or "APUN"
    int apun_version = 0x0104;
    int channels = 2;
    int flags = 0;
    int voices = 0, initial_volume = 128;
    int restart = 0, speed = 6, tempo = 125;
    std::vector<int> positions{0};
    std::vector<int> pannings, volumes;  // per channel
    std::string song_name, tracker_name, comment;
    std::vector<uni5_instrument> instruments5;
    std::vector<uni6_sample> samples6;
    std::vector<uni6_instrument> instruments6;
    std::vector<int> pattern_rows{64};
    std::vector<int> pattern_tracks{0, 1};  // pattern by pattern, channel by channel
    std::vector<std::string> tracks;        // UNI track bytes
    std::string bytes() const;
};
