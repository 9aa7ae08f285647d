/*
 * Builds MFi files in memory from track events and info chunks, with big-endian sizes. Tracks
 * collect their events as raw bytes, and the song joins header, chunks and tracks when its bytes
 * are asked for. Track length, track count and header length are computed unless a non-negative
 * override replaces them, so a test can write a file whose fields disagree with its contents.
 */
#include "tests/support/mfi_writer.h"

namespace {

std::string be(uint32_t v, int n) {
    std::string out;
    for (int i = n - 1; i >= 0; i--) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    return out;
}

std::string of(std::initializer_list<int> b) {
    std::string s;
    for (int x : b) s.push_back(static_cast<char>(x));
    return s;
}

}  // namespace

mfi_track_writer& mfi_track_writer::note(int delta, int part, int key, int gate, int ext) {
    // Part 2 and key 69 give 2 << 6 | 24 = 0x98. Six bits hold keys 45 to 108; others wrap.
    body_ += of({delta, (part << 6) | ((key - 45) & 0x3f), gate});
    if (four_byte_) body_.push_back(static_cast<char>(ext));
    return *this;
}

mfi_track_writer& mfi_track_writer::control(int delta, int code, int param) {
    body_ += of({delta, 0xff, code, param});
    return *this;
}

mfi_track_writer& mfi_track_writer::data(int delta, int code, const std::string& bytes) {
    const int n = static_cast<int>(bytes.size());
    // The size takes two bytes, so 300 bytes are announced as 0x01 0x2c.
    body_ += of({delta, 0xff, code, (n >> 8) & 0xff, n & 0xff}) + bytes;
    return *this;
}

mfi_track_writer& mfi_track_writer::raw(std::initializer_list<int> b) {
    body_ += of(b);
    return *this;
}

std::string mfi_track_writer::bytes() const {
    const uint32_t len = length_override >= 0 ? static_cast<uint32_t>(length_override)
                                              : static_cast<uint32_t>(body_.size());
    return "trac" + be(len, 4) + body_;
}

mfi_song_writer mfi_song_writer::with_title(const std::string& title, bool four_byte) {
    mfi_song_writer s;
    s.info.push_back({"titl", title});
    s.info.push_back({"vers", "0200"});
    // This only declares the note size; the tracks added must be written with the same setting.
    s.info.push_back({"note", of({0, four_byte ? 1 : 0})});
    return s;
}

std::string mfi_song_writer::bytes() const {
    std::string chunks;
    for (const auto& [id, data] : info) chunks += id + be(static_cast<uint32_t>(data.size()), 2) + data;
    std::string tr;
    for (const auto& t : tracks) tr += t.bytes();
    const int count = track_count >= 0 ? track_count : static_cast<int>(tracks.size());
    // The 3 covers the data type and the track count. The title "abc" makes chunks of 9, 10 and 8
    // bytes, so the length is 30.
    const int hlen = header_length >= 0 ? header_length : static_cast<int>(chunks.size()) + 3;
    std::string after_length = be(static_cast<uint32_t>(hlen), 2) + be(static_cast<uint32_t>(data_type), 2) +
                               std::string(1, static_cast<char>(count)) + chunks + tr;
    return "melo" + be(static_cast<uint32_t>(after_length.size()), 4) + after_length;
}
