// Recomposer tracks: the clock with its gated notes, tempo changes and
// glides, key and time signatures, loops and same-measure references, and
// the exclusive messages that commands build.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/common.h"
#include "core/controls.h"
#include "input/midi_file_info.h"
#include "input/rcp.h"
#include "input/readmidi.h"
#include "input/sysex.h"

namespace {

// Each channel owns 128 neighbouring slots, so channel 2, note 60 is slot 316. Nothing is checked
// here: ntr_note_on brings channel and note into range before they reach a slot or a heap entry.
size_t slot_of(int channel, int note) { return static_cast<size_t>(channel) * 128 + static_cast<size_t>(note); }

// Heap order: the earliest end on top; at equal ends the newest note.
bool ends_later(const note_tracker::heap_entry& x, const note_tracker::heap_entry& y) {
    return x.end != y.end ? x.end > y.end : x.seq < y.seq;
}

// A second strike leaves the note's older entry in the heap; this test tells it apart by comparing
// it with the slot. The version changes with each strike, so an older entry fails even when the
// new end falls on the same tick.
bool entry_current(const note_tracker* t, const note_tracker::heap_entry& e) {
    const note_tracker::held& h = t->notes[slot_of(e.channel, e.note)];
    return h.active && h.version == e.version && h.end == e.end && h.seq == e.seq;
}

void push_entry(note_tracker* t, const note_tracker::heap_entry& e) {
    t->heap.push_back(e);
    std::push_heap(t->heap.begin(), t->heap.end(), ends_later);
    // Strikes of held notes leave stale entries behind; a track that keeps
    // striking without time passing would pile them up.
    if (t->heap.size() > 4 * static_cast<size_t>(t->held_count) + 256) {
        // The caller updates the slot and held_count before pushing, so the entry just added
        // passes the test and survives. What remains is one entry per held note.
        t->heap.erase(std::remove_if(t->heap.begin(), t->heap.end(),
                                     [t](const note_tracker::heap_entry& x) { return !entry_current(t, x); }),
                      t->heap.end());
        // Removing entries from the middle breaks the heap order, so it is built again from
        // scratch.
        std::make_heap(t->heap.begin(), t->heap.end(), ends_later);
    }
}

// The current entry on top of the heap, or none.
const note_tracker::heap_entry* top_entry(note_tracker* t) {
    // Outdated entries are dropped here, when they reach the top. The returned pointer leads into
    // the vector and holds only until the next push or pop.
    while (!t->heap.empty() && !entry_current(t, t->heap.front())) {
        std::pop_heap(t->heap.begin(), t->heap.end(), ends_later);
        t->heap.pop_back();
    }
    return t->heap.empty() ? nullptr : &t->heap.front();
}

// Call this right after top_entry has returned an entry, since the front is taken as current
// without a test. The note-off is stamped with t->time and not with the entry's end, so the caller
// has to put the clock on the right tick first.
void end_top_note(mldn_struct* c, note_tracker* t, bool with_time) {
    // A copy is needed because pop_heap moves the entry away from the front and pop_back then
    // destroys it.
    note_tracker::heap_entry e = t->heap.front();
    std::pop_heap(t->heap.begin(), t->heap.end(), ends_later);
    t->heap.pop_back();
    t->notes[slot_of(e.channel, e.note)].active = false;
    t->held_count--;
    midi_event ev{static_cast<int32_t>(t->time), ME_NOTEOFF, static_cast<uint8_t>(e.channel), e.note, 0};
    readmidi_add_event(c, &ev);
    if (with_time)
        cmsg(c, msg_info, level_debug, "NoteOff %d at %d", e.note, static_cast<int>(t->time));
    else
        cmsg(c, msg_info, level_debug, "NoteOff %d", e.note);
}

void add_event(mldn_struct* c, int64_t at, int type, int channel, int a, int b) {
    midi_event ev{static_cast<int32_t>(at), static_cast<uint8_t>(type), static_cast<uint8_t>(channel),
                  static_cast<uint8_t>(a), static_cast<uint8_t>(b)};
    readmidi_add_event(c, &ev);
}

// The result is above 0 in each case, which rcp_loop_end relies on when it divides by it.
int divisions_of(mldn_struct* c) {
    const midi_file_info* info = c->readmidi->current_file_info;
    return info != nullptr && info->divisions > 0 ? info->divisions : 48;
}

}  // namespace

// ---------------------------------------------------------------- notes

