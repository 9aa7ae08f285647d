// Controllers carried into the sounding voices, program changes with their
// bank rules, and the player's instrument loader.
#include <algorithm>
#include <type_traits>
#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "core/quantity.h"
#include "core/controls.h"
#include "input/effect_status.h"
#include "input/midi_file_info.h"
#include "input/readmidi.h"
#include "instruments/instrum.h"
#include "instruments/instrument.h"
#include "output/aq.h"
#include "output/output.h"
#include "synth/player.h"
#include "synth/playmidi.h"

namespace {

// Applies controller, program and parameter changes to channels and, where needed, to voices
// already sounding. The adjust functions scan voices up to p->upper_voices, and those for level
// and panning touch only voices that held_or_sustained accepts, meaning that the on or the
// sustained bit is set. Program changes choose bank, map and drum state and may load an instrument
// at once. Parameter events arrive in pieces: apply_parameter_event keeps the number in last_lsb
// and last_msb, last_rpn_addr turns it into a tag, and update_rpn_map acts on the value stored in
// cs.rpn_map under that tag.
bool held_or_sustained(const synth_voice& v) { return (v.status & (VOICE_ON | VOICE_SUSTAINED)) != 0; }

void reamp(mldn_struct* c, int i) {
    recompute_amp(c, i);
    apply_envelope_to_amp(c, i);
}

}  // namespace

void adjust_panning(mldn_struct* c, int ch) {
    playmidi_module* p = c->playmidi;
    for (int i = 0; i < p->upper_voices; i++) {
        synth_voice& v = p->voice[i];
        if (v.channel != ch || !held_or_sustained(v)) continue;
        int pan = get_panning(c, ch, v.note, i);
        if (!p->opt_surround_chorus || v.chorus_link == i) {
            v.panning = pan;
        } else if (v.chorus_link < i) {
            // The voice with the lower index of the pair sets both, so the other must not be
            // overwritten here.
            continue;
        } else {
            // The pair is spread evenly about the centre within 1 to 127, and pan 0 becomes 1 to
            // keep the spread from going negative. Pan 40 gives 1 and 79; pan 64 gives 1 and 127;
            // pan 100 has its spread cut from 63 to 27 and gives 73 and 127.
            if (pan == 0) pan = 1;
            int spread = pan <= 63 ? pan - 1 : 63;
            if (pan + spread > 127) spread = 127 - pan;
            v.panning = pan - spread;
            int partner = v.chorus_link;
            p->voice[partner].panning = pan + spread;
            // The partner's own turn in the loop is skipped, so its amplitudes must be updated
            // now.
            reamp(c, partner);
        }
        reamp(c, i);
    }
}

void adjust_drum_panning(mldn_struct* c, int ch, int note) {
    playmidi_module* p = c->playmidi;
    for (int i = 0; i < p->upper_voices; i++) {
        synth_voice& v = p->voice[i];
        if (v.channel == ch && v.note == note && held_or_sustained(v)) {
            v.panning = get_panning(c, ch, note, i);
            reamp(c, i);
        }
    }
}

void adjust_volume(mldn_struct* c, int ch) {
    playmidi_module* p = c->playmidi;
    for (int i = 0; i < p->upper_voices; i++)
        if (p->voice[i].channel == ch && held_or_sustained(p->voice[i])) reamp(c, i);
}

void adjust_master_volume(mldn_struct* c) {
    playmidi_module* p = c->playmidi;
    adjust_amplification(c);
    for (int i = 0; i < p->upper_voices; i++)
        if (held_or_sustained(p->voice[i])) reamp(c, i);
}

void adjust_pitch(mldn_struct* c, int ch) {
    playmidi_module* p = c->playmidi;
    // Pitch reaches each voice of the channel that is not free, so notes already released follow
    // it too, unlike in adjust_volume.
    for (int i = 0; i < p->upper_voices; i++)
        if (p->voice[i].status != VOICE_FREE && p->voice[i].channel == ch) recompute_freq(c, i);
}

void update_channel_freq(mldn_struct* c, int ch) { adjust_pitch(c, ch); }

void adjust_pressure(mldn_struct*, int, int) {}
void adjust_channel_pressure(mldn_struct*, int, int) {}

