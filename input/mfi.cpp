// The MFi melody reader ("melo" files): a header with information chunks,
// then up to eight tracks of four note parts each. Notes carry gate times;
// the song is read at 48 ticks per quarter note and every tempo is rescaled
// to that. All numbers are big-endian.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/controls.h"
#include "input/midi_file_info.h"
#include "input/readmidi.h"

namespace {

constexpr int MFI_MAX_TRACKS = 8;
// Eight tracks of four parts give exactly 32 starting channels.
constexpr int MFI_CHANNELS = 32;
constexpr int MFI_MAX_DATA = 512;
// The margin leaves room to add a one-byte gate time to the current tick without exceeding 32
// bits.
constexpr int64_t MFI_MAX_TICK = INT32_MAX - (1 << 20);

// Reads at most 4 bytes, the size of the buffer. The bytes 01 02 give 258. On a short read *out is
// left as it was.
bool read_be(mldn_struct* c, tf_handle* tf, int bytes, uint32_t* out) {
    uint8_t b[4];
    if (tf_read(c, b, 1, bytes, tf) != bytes) return false;
    uint32_t v = 0;
    for (int i = 0; i < bytes; i++) v = (v << 8) | b[i];
    *out = v;
    return true;
}

// The string has n bytes whatever they contain, so text with a zero byte inside appears shorter
// through c_str().
bool read_bytes(mldn_struct* c, tf_handle* tf, std::string& out, uint32_t n) {
    out.assign(n, '\0');
    return n == 0 || tf_read(c, out.data(), 1, static_cast<int32_t>(n), tf) == static_cast<long>(n);
}

// Skips n bytes; false when the stream ends first.
bool skip_bytes(mldn_struct* c, tf_handle* tf, uint32_t n) {
    // Reads the data in pieces instead of seeking, which is how an early end of the stream gets
    // noticed.
    char buf[1024];
    while (n > 0) {
        int32_t piece = n > sizeof buf ? static_cast<int32_t>(sizeof buf) : static_cast<int32_t>(n);
        if (tf_read(c, buf, 1, piece, tf) != piece) return false;
        n -= static_cast<uint32_t>(piece);
    }
    return true;
}

void fail(mldn_struct* c, const char* msg) { cmsg(c, msg_warning, level_essential, "%s", msg); }

void add_event(mldn_struct* c, int64_t at, int type, int channel, int a, int b) {
    midi_event ev{static_cast<int32_t>(at), static_cast<uint8_t>(type), static_cast<uint8_t>(channel),
                  static_cast<uint8_t>(a), static_cast<uint8_t>(b)};
    readmidi_add_event(c, &ev);
}

bool tf_read_beint16(mldn_struct* c, tf_handle* tf, uint16_t* out) {
    uint32_t v;
    if (!read_be(c, tf, 2, &v)) return false;
    *out = static_cast<uint16_t>(v);
    return true;
}

bool tf_read_beint32(mldn_struct* c, tf_handle* tf, uint32_t* out) { return read_be(c, tf, 4, out); }

// The information chunks that fill the header after the track count.
int read_mfi_information(mldn_struct* c, int length, int* version, int* note_type, int* extended_status,
                         tf_handle* tf) {
    midi_file_info* info = c->readmidi->current_file_info;
    if (length < 0) {
        fail(c, "Odd information length.");
        return 1;
    }
    while (length > 0) {
        // A chunk starts with a 4-byte id and a 2-byte length, so 1 to 5 remaining bytes cannot
        // hold one.
        if (length <= 5) {
            fail(c, "Odd information length.");
            return 1;
        }
        char id[4];
        uint16_t len = 0;
        if (tf_read(c, id, 1, 4, tf) != 4 || !tf_read_beint16(c, tf, &len)) {
            fail(c, "Odd information length.");
            return 1;
        }
        length -= 6;
        if (len > length) {
            fail(c, "Total information length was too small.");
            return 1;
        }
        // The body is charged to the length before it is read, so each branch below must consume
        // exactly len bytes or fail; otherwise the next id would be read from the wrong place.
        length -= len;
        if (len == 0) continue;
        std::string data;
        // The first title with content is kept. A later one matches no other branch and is skipped
        // at the end of the chain.
        if (std::memcmp(id, "titl", 4) == 0 && info->sequence_name == nullptr) {
            if (!read_bytes(c, tf, data, len)) return 1;
            info->sequence_name = safe_strdup(c, data.c_str());
            cmsg(c, msg_text, level_normal, "Title: %s", info->sequence_name);
        } else if (std::memcmp(id, "copy", 4) == 0) {
            // At most 511 bytes are printed, but the rest is still consumed to reach the next
            // chunk.
            uint32_t shown = len > 511 ? 511 : len;
            if (!read_bytes(c, tf, data, shown) || !skip_bytes(c, tf, len - shown)) return 1;
            cmsg(c, msg_text, level_normal, "Copyright: %s", data.c_str());
        } else if (std::memcmp(id, "date", 4) == 0 && len == 8) {
            if (!read_bytes(c, tf, data, 8)) return 1;
            cmsg(c, msg_text, level_normal, "Date: %.4s-%.2s-%.2s", data.c_str(), data.c_str() + 4, data.c_str() + 6);
        } else if (std::memcmp(id, "vers", 4) == 0) {
            if (len < 4 || !read_bytes(c, tf, data, 4)) {
                fail(c, "Unknown MFi version.");
                return 1;
            }
            if (data == "0100") {
                *version = 1;
            } else if (data == "0200") {
                *version = 2;
            } else {
                fail(c, "Unknown MFi version.");
                return 1;
            }
            cmsg(c, msg_text, level_normal, "MFi Version: %d", *version);
            if (!skip_bytes(c, tf, len - 4u)) return 1;
        } else if (std::memcmp(id, "sorc", 4) == 0 && len == 1) {
            int v = tf_getc(c, tf);
            if (v == -1) return 1;
            cmsg(c, msg_info, level_detail, "Source Information: %02X", v);
        } else if (std::memcmp(id, "note", 4) == 0) {
            // The value decides the event size in read_mfi_track: 0 means 3-byte events, 1 means
            // 4-byte events.
            uint16_t v = 0;
            if (len != 2 || !tf_read_beint16(c, tf, &v) || v > 1) {
                fail(c, "Unknown note information.");
                return 1;
            }
            *note_type = v;
            cmsg(c, msg_info, level_detail, "Note Type: %d", v);
        } else if (std::memcmp(id, "exst", 4) == 0) {
            uint16_t v = 0;
            if (len != 2 || !tf_read_beint16(c, tf, &v)) {
                fail(c, "Odd information length.");
                return 1;
            }
            if (v != 0) {
                cmsg(c, msg_warning, level_essential, "Unknown extended status information. (%d)", v);
                return 1;
            }
            *extended_status = v;
        } else if (!skip_bytes(c, tf, len)) {
            return 1;
        }
    }
    return 0;
}

// One track's reading state: the channel of each of the four parts, one
// note waiting per channel (so that a repeated note can be lengthened), and
// the program register of each channel.
struct mfi_track {
    mldn_struct* c;
    int part_channel[4];
    struct pending {
        bool on;
        int64_t start, end;
        int note, velocity;
    } pending_note[MFI_CHANNELS];
    int program[MFI_CHANNELS];