void ntr_init(mldn_struct* c, note_tracker* t, int32_t start_time, int32_t tempo) {
    t->c = c;
    t->time = start_time;
    t->tempo = tempo;
    t->target_tempo = 0;
    // A step of 0 means that no glide is running, and rcp_tempo_gradate returns at once on it.
    t->gradation_step = 0;
    t->gradation_wait = 0;
    t->notes.assign(static_cast<size_t>(RCP_CHANNELS) * 128, note_tracker::held{0, 0, 0, false});
    t->heap.clear();
    t->held_count = 0;
    t->next_seq = 0;
}

// The slots are reset but keep their number, and no note-offs are sent. Notes that should sound to
// the end of their gate need ntr_wait_all_off before this.
void ntr_end(mldn_struct*, note_tracker* t) {
    t->heap.clear();
    t->heap.shrink_to_fit();
    t->held_count = 0;
    std::fill(t->notes.begin(), t->notes.end(), note_tracker::held{0, 0, 0, false});
}

// A note lives in two places: its slot holds the valid end, and the heap orders the ends. Struck
// at tick 0 with gate 48 and again at tick 24 with gate 48, it gives one note-on at 0 and one
// note-off at 72; the heap entry for 48 is skipped as outdated.
void ntr_note_on(mldn_struct* c, note_tracker* t, int channel, int note, int velocity, int gate) {
    if (channel < 0 || channel >= RCP_CHANNELS) return;
    note &= 0x7f;
    note_tracker::held& h = t->notes[slot_of(channel, note)];
    const int64_t end = t->time + gate;
    if (h.active) {
        // Struck again while held: it now ends a gate from here, with no new
        // note-on.
        h.end = end;
        // The seq stays that of the first strike, so among notes with equal ends this one keeps
        // its place in the order.
        h.version++;
    } else {
        add_event(c, t->time, ME_NOTEON, channel, note, velocity);
        // The version goes on from the slot's old value instead of starting at 0, so entries left
        // from an earlier note in this slot cannot match the new one.
        h = note_tracker::held{end, t->next_seq++, h.version + 1, true};
        t->held_count++;
    }
    push_entry(t, note_tracker::heap_entry{end, h.seq, h.version, static_cast<uint16_t>(channel),
                                           static_cast<uint8_t>(note)});
}

// Moves the clock and emits what falls due on the way. From tick 100 with 48 ticks, notes ending
// at 110 and 130 get their note-offs there, and the clock then stands at 148. With 0 ticks, notes
// already due are still released. False means that the limit would be passed, and then nothing has
// changed.
bool ntr_incr(mldn_struct* c, note_tracker* t, int32_t ticks) {
    if (ticks < 0) {
        // Moving back leaves every held note ending on its tick.
        t->time += ticks;
        return true;
    }
    if (t->time + ticks > RCP_MAX_TICK) return false;
    // The glide stamps its events from t->time on, so it has to run before the clock moves.
    rcp_tempo_gradate(c, t, ticks);
    const int64_t target = t->time + ticks;
    for (const note_tracker::heap_entry* e; (e = top_entry(t)) != nullptr && e->end <= target;) {
        // end_top_note takes its time from the clock, so the clock visits the end of the note
        // first.
        t->time = e->end;
        end_top_note(c, t, true);
    }
    t->time = target;
    return true;
}

// Runs the clock on until no note is held, without reading further commands. A glide in progress
// goes on meanwhile, in slices of at most 256 ticks.
void ntr_wait_all_off(mldn_struct* c, note_tracker* t) {
    while (t->held_count > 0) {
        for (const note_tracker::heap_entry* e; (e = top_entry(t)) != nullptr && e->end <= t->time;)
            end_top_note(c, t, false);
        int32_t m = 256;
        // Entries due by now are gone after the loop above, so the next end lies ahead and the
        // slice is at least one tick.
        if (const note_tracker::heap_entry* e = top_entry(t))
            m = static_cast<int32_t>(std::min<int64_t>(e->end - t->time, 256));
        rcp_tempo_gradate(c, t, m);
        t->time += m;
    }
}

// ---------------------------------------------------------------- tempo

void rcp_tempo_set(mldn_struct* c, int32_t at, int32_t tempo) {
    // The 24-bit tempo is spread over three byte fields: low byte in the channel, high byte in a,
    // middle byte in b. For 500000, which is 0x07a120, these are 0x20, 0x07 and 0xa1.
    midi_event ev{at, ME_TEMPO, static_cast<uint8_t>(tempo & 0xff), static_cast<uint8_t>((tempo >> 16) & 0xff),
                  static_cast<uint8_t>((tempo >> 8) & 0xff)};
    readmidi_add_event(c, &ev);
}