void drop_sustain(mldn_struct* c, int ch) {
    playmidi_module* p = c->playmidi;
    // Only voices whose status is exactly VOICE_SUSTAINED end here; notes with the key still down
    // go on.
    for (int i = 0; i < p->upper_voices; i++)
        if (p->voice[i].status == VOICE_SUSTAINED && p->voice[i].channel == ch) finish_note(c, i);
}

void set_reverb_level(mldn_struct* c, int ch, int level) {
    playmidi_module* p = c->playmidi;
    channel_state& cs = p->channel[ch];
    // An option of 0 or below fixes one level for all channels and the requested level is ignored:
    // -60 stores 60 in both fields.
    if (p->opt_reverb_control <= 0) {
        cs.reverb_level = static_cast<int8_t>(-p->opt_reverb_control);
        cs.reverb_id = -p->opt_reverb_control;
    } else {
        cs.reverb_level = static_cast<int8_t>(level);
    }
}

int get_reverb_level(mldn_struct* c, int ch) {
    playmidi_module* p = c->playmidi;
    if (p->opt_reverb_control <= 0) return -p->opt_reverb_control;
    return p->channel[ch].reverb_level < 0 ? 40 : p->channel[ch].reverb_level;
}

int get_chorus_level(mldn_struct* c, int ch) {
    playmidi_module* p = c->playmidi;
    if (p->opt_chorus_control != 1) return -p->opt_chorus_control;
    return p->channel[ch].chorus_level;
}

// Gives each channel the index of the lowest channel with the same reverb
// send, or -1 for the default send; channels at the top that keep the
// default are not compared.
void make_rvid(mldn_struct* c) {
    channel_state* ch = c->playmidi->channel;
    int top = MAX_CHANNELS - 1;
    for (; top >= 0 && ch[top].reverb_level == -1; top--) ch[top].reverb_id = -1;
    for (int i = 0; i <= top; i++) {
        if (ch[i].reverb_level == -1) {
            ch[i].reverb_id = -1;
            continue;
        }
        // This search needs no bound, since j stops at i at the latest. Levels 40, 0, 40 give ids
        // 0, 1, 0.
        int j = 0;
        while (ch[j].reverb_level != ch[i].reverb_level) j++;
        ch[i].reverb_id = j;
    }
}

// Returns a new block that the caller owns; p must point to at least size readable bytes.
void* memdup(mldn_struct* c, const void* p, size_t size) {
    void* q = safe_malloc(c, size);
    std::memcpy(q, p, size);
    return q;
}

// Returns 1 when the change was allowed, even if the channel already had that state, and 0 for a
// bad channel or one whose bit in drum_channel_mask locks it.
int midi_drumpart_change(mldn_struct* c, int ch, int isdrum) {
    playmidi_module* p = c->playmidi;
    if (ch < 0 || ch >= MAX_CHANNELS) return 0;
    uint32_t bit = 1u << ch;
    if (p->drum_channel_mask & bit) return 0;
    midi_file_info* fi = c->readmidi->current_file_info;
    if (isdrum) {
        p->drum_channels |= bit;
        // Recorded for the song as well, because reset_midi reloads drum_channels from the file
        // info.
        if (fi != nullptr) fi->drum_channels |= bit;
    } else {
        p->drum_channels &= ~bit;
        if (fi != nullptr) fi->drum_channels &= ~bit;
    }
    return 1;
}

