// The System Exclusive reader, the single-event parser, the controller map
// and the small conversions both parsers share.
#include "input/sysex.h"

#include <array>
#include <cstring>
#include <string>

#include "core/common.h"
#include "core/controls.h"
#include "core/mblock.h"
#include "core/url.h"
#include "input/effect_status.h"
#include "input/midi_file_info.h"
#include "input/readmidi.h"
#include "core/effect_record.h"

// Returns -1 only on a short read; empty, skipped and oversized messages all return 0, so they
// don't look like read failures to the caller.
int read_sysex_event(mldn_struct* c, int32_t at, int status, int32_t len, url_stream** stream) {
    if (len <= 0) return 0;
    if (status != 0xF0) {
        // An escape: the bytes are passed over.
        url_skip(c, *stream, len);
        return 0;
    }
    if (len > MAX_SYSEX_MESSAGE_LENGTH) {
        cmsg(c, msg_warning, level_verbose, "SysEx message of %d bytes is too long; skipped", len);
        // Passing over the body leaves the stream at the byte after the message, where reading has
        // to resume. A message of exactly 1048576 bytes is still read.
        url_skip(c, *stream, len);
        return 0;
    }
    mblock_list* pool = &c->common->scratch_pool;
    auto* m = static_cast<uint8_t*>(new_segment(c, pool, static_cast<size_t>(len)));
    if (url_nread(c, *stream, m, len) != len) {
        // The scratch block goes back to the pool on this failure path too, so each exit after the
        // allocation releases it.
        reuse_mblock(c, pool);
        return -1;
    }
    add_sysex_events(c, at, m, len);
    // Released only now because both parsers read straight from m.
    reuse_mblock(c, pool);
    return 0;
}

// One message may yield events from both parsers. They build events with time 0, so each is
// stamped with the tick here before it is added.
void add_sysex_events(mldn_struct* c, int32_t at, const uint8_t* m, int32_t len) {
    if (len <= 0) return;
    midi_event ev;
    // ev is filled only when the parser returns 1; on 0 it is still uninitialised and must not be
    // added.
    if (parse_sysex_event(c, m, len, &ev)) {
        ev.time = at;
        readmidi_add_event(c, &ev);
    }
    midi_event evm[SYSEX_EVENT_BUFFER_SIZE];
    int ne = parse_sysex_event_multi(c, m, len, evm);
    for (int i = 0; i < ne; i++) {
        evm[i].time = at;
        readmidi_add_event(c, &evm[i]);
    }
}

int32_t gs_checksum_position(const uint8_t* m, int32_t len) {
    // Nine bytes is the least that holds four header bytes, three address bytes, one data byte and
    // the checksum at index 8.
    if (len < 9) return -1;
    for (int32_t i = 9; i < len; i++)
        if (m[i] == 0xF7) return i - 1;
    return len - 1;
}

// Sums the address and data bytes, from index 4 up to the checksum. For 41 10 42 12 40 00 7F 00 41
// F7 the sum is 64 + 0 + 127 + 0 = 191, 191 % 128 = 63 and 128 - 63 = 65, which is the 41 hex in
// place.
bool gs_checksum_ok(const uint8_t* m, int32_t len) {
    const int32_t pos = gs_checksum_position(m, len);
    if (pos < 0) return false;
    unsigned sum = 0;
    for (int32_t i = 4; i < pos; i++) sum += m[i];
    // The outer modulo turns 128 into 0 when the sum is a multiple of 128, since a checksum byte
    // has only seven bits.
    return (128 - sum % 128) % 128 == m[pos];
}

void sysex_note_manufacturer(mldn_struct* c, const uint8_t* m, int32_t len) {
    midi_file_info* fi = c->readmidi->current_file_info;
    if (fi == nullptr || len < 1) return;
    // Zero and 7E or 7F may be replaced; any other id stays. First bytes 7E, 41, 43 in turn leave
    // 41.
    if (fi->manufacturer_id == 0 || fi->manufacturer_id >= 0x7E) fi->manufacturer_id = m[0];
}

