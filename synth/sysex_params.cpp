// System Exclusive parameters: GS and XG parameter events applied to the
// channels, the effect-status records and the insertion effect.
#include <algorithm>

#include "core/controls.h"
#include "input/effect_status.h"
#include "input/readmidi.h"
#include "output/output.h"
#include "synth/player.h"
#include "synth/playmidi.h"
#include "synth/reverb.h"

namespace {

int rate(mldn_struct* c) { return c->output->play_mode->rate; }

// The status is recomputed first so that the reverb starts from the new settings.
void reverb_reinit(mldn_struct* c) {
    recompute_reverb_status(c);
    init_reverb(c, rate(c));
}

// Run before a channel's layers or port change, so that controllers and sounding notes of the old
// setup do not carry over.
void reset_for_layer(mldn_struct* c, int ch) {
    reset_controllers(c, ch);
    redraw_controllers(c, ch);
    all_notes_off(c, ch);
}

// Applies one GS parameter: b selects it and a is its value. Effect settings are shared by the
// whole synthesizer and ignore ch, while channel settings need a valid one. Storing a value is
// seldom enough: the matching recompute call must follow before the derived figures agree with it.
void gs_param(mldn_struct* c, int ch, int a, int b) {
    playmidi_module* p = c->playmidi;
    reverb_module* r = c->reverb;
    reverb_status& rs = r->reverb_status;
    chorus_status& cs = r->chorus_status;
    delay_status& ds = r->delay_status;
    eq_status& eq = r->eq_status;
    insertion_effect_status& ie = *r->gs_ieffect;
    // Null for a channel out of range; the channel cases below then do nothing, while the shared
    // effects still respond.
    channel_state* chp = ch >= 0 && ch < MAX_CHANNELS ? &p->channel[ch] : nullptr;
    // The effect records hold bytes, so the value is narrowed once here; messages print it in
    // full.
    const uint8_t v = static_cast<uint8_t>(a);
    auto info = [&](const char* fmt, auto... args) { cmsg(c, msg_info, level_verbose, fmt, args...); };
    switch (b) {
        case 0:
            if (p->opt_channel_eq && chp) {
                // Only a change is reported, though the value is stored each time.
                if (a != chp->eq_on) info(a ? "EQ ON (CH:%d)" : "EQ OFF (CH:%d)", ch);
                chp->eq_on = static_cast<int8_t>(a);
            }
            break;
        // The four equalizer settings belong to one shared record, yet they are taken only when
        // the channel equalizer option is on.
        case 1:
            if (p->opt_channel_eq) {
                eq.low_freq = v;
                recompute_eq_status(c);
                info("EQ LOW FREQ (%d)", a);
            }
            break;
        case 2:
            if (p->opt_channel_eq) {
                eq.low_gain = v;
                recompute_eq_status(c);
                // Gains are centred on 64: 70 is reported as 6 dB and 60 as -4 dB.
                info("EQ LOW GAIN (%d dB)", a - 64);
            }
            break;
        case 3:
            if (p->opt_channel_eq) {
                eq.high_freq = v;
                recompute_eq_status(c);
                info("EQ HIGH FREQ (%d)", a);
            }
            break;
        case 4:
            if (p->opt_channel_eq) {
                eq.high_gain = v;
                recompute_eq_status(c);
                info("EQ HIGH GAIN (%d dB)", a - 64);
            }
            break;
        case 5:
            info("Reverb Macro (%d)", a);
            // A macro stands for a set of reverb settings rather than one field, so there is no
            // single old value to compare and the reverb is set up anew each time.
            set_reverb_macro(c, a);
            reverb_reinit(c);
            break;
        case 6:
            info("Reverb Character (%d)", a);
            // Songs may repeat a setting; comparing first avoids setting up the reverb again for
            // nothing.
            if (rs.character != v) {
                rs.character = v;
                reverb_reinit(c);
            }
            break;
        case 7:
            info("Reverb Pre-LPF (%d)", a);
            // This setting, like the delay feedback and predelay below, only needs the status
            // recomputed; init_reverb is not run.
            if (rs.pre_lpf != v) {
                rs.pre_lpf = v;
                recompute_reverb_status(c);
            }
            break;
        case 8:
            info("Reverb Level (%d)", a);
            if (rs.level != v) {
                rs.level = v;
                reverb_reinit(c);
            }
            break;
        case 9:
            info("Reverb Time (%d)", a);
            if (rs.time != v) {
                rs.time = v;
                reverb_reinit(c);
            }
            break;
        case 10:
            info("Reverb Delay Feedback (%d)", a);
            if (rs.delay_feedback != v) {
                rs.delay_feedback = v;
                recompute_reverb_status(c);
            }
            break;
        case 12:
            info("Reverb Predelay Time (%d)", a);
            if (rs.pre_delay_time != v) {
                rs.pre_delay_time = v;
                recompute_reverb_status(c);
            }
            break;
        case 13:
            info("Chorus Macro (%d)", a);
            // The macro must be in place before the recompute, and the LFO comes last so that it
            // is set up from the new status.
            init_ch_chorus(c);
            set_chorus_macro(c, a);
            recompute_chorus_status(c);
            init_chorus_lfo(c);
            break;
        // Level, filter, feedback and send changes leave the LFO alone; delay, rate and depth
        // below set it up again.
        case 14: info("Chorus Pre-LPF (%d)", a); cs.pre_lpf = v; recompute_chorus_status(c); break;
        case 15: info("Chorus Level (%d)", a); cs.level = v; recompute_chorus_status(c); break;
        case 16: info("Chorus Feedback (%d)", a); cs.feedback = v; recompute_chorus_status(c); break;
        case 17:
            info("Chorus Delay (%d)", a);
            cs.chorus_delay = v;
            // A new delay also goes through init_ch_chorus, which rate and depth do not need.
            init_ch_chorus(c);
            recompute_chorus_status(c);
            init_chorus_lfo(c);
            break;
        case 18:
            info("Chorus Rate (%d)", a);
            cs.chorus_rate = v;
            recompute_chorus_status(c);
            init_chorus_lfo(c);
            break;
        case 19:
            info("Chorus Depth (%d)", a);
            cs.chorus_depth = v;
            recompute_chorus_status(c);
            init_chorus_lfo(c);
            break;
        case 20: info("Chorus Send Level to Reverb (%d)", a); cs.send_reverb = v; recompute_chorus_status(c); break;
        case 21: info("Chorus Send Level to Delay (%d)", a); cs.send_delay = v; recompute_chorus_status(c); break;
        case 22:
            info("Delay Macro (%d)", a);
            init_ch_delay(c);
            // The macro is stored before the recompute, which would otherwise work from the
            // previous settings.
            set_delay_macro(c, a);
            recompute_delay_status(c);
            break;
        case 23: info("Delay Pre-LPF (%d)", a); ds.pre_lpf = v; recompute_delay_status(c); break;
        case 24:
            info("Delay Time Center (%d)", a);
            init_ch_delay(c);
            // The value is an index into a table of times, capped at 115: a value of 120 gives the
            // same time as 115. new_delay_voice reads the result as milliseconds.
            ds.time_center = delay_time_center_table[std::min(a, 115)];
            recompute_delay_status(c);
            break;
        case 25:
            info("Delay Time Ratio Left (%d)", a);
            // The ratio counts in twenty-fourths of the centre time: 24 gives 1.0 and 12 gives
            // 0.5. Zero counts as 1, so that the side delay does not shrink to nothing.
            ds.time_ratio_left = (a == 0 ? 1 : a) / 24.0;
            init_ch_delay(c);
            recompute_delay_status(c);
            break;
        case 26:
            info("Delay Time Ratio Right (%d)", a);
            ds.time_ratio_right = (a == 0 ? 1 : a) / 24.0;
            init_ch_delay(c);
            recompute_delay_status(c);
            break;
        // The levels, the feedback and the reverb send only change how much is mixed, so these
        // cases skip init_ch_delay.
        case 27: info("Delay Level Center (%d)", a); ds.level_center = v; recompute_delay_status(c); break;
        case 28: info("Delay Level Left (%d)", a); ds.level_left = v; recompute_delay_status(c); break;
        case 29: info("Delay Level Right (%d)", a); ds.level_right = v; recompute_delay_status(c); break;
        case 30: info("Delay Level (%d)", a); ds.level = v; recompute_delay_status(c); break;
        case 31: info("Delay Feedback (%d)", a); ds.feedback = v; recompute_delay_status(c); break;
        case 32: info("Delay Send Level to Reverb (%d)", a); ds.send_reverb = v; recompute_delay_status(c); break;
        case 33:
            if (chp) {
                // Stored for later use; there is nothing to recompute here, and the same goes for
                // the offset below.
                chp->velocity_sense_depth = static_cast<int8_t>(a);
                info("Velocity Sense Depth (CH:%d VAL:%d)", ch, a);
            }
            break;
        case 34:
            if (chp) {
                chp->velocity_sense_offset = static_cast<int8_t>(a);
                info("Velocity Sense Offset (CH:%d VAL:%d)", ch, a);
            }
            break;
        case 35:
            // Needs both the option and a valid channel. As with the equalizer switch, only a
            // change is reported.
            if (p->opt_insertion_effects && chp) {
                if (a != chp->insertion_on) info(a ? "EFX ON (CH:%d)" : "EFX OFF (CH:%d)", ch);
                chp->insertion_on = static_cast<int8_t>(a);
            }
            break;
        case 36:
            if (chp) {
                // find_voice reads this when a key is struck again: 0 ends the key's earlier
                // voices, 1 ends those no longer marked newest, and other values let them sound
                // on.
                chp->assign_mode = v;
                if (a == 0) info("Assign Mode: Single (CH:%d)", ch);
                if (a == 1) info("Assign Mode: Limited-Multi (CH:%d)", ch);
                if (a == 2) info("Assign Mode: Full-Multi (CH:%d)", ch);
            }
            break;
        case 37:
            if (chp) {
                chp->tone_map0_number = static_cast<int8_t>(a);
                info("Tone Map-0 Number (CH:%d VAL:%d)", ch, a);
            }
            break;
        case 38:
            if (chp) {
                chp->pitch_offset_fine = ((((a & 0xff) << 4) | a) - 128) / 10.0;
                info("Pitch Offset Fine (CH:%d %3fHz)", ch, chp->pitch_offset_fine);
            }
            break;
        case 39:
            // Only half of the type, so nothing is recomputed yet; the effect changes when the low
            // byte arrives in the next case. The high byte has to come first.
            if (p->opt_insertion_effects) ie.type_msb = v;
            break;
        case 40:
            if (p->opt_insertion_effects) {
                ie.type_lsb = v;
                // Bytes 1 and 16 make type 272.
                ie.ieffect_type = ie.type_msb * 256 + ie.type_lsb;
                info("EFX TYPE (%02X %02X)", ie.type_msb, ie.type_lsb);
                // A new type brings its own default parameters, so parameter events (41 to 60)
                // sent before the type are lost. The defaults are set before the recompute, which
                // works from them.
                set_insertion_effect_default_parameter(c);
                recompute_insertion_effect(c);
            }
            break;
        // From here to 68, sends, control sources and depths share one pattern: store the byte,
        // then recompute the insertion effect.
        case 61: ie.send_reverb = v; recompute_insertion_effect(c); break;
        case 62: ie.send_chorus = v; recompute_insertion_effect(c); break;
        case 63: ie.send_delay = v; recompute_insertion_effect(c); break;
        case 64: ie.control_source1 = v; recompute_insertion_effect(c); break;
        case 65: ie.control_depth1 = v; recompute_insertion_effect(c); break;
        case 66: ie.control_source2 = v; recompute_insertion_effect(c); break;
        case 67: ie.control_depth2 = v; recompute_insertion_effect(c); break;
        case 68: ie.send_eq_switch = v; recompute_insertion_effect(c); break;
        case 69:
            if (chp) {
                reset_for_layer(c, ch);
                // 0x80 lies above the 7-bit range and means removal; other values name the channel
                // to layer with. The reset comes first in both cases.
                if (a == 0x80)
                    remove_channel_layer(c, ch);
                else
                    add_channel_layer(c, ch, a);
            }
            break;
        case 70:
            if (chp) {
                // The old port's notes are ended before the channel moves to the new one.
                reset_for_layer(c, ch);
                chp->port_select = a;
            }
            break;
        default:
            // Parameter numbers 41 to 60 map to slots 0 to 19, and each change recomputes the
            // effect. Numbers that match no case, such as 11, are ignored.
            if (b >= 41 && b <= 60) {
                ie.ieffect_parameter[b - 41] = v;
                recompute_insertion_effect(c);
            }
            break;
    }
}

}  // namespace