void midi_program_change(mldn_struct* c, int ch, int prog) {
    playmidi_module* p = c->playmidi;
    if (ch < 0 || ch >= MAX_CHANNELS) return;
    channel_state& cs = p->channel[ch];
    instrum_module* im = c->instrum;
    // Taken before the XG rules can change the drum bit, so the rest of the function goes by the
    // state on entry.
    const bool was_drum = (p->drum_channels >> ch) & 1;
    const int mode = c->readmidi->system_mode;
    if (mode == GS_SYSTEM_MODE) {
        // Each GS map has a pair of ids, with the drum one directly after the melodic one:
        // bank_lsb 2 gives 3 or 4. Other values keep the current map.
        switch (cs.bank_lsb) {
            case 1: cs.map_id = was_drum ? 2 : 1; break;
            case 2: cs.map_id = was_drum ? 4 : 3; break;
            case 3: cs.map_id = was_drum ? 6 : 5; break;
            default: break;
        }
    } else if (mode == XG_SYSTEM_MODE) {
        switch (static_cast<uint8_t>(cs.bank_msb)) {
            case 64:
                midi_drumpart_change(c, ch, 0);
                cs.map_id = 8;
                break;
            case 0:
                // Channel index 9 is left as it is under bank MSB 0 when its LSB is 127 and map 10
                // is already set.
                if (!(ch == 9 && static_cast<uint8_t>(cs.bank_lsb) == 127 && cs.map_id == 10)) {
                    midi_drumpart_change(c, ch, 0);
                    cs.map_id = 7;
                }
                break;
            case 126:
                midi_drumpart_change(c, ch, 1);
                cs.map_id = 9;
                break;
            case 127:
                midi_drumpart_change(c, ch, 1);
                cs.map_id = 10;
                break;
            default: break;
        }
    }
    if (!was_drum) {
        // A channel whose default program is -1 gets -1 whatever program is asked for.
        cs.program = static_cast<int8_t>(im->default_program[ch] == -1 ? -1 : prog);
        cs.altassign = nullptr;
        ctl_mode_event(c, ce_drum_part, 1, ch, 0);
        if (p->opt_realtime_load && (c->output->play_mode->flag & PF_PCM_STREAM) && cs.program >= 0) {
            // instrument_map may rewrite the numbers through the pointers, so copies protect the
            // channel's own bank and program.
            int bank = cs.bank, pr = cs.program;
            im->instrument_map(c, cs.map_id, &bank, &pr);
            play_midi_load_instrument(c, 0, bank, pr);
        }
    } else {
        // On a drum channel the program number selects the drum set, so it serves as the bank too;
        // a missing set, or one without an alternate-assign list, borrows the list of set 0.
        cs.bank = cs.program = static_cast<int8_t>(prog);
        tone_bank* ds = im->drumset[prog & 0x7f];
        if (ds == nullptr || ds->alternate_assign_list == nullptr) ds = im->drumset[0];
        cs.altassign = ds != nullptr ? ds->alternate_assign_list : nullptr;
        ctl_mode_event(c, ce_drum_part, 1, ch, 1);
    }
}

// Returns a usable instrument, or null. The result is kept in the tone-bank element, so later
// calls find it without loading; bank 0 must exist, as a missing bank falls back on it.
instrument* play_midi_load_instrument(mldn_struct* c, int dr, int bk, int prog) {
    instrum_module* im = c->instrum;
    tone_bank** banks = dr ? im->drumset : im->tonebank;
    bk &= 0x7f;
    prog &= 0x7f;
    if (banks[bk] == nullptr) bk = 0;
    tone_bank_element* elm = &banks[bk]->tone[prog];
    bool loaded = false;
    instrument* ip = elm->instrument;
    if (ip == nullptr || ip == magic_instrument_pending) {
        ip = elm->instrument = load_instrument(c, dr, bk, prog);
        loaded = true;
        // A failure outside bank 0 tries the same program in bank 0, loading it there first if
        // that has not been attempted.
        if ((ip == nullptr || ip == magic_instrument_error) && bk != 0) {
            tone_bank_element* elm0 = &banks[0]->tone[prog];
            instrument* ip0 = elm0->instrument;
            if (ip0 == nullptr || ip0 == magic_instrument_pending) ip0 = elm0->instrument = load_instrument(c, dr, 0, prog);
            if (ip0 != nullptr && !is_magic_instrument(ip0)) {
                // The order matters: free what the element owns, copy the bank 0 element with its
                // pointers, then let dup_tone_bank_element replace those pointers with copies. The
                // instrument itself is shared by both elements.
                free_tone_bank_element(c, elm);
                *elm = *elm0;
                elm->instrument = ip0;
                dup_tone_bank_element(c, dr, bk, prog);
                ip = ip0;
            }
        }
    }
    if (loaded) aq_add(c, nullptr, 0);
    if (ip == nullptr || ip == magic_instrument_error) {
        // Storing the error mark stops later calls from trying the load again.
        elm->instrument = magic_instrument_error;
        return nullptr;
    }
    return is_magic_instrument(ip) ? nullptr : ip;
}

