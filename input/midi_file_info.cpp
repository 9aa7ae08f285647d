// Song information records: one per file name met during the run, the
// opening of a song through its cached copy, and the title and format
// probes that work without playing the file.
#include "input/midi_file_info.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/controls.h"
#include "core/url.h"
#include "archive/arclib.h"
#include "input/readmidi.h"
#include "core/player_record.h"

// Keeps a linked list of song records, keyed by expanded file name, and fills them by reading just
// enough of a song to tell its format and title. check_midi_file and get_midi_title look for a
// record first, so a repeated question usually needs no file access, and get_midi_title1 picks the
// title out of the record. Loading and saving go through open_midi_file, which prefers a record's
// cached copy to the file on disk. Returned titles point into the records: callers must not free
// them, and they end with free_all_midi_file_info.
char* get_midi_title1(midi_file_info* p) {
    if (p == nullptr || static_cast<uint16_t>(p->format) > 1) return nullptr;
    char* s = p->sequence_name;
    if (s == nullptr) s = p->karaoke_title;
    if (s == nullptr) s = p->first_text;
    if (s == nullptr) return nullptr;
    for (const char* t = s; *t != '\0'; t++)
        if (*t != ' ') return s;
    return nullptr;
}

// Pushes a record on the front of the list without looking for an equal name, so callers go
// through get_midi_file_info to keep names unique. Zeroing leaves the unset pointers null, which
// std::free accepts at shutdown, while -1 marks numbers not yet known.
midi_file_info* new_midi_file_info(mldn_struct* c, const char* filename) {
    auto* p = static_cast<midi_file_info*>(safe_malloc(c, sizeof(midi_file_info)));
    std::memset(static_cast<void*>(p), 0, sizeof(*p));
    p->file_name = filename != nullptr ? safe_strdup(c, filename) : nullptr;
    p->header_end = -1;
    p->format = -1;
    p->track_count = -1;
    p->divisions = -1;
    p->time_sig_numerator = -1;
    p->time_sig_denominator = -1;
    p->time_sig_clocks = 0;
    p->time_sig_32nds = 0;
    p->drum_channels = c->playmidi->default_drum_channels;
    p->drum_channel_mask = c->playmidi->default_drum_channel_mask;
    p->total_samples = -1;
    p->max_channel = -1;
    p->file_type = IS_OTHER_FILE;
    p->next = c->readmidi->midi_file_info_list;
    c->readmidi->midi_file_info_list = p;
    return p;
}

// The name is expanded before the comparison, so a home-relative spelling and the full path find
// the same record. With newp 0 a miss gives null and leaves the list unchanged.
midi_file_info* get_midi_file_info(mldn_struct* c, const char* filename, int newp) {
    if (filename == nullptr) return nullptr;
    std::string name = url_expand_home_dir(c, filename);
    for (midi_file_info* p = c->readmidi->midi_file_info_list; p != nullptr; p = p->next)
        if (p->file_name != nullptr && name == p->file_name) return p;
    return newp ? new_midi_file_info(c, name.c_str()) : nullptr;
}

void free_all_midi_file_info(mldn_struct* c) {
    midi_file_info* p = c->readmidi->midi_file_info_list;
    while (p != nullptr) {
        // The link must be read before the record holding it is freed.
        midi_file_info* next = p->next;
        std::free(p->file_name);
        std::free(p->sequence_name);
        std::free(p->karaoke_title);
        std::free(p->first_text);
        std::free(p->file_cache);
        std::free(p->pcm_file_name);
        std::free(p);
        p = next;
    }
    c->readmidi->midi_file_info_list = nullptr;
    // current_file_info points at a record of this list, so it is cleared too; otherwise
    // current_name would read freed memory.
    c->readmidi->current_file_info = nullptr;
}

