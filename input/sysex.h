// System Exclusive parsing: messages into events and state changes.
//
// Every message passes two parsers, the single-event one first: it knows
// the GS system messages, display texts, resets, the universal master
// volume and temperament key. The multi-event parser knows XG messages, the
// GS address map (effects, EQ, insertion effect, parts, drum setup, user
// drum sets) and MIDI tuning. Messages are the bytes after the 0xF0 status,
// manufacturer id first, normally ending with 0xF7.
#pragma once
#include <cstdint>

#include "core/context.h"
#include "input/midi_event.h"

struct url_stream;

// Parameter ids carried in the b byte of ME_SYSEX_GS_LSB events (a = value).
enum sysex_param_id : uint8_t {
    sx_part_eq_switch = 0,
    sx_eq_low_freq = 1,
    sx_eq_low_gain = 2,
    sx_eq_high_freq = 3,
    sx_eq_high_gain = 4,
    sx_reverb_macro = 5,
    sx_reverb_character = 6,
    sx_reverb_pre_lpf = 7,
    sx_reverb_level = 8,
    sx_reverb_time = 9,
    sx_reverb_delay_feedback = 10,
    sx_reverb_pre_delay_time = 12,
    sx_chorus_macro = 13,
    sx_chorus_pre_lpf = 14,
    sx_chorus_level = 15,
    sx_chorus_feedback = 16,
    sx_chorus_delay = 17,
    sx_chorus_rate = 18,
    sx_chorus_depth = 19,
    sx_chorus_send_reverb = 20,
    sx_chorus_send_delay = 21,
    sx_delay_macro = 22,
    sx_delay_pre_lpf = 23,
    sx_delay_time_center = 24,
    sx_delay_time_ratio_left = 25,
    sx_delay_time_ratio_right = 26,
    sx_delay_level_center = 27,
    sx_delay_level_left = 28,
    sx_delay_level_right = 29,
    sx_delay_level = 30,
    sx_delay_feedback = 31,
    sx_delay_send_reverb = 32,
    sx_velocity_sense_depth = 33,
    sx_velocity_sense_offset = 34,
    sx_insertion_switch = 35,
    sx_assign_mode = 36,
    sx_tone_map0_number = 37,
    sx_pitch_offset_fine = 38,
    sx_ieffect_type_msb = 39,
    sx_ieffect_type_lsb = 40,
    sx_ieffect_parameter = 41,  // 41..60: parameter (id - 40)
    sx_ieffect_send_reverb = 61,
    sx_ieffect_send_chorus = 62,
    sx_ieffect_send_delay = 63,
    sx_ieffect_control_source1 = 64,
    sx_ieffect_control_depth1 = 65,
    sx_ieffect_control_source2 = 66,
    sx_ieffect_control_depth2 = 67,
    sx_ieffect_send_eq_switch = 68,
    sx_rx_channel = 69,
    sx_port_select = 70,
};

// Parameter ids of ME_SYSEX_XG_LSB events.
enum sysex_xg_param_id : uint8_t {
    sx_xg_reverb_return = 0,
    sx_xg_chorus_return = 1,
    sx_xg_rx_channel = 101,
};

// Room for the largest expansion of one message (a bulk tuning dump makes
// 257 events).
constexpr int SYSEX_EVENT_BUFFER_SIZE = 260;

// Messages longer than this are skipped unread: no form the parsers know
// comes near it, and the scratch copy must stay a sane allocation.
constexpr int32_t MAX_SYSEX_MESSAGE_LENGTH = 1 << 20;

// Reads a message of the given length from the stream at the given tick and
// adds its events. Status 0xF7 (an escape) skips the bytes. Returns 0, or -1
// when the message could not be read whole.
int read_sysex_event(mldn_struct* c, int32_t at, int status, int32_t len, url_stream** stream);

// Passes a message already in memory to both parsers and adds their events
// at the tick: the single parser's first, then the multi parser's.
void add_sysex_events(mldn_struct* c, int32_t at, const uint8_t* m, int32_t len);

// The single-event parser: at most one event (time 0); returns 1 when ev was
// filled.
int parse_sysex_event(mldn_struct* c, const uint8_t* m, int32_t len, midi_event* ev);
// The multi-event parser: fills up to SYSEX_EVENT_BUFFER_SIZE events (time
// 0); returns how many.
int parse_sysex_event_multi(mldn_struct* c, const uint8_t* m, int32_t len, midi_event* evm);

// Fills ev from a control change through the controller map (a = value, at
// most 127); returns 0 without touching ev for a controller not in the map.
int convert_midi_control_change(mldn_struct* c, int chn, int type, int val, midi_event* ev);

// 16-bit master volume from a GS value 0..127 and from a universal
// message's two 7-bit bytes.
int32_t gs_convert_master_vol(mldn_struct* c, int vol);
int32_t gm_convert_master_vol(mldn_struct* c, int lsb, int msb);

// GS part of an address block (low four bits of the address middle byte)
// plus 16 x port: blocks 1..9 are parts 0..8, block 0 is part 9.
int block_to_part(mldn_struct* c, int block, int port);

// Starts the chorus-text mode of the track once a voice reserve and all
// eight chorus parameters have been seen.
void check_chorus_text_start(mldn_struct* c);

// Shared by the two parsers.
// Position of the checksum byte of a GS data set: the byte before the first
// 0xF7 at position 9 or later, else the last byte. -1 when the message is
// too short to hold one.
int32_t gs_checksum_position(const uint8_t* m, int32_t len);
// True when the GS checksum of the message is right.
bool gs_checksum_ok(const uint8_t* m, int32_t len);
// The first manufacturer-specific message of a song decides the song's
// manufacturer id; universal messages only hold the place.
void sysex_note_manufacturer(mldn_struct* c, const uint8_t* m, int32_t len);
