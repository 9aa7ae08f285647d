// The Recomposer reader: RCP and R36 songs (four-byte commands) and G18 and
// G36 songs (six-byte commands). The song header gives the title, tempo,
// timebase, signatures and eight exclusive templates; each track is a header
// and a stream of commands whose step times advance the track's clock.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/controls.h"
#include "core/url.h"
#include "input/midi_file_info.h"
#include "input/rcp.h"
#include "input/readmidi.h"

namespace {

// The IDs hold 28 and 31 characters, the lengths read_rcp_file compares, so the first 32 bytes of
// a file are enough to tell the layouts apart.
constexpr char RCP_ID[] = "RCM-PC98V2.0(C)COME ON MUSIC";
constexpr char G36_ID[] = "COME ON MUSIC RECOMPOSER RCP3.0";
// Both header sizes end right after the eight 48-byte exclusive templates: 1030 + 8 * 48 = 1414
// and 2840 + 8 * 48 = 3224.
constexpr int RCP_HEADER_SIZE = 1414;
constexpr int G36_HEADER_SIZE = 3224;
// Track header lengths count the two size bytes. The 36-byte name is the last field: it starts at
// 8 in the short form and at 10 in the long one, giving 44 and 46.
constexpr int RCP_TRACK_HEADER = 44;
constexpr int G36_TRACK_HEADER = 46;
// Tested before each further piece is taken, so a text can end slightly above it: at 58 bytes with
// two per command, at 60 with five.
constexpr int MAX_COMMENT = 57;

const char* file_name_of(mldn_struct* c) { return c->common->open_file_name; }

bool debugging(mldn_struct* c) { return c->controls->ctl != nullptr && c->controls->ctl->verbosity > 3; }

// A fixed text field: trailing spaces and zero bytes cut, then converted for
// display.
std::string field_text(mldn_struct* c, const uint8_t* p, int n) {
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == 0)) n--;
    std::string in(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
    // A zero byte inside the field ends the text as well: "AB", zero, "C" gives "AB".
    in.resize(std::strlen(in.c_str()));
    // Leaves room for six output bytes per input byte and a terminator. The buffer starts zeroed,
    // so it reads as an empty string if nothing is written to it.
    std::vector<char> out(6 * in.size() + 1, '\0');
    code_convert(c, in.data(), out.data(), static_cast<int>(out.size()), nullptr, nullptr);
    return std::string(out.data());
}

// Drops the event when the track's channel is outside 0..31, so callers need no check of their
// own. The casts cut a and b to a byte; callers mask them to seven bits first. The time fits in 32
// bits because ntr_incr refuses to pass RCP_MAX_TICK.
void add_channel_event(rcp_track& t, int type, int a, int b) {
    if (!t.channel_valid()) return;
    midi_event ev{static_cast<int32_t>(t.ntr.time), static_cast<uint8_t>(type), static_cast<uint8_t>(t.channel),
                  static_cast<uint8_t>(a), static_cast<uint8_t>(b)};
    readmidi_add_event(t.c, &ev);
}

void add_control(rcp_track& t, int control, int value) {
    if (t.channel_valid()) readmidi_add_ctl_event(t.c, static_cast<int32_t>(t.ntr.time), t.channel, control, value);
}

void warn_raw(rcp_track& t, const char* what) {
    // A command reached again through a loop or same-measure reference has fresh false, so its
    // warning appears once per track offset.
    if (!t.fresh) return;
    const uint8_t* r = t.raw;
    if (t.six_byte)
        cmsg(t.c, msg_warning, level_normal, "%s: 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x (ch=%d)", what, r[0], r[1],
             r[2], r[3], r[4], r[5], t.channel);
    else
        cmsg(t.c, msg_warning, level_normal, "%s: 0x%02x 0x%02x 0x%02x 0x%02x (ch=%d)", what, r[0], r[1], r[2], r[3],
             t.channel);
}

