// Builds Standard MIDI File bytes for tests: tracks are written event by
// event (delta time first), then put into a file with its header. Anything
// a bad file needs can be written raw.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// The variable-length quantity of v (7 bits per byte, high bit = more).
std::string smf_vlq(uint32_t v);
// v in n big-endian bytes.
std::string smf_be(uint32_t v, int n);

class smf_track {
public:
    smf_track& note_on(uint32_t delta, int ch, int note, int vel);
    smf_track& note_off(uint32_t delta, int ch, int note, int vel = 0);
    smf_track& program(uint32_t delta, int ch, int prog);
    smf_track& control(uint32_t delta, int ch, int ctl, int val);
    // A meta event whose declared length is the data's.
    smf_track& meta(uint32_t delta, int type, std::string_view data);
    // A meta event with any declared length in front of the given data.
    smf_track& meta_declared(uint32_t delta, int type, uint32_t declared, std::string_view data);
    smf_track& text(uint32_t delta, int type, std::string_view s) { return meta(delta, type, s); }
    smf_track& tempo(uint32_t delta, uint32_t usec_per_quarter);
    smf_track& timesig(uint32_t delta, int numerator, int denominator_power, int clocks = 24, int q32 = 8);
    smf_track& port(uint32_t delta, int port);
    // F0, the length, then the data (which normally ends with F7).
    smf_track& sysex(uint32_t delta, std::string_view data);
    // Bytes as they are (a delta time included, when wanted).
    smf_track& raw(std::initializer_list<int> bytes);
    smf_track& raw(std::string_view bytes);
    smf_track& end(uint32_t delta = 0);

    std::string bytes;
};

// "MThd" with length 6, format, track count and division, then one "MTrk"
// chunk per track with its true length.
std::string smf_file(int format, int division, const std::vector<smf_track>& tracks);
// The header alone: for files whose tracks are written by hand.
std::string smf_header(int format, int ntracks, int division, uint32_t header_length = 6);
std::string smf_chunk(std::string_view id, std::string_view body);
// Wrappers a song file may come in.
std::string riff_rmid(const std::string& smf);
std::string macbinary(const std::string& data);

// Writes data to path; false on failure.
bool write_bytes(const std::string& path, const std::string& data);
