// Song file recognition and the Standard MIDI File reader.
//
// Every size in a song file comes from the file: texts and System Exclusive
// messages are read in bounded pieces, so a length that the data does not
// back never turns into an allocation.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/controls.h"
#include "core/url.h"
#include "input/midi_file_info.h"
#include "input/readmidi.h"
#include "input/sysex.h"
#include "input/wrd.h"
#include "core/play_mode.h"
#include "core/player_record.h"
#include "core/effect_record.h"

namespace {

// Largest step by which a buffer grows before its bytes have been read, so a declared length the
// stream cannot back costs at most one piece of memory.
constexpr size_t READ_PIECE = 65536;
// Limits the printed line, label included; the copy dumpstring returns is not shortened by it.
constexpr int MAX_DUMPSTRING = 8191;

const char* file_name_of(mldn_struct* c) { return c->common->open_file_name; }

// One track being read: the stream and how many bytes of the chunk were
// consumed, so the end of the chunk is known without asking the stream.
struct track_reader {
    mldn_struct* c;
    tf_handle* tf;
    int64_t length;    // declared chunk length
    int64_t consumed;  // bytes read since the chunk length

    // Bytes of the chunk still unread. The public wrappers pass INT64_MAX as the length, which
    // makes this bound ineffective for them.
    int64_t left() const { return length - consumed; }

    // Reads stop at the end of the chunk: a track never runs into the next.
    int getc() {
        // The end of the chunk looks the same to callers as the end of the stream, -1, but the
        // stream is not touched, so errno stays as it was. read_smf_track relies on that to tell a
        // read error from a short track.
        if (consumed >= length) return -1;
        int ch = tf_getc(c, tf);
        // Only bytes really delivered are counted; a failed read leaves the count in step with the
        // stream position.
        if (ch != -1) consumed++;
        return ch;
    }

    // Reads n bytes into out in bounded pieces; false on a short read.
    bool read(int64_t n, std::string& out) {
        out.clear();
        // This refusal consumes nothing: the stream still stands at the first of the n bytes when
        // false is returned.
        if (n > left()) return false;  // runs past the chunk: cannot be had whole
        while (n > 0) {
            // A message of 150000 bytes, for instance, would be read as 65536, 65536 and 18928
            // bytes.
            size_t piece = n > static_cast<int64_t>(READ_PIECE) ? READ_PIECE : static_cast<size_t>(n);
            size_t old = out.size();
            out.resize(old + piece);
            long got = tf_read(c, out.data() + old, 1, static_cast<int32_t>(piece), tf);
            if (got < 0) got = 0;
            consumed += got;
            if (static_cast<size_t>(got) < piece) {
                // Cuts off the unfilled tail, so out holds just the bytes that arrived.
                out.resize(old + static_cast<size_t>(got));
                return false;
            }
            n -= static_cast<int64_t>(piece);
        }
        return true;
    }

    // Skips n bytes; returns how many were there.
    int64_t skip(int64_t n) {
        char buf[4096];
        // The request is clamped to the chunk, so a caller that needs the full distance must
        // compare the result with what it asked for.
        if (n > left()) n = left();
        int64_t done = 0;
        while (n > 0) {
            int32_t piece = n > static_cast<int64_t>(sizeof buf) ? static_cast<int32_t>(sizeof buf)
                                                                  : static_cast<int32_t>(n);
            long got = tf_read(c, buf, 1, piece, tf);
            if (got <= 0) break;
            done += got;
            n -= got;
            // A short read is taken as the end of the data, and no further read is tried.
            if (got < piece) break;
        }
        consumed += done;
        return done;
    }

