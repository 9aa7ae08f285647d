/*
 * Assembles Recomposer song bytes. An rcp_track_writer appends each command to its body and puts
 * the track header in front when bytes() is called, so header fields may be set before or after
 * the commands. The song writer joins its own header and the tracks in order. Song and tracks each
 * hold their own six-byte flag and these must agree; add_track passes the song's on, so six_byte
 * has to be set before it is called.
 */
#include "tests/support/rcp_writer.h"

#include <cstring>

std::string bytes_of(std::initializer_list<int> b) {
    std::string s;
    for (int x : b) s.push_back(static_cast<char>(x));
    return s;
}

namespace {

// Overwrites in place and never grows s, which must already be long enough. A longer v is cut at
// `width`; after a shorter one the old bytes stay.
void put(std::string& s, size_t at, const std::string& v, size_t width) {
    for (size_t i = 0; i < width && i < v.size(); i++) s[at + i] = v[i];
}

void put_padded(std::string& s, size_t at, const std::string& v, size_t width) {
    for (size_t i = 0; i < width; i++) s[at + i] = ' ';
    put(s, at, v, width);
}

}  // namespace

// The order of the bytes differs too: in the six-byte form velocity follows the code, then step
// and gate, low byte first. cmd(60, 48, 300, 100) gives 60, 100, 48, 0, 44, 1.
rcp_track_writer& rcp_track_writer::cmd(int code, int step, int gate, int velocity) {
    if (six_byte_)
        body_ += bytes_of({code, velocity, step & 0xff, (step >> 8) & 0xff, gate & 0xff, (gate >> 8) & 0xff});
    else
        body_ += bytes_of({code, step, gate, velocity});
    return *this;
}

rcp_track_writer& rcp_track_writer::same_measure(int target, bool g18) {
    // The four-byte form stores the offset itself, low byte first: 300 becomes 44, 1.
    if (!six_byte_) return cmd(0xfc, 0, target & 0xff, (target >> 8) & 0xff);
    // Outside G18 the reference counts commands from 48: the first one, at offset 46 behind the
    // track header, gives (46 + 242) / 6 = 48, the next 49. The target must be the start of a
    // six-byte command, as the division drops a remainder.
    const int gate = g18 ? target : (target + 242) / 6;
    return cmd(0xfc, 0, gate, 0);
}

rcp_track_writer& rcp_track_writer::text(const std::string& s) {
    const size_t first = six_byte_ ? 5 : 2, more = six_byte_ ? 5 : 2;
    std::string t = s;
    // Rounds up to whole commands, with at least one F6 even for empty text. In the four-byte form
    // 5 characters become 6: one F6 and two F7, two characters each.
    size_t total = first;
    while (total < t.size()) total += more;
    t.resize(total, ' ');
    if (six_byte_) {
        body_.push_back(static_cast<char>(0xf6));
        body_ += t.substr(0, 5);
        for (size_t i = 5; i < t.size(); i += 5) body_ += std::string(1, static_cast<char>(0xf7)) + t.substr(i, 5);
    } else {
        body_ += bytes_of({0xf6, 0}) + t.substr(0, 2);
        for (size_t i = 2; i < t.size(); i += 2) body_ += bytes_of({0xf7, 0}) + t.substr(i, 2);
    }
    return *this;
}

rcp_track_writer& rcp_track_writer::channel_exclusive(int step, int a, int b, const std::string& m) {
    cmd(0x98, step, a, b);
    const size_t per = six_byte_ ? 5 : 2;
    // An empty message adds no F7 command, and one that fills its last piece exactly gets no
    // ending F7 byte: in the four-byte form 3 bytes are padded, 4 are not.
    for (size_t i = 0; i < m.size(); i += per) {
        std::string part = m.substr(i, per);
        // A short last piece is padded with F7, which ends the message.
        part.resize(per, static_cast<char>(0xf7));
        if (six_byte_)
            body_ += std::string(1, static_cast<char>(0xf7)) + part;
        else
            body_ += bytes_of({0xf7, 0}) + part;
    }
    return *this;
}

