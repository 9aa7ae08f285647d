// The multi-event System Exclusive parser: XG bulk dumps and parameter
// changes, the GS address map and MIDI tuning messages.
#include <cstring>

#include "core/common.h"
#include "core/controls.h"
#include "input/effect_status.h"
#include "input/readmidi.h"
#include "input/sysex.h"
#include "input/userdrum.h"
#include "core/player_record.h"
#include "core/effect_record.h"

namespace {

// Appends events to the caller's buffer and stops at its end.
class event_sink {
public:
    // The caller keeps ownership of evs, which must have room for SYSEX_EVENT_BUFFER_SIZE events
    // because add() checks against that constant and not against a length passed in.
    explicit event_sink(midi_event* evs) : evs_(evs) {}
    // Once the buffer is full, events are dropped and only the flag records it, so parsers can
    // call this without checking a result. A bulk tuning dump alone adds 1 + 2 * 128 = 257 events.
    // No time is known here, so each event leaves with time 0.
    void add(int type, int ch, int a, int b = 0) {
        if (count_ >= SYSEX_EVENT_BUFFER_SIZE) {
            overflow_ = true;
            return;
        }
        midi_event& ev = evs_[count_++];
        ev.time = 0;
        ev.type = static_cast<uint8_t>(type);
        ev.channel = static_cast<uint8_t>(ch);
        // The casts keep the low eight bits, so a negative value travels as its two's complement
        // byte: a scale tuning of -4 cents is stored as 252.
        ev.a = static_cast<uint8_t>(a);
        ev.b = static_cast<uint8_t>(b);
    }
    int count() const { return count_; }
    bool overflow() const { return overflow_; }

private:
    midi_event* evs_;
    int count_ = 0;
    bool overflow_ = false;
};

// The highest part that still has a channel record. Both part branches of parse_xg test it before
// xg_part_parameter may index channel[part].
constexpr int MAX_XG_PART = 31;

// Callers pass 0 to 11 or a key number; a negative note would index before the table, as % keeps
// the sign.
const char* note_name(mldn_struct* c, int note) { return c->common->note_name[note % 12]; }

// The last address byte comes in as addr because it advances with each data byte, while m[7] holds
// only the start of the block. The mask keeps the printout at two digits when the sum runs past
// 0xFF.
void unsupported_xg_bulk(mldn_struct* c, const uint8_t* m, int addr, int v) {
    cmsg(c, msg_info, level_verbose, "Unsupported XG Bulk Dump SysEx. (ADDR:%02X %02X %02X VAL:%02X)", m[5], m[6],
         addr & 0xFF, v);
}

// Selects registered parameter 0,0, the pitch bend range, and then sends its value; the selection
// has to precede the data entry it applies to. The message centres the range on 64, so 66 becomes
// 2 semitones.
void rpn_pitch_bend_range(event_sink& out, int ch, int v) {
    out.add(ME_RPN_MSB, ch, 0);
    out.add(ME_RPN_LSB, ch, 0);
    out.add(ME_DATA_ENTRY_MSB, ch, (v - 64) & 0x7F);
}

// One XG multi-part parameter. In a bulk dump the part mode sets the
// channel record at once; a parameter change makes mono and poly events.
// Returns false when the address is not supported.
bool xg_part_parameter(mldn_struct* c, event_sink& out, int part, int ll, int v, bool bulk) {
    switch (ll) {
        case 0x01: out.add(ME_TONE_BANK_MSB, part, v); break;
        case 0x02: out.add(ME_TONE_BANK_LSB, part, v); break;
        case 0x03: out.add(ME_PROGRAM, part, v); break;
        // System exclusive events carry the value in a and the parameter's id in b, the same
        // layout that gs_id uses for GS.
        case 0x04: out.add(ME_SYSEX_XG_LSB, part, v, sx_xg_rx_channel); break;
        case 0x05:
            if (bulk)
                c->playmidi->channel[part].mono = v == 0 ? 1 : 0;
            else if (v == 0)
                out.add(ME_MONO, part, 0);
            else
                out.add(ME_POLY, part, v);
            break;
        case 0x08: out.add(ME_KEYSHIFT, part, v); break;
        case 0x0B: out.add(ME_MAINVOLUME, part, v); break;
        // Pan 0 does not mean far left here but asks for a random position, which has its own
        // event type.
        case 0x0E:
            if (v == 0)
                out.add(ME_RANDOM_PAN, part, 0);
            else
                out.add(ME_PAN, part, v);
            break;
        case 0x12: out.add(ME_CHORUS_EFFECT, part, v); break;
        case 0x13: out.add(ME_REVERB_EFFECT, part, v); break;
        case 0x23: rpn_pitch_bend_range(out, part, v); break;
        default:
            // Twelve consecutive addresses, one per note of the octave, with 64 as zero. Address
            // 0x43 with value 60 tunes note index 2 by -4 cents.
            if (ll >= 0x41 && ll <= 0x4C) {
                out.add(ME_SCALE_TUNING, part, ll - 0x41, v - 64);
                cmsg(c, msg_info, level_verbose, "Scale Tuning %s (CH:%d %d cent)", note_name(c, ll - 0x41), part,
                     v - 64);
                break;
            }
            return false;
    }
    return true;
}

// XG: 43 ..  4C. Bulk dumps carry a byte count and a start address, then
// data up to the checksum and F7; a parameter change is exactly 8 bytes.
void parse_xg(mldn_struct* c, const uint8_t* m, int32_t n, event_sink& out) {
    if (n >= 10) {
        // The final two bytes are the checksum and F7, so last is the index before them. With n =
        // 11 both bounds are 8, giving one data byte; with n = 10 last is 7 and the loops do not
        // run.
        const int32_t first = 8, last = n - 3;  // data bytes
        if (m[5] == 0x02) {
            reverb_module* r = c->reverb;
            for (int32_t i = first; i <= last; i++) {
                // Each data byte belongs to the next address. In a dump that starts at address 0,
                // the reverb level at 0x0C is therefore m[20].
                const int addr = m[7] + (i - first), v = m[i];
                if (addr == 0x0C) {
                    // A bulk dump changes the effect state right here and adds no event, whereas
                    // the same address in a parameter change becomes an event below. The recompute
                    // call has to follow the store so that it works from the new level.
                    r->reverb_status.level = static_cast<uint8_t>(v);
                    recompute_reverb_status(c);
                    cmsg(c, msg_info, level_verbose, "Reverb Level (%d)", v);
                } else if (addr == 0x2C) {
                    r->chorus_status.level = static_cast<uint8_t>(v);
                    recompute_chorus_status(c);
                    cmsg(c, msg_info, level_verbose, "Chorus Level (%d)", v);
                } else {
                    unsupported_xg_bulk(c, m, addr, v);
                }
            }
            return;
        }
        if (m[5] == 0x03) {
            // Nothing in this block is applied; each byte is only logged with its own address.
            for (int32_t i = first; i <= last; i++) unsupported_xg_bulk(c, m, m[7] + (i - first), m[i]);
            return;
        }
        if ((m[4] == 0x29 || m[4] == 0x3F) && m[5] == 0x08) {
            const int part = m[6];
            // Parts beyond the 32 channels have nowhere to go.
            if (part > MAX_XG_PART) return;
            for (int32_t i = first; i <= last; i++) {
                const int ll = m[7] + (i - first), v = m[i];
                if (!xg_part_parameter(c, out, part, ll, v, true)) unsupported_xg_bulk(c, m, ll, v);
            }
            return;
        }
    }
    if (n == 8) {
        const int hh = m[3], mm = m[4], ll = m[5], v = m[6];
        if (hh == 0x02) {
            // The middle address byte fills the event's channel slot here. Other addresses of this
            // block are passed over without a log line.
            if (ll == 0x0C)
                out.add(ME_SYSEX_XG_LSB, mm, v, sx_xg_reverb_return);
            else if (ll == 0x2C)
                out.add(ME_SYSEX_XG_LSB, mm, v, sx_xg_chorus_return);
        } else if (hh == 0x08) {
            if (mm > MAX_XG_PART) return;
            if (!xg_part_parameter(c, out, mm, ll, v, false))
                cmsg(c, msg_info, level_verbose, "Unsupported XG SysEx. (ADDR:%02X %02X %02X VAL:%02X)", hh, mm, ll, v);
        }
    }
}

// The values of a GS data set that the parser reads.
struct gs_message {
    const uint8_t* m;
    int32_t n;
    // Index of the checksum byte in m, used as the exclusive end of the data when a message may
    // hold fewer values than its address allows.
    int32_t checksum_pos;
    int hi;          // address high byte after the port-B flag
    int flag;        // 1 for the port-B form
    int port;        // the track's port
    // Worked out once by parse_gs from m[5], whatever the address is. It means a part only for
    // part addresses; gs_drum takes its channel from the rhythm part table instead.
    int part_ch;     // the part channel of the address
    int v;           // the first data byte
};

// Reading m[8] relies on the length test of at least 9 bytes made before parse_gs is called. For a
// message with one data byte, the second value printed is the checksum.
void unsupported_gs(mldn_struct* c, const gs_message& g) {
    cmsg(c, msg_info, level_verbose, "Unsupported GS SysEx. (ADDR:%02X %02X %02X VAL:%02X %02X)", g.hi, g.m[5], g.m[6],
         g.m[7], g.m[8]);
}

// Sends the first data byte in a and the parameter id in b, for addresses that need nothing more
// than a value and an id.
void gs_id(event_sink& out, const gs_message& g, int id) { out.add(ME_SYSEX_GS_LSB, g.part_ch, g.v, id); }

// 40 1x ll: part parameters.
void gs_part_parameter(mldn_struct* c, event_sink& out, const gs_message& g) {
    static const uint8_t nrpn_lsb[8] = {0x08, 0x09, 0x20, 0x21, 0x63, 0x64, 0x66, 0x0A};
    const uint8_t* m = g.m;
    const int ll = m[6], v = g.v, ch = g.part_ch;
    switch (ll) {
        case 0x00:
            // The bank goes out before the program because in MIDI a bank selection takes effect
            // with the next program change. This address is one of the few that use two data
            // bytes.
            out.add(ME_TONE_BANK_MSB, ch, m[7]);
            out.add(ME_PROGRAM, ch, m[8]);
            break;
        case 0x02: {
            // The port-B form flips the track's port, so a track on port 0 addresses port 1. The
            // receive channel then counts across ports: value 3 on port 1 becomes 3 + 16 = 19.
            const int port = g.port ^ g.flag;
            out.add(ME_SYSEX_GS_LSB, block_to_part(c, m[5], port), v == 0x0A ? 0x80 : v + 16 * port, sx_rx_channel);
            break;
        }
        case 0x13:
            if (v == 0)
                out.add(ME_MONO, ch, 0);
            else
                out.add(ME_POLY, ch, v);
            break;
        case 0x14: gs_id(out, g, sx_assign_mode); break;
        case 0x15:
            // Only the two drum maps exist, and only the 32 channels can be
            // a rhythm part.
            if ((v == 1 || v == 2) && ch < MAX_CHANNELS) c->readmidi->gs_rhythm_part[v - 1] = static_cast<uint8_t>(ch);
            break;
        case 0x16: break;  // the key shift is the single parser's
        case 0x17: gs_id(out, g, sx_pitch_offset_fine); break;
        case 0x19: out.add(ME_MAINVOLUME, ch, v); break;
        case 0x1A: gs_id(out, g, sx_velocity_sense_depth); break;
        case 0x1B: gs_id(out, g, sx_velocity_sense_offset); break;
        case 0x1C:
            if (v == 0)
                out.add(ME_RANDOM_PAN, ch, 0);
            else
                out.add(ME_PAN, ch, v);
            break;
        case 0x21: out.add(ME_CHORUS_EFFECT, ch, v); break;
        case 0x22: out.add(ME_REVERB_EFFECT, ch, v); break;
        case 0x2A:
            // Part fine tune: a non-registered parameter the player does
            // not know, kept as the message gives it.
            out.add(ME_NRPN_MSB, ch, 0);
            out.add(ME_NRPN_LSB, ch, 1);
            out.add(ME_DATA_ENTRY_MSB, ch, m[7]);
            out.add(ME_DATA_ENTRY_LSB, ch, m[8]);
            break;
        case 0x2C: out.add(ME_CELESTE_EFFECT, ch, v); break;
        case 0x40:
            // Twelve values, one per note of the octave; a short message
            // gives only what it holds before its checksum.
            for (int j = 0; j < 12 && 7 + j < g.checksum_pos; j++) {
                // Values centre on 64, so a byte of 70 means +6 cents and one of 60 means -4.
                const int cents = m[7 + j] - 64;
                out.add(ME_SCALE_TUNING, ch, j, cents);
                cmsg(c, msg_info, level_verbose, "Scale Tuning %s (CH:%d %d cent)", note_name(c, j), ch, cents);
            }
            break;
        default:
            if (ll >= 0x30 && ll <= 0x37) {
                // The tone modify addresses become non-registered parameters with MSB 1, the LSB
                // coming from the table by ll - 0x30; address 0x32 takes index 2 and sends 0x20.
                // The range test is what keeps the index inside the eight entries.
                out.add(ME_NRPN_MSB, ch, 1);
                out.add(ME_NRPN_LSB, ch, nrpn_lsb[ll - 0x30]);
                out.add(ME_DATA_ENTRY_MSB, ch, v);
                break;
            }
            unsupported_gs(c, g);
            break;
    }
}

// 40 01 ll: system effects, one id per address.
void gs_system_effect(mldn_struct* c, event_sink& out, const gs_message& g) {
    const int ll = g.m[6];
    if (ll >= 0x30 && ll <= 0x35)
        gs_id(out, g, sx_reverb_macro + (ll - 0x30));
    else if (ll == 0x36)
        return;
    else if (ll >= 0x37 && ll <= 0x40)
        gs_id(out, g, sx_reverb_pre_delay_time + (ll - 0x37));
    else if (ll >= 0x50 && ll <= 0x5A)
        gs_id(out, g, sx_delay_macro + (ll - 0x50));
    else
        unsupported_gs(c, g);
}

// 40 03 ll: the insertion effect.
void gs_insertion_effect(mldn_struct* c, event_sink& out, const gs_message& g) {
    const int ll = g.m[6];
    if (ll == 0x00) {
        // The effect type is split over two data bytes, and each half gets its own event and id.
        out.add(ME_SYSEX_GS_LSB, g.part_ch, g.m[7], sx_ieffect_type_msb);
        out.add(ME_SYSEX_GS_LSB, g.part_ch, g.m[8], sx_ieffect_type_lsb);
    } else if (ll >= 0x03 && ll <= 0x19) {
        // The parameter ids must be consecutive, as for the system effects: address 0x16 gives
        // sx_ieffect_parameter + 19. The gaps at 0x01, 0x02 and 0x1A are logged as unsupported.
        gs_id(out, g, sx_ieffect_parameter + (ll - 0x03));
    } else if (ll >= 0x1B && ll <= 0x1F) {
        gs_id(out, g, sx_ieffect_control_source1 + (ll - 0x1B));
    } else {
        unsupported_gs(c, g);
    }
}

// 40 4x ll: part parameters 2.
void gs_part_parameter2(mldn_struct* c, event_sink& out, const gs_message& g) {
    switch (g.m[6]) {
        case 0x00: {
            int a = g.v;
            // Value 0 selects the map the channel has stored as its own, looked up while the
            // message is parsed. A part outside the channel array has no such record, so the 0 is
            // sent unchanged.
            if (a == 0 && g.part_ch < MAX_CHANNELS) a = c->playmidi->channel[g.part_ch].tone_map0_number;
            out.add(ME_TONE_BANK_LSB, g.part_ch, a);
            break;
        }
        case 0x01: gs_id(out, g, sx_tone_map0_number); break;
        case 0x20: gs_id(out, g, sx_part_eq_switch); break;
        case 0x22: gs_id(out, g, sx_insertion_switch); break;
        default: unsupported_gs(c, g); break;
    }
}

// Parameter number first, then value: the data entry applies to whatever MSB and LSB selected
// last. The note travels as the LSB, which makes the setting apply to a single key, and flag
// travels in b of the data entry.
void drum_nrpn(event_sink& out, int ch, int x, int note, int v, int flag) {
    out.add(ME_NRPN_MSB, ch, x);
    out.add(ME_NRPN_LSB, ch, note);
    out.add(ME_DATA_ENTRY_MSB, ch, v, flag);
}

// "Rx. Note Off" of a drum note takes effect while the file is read.
void drum_rx_note_off(mldn_struct* c, int ch, int note, int v) {
    cmsg(c, msg_info, level_verbose, "Rx. Note Off (CH:%d NOTE:%d VAL:%d)", ch, note, v);
    channel_state& cs = c->playmidi->channel[ch];
    // The drum record is created on demand. The pointer is tested again afterwards, so a key that
    // still has no record is left alone.
    if (cs.drums[note] == nullptr) c->playmidi->play_midi_setup_drums(c, ch, note);
    if (cs.drums[note] != nullptr) cs.drums[note]->rx_note_off = static_cast<uint8_t>(v);
}

// 41 mp nn (drum setup) and 21 sp nn (user drum set). The high four bits of
// the middle byte choose the drum map (and the user set); only maps 1 and
// 2 exist. Notes above 127 name no key.
void gs_drum(mldn_struct* c, event_sink& out, const gs_message& g) {
    // For a middle byte of 0x12, map is 1 and p is 2: the second drum map and its level.
    const int map = g.m[5] >> 4, p = g.m[5] & 0x0F, note = g.m[6], v = g.v;
    if (map > 1 || note > 127) {
        unsupported_gs(c, g);
        return;
    }
    const int ch = c->readmidi->gs_rhythm_part[map];
    // Protects the channel array that drum_rx_note_off indexes. It comes before the user set
    // branch too, so without a usable rhythm part no user entry is written either.
    if (ch >= MAX_CHANNELS) return;
    if (g.hi == 0x41) {
        switch (p) {
            case 1: drum_nrpn(out, ch, 0x18, note, v, 0); break;
            case 2: drum_nrpn(out, ch, 0x1A, note, v, 0); break;
            case 4: drum_nrpn(out, ch, 0x1C, note, v, 1); break;
            case 5: drum_nrpn(out, ch, 0x1D, note, v, 0); break;
            case 6: drum_nrpn(out, ch, 0x1E, note, v, 0); break;
            case 7: drum_rx_note_off(c, ch, note, v); break;
            case 9: drum_nrpn(out, ch, 0x1F, note, v, 0); break;
            default: unsupported_gs(c, g); break;
        }
        return;
    }
    // This has to come before get_userdrum, which appends an entry when it finds none; an
    // unsupported parameter would otherwise leave an empty entry in the list.
    if (p == 0 || p > 12) {
        unsupported_gs(c, g);
        return;
    }
    // Map 0 belongs to user set 64 and map 1 to user set 65.
    const int bank = 64 + map;
    user_drum_entry* e = get_userdrum(c, bank, note);
    const auto u = static_cast<uint8_t>(v);
    // Most parameters are kept twice: in the entry, which lasts until the list is freed, and as
    // events or channel state for the rhythm part.
    switch (p) {
        case 1:
            e->play_note = u;
            drum_nrpn(out, ch, 0x18, note, v, 1);
            break;
        case 2:
            e->level = u;
            drum_nrpn(out, ch, 0x1A, note, v, 0);
            break;
        case 3:
            e->assign_group = u;
            // The entry must hold its new group before this call, which collects members by
            // scanning the list for that number. Group 0 means no group, so there is nothing to
            // build.
            if (v != 0) recompute_userdrum_altassign(c, bank, v);
            break;
        case 4:
            e->pan = u;
            drum_nrpn(out, ch, 0x1C, note, v, 0);
            break;
        case 5:
            e->reverb_send = u;
            drum_nrpn(out, ch, 0x1D, note, v, 0);
            break;
        case 6:
            e->chorus_send = u;
            drum_nrpn(out, ch, 0x1E, note, v, 0);
            break;
        case 7:
            e->rx_note_off = u;
            drum_rx_note_off(c, ch, note, v);
            break;
        case 8: e->rx_note_on = u; break;
        case 9:
            e->delay_send = u;
            drum_nrpn(out, ch, 0x1F, note, v, 0);
            break;
        case 10: e->parameter_10 = u; break;
        // Source bank and key are only stored here; recompute_userdrum reads them when the key is
        // copied.
        case 11: e->source_bank = u; break;
        case 12: e->source_note = u; break;
        default: break;
    }
}

void parse_gs(mldn_struct* c, const uint8_t* m, int32_t n, event_sink& out) {
    if (!gs_checksum_ok(m, n)) {
        cmsg(c, msg_info, level_verbose, "GS SysEx: Checksum Error.");
        return;
    }
    gs_message g{};
    g.m = m;
    g.n = n;
    g.checksum_pos = gs_checksum_position(m, n);
    g.hi = m[4];
    g.port = c->readmidi->smf_port;
    // Turns 0x50 and 0x51 into 0x40 and 0x41, so one switch serves both forms and the flag alone
    // remembers port B.
    if (g.hi == 0x50 || g.hi == 0x51) {
        g.hi -= 0x10;
        g.flag = 1;
    }
    g.part_ch = block_to_part(c, m[5], g.flag ? 1 : g.port);
    g.v = m[7];
    const int mm = m[5];

    switch (g.hi) {
        case 0x00:
            // The high half of m[6] chooses the port: 0x0x names a block on port 0 and 0x1x one on
            // port 1.
            if (mm == 0x01 && (m[6] & 0xF0) == 0x00)
                out.add(ME_SYSEX_GS_LSB, block_to_part(c, m[6], 0), g.v, sx_port_select);
            else if (mm == 0x01 && (m[6] & 0xF0) == 0x10)
                out.add(ME_SYSEX_GS_LSB, block_to_part(c, m[6], 1), g.v, sx_port_select);
            else
                unsupported_gs(c, g);
            break;
        case 0x40:
            // The middle byte is matched by its high half for part addresses and exactly for the
            // system blocks. A middle byte of 0x00 fits no branch and leaves without an event or a
            // log line.
            if ((mm & 0xF0) == 0x10) {
                gs_part_parameter(c, out, g);
            } else if ((mm & 0xF0) == 0x20) {
                if (m[6] == 0x10)
                    rpn_pitch_bend_range(out, g.part_ch, g.v);
                else
                    unsupported_gs(c, g);
            } else if (mm == 0x01) {
                gs_system_effect(c, out, g);
            } else if (mm == 0x02) {
                if (m[6] <= 0x03)
                    gs_id(out, g, sx_eq_low_freq + m[6]);
                else
                    unsupported_gs(c, g);
            } else if (mm == 0x03) {
                gs_insertion_effect(c, out, g);
            } else if ((mm & 0xF0) == 0x40) {
                gs_part_parameter2(c, out, g);
            }
            break;
        case 0x41:
        case 0x21:
            gs_drum(c, out, g);
            break;
        default:
            break;
    }
}

// MIDI tuning: 7E/7F dev 08 sub.
void parse_tuning(mldn_struct* c, const uint8_t* m, int32_t n, event_sink& out) {
    const int port = c->readmidi->smf_port;
    switch (m[3]) {
        case 0x01:
            // Program, 16 name bytes, 128 keys of three bytes: 405 bytes
            // before the checksum.
            if (n < 21 + 3 * 128) return;
            out.add(ME_BULK_TUNING_DUMP, 0, m[4]);
            for (int k = 0; k < 128; k++) {
                // Key number and three tuning bytes do not fit into one event's a and b, so each
                // key takes two. The channel slot is not a channel here but says which piece
                // follows: 0 the program, 1 and 2 the halves of a key.
                out.add(ME_BULK_TUNING_DUMP, 1, k, m[21 + 3 * k]);
                out.add(ME_BULK_TUNING_DUMP, 2, m[22 + 3 * k], m[23 + 3 * k]);
            }
            break;
        case 0x02: {
            if (n < 6) return;
            out.add(ME_SINGLE_NOTE_TUNING, 0, m[4]);
            // Only the entries the message holds whole.
            for (int i = 0; i < m[5] && 9 + 4 * i < n; i++) {
                out.add(ME_SINGLE_NOTE_TUNING, 1, m[6 + 4 * i], m[7 + 4 * i]);
                out.add(ME_SINGLE_NOTE_TUNING, 2, m[8 + 4 * i], m[9 + 4 * i]);
            }
            break;
        }
        case 0x0B: {
            if (n < 8) return;
            const int b = m[0] == 0x7F ? 1 : 0;
            // Device 7F addresses all devices, and in that case one master event replaces the
            // per-channel ones.
            if (m[1] == 0x7F) {
                out.add(ME_MASTER_TEMPER_TYPE, 0, m[7], b);
                break;
            }
            // Three bytes hold a mask for 16 channels, and bits 2 and 3 of m[4] say which group of
            // 16 it covers. With m[4] = 4, m[5] = 0 and m[6] = 1 the mask is 1 << 16, channel 16.
            // The shift can reach 48, hence the 64-bit type; the cast below then drops groups
            // beyond channel 31.
            const uint64_t bits = static_cast<uint64_t>((m[4] & 3) * 16384 + m[5] * 128 + m[6])
                                  << (16 * ((m[4] >> 2) & 3));
            const auto mask = static_cast<uint32_t>(bits);
            for (int ch = 0; ch < 32; ch++)
                if (mask & (1u << ch)) out.add(ME_TEMPER_TYPE, (ch | (16 * port)) & 0xFF, m[7], b);
            break;
        }
        default:
            break;
    }
}

}  // namespace

