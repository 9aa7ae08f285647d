// Builds MFi melody bytes for tests: information chunks, then tracks written
// event by event (delta time first). Anything a bad file needs can be
// written raw or set through the overrides.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

class mfi_track_writer {
public:
    // four_byte: the song's note type is 1 (notes carry an extension byte).
    explicit mfi_track_writer(bool four_byte = false) : four_byte_(four_byte) {}

    // A note of a part (0..3): key 45..108 before the octave shift; in the
    // four-byte form ext is the extension byte (velocity and octave).
    mfi_track_writer& note(int delta, int part, int key, int gate, int ext = 0);
    // A control event: FF, the code and its parameter.
    mfi_track_writer& control(int delta, int code, int param);
    // A data event (codes F0..FF) with its 16-bit length and the data.
    mfi_track_writer& data(int delta, int code, const std::string& bytes);
    mfi_track_writer& end(int delta = 0) { return control(delta, 0xdf, 0); }
    mfi_track_writer& raw(std::initializer_list<int> bytes);

    int64_t length_override = -1;  // a length field other than the true one
    std::string bytes() const;

private:
    bool four_byte_;
    std::string body_;
};

struct mfi_song_writer {
    int data_type = 0x0101;
    std::vector<std::pair<std::string, std::string>> info;  // identifier, data
    std::vector<mfi_track_writer> tracks;
    int track_count = -1;     // the header's byte; -1 = the number of tracks
    int header_length = -1;   // -1 = the true length

    // The usual chunks: title, version 2 and the note type.
    static mfi_song_writer with_title(const std::string& title, bool four_byte = false);
    mfi_track_writer& add_track(bool four_byte = false) {
        tracks.emplace_back(four_byte);
        return tracks.back();
    }
    std::string bytes() const;
};