// Opens the cached copy when the record has one, else the file itself. The decompress argument
// counts only for the file; a copy is inflated or not according to file_cache_compressed.
tf_handle* open_midi_file(mldn_struct* c, const char* name, int decompress, int noise_mode) {
    midi_file_info* info = get_midi_file_info(c, name, 0);
    if (info == nullptr || info->file_cache == nullptr) return open_file(c, name, decompress, noise_mode);
    tf_handle* tf =
        open_with_mem(c, static_cast<char*>(info->file_cache), info->file_cache_size, noise_mode);
    if (tf == nullptr) return nullptr;
    // The song is known by its own name, also when read from the copy.
    std::snprintf(c->common->open_file_name, FILEPATH_MAX, "%s", info->file_name);
    if (!info->file_cache_compressed) return tf;
    url_stream* z = url_inflate_open(c, tf->url, info->file_cache_size, 1);
    if (z == nullptr) {
        tf->url = nullptr;  // closed by the failed layer
        close_file(c, tf);
        return nullptr;
    }
    // The inflating stream takes the place of the memory stream in the handle, so callers read
    // plain song bytes either way and close just the handle.
    tf->url = z;
    return tf;
}

namespace {

// A stream whose name designates a network kind would be read only once, so
// its data is kept; no such kind is registered, so nothing is ever cached.
bool check_need_cache(mldn_struct* c, tf_handle* tf, const char* name) {
    int t = url_check_type(c, name);
    return (t == 3 || t == 4 || t == 5) && tf->url->type != url_type_arc;
}

// Stands in for a null file name in the public functions: the song now current, or null when there
// is none.
const char* current_name(mldn_struct* c) {
    midi_file_info* cur = c->readmidi->current_file_info;
    return cur != nullptr ? cur->file_name : nullptr;
}

bool read_exact(mldn_struct* c, tf_handle* tf, void* buf, int32_t n) { return tf_read(c, buf, 1, n, tf) == n; }

// Reads a big-endian number as SMF stores it, of at most 4 bytes because of the buffer. The bytes
// 01 E0 give 1 * 256 + 224 = 480. On a short read *out keeps its old value.
bool read_be(mldn_struct* c, tf_handle* tf, int bytes, uint32_t* out) {
    uint8_t b[4];
    if (!read_exact(c, tf, b, bytes)) return false;
    uint32_t v = 0;
    for (int i = 0; i < bytes; i++) v = (v << 8) | b[i];
    *out = v;
    return true;
}

// Reads the first four bytes of a file, past a MacBinary header.
bool read_magic(mldn_struct* c, tf_handle* tf, char magic[4]) {
    if (!read_exact(c, tf, magic, 4)) return false;
    // A first byte of 0 is taken as the start of a 128-byte MacBinary header: 4 bytes are already
    // read, 124 more are skipped, and the real magic follows.
    if (magic[0] == 0) {
        char skipbuf[124];
        if (!read_exact(c, tf, skipbuf, 124) || !read_exact(c, tf, magic, 4)) return false;
    }
    return true;
}

std::string convert_for_display(mldn_struct* c, const std::string& raw) {
    std::string in(raw.c_str());
    // The output buffer allows six bytes for each input byte plus the terminator, room for text
    // that grows in conversion. Input past an embedded NUL has already been dropped.
    std::vector<char> out(6 * in.size() + 1, '\0');
    code_convert(c, in.data(), out.data(), static_cast<int>(out.size()), nullptr, nullptr);
    return std::string(out.data());
}

// fix_string gets a local copy to work on, so the caller's text stays as it was. The result is a
// heap block that the record owns.
char* trimmed_copy(mldn_struct* c, const std::string& text) {
    std::string t = text;
    return safe_strdup(c, fix_string(c, t.data()));
}

// Walks one track for its texts without making events. Returns false when
// the track cannot be walked (which ends the scan).
bool scan_track_texts(mldn_struct* c, tf_handle* tf, midi_file_info* p, int track, int ntracks, bool* karaoke) {
    // Expects the stream exactly at a track chunk. On success it is left just past that chunk,
    // ready for the next call; after false the position is unreliable, so the caller must stop.
    char id[4];
    uint32_t len = 0;
    if (!read_exact(c, tf, id, 4) || !read_be(c, tf, 4, &len) || std::memcmp(id, "MTrk", 4) != 0) return false;
    // Counts the bytes left in this chunk. The readers below all go through getc, which lowers it,
    // so a damaged length cannot lead them into the next track.
    int64_t left = len;
    auto getc = [&]() -> int {
        if (left <= 0) return -1;
        int ch = tf_getc(c, tf);
        if (ch != -1) left--;
        return ch;
    };
    // Decodes a variable-length quantity, seven bits per byte, high bit set while more follow: 81
    // 00 gives 1 * 128 + 0 = 128. A fourth byte that still has the high bit set is an error, so
    // results stay within 28 bits.
    auto getvl = [&]() -> int32_t {
        int32_t l = 0;
        for (int i = 0; i < 4; i++) {
            int ch = getc();
            if (ch == -1) return -1;
            l = (l << 7) | (ch & 0x7f);
            if (!(ch & 0x80)) return l;
        }
        return -1;
    };
    auto skipn = [&](int64_t n) -> bool {
        while (n-- > 0)
            if (getc() == -1) return false;
        return true;
    };
    auto read_text = [&](int32_t n, std::string& out) -> bool {
        out.clear();
        // A length beyond the chunk is refused before anything is read or stored.
        if (n > left) return false;
        while (n-- > 0) {
            int ch = getc();
            if (ch == -1) return false;
            out.push_back(static_cast<char>(ch));
        }
        // Cuts the text at its first NUL.
        out.resize(std::strlen(out.c_str()));
        return true;
    };
    int running = 0;
    for (;;) {
        if (getvl() < 0) return false;
        int me = getc();
        if (me == -1) return false;
        if (me == 0xff) {
            int type = getc();
            int32_t mlen = getvl();
            if (type == -1 || mlen < 0) return false;
            // End of track: whatever remains in the chunk, this event's length included, is
            // skipped so that the next track header comes next. A chunk that runs out without this
            // event returns false instead.
            if (type == 0x2f) return skipn(left);
            if (type == 0x01 || type == 0x03) {
                std::string raw;
                if (!read_text(mlen, raw)) return false;
                // The karaoke mark is looked for in the second track and the "@T" titles in the
                // third, so the flag lives in the caller and carries over from one track to the
                // next.
                if (type == 0x01 && track == 1 && ntracks >= 3 && raw.compare(0, 6, "@KMIDI") == 0) *karaoke = true;
                std::string text = convert_for_display(c, raw);
                if (type == 0x03 && track == 0 && p->sequence_name == nullptr)
                    p->sequence_name = trimmed_copy(c, text);
                // Taken from whichever scanned track has a text or name event first, so a track
                // name can serve as well.
                if (p->first_text == nullptr) p->first_text = trimmed_copy(c, text);
                if (type == 0x01 && *karaoke && track == 2 && raw.compare(0, 2, "@T") == 0)
                    p->karaoke_title = add_karaoke_title(c, p->karaoke_title, convert_for_display(c, raw.substr(2)).c_str());
            } else if (!skipn(mlen)) {
                return false;
            }
            continue;
        }
        if (me == 0xf0 || me == 0xf7) {
            int32_t slen = getvl();
            if (slen < 0) return false;
            if (me == 0xf0 && slen > 0) {
                int id0 = getc();
                if (id0 == -1) return false;
                // The first ID within 1 to 125 stays; anything outside is replaced by the next
                // message's. IDs 126, 65, 67 in that order leave 65.
                if (p->manufacturer_id < 1 || p->manufacturer_id > 125) p->manufacturer_id = static_cast<uint8_t>(id0);
                slen--;
            }
            if (!skipn(slen)) return false;
            continue;
        }
        int kind;
        int data_left;
        // data_left counts the data bytes still to be skipped. After a status byte that is two for
        // notes, controllers and pitch bend, one for program change and channel pressure.
        if (me & 0x80) {
            running = me;
            kind = (me >> 4) & 7;
            data_left = (kind == 4 || kind == 5) ? 1 : (kind == 7 ? 0 : 2);
            if (kind == 7) {
                int n = me & 0x0f;
                data_left = n == 2 ? 2 : (n == 3 ? 1 : 0);
            }
        } else {
            if (running == 0) return false;
            kind = (running >> 4) & 7;
            // Under running status the byte in me was already the first data byte, so one fewer
            // remains: after 0x90 a note has just its velocity left.
            data_left = (kind == 4 || kind == 5 || kind == 7) ? 0 : 1;
        }
        if (!skipn(data_left)) return false;
    }
}

}  // namespace