int block_to_part(mldn_struct*, int block, int port) {
    const int b = block & 0x0F;
    // Blocks 10 to 15 keep their own number, because block 0 has taken part 9 and moved blocks 1
    // to 9 down by one.
    const int part = b == 0 ? 9 : b <= 9 ? b - 1 : b;
    return part + 16 * port;
}

int32_t gs_convert_master_vol(mldn_struct*, int vol) {
    if (vol >= 127) return 0xFFFF;
    if (vol <= 0) return 0;
    // The factor spreads 0..127 over 0..65535: 64 gives 33025 once the fraction is dropped.
    const double x = vol * 516.0236220472441;
    if (x >= 65535.0) return 0xFFFF;
    return static_cast<int32_t>(x);
}

int32_t gm_convert_master_vol(mldn_struct*, int lsb, int msb) {
    // Fourteen bits are scaled to sixteen and the low two bits are set, so full volume (127, 127)
    // gives 16383 * 4 + 3 = 65535 and zero gives 3.
    return (((msb & 0x7F) * 128) + (lsb & 0x7F)) * 4 + 3;
}

// Called after each message that may complete the set, so the voice reserve and chorus parameters
// can arrive in either order. The started flag makes it take effect once.
void check_chorus_text_start(mldn_struct* c) {
    chorus_text_state& s = c->reverb->chorus_text_state;
    // A nonzero last byte marks the voice reserve as received. With sixteen data bytes, that last
    // byte is the closing F7 copied along with them.
    if (s.chorus_text_started == 1 || s.voice_reserve[17] == 0) return;
    for (const auto& p : s.chorus_parameter_bytes)
        if (p[2] == 0) return;
    cmsg(c, msg_info, level_detail, "Chorus text start");
    s.chorus_text_started = 1;
}

// Values are cut to their low eight bits, so wider ones such as a 16-bit volume must be split over
// a and b by the caller.
static void set_event(midi_event* ev, int type, int ch, int a, int b) {
    ev->time = 0;
    ev->type = static_cast<uint8_t>(type);
    ev->channel = static_cast<uint8_t>(ch);
    ev->a = static_cast<uint8_t>(a);
    ev->b = static_cast<uint8_t>(b);
}

// A GS data set: 41 10 42 12, address, data, checksum, F7.
static int parse_gs_data_set(mldn_struct* c, const uint8_t* m, int32_t n, midi_event* ev) {
    // A wrong checksum rejects the message before any state is changed or event made.
    if (!gs_checksum_ok(m, n)) return 0;
    const int port = c->readmidi->smf_port;
    int hi = m[4];
    int channel = block_to_part(c, m[5], port);
    bool port_b = false;
    if (hi == 0x50) {
        // Folding 50 into 40 lets both forms match the same address tests below; the extra 16 on
        // the channel keeps the port apart.
        hi = 0x40;
        channel += 16;
        port_b = true;
    }
    const int32_t addr = (hi << 16) | (m[5] << 8) | m[6];
    // The port-B form names the second port of the first two; a track on
    // port 1 or above has no second port to address.
    const bool channel_ok = !(port_b && channel >= 32);

    // The mask drops the block digit, so one test covers all sixteen parts. Address 40 12 15
    // matches, and its block 2 has already become part 1.
    if ((addr & 0xFFF0FF) == 0x401015) {
        if (!channel_ok) return 0;
        set_event(ev, ME_DRUMPART, channel, m[7], 0);
        return 1;
    }
    if ((addr & 0xFFF0FF) == 0x401016) {
        if (!channel_ok) return 0;
        set_event(ev, ME_KEYSHIFT, channel, m[7], 0);
        return 1;
    }
    if (addr == 0x400004) {
        const int32_t vol = gs_convert_master_vol(c, m[7]);
        // The 16-bit volume travels low byte in a, high byte in b.
        set_event(ev, ME_MASTER_VOLUME, 0, vol & 0xFF, (vol >> 8) & 0xFF);
        return 1;
    }
    chorus_text_state& cts = c->reverb->chorus_text_state;
    if (addr >= 0x400130 && addr <= 0x40013F) {
        const int low = m[6] & 0x0F;
        // Low digits 8 to 15 fill rows 0 to 7. In a one-byte data set the three bytes copied are
        // value, checksum and F7, so a nonzero third byte shows that the row has arrived.
        if (low >= 8) std::memcpy(cts.chorus_parameter_bytes[low - 8], m + 7, 3);
        check_chorus_text_start(c);
        // The message changed only the chorus-text state, so no event is reported.
        return 0;
    }
    if (addr == 0x400110) {
        // Seven header and address bytes, sixteen data bytes, the checksum and F7 make 25, so a
        // shorter message leaves the stored reserve alone.
        if (n >= 25) std::memcpy(cts.voice_reserve, m + 7, sizeof cts.voice_reserve);
        check_chorus_text_start(c);
        return 0;
    }
    if (addr == 0x40007F || addr == 0x00007F) {
        set_event(ev, ME_RESET, 0, 2, 0);
        return 1;
    }
    return 0;
}

