// The tracker effect handlers: what each UNI effect opcode does to the
// current channel on the first tick of a row and on the later ones, the
// memories they keep, and how jumps, breaks, loops and delays steer the row
// engine.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "tracker/mod.h"
#include "tracker/mplayer.h"

namespace {

// Half a sine wave in 32 steps, from 0 up to 255 and down again. It holds no signs: vibrato and
// tremolo add the value for a position of 0 or more and subtract it for a negative one, which
// makes the full wave.
const uint8_t VibratoTable[32] = {0,   24,  49,  74,  97,  120, 141, 161, 180, 197, 212, 224, 235, 244, 250, 253,
                                  255, 253, 250, 244, 235, 224, 212, 197, 180, 161, 141, 120, 97,  74,  49,  24};

struct panbrello_table {
    int8_t v[256];
    panbrello_table() {
        // The peaks are 64 at index 64 and -64 at index 192, so the rounded values fit int8_t.
        for (int i = 0; i < 256; i++) v[i] = static_cast<int8_t>(std::lround(64.0 * std::sin(2.0 * M_PI * i / 256.0)));
    }
};
const panbrello_table PanbrelloTable;

// What a handler needs, bundled for one channel. tick is a copy of the player's tick, so a handler
// sees one value throughout, and pt_playeffects copies it again before the next effect runs.
struct fx {
    mldn_struct* c;
    tracker_player& P;
    tracker_channel* a;
    uni_module* pf;
    uint16_t tick;
};

inline int hi(uint8_t v) { return v >> 4; }
inline int lo(uint8_t v) { return v & 0x0F; }
inline int16_t clamp_volume(int v) { return static_cast<int16_t>(std::clamp(v, 0, 64)); }

// The wave value for a position (ProTracker/S3M forms; IT swaps 1 and 2).
int wave_value(mldn_struct* c, int wave, int8_t position, bool it_forms) {
    // The signed position runs over 256 steps, four to a table entry. The mask folds the negative
    // half onto the same entries in the same direction: -128 gives 0 and -4 gives 31, just as 0
    // gives 0 and 124 gives 31.
    int q = (position >> 2) & 0x1F;
    if (it_forms && (wave == 1 || wave == 2)) wave = 3 - wave;
    switch (wave) {
        case 0: return VibratoTable[q];
        // Together with the sign the callers apply, this is one rising ramp: 0 to +248 over the
        // positive half, then -255 up to -7 over the negative one.
        case 1: return position < 0 ? 255 - (q << 3) : q << 3;
        case 2: return 255;
        default: return getrandom(c, 256);
    }
}

void vibrato(fx& f, int shift, int mask, bool every_tick, bool it_forms) {
    tracker_channel* a = f.a;
    // The low two bits of wave_control choose the wave; the tremolo's are bits 4 and 5. At depth 4
    // and the peak of 255, a shift of 5 gives 1020 >> 5 = 31, and the mask 0x7FC drops the low two
    // bits to leave 28.
    int delta = ((wave_value(f.c, a->wave_control & 3, a->vibrato_position, it_forms) * a->vibrato_depth) >> shift) & mask;
    // The swing starts from tmp_period, which stays as it is, so the deviations don't add up from
    // tick to tick. The callers set own_period because period now differs from tmp_period.
    a->period = static_cast<uint16_t>(a->vibrato_position >= 0 ? a->tmp_period + delta : a->tmp_period - delta);
    // The cast makes the position wrap from 127 to -128, which moves the wave on to its negative
    // half. Without every_tick the first tick of a row repeats the last position instead of
    // advancing.
    if (every_tick || f.tick) a->vibrato_position = static_cast<int8_t>(a->vibrato_position + a->vibrato_speed);
}

void tremolo(fx& f, int shift, int mask) {
    tracker_channel* a = f.a;
    int delta = ((wave_value(f.c, (a->wave_control >> 4) & 3, a->tremolo_position, false) * a->tremolo_depth) >> shift) & mask;
    // As in vibrato, only the sounding value moves and tmp_volume keeps the base. The clamp
    // matters near the ends: 60 + 20 gives 64, and 10 - 20 gives 0.
    a->volume = clamp_volume(a->tremolo_position >= 0 ? a->tmp_volume + delta : a->tmp_volume - delta);
    if (f.tick) a->tremolo_position = static_cast<int8_t>(a->tremolo_position + a->tremolo_speed);
}

// A zero nibble keeps the old setting, so depth and speed are remembered separately. The speed is
// stored times 4 to match the four positions of a wave entry: 0x84 sets depth 4 and speed 32,
// which is 8 entries a step.
void set_depth_speed(uint8_t v, uint8_t& depth, uint8_t& speed) {
    if (lo(v)) depth = static_cast<uint8_t>(lo(v));
    if (hi(v)) speed = static_cast<uint8_t>(hi(v) << 2);
}

// The start frame, limited to the sample: a looping sample restarts at its
// loop, another one at its end.
void limit_start(fx& f) {
    tracker_channel* a = f.a;
    if (a->sample == nullptr) return;
    // A start equal to the length passes, and so does -1, the value it_tone_portamento sets for a
    // restart. The cast keeps the comparison signed, so that -1 can't count as a huge frame
    // number.
    if (a->start > static_cast<int64_t>(a->sample->length) || a->start < -1)
        a->start = (a->sample->flags & (smpf_loop | smpf_bidi)) ? static_cast<int32_t>(a->sample->loop_start)
                                                                 : static_cast<int32_t>(a->sample->length);
}

// Moves the period towards wanted_period by speed on the later ticks. The first tick moves nothing
// but brings tmp_period level with period, so that both then slide together.
void tone_slide(fx& f, int speed) {
    tracker_channel* a = f.a;
    if (!f.tick) {
        a->tmp_period = a->period;
        return;
    }
    int dist = a->period - a->wanted_period;
    // A step longer than the distance lands on the target instead of passing it. From 428 to 400
    // at speed 16, the first step gives 412; then 12 are left, 16 is more, and the period becomes
    // 400.
    if (dist == 0 || speed > std::abs(dist)) {
        a->period = a->tmp_period = a->wanted_period;
    } else if (dist > 0) {
        a->tmp_period = static_cast<uint16_t>(a->tmp_period - speed);
        a->period = static_cast<uint16_t>(a->period - speed);
    } else {
        a->tmp_period = static_cast<uint16_t>(a->tmp_period + speed);
        a->period = static_cast<uint16_t>(a->period + speed);
    }
}

void DoToneSlide(fx& f) { tone_slide(f, f.a->porta_speed); }
// op_it_porta stores its value as it is, while op_pt_3 stores it times 4. The factor here gives
// both the same slide per tick for the same value.
void DoITToneSlide(fx& f) {
    if (f.a->old_note == 0) return;
    tone_slide(f, 4 * f.a->porta_speed);
}

// Keeps a portamento from restarting the sample: a pending note kick becomes an envelope kick.
// With fade_volume at 0 there is no sounding note to slide, so a note kick stays and any other
// state becomes KICK_KEYOFF.
void porta_kick(tracker_channel* a) {
    if (a->fade_volume == 0)
        a->kick = a->kick == KICK_NOTE ? KICK_NOTE : KICK_KEYOFF;
    else
        a->kick = a->kick == KICK_NOTE ? KICK_ENV : KICK_ABSENT;
}

void envelope_kick(tracker_channel* a) { a->kick = a->kick == KICK_NOTE ? KICK_ENV : KICK_ABSENT; }

// A step of IT's tone portamento (the volume column's or Gxx's): with
// restart_note the note kicks from the sample's start, otherwise the
// envelope kick rule applies; then the slide.
void it_tone_portamento(fx& f, bool restart_note) {
    // The kick is settled before the slide, and a channel without a period gets neither.
    tracker_channel* a = f.a;
    if (!a->period) return;
    if (restart_note) {
        a->kick = KICK_NOTE;
        a->start = -1;
    } else {
        envelope_kick(a);
    }
    DoITToneSlide(f);
    a->own_period = 1;
}

// IT's vibrato forms (the volume column's, Hxy, Uxy): depth and speed from
// the value on the first tick, the vibrato on every tick with a period.
void it_vibrato(fx& f, uint8_t value, int shift, int mask) {
    tracker_channel* a = f.a;
    if (f.tick == 0) set_depth_speed(value, a->vibrato_depth, a->vibrato_speed);
    if (a->period) {
        // The two flags make the position advance on the first tick as well and use the IT
        // numbering of the waves.
        vibrato(f, shift, mask, true, true);
        a->own_period = 1;
    }
}

// Cycles through three pitches by tick: for 0x37 the note itself, then 3 above, then 7 above, and
// round again. Only period is set; tmp_period keeps the unchanged pitch for the effects that build
// on it.
void DoArpeggio(fx& f, uint8_t m) {
    if (m == 0) return;
    tracker_channel* a = f.a;
    int note = a->note;
    switch (f.tick % 3) {
        case 1: note += hi(m); break;
        case 2: note += lo(m); break;
        default: break;
    }
    a->period = GetPeriod(f.c, static_cast<uint16_t>(note << 1), a->speed);
    a->own_period = 1;
}

// Slides on the later ticks and keeps no memory, so a value of 0 changes nothing. The low nibble
// wins if both are set: 0x52 lowers the volume by 2 and ignores the 5.
void DoVolSlide(fx& f, uint8_t v) {
    if (!f.tick) return;
    if (lo(v))
        f.a->tmp_volume = clamp_volume(f.a->tmp_volume - lo(v));
    else
        f.a->tmp_volume = clamp_volume(f.a->tmp_volume + hi(v));
}

void s3m_volslide(fx& f, uint8_t v) {
    tracker_channel* a = f.a;
    if (v)
        a->volume_slide = v;
    else
        v = a->volume_slide;
    // Plain slides skip the first tick unless the module has modf_s3m_slides; the fine ones below
    // act on the first tick alone.
    const bool any_tick = f.tick || (f.pf->flags & modf_s3m_slides);
    int x = hi(v), y = lo(v);
    // The order of the tests settles the doubtful values. 0xF0 is a plain slide up by 15 and 0x0F
    // a plain slide down by 15, as a zero nibble is tested first; 0xFF is a fine slide up. Two
    // nibbles that are neither 0 nor 15, as in 0x23, change nothing.
    if (y == 0) {
        if (any_tick) a->tmp_volume = static_cast<int16_t>(a->tmp_volume + x);
    } else if (x == 0) {
        if (any_tick) a->tmp_volume = static_cast<int16_t>(a->tmp_volume - y);
    } else if (y == 15) {
        if (!f.tick) a->tmp_volume = static_cast<int16_t>(a->tmp_volume + x);
    } else if (x == 15) {
        if (!f.tick) a->tmp_volume = static_cast<int16_t>(a->tmp_volume - y);
    }
    a->tmp_volume = clamp_volume(a->tmp_volume);
}

void DoXMVolSlide(fx& f, uint8_t v) {
    tracker_channel* a = f.a;
    // Set on the first tick too, before the slide itself starts, and whether or not the value is
    // 0.
    f.P.explicit_slides = 1;
    if (v)
        a->volume_slide = v;
    else
        v = a->volume_slide;
    if (!f.tick) return;
    // Here the high nibble wins, the reverse of DoVolSlide: 0x52 raises the volume by 5.
    if (hi(v))
        a->tmp_volume = clamp_volume(a->tmp_volume + hi(v));
    else
        a->tmp_volume = clamp_volume(a->tmp_volume - lo(v));
}

// A sign of +1 lengthens the period and so lowers the pitch; -1 raises it. 0xF3 moves the period
// by 12 and 0xE3 by 3, both on the first tick only, while 0x20 moves it by 128 on each later tick.
void s3m_slide(fx& f, uint8_t v, int sign) {
    tracker_channel* a = f.a;
    uint16_t s;
    if (v)
        a->slide_speed = s = v;
    else
        s = a->slide_speed;
    // The memory is shared with op_pt_1 and op_pt_2, which store their value times 4. A remembered
    // speed can therefore exceed 255 and give an x above 15, which falls through to the plain
    // slide.
    int x = s >> 4, y = s & 0x0F;
    if (x == 15) {
        if (!f.tick) a->tmp_period = static_cast<uint16_t>(a->tmp_period + sign * (y << 2));
    } else if (x == 14) {
        if (!f.tick) a->tmp_period = static_cast<uint16_t>(a->tmp_period + sign * y);
    } else if (f.tick) {
        a->tmp_period = static_cast<uint16_t>(a->tmp_period + sign * (s << 2));
    }
}

// Switches the volume on and off in turns of ticks, the first tick of a row not counted. The value
// 0x31 means 4 ticks on and 2 off with the S3M extras of 1 and 2, and 3 on and 1 off with IT's
// zeros.
void tremor(fx& f, uint8_t v, int on_extra, int period_extra) {
    tracker_channel* a = f.a;
    if (v)
        a->tremor = v;
    else
        v = a->tremor;
    if (!v || !f.tick) return;
    int on = hi(v) + on_extra, period = hi(v) + lo(v) + period_extra;
    if (period <= 0) return;
    // The counter lives on across rows. Taking the remainder before the comparison brings it into
    // range when a new value has shortened the period.
    a->tremor_counter = static_cast<uint8_t>(a->tremor_counter % period);
    // Silence goes into volume only; tmp_volume still holds the level to come back to.
    a->volume = a->tremor_counter < on ? a->tmp_volume : 0;
    a->tremor_counter++;
}

void DoS3MRetrig(fx& f, uint8_t v) {
    tracker_channel* a = f.a;
    // A nonzero value replaces both memories, so one with a zero low nibble sets the speed to 0
    // and stops the retrigger.
    if (v) {
        a->retrig_speed = static_cast<uint8_t>(lo(v));
        a->retrig_volume = static_cast<uint8_t>(hi(v));
    }
    if (!a->retrig_speed) return;
    // retrig counts down by one a call and carries over to the next row. Starting from 0 at speed
    // 3, the kicks fall on calls 0, 3 and 6. A note kick already pending is left as it is.
    if (a->retrig == 0) {
        if (a->kick != KICK_NOTE) a->kick = KICK_KEYOFF;
        a->retrig = static_cast<int8_t>(a->retrig_speed);
        if (f.tick || (f.pf->flags & modf_s3m_slides)) {
            int x = a->retrig_volume, vol = a->tmp_volume;
            // 1 to 5 take off 1, 2, 4, 8 or 16, and 9 to 13 add the same amounts; 0 and 8 leave
            // the volume alone. A volume of 40 becomes 60 with 14, and 80 with 15, which the clamp
            // brings down to 64.
            if (x >= 1 && x <= 5)
                vol -= 1 << (x - 1);
            else if (x == 6)
                vol = (vol * 2) / 3;
            else if (x == 7)
                vol >>= 1;
            else if (x >= 9 && x <= 13)
                vol += 1 << (x - 9);
            else if (x == 14)
                vol = (vol * 3) / 2;
            else if (x == 15)
                vol <<= 1;
            a->tmp_volume = clamp_volume(vol);
        }
    }
    a->retrig--;
}

void DoITChanVolSlide(fx& f, uint8_t v) {
    tracker_channel* a = f.a;
    if (v)
        a->channel_volslide = v;
    else
        v = a->channel_volslide;
    int x = hi(v), y = lo(v), cv = a->channel_volume;
    // Unlike s3m_volslide, the plain slides also act on the first tick, whatever the module's
    // flags. 0xFF is a fine slide down here, since x is tested for 15 before y.
    if (x == 0)
        cv -= y;
    else if (y == 0)
        cv += x;
    else if (x == 15) {
        if (!f.tick) cv -= y;
    } else if (y == 15) {
        if (!f.tick) cv += x;
    }
    a->channel_volume = static_cast<int8_t>(std::clamp(cv, 0, 64));
}

void DoXMGlobalSlide(fx& f, uint8_t v) {
    if (!f.tick) return;
    if (v)
        f.P.global_slide = v;
    else
        v = f.P.global_slide;
    int x = hi(v), y = lo(v);
    if (x) y = 0;
    // The global volume runs from 0 to 128, twice the channel range, so the step is doubled: 0x10
    // adds 2 a tick. The memory belongs to the player, so all channels share it, with
    // DoITGlobalSlide too.
    f.P.global_volume = static_cast<int16_t>(std::clamp(f.P.global_volume + (x - y) * 2, 0, 128));
}

// Same scale and same memory as DoXMGlobalSlide, but the steps aren't doubled and a nibble of 15
// makes a fine slide on the first tick.
void DoITGlobalSlide(fx& f, uint8_t v) {
    if (v)
        f.P.global_slide = v;
    else
        v = f.P.global_slide;
    int x = hi(v), y = lo(v), g = f.P.global_volume;
    if (y == 0) {
        if (f.tick) g += x;
    } else if (x == 0) {
        if (f.tick) g -= y;
    } else if (y == 15) {
        if (!f.tick) g += x;
    } else if (x == 15) {
        if (!f.tick) g -= y;
    }
    f.P.global_volume = static_cast<int16_t>(std::clamp(g, 0, 128));
}

void DoXMPanSlide(fx& f, uint8_t v) {
    if (!f.tick) return;
    tracker_channel* a = f.a;
    if (v)
        a->panning_slide = v;
    else
        v = a->panning_slide;
    int x = hi(v), y = lo(v);
    if (x) y = 0;
    // PAN_SURROUND is a marker and no place between left and right, so a slide starts from the
    // centre, 128, and the channel leaves surround.
    int pan = (a->panning == PAN_SURROUND ? 128 : a->panning) + x - y;
    a->panning = static_cast<int16_t>(std::clamp(pan, 0, 255));
}

void DoITPanSlide(fx& f, uint8_t v) {
    tracker_channel* a = f.a;
    if (v)
        a->panning_slide = v;
    else
        v = a->panning_slide;
    int x = hi(v), y = lo(v);
    int pan = a->panning == PAN_SURROUND ? 128 : a->panning;
    // The low nibble raises the panning and the high one lowers it, in steps of 4. Plain slides
    // run on the first tick too: 0x02 adds 8 on each tick of the row.
    if (x == 0)
        pan += y << 2;
    else if (y == 0)
        pan -= x << 2;
    else if (x == 15) {
        if (!f.tick) pan += y << 2;
    } else if (y == 15) {
        if (!f.tick) pan -= x << 2;
    }
    a->panning = static_cast<int16_t>(std::clamp(pan, 0, 255));
}

void DoITTempo(fx& f, uint8_t v) {
    // While a pattern delay repeats the row, the slide rests, so that the repeats don't add to it.
    if (f.P.pattern_delay_counter) return;
    int t = f.P.tempo;
    // The bit 0x10 gives the direction: 0x13 adds 3 a tick and 0x05 takes off 5. The lower limit
    // of 1 keeps the tempo from reaching 0.
    if (v & 0x10)
        t += lo(v);
    else
        t -= v;
    f.P.tempo = static_cast<uint16_t>(std::clamp(t, 1, 255));
}

void DoITPanbrello(fx& f) {
    tracker_channel* a = f.a;
    // The unsigned view turns the wrapping position into a table index from 0 to 255.
    uint8_t p = static_cast<uint8_t>(a->panbrello_position);
    int value = 0;
    switch (a->panbrello_wave) {
        case 0: value = PanbrelloTable.v[p]; break;
        case 1: value = p < 128 ? 64 : 0; break;
        case 2: value = (p & 31) << 3; break;
        case 3:
            if (a->panbrello_position >= a->panbrello_speed) {
                a->panbrello_position = 0;
                p = 0;
                value = getrandom(f.c, 256);
            }
            break;
        default: break;
    }
    // The swing is measured from the channel's panning in the module and not from a->panning, so
    // it doesn't drift. At depth 8 and a sine peak of 64 it is 64 * 8 / 8 = 64, which takes 128 to
    // 192.
    int pan = f.pf->channel_panning[f.P.current_index] + (value * a->panbrello_depth) / 8;
    a->panning = static_cast<int16_t>(std::clamp(pan, 0, 255));
    a->panbrello_position = static_cast<int8_t>(a->panbrello_position + a->panbrello_speed);
}

// Writes the module's table as well as the channel, so the new setting becomes the centre that
// DoITPanbrello swings around.
void set_channel_panning(fx& f, int pan) {
    f.a->panning = static_cast<int16_t>(pan);
    f.pf->channel_panning[f.P.current_index] = static_cast<uint16_t>(pan);
}

void pattern_loop(fx& f, int y) {
    tracker_channel* a = f.a;
    if (f.tick) return;
    if (y == 0) {
        // The mark is one less than the row to go back to, so a loop from row 0 is marked as -1.
        a->loop_row = static_cast<int16_t>(f.P.row - 1);
        return;
    }
    // With y = 2 the first pass sets the count to 2 and jumps, the second lowers it to 1 and
    // jumps, and the third reaches 0 and goes on: the rows play three times. The count and the
    // mark belong to the channel.
    if (a->loop_count)
        a->loop_count--;
    else
        a->loop_count = static_cast<uint16_t>(y);
    if (a->loop_count == 0) {
        // -2 means that no start is marked. A later loop that finds it takes its own row as the
        // start.
        a->loop_row = -2;
        return;
    }
    if (a->loop_row == -2) a->loop_row = static_cast<int16_t>(f.P.row - 1);
    // The player's row is unsigned and can't hold -1, so a return to row 0 goes through
    // repeat_row0 instead.
    if (a->loop_row == -1) {
        f.P.row = 0;
        f.P.repeat_row0 = 1;
    } else {
        f.P.row = static_cast<uint16_t>(a->loop_row);
    }
}

// The high nibble picks the command and the low one is its value. DoSSEffects and the op_med_f
// cases build such bytes themselves to reuse the handlers here.
void DoEEffects(fx& f, uint8_t v) {
    tracker_channel* a = f.a;
    int y = lo(v);
    switch (hi(v)) {
        case 1:
            if (a->period && !f.tick) a->tmp_period = static_cast<uint16_t>(a->tmp_period - (y << 2));
            break;
        case 2:
            if (a->period && !f.tick) a->tmp_period = static_cast<uint16_t>(a->tmp_period + (y << 2));
            break;
        case 3: a->glissando = static_cast<uint8_t>(y); break;
        case 4: a->wave_control = static_cast<uint8_t>((a->wave_control & 0xF0) | y); break;
        case 5:
            if (a->period) {
                // The new finetune takes effect through a fresh period worked out from the note,
                // which discards what slides had added to tmp_period.
                a->speed = (f.pf->flags & modf_xm_periods) ? static_cast<uint32_t>(y + 128) : finetune[y];
                a->tmp_period = GetPeriod(f.c, static_cast<uint16_t>(a->note << 1), a->speed);
            }
            break;
        case 6: pattern_loop(f, y); break;
        case 7: a->wave_control = static_cast<uint8_t>((a->wave_control & 0x0F) | (y << 4)); break;
        // Up to 8 the steps are 16 wide, so that 8 is the centre, 128. Above it they are multiples
        // of 17, so that 15 reaches 255.
        case 8: set_channel_panning(f, y <= 8 ? y << 4 : y * 17); break;
        case 9:
            // Shares the counter with DoS3MRetrig but kicks the note in full. With y = 3 and the
            // counter at 0, the kicks come on ticks 0, 3 and 6.
            if (y) {
                if (a->retrig == 0) {
                    if (a->period) a->kick = KICK_NOTE;
                    a->retrig = static_cast<int8_t>(y);
                }
                a->retrig--;
            }
            break;
        case 10:
            if (!f.tick) a->tmp_volume = clamp_volume(a->tmp_volume + y);
            break;
        case 11:
            if (!f.tick) a->tmp_volume = clamp_volume(a->tmp_volume - y);
            break;
        case 12:
            // Holds from tick y to the end of the row, so a later volume effect can't bring the
            // sound back for good. A y of 0 silences the first tick already.
            if (y <= f.tick) a->tmp_volume = 0;
            break;
        case 13:
            // The first tick loads the delay and each later one takes off 1, so the effect has to
            // run on every tick of the row.
            if (!f.tick)
                a->note_delay = static_cast<uint8_t>(y);
            else if (a->note_delay)
                a->note_delay--;
            break;
        case 14:
            // The counter test keeps the repeats of a delayed row from starting the delay anew,
            // which would hold the song on that row.
            if (!f.tick && !f.P.pattern_delay_counter) f.P.pattern_delay = static_cast<uint8_t>(y + 1);
            break;
        default: break;
    }
}

void DoSSEffects(fx& f, uint8_t v) {
    tracker_channel* a = f.a;
    // Command and value are remembered as a pair: a zero byte repeats the last one whole, and a
    // nonzero byte replaces both.
    if (v) {
        a->s_command = static_cast<uint8_t>(hi(v));
        a->s_value = static_cast<uint8_t>(lo(v));
    }
    int y = a->s_value;
    switch (a->s_command) {
        case 1: DoEEffects(f, static_cast<uint8_t>(0x30 | y)); break;
        case 2: DoEEffects(f, static_cast<uint8_t>(0x50 | y)); break;
        case 3: DoEEffects(f, static_cast<uint8_t>(0x40 | y)); break;
        case 4: DoEEffects(f, static_cast<uint8_t>(0x70 | y)); break;
        case 5: a->panbrello_wave = static_cast<int8_t>(y); break;
        case 6: DoEEffects(f, static_cast<uint8_t>(0xE0 | y)); break;
        case 7: DoNNAEffects(f.c, static_cast<uint8_t>(y)); break;
        case 8: DoEEffects(f, static_cast<uint8_t>(0x80 | y)); break;
        case 9: set_channel_panning(f, PAN_SURROUND); break;
        case 10:
            if (!f.tick) {
                // The high part stays for later op_pt_9 offsets too. With y = 1 and a
                // sample_offset of 0x2000, the start is 0x12000, or 73728 frames.
                a->high_offset = static_cast<uint32_t>(y) << 16;
                a->start = static_cast<int32_t>(a->high_offset + a->sample_offset);
                limit_start(f);
            }
            break;
        case 11: DoEEffects(f, static_cast<uint8_t>(0x60 | y)); break;
        case 12: DoEEffects(f, static_cast<uint8_t>(0xC0 | y)); break;
        case 13: DoEEffects(f, static_cast<uint8_t>(0xD0 | y)); break;
        case 14: DoEEffects(f, static_cast<uint8_t>(0xE0 | y)); break;
        default: break;
    }
}

void DoVolEffects(fx& f, uint8_t kind) {
    tracker_channel* a = f.a;
    // The second operand byte is read before any decision, as the cursor has to end up behind it
    // in each case. Only a zero kind together with a zero value recalls the memory; kind 0 with a
    // value is stored.
    uint8_t value = UniGetByte(f.c, &f.P.cursor);
    if (kind == 0 && value == 0) {
        kind = a->volume_effect;
        value = a->volume_value;
    } else {
        a->volume_effect = kind;
        a->volume_value = value;
    }
    switch (kind) {
        case vol_volume:
            if (!f.tick) a->tmp_volume = static_cast<int16_t>(std::min<int>(value, 64));
            break;
        case vol_panning: a->panning = value; break;
        case vol_volslide: s3m_volslide(f, value); break;
        case vol_pitch_slide_down:
            if (a->period) s3m_slide(f, value, +1);
            break;
        case vol_pitch_slide_up:
            if (a->period) s3m_slide(f, value, -1);
            break;
        case vol_porta:
            if (value) a->slide_speed = value;
            it_tone_portamento(f, !f.tick || a->new_sample);
            break;
        case vol_vibrato: it_vibrato(f, value, 6, 0x3FC); break;
        default: break;
    }
}

// Position jump to position p.
void position_jump(fx& f, uint8_t p) {
    tracker_player& P = f.P;
    if (f.tick || P.pattern_delay_counter) return;
    if (p == P.position && P.break_row == P.row) return;
    const int last = f.pf->position_count - 1;
    // A jump past the song's end goes on with the next position, as a jump
    // back does.
    if ((!P.break_row && p < P.position) || P.position == last || p > last ||
        (p == P.position && (f.pf->flags & modf_no_wrap))) {
        P.position_jump = 3;
        return;
    }
    if (P.position == last) P.global_volume = std::min<int16_t>(f.pf->initial_volume, 128);
    P.position = p;
    // 2 goes with a position already stored here, while 3 leaves the position as it is for the
    // step to the next one.
    P.position_jump = 2;
    P.row = 0;
}

void pattern_break(fx& f, uint8_t r) {
    tracker_player& P = f.P;
    if (f.tick || P.pattern_delay_counter) return;
    uni_module* pf = f.pf;
    // A position outside the list counts as 255, for which the row isn't limited. A pattern number
    // beyond the table is taken to have 64 rows.
    int pattern = P.position >= 0 && P.position < pf->position_count ? pf->positions[P.position] : 255;
    if (pattern != 255) {
        int rows = pattern < pf->pattern_count ? pf->pattern_rows[pattern] : 64;
        if (r > rows) r = static_cast<uint8_t>(std::min(rows, 255));
    }
    P.break_row = r;
    // A jump made earlier on the same row keeps its target, and the break then adds only the row
    // to start from.
    if (!P.position_jump) {
        if (P.position == pf->position_count - 1 && r && pattern == pf->pattern_count - 1 && (pf->flags & modf_no_wrap)) {
            P.position = 0;
            P.position_jump = 2;
        } else {
            P.position_jump = 3;
        }
    }
}

// Each case has to take its operands from the cursor even when the tick or a missing period leaves
// nothing to do. Otherwise the loop in pt_playeffects would read the operand as the next opcode.
void run_effect(fx& f, uint8_t op) {
    tracker_channel* a = f.a;
    tracker_player& P = f.P;
    mldn_struct* c = f.c;
    const bool t0 = f.tick == 0;
    switch (op) {
        case op_pt_0: {
            uint8_t v = UniGetByte(c, &P.cursor);
            // A zero normally clears the arpeggio; with modf_keep_zero_effects it leaves the last
            // one running.
            if (t0 && !(v == 0 && (f.pf->flags & modf_keep_zero_effects))) a->arpeggio = v;
            if (a->period) DoArpeggio(f, a->arpeggio);
            break;
        }
        case op_pt_1:
        case op_pt_2: {
            uint8_t v = UniGetByte(c, &P.cursor);
            if (t0) {
                if (v) a->slide_speed = static_cast<uint16_t>(v << 2);
            } else if (a->period) {
                a->tmp_period = static_cast<uint16_t>(op == op_pt_1 ? a->tmp_period - a->slide_speed : a->tmp_period + a->slide_speed);
            }
            break;
        }
        case op_pt_3: {
            uint8_t v = UniGetByte(c, &P.cursor);
            if (t0 && v) a->porta_speed = static_cast<uint16_t>(v << 2);
            if (a->period) {
                porta_kick(a);
                // This runs on the first tick too, where it moves nothing but sets tmp_period
                // level with period for the slides to come.
                DoToneSlide(f);
            }
            break;
        }
        case op_pt_4:
        case op_xm_vibrato: {
            uint8_t v = UniGetByte(c, &P.cursor);
            if (t0) {
                set_depth_speed(v, a->vibrato_depth, a->vibrato_speed);
            } else if (a->period) {
                vibrato(f, 5, 0x7FC, false, false);
                a->own_period = 1;
            }
            break;
        }
        // The operand belongs to the volume slide. The portamento goes on with the speed that
        // op_pt_3 or op_it_porta left.
        case op_pt_5: {
            uint8_t v = UniGetByte(c, &P.cursor);
            if (a->period) {
                porta_kick(a);
                DoToneSlide(f);
            }
            DoVolSlide(f, v);
            break;
        }
        case op_pt_6: {
            uint8_t v = UniGetByte(c, &P.cursor);
            if (!t0 && a->period) {
                vibrato(f, 5, 0x7FC, false, false);
                a->own_period = 1;
            }
            DoVolSlide(f, v);
            break;
        }
        case op_pt_7: {
            uint8_t v = UniGetByte(c, &P.cursor);
            if (t0) set_depth_speed(v, a->tremolo_depth, a->tremolo_speed);
            if (a->period) {
                tremolo(f, 6, 0x3FF);
                a->own_volume = 1;
            }
            break;
        }
        case op_pt_8: set_channel_panning(f, UniGetByte(c, &P.cursor)); break;
        case op_pt_9: {
            uint8_t v = UniGetByte(c, &P.cursor);
            if (t0) {
                // The value counts in blocks of 256 frames: 0x20 is frame 8192. A zero uses the
                // remembered offset again.
                if (v) a->sample_offset = static_cast<uint16_t>(v << 8);
                a->start = static_cast<int32_t>(a->high_offset + a->sample_offset);
                limit_start(f);
            }
            break;
        }
        case op_pt_a: DoVolSlide(f, UniGetByte(c, &P.cursor)); break;
        case op_pt_b: position_jump(f, UniGetByte(c, &P.cursor)); break;
        case op_pt_c: {
            uint8_t v = UniGetByte(c, &P.cursor);
            if (t0) {
                // 255 is no volume but a mark: it silences the channel and drops the row's note.
                // Other values above 64 are cut to 64.
                if (v == 255) {
                    a->tmp_volume = 0;
                    a->row_note = 0;
                } else {
                    a->tmp_volume = static_cast<int16_t>(std::min<int>(v, 64));
                }
            }
            break;
        }
        case op_pt_d: pattern_break(f, UniGetByte(c, &P.cursor)); break;
        case op_pt_e: DoEEffects(f, UniGetByte(c, &P.cursor)); break;
        case op_pt_f: {
            uint8_t v = UniGetByte(c, &P.cursor);
            // As the trackers have it, 0x20 and up are tempos.
            if (t0 && !P.pattern_delay_counter) {
                if (v >= 32) {
                    P.tempo = v;
                } else if (v) {
                    P.speed = v;
                    P.tick = 0;
                }
            }
            break;
        }
        case op_s3m_speed: {
            uint8_t v = UniGetByte(c, &P.cursor);
            // Every value from 1 to 255 is a speed.
            if (t0 && !P.pattern_delay_counter) {
                if (v) {
                    P.speed = v;
                    P.tick = 0;
                }
            }
            break;
        }
        case op_s3m_volslide: s3m_volslide(f, UniGetByte(c, &P.cursor)); break;
        case op_s3m_porta_down: {
            uint8_t v = UniGetByte(c, &P.cursor);
            if (a->period) s3m_slide(f, v, +1);
            break;
        }
        case op_s3m_porta_up: {
            uint8_t v = UniGetByte(c, &P.cursor);
            if (a->period) s3m_slide(f, v, -1);
            break;
        }
        case op_s3m_tremor:
            tremor(f, UniGetByte(c, &P.cursor), 1, 2);
            a->own_volume = 1;
            break;
        case op_s3m_retrig: {
            uint8_t v = UniGetByte(c, &P.cursor);
            if (a->period) DoS3MRetrig(f, v);
            break;
        }
        case op_s3m_tremolo: {
            uint8_t v = UniGetByte(c, &P.cursor);
            if (t0) set_depth_speed(v, a->tremolo_depth, a->tremolo_speed);
            // The shift of 7 gives half the swing of op_pt_7: at depth 15, 3825 >> 7 = 29 against
            // 59.
            tremolo(f, 7, 0x1FF);
            a->own_volume = 1;
            break;
        }
        case op_s3m_tempo: {
            uint8_t v = UniGetByte(c, &P.cursor);
            if (t0 && !P.pattern_delay_counter) P.tempo = std::max<uint16_t>(v, 32);
            break;
        }
        case op_s3m_fine_vibrato: {
            uint8_t v = UniGetByte(c, &P.cursor);
            if (t0) {
                set_depth_speed(v, a->vibrato_depth, a->vibrato_speed);
            } else if (a->period) {
                // An eighth of the usual depth: at depth 15 the peak is 3825 >> 8 = 14, against
                // 119 before masking with the shift of 5.
                vibrato(f, 8, 0xFF, true, false);
                a->own_period = 1;
            }
            break;
        }
        case op_key_off:
            a->key_off |= KEY_OFF;
            // An envelope that is off or loops has no end for the released note to run to, so the
            // note is killed and not just released.
            if (!(a->volume_flags & envf_on) || (a->volume_flags & envf_loop)) a->key_off = KEY_KILL;
            break;
        case op_key_fade: {
            uint8_t v = UniGetByte(c, &P.cursor);
            // The last tick of the row counts as well, so a value beyond the row still works: at
            // speed 6, a value of 9 acts on tick 5.
            if (v <= f.tick || f.tick == P.speed - 1) {
                a->key_off = KEY_KILL;
                if (!(a->volume_flags & envf_on)) a->fade_volume = 0;
            }
            break;
        }
        case op_volume_column: DoVolEffects(f, UniGetByte(c, &P.cursor)); break;
        case op_xm_volslide: DoXMVolSlide(f, UniGetByte(c, &P.cursor)); break;
        case op_xm_fine_porta_up:
        case op_xm_fine_porta_down: {
            uint8_t v = UniGetByte(c, &P.cursor);
            // The operand has been taken before this, so leaving early keeps the cursor right. The
            // two directions have separate memories.
            if (!t0) break;
            uint8_t& mem = op == op_xm_fine_porta_up ? a->fine_porta_up : a->fine_porta_down;
            if (v) mem = v;
            if (a->period)
                a->tmp_period = static_cast<uint16_t>(op == op_xm_fine_porta_up ? a->tmp_period - (mem << 2) : a->tmp_period + (mem << 2));
            break;
        }
        case op_xm_fine_volslide_up:
        case op_xm_fine_volslide_down: {
            uint8_t v = UniGetByte(c, &P.cursor);
            if (!t0) break;
            uint8_t& mem = op == op_xm_fine_volslide_up ? a->fine_volslide_up : a->fine_volslide_down;
            if (v) mem = v;
            a->tmp_volume = clamp_volume(op == op_xm_fine_volslide_up ? a->tmp_volume + mem : a->tmp_volume - mem);
            break;
        }
        case op_xm_global_volume:
            // The operand's range of 0 to 64 is doubled to the player's 0 to 128, and larger
            // values are cut to 128.
            P.global_volume = static_cast<int16_t>(std::min(UniGetByte(c, &P.cursor) * 2, 128));
            break;
        case op_xm_global_volslide: DoXMGlobalSlide(f, UniGetByte(c, &P.cursor)); break;
        case op_xm_envelope_pos: {
            uint8_t v = UniGetByte(c, &P.cursor);
            if (t0 && a->instrument != nullptr && a->slave != nullptr) {
                auto set_tick = [v](envelope_state& e, const uni_envelope& ue) {
                    if (e.points == nullptr || ue.point_count == 0) return;
                    // A tick beyond the envelope is held at its last point. The operand is set on
                    // the voice's volume and panning envelopes alike, and one without points is
                    // left alone.
                    e.tick = std::min<int16_t>(v, ue.points[ue.point_count - 1].pos);
                };
                set_tick(a->slave->volume_env, a->instrument->volume_envelope);
                set_tick(a->slave->panning_env, a->instrument->panning_envelope);
            }
            break;
        }
        case op_xm_panslide: {
            uint8_t v = UniGetByte(c, &P.cursor);
            if (t0) {
                if (v) a->panning_slide = v;
            } else {
                DoXMPanSlide(f, v);
            }
            break;
        }
        case op_xm_extra_fine_porta_up:
        case op_xm_extra_fine_porta_down: {
            uint8_t v = UniGetByte(c, &P.cursor);
            if (!t0) break;
            uint8_t& mem = op == op_xm_extra_fine_porta_up ? a->extra_fine_up : a->extra_fine_down;
            if (v) mem = v;
            if (a->period) {
                // These steps aren't multiplied by 4, so they are a quarter of the fine ones.
                // Changing period along with tmp_period makes the two agree within the same tick.
                int d = op == op_xm_extra_fine_porta_up ? -mem : mem;
                a->tmp_period = static_cast<uint16_t>(a->tmp_period + d);
                a->period = static_cast<uint16_t>(a->period + d);
                a->own_period = 1;
            }
            break;
        }
        case op_it_porta: {
            uint8_t v = UniGetByte(c, &P.cursor);
            if (t0 && v) a->porta_speed = v;
            it_tone_portamento(f, t0 && a->new_sample);
            break;
        }
        case op_it_vibrato: it_vibrato(f, UniGetByte(c, &P.cursor), 6, 0x3FC); break;
        case op_it_tremor:
            tremor(f, UniGetByte(c, &P.cursor), 0, 0);
            a->own_volume = 1;
            break;
        case op_it_channel_volume: {
            // As a signed byte, values from 128 up turn negative and give 0: 200 becomes -56.
            // Those from 65 to 127 are cut to 64.
            int8_t v = static_cast<int8_t>(UniGetByte(c, &P.cursor));
            a->channel_volume = static_cast<int8_t>(v < 0 ? 0 : std::min<int>(v, 64));
            break;
        }
        case op_it_channel_volslide: DoITChanVolSlide(f, UniGetByte(c, &P.cursor)); break;
        case op_it_channel_panslide: DoITPanSlide(f, UniGetByte(c, &P.cursor)); break;
        case op_it_tempo_slide: DoITTempo(f, UniGetByte(c, &P.cursor)); break;
        case op_it_fine_vibrato: it_vibrato(f, UniGetByte(c, &P.cursor), 8, 0xFF); break;
        case op_it_global_volslide: DoITGlobalSlide(f, UniGetByte(c, &P.cursor)); break;
        case op_it_panbrello: {
            uint8_t v = UniGetByte(c, &P.cursor);
            if (t0) {
                // The speed isn't multiplied by 4 as in set_depth_speed, because the panbrello
                // position indexes 256 entries directly.
                if (lo(v)) a->panbrello_depth = static_cast<uint8_t>(lo(v));
                if (hi(v)) a->panbrello_speed = static_cast<int8_t>(hi(v));
            }
            DoITPanbrello(f);
            break;
        }
        case op_it_filter: UniSkipOpcode(c, &P.cursor, op); break;
        case op_it_special: DoSSEffects(f, UniGetByte(c, &P.cursor)); break;
        case op_ult_fine_offset: {
            uint16_t w = UniGetWord(c, &P.cursor);
            if (w) a->ult_offset = w;
            // The operand counts in groups of four frames: 100 starts at frame 400.
            a->start = a->ult_offset << 2;
            limit_start(f);
            break;
        }
        case op_med_speed: {
            // A tempo of 0 would stop time: the last one stays.
            uint16_t w = UniGetWord(c, &P.cursor);
            if (w) P.tempo = w;
            break;
        }
        // The byte is put together from the speed. At speed 6, (6 | 0x120) >> 1 is 0x93, a
        // retrigger every 3 ticks, so the note sounds twice a row. op_med_f2 gives 0xD3, a delay
        // of 3 ticks, and op_med_f3 gives 0x92, a retrigger every 2 ticks.
        case op_med_f1: DoEEffects(f, static_cast<uint8_t>(((P.speed | 0x120) >> 1) & 0xFF)); break;
        case op_med_f2: DoEEffects(f, static_cast<uint8_t>(((P.speed | 0x1A0) >> 1) & 0xFF)); break;
        case op_med_f3: DoEEffects(f, static_cast<uint8_t>((((P.speed * 2 / 3) | 0x120) >> 1) & 0xFF)); break;
        default: UniSkipOpcode(c, &P.cursor, op); break;
    }
}

}  // namespace