    // Builds the value from seven bits per byte, high bits first; a set top bit means another byte
    // follows. Bytes 0x83 0x60 give 3, then 3 * 128 + 96 = 480. Four bytes reach at most
    // 268435455, so the shift stays within int32_t. Callers treat both negative results as
    // failure.
    int32_t getvl() {
        int32_t l = 0;
        for (int i = 0; i < 4; i++) {
            int ch = getc();
            if (ch == -1) return -1;
            l = (l << 7) | (ch & 0x7f);
            if (!(ch & 0x80)) return l;
        }
        cmsg(c, msg_error, level_essential, "%s: Illigal Variable-length quantity format.", file_name_of(c));
        return -2;
    }
};

// Prints the warning and nothing more; the caller still has to return its own failure code.
void too_short(mldn_struct* c) {
    cmsg(c, msg_error, level_essential, "Warning: %s: Too shorten midi file.", file_name_of(c));
}

// Tells whether a text describes the whole song: in format 0 it does, in format 1 only on track 0,
// and in format 2 it does not, since each track there is a piece of its own.
bool text_is_track0(mldn_struct* c) {
    const midi_file_info* info = c->readmidi->current_file_info;
    return info->format == 0 || (info->format == 1 && c->readmidi->current_track == 0);
}

const char* meta_label(int type) {
    static const char* const labels[] = {"Text event: ", "Text: ",   "Copyright: ", "Track name: ",
                                         "Instrument: ", "Lyric: ",  "Marker: ",    "Cue point: "};
    // Types outside 0 to 7 fall back to the generic label, so 0x08 to 0x0f print as "Text event:
    // ".
    return labels[type >= 0 && type <= 7 ? type : 0];
}

const char* meta_kind(int type) {
    static const char* const kinds[] = {"text",           "text",  "copyright", "track name",
                                        "instrument name", "lyric", "marker",    "cue point"};
    return kinds[type >= 0 && type <= 7 ? type : 0];
}

// Reads a text of len bytes into raw, keeping at most MAX_SONG_TEXT of them
// (said once per file) and passing over the rest; false when the data ends
// before the text does. The text stops at an embedded zero byte, as every
// consumer sees it.
bool read_text(track_reader& r, int type, int32_t len, std::string& raw) {
    mldn_struct* c = r.c;
    raw.clear();
    // An empty text counts as a successful read with raw left empty.
    if (len <= 0) return true;
    if (len > r.left()) return false;  // runs past the chunk: cannot be had whole
    const int32_t kept = len > MAX_SONG_TEXT ? MAX_SONG_TEXT : len;
    if (!r.read(kept, raw)) return false;
    if (kept < len) {
        // The part beyond the limit must still be consumed, or the track would go on decoding the
        // middle of the text as events.
        if (r.skip(len - kept) != len - kept) return false;
        readmidi_module* m = c->readmidi;
        if (!m->text_cut_said) {
            m->text_cut_said = 1;
            cmsg(c, msg_warning, level_normal, "%s: %s meta event of %ld bytes is cut to its first %d bytes",
                 file_name_of(c), meta_kind(type), static_cast<long>(len), static_cast<int>(MAX_SONG_TEXT));
        }
    }
    raw.resize(std::strlen(raw.c_str()));
    return true;
}

// Converts a raw song text with code_convert for display. The input is copied because the call
// takes a writable pointer, and the output has room for six bytes per input byte plus the
// terminator; its zero fill makes an untouched buffer read as an empty string.
std::string convert_text(mldn_struct* c, const std::string& raw) {
    std::string in = raw;
    std::vector<char> out(6 * raw.size() + 1, '\0');
    code_convert(c, in.data(), out.data(), static_cast<int>(out.size()), nullptr, nullptr);
    return std::string(out.data());
}

// Reads a text, prints it with its label and returns a copy (safe_malloc)
// when allocp is set. A text that cannot be read whole prints nothing and
// returns nothing.
char* dumpstring(track_reader& r, int type, int32_t len, const char* label, int allocp) {
    mldn_struct* c = r.c;
    // An empty text prints the bare label and returns null even when allocp is set, so callers
    // must accept null on a text that was read without trouble.
    if (len <= 0) {
        cmsg(c, msg_text, level_normal, "%s", label);
        return nullptr;
    }
    std::string raw;
    if (!read_text(r, type, len, raw)) return nullptr;
    std::string text = convert_text(c, raw);
    std::string shown = std::string(label) + text;
    // The cut affects the display string alone; text stays whole for the checks and the copy
    // below.
    if (shown.size() > MAX_DUMPSTRING) shown.resize(MAX_DUMPSTRING);
    // The text goes through "%s" because it comes from the file and may contain percent signs.
    cmsg(c, msg_text, level_normal, "%s", shown.c_str());
    const midi_file_info* info = c->readmidi->current_file_info;
    // The marker counts only as the start of a text on the second track of a format 1 file.
    // smf_meta_event looks at karaoke_format to decide whether later texts are lyrics.
    if (type == 1 && c->readmidi->current_track == 1 && info->format == 1 && text.compare(0, 6, "@KMIDI") == 0)
        c->readmidi->karaoke_format = 1;
    return allocp ? safe_strdup(c, text.c_str()) : nullptr;
}

// Reads a text of the given length into raw; prints the truncation message
// and returns false when the data ends first.
bool read_meta_text(track_reader& r, int type, int32_t len, std::string& raw) {
    if (!read_text(r, type, len, raw)) {
        too_short(r.c);
        return false;
    }
    return true;
}

// Puts a text into the string table and an event that refers to it into the list. The raw text is
// passed, unlike in dumpstring, which converts for itself.
void add_string_event(mldn_struct* c, int type, int32_t at, const char* text) {
    midi_event ev{};
    if (readmidi_make_string_event(c, type, text, &ev, 1) == nullptr) return;  // table full: dropped
    // The time has to be set after readmidi_make_string_event, which fills the event with time 0.
    ev.time = at;
    readmidi_add_event(c, &ev);
}

// While this holds, text events are stored as ME_CHORUS_TEXT, unless the song is in its karaoke
// track, which takes precedence.
bool chorus_text_mode(mldn_struct* c) { return c->reverb->chorus_text_state.chorus_text_started == 1; }

// Meta 0x58.
void smf_time_signature_impl(track_reader& r, int32_t at, int32_t len) {
    mldn_struct* c = r.c;
    if (len != 4) {
        cmsg(c, msg_warning, level_normal, "Invalid time signature");
        r.skip(len);
        return;
    }
    int n = r.getc(), dpow = r.getc(), clocks = r.getc(), q32 = r.getc();
    // Checking the last byte is enough: once getc has met the end, the later calls give -1 too.
    if (q32 == -1) return;  // the track reader notices the end of data
    // The denominator must fit the event's byte: powers above 7 (1/256 and
    // beyond) are refused like a zero numerator.
    if (n == 0 || dpow > 7) {
        cmsg(c, msg_warning, level_normal, "Invalid time signature");
        return;
    }
    // The file gives the denominator as a power of two: 6/8 arrives as 6 and 3, and 1 << 3 is 8.
    // The largest accepted power, 7, gives 128.
    int d = 1 << dpow;
    // One time signature takes two events at the same tick: the first, with 0 in the third field,
    // carries the fraction, and the second, with 1 there, the clocks and the count of 32nds. They
    // are added in this order.
    midi_event ev{at, ME_TIMESIG, 0, static_cast<uint8_t>(n), static_cast<uint8_t>(d)};
    readmidi_add_event(c, &ev);
    ev = midi_event{at, ME_TIMESIG, 1, static_cast<uint8_t>(clocks), static_cast<uint8_t>(q32)};
    readmidi_add_event(c, &ev);
    cmsg(c, msg_info, level_verbose, "Time signature: %d/%d %d clock %d q.n.", n, d, clocks, q32);
    midi_file_info* info = c->readmidi->current_file_info;
    // The information record keeps the first signature read; -1 marks it as not yet set. Later
    // changes live only in the event list.
    if (info->time_sig_numerator == -1) {
        info->time_sig_numerator = n;
        info->time_sig_denominator = d;
        info->time_sig_clocks = clocks;
        info->time_sig_32nds = q32;
    }
}

// Meta 0x59.
void smf_key_signature_impl(track_reader& r, int32_t at, int32_t len) {
    mldn_struct* c = r.c;
    if (len != 2) {
        cmsg(c, msg_warning, level_normal, "Invalid key signature");
        r.skip(len);
        return;
    }
    int sf_byte = r.getc(), mi = r.getc();
    if (mi == -1) return;
    // The byte is signed, negative for flats: 0xfd becomes -3, three flats.
    int sf = static_cast<int8_t>(sf_byte);
    if (sf < -7 || sf > 7 || mi > 1) {
        cmsg(c, msg_warning, level_normal, "Invalid key signature");
        return;
    }
    // The signed count is stored in an unsigned byte, -3 as 253, so whoever reads the event has to
    // cast it back.
    midi_event ev{at, ME_KEYSIG, 0, static_cast<uint8_t>(sf), static_cast<uint8_t>(mi)};
    readmidi_add_event(c, &ev);
    cmsg(c, msg_info, level_verbose, "Key signature: %d %s %s", sf < 0 ? -sf : sf, sf < 0 ? "flat(s)" : "sharp(s)",
         mi ? "minor" : "major");
}

// A System Exclusive message: its bytes are read here first, so the parser
// only ever sees data that exists.
int smf_sysex(track_reader& r, int32_t at, int status, int32_t len) {
    mldn_struct* c = r.c;
    // Checked before anything is read or skipped, so a length beyond the chunk ends the track
    // instead of being cut short.
    if (len > r.left()) {
        too_short(c);
        return -1;
    }
    // Escapes and messages no parser takes are passed over unread.
    if (len > 0 && (status != 0xf0 || len > MAX_SYSEX_MESSAGE_LENGTH)) {
        if (r.skip(len) != len) {
            too_short(c);
            return -1;
        }
        if (status == 0xf0)
            cmsg(c, msg_warning, level_verbose, "SysEx message of %d bytes is too long; skipped", len);
        return 0;
    }
    std::string data;
    if (!r.read(len, data)) {
        too_short(c);
        return -1;
    }
    // The memory stream is opened over data, which stays alive until after the close below.
    url_stream* mem = url_mem_open(c, data.data(), static_cast<long>(data.size()), 0);
    if (mem == nullptr) return -1;
    // The stream is passed by address, so the callee may replace or clear it. Whatever the pointer
    // holds afterwards is closed here, and a null pointer is left alone.
    int rc = read_sysex_event(c, at, status, len, &mem);
    if (mem != nullptr) url_close(c, mem);
    return rc;
}

// Returns 1 to go on, 0 at the end of the track, or a negative result.
int smf_meta_event(track_reader& r, int32_t at, int type, int32_t len) {
    mldn_struct* c = r.c;
    readmidi_module* m = c->readmidi;
    midi_file_info* info = m->current_file_info;
    std::string raw;
    switch (type) {
        case 0x00:
            // A wrong length is not an error here: the bytes are skipped and the track goes on.
            // The other fixed-size events below treat odd lengths the same way.
            if (len == 2) {
                int a = r.getc(), b = r.getc();
                if (b == -1) {
                    too_short(c);
                    return -1;
                }
                cmsg(c, msg_info, level_detail, "(Sequence Number %02x %02x)", a, b);
            } else {
                cmsg(c, msg_info, level_detail, "(Sequence Number len=%d)", len);
                r.skip(len);
            }
            return 1;
        case 0x01:
            // Text is stored as events only when something will use it: tracing, the karaoke track
            // or chorus text. Otherwise it is just printed, and the first one of the song is kept
            // in the information record.
            if (m->trace_text_meta || m->karaoke_format == 2 || chorus_text_mode(c)) {
                if (!read_meta_text(r, 0x01, len, raw)) return -1;
                int etype = ME_TEXT;
                if (m->karaoke_format == 2) {
                    etype = ME_KARAOKE_LYRIC;
                    // Several "@T" lines may follow each other; add_karaoke_title joins them until
                    // the flag closes the title. The line itself is still added as a lyric event
                    // below.
                    if (!m->karaoke_title_seen && raw.compare(0, 2, "@T") == 0) {
                        info->karaoke_title = add_karaoke_title(c, info->karaoke_title, raw.c_str() + 2);
                        // A title as long as the longest text kept takes no more.
                        if (std::strlen(info->karaoke_title) >= static_cast<size_t>(MAX_SONG_TEXT)) {
                            info->karaoke_title[MAX_SONG_TEXT] = '\0';
                            m->karaoke_title_seen = 1;
                        }
                    }
                } else if (chorus_text_mode(c)) {
                    etype = ME_CHORUS_TEXT;
                }
                add_string_event(c, etype, at, raw.c_str());
            } else {
                // Only the first song-wide text is kept; with keep false, dumpstring prints and
                // returns null.
                bool keep = text_is_track0(c) && info->first_text == nullptr;
                char* s = dumpstring(r, 1, len, "Text: ", keep);
                if (s != nullptr) {
                    // fix_string may return a pointer past the start of s, which cannot be freed,
                    // so the trimmed text is copied and the original pointer released.
                    info->first_text = safe_strdup(c, fix_string(c, s));
                    std::free(s);
                }
            }
            return 1;
        case 0x03:
            if (text_is_track0(c)) {
                // The first name wins, so a second 0x03 event on the same track is printed without
                // replacing it.
                bool keep = info->sequence_name == nullptr;
                char* s = dumpstring(r, 3, len, "Sequence: ", keep);
                if (s != nullptr) {
                    info->sequence_name = safe_strdup(c, fix_string(c, s));
                    std::free(s);
                }
            } else {
                dumpstring(r, 3, len, "Track name: ", 0);
            }
            return 1;
        case 0x05:
            if (!read_meta_text(r, 0x05, len, raw)) return -1;
            add_string_event(c, ME_LYRIC, at, raw.c_str());
            return 1;
        case 0x06:
            if (text_is_track0(c)) {
                if (!read_meta_text(r, 0x06, len, raw)) return -1;
                // Trims inside raw's own buffer. A marker "  Verse  1 " is stored as "(Verse 1)",
                // and one made of blanks adds no event.
                const char* t = fix_string(c, raw.data());
                if (*t != '\0') add_string_event(c, ME_MARKER, at, ("(" + std::string(t) + ")").c_str());
            } else {
                dumpstring(r, 6, len, "Marker: ", 0);
            }
            return 1;
        case 0x02:
        case 0x04:
        case 0x07:
        case 0x08:
        case 0x09:
        case 0x0a:
        case 0x0b:
        case 0x0c:
        case 0x0d:
        case 0x0e:
        case 0x0f:
            dumpstring(r, type, len, meta_label(type), 0);
            return 1;
        case 0x20:
            if (len == 1) {
                int ch = r.getc();
                if (ch == -1) {
                    too_short(c);
                    return -1;
                }
                cmsg(c, msg_info, level_detail, "(MIDI channel prefix %d)", ch);
            } else {
                r.skip(len);
            }
            return 1;
        case 0x21:
            if (len == 1) {
                int ch = r.getc();
                if (ch == -1) {
                    too_short(c);
                    return -1;
                }
                // The port stays in force for the channel messages that follow, adding 16 channels
                // per port in read_smf_track. The mask keeps it within 0 to 15.
                m->smf_port = ch & 0x0f;
                cmsg(c, msg_info, level_detail, "(MIDI port number %d)", m->smf_port);
            } else {
                r.skip(len);
            }
            return 1;
        case 0x2f:
            // Bytes left after the end-of-track event must be consumed, or the next track header
            // would be looked for in the middle of this chunk.
            if (r.left() > 0) r.skip(r.left());
            return 0;
        case 0x51: {
            // The tempo is the first three bytes; a longer event's extra
            // bytes are skipped so the track stays in step.
            if (len < 3) {
                cmsg(c, msg_warning, level_normal, "Invalid tempo event");
                r.skip(len);
                return 1;
            }
            int a = r.getc(), b = r.getc(), ch = r.getc();
            if (ch == -1) {
                too_short(c);
                return -1;
            }
            if (len > 3) r.skip(len - 3);
            // The three tempo bytes, high to low, go into a, b and the third field. For 07 a1 20,
            // which is 500000 microseconds per beat, a is 0x07, b is 0xa1 and the third field is
            // 0x20.
            midi_event ev{at, ME_TEMPO, static_cast<uint8_t>(ch), static_cast<uint8_t>(a), static_cast<uint8_t>(b)};
            readmidi_add_event(c, &ev);
            return 1;
        }
        case 0x54:
            cmsg(c, msg_info, level_detail, "(SMPTE Offset meta event)");
            r.skip(len);
            return 1;
        case 0x58:
            smf_time_signature_impl(r, at, len);
            return 1;
        case 0x59:
            smf_key_signature_impl(r, at, len);
            return 1;
        case 0x7f:
            cmsg(c, msg_info, level_detail, "(Sequencer-Specific meta event, length %ld)", static_cast<long>(len));
            r.skip(len);
            return 1;
        default:
            cmsg(c, msg_info, level_detail, "(Meta event type 0x%02x, length %ld)", type, static_cast<long>(len));
            r.skip(len);
            return 1;
    }
}

// Reads a big-endian number of at most four bytes, the size of the local buffer: 01 e0 gives 480.
// On a short read the output is left unchanged.
bool read_be(mldn_struct* c, tf_handle* tf, int bytes, uint32_t* out) {
    uint8_t b[4];
    if (tf_read(c, b, 1, bytes, tf) != bytes) return false;
    uint32_t v = 0;
    for (int i = 0; i < bytes; i++) v = (v << 8) | b[i];
    *out = v;
    return true;
}

}  // namespace