// A GS display message: 41 10 45 12 10 {00 text | 01 dots} 00 ...
static int parse_gs_display(mldn_struct* c, const uint8_t* m, int32_t n, midi_event* ev) {
    if (m[4] != 0x10 || m[6] != 0x00) return 0;
    if (m[5] == 0x00) {
        // The text runs up to the checksum and F7.
        const std::string text(reinterpret_cast<const char*>(m + 7), static_cast<size_t>(n - 9));
        // The text is passed as a C string, so a zero byte inside it ends it early.
        return readmidi_make_string_event(c, ME_INSERT_TEXT, text.c_str(), ev, 1) != nullptr ? 1 : 0;
    }
    if (m[5] == 0x01) {
        // A short message gives blank dots for what it lacks.
        uint8_t dots[64] = {};
        // The nine bytes taken off are the seven before the data, the checksum and F7.
        int32_t have = n - 9;
        if (have > 64) have = 64;
        if (have > 0) std::memcpy(dots, m + 7, static_cast<size_t>(have));
        return readmidi_make_lcd_event(c, ME_GSLCD, dots, ev) != nullptr ? 1 : 0;
    }
    return 0;
}

// The caller guarantees five bytes; forms that also read m[5] check for a sixth themselves.
static int parse_universal(mldn_struct* c, const uint8_t* m, int32_t n, midi_event* ev) {
    const int port = c->readmidi->smf_port;
    if (m[2] == 0x04 && m[3] == 0x01) {
        if (n < 6) return 0;
        // For 7F 7F 04 01 00 40 F7 this gives 64 * 128 * 4 + 3 = 32771, sent as a = 3 and b = 128.
        // In the channel form below, shifting right by 9 gives back the high data byte, here 64.
        const int32_t vol = gm_convert_master_vol(c, m[4], m[5]);
        if (m[1] == 0x7F) {
            set_event(ev, ME_MASTER_VOLUME, 0, vol & 0xFF, (vol >> 8) & 0xFF);
        } else {
            // Addressed to one device: a channel volume, 0..127.
            set_event(ev, ME_MAINVOLUME, (m[1] | (16 * port)) & 0xFF, vol >> 9, 0);
        }
        return 1;
    }
    if (m[2] == 0x08 && m[3] == 0x0A) {
        if (n < 6) return 0;
        // The key is stored with 64 taken off and wraps to a byte: m[4] = 3F hex with m[5] = 0
        // gives -1, held as 255. The b byte tells the 7F form from the 7E form.
        set_event(ev, ME_TEMPER_KEYSIG, 0, (m[4] + 16 * m[5] - 64) & 0xFF, m[0] == 0x7F ? 1 : 0);
        return 1;
    }
    if (m[2] == 0x09) {
        if (m[3] != 0) {
            cmsg(c, msg_info, level_detail, "SysEx: GM System Enable");
            set_event(ev, ME_RESET, 0, 1, 0);
        } else {
            cmsg(c, msg_info, level_detail, "SysEx: GM System Disable");
            set_event(ev, ME_RESET, 0, 0, 0);
        }
        // The a byte of a reset tells its kind: 0 and 1 here, 2 for GS and 3 for XG.
        return 1;
    }
    return 0;
}