void play_midi_setup_drums(mldn_struct* c, int ch, int note) {
    playmidi_module* p = c->playmidi;
    if (ch < 0 || ch >= MAX_CHANNELS || note < 0 || note > 127) return;
    channel_state& cs = p->channel[ch];
    cs.drums[note] = static_cast<drum_part*>(new_segment(c, &p->playmidi_pool, sizeof(drum_part)));
    // The new part needs its defaults at once, such as pan 0xff and level 1.0, which zeroed memory
    // would not give.
    reset_drum_controllers(c, cs.drums, note);
}

void set_special_patch_offset(mldn_struct* c, int patch, int32_t offset) {
    if (patch < 0 || patch >= NSPECIAL_PATCH) return;
    if (special_patch* s = c->instrum->special_patches[patch]) s->sample_offset = offset;
}

// Gives a copied tone-bank element its own copies of everything it owns, so
// that freeing either bank leaves the other intact.
void dup_tone_bank_element(mldn_struct* c, int dr, int bank, int prog) {
    if (bank < 0 || bank > 127 || prog < 0 || prog > 127) return;
    tone_bank* b = dr ? c->instrum->drumset[bank] : c->instrum->tonebank[bank];
    if (b == nullptr) return;
    tone_bank_element* e = &b->tone[prog];
    // The old string is not freed, as it still belongs to the element this one was copied from.
    if (e->name != nullptr) e->name = safe_strdup(c, e->name);
    if (e->comment != nullptr) e->comment = safe_strdup(c, e->comment);
    if (e->tune_count > 0 && e->tune_values != nullptr) {
        e->tune_values = static_cast<float*>(memdup(c, e->tune_values, sizeof(float) * static_cast<size_t>(e->tune_count)));
    } else {
        e->tune_values = nullptr;
        e->tune_count = 0;
    }
    // Each set is an array of `width` values (six envelope words, or the
    // sweep, rate and depth of a modulation).
    auto dup_sets = [&](auto**& sets, int32_t& count, size_t width) {
        using value = std::remove_reference_t<decltype(**sets)>;
        if (count <= 0 || sets == nullptr) {
            sets = nullptr;
            count = 0;
            return;
        }
        auto** copy = static_cast<value**>(safe_malloc(c, sizeof(value*) * static_cast<size_t>(count)));
        for (int32_t i = 0; i < count; i++) {
            // Missing rows stay null so that the others keep their index.
            if (sets[i] == nullptr) {
                copy[i] = nullptr;
                continue;
            }
            copy[i] = static_cast<value*>(memdup(c, sets[i], sizeof(value) * width));
        }
        sets = copy;
    };
    dup_sets(e->envelope_rate_sets, e->envelope_rate_count, 6);
    dup_sets(e->envelope_offset_sets, e->envelope_offset_count, 6);
    dup_sets(e->tremolo_sets, e->tremolo_count, 3);
    dup_sets(e->vibrato_sets, e->vibrato_count, 3);
}

// --- RPN and NRPN ------------------------------------------------------------

namespace {
struct rpn_row {
    int number, mask, tag;
};
// The rows with mask 0xff00 match on the high byte alone, because the low byte carries the drum
// note: 0x1824 matches 0x1800, tag 12, for note 36.
const rpn_row nrpn_addr_map[] = {
    {0x0108, 0xffff, 0},  {0x0109, 0xffff, 1},  {0x010a, 0xffff, 2},  {0x0120, 0xffff, 3},  {0x0121, 0xffff, 4},
    {0x0163, 0xffff, 5},  {0x0164, 0xffff, 6},  {0x0166, 0xffff, 7},  {0x1400, 0xff00, 8},  {0x1500, 0xff00, 9},
    {0x1600, 0xff00, 10}, {0x1700, 0xff00, 11}, {0x1800, 0xff00, 12}, {0x1900, 0xff00, 13}, {0x1a00, 0xff00, 14},
    {0x1c00, 0xff00, 15}, {0x1d00, 0xff00, 16}, {0x1e00, 0xff00, 17}, {0x1f00, 0xff00, 18}, {-1, -1, 0},
};
// Tags go on from 19, after the last NRPN tag, because both tables share one cs.rpn_map.
const rpn_row rpn_addr_map[] = {
    {0x0000, 0xffff, 19}, {0x0001, 0xffff, 20}, {0x0002, 0xffff, 21}, {0x0003, 0xffff, 22},
    {0x0004, 0xffff, 23}, {0x7f7f, 0xffff, 24}, {0xffff, 0xffff, 25}, {-1, -1, 0},
};
}  // namespace