// F6 and its F7 continuations. False when the file ends inside them.
bool read_comment(rcp_track& t) {
    mldn_struct* c = t.c;
    std::string text;
    // A six-byte command carries five text bytes after its code; a four-byte one carries two, in
    // its last two bytes, and byte 1 is left out.
    auto take = [&t, &text] {
        if (t.six_byte)
            text.append(reinterpret_cast<const char*>(t.raw + 1), 5);
        else
            text.append(reinterpret_cast<const char*>(t.raw + 2), 2);
    };
    take();
    while (text.size() <= MAX_COMMENT) {
        // Two different ends: a command that no longer fits in the declared size just finishes the
        // comment, while one that fits there but not in the bytes held means the file was cut,
        // which fails the track. Both tests must come before the peek at the next code, which
        // needs pos inside the track.
        if (t.size - t.pos < t.cmdlen) break;
        if (t.pos + t.cmdlen > t.available()) return false;
        if (!rcp_next_is_continuation(t)) break;
        rcp_read_command(t);
        take();
    }
    readmidi_module* m = c->readmidi;
    const bool shown = c->controls->ctl->verbosity > 0 && t.fresh;
    // Leaves only after the continuations are consumed; returning earlier would hand them to act
    // as stray F7 commands.
    if (!shown && !m->trace_text_meta) return true;
    text.resize(std::strlen(text.c_str()));
    while (!text.empty() && text.back() == ' ') text.pop_back();
    // The comment is told while the song is read, as the texts of a
    // Standard MIDI File are; traced texts also show it at its time.
    if (shown) {
        std::vector<char> out(6 * text.size() + 1, '\0');
        code_convert(c, text.data(), out.data(), static_cast<int>(out.size()), nullptr, nullptr);
        cmsg(c, msg_info, level_normal, "Comment: %s", out.data());
    }
    // Unlike the message, this does not depend on fresh: a comment inside a loop makes a text
    // event on every pass, at that pass's time.
    if (m->trace_text_meta) {
        midi_event ev{};
        if (readmidi_make_string_event(c, ME_TEXT, text.c_str(), &ev, 1) != nullptr) {
            ev.time = static_cast<int32_t>(t.ntr.time);
            readmidi_add_event(c, &ev);
        }
    }
    return true;
}

enum class step_result { go_on, end_track, fail };

