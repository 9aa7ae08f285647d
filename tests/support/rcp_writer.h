// Builds Recomposer song bytes for tests: the RCP/R36 layout (four-byte
// commands) and the G18/G36 layout (six-byte commands). Tracks are written
// command by command; anything a bad file needs can be written raw or put
// in place afterwards (the header field offsets are public below).
#pragma once
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace rcp_layout {
constexpr int rcp_header = 1414, g36_header = 3224;
constexpr int rcp_track_header = 44, g36_track_header = 46;
}  // namespace rcp_layout

class rcp_track_writer {
public:
    explicit rcp_track_writer(bool six_byte = false) : six_byte_(six_byte) {}

    // Header fields.
    int number = 0;
    int channel = 0;      // 0..31, 0xFF = off
    int key_offset = 0;   // the byte as stored
    int time_offset = 0;  // signed byte
    int mode = 0;         // 1 = muted
    std::string comment;  // up to 36 bytes
    int size_override = -1;  // a size field other than the true size

    // Any command: in the six-byte form gate is the 16-bit gate (its low
    // byte is a) and velocity is byte 1; in the four-byte form gate is a.
    rcp_track_writer& cmd(int code, int step, int gate, int velocity);
    rcp_track_writer& note(int key, int step, int gate, int velocity) { return cmd(key, step, gate, velocity); }
    rcp_track_writer& program(int step, int prog) { return cmd(0xec, step, prog, 0); }
    rcp_track_writer& bank_program(int step, int prog, int bank) { return cmd(0xe2, step, prog, bank); }
    rcp_track_writer& control(int step, int ctl, int val) { return cmd(0xeb, step, ctl, val); }
    rcp_track_writer& tempo(int step, int ratio, int gradation) { return cmd(0xe7, step, ratio, gradation); }
    rcp_track_writer& channel_change(int step, int a) { return cmd(0xe6, step, a, 0); }
    rcp_track_writer& key_change(int key) { return cmd(0xf5, key, 0, 0); }
    rcp_track_writer& loop_start() { return cmd(0xf9, 0, 0, 0); }
    rcp_track_writer& loop_end(int count) { return cmd(0xf8, count, 0, 0); }
    // A reference to the command at the given offset from the track's start
    // (encoded as each layout encodes it; g18 chooses the G18 encoding).
    rcp_track_writer& same_measure(int target, bool g18 = false);
    rcp_track_writer& measure_end() { return cmd(0xfd, 0, 0, 0); }
    rcp_track_writer& end_of_track() { return cmd(0xfe, 0, 0, 0); }
    // F6 with its F7 continuations.
    rcp_track_writer& text(const std::string& s);
    // 98 with the message bytes in F7 continuations.
    rcp_track_writer& channel_exclusive(int step, int a, int b, const std::string& message);
    rcp_track_writer& raw(std::initializer_list<int> bytes);

    // Offset of the next command from the track's start.
    int offset() const;
    std::string bytes() const;

private:
    bool six_byte_;
    std::string body_;
};

struct rcp_song_writer {
    bool six_byte = false;  // the G18/G36 layout
    std::string title, memo;
    int timebase = 48;
    int tempo = 120;
    int numerator = 4, denominator = 4;
    int key = 0;
    int play_bias = 0;
    int track_count = 18;  // the header's byte
    std::array<std::string, 8> exclusives;  // templates of up to 24 bytes
    std::vector<rcp_track_writer> tracks;

    rcp_track_writer& add_track() {
        tracks.emplace_back(six_byte);
        tracks.back().number = static_cast<int>(tracks.size());
        return tracks.back();
    }
    std::string header() const;
    std::string bytes() const;
};

// A message as bytes.
std::string bytes_of(std::initializer_list<int> b);
