// DSMI AMF files for tests (see module_writer.h).
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct amf_sample {
    int type = 1;  // 0 = no sample
    std::string name;
    uint32_t index = 0;  // data index; 0 = its place among the samples + 1
    std::vector<uint8_t> data;
    int c2 = 8363;
    int volume = 64;
    uint32_t loop_start = 0, loop_end = 0;
};

// A packed track: the triplet count, then (row, command, argument).
std::string amf_track(const std::vector<std::array<int, 3>>& triplets);

struct amf_file {
    int version = 14;
    std::string title;
    int channels = 4;
    std::vector<int> pannings;  // signed; missing ones 0
    int tempo = 125, speed = 6;  // version 13 and up
    // Per order: (version 14: its row count) and one track number per channel.
    std::vector<std::vector<int>> orders;
    std::vector<int> rows;  // per order, version 14; missing ones 64
    std::vector<amf_sample> samples;
    std::vector<int> track_map;              // entries 1..n
    std::vector<std::string> packed_tracks;  // in index order
    // Sample data blocks in the order they are written; empty = by index.
    std::vector<int> data_order;
    std::string bytes() const;
};
