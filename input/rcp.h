// The Recomposer reader (RCP, R36, G18, G36): what its two files share.
//
// input/rcp.cpp reads the song header and each track's header and runs the
// command table; input/rcp_track.cpp keeps a track's time (the note tracker
// with its gated notes, tempo changes and glides), its loops and same-measure
// references, and builds the exclusive messages that commands describe.
//
// A track is read into memory whole (at most 64 KiB) and its commands are
// taken from there: loops and same-measure references jump back within the
// track, so they move an index instead of seeking the stream.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/context.h"

// Room for a built exclusive message: the walk of preprocess_sysex covers at
// most RCP_SYSEX_SIZE bytes and may append its closing F7 behind them.
constexpr int RCP_SYSEX_SIZE = 1024;
using rcp_sysex_buffer = uint8_t[RCP_SYSEX_SIZE + 1];

// The tick a track's clock may reach: held notes (gates up to 65535) and the
// final release steps still fit in an int32 after it.
constexpr int64_t RCP_MAX_TICK = INT32_MAX - (1 << 20);

// Commands a track may read, continuations included, before the rest of
// it is cut: a base and a few for every event the track has made. Loops
// nested 16 deep whose bodies make nothing (no event, no time, so neither
// the event limit nor the tick limit ends them) would otherwise run for
// ever; a budget that grows with the events kept bounds the reading by what
// it yields.
constexpr int64_t RCP_TRACK_COMMANDS = 1 << 18;
constexpr int64_t RCP_COMMANDS_PER_EVENT = 4;

// References to references followed by one same-measure command.
constexpr int RCP_MAX_SAME_MEASURE_CHAIN = 64;

constexpr int RCP_MAX_LOOP_DEPTH = 16;
constexpr int RCP_CHANNELS = 32;

// The gated notes of one track and its clock. Held notes are found by
// channel and key; a heap orders their ends, and among notes ending at the
// same tick the one struck last ends first.
struct note_tracker {
    mldn_struct* c = nullptr;
    int64_t time = 0;            // the track's clock in ticks
    int32_t tempo = 0;           // microseconds per quarter note in effect
    int32_t target_tempo = 0;    // the end point of a glide
    int32_t gradation_step = 0;  // microseconds per glide step; 0 = no glide
    int32_t gradation_wait = 0;  // ticks until the next glide step

    // A note's heap entry is current while it carries the note's version:
    // each strike pushes a new entry, and the older ones, stale, are passed
    // over or swept out, even when a strike gives the end an older one had.
    struct held {
        int64_t end;
        uint32_t seq;  // order of the first strike: ties end newest first
        uint32_t version;
        bool active;
    };
    struct heap_entry {
        int64_t end;
        uint32_t seq;
        uint32_t version;
        uint16_t channel;
        uint8_t note;
    };
    std::vector<held> notes;  // RCP_CHANNELS x 128
    std::vector<heap_entry> heap;
    int held_count = 0;
    uint32_t next_seq = 0;
};

void ntr_init(mldn_struct* c, note_tracker* t, int32_t start_time, int32_t tempo);
void ntr_end(mldn_struct* c, note_tracker* t);
// A note of gate ticks; the same key held on the channel is extended instead.
void ntr_note_on(mldn_struct* c, note_tracker* t, int channel, int note, int velocity, int gate);
// Advances the clock, ending the notes due on the way. False (and nothing
// done) when the clock would pass RCP_MAX_TICK.
bool ntr_incr(mldn_struct* c, note_tracker* t, int32_t ticks);
// Ends every held note at its tick.
void ntr_wait_all_off(mldn_struct* c, note_tracker* t);

void rcp_tempo_set(mldn_struct* c, int32_t at, int32_t tempo);
// Tempo ratio (64 = the header's tempo) with a glide of the given speed, 0
// for none; returns the tempo in effect after the call.
int32_t rcp_tempo_change(mldn_struct* c, note_tracker* t, int ratio, int gradation);
void rcp_tempo_gradate(mldn_struct* c, note_tracker* t, int32_t ticks);
void rcp_timesig_change(mldn_struct* c, int32_t at);
void rcp_keysig_change(mldn_struct* c, int32_t at, int key);

// Fills in a template in place up to its F7 (80 = a, 81 = b, 82 = channel,
// 83 = checksum start, 84 = checksum) and closes it with F7; returns the
// length with the F7.
int preprocess_sysex(rcp_sysex_buffer& buf, int channel, int a, int b);
// Hands a built message to both System Exclusive parsers; returns 0.
int rcp_parse_sysex_event(mldn_struct* c, int32_t at, const uint8_t* m, int len);

// The name of a command code (a note is "NoteOn %d").
const char* rcp_cmd_name(mldn_struct* c, int code);

// One track while it is read.
struct rcp_loop {
    int32_t start_time;
    int32_t position;  // offset from the track's start, after the opening command
    int32_t count;     // passes begun
};

struct rcp_exclusive_state {
    int device = 0x10;
    int model = 0x16;
    int base_high = 0;
    int base_middle = 0;
    bool base_set = false;
    bool device_set = false;
};

struct rcp_track {
    mldn_struct* c = nullptr;
    int index = 0;
    bool six_byte = false;
    int file_type = 0;
    int cmdlen = 4;

    std::vector<uint8_t> bytes;  // the track from its size field on
    int32_t size = 0;            // declared size: the track ends there
    int32_t pos = 0;             // offset of the next command
    int32_t first_command = 0;

    int channel = 0;  // events are made on it; outside 0..31 they are dropped
    int transpose = 0;
    note_tracker ntr;
    int32_t known_tempo = 0;  // the last tempo a change returned, for the loop limit

    rcp_loop loops[RCP_MAX_LOOP_DEPTH] = {};
    int loop_depth = 0;
    int same_measure_index = -1;

    rcp_exclusive_state roland, yamaha;

    // The command at pos, decoded by rcp_read_command.
    int code = 0, step = 0, gate = 0, a = 0, b = 0;
    uint8_t raw[6] = {};
    int64_t commands_read = 0;  // by this track, continuations included

    // Offsets of the commands acted on so far. A command read again by a
    // loop or a same-measure reference (fresh false) says nothing it said
    // the first time: a loop repeated thousands of times would repeat its
    // warnings as often.
    std::vector<bool> seen;
    bool fresh = true;

    bool channel_valid() const { return channel >= 0 && channel < RCP_CHANNELS; }
    // Bytes of the track that the file holds (it may end early).
    int32_t available() const { return static_cast<int32_t>(bytes.size()); }
};

// Decodes the command at t.pos into t's fields and moves past it; false
// when the file ends inside it.
bool rcp_read_command(rcp_track& t);
// True when the code of the command at pos (inside the track) is F7.
bool rcp_next_is_continuation(const rcp_track& t);

void rcp_loop_start(rcp_track& t, int32_t command_pos);
void rcp_loop_end(rcp_track& t, int32_t command_pos);
void rcp_same_measure(rcp_track& t, int32_t command_pos);
void rcp_measure_end(rcp_track& t);

// Exclusives: the user templates (90..97), the channel exclusive (98) and the
// Roland and Yamaha parameter commands. Continuations are taken from the
// track; false when the file ends inside them.
void rcp_user_exclusive(rcp_track& t, int n);
bool rcp_channel_exclusive(rcp_track& t);
void rcp_device_command(rcp_track& t);