midi_event* read_midi_file_named(mldn_struct* c, const char* name, int32_t* count, int32_t* total_samples) {
    tf_handle* tf = open_midi_file(c, name, 1, 2);
    if (tf == nullptr) return nullptr;
    midi_event* ev = read_midi_file(c, tf, count, total_samples, name);
    close_file(c, tf);
    return ev;
}

int check_midi_file(mldn_struct* c, const char* filename) {
    if (filename == nullptr) {
        filename = current_name(c);
        if (filename == nullptr) return -1;
    }
    midi_file_info* p = get_midi_file_info(c, filename, 0);
    // An existing record answers without opening the file, even with -1. As the record is made
    // before the probe below, a failed probe is remembered too.
    if (p != nullptr) return p->format;
    p = get_midi_file_info(c, filename, 1);
    if (c->readmidi->get_module_type(c, filename) > 0) {
        p->format = 0;
        return 0;
    }
    tf_handle* tf = open_file(c, filename, 1, 1);
    if (tf == nullptr) return -1;
    if (check_need_cache(c, tf, filename) && (tf->url->url_seek == nullptr || tf->url->type == url_type_buff)) {
        url_stream* u = url_cache_open(c, tf->url, 1);
        if (u == nullptr) {
            tf->url = nullptr;
            close_file(c, tf);
            return -1;
        }
        tf->url = u;
    }
    int result = -1;
    char magic[4];
    if (read_magic(c, tf, magic)) {
        if (std::memcmp(magic, "RCM-", 4) == 0 || std::memcmp(magic, "COME", 4) == 0 ||
            std::memcmp(magic, "M1", 2) == 0) {
            p->format = 1;
            result = 1;
        } else if (std::memcmp(magic, "MThd", 4) == 0) {
            uint32_t len = 0, format = 0;
            if (read_be(c, tf, 4, &len) && read_be(c, tf, 2, &format) && format <= 2) {
                p->format = static_cast<int16_t>(format);
                long pos = tf->url->url_tell != nullptr ? url_tell(c, tf->url) : -1;
                // The header ends after the track count, the division and any
                // longer header's extra bytes.
                long end = pos + 4 + (len > 6 ? static_cast<long>(len) - 6 : 0);
                // A plain file is at 10 after magic, length and format, so a length of 6 gives 14
                // and a length of 8 gives 16. Positions that do not fit the 16-bit field are
                // stored as -1.
                p->header_end = pos >= 0 && end <= INT16_MAX ? static_cast<int16_t>(end) : -1;
                result = static_cast<int>(format);
            }
        }
    }
    close_file(c, tf);
    return result;
}