// The entries below read from the stream with no chunk bound; the track
// reader uses its bounded forms.
int32_t getvl(mldn_struct* c, tf_handle* tf) {
    track_reader r{c, tf, INT64_MAX, 0};
    return r.getvl();
}

void smf_time_signature(mldn_struct* c, int32_t at, tf_handle* tf, int len) {
    track_reader r{c, tf, INT64_MAX, 0};
    smf_time_signature_impl(r, at, len);
}

void smf_key_signature(mldn_struct* c, int32_t at, tf_handle* tf, int len) {
    track_reader r{c, tf, INT64_MAX, 0};
    smf_key_signature_impl(r, at, len);
}

char* dumpstring(mldn_struct* c, int type, int32_t len, const char* label, int allocp, tf_handle* tf) {
    track_reader r{c, tf, INT64_MAX, 0};
    return dumpstring(r, type, len, label, allocp);
}

// Works in place, which is possible because the write position never passes the read position. "
// a \t b " becomes "a b". The result points into the caller's buffer, possibly beyond its start,
// so it is the original pointer that has to be freed.
char* fix_string(mldn_struct*, char* s) {
    if (s == nullptr) return nullptr;
    while (*s == ' ' || *s == '\t' || *s == '\r' || *s == '\n') s++;
    char* out = s;
    bool space = false;
    for (char* p = s; *p != '\0'; p++) {
        char ch = *p;
        if (ch == '\t' || ch == '\r' || ch == '\n') ch = ' ';
        if (ch == ' ') {
            if (space) continue;
            space = true;
        } else {
            space = false;
        }
        *out++ = ch;
    }
    // Runs of blanks were already reduced to one, so at most one space can be left at the end.
    if (out > s && out[-1] == ' ') out--;
    *out = '\0';
    return s;
}

