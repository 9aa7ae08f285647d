// UltraTracker files for tests (see module_writer.h).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct ult_sample {
    std::string name;
    std::vector<int8_t> data;
    uint32_t loop_start = 0, loop_end = 0;
    int volume = 255;
    int flags = 0;  // bit 2 16-bit, bit 3 loop
    int c2 = 8363;  // written by revision 4 only
    int finetune = 0;
    int64_t length = -1;  // size end - size start; -1 = data.size()
};

// One event: with `repeat` other than 1 the 0xFC form.
std::string ult_event(int note, int sample = 0, int effects = 0, int data2 = 0, int data1 = 0, int repeat = 1);
// 64 empty rows.
std::string ult_empty_track();

struct ult_file {
    char revision = '4';
    std::string title;
    std::vector<std::string> comment;  // 32-byte lines
    int comment_lines = -1;            // the count byte; -1 = comment.size()
    std::vector<ult_sample> samples;
    std::vector<int> orders{0};  // the rest of the 256 are 255
    int channels = 1;
    int patterns = 1;
    std::vector<int> pannings;  // per channel, 0..15 (revision 3 and up)
    // Event bytes per track in file order (channel 0's patterns, then
    // channel 1's, ...); missing ones are empty.
    std::vector<std::string> tracks;
    std::string bytes() const;
};