// Acts on the command just read (its offset from the track's start is at).
step_result act(rcp_track& t, int32_t at) {
    mldn_struct* c = t.c;
    const int code = t.code, step = t.step;
    bool advance = true;
    switch (code) {
        case 0x90: case 0x91: case 0x92: case 0x93: case 0x94: case 0x95: case 0x96: case 0x97:
            rcp_user_exclusive(t, code - 0x90);
            break;
        case 0x98:
            if (!rcp_channel_exclusive(t)) return step_result::fail;
            break;
        case 0xc0: case 0xc1: case 0xc2: case 0xc3: case 0xc5: case 0xc6: case 0xc7: case 0xc8: case 0xc9:
        case 0xca: case 0xcb: case 0xcc: case 0xcd: case 0xce: case 0xcf: case 0xdc: {
            char what[64];
            // These device commands send nothing, but their step still counts, so the rest of the
            // track stays in time.
            std::snprintf(what, sizeof what, "RCP %s is not unsupported", rcp_cmd_name(c, code));
            warn_raw(t, what);
            break;
        }
        case 0xd0: case 0xd1: case 0xd2: case 0xd3: case 0xdd: case 0xde: case 0xdf:
            rcp_device_command(t);
            break;
        case 0xe1:
            if (t.fresh) cmsg(c, msg_warning, level_normal, "BnkLPrg is not supported: 0x%02x 0x%02x", t.a, t.b);
            break;
        case 0xe2:
            // The bank goes out before the program, since a MIDI bank select takes effect at the
            // program change that follows it.
            add_control(t, 0, t.b);
            add_channel_event(t, ME_PROGRAM, t.a & 0x7f, 0);
            break;
        case 0xe5:
            if (t.fresh) cmsg(c, msg_warning, level_normal, "Key scan 0x%02x 0x%02x is not supported", t.a, t.b);
            break;
        case 0xe6:
            // The byte is one more than the channel: 10 selects channel 9. A byte of 0 gives -1,
            // and on that or on a channel above 31 events are dropped until another change.
            t.channel = t.a - 1;
            if (t.a == 1 && t.fresh) cmsg(c, msg_info, level_normal, "MIDI channel off");
            if (t.channel > 31 && t.fresh) cmsg(c, msg_warning, level_normal, "RCP: Invalid channel: %d", t.channel);
            break;
        case 0xe7: {
            int ratio = t.a;
            if (ratio == 0) {
                if (t.fresh) cmsg(c, msg_warning, level_normal, "Invalid tempo change\n");
                // 64 stands for the header's tempo, so a zero ratio falls back to that speed.
                ratio = 64;
            }
            // The returned tempo is kept because the loop limit works from it.
            t.known_tempo = rcp_tempo_change(c, &t.ntr, ratio, t.b);
            break;
        }
        case 0xea: add_channel_event(t, ME_CHANNEL_PRESSURE, t.a & 0x7f, 0); break;
        case 0xeb: add_control(t, t.a, t.b); break;
        case 0xec: add_channel_event(t, ME_PROGRAM, t.a & 0x7f, 0); break;
        case 0xed: add_channel_event(t, ME_KEYPRESSURE, t.a & 0x7f, t.b & 0x7f); break;
        case 0xee: add_channel_event(t, ME_PITCHWHEEL, t.a & 0x7f, t.b & 0x7f); break;
        case 0xf5: {
            // The key is in the step byte, which is why the clock must not move here. Values above
            // 31 become 0, as they do for the key in the song header.
            int key = step;
            if (key > 31) {
                if (t.fresh) cmsg(c, msg_warning, level_normal, "Invalid key change\n");
                key = 0;
            }
            rcp_keysig_change(c, static_cast<int32_t>(t.ntr.time), key);
            advance = false;
            break;
        }
        case 0xf6:
            // Fails when the file ends inside the comment; the track loop turns that into -1.
            if (!read_comment(t)) return step_result::fail;
            advance = false;
            break;
        case 0xf7:
            if (t.fresh) cmsg(c, msg_warning, level_normal, "Something's wrong: 2nd Event is appeared");
            advance = false;
            break;
        // Loop and measure commands get at, the offset of the command itself, because t.pos
        // already points past it. They may move t.pos, which is how a passage is read again.
        case 0xf8: rcp_loop_end(t, at); advance = false; break;
        case 0xf9: rcp_loop_start(t, at); advance = false; break;
        case 0xfc: rcp_same_measure(t, at); advance = false; break;
        case 0xfd: rcp_measure_end(t); advance = false; break;
        case 0xfe: return step_result::end_track;
        default:
            if (code < 0x80) {
                // A note with gate 0 is a rest: nothing sounds, but its step still advances the
                // clock. The transposed key wraps within seven bits, so key 120 raised by 12
                // becomes 132 & 127 = 4.
                if (t.gate > 0 && t.channel_valid())
                    ntr_note_on(c, &t.ntr, t.channel, (code + t.transpose) & 0x7f, t.b, t.gate);
                break;
            }
            warn_raw(t, "RCP Unknown Command");
            // This exact four-byte pattern is taken as the end of the track. Other unknown
            // commands are passed over without using their step.
            if (!t.six_byte && std::memcmp(t.raw, "\xe9\xf0\xe0\x80", 4) == 0) {
                cmsg(c, msg_error, level_normal, "RCP e9 f0 e0 80 is end of track ??");
                return step_result::end_track;
            }
            advance = false;
            break;
    }
    // On refusal the clock has not moved. The track ends here as if complete, so the events made
    // so far stay and the following tracks are still read.
    if (advance && !ntr_incr(c, &t.ntr, step)) {
        cmsg(c, msg_error, level_essential, "%s: Track is too long.", file_name_of(c));
        return step_result::end_track;
    }
    return step_result::go_on;
}

// Puts the stream at the end of a track whose size was read and whose
// header does not fit in it.
void skip_to_track_end(mldn_struct* c, tf_handle* tf, int32_t size) {
    // The two size bytes are already consumed, so size - 2 remain. A size of 0 or 1 gives -2 or -1
    // and needs a seek backwards, so that the track takes up exactly its declared size.
    if (size >= 2)
        skip(c, tf, static_cast<size_t>(size - 2));
    else
        url_seek(c, tf->url, size - 2, SEEK_CUR);
}