// The ratio is in 64ths of the song's tempo, and the result is in microseconds per beat. At 120
// beats, ratio 64 gives 3840000000 / 7680 = 500000, and ratio 32 gives 1000000. With a gradation
// no event is sent here: the target and step are stored, later clock advances do the work, and the
// tempo returned is still the one before the glide.
int32_t rcp_tempo_change(mldn_struct* c, note_tracker* t, int ratio, int gradation) {
    uint32_t product = static_cast<uint32_t>(c->readmidi->rcp_tempo) * static_cast<uint32_t>(ratio);
    // A zero ratio or song tempo would divide by zero below; the song's own tempo, or 120, at the
    // neutral ratio 64 stands in.
    if (product == 0) product = static_cast<uint32_t>(c->readmidi->rcp_tempo > 0 ? c->readmidi->rcp_tempo : 120) * 64;
    uint32_t target = 3840000000u / product;
    // A tempo event holds 24 bits: slower tempos stop at the slowest it can
    // say instead of wrapping round to a fast one.
    if (target > 0xffffff) target = 0xffffff;
    if (gradation == 0) {
        t->tempo = static_cast<int32_t>(target);
        rcp_tempo_set(c, static_cast<int32_t>(t->time), t->tempo);
        return t->tempo;
    }
    t->target_tempo = static_cast<int32_t>(target);
    t->gradation_step = gradation * 1200;
    t->gradation_wait = 0;
    return t->tempo;
}

void rcp_tempo_gradate(mldn_struct* c, note_tracker* t, int32_t ticks) {
    if (ticks <= 0 || t->gradation_step == 0) return;
    // gradation_wait carries the ticks left until the next step from one advance to the next, so
    // many short advances do not speed the glide up. Starting from 0, an advance of 4 ticks makes
    // steps at offsets 0, 2 and 4 and leaves a wait of 2, unless the target is reached earlier.
    int64_t w = static_cast<int64_t>(t->gradation_wait) - ticks;
    if (w > 0) {
        t->gradation_wait = static_cast<int32_t>(w);
        return;
    }
    // One step every two ticks, from the start of this advance on.
    for (int64_t k = 0;; k++) {
        const int32_t diff = t->target_tempo - t->tempo;
        // The last step is cut short to land on the target. With step 1200, going from 500000 to
        // 502000 passes 501200 and then takes the remaining 800.
        if (diff >= -t->gradation_step && diff <= t->gradation_step)
            t->tempo = t->target_tempo;
        else
            t->tempo += diff > 0 ? t->gradation_step : -t->gradation_step;
        rcp_tempo_set(c, static_cast<int32_t>(t->time + 2 * k), t->tempo);
        w += 2;
        if (t->tempo == t->target_tempo) {
            t->gradation_step = 0;
            break;
        }
        if (w > 0) break;
    }
    t->gradation_wait = static_cast<int32_t>(w);
}

// ---------------------------------------------------------------- signatures

void rcp_timesig_change(mldn_struct* c, int32_t at) {
    // The values come from the file info, so the new signature has to be stored there before this
    // call.
    const midi_file_info* info = c->readmidi->current_file_info;
    add_event(c, at, ME_TIMESIG, 0, info->time_sig_numerator, info->time_sig_denominator);
}

// The key holds four groups of eight: major sharps, major flats, minor sharps, minor flats. Key 10
// gives sf -2 in major and key 19 gives sf 3 in minor. A negative sf travels in the event as a
// byte, so -2 is stored as 0xfe.
void rcp_keysig_change(mldn_struct* c, int32_t at, int key) {
    key &= 31;
    int sf, minor = key >= 16 ? 1 : 0;
    switch (key >> 3) {
        case 0: sf = key; break;
        case 1: sf = 8 - key; break;
        case 2: sf = key - 16; break;
        default: sf = 24 - key; break;
    }
    add_event(c, at, ME_KEYSIG, 0, static_cast<int8_t>(sf), minor);
}

// ---------------------------------------------------------------- commands