    // Adds the on and off of a waiting note together, once its length is final. The off can
    // therefore lie later than events added afterwards. Does nothing when no note waits.
    void send(int ch) {
        pending& p = pending_note[ch];
        if (!p.on) return;
        add_event(c, p.start, ME_NOTEON, ch, p.note, p.velocity);
        add_event(c, p.end, ME_NOTEOFF, ch, p.note, 0);
        p.on = false;
    }
};

// Turns one track into events. Notes wait in pending_note until another note, a program change, a
// channel reassignment or the end of the track sends them. A truncated track returns 1; reaching
// the event or tick limit ends the track early but keeps what was read.
int read_mfi_track(mldn_struct* c, int track, uint32_t length, int note_type, int /*extended_status*/,
                   tf_handle* tf) {
    readmidi_set_track(c, track, 1);
    mfi_track t{};
    t.c = c;
    // Track 2 starts with channels 8 to 11. Code 0xe5 can reassign a part later.
    for (int p = 0; p < 4; p++) t.part_channel[p] = track * 4 + p;

    const uint32_t event_size = note_type == 1 ? 4 : 3;
    uint32_t left = length;
    int64_t tick = 0;
    auto odd = [c] {
        fail(c, "Odd track length.");
        return 1;
    };
    while (left > 0) {
        if (c->readmidi->event_limit_reached) break;
        uint8_t e[4] = {0, 0, 0, 0};
        if (left < event_size || tf_read(c, e, 1, static_cast<int32_t>(event_size), tf) != event_size) return odd();
        left -= event_size;
        tick += e[0];
        if (tick > MFI_MAX_TICK) {
            cmsg(c, msg_error, level_essential, "%s: Track is too long.", c->common->open_file_name);
            break;
        }
        const int status = e[1], data = e[2];
        // In a note the top two bits of the status are the part and the low six the pitch above
        // 45: 0x4f is part 1, note 15 + 45 = 60. The value 0xff is reserved for control events.
        if (status != 0xff) {
            int note = (status & 0x3f) + 45, velocity = 127;
            if (event_size == 4) {
                const int ext = e[3];
                // Widens six bits to seven by repeating the top bit, so 63 becomes 127 and 0 stays
                // 0.
                velocity = 2 * (ext >> 2) + (ext >> 7);
                int shift = ext & 3;
                // The low two bits are a signed octave shift: 0, 1, -2, -1. The note stays between
                // 21 and 120.
                if (shift >= 2) shift -= 4;
                note += 12 * shift;
            }
            const int ch = t.part_channel[status >> 6];
            mfi_track::pending& p = t.pending_note[ch];
            // A note from tick 0 to 48 repeated at tick 24 with gate 60 becomes one note from 0 to
            // 84, keeping its first velocity. A repeat exactly at the end tick starts a new note.
            if (p.on && p.end > tick && p.note == note) {
                p.end = tick + data;  // the same note again: it lasts longer
            } else {
                t.send(ch);
                p = mfi_track::pending{true, tick, tick + data, note, velocity};
            }
            continue;
        }

        const int code = data;
        int param;
        // A control event takes four bytes in both formats; with 3-byte events the parameter has
        // to be fetched separately and charged to the track length.
        if (event_size == 4) {
            param = e[3];
        } else {
            if (left < 1) return odd();
            param = tf_getc(c, tf);
            if (param == -1) return odd();
            left--;
        }
        const int ch = t.part_channel[param >> 6];
        if (code >= 0xc0 && code <= 0xcf) {
            const int tb = code & 7;
            if (tb == 7) {
                cmsg(c, msg_info, level_detail, "Undefined tempo timebase.");
                continue;
            }
            // A tempo of 0 quarter notes per minute says nothing.
            if (param == 0) continue;
            // Bit 3 of the code chooses the base and the low bits double it, giving 6 to 384 or 15
            // to 960 ticks per quarter note.
            const int timebase = ((code & 8) ? 15 : 6) << tb;
            // Keeps the real length of a tick while the song is read at 48 per quarter. At 120
            // beats and timebase 96 this is 500000 / 96 * 48 = 249984. Dividing first also keeps
            // the product within 32 bits, at the cost of a small rounding loss.
            int32_t tempo = 60000000 / param / timebase * 48;
            // A tempo event holds 24 bits.
            if (tempo > 0xffffff) tempo = 0xffffff;
            // The tempo bytes go low to channel, high to a and middle to b, the layout groom_list
            // reads back.
            midi_event ev{static_cast<int32_t>(tick), ME_TEMPO, static_cast<uint8_t>(tempo & 0xff),
                          static_cast<uint8_t>((tempo >> 16) & 0xff), static_cast<uint8_t>((tempo >> 8) & 0xff)};
            readmidi_add_event(c, &ev);
            continue;
        }
        // These codes carry a data block whose 16-bit length has its high byte in param. The
        // length is checked against the track before skipping, so a bad one cannot run into the
        // next track.
        if (code >= 0xf0) {
            int low = -1;
            if (left >= 1) low = tf_getc(c, tf);
            if (low == -1) return odd();
            left--;
            const uint32_t dlen = static_cast<uint32_t>(param) * 256 + static_cast<uint32_t>(low);
            if (dlen > left) return odd();
            if (!skip_bytes(c, tf, dlen)) return odd();
            left -= dlen;
            cmsg(c, msg_warning, level_detail, "MFi %d.%02d %02X(not implemented) : length=%d",
                 static_cast<int>(tick / 48), static_cast<int>(tick % 48), code, static_cast<int>(dlen));
            continue;
        }
        switch (code) {
            case 0xb0: {
                const int v = param & 0x7f;
                // Spreads seven bits over sixteen by repeating them: 127 gives 65024 + 508 + 3 =
                // 65535, and 0 gives 0.
                const int vol = v * 512 + v * 4 + (v >> 5);
                add_event(c, tick, ME_MASTER_VOLUME, 0, vol & 0xff, (vol >> 8) & 0xff);
                break;
            }
            // Here the parameter names a channel from 0 to 15 directly instead of a part: 0x49
            // makes channel 9 a drum channel.
            case 0xba: add_event(c, tick, ME_DRUMPART, (param >> 3) & 0x0f, param & 1, 0); break;
            // Has no effect beyond its delta time, which was already added to tick.
            case 0xde: break;
            case 0xdf:
                if (left > 0) cmsg(c, msg_warning, level_normal, "End-of-track found before the end of the track");
                break;
            case 0xe0:
                t.send(ch);
                // The low six bits come from this event and bit 6 from an earlier 0xe1, which
                // sends nothing itself. 0xe1 with 1 followed by 0xe0 with 5 selects program 69.
                t.program[ch] = (t.program[ch] & 0x40) | (param & 0x3f);
                add_event(c, tick, ME_PROGRAM, ch, t.program[ch], 0);
                break;
            case 0xe1: t.program[ch] = (param & 1) * 64; break;
            case 0xe2:
            case 0xe3: {
                const int v = param & 0x3f;
                add_event(c, tick, code == 0xe2 ? ME_MAINVOLUME : ME_PAN, ch, v * 2 + (v >> 5), 0);
                break;
            }
            // Pending notes are stored by channel, so the waiting notes of both the old and the
            // new channel are sent around the switch; a later note of the part cannot then
            // lengthen one that belonged to another.
            case 0xe5: {
                const int part = param >> 6;
                t.send(t.part_channel[part]);
                t.part_channel[part] = param & 0x0f;
                t.send(t.part_channel[part]);
                break;
            }
            case 0xe6: {
                int v = param & 0x3f;
                if (v >= 32) v -= 64;
                const int expr = v < 0 ? 126 + 2 * v : v < 16 ? 64 + 2 * v : 65 + 2 * v;
                add_event(c, tick, ME_EXPRESSION, ch, expr, 0);
                break;
            }
            default:
                cmsg(c, msg_warning, level_detail, "MFi %d.%02d %02X(not implemented) : %02X",
                     static_cast<int>(tick / 48), static_cast<int>(tick % 48), code, param);
                break;
        }
    }
    // Sends the notes still waiting when the track ends; without this the last note on a channel
    // would be lost.
    for (int ch = 0; ch < MFI_CHANNELS; ch++) t.send(ch);
    return 0;
}

}  // namespace