int last_rpn_addr(mldn_struct* c, int ch) {
    const channel_state& cs = c->playmidi->channel[ch];
    // No parameter is selected: nrpn was set to -1 by a data entry LSB, or half of the number is
    // 0xff.
    if (static_cast<uint8_t>(cs.nrpn) == 0xff || cs.last_lsb == 0xff || cs.last_msb == 0xff) return -1;
    const rpn_row* map = cs.nrpn ? nrpn_addr_map : rpn_addr_map;
    int addr = cs.last_msb << 8 | cs.last_lsb;
    for (int i = 0; map[i].number != -1; i++)
        if ((addr & map[i].mask) == map[i].number) return map[i].tag;
    return -1;
}

// Carries out the value already stored in cs.rpn_map[addr], so callers store first. update_now
// tells whether sounding voices should follow at once, in the cases that look at it.
void update_rpn_map(mldn_struct* c, int ch, int addr, int update_now) {
    playmidi_module* p = c->playmidi;
    channel_state& cs = p->channel[ch];
    const int rate = c->output->play_mode != nullptr ? c->output->play_mode->rate : 44100;
    const int val = cs.rpn_map[addr];
    const int note = cs.last_lsb & 0x7f;
    drum_part* dp = nullptr;
    // Tags 8 to 18 address one drum note; creating its part here keeps dp from being null in those
    // cases.
    if (addr >= 8 && addr <= 18) {
        if (cs.drums[note] == nullptr) play_midi_setup_drums(c, ch, note);
        dp = cs.drums[note];
    }
    switch (addr) {
        case 0:
            if (p->opt_nrpn_vibrato) {
                cmsg(c, msg_info, level_verbose, "Vibrato Rate (CH:%d VAL:%d)", ch, val - 64);
                // Values are centred on 64. The product needs 64 bits: val 127 at 44100 Hz gives
                // 17736667200, then 277135425 after the division.
                int64_t r = static_cast<int64_t>(val - 64) * rate * 6384 / 64;
                cs.vibrato_ratio = static_cast<int32_t>(std::clamp<int64_t>(r, INT32_MIN, INT32_MAX));
            }
            if (update_now) update_channel_freq(c, ch);
            break;
        case 1:
            if (p->opt_nrpn_vibrato) {
                cmsg(c, msg_info, level_verbose, "Vibrato Depth (CH:%d VAL:%d)", ch, val - 64);
                // Truncated towards zero: val 127 gives 63 * 0.15625 * 256 / 400 = 6.3, stored as
                // 6.
                cs.vibrato_depth = static_cast<int32_t>((val - 64) * 0.15625 * 256 / 400);
            }
            if (update_now) update_channel_freq(c, ch);
            break;
        case 2:
            if (p->opt_nrpn_vibrato) {
                cmsg(c, msg_info, level_verbose, "Vibrato Delay (CH:%d VAL:%d)", ch, val);
                // Table entries are milliseconds, turned into samples here; values above 115 use
                // entry 115.
                cs.vibrato_delay = static_cast<int32_t>(rate * delay_time_center_table[val > 115 ? 115 : val] * 0.001);
            }
            if (update_now) update_channel_freq(c, ch);
            break;
        case 3:
            if (p->opt_voice_lpf) {
                cs.brightness = static_cast<int8_t>(val - 64);
                cmsg(c, msg_info, level_verbose, "Filter Cutoff (CH:%d VAL:%d)", ch, val - 64);
            }
            break;
        case 4:
            if (p->opt_voice_lpf) {
                cs.harmonic_content = static_cast<int8_t>(val - 64);
                cmsg(c, msg_info, level_verbose, "Filter Resonance (CH:%d VAL:%d)", ch, val - 64);
            }
            break;
        case 5:
            if (p->opt_attack_time_control) {
                cmsg(c, msg_info, level_verbose, "Attack Time (CH:%d VAL:%d)", ch, val);
                set_envelope_time(c, ch, val, 0);
            }
            break;
        case 6:
            if (p->opt_decay_time_control) {
                cmsg(c, msg_info, level_verbose, "EG Decay Time (CH:%d VAL:%d)", ch, val);
                set_envelope_time(c, ch, val, 2);
            }
            break;
        case 7:
            if (p->opt_release_time_control) {
                cmsg(c, msg_info, level_verbose, "EG Release Time (CH:%d VAL:%d)", ch, val);
                set_envelope_time(c, ch, val, 3);
            }
            break;
        case 8:
            dp->cutoff = static_cast<int8_t>(val - 64);
            cmsg(c, msg_info, level_verbose, "Drum Instrument Filter Cutoff (CH:%d NOTE:%d VALUE:%d)", ch, note, val);
            break;
        case 9:
            dp->resonance = static_cast<int8_t>(val - 64);
            cmsg(c, msg_info, level_verbose, "Drum Instrument Filter Resonance (CH:%d NOTE:%d VALUE:%d)", ch, note,
                 val);
            break;
        case 10:
            if (p->opt_attack_time_control) {
                dp->envelope_offsets[0] = (val & 0x7f) - 64;
                cmsg(c, msg_info, level_verbose, "XG Drum Attack Time (CH:%d NOTE:%d VALUE:%d)", ch, note, val);
            }
            break;
        case 11:
            if (p->opt_decay_time_control) {
                dp->envelope_offsets[2] = (val & 0x7f) - 64;
                cmsg(c, msg_info, level_verbose, "XG Drum Decay Time (CH:%d NOTE:%d VALUE:%d)", ch, note, val);
            }
            break;
        case 12:
            // One NRPN serves two settings, told apart by the current event; with no current event
            // the value sets the coarse pitch, where 60 becomes -4.
            if (p->current_event != nullptr && p->current_event->b == 1) {
                dp->play_note = static_cast<uint8_t>(val);
                cmsg(c, msg_info, level_verbose, "Drum Instrument Play Note (CH:%d NOTE:%d VALUE:%d)", ch, note, val);
            } else {
                dp->coarse = static_cast<int8_t>(val - 64);
                cmsg(c, msg_info, level_verbose, "Drum Instrument Pitch Coarse (CH:%d NOTE:%d VALUE:%d)", ch, note,
                     dp->coarse);
            }
            cs.pitchfactor = 0;
            break;
        case 13:
            dp->fine = static_cast<int8_t>(val - 64);
            cmsg(c, msg_info, level_verbose, "Drum Instrument Pitch Fine (CH:%d NOTE:%d VALUE:%d)", ch, note, dp->fine);
            cs.pitchfactor = 0;
            break;
        case 14:
            dp->level = calc_drum_tva_level(c, ch, note, val);
            cmsg(c, msg_info, level_verbose, "Drum Instrument TVA Level (CH:%d NOTE:%d VALUE:%d)", ch, note, val);
            break;
        case 15:
            if (val == 0) {
                dp->random_pan = 1;
                dp->pan = static_cast<uint8_t>(int_rand(c, 128));
            } else {
                dp->random_pan = 0;
                dp->pan = static_cast<uint8_t>(val);
            }
            // Sounding notes move only if the channel itself is not panned at random.
            if (update_now && p->adjust_panning_immediately && !cs.random_pan) adjust_drum_panning(c, ch, note);
            break;
        case 16:
            dp->reverb_level = static_cast<uint8_t>(val);
            cmsg(c, msg_info, level_verbose, "Reverb Send Level of Drum (CH:%d NOTE:%d VALUE:%d)", ch, note, val);
            break;
        case 17:
            dp->chorus_level = static_cast<uint8_t>(val);
            cmsg(c, msg_info, level_verbose, "Chorus Send Level of Drum (CH:%d NOTE:%d VALUE:%d)", ch, note, val);
            break;
        case 18:
            dp->delay_level = static_cast<uint8_t>(val);
            cmsg(c, msg_info, level_verbose, "Delay Send Level of Drum (CH:%d NOTE:%d VALUE:%d)", ch, note, val);
            break;
        case 19:
            // Sensitivity is limited to 24 except for module songs. The map entry itself is
            // changed, so later increments start from the limited value.
            if (val > 24 && !current_song_is_module(c)) cs.rpn_map[addr] = 24;
            cmsg(c, msg_info, level_detail, "Pitch Bend Sensitivity (CH:%d VALUE:%d)", ch, cs.rpn_map[addr]);
            cs.pitchfactor = 0;
            break;
        case 20:
            cmsg(c, msg_info, level_detail, "Master Fine Tuning (CH:%d VALUE:%d)", ch, val);
            cs.pitchfactor = 0;
            break;
        case 21:
            cmsg(c, msg_info, level_detail, "Master Coarse Tuning (CH:%d VALUE:%d)", ch, val);
            cs.pitchfactor = 0;
            break;
        case 22:
        case 23:
            cmsg(c, msg_info, level_detail, addr == 22 ? "Tuning Program Select (CH:%d VALUE:%d)"
                                                       : "Tuning Bank Select (CH:%d VALUE:%d)",
                 ch, val);
            // This goes through voices of all channels, not just ch.
            for (int i = 0; i < p->upper_voices; i++)
                if (p->voice[i].status != VOICE_FREE) {
                    p->voice[i].temper_instant = 1;
                    recompute_freq(c, i);
                }
            break;
        // Until case 25 clears this flag, apply_parameter_event ignores data entry, increments and
        // decrements.
        case 24: cs.rpn_7f7f_flag = 1; break;
        case 25:
            cs.rpn_7f7f_flag = 0;
            // The clear comes before the defaults below: a bend sensitivity of 2 and both tunings
            // at their centre, 0x40.
            std::memset(cs.rpn_map, 0, sizeof cs.rpn_map);
            cs.last_lsb = cs.last_msb = 0;
            cs.nrpn = 0;
            cs.rpn_map[RPN_ADDR_0000] = 2;
            cs.rpn_map[RPN_ADDR_0001] = 0x40;
            cs.rpn_map[RPN_ADDR_0002] = 0x40;
            cs.pitchfactor = 0;
            break;
        default: break;
    }
}