char* get_midi_title(mldn_struct* c, const char* filename) {
    if (filename == nullptr) {
        filename = current_name(c);
        if (filename == nullptr) return nullptr;
    }
    midi_file_info* p = get_midi_file_info(c, filename, 0);
    if (p != nullptr) {
        // A text already found, or a format known to be bad, settles the answer without reading
        // the file again.
        if (p->sequence_name != nullptr || p->first_text != nullptr || p->format < 0) return get_midi_title1(p);
    } else {
        p = get_midi_file_info(c, filename, 1);
    }

    tf_handle* tf = open_file(c, filename, 1, 0);
    if (tf == nullptr) return nullptr;

    int mod_type = c->readmidi->get_module_type(c, filename);
    if (mod_type > 0) {
        char* title = c->readmidi->get_module_title(c, tf, mod_type);
        if (title != nullptr) {
            p->sequence_name = safe_strdup(c, convert_for_display(c, title).c_str());
            std::free(title);
        }
        p->format = 0;
        close_file(c, tf);
        return get_midi_title1(p);
    }

    char magic[4];
    bool ok = read_magic(c, tf, magic);
    if (ok && (std::memcmp(magic, "RCM-", 4) == 0 || std::memcmp(magic, "COME", 4) == 0)) {
        char skipbuf[28];
        char title[65] = {0};
        // The title field is the 64 bytes from offset 32, after 4 bytes of magic and 28 skipped.
        // It is padded, so trailing spaces and NULs are removed.
        if (read_exact(c, tf, skipbuf, 28) && read_exact(c, tf, title, 64)) {
            int n = 64;
            while (n > 0 && (title[n - 1] == ' ' || title[n - 1] == '\0')) n--;
            title[n] = '\0';
            if (p->sequence_name == nullptr) p->sequence_name = safe_strdup(c, convert_for_display(c, title).c_str());
        }
        p->format = 1;
    } else if (ok && std::memcmp(magic, "melo", 4) == 0) {
        if (p->sequence_name == nullptr) {
            char* t = get_mfi_file_title(c, tf);
            p->sequence_name = safe_strdup(c, t != nullptr ? t : "");
            std::free(t);
        }
        p->format = 0;
    } else if (ok && std::memcmp(magic, "M1", 2) == 0) {
        p->format = 1;
    } else {
        // In a RIFF wrapper the song starts at offset 20, after the 4 bytes read and 16 more.
        if (ok && std::memcmp(magic, "RIFF", 4) == 0) {
            char skipbuf[16];
            ok = read_exact(c, tf, skipbuf, 16) && read_exact(c, tf, magic, 4);
        }
        uint32_t len = 0, format = 0, tracks = 0, div = 0;
        if (ok && std::memcmp(magic, "MThd", 4) == 0 && read_be(c, tf, 4, &len) && read_be(c, tf, 2, &format) &&
            read_be(c, tf, 2, &tracks) && read_be(c, tf, 2, &div)) {
            if (format > 2) {
                p->format = -1;
                close_file(c, tf);
                return nullptr;
            }
            p->format = static_cast<int16_t>(format);
            bool header_ok = true;
            // Skips header bytes beyond the usual six, since the track scan must begin on the
            // chunk.
            for (uint32_t i = 6; i < len && header_ok; i++) header_ok = tf_getc(c, tf) != -1;
            if (header_ok && format <= 1) {
                // Format 0 has one track whatever the header says. Format 2 is not scanned,
                // because get_midi_title1 gives no title for it.
                int ntracks = format == 0 ? 1 : static_cast<int>(tracks);
                bool karaoke = false;
                for (int t = 0; t < ntracks && t < 3; t++)
                    if (!scan_track_texts(c, tf, p, t, static_cast<int>(tracks), &karaoke)) break;
            }
        }
    }
    close_file(c, tf);
    // A non-null first_text marks the record as scanned, so the next call returns early.
    if (p->first_text == nullptr) p->first_text = safe_strdup(c, "");
    return get_midi_title1(p);
}