// Reads one track from the stream's position and leaves the stream at its
// end: 0, or -1 when the file ends inside the track or the event limit was
// met. pos_in_file is the offset of the track, kept up to date.
int read_rcp_track(mldn_struct* c, tf_handle* tf, rcp_track& t, int track_index, long& pos_in_file) {
    readmidi_module* m = c->readmidi;
    cmsg(c, msg_info, level_debug, "Track top: %ld", pos_in_file);
    // One rcp_track serves all tracks of the song, so state left by the previous one is cleared
    // before anything is read.
    t.index = track_index;
    t.roland = rcp_exclusive_state{};
    t.yamaha = rcp_exclusive_state{};
    t.loop_depth = 0;
    t.same_measure_index = -1;

    uint8_t sz[2];
    if (tf_read(c, sz, 1, 2, tf) != 2) return -1;
    // Low byte first: 2C 01 is 300. The size counts these two bytes too.
    t.size = sz[0] | (sz[1] << 8);
    cmsg(c, msg_info, level_detail, "Track size %d", t.size);
    const int header = t.six_byte ? G36_TRACK_HEADER : RCP_TRACK_HEADER;
    if (t.size < header) {
        // Nothing of such a track can be trusted, not even its header.
        cmsg(c, msg_warning, level_normal, "RCP: Track %d is shorter than its header (size %d)", track_index,
             t.size);
        skip_to_track_end(c, tf, t.size);
        pos_in_file += t.size;
        return 0;
    }
    t.bytes.resize(static_cast<size_t>(t.size));
    // The size bytes are put back at the front so that an index into bytes equals an offset from
    // the track's start, the measure used by pos and the loop positions.
    t.bytes[0] = sz[0];
    t.bytes[1] = sz[1];
    long got = tf_read(c, t.bytes.data() + 2, 1, t.size - 2, tf);
    if (got < 0) got = 0;
    // Shrinks to what really arrived. A track cut after its header still plays the commands it has
    // and fails when one runs past available().
    t.bytes.resize(static_cast<size_t>(2 + got));
    pos_in_file += 2 + got;
    if (t.available() < header) return -1;

    // The six-byte header is shifted by two, so one set of offsets from h serves both layouts.
    const uint8_t* h = t.bytes.data() + (t.six_byte ? 2 : 0);
    cmsg(c, msg_info, level_detail, "Track number %d", h[2]);
    // Leaving here is fine for the next track: the whole track has been read, so the stream is
    // already at its end.
    if (h[4] == 0xff) return 0;  // track off
    t.channel = h[4];
    cmsg(c, msg_info, level_detail, "Track channel %d", t.channel);
    if (t.channel > 31) cmsg(c, msg_warning, level_normal, "RCP: Invalid channel: %d", t.channel);
    int key_offset = h[5];
    cmsg(c, msg_info, level_detail, "Key offset %d", key_offset);
    // Offsets above 64 are negative in seven-bit form: 125 becomes -3, while 64 stays 64.
    if (key_offset > 64) key_offset -= 128;
    // The song's play bias is added once here, so each note needs a single addition.
    t.transpose = key_offset + m->rcp_play_bias;
    int time_offset = static_cast<int8_t>(h[6]);
    cmsg(c, msg_info, level_detail, "Time offset %d", time_offset);
    if (time_offset < -99 || time_offset > 99) {
        cmsg(c, msg_warning, level_normal, "RCP: Invalid time offset: %d", time_offset);
        time_offset = time_offset < 0 ? -99 : 99;
    }
    if (h[7] == 1) return 0;  // muted
    std::string name = field_text(c, h + 8, 36);
    if (!name.empty()) cmsg(c, msg_info, level_normal, "RCP Track name: %s", name.c_str());

    // Microseconds per quarter note: tempo 120 gives 500000. The header check keeps the tempo
    // within 8..250, so the divisor is not zero.
    const int32_t tempo = 60000000 / m->rcp_tempo;
    const int32_t start = readmidi_set_track(c, track_index, 1);
    ntr_init(c, &t.ntr, start, tempo);
    t.known_tempo = tempo;
    // Tempo, time signature and key belong to the whole song, so the first track alone writes
    // them. A tempo of 120 needs no event, being the MIDI default.
    if (track_index == 0) {
        if (m->rcp_tempo != 120) t.known_tempo = rcp_tempo_change(c, &t.ntr, 64, 0);
        rcp_timesig_change(c, start);
        rcp_keysig_change(c, start, m->rcp_key);
    }
    // Applied after the song-wide events, so those stay at the start tick and the offset shifts
    // just the track's own commands.
    ntr_incr(c, &t.ntr, time_offset);

    t.first_command = t.pos = header;
    t.commands_read = 0;
    // One flag per byte offset of the track. Commands start below size, so every index used is in
    // range.
    t.seen.assign(static_cast<size_t>(t.size), false);
    // The command budget counts events made by this track, not those of earlier ones.
    const int32_t events_before = m->event_count;
    int result = 0;
    const bool debug = debugging(c);
    for (;;) {
        termination_point(c);
        // Fewer bytes than a command leave nothing to decode, so a track without an end command
        // finishes normally here.
        if (t.size - t.pos < t.cmdlen) break;
        if (m->event_limit_reached) {
            result = -1;
            break;
        }
        // With 1000 events made, a track may read about 262144 + 4 * 1000 = 266144 commands.
        // Cutting it is no error: the result stays 0 and the next track follows.
        if (t.commands_read > RCP_TRACK_COMMANDS + RCP_COMMANDS_PER_EVENT * (m->event_count - events_before)) {
            cmsg(c, msg_warning, level_normal,
                 "%s: RCP track %d repeats too much; the rest of it is cut at tick %ld (ch=%d)", file_name_of(c),
                 track_index, static_cast<long>(t.ntr.time), t.channel);
            break;
        }
        // Saved before decoding, which moves pos past the command.
        const int32_t at = t.pos;
        if (!rcp_read_command(t)) {
            result = -1;
            break;
        }
        // Must be taken before the flag is set; in the other order no command would count as
        // fresh.
        t.fresh = !t.seen[static_cast<size_t>(at)];
        t.seen[static_cast<size_t>(at)] = true;
        if (debug) {
            if (t.six_byte)
                cmsg(c, msg_info, level_debug, "[%d] %d %s: ch=%d step=%d gate=%d a=%d b=%d sp=%d", at,
                     static_cast<int>(t.ntr.time), rcp_cmd_name(c, t.code), t.channel, t.step, t.gate, t.a, t.b,
                     t.loop_depth);
            else
                cmsg(c, msg_info, level_debug, "[%d] %d %s: ch=%d step=%d a=%d b=%d sp=%d", at,
                     static_cast<int>(t.ntr.time), rcp_cmd_name(c, t.code), t.channel, t.step, t.a, t.b,
                     t.loop_depth);
        }
        step_result r = act(t, at);
        if (r == step_result::end_track) break;
        if (r == step_result::fail) {
            result = -1;
            break;
        }
    }
    // Also reached after a failure, so notes still held get their ends at their own ticks before
    // the tracker is closed.
    ntr_wait_all_off(c, &t.ntr);
    ntr_end(c, &t.ntr);
    return result;
}