// Expects the stream just behind the file signature, at the data length field, and
// current_file_info to be set. Returns 0 on success and 1 on failure; a bad track fails the whole
// file.
int read_mfi_file(mldn_struct* c, tf_handle* tf) {
    midi_file_info* info = c->readmidi->current_file_info;
    uint32_t data_length = 0;
    uint16_t header_length = 0, data_type = 0;
    int tracks = -1;
    if (!tf_read_beint32(c, tf, &data_length) || !tf_read_beint16(c, tf, &header_length) ||
        !tf_read_beint16(c, tf, &data_type) || (tracks = tf_getc(c, tf)) == -1) {
        fail(c, "MFi header is cut short.");
        return 1;
    }
    if (data_type == 0x0202) {
        fail(c, "MFi Type 2.2 may not be playable.");
        return 1;
    }
    if (tracks == 0) {
        fail(c, "MFi contains no track.");
        return 1;
    }
    cmsg(c, msg_info, level_normal, "MFi Tracks: %d", tracks);
    if (tracks > MFI_MAX_TRACKS) {
        cmsg(c, msg_warning, level_normal, "Too many tracks, last %d track(s) are ignored.", tracks - MFI_MAX_TRACKS);
        tracks = MFI_MAX_TRACKS;
    }
    // The division is fixed at 48 because read_mfi_track converts each tempo to it.
    info->divisions = 48;
    info->format = 1;
    info->track_count = static_cast<int16_t>(tracks);
    info->file_type = IS_MFI_FILE;

    int version = 0, note_type = 0, extended_status = 0;
    // The header length also covers the two type bytes and the track count, hence the 3. The
    // chunks must be read before the tracks, since they supply the note type.
    if (read_mfi_information(c, static_cast<int>(header_length) - 3, &version, &note_type, &extended_status, tf) != 0)
        return 1;
    for (int i = 0; i < tracks; i++) {
        char id[4];
        uint32_t length = 0;
        if (tf_read(c, id, 1, 4, tf) != 4 || std::memcmp(id, "trac", 4) != 0) {
            fail(c, "Unknown track signature.");
            return 1;
        }
        if (!tf_read_beint32(c, tf, &length)) {
            fail(c, "Odd track length.");
            return 1;
        }
        if (read_mfi_track(c, i, length, note_type, extended_status, tf) != 0) return 1;
    }
    return 0;
}

