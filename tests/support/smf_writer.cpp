/*
 * Builds song file bytes by appending to strings. Track events write a delta time, a status byte
 * and their data, and the meta events all pass through one method that takes the declared length
 * separately; chunks and wrappers then go around the finished bytes. Values are not checked, so a
 * test can also produce malformed files.
 */
#include "tests/support/smf_writer.h"

#include <fstream>

std::string smf_vlq(uint32_t v) {
    // The last byte is made first, with its high bit clear, and higher groups of seven bits go in
    // front with the bit set. 200 gives 81 48 in hex; 0 still gives one byte.
    std::string out(1, static_cast<char>(v & 0x7f));
    while ((v >>= 7) != 0) out.insert(out.begin(), static_cast<char>(0x80 | (v & 0x7f)));
    return out;
}

std::string smf_be(uint32_t v, int n) {
    std::string out;
    // Takes the top byte first: 500000 in 3 bytes is 07 A1 20 in hex. Bits above n bytes are
    // dropped.
    for (int i = n - 1; i >= 0; i--) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    return out;
}

static std::string bytes_of(std::initializer_list<int> b) {
    std::string s;
    for (int x : b) s.push_back(static_cast<char>(x));
    return s;
}

smf_track& smf_track::note_on(uint32_t d, int ch, int note, int vel) {
    // The channel is masked to four bits so that it cannot spill into the event type; note and
    // velocity go in as given, even above 127. The status byte is written each time, with no
    // running status.
    bytes += smf_vlq(d) + bytes_of({0x90 | (ch & 0x0f), note, vel});
    return *this;
}
smf_track& smf_track::note_off(uint32_t d, int ch, int note, int vel) {
    bytes += smf_vlq(d) + bytes_of({0x80 | (ch & 0x0f), note, vel});
    return *this;
}
smf_track& smf_track::program(uint32_t d, int ch, int prog) {
    bytes += smf_vlq(d) + bytes_of({0xc0 | (ch & 0x0f), prog});
    return *this;
}
smf_track& smf_track::control(uint32_t d, int ch, int ctl, int val) {
    bytes += smf_vlq(d) + bytes_of({0xb0 | (ch & 0x0f), ctl, val});
    return *this;
}
smf_track& smf_track::meta(uint32_t d, int type, std::string_view data) {
    return meta_declared(d, type, static_cast<uint32_t>(data.size()), data);
}
smf_track& smf_track::meta_declared(uint32_t d, int type, uint32_t declared, std::string_view data) {
    bytes += smf_vlq(d) + bytes_of({0xff, type}) + smf_vlq(declared) + std::string(data);
    return *this;
}
smf_track& smf_track::tempo(uint32_t d, uint32_t usec) { return meta(d, 0x51, smf_be(usec, 3)); }
smf_track& smf_track::timesig(uint32_t d, int n, int p, int clocks, int q32) {
    return meta(d, 0x58, bytes_of({n, p, clocks, q32}));
}
smf_track& smf_track::port(uint32_t d, int port) { return meta(d, 0x21, bytes_of({port})); }
smf_track& smf_track::sysex(uint32_t d, std::string_view data) {
    bytes += smf_vlq(d) + bytes_of({0xf0}) + smf_vlq(static_cast<uint32_t>(data.size())) + std::string(data);
    return *this;
}
smf_track& smf_track::raw(std::initializer_list<int> b) {
    bytes += bytes_of(b);
    return *this;
}
smf_track& smf_track::raw(std::string_view b) {
    bytes += std::string(b);
    return *this;
}
smf_track& smf_track::end(uint32_t d) { return meta(d, 0x2f, ""); }

std::string smf_chunk(std::string_view id, std::string_view body) {
    return std::string(id) + smf_be(static_cast<uint32_t>(body.size()), 4) + std::string(body);
}

std::string smf_header(int format, int ntracks, int division, uint32_t header_length) {
    std::string h = "MThd" + smf_be(header_length, 4) + smf_be(static_cast<uint32_t>(format), 2) +
                    smf_be(static_cast<uint32_t>(ntracks), 2) + smf_be(static_cast<uint32_t>(division), 2);
    // Extra declared bytes are filled with zeros. A length below 6 changes just the declared
    // number: the six bytes of fields are still written.
    if (header_length > 6) h += std::string(header_length - 6, '\0');
    return h;
}

std::string smf_file(int format, int division, const std::vector<smf_track>& tracks) {
    std::string out = smf_header(format, static_cast<int>(tracks.size()), division);
    for (const auto& t : tracks) out += smf_chunk("MTrk", t.bytes);
    return out;
}

std::string riff_rmid(const std::string& smf) {
    // RIFF sizes are little-endian.
    auto le = [](uint32_t v) {
        std::string s;
        for (int i = 0; i < 4; i++) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
        return s;
    };
    // The outer size counts what follows it: 4 bytes of RMID, 4 of the chunk name, 4 of its size,
    // then the song. A song of 100 bytes gives 112.
    return "RIFF" + le(static_cast<uint32_t>(12 + smf.size())) + "RMID" + "data" +
           le(static_cast<uint32_t>(smf.size())) + smf;
}

std::string macbinary(const std::string& data) {
    std::string h(128, '\0');
    h[1] = 4;
    h.replace(2, 4, "song");
    return h + data;
}

bool write_bytes(const std::string& path, const std::string& data) {
    std::ofstream f(path, std::ios::binary);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(f);
}