// A header value with its detail message.
int header_value(mldn_struct* c, const char* what, int v) {
    // The text is used as the format and must hold one %d for the value.
    cmsg(c, msg_info, level_detail, what, v);
    return v;
}

}  // namespace

const char* rcp_cmd_name(mldn_struct* c, int code) {
    // Note names are written into a buffer in the reader's module, so such a result lasts until
    // the next note is named. The other names are literals and stay valid.
    if (code < 0x80) {
        std::snprintf(c->readmidi->rcp_cmd_text, sizeof c->readmidi->rcp_cmd_text, "NoteOn %d", code & 0x7f);
        return c->readmidi->rcp_cmd_text;
    }
    static const char* const user[] = {"UserExclusive0", "UserExclusive1", "UserExclusive2", "UserExclusive3",
                                       "UserExclusive4", "UserExclusive5", "UserExclusive6", "UserExclusive7"};
    if (code >= 0x90 && code <= 0x97) return user[code - 0x90];
    switch (code) {
        case 0x98: return "ChannelExclusive";
        case 0xc0: return "DX7 function";
        case 0xc1: return "DX parameter";
        case 0xc2: return "DX RERF";
        case 0xc3: return "TX function";
        case 0xc5: return "FB-01 P parameter";
        case 0xc6: return "FB-01 S System";
        case 0xc7: return "TX81Z V VCED";
        case 0xc8: return "TX81Z A ACED";
        case 0xc9: return "TX81Z P PCED";
        case 0xca: return "TX81Z S System";
        case 0xcb: return "TX81Z E EFFECT";
        case 0xcc: return "DX7-2 R REMOTE SW";
        case 0xcd: return "DX7-2 A ACED";
        case 0xce: return "DX7-2 P PCED";
        case 0xcf: return "TX802 P PCED";
        case 0xd0: return "YamahaBase";
        case 0xd1: return "YamahaPara";
        case 0xd2: return "YamahaDevice";
        case 0xd3: return "XGPara";
        case 0xdc: return "MKS-7";
        case 0xdd: return "RolandBase";
        case 0xde: return "RolandPara";
        case 0xdf: return "RolandDevice";
        case 0xe1: return "BnkLPrg";
        case 0xe2: return "Bank&ProgCng";
        case 0xe5: return "KeyScan";
        case 0xe6: return "ChChange";
        case 0xe7: return "TempoChange";
        case 0xea: return "ChannelAfterTouch";
        case 0xeb: return "ControlChange";
        case 0xec: return "ProgChange";
        case 0xed: return "AfterTouch";
        case 0xee: return "PitchBend";
        case 0xf5: return "KeyChange";
        case 0xf6: return "Comment";
        case 0xf7: return "2ndEvent";
        case 0xf8: return "LoopEnd";
        case 0xf9: return "LoopStart";
        case 0xfc: return "SameMeasure";
        case 0xfd: return "MeasureEnd";
        case 0xfe: return "EndOfTrack";
        default: return "Unknown";
    }
}