// Returns true when the event is a parameter event, even if it had no effect, and false to leave
// it to the caller.
bool apply_parameter_event(mldn_struct* c, int ch, const midi_event* ev, int update_now) {
    channel_state& cs = c->playmidi->channel[ch];
    switch (ev->type) {
        case ME_DATA_ENTRY_MSB:
            if (!cs.rpn_7f7f_flag) {
                int addr = last_rpn_addr(c, ch);
                if (addr >= 0) {
                    cs.rpn_map[addr] = ev->a;
                    update_rpn_map(c, ch, addr, update_now);
                }
            }
            return true;
        case ME_DATA_ENTRY_LSB:
            // This deselects the parameter, so further data entry is ignored until a new number
            // arrives.
            if (!cs.rpn_7f7f_flag) cs.nrpn = -1;
            return true;
        case ME_NRPN_LSB:
        case ME_NRPN_MSB:
        case ME_RPN_LSB:
        case ME_RPN_MSB:
            (ev->type == ME_NRPN_LSB || ev->type == ME_RPN_LSB ? cs.last_lsb : cs.last_msb) = ev->a;
            // Either half of a number also switches between the NRPN and RPN tables, while the
            // other half keeps its last value.
            cs.nrpn = (ev->type == ME_NRPN_LSB || ev->type == ME_NRPN_MSB) ? 1 : 0;
            return true;
        case ME_RPN_INC:
        case ME_RPN_DEC:
            if (!cs.rpn_7f7f_flag) {
                int addr = last_rpn_addr(c, ch);
                if (addr >= 0) {
                    // Steps stay within 0 to 127; at a limit the value is kept but still applied
                    // again.
                    if (ev->type == ME_RPN_INC && cs.rpn_map[addr] < 127) cs.rpn_map[addr]++;
                    if (ev->type == ME_RPN_DEC && cs.rpn_map[addr] > 0) cs.rpn_map[addr]--;
                    update_rpn_map(c, ch, addr, update_now);
                }
            }
            return true;
        default: return false;
    }
}