// Takes over s1: it is either returned as it is or freed and replaced by the joined text, so the
// caller must store the result in place of the old pointer. Joining "A" and "B" gives "A B"; with
// no s1 yet, the result is a copy of s2.
char* add_karaoke_title(mldn_struct* c, char* s1, const char* s2) {
    if (s1 == nullptr) return safe_strdup(c, s2 != nullptr ? s2 : "");
    if (s2 == nullptr || *s2 == '\0') return s1;
    std::string joined = std::string(s1) + " " + s2;
    std::free(s1);
    return safe_strdup(c, joined.c_str());
}

int read_smf_track(mldn_struct* c, tf_handle* tf, int trackno, int rewindp) {
    readmidi_module* m = c->readmidi;
    // Held in 64 bits so that adding a delta, at most 268435455, cannot overflow before the range
    // check in the loop.
    int64_t tick = readmidi_set_track(c, trackno, rewindp);

    char id[4];
    uint32_t len = 0;
    if (tf_read(c, id, 1, 4, tf) != 4 || !read_be(c, tf, 4, &len)) {
        cmsg(c, msg_error, level_essential, "%s: Can't read track header.", file_name_of(c));
        return -1;
    }
    if (std::memcmp(id, "MTrk", 4) != 0) {
        cmsg(c, msg_error, level_essential, "%s: Corrupt MIDI file.", file_name_of(c));
        return -2;
    }
    track_reader r{c, tf, static_cast<int64_t>(len), 0};

    int laststatus = 0, lastchan = 0;  // running status: note-off on channel 0
    for (;;) {
        // Once the list has refused an event, the rest of the track could not be stored either, so
        // reading stops here.
        if (m->event_limit_reached) return -1;
        int32_t delta = r.getvl();
        if (delta < 0) return -1;
        tick += delta;
        if (tick > INT32_MAX) {
            cmsg(c, msg_error, level_essential, "%s: Track is too long.", file_name_of(c));
            return -1;
        }
        const int32_t at = static_cast<int32_t>(tick);

        // Cleared because getc returns -1 both for a failed read and for the end of the chunk;
        // only the former can leave errno set.
        errno = 0;
        int me = r.getc();
        if (me == -1) {
            if (errno != 0)
                cmsg(c, msg_error, level_essential, "%s: read_midi_event: %s", file_name_of(c), std::strerror(errno));
            else
                too_short(c);
            return -1;
        }

        if (me == 0xf0 || me == 0xf7) {
            int32_t slen = r.getvl();
            if (slen < 0) return -1;
            int rc = smf_sysex(r, at, me, slen);
            // System Exclusive and meta events leave the loop body before the channel code, so the
            // running status survives them.
            if (rc != 0) return rc;
            continue;
        }
        if (me == 0xff) {
            int type = r.getc();
            if (type == -1) {
                too_short(c);
                return -1;
            }
            int32_t mlen = r.getvl();
            if (mlen < 0) return -1;
            int rc = smf_meta_event(r, at, type, mlen);
            if (rc == 0) return 0;
            if (rc < 0) return rc;
            continue;
        }

        int a, b;
        if (me & 0x80) {
            // The port selects a block of 16 channels: status 0x93 on port 1 gives channel 3 + 16
            // = 19.
            lastchan = (me & 0x0f) + 16 * m->smf_port;
            // Drops the top bit, which is set in every status byte: 0x8n note-off becomes 0, 0x9n
            // note-on 1, and so on to 0xfn, which becomes 7.
            laststatus = (me >> 4) & 0x07;
            // The channel messages all carry at least one data byte, read here. System messages
            // vary, so their bytes are taken in the switch below.
            if (laststatus != 7) {
                a = r.getc();
                if (a == -1) {
                    too_short(c);
                    return -1;
                }
                a &= 0x7f;
            } else {
                a = 0;
            }
        } else {
            // No top bit means running status: the byte just read is already the first data byte.
            // After 90 3c 64, the bytes 3e 64 start note 0x3e with the same status and channel.
            a = me & 0x7f;
        }

        // Channel numbers above 255 cannot be stored; the fold of grooming
        // brings every channel back within the 32 channel records.
        const uint8_t ch = static_cast<uint8_t>(lastchan & 0xff);
        midi_event ev{at, 0, ch, static_cast<uint8_t>(a), 0};
        switch (laststatus) {
            case 0:
            case 1:
            case 2:
            case 3:
            case 6:
                b = r.getc();
                if (b == -1) {
                    too_short(c);
                    return -1;
                }
                if (laststatus == 3) {
                    // Control changes are added by their own function, since the controller number
                    // decides which event results; ev is not used, and the loop goes on from here.
                    readmidi_add_ctl_event(c, at, ch, a, b);
                    continue;
                }
                b &= 0x7f;
                ev.b = static_cast<uint8_t>(b);
                if (laststatus == 0) {
                    ev.type = ME_NOTEOFF;
                } else if (laststatus == 1) {
                    // A note-on with velocity 0 is a note-off by MIDI convention: 90 3c 00 ends
                    // note 60.
                    ev.type = b > 0 ? ME_NOTEON : ME_NOTEOFF;
                } else if (laststatus == 2) {
                    ev.type = ME_KEYPRESSURE;
                } else {
                    ev.type = ME_PITCHWHEEL;
                }
                readmidi_add_event(c, &ev);
                break;
            case 4:
                // Program change and channel pressure have a single data byte, already in ev.a;
                // reading another would swallow the next delta time.
                ev.type = ME_PROGRAM;
                readmidi_add_event(c, &ev);
                break;
            case 5:
                ev.type = ME_CHANNEL_PRESSURE;
                readmidi_add_event(c, &ev);
                break;
            default:
                // For system messages the low four bits tell the message, not a channel. The mask
                // removes the port offset: 0xf2 on port 1 gave 18, which comes back to 2.
                switch (lastchan & 0x0f) {
                    case 2:
                        cmsg(c, msg_info, level_detail, "(Sys Com Song Position Pntr)");
                        // Song position carries two data bytes and song select one. They are read
                        // to keep the track in step and then dropped.
                        r.getc();
                        r.getc();
                        break;
                    case 3:
                        cmsg(c, msg_info, level_detail, "(Sys Com Song Select(Song #))");
                        r.getc();
                        break;
                    case 6:
                        cmsg(c, msg_info, level_detail, "(Sys Com tune request)");
                        break;
                    case 8:
                        cmsg(c, msg_info, level_detail, "(Sys real time timing clock)");
                        break;
                    case 10:
                        cmsg(c, msg_info, level_detail, "(Sys real time start)");
                        break;
                    case 11:
                        cmsg(c, msg_info, level_detail, "(Sys real time continue)");
                        break;
                    case 12:
                        cmsg(c, msg_info, level_detail, "(Sys real time stop)");
                        break;
                    case 14:
                        cmsg(c, msg_info, level_detail, "(Sys real time active sensing)");
                        break;
                    default:
                        cmsg(c, msg_error, level_essential, "*** Can't happen: status 0x%02X channel 0x%02X",
                             laststatus, lastchan & 0x0f);
                        break;
                }
                break;
        }
    }
}