// Picks one sub-parser by the leading bytes. Each length test comes before the bytes it protects
// are read, so the sub-parsers rely on these minimum lengths.
int parse_sysex_event(mldn_struct* c, const uint8_t* m, int32_t n, midi_event* ev) {
    if (m == nullptr || n <= 0) return 0;
    // Done before any form is recognised, so even a message that yields no event can set the
    // song's manufacturer.
    sysex_note_manufacturer(c, m, n);
    // Ten bytes let the data set parser read three bytes from index 7 without a further check.
    if (n >= 10 && m[0] == 0x41 && m[1] == 0x10 && m[2] == 0x42 && m[3] == 0x12)
        return parse_gs_data_set(c, m, n, ev);
    if (n >= 10 && m[0] == 0x41 && m[1] == 0x10 && m[2] == 0x45 && m[3] == 0x12)
        return parse_gs_display(c, m, n, ev);
    if (n >= 8 && m[0] == 0x43 && m[1] == 0x10 && m[2] == 0x4C && m[3] == 0x00 && m[4] == 0x00 && m[5] == 0x7E) {
        set_event(ev, ME_RESET, 0, 3, 0);
        return 1;
    }
    if (n >= 5 && (m[0] == 0x7E || m[0] == 0x7F)) return parse_universal(c, m, n, ev);
    return 0;
}

// Controller number to event type; 0 = not in the map.
struct controller_pair {
    uint8_t controller;
    uint8_t type;
};
static constexpr controller_pair controller_pairs[] = {
    {0, ME_TONE_BANK_MSB}, {1, ME_MODULATION_WHEEL}, {2, ME_BREATH}, {4, ME_FOOT},
    {5, ME_PORTAMENTO_TIME_MSB}, {6, ME_DATA_ENTRY_MSB}, {7, ME_MAINVOLUME}, {8, ME_BALANCE}, {10, ME_PAN},
    {11, ME_EXPRESSION}, {32, ME_TONE_BANK_LSB}, {37, ME_PORTAMENTO_TIME_LSB}, {38, ME_DATA_ENTRY_LSB},
    {64, ME_SUSTAIN}, {65, ME_PORTAMENTO}, {66, ME_SOSTENUTO}, {67, ME_SOFT_PEDAL},
    {68, ME_LEGATO_FOOTSWITCH}, {69, ME_HOLD2}, {71, ME_HARMONIC_CONTENT}, {72, ME_RELEASE_TIME},
    {73, ME_ATTACK_TIME}, {74, ME_BRIGHTNESS}, {84, ME_PORTAMENTO_CONTROL}, {91, ME_REVERB_EFFECT},
    {92, ME_TREMOLO_EFFECT}, {93, ME_CHORUS_EFFECT}, {94, ME_CELESTE_EFFECT}, {95, ME_PHASER_EFFECT},
    {96, ME_RPN_INC}, {97, ME_RPN_DEC}, {98, ME_NRPN_LSB}, {99, ME_NRPN_MSB}, {100, ME_RPN_LSB},
    {101, ME_RPN_MSB}, {120, ME_ALL_SOUNDS_OFF}, {121, ME_RESET_CONTROLLERS}, {123, ME_ALL_NOTES_OFF},
    {126, ME_MONO}, {127, ME_POLY},
};
// Turns the pair list into a direct lookup at compile time. Controllers not listed, such as 3,
// keep the zero that means unmapped.
static constexpr auto controller_map = [] {
    std::array<uint8_t, 128> t{};
    for (const controller_pair& p : controller_pairs) t[p.controller] = p.type;
    return t;
}();

// The event's time is left untouched, so the caller has to set it.
int convert_midi_control_change(mldn_struct*, int chn, int type, int val, midi_event* ev) {
    // The range tests must come before the lookup, which has just 128 entries.
    if (type < 0 || type > 127 || controller_map[type] == 0) return 0;
    if (val > 127) val = 127;
    if (val < 0) val = 0;
    ev->type = controller_map[type];
    ev->channel = static_cast<uint8_t>(chn);
    ev->a = static_cast<uint8_t>(val);
    ev->b = 0;
    return 1;
}