// Takes the message without its leading F0 and returns how many events were written to evm. A
// result of 0 does not prove the message had no effect, since some settings are applied directly
// during parsing.
int parse_sysex_event_multi(mldn_struct* c, const uint8_t* m, int32_t n, midi_event* evm) {
    if (m == nullptr || n <= 0) return 0;
    sysex_note_manufacturer(c, m, n);
    event_sink out(evm);
    // Each length test covers the bytes its parser reads before testing further: m[6] for XG, m[8]
    // for GS and m[3] for tuning. XG accepts any device byte, while GS must match 0x10.
    if (n >= 8 && m[0] == 0x43 && m[2] == 0x4C)
        parse_xg(c, m, n, out);
    else if (n >= 9 && m[0] == 0x41 && m[1] == 0x10 && m[2] == 0x42 && m[3] == 0x12)
        parse_gs(c, m, n, out);
    else if (n >= 5 && (m[0] == 0x7E || m[0] == 0x7F) && m[2] == 0x08)
        parse_tuning(c, m, n, out);
    // The events that did fit are still returned and played; only those after the limit are lost.
    if (out.overflow())
        cmsg(c, msg_warning, level_verbose, "SysEx: more than %d events in one message; the rest is dropped",
             SYSEX_EVENT_BUFFER_SIZE);
    return out.count();
}