int read_smf_file(mldn_struct* c, tf_handle* tf) {
    readmidi_module* m = c->readmidi;
    midi_file_info* info = m->current_file_info;
    if (info->file_type == IS_OTHER_FILE) info->file_type = IS_SMF_FILE;
    // A title already in the information record comes from an earlier reading of the file;
    // treating it as complete keeps the same "@T" lines from being appended again.
    m->karaoke_title_seen = info->karaoke_title != nullptr ? 1 : 0;

    uint32_t len = 0, format = 0, tracks = 0, div = 0;
    errno = 0;
    if (!read_be(c, tf, 4, &len) || !read_be(c, tf, 2, &format) || !read_be(c, tf, 2, &tracks) ||
        !read_be(c, tf, 2, &div)) {
        if (errno != 0)
            cmsg(c, msg_error, level_essential, "%s: %s", file_name_of(c), std::strerror(errno));
        else
            cmsg(c, msg_warning, level_normal, "%s: Not a MIDI file!", file_name_of(c));
        return 1;
    }
    // Read as signed: 0x01e0 is 480 ticks per beat, while a set top bit makes it negative and
    // marks time-code based division.
    int32_t divisions = static_cast<int16_t>(div);
    if (divisions < 0) {
        // The high byte is the negated frame rate and the low byte the ticks per frame. 0xe728
        // gives 25 and 40, so 1000 ticks per second stand in for the ticks per beat.
        int fps = -static_cast<int8_t>((div >> 8) & 0xff);
        int tpf = static_cast<int>(div & 0xff);
        divisions = fps * tpf;
    }
    if (len > 6) {
        cmsg(c, msg_warning, level_normal, "%s: MIDI file header size %ld bytes", file_name_of(c),
             static_cast<long>(len));
        // Six header bytes have been read by now; a longer header's remainder is skipped so that
        // the next read meets the first track.
        track_reader r{c, tf, static_cast<int64_t>(len) - 6, 0};
        r.skip(len - 6);
    }
    if (format > 2) {
        cmsg(c, msg_error, level_essential, "%s: Unknown MIDI file format %d", file_name_of(c),
             static_cast<int>(format));
        return 1;
    }
    // Ticks per beat of 0 give no time at all: nothing could be placed.
    if (divisions <= 0) {
        cmsg(c, msg_error, level_essential, "%s: Invalid MIDI file division 0", file_name_of(c));
        return 1;
    }
    cmsg(c, msg_info, level_normal, "Format: %d  Tracks: %d  Divisions: %d", static_cast<int>(format),
         static_cast<int>(tracks), divisions);
    info->format = static_cast<int16_t>(format);
    info->track_count = static_cast<int16_t>(tracks);
    info->divisions = divisions;
    // The position after the header is recorded only when the stream can tell it and it fits 16
    // bits; -1 stands for unknown.
    long pos = tf->url->url_tell != nullptr ? url_tell(c, tf->url) : -1;
    info->header_end = pos >= 0 && pos <= INT16_MAX ? static_cast<int16_t>(pos) : -1;

    // Format 0 means a single track, whatever count the header declares.
    int count = format == 0 ? 1 : static_cast<int>(tracks);
    // Tracks that each start at tick 0 are merged once they are all read.
    if (format == 1) readmidi_begin_track_runs(c);
    int result = 0;
    for (int i = 0; i < count; i++) {
        // Formats 0 and 1 start their tracks at tick 0. Format 2 passes no rewind, as its tracks
        // are separate patterns rather than parts laid over each other.
        int rc = read_smf_track(c, tf, i, format != 2);
        if (rc != 0) {
            // A failing track ends the loop either way, because the stream no longer stands at a
            // track header. With ignore_track_errors set, the events read so far are played.
            if (!m->ignore_track_errors) result = 1;
            break;
        }
    }
    // Runs after a failed track too: until the merge, events of format 1 tracks sit in their runs
    // and not in the event list. For the other formats nothing is pending.
    readmidi_merge_tracks(c);
    return result;
}