bool rcp_read_command(rcp_track& t) {
    // A command that is not wholly present fails before a field or the position changes.
    if (t.pos < 0 || t.pos + t.cmdlen > t.available()) return false;
    const uint8_t* p = t.bytes.data() + t.pos;
    std::memcpy(t.raw, p, static_cast<size_t>(t.cmdlen));
    t.code = p[0];
    if (t.six_byte) {
        t.b = p[1];
        t.step = p[2] | (p[3] << 8);
        t.gate = p[4] | (p[5] << 8);
        // In the six-byte form a is the low byte of the gate, so the two overlap and a command
        // uses whichever it needs. In the four-byte form they are the same byte.
        t.a = p[4];
    } else {
        t.step = p[1];
        t.gate = p[2];
        t.a = p[2];
        t.b = p[3];
    }
    t.pos += t.cmdlen;
    t.commands_read++;
    return true;
}

namespace {

// What follows in the track: a continuation (1), something else or the
// track's end (0), or the end of the file inside the track (-1).
int peek_continuation(const rcp_track& t) {
    // The track's own size is tested before the bytes present: too little room for another command
    // is a normal end, while a command that the track should hold but the file lacks is a cut.
    if (t.size - t.pos < t.cmdlen) return 0;
    if (t.pos + t.cmdlen > t.available()) return -1;
    return t.bytes[static_cast<size_t>(t.pos)] == 0xf7 ? 1 : 0;
}

}  // namespace

bool rcp_next_is_continuation(const rcp_track& t) { return peek_continuation(t) == 1; }

// ---------------------------------------------------------------- loops

void rcp_loop_start(rcp_track& t, int32_t command_pos) {
    mldn_struct* c = t.c;
    if (!t.six_byte && t.step == 0xff) return;
    cmsg(c, msg_info, level_debug, "Loop start at %d", command_pos);
    // t.pos already stands behind the loop start command, so a jump back does not open the loop
    // again. The count starts at 1 because the first pass is under way.
    if (t.loop_depth < RCP_MAX_LOOP_DEPTH)
        t.loops[t.loop_depth] = rcp_loop{static_cast<int32_t>(t.ntr.time), t.pos, 1};
    else if (t.fresh)
        cmsg(c, msg_warning, level_normal, "Too deeply nested %d (ch=%d, Ignored this loop)", t.loop_depth,
             t.channel);
    // The depth grows even for a loop that was not recorded, so that its loop end is matched with
    // it and not with an outer loop.
    t.loop_depth++;
}

// A loop end either jumps back or closes the innermost loop. With a repeat of 3 the count goes 1,
// 2, 3 over two jumps, and the third arrival closes the loop; a repeat of 0 or 1 plays it once.
void rcp_loop_end(rcp_track& t, int32_t command_pos) {
    mldn_struct* c = t.c;
    cmsg(c, msg_info, level_debug, "Loop end at %d", command_pos);
    if (t.loop_depth == 0) {
        if (t.fresh) cmsg(c, msg_warning, level_normal, "Misplaced loop end (ch=%d)", t.channel);
        return;
    }
    if (t.loop_depth > RCP_MAX_LOOP_DEPTH) {
        t.loop_depth--;  // a loop that was not recorded ends
        return;
    }
    const int k = t.loop_depth - 1;
    // The innermost entry belongs to a same-measure reference, not to a loop, so this command
    // returns from the reference.
    if (k == t.same_measure_index) {
        rcp_measure_end(t);
        return;
    }
    const int repeat = t.step;
    if (repeat == (t.six_byte ? 0xffff : 0xff)) {
        t.loop_depth = k;  // endless: played once
        return;
    }
    rcp_loop& l = t.loops[k];
    if (l.count < repeat) {
        // start_time is not moved by the jumps, so this measures all passes so far together. At
        // tempo 500000 and 48 divisions, the limit of 600 seconds is 57600 ticks.
        const double seconds =
            (t.known_tempo / 1000000.0) * static_cast<double>(t.ntr.time - l.start_time) / divisions_of(c);
        if (seconds > 600.0) {
            if (t.fresh) cmsg(c, msg_warning, level_normal, "Loop time exceeded (ch=%d)", t.channel);
            t.loop_depth = k;
            return;
        }
        l.count++;
        cmsg(c, msg_info, level_debug, "Jump to %d (cnt=%d)", l.position, l.count);
        t.pos = l.position;
        return;
    }
    t.loop_depth = k;
}

// Returns from a same-measure reference to the command behind it. Restoring the depth also
// discards loops that were opened inside the referenced measure and not closed.
void rcp_measure_end(rcp_track& t) {
    if (t.same_measure_index < 0) return;
    t.loop_depth = t.same_measure_index;
    t.pos = t.loops[t.same_measure_index].position;
    t.same_measure_index = -1;
}