rcp_track_writer& rcp_track_writer::raw(std::initializer_list<int> b) {
    body_ += bytes_of(b);
    return *this;
}

// Call this before writing a measure to get the target for a later same_measure. It counts the
// header, so an empty four-byte track gives 44.
int rcp_track_writer::offset() const {
    return static_cast<int>(body_.size()) + (six_byte_ ? rcp_layout::g36_track_header : rcp_layout::rcp_track_header);
}

std::string rcp_track_writer::bytes() const {
    const int header = six_byte_ ? rcp_layout::g36_track_header : rcp_layout::rcp_track_header;
    std::string h(static_cast<size_t>(header), '\0');
    const int size = size_override >= 0 ? size_override : header + static_cast<int>(body_.size());
    h[0] = static_cast<char>(size & 0xff);
    h[1] = static_cast<char>((size >> 8) & 0xff);
    // The six-byte header has two more bytes behind the size, which stay 0 and move the other
    // fields up. The comment then ends exactly at the header's end: 10 + 36 = 46, or 8 + 36 = 44.
    const size_t o = six_byte_ ? 2 : 0;
    h[o + 2] = static_cast<char>(number);
    h[o + 4] = static_cast<char>(channel);
    h[o + 5] = static_cast<char>(key_offset);
    h[o + 6] = static_cast<char>(time_offset);
    h[o + 7] = static_cast<char>(mode);
    put_padded(h, o + 8, comment, 36);
    return h + body_;
}

std::string rcp_song_writer::header() const {
    std::string h;
    if (!six_byte) {
        h.assign(rcp_layout::rcp_header, '\0');
        put(h, 0, "RCM-PC98V2.0(C)COME ON MUSIC\r\n", 32);
        put_padded(h, 32, title, 64);
        put_padded(h, 96, memo, 336);
        // The timebase is split: 480 puts 224 here and 1 at 487.
        h[448] = static_cast<char>(timebase & 0xff);
        h[449] = static_cast<char>(tempo);
        h[450] = static_cast<char>(numerator);
        h[451] = static_cast<char>(denominator);
        h[452] = static_cast<char>(key);
        h[453] = static_cast<char>(play_bias);
        // Written from the field, not from tracks.size(), so adding tracks does not change it.
        h[486] = static_cast<char>(track_count);
        h[487] = static_cast<char>((timebase >> 8) & 0xff);
        // Eight blocks of 48 bytes, a name and a template of 24 each, reach the header's end: 1030
        // + 384 = 1414. A shorter template leaves zeros behind it.
        for (int i = 0; i < 8; i++) {
            put_padded(h, 1030 + 48 * i, "user exclusive", 24);
            put(h, 1030 + 48 * i + 24, exclusives[i], 24);
        }
    } else {
        h.assign(rcp_layout::g36_header, '\0');
        put(h, 0, "COME ON MUSIC RECOMPOSER RCP3.0", 32);
        put_padded(h, 32, title, 64);
        put_padded(h, 160, memo, 360);
        h[520] = static_cast<char>(track_count);
        h[522] = static_cast<char>(timebase & 0xff);
        h[523] = static_cast<char>((timebase >> 8) & 0xff);
        h[524] = static_cast<char>(tempo);
        h[526] = static_cast<char>(numerator);
        h[527] = static_cast<char>(denominator);
        h[528] = static_cast<char>(key);
        h[529] = static_cast<char>(play_bias);
        for (int i = 0; i < 8; i++) {
            put_padded(h, 2840 + 48 * i, "user exclusive", 24);
            put(h, 2840 + 48 * i + 24, exclusives[i], 24);
        }
    }
    return h;
}

std::string rcp_song_writer::bytes() const {
    std::string s = header();
    // No table lists the tracks. Their size fields are what leads from one to the next, so a
    // size_override also affects where the following track is looked for.
    for (const auto& t : tracks) s += t.bytes();
    return s;
}