// Returns 0 on success and 1 on failure. The caller has already taken the first four bytes from
// the stream and passes them in magic0. The ID decides the command size; the file extension merely
// picks between two type labels for it.
int read_rcp_file(mldn_struct* c, tf_handle* tf, char* magic0, const char* fn) {
    readmidi_module* m = c->readmidi;
    midi_file_info* info = m->current_file_info;
    const char* name = fn != nullptr ? fn : file_name_of(c);

    // Sized for the longer header, which serves both layouts, and zeroed.
    std::vector<uint8_t> hdr(G36_HEADER_SIZE);
    std::memcpy(hdr.data(), magic0, 4);
    if (tf_read(c, hdr.data() + 4, 1, 28, tf) != 28) {
        cmsg(c, msg_warning, level_normal, "%s: Not a MIDI file!", file_name_of(c));
        return 1;
    }
    bool six_byte;
    int file_type;
    if (std::memcmp(hdr.data(), RCP_ID, 28) == 0) {
        six_byte = false;
        file_type = check_file_extension(c, name, ".r36", 1) ? IS_R36_FILE : IS_RCP_FILE;
    } else if (std::memcmp(hdr.data(), G36_ID, 31) == 0) {
        six_byte = true;
        file_type = check_file_extension(c, name, ".g18", 1) ? IS_G18_FILE : IS_G36_FILE;
    } else {
        cmsg(c, msg_warning, level_normal, "%s: Not a MIDI file!", file_name_of(c));
        return 1;
    }
    const int header_size = six_byte ? G36_HEADER_SIZE : RCP_HEADER_SIZE;
    // The file info is filled in only once the whole header is here, so a short file leaves it
    // untouched.
    if (tf_read(c, hdr.data() + 32, 1, header_size - 32, tf) != header_size - 32) {
        cmsg(c, msg_error, level_essential, "%s: RCP header is cut short.", file_name_of(c));
        return 1;
    }
    info->file_type = file_type;

    const uint8_t* h = hdr.data();
    // A name set earlier is kept. The text is duplicated because the string it comes from ends
    // with this statement.
    if (info->sequence_name == nullptr) info->sequence_name = safe_strdup(c, field_text(c, h + 32, 64).c_str());
    info->format = 1;
    const std::string memo = six_byte ? field_text(c, h + 160, 360) : field_text(c, h + 96, 336);
    if (!memo.empty()) cmsg(c, msg_info, level_normal, "Memo: %s", memo.c_str());

    // Field offsets of the two layouts.
    struct layout {
        int timebase_low, timebase_high, tempo, numerator, denominator, key, bias, tracks, exclusives;
    };
    const layout rcp{448, 487, 449, 450, 451, 452, 453, 486, 1030};
    const layout g36{522, 523, 524, 526, 527, 528, 529, 520, 2840};
    const layout& L = six_byte ? g36 : rcp;

    int tempo = header_value(c, "Tempo %d", h[L.tempo]);
    // An out-of-range tempo becomes 120, which also keeps the division in read_rcp_track away from
    // zero.
    if (tempo < 8 || tempo > 250) tempo = 120;
    int numerator = header_value(c, "Time signature(n) %d", h[L.numerator]);
    int denominator = header_value(c, "Time signature(d) %d", h[L.denominator]);
    int key = header_value(c, "Key signature %d", h[L.key]);
    if (key > 31) key = 0;
    // A signed byte of semitones: FE is -2. Beyond three octaves either way it is dropped instead
    // of clamped.
    int bias = header_value(c, "Play bias %d", static_cast<int8_t>(h[L.bias]));
    if (bias < -36 || bias > 36) bias = 0;
    int tracks = header_value(c, "Number of tracks %d", h[L.tracks]);
    // Counts other than 18 and 36 are read as 18.
    if (tracks != 18 && tracks != 36) tracks = 18;
    // The note steps and the time-signature events need a denominator that
    // is a power of two and a numerator above 0.
    if (numerator == 0 || denominator == 0 || (denominator & (denominator - 1)) != 0) {
        cmsg(c, msg_warning, level_normal, "RCP: Invalid time signature %d/%d; 4/4 is used", numerator,
             denominator);
        // For a denominator of 6 the test gives 6 & 5 = 4, so it is refused; 8 & 7 = 0 passes.
        // Both numbers are replaced together, so a bad half does not leave a mixed signature.
        numerator = denominator = 4;
    }
    m->rcp_tempo = tempo;
    m->rcp_key = key;
    m->rcp_play_bias = bias;
    info->time_sig_numerator = numerator;
    info->time_sig_denominator = denominator;

    for (int i = 0; i < 8; i++) {
        // Each template takes 48 bytes and its second 24 are the message. In the short layout the
        // last one covers 1390 to 1413, the end of the header.
        std::memcpy(m->rcp_user_exclusive[i], h + L.exclusives + 48 * i + 24, 24);
        const uint8_t id = m->rcp_user_exclusive[i][0];
        // The first template with an ID of 1..125 sets the manufacturer. An earlier value of 0, or
        // of 126 and up, where MIDI keeps its universal IDs, gives way to it.
        if (id >= 1 && id <= 125 && (info->manufacturer_id == 0 || info->manufacturer_id >= 126))
            info->manufacturer_id = id;
    }

    // The two timebase bytes are far apart in the short layout, at 448 and 487: 224 and 1 make 224
    // + 256 = 480.
    int divisions = header_value(c, "divisions %d", h[L.timebase_low] + 256 * h[L.timebase_high]);
    if (divisions == 0) {
        cmsg(c, msg_warning, level_normal, "RCP: Timebase 0; 48 is used");
        divisions = 48;
    }
    info->divisions = divisions;
    info->format = 1;
    info->track_count = static_cast<int16_t>(tracks);

    // Only a track shorter than its own header ever moves the stream back,
    // but that must work on a pipe too.
    if (tf->url->url_seek == nullptr || tf->url->type == url_type_buff) {
        // A stream that cannot seek is wrapped in a cache before the first track is read, so that
        // skip_to_track_end can step back over the size bytes.
        tf->url = url_cache_open(c, tf->url, 1);
        if (tf->url == nullptr) return 1;
    }

    rcp_track t;
    // These fields hold for the whole song; read_rcp_track sets the ones that change from track to
    // track.
    t.c = c;
    t.six_byte = six_byte;
    t.file_type = file_type;
    t.cmdlen = six_byte ? 6 : 4;
    long pos_in_file = header_size;
    // Every track starts at tick 0: they are merged once all are read.
    readmidi_begin_track_runs(c);
    int result = 0;
    for (int i = 0; i < tracks; i++) {
        if (read_rcp_track(c, tf, t, i, pos_in_file) != 0) {
            // Reading stops at the first bad track either way; ignore_track_errors just lets the
            // song count as read with the tracks it has so far.
            result = m->ignore_track_errors ? 0 : 1;
            break;
        }
    }
    // Runs after a failure too, closing what readmidi_begin_track_runs opened.
    readmidi_merge_tracks(c);
    return result;
}