int midi_file_save_as(mldn_struct* c, const char* name, const char* save_as) {
    if (name == nullptr) {
        name = current_name(c);
        if (name == nullptr) return 0;
    }
    std::string target = url_expand_home_dir(c, save_as);
    cmsg(c, msg_info, level_essential, "Save as %s...", target.c_str());
    errno = 0;
    // The source is opened before the target is created, so a song that cannot be opened leaves an
    // existing target untouched.
    tf_handle* tf = open_midi_file(c, name, 1, 0);
    if (tf == nullptr) {
        cmsg(c, msg_error, level_essential, "%s: %s", target.c_str(),
             errno != 0 ? std::strerror(errno) : "Can't save file");
        return -1;
    }
    errno = 0;
    FILE* fp = std::fopen(target.c_str(), "wb");
    if (fp == nullptr) {
        // errno is saved first because close_file may change it.
        int e = errno;
        close_file(c, tf);
        cmsg(c, msg_error, level_essential, "%s: %s", target.c_str(), e != 0 ? std::strerror(e) : "Can't save file");
        return -1;
    }
    char buf[1024];
    long n;
    bool ok = true;
    while ((n = tf_read(c, buf, 1, sizeof buf, tf)) > 0)
        if (std::fwrite(buf, 1, static_cast<size_t>(n), fp) != static_cast<size_t>(n)) ok = false;
    // Buffered data may reach the disk only here, so a full disk can show up as a failed close.
    if (std::fclose(fp) != 0) ok = false;
    close_file(c, tf);
    if (!ok) {
        cmsg(c, msg_error, level_essential, "%s: %s", target.c_str(), "Can't save file");
        return -1;
    }
    cmsg(c, msg_info, level_essential, "Save as %s...Done", target.c_str());
    return 0;
}