// Runs the same slide as op_s3m_volslide for callers outside, on the player's current channel and
// tick, and shares its volume_slide memory.
void DoS3MVolSlide(mldn_struct* c, uint8_t value) {
    tracker_player& P = c->mod->player;
    fx f{c, P, P.current_channel, c->mod->module, P.tick};
    s3m_volslide(f, value);
}

// Runs the current channel's effects for one tick, from the cursor to the zero byte that ends the
// row's data. The cursor and current_channel have to be set beforehand, and it is called for the
// later ticks as well as the first.
void pt_playeffects(mldn_struct* c) {
    tracker_player& P = c->mod->player;
    uni_module* pf = c->mod->module;
    fx f{c, P, P.current_channel, pf, P.tick};
    tracker_channel* a = f.a;
    const bool ust = pf->type_name != nullptr && std::strcmp(pf->type_name, "Ultimate Soundtracker") == 0;
    uint8_t op, previous = op_none;
    while ((op = UniGetByte(c, &P.cursor)) != 0) {
        int8_t old_sliding = a->sliding;
        a->sliding = 0;
        if (ust) {
            // previous holds the opcode as read, before the change below. An op_pt_2 straight
            // after an op_pt_1 is passed over, since that op_pt_1 has already run as op_pt_2.
            if (op == op_pt_2 && previous == op_pt_1) {
                a->sliding = old_sliding;
                UniSkipOpcode(c, &P.cursor, op);
                previous = op;
                continue;
            }
            previous = op;
            if (op == op_pt_0)
                op = op_pt_1;
            else if (op == op_pt_1)
                op = op_pt_2;
        }
        if (op >= op_pt_0 && op < op_last) {
            f.tick = P.tick;  // an effect may have set it back to 0
            run_effect(f, op);
        } else {
            // An opcode outside the effect range doesn't count as an effect, so the sliding flag
            // cleared above gets its old value back.
            a->sliding = old_sliding;
            UniSkipOpcode(c, &P.cursor, op);
        }
    }
}