// GS and XG number their parameters separately: b = 0 is the equalizer switch in GS but the reverb
// return in XG. Other event types are ignored.
void process_sysex_event(mldn_struct* c, int ev, int ch, int val, int b) {
    if (ev == ME_SYSEX_GS_LSB) {
        gs_param(c, ch, val, b);
    } else if (ev == ME_SYSEX_XG_LSB) {
        reverb_module* r = c->reverb;
        switch (b) {
            case 0:
                cmsg(c, msg_info, level_verbose, "Reverb Return (%d)", val);
                // Shares the level field with GS parameter 8, but sets up the reverb again even
                // when the value is unchanged.
                r->reverb_status.level = static_cast<uint8_t>(val);
                reverb_reinit(c);
                break;
            case 1:
                cmsg(c, msg_info, level_verbose, "Chorus Return (%d)", val);
                r->chorus_status.level = static_cast<uint8_t>(val);
                recompute_chorus_status(c);
                break;
            case 101:
                if (ch >= 0 && ch < MAX_CHANNELS) {
                    // Here 127 means removal, where GS uses 0x80, and the channel is not reset
                    // first.
                    if (val == 127)
                        remove_channel_layer(c, ch);
                    else
                        add_channel_layer(c, ch, val);
                }
                break;
            default: break;
        }
    }
}