namespace {

// Compares exactly four bytes, as magic has no terminator.
bool magic_is(const char* magic, const char* s) { return std::memcmp(magic, s, 4) == 0; }

// Releases what a failed reading left behind, so neither events nor texts of the refused song stay
// allocated.
void drop_song(mldn_struct* c) {
    free_midi_list(c);
    if (c->readmidi->event_string_table.nstring > 0) delete_string_table(c, &c->readmidi->event_string_table);
}

// Recognises the file by its first bytes and runs its reader; 0 on success.
int read_by_content(mldn_struct* c, tf_handle* tf, const char* file_name) {
    const char* fn = file_name_of(c);
    // Each wrapper is accepted once, in either order, which also bounds the loop to three magics.
    bool macbinary_skipped = false, riff_seen = false;
    char magic[4];
    for (;;) {
        errno = 0;
        if (tf_read(c, magic, 1, 4, tf) != 4) {
            if (errno != 0)
                cmsg(c, msg_error, level_essential, "%s: %s", fn, std::strerror(errno));
            else
                cmsg(c, msg_warning, level_normal, "%s: Not a MIDI file!", fn);
            return 1;
        }
        if (magic_is(magic, "MThd")) {
            // The list is reset only after the format is recognised and just before its reader
            // starts. The same holds for the other two formats.
            readmidi_read_init(c);
            return read_smf_file(c, tf);
        }
        if (magic_is(magic, "RCM-") || magic_is(magic, "COME")) {
            readmidi_read_init(c);
            return read_rcp_file(c, tf, magic, file_name);
        }
        if (magic_is(magic, "melo")) {
            readmidi_read_init(c);
            return read_mfi_file(c, tf);
        }
        if (magic_is(magic, "RIFF") && !riff_seen) {
            // A wrapper holds one song: a second RIFF inside is not taken.
            riff_seen = true;
            char hdr[16];
            // The 16 bytes are the RIFF size, "RMID", "data" and the data size. With the magic
            // that makes 20 bytes, after which the song's own magic is expected.
            if (tf_read(c, hdr, 1, 16, tf) != 16 || std::memcmp(hdr + 4, "RMID", 4) != 0 ||
                std::memcmp(hdr + 8, "data", 4) != 0) {
                cmsg(c, msg_warning, level_normal, "%s: Not a MIDI file!", fn);
                return 1;
            }
            continue;
        }
        if (magic[0] == 0 && !macbinary_skipped) {
            macbinary_skipped = true;
            char hdr[124];
            // The 4 bytes already read and these 124 make up the 128-byte MacBinary header. Its
            // content is not examined; the next magic decides.
            if (tf_read(c, hdr, 1, 124, tf) != 124) {
                cmsg(c, msg_warning, level_normal, "%s: Not a MIDI file!", fn);
                return 1;
            }
            continue;
        }
        cmsg(c, msg_warning, level_normal, "%s: Not a MIDI file!", fn);
        return 1;
    }
}

bool mode_can_trace(mldn_struct* c) {
    const play_mode* pm = c->output->play_mode;
    return pm != nullptr && (pm->flag & PF_CAN_TRACE) != 0;
}

// Loads the script belonging to the song and starts the tracer with the resulting mode. This needs
// an output that can trace and an opened tracer whose id is not '-'; otherwise the song plays with
// mode 0.
void read_wrd_script(mldn_struct* c, const char* file_name) {
    readmidi_module* m = c->readmidi;
    wrd_tracer* t = c->wrd != nullptr ? c->wrd->current_wrdt : nullptr;
    if (mode_can_trace(c) && t != nullptr && t->id_character != '-' && t->opened) {
        m->wrd_mode = import_wrd_file(c, file_name);
        if (t->start != nullptr && t->start(c, m->wrd_mode) == -1) {
            for (midi_event_node* e = m->event_list_head; e != nullptr; e = e->next) {
                termination_point(c);
                // When the tracer refuses to start, its events are neutralised by type instead of
                // being unlinked, so the order and count of the list stay as they were.
                if (e->event.type == ME_WRD || e->event.type == ME_SHERRY) e->event.type = ME_NONE;
            }
        }
    } else {
        // An output that cannot trace still has its tracer started, with mode 0 for no script.
        if (!mode_can_trace(c) && t != nullptr && t->start != nullptr) t->start(c, 0);
        m->wrd_mode = 0;
    }
}

}  // namespace