// Walks the same header as read_mfi_file without touching the file info. The returned string is a
// new copy for the caller; null means no title or a header that cannot be read.
char* get_mfi_file_title(mldn_struct* c, tf_handle* tf) {
    uint32_t data_length = 0;
    uint16_t header_length = 0, data_type = 0;
    if (!tf_read_beint32(c, tf, &data_length) || !tf_read_beint16(c, tf, &header_length) ||
        !tf_read_beint16(c, tf, &data_type) || tf_getc(c, tf) == -1 || data_type == 0x0202)
        return nullptr;
    int left = static_cast<int>(header_length) - 3;
    while (left > 5) {
        char id[4];
        uint16_t len = 0;
        if (tf_read(c, id, 1, 4, tf) != 4 || !tf_read_beint16(c, tf, &len)) return nullptr;
        left -= 6;
        if (len > left) return nullptr;
        left -= len;
        if (std::memcmp(id, "titl", 4) == 0) {
            // An empty title ends the search here, whereas read_mfi_information passes over it and
            // would take a later one.
            if (len == 0) return nullptr;
            std::string data;
            if (!read_bytes(c, tf, data, len)) return nullptr;
            return safe_strdup(c, data.c_str());
        }
        if (!skip_bytes(c, tf, len)) return nullptr;
    }
    return nullptr;
}