namespace {

// The target of a same-measure command as an offset from the track's start.
int32_t same_measure_target(rcp_track& t, int a, int b, int gate) {
    if (!t.six_byte) {
        int32_t w = a + 256 * b;
        if (w % 4 != 0) {
            // Commands here are four bytes long, so the offset is rounded down to a multiple of 4:
            // 46 becomes 44.
            if (t.fresh) cmsg(t.c, msg_warning, level_detail, "Jump %d is changed to %d", w, w & ~3);
            w &= ~3;
        }
        return w;
    }
    if (t.file_type == IS_G36_FILE) return gate * 6 - 242;
    // Rounds down to an offset that leaves 4 when divided by 6: gate 60 and gate 58 both give 58.
    // The formula above gives offsets with the same remainder.
    return gate - ((gate + 2) % 6);
}

}  // namespace

// Plays an earlier measure in place of this command. The return point is kept as an entry on the
// loop stack, so references and loops nest in one order. Inside a reference, another such command
// ends it instead of starting a second one.
void rcp_same_measure(rcp_track& t, int32_t command_pos) {
    mldn_struct* c = t.c;
    cmsg(c, msg_info, level_debug, "Same measure at %d", command_pos);
    if (t.loop_depth > RCP_MAX_LOOP_DEPTH - 1) {
        if (t.fresh) cmsg(c, msg_warning, level_normal, "Too deeply nested %d (ch=%d)", t.loop_depth, t.channel);
        return;
    }
    if (t.same_measure_index >= 0) {
        rcp_measure_end(t);
        return;
    }
    int a = t.a, b = t.b, gate = t.gate;
    for (int hop = 0;; hop++) {
        const int32_t w = same_measure_target(t, a, b, gate);
        if (w < t.first_command || w >= t.size) {
            // Reading goes on after the command whose target is bad.
            if (t.fresh) cmsg(c, msg_warning, level_verbose, "RCP Invalid same measure: %d (ch=%d)", w, t.channel);
            return;
        }
        if (hop == RCP_MAX_SAME_MEASURE_CHAIN) {
            // References that lead round in a circle: the reader goes on
            // after the last one followed.
            if (t.fresh)
                cmsg(c, msg_warning, level_normal, "RCP Too many same measure references: %d (ch=%d)", w, t.channel);
            return;
        }
        // Only the first hop records where to return. Later hops of a chain change the reading
        // position alone, so the whole chain ends behind the command that started it.
        if (hop == 0) {
            t.same_measure_index = t.loop_depth;
            t.loops[t.loop_depth] = rcp_loop{static_cast<int32_t>(t.ntr.time), t.pos, 0};
            t.loop_depth++;
        }
        cmsg(c, msg_info, level_debug, "Jump to %d", w);
        t.pos = w;
        if (w >= t.available() || t.bytes[static_cast<size_t>(w)] != 0xfc) return;
        // A reference to a reference: follow it. When the file ends inside
        // it, the next read of the track finds the end.
        if (w + t.cmdlen > t.available()) return;
        t.commands_read++;  // a command read, like any other, for the track's budget
        const uint8_t* p = t.bytes.data() + w;
        if (t.six_byte) {
            b = p[1];
            a = p[4];
            gate = p[4] | (p[5] << 8);
        } else {
            a = p[2];
            b = p[3];
        }
        // If this next target turns out to be bad, reading goes on from here, with the reference
        // still open.
        t.pos = w + t.cmdlen;
    }
}

// ---------------------------------------------------------------- exclusives

int preprocess_sysex(rcp_sysex_buffer& buf, int channel, int a, int b) {
    // Expands the template in place; no input byte yields more than one output byte, so writing
    // cannot overtake reading. 0x80 to 0x82 are replaced by arguments, 0x83 restarts the sum and
    // 0x84 becomes the checksum. The returned length includes the closing 0xf7.
    uint8_t sum = 0;
    int j = 0;
    for (int i = 0; i < RCP_SYSEX_SIZE && buf[i] != 0xf7; i++) {
        uint8_t v = buf[i];
        switch (v) {
            case 0x80: v = static_cast<uint8_t>(a); break;
            case 0x81: v = static_cast<uint8_t>(b); break;
            case 0x82: v = static_cast<uint8_t>(channel); break;
            case 0x83: sum = 0; continue;
            // The sum wraps at 256, a multiple of 128, so the remainder stays right. Bytes 0x40,
            // 0x00, 0x7f, 0x00 sum to 191, remainder 63, giving 65; the outer remainder turns 128
            // into 0.
            case 0x84: buf[j++] = static_cast<uint8_t>((128 - sum % 128) % 128); continue;
            default: break;
        }
        buf[j++] = v;
        sum = static_cast<uint8_t>(sum + v);
    }
    buf[j++] = 0xf7;  // j <= RCP_SYSEX_SIZE here: the spare byte holds it
    return j;
}