// Tries the tracker module loaders first, then recognises the song by its content; both ways meet
// at the note steps and the grooming. The information record and the messages use the common open
// file name, while file_name serves the module type and the script lookup.
midi_event* read_midi_file(mldn_struct* c, tf_handle* tf, int32_t* count, int32_t* sp, const char* file_name) {
    readmidi_module* m = c->readmidi;
    playmidi_module* p = c->playmidi;
    if (tf == nullptr || tf->url == nullptr) return nullptr;

    midi_file_info* info = get_midi_file_info(c, file_name_of(c), 1);
    m->current_file_info = info;
    // The player begins with the drum channels noted for this file; the steps below may still
    // change them.
    p->drum_channels = info->drum_channels;
    p->drum_channel_mask = info->drum_channel_mask;

    bool module_read = false;
    int mod_type = c->readmidi->get_module_type(c, file_name);
    if (mod_type > 0) {
        readmidi_read_init(c);
        url_stream* u = tf->url;
        // A loader may read part of the stream and then not know the file. The cache makes it
        // possible to rewind for the readers that follow.
        if (u->url_seek == nullptr || u->type == url_type_buff) tf->url = url_cache_open(c, u, 1);
        if (tf->url == nullptr) return nullptr;
        int loaded = c->readmidi->load_module_file(c, tf, mod_type);
        if (loaded == 0) {
            info->format = 0;
            // The drum channels copied above do not apply to a module, so none of its channels is
            // treated as a drum channel.
            p->drum_channels = 0;
            module_read = true;
        } else if (loaded == 2) {
            // A module its loader refused: reading it as MIDI would only
            // say that it is no MIDI file.
            drop_song(c);
            return nullptr;
        } else {
            // No loader knew the file: whatever was added is dropped and the stream goes back to
            // its start, because read_by_content needs the first four bytes.
            free_midi_list(c);
            url_rewind(c, tf->url);
            url_cache_disable(c, tf->url);
        }
    }

    if (!module_read) {
        // Channels 16 to 31 copy the drum setting of the channel 16 below, unless their mask bit
        // is set. With drum channels 0x200 and an empty mask, bit 9 sets bit 25, giving
        // 0x02000200.
        for (int ch = 16; ch < 32; ch++) {
            if ((p->drum_channel_mask >> ch) & 1u) continue;
            if ((p->drum_channels >> (ch - 16)) & 1u)
                p->drum_channels |= 1u << ch;
            else
                p->drum_channels &= ~(1u << ch);
        }
        // The default replaces an id outside 1 to 125; an id within that range is kept.
        if (m->default_manufacturer_id && (info->manufacturer_id < 1 || info->manufacturer_id > 125))
            info->manufacturer_id = static_cast<uint8_t>(m->default_manufacturer_id & 0xff);

        if (read_by_content(c, tf, file_name) != 0) {
            drop_song(c);
            return nullptr;
        }
        // Runs while the event list and string table are still open, so anything the script adds
        // is covered by the string array and the grooming below.
        read_wrd_script(c, file_name);
        if (m->event_string_table.nstring > 0) {
            m->event_string_count = static_cast<int32_t>(m->event_string_table.nstring);
            m->event_string_array = make_string_array(c, &m->event_string_table);
            // Without the array the count must go back to 0, as the two describe one table and
            // have to agree.
            if (m->event_string_array == nullptr) {
                delete_string_table(c, &m->event_string_table);
                m->event_string_count = 0;
            }
        }
    }

    // Works on the linked list and therefore comes before groom_list, which turns the list into
    // the flat array.
    insert_note_steps(c);
    midi_event* ev = groom_list(c, info->divisions, count, sp);
    if (ev == nullptr) {
        drop_song(c);
        return nullptr;
    }
    // groom_list has written the length through sp by now; on failure it is not read.
    info->total_samples = *sp;
    // An empty text records that the song has none. It also keeps a later reading from taking one,
    // since only a null first_text is filled.
    if (info->first_text == nullptr) info->first_text = safe_strdup(c, "");
    // Set last, so a reading that failed on the way does not mark the record as complete.
    info->read_done = 1;
    return ev;
}