int rcp_parse_sysex_event(mldn_struct* c, int32_t at, const uint8_t* m, int len) {
    if (len > 0) add_sysex_events(c, at, m, len);
    return 0;
}

void rcp_user_exclusive(rcp_track& t, int n) {
    rcp_sysex_buffer buf{};
    std::memcpy(buf, t.c->readmidi->rcp_user_exclusive[n & 7], 24);
    // Ends the scan for a template whose 24 bytes hold no 0xf7.
    buf[24] = 0xf7;
    const int len = preprocess_sysex(buf, t.channel, t.a, t.b);
    rcp_parse_sysex_event(t.c, static_cast<int32_t>(t.ntr.time), buf, len);
}

bool rcp_channel_exclusive(rcp_track& t) {
    // Reading the continuations overwrites t.a and t.b, while the placeholders need those of the
    // command that opened the message.
    const int channel = t.channel, a = t.a, b = t.b;
    rcp_sysex_buffer buf{};
    int n = 0;
    for (;;) {
        const int next = peek_continuation(t);
        if (next < 0) return false;
        // A six-byte command adds five bytes, so stopping here leaves room for them and the 0xf7.
        // Further continuations stay unread in the track.
        if (next == 0 || n > RCP_SYSEX_SIZE - 7) break;
        if (!rcp_read_command(t)) return false;
        if (t.six_byte) {
            for (int i = 1; i <= 5; i++) buf[n++] = t.raw[i];
        } else {
            buf[n++] = t.raw[2];
            buf[n++] = t.raw[3];
        }
    }
    buf[n] = 0xf7;
    const int len = preprocess_sysex(buf, channel, a, b);
    rcp_parse_sysex_event(t.c, static_cast<int32_t>(t.ntr.time), buf, len);
    return true;
}

// Base and device commands just store values; a parameter command combines them with its own two
// bytes into one message. Codes from 0xdd on use a state of their own, so the two families do not
// disturb each other.
void rcp_device_command(rcp_track& t) {
    mldn_struct* c = t.c;
    const bool roland = t.code >= 0xdd;
    rcp_exclusive_state& s = roland ? t.roland : t.yamaha;
    const int a = t.a & 0x7f, b = t.b & 0x7f;
    switch (t.code) {
        case 0xdd:
        case 0xd0:
            s.base_high = a;
            s.base_middle = b;
            s.base_set = true;
            return;
        case 0xdf:
        case 0xd2:
            s.device = a;
            s.model = b;
            s.device_set = true;
            return;
        case 0xde:
        case 0xd1:
            if (!s.base_set)
                cmsg(c, msg_warning, level_normal, roland ? "RolPara used before initializing RolBase"
                                                          : "YamPara used before initializing YamBase");
            if (!s.device_set)
                cmsg(c, msg_warning, level_normal, roland ? "RolPara used before initializing RolDev#"
                                                          : "YamPara used before initializing YamDev#");
            // Marking both as set keeps the warnings from coming back with the next parameter
            // command.
            s.base_set = s.device_set = true;
            break;
        default:  // 0xd3, XG parameter: the Yamaha message without the checks
            break;
    }
    // The checksum covers the address and the data, not the header. Base 0x40 and 0x01 with a 0x30
    // and b 0x04 sum to 117, giving 11.
    const int sum = s.base_high + s.base_middle + a + b;
    const uint8_t m[10] = {static_cast<uint8_t>(roland ? 0x41 : 0x43),
                           static_cast<uint8_t>(s.device),
                           static_cast<uint8_t>(s.model),
                           0x12,
                           static_cast<uint8_t>(s.base_high),
                           static_cast<uint8_t>(s.base_middle),
                           static_cast<uint8_t>(a),
                           static_cast<uint8_t>(b),
                           static_cast<uint8_t>((128 - sum % 128) % 128),
                           0xf7};
    rcp_parse_sysex_event(c, static_cast<int32_t>(t.ntr.time), m, 10);
}
