// The tracker player's voices: new-note actions and duplicate checks, then
// per tick each voice's volume, panning and period from its channel state,
// its instrument envelopes, its fade-out and the sample's auto-vibrato,
// handed to the voice operations that make MIDI events.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/controls.h"
#include "tracker/mod.h"
#include "tracker/mod2midi.h"
#include "tracker/mplayer.h"

namespace {

// Holds one half wave of a sine for the auto-vibrato: entry 0 is 0, entry 32 is 45 and entry 64 is
// the peak of 64. The second half of the wave is made by negating the same entries, so 128 of them
// cover a cycle of 256 positions.
struct auto_vibrato_table {
    uint8_t v[128];
    auto_vibrato_table() {
        for (int i = 0; i < 128; i++) v[i] = static_cast<uint8_t>(std::floor(64.0 * std::sin(M_PI * i / 128.0)));
    }
};
const auto_vibrato_table avibtab;

// With no volume envelope there is no release part to play after key-off, and a looping one could
// go round forever, so in both cases key-off must also start the fade-out.
bool kills_on_off(uint8_t volume_flags) { return !(volume_flags & envf_on) || (volume_flags & envf_loop); }

// KEY_KILL is KEY_OFF and KEY_FADE together. The first bit lets envelopes leave their sustain, the
// second makes pt_UpdateVoices lower fade_volume each tick.
void key_off_voice(tracker_voice& v, uint8_t volume_flags) {
    v.key_off |= KEY_OFF;
    if (kills_on_off(volume_flags)) v.key_off = KEY_KILL;
}

// The position p runs from 0 to 255. The result lies within -64..64 and is later subtracted from
// the period, so a positive value raises the pitch. Type 2 falls from -1 to -64, jumps to 63 at p
// = 128 and falls to 0; the default type mirrors it, rising from 0 to 63, then from -64 to -1.
int auto_vibrato_value(int type, int p) {
    switch (type) {
        case 0: return (p & 128) ? -avibtab.v[p & 127] : avibtab.v[p & 127];
        case 1: return (p & 128) ? -64 : 64;
        case 2: return 63 - (((p + 128) >> 1) & 127);
        default: return (((p + 128) >> 1) & 127) - 64;
    }
}

// The period handed to the voice operations: the whole Amiga period, or
// for the PC trackers' songs the pitch they give it without rounding. A
// linear period's pitch is exact; the fraction of an old period is that of
// the voice's note (slides and vibrato move the whole part alone).
double exact_period(mldn_struct* c, const uni_module* pf, const tracker_voice& v, uint32_t amiga, uint32_t period) {
    if (pf->flags & modf_amiga_clock) return amiga;
    if (pf->flags & modf_linear) return linear_amiga_period(period);
    if ((pf->flags & modf_unrounded_periods) && !(pf->flags & modf_xm_periods)) {
        const uint32_t speed = v.master ? v.master->speed : v.sample->speed;
        const uint16_t note = static_cast<uint16_t>(v.note << 1);
        const uint16_t whole = getoldperiod(c, note, speed);
        // Scales the current period by the note's own rounding error: if the whole period were 400
        // and the unrounded one 400.5, a voice slid to 800 would get 801. The zero tests keep the
        // division valid and fall back to the whole period.
        if (whole != 0 && speed != 0) return amiga * unrounded_old_period(note, speed) / whole;
    }
    return amiga;
}

}  // namespace

// Copies the instrument's envelope into the voice's running state and rewinds it. The indices are
// clamped to the last point, because ProcessEnvelope uses them on the point array unchecked.
void StartEnvelope(envelope_state* e, uint8_t flags, uint8_t point_count, uint8_t sustain_begin, uint8_t sustain_end,
                   uint8_t loop_begin, uint8_t loop_end, const uni_envelope_point* points, uint8_t key_off) {
    if (point_count > ENVELOPE_POINTS) point_count = ENVELOPE_POINTS;
    // An envelope of fewer than two points is off.
    if (point_count < 2) flags &= static_cast<uint8_t>(~envf_on);
    const uint8_t last = point_count ? static_cast<uint8_t>(point_count - 1) : 0;
    e->flags = flags;
    e->point_count = point_count;
    e->sustain_begin = std::min(sustain_begin, last);
    e->sustain_end = std::min(sustain_end, last);
    e->loop_begin = std::min(loop_begin, last);
    e->loop_end = std::min(loop_end, last);
    e->points = points;
    e->tick = 0;
    e->a = 0;
    // Points a and b bound the segment being played. A held sustain envelope starts with both on
    // point 0, so the first tick can test whether the sustain already ends there before moving on
    // to point 1.
    e->b = ((flags & envf_sustain) && !(key_off & KEY_OFF)) ? 0 : 1;
    // Two points at the same position make a segment of no length, so playing starts from the
    // second one.
    if (point_count >= 2 && points[0].pos == points[1].pos) {
        e->a++;
        e->b++;
    }
    if (e->b > last) e->b = last;
    if (e->a > last) e->a = last;
}

// Returns the value for the current tick, then advances the state for the next call. It returns
// def when the envelope is off. The voice may be null, in which case the end of the envelope
// triggers no fade.
int16_t ProcessEnvelope(mldn_struct*, tracker_voice* voice, envelope_state* e, int16_t def, uint8_t key_off) {
    if (!(e->flags & envf_on) || e->points == nullptr || e->point_count == 0) return def;
    const uni_envelope_point* pts = e->points;
    const bool held = !(key_off & KEY_OFF);
    // A single sustain point freezes the tick until key-off; the state stays put, so the release
    // continues from exactly this point.
    if ((e->flags & envf_sustain) && e->sustain_begin == e->sustain_end && held && e->tick == pts[e->sustain_begin].pos)
        return pts[e->sustain_begin].val;
    uint16_t a = e->a, b = e->b;
    int16_t v = a == b ? pts[b].val : InterpolateEnv(e->tick, &pts[a], &pts[b]);
    e->tick++;
    if (e->tick >= pts[b].pos) {
        uint16_t b1 = static_cast<uint16_t>(b + 1);
        // Sustain wins over the loop while the key is held. With sustain from point 1 to 3,
        // reaching point 3 gives b1 = 4, so the segment returns to points 1 and 2 and the tick to
        // the position of point 1. After key-off only the ordinary loop is tested.
        if ((e->flags & envf_sustain) && held && b1 > e->sustain_end) {
            a = e->sustain_begin;
            b = e->sustain_begin == e->sustain_end ? a : static_cast<uint16_t>(a + 1);
            e->tick = pts[a].pos;
        } else if ((e->flags & envf_loop) && b1 > e->loop_end) {
            a = e->loop_begin;
            b = e->loop_begin == e->loop_end ? a : static_cast<uint16_t>(a + 1);
            e->tick = pts[a].pos;
        } else {
            a = b;
            b = b1;
            // Past the last point both a and b rest on it, and the tick is taken back so that it
            // does not grow. Later calls keep returning the last value; if that is 0, the voice is
            // finished at once instead of fading out.
            if (b1 >= e->point_count) {
                if ((e->flags & envf_volume_end) && voice != nullptr) {
                    voice->key_off |= KEY_FADE;
                    if (v == 0) voice->fade_volume = 0;
                }
                b--;
                e->tick--;
            }
        }
        e->a = a;
        e->b = b;
    }
    return v;
}

// The envelope's swing round its centre of 128 shrinks as the voice nears either side, so it
// cannot push past the edge: panning 64 with envelope 192 gives 64 + 64 * 64 / 128 = 96. Surround
// (512) must not be passed in, as it is no position on this scale.
int16_t DoPan(int16_t envelope_panning, int16_t panning) {
    int pan = panning + ((envelope_panning - 128) * (128 - std::abs(panning - 128))) / 128;
    return static_cast<int16_t>(std::clamp(pan, 0, 255));
}

// Handles channels whose new note is about to sound. A playing voice with a new-note action is
// released from its channel and sounds on by itself; after that the duplicate check looks through
// the channel's voices.
void pt_NNA(mldn_struct* c) {
    tracker_player& P = c->mod->player;
    uni_module* pf = c->mod->module;
    for (int t = 0; t < pf->channel_count; t++) {
        tracker_channel* a = &P.channels[t];
        if (a->kick != KICK_NOTE) continue;
        if (tracker_voice* v = a->slave) {
            if (v->nna & nna_mask) {
                a->slave = nullptr;
                v->master_flag = 0;
                switch (v->nna) {
                    case nna_off: key_off_voice(*v, v->volume_flags); break;
                    case nna_fade: v->key_off |= KEY_FADE; break;
                    default: break;
                }
            }
        }
        if (a->dct == dct_off) continue;
        for (int k = 0; k < TRACKER_VOICES; k++) {
            // Releasing a voice leaves master_channel as it was, so a voice let go just above is
            // still compared here.
            tracker_voice& v = P.voices[k];
            if (Voice_Stopped(c, static_cast<uint8_t>(k)) || v.master_channel != t || a->sample_index != v.sample_index)
                continue;
            bool dup = false;
            switch (a->dct) {
                case dct_note: dup = a->note == v.note; break;
                case dct_sample: dup = a->data == v.data; break;
                // The sample index has already matched, so nothing more needs comparing.
                case dct_instrument: dup = true; break;
                default: break;
            }
            if (!dup) continue;
            switch (a->dca) {
                // A fade volume of 0 silences the voice, and the next pt_UpdateVoices stops it.
                case dca_cut: v.fade_volume = 0; break;
                case dca_off: key_off_voice(v, v.volume_flags); break;
                case dca_fade: v.key_off |= KEY_FADE; break;
                default: break;
            }
        }
    }
}

// Values 0 to 2 cut, release or fade the channel's voices, 3 to 6 store new-note action 0 to 3 in
// the channel, and 7 to 12 switch the volume, panning and pitch envelopes in off/on pairs.
void DoNNAEffects(mldn_struct* c, uint8_t x) {
    tracker_player& P = c->mod->player;
    tracker_channel* a = P.current_channel;
    if (a == nullptr) return;
    tracker_voice* slave = a->slave;
    // Matches by master, which pt_NNA leaves set when it clears master_flag, so released voices
    // are reached as well.
    auto past_notes = [&](auto action) {
        for (tracker_voice& v : P.voices)
            if (v.master == a) action(v);
    };
    // The slave's envelope switches last until the channel's next note.
    auto envelope_switch = [&](uint8_t tracker_voice::*vf, uint8_t tracker_channel::*cf, envelope_state tracker_voice::*es,
                               bool on) {
        if (slave == nullptr) return;
        if (on) {
            // The voice's flag and the running envelope's flag must change together:
            // pt_UpdateVoices tests the first, ProcessEnvelope the second.
            slave->*vf |= envf_on;
            a->*cf |= envf_on;
            (slave->*es).flags |= envf_on;
        } else {
            slave->*vf &= static_cast<uint8_t>(~envf_on);
            a->*cf &= static_cast<uint8_t>(~envf_on);
            (slave->*es).flags &= static_cast<uint8_t>(~envf_on);
        }
    };
    switch (x) {
        case 0: past_notes([](tracker_voice& v) { v.fade_volume = 0; }); break;
        // Uses the running envelope's flags, where StartEnvelope has cleared envf_on for fewer
        // than two points, so such a voice fades immediately.
        case 1: past_notes([](tracker_voice& v) { key_off_voice(v, v.volume_env.flags); }); break;
        case 2: past_notes([](tracker_voice& v) { v.key_off |= KEY_FADE; }); break;
        case 3:
        case 4:
        case 5:
        case 6: a->nna = static_cast<uint8_t>((a->nna & ~nna_mask) | (x - 3)); break;
        case 7:
        case 8:
            envelope_switch(&tracker_voice::volume_flags, &tracker_channel::volume_flags, &tracker_voice::volume_env, x == 8);
            break;
        case 9:
        case 10:
            envelope_switch(&tracker_voice::panning_flags, &tracker_channel::panning_flags, &tracker_voice::panning_env,
                            x == 10);
            break;
        case 11:
        case 12:
            envelope_switch(&tracker_voice::pitch_flags, &tracker_channel::pitch_flags, &tracker_voice::pitch_env, x == 12);
            break;
        default: break;
    }
}

// Runs once over the voices per tick. Volume, panning and period are set before Voice_Play, so a
// new note starts with its own values.
void pt_UpdateVoices(mldn_struct* c) {
    tracker_player& P = c->mod->player;
    uni_module* pf = c->mod->module;
    mod2midi_module* mv = c->mod2midi;
    for (int t = 0; t < TRACKER_VOICES; t++) {
        tracker_voice& v = P.voices[t];
        const uint8_t vn = static_cast<uint8_t>(t);
        P.current_index = static_cast<int16_t>(t);
        uni_sample* s = v.sample;
        if (s == nullptr || s->length == 0) continue;
        // The kick is left pending here, since it is cleared only further down.
        if (v.period < 14 || v.period > 50000) {
            mv->Voice_Stop(c, vn);
            continue;
        }
        // A note or key-off kick restarts the sample. Envelopes restart on a note or envelope kick
        // instead, so KICK_ENV leaves the sample running and KICK_KEYOFF leaves the envelopes
        // running.
        const bool kicked = v.kick == KICK_NOTE || v.kick == KICK_KEYOFF;
        if (kicked) {
            v.fade_volume = 32768;
            v.avib_sweep_pos = 0;
        }
        if (v.fade_volume == 0 || kicked) mv->Voice_Stop(c, vn);

        uni_instrument* in = v.instrument;
        if (in != nullptr && (v.kick == KICK_NOTE || v.kick == KICK_ENV)) {
            const uni_envelope& ve = in->volume_envelope;
            const uni_envelope& pe = in->panning_envelope;
            const uni_envelope& te = in->pitch_envelope;
            StartEnvelope(&v.volume_env, v.volume_flags, ve.point_count, ve.sustain_begin, ve.sustain_end, ve.loop_begin,
                          ve.loop_end, ve.points, v.key_off);
            StartEnvelope(&v.panning_env, v.panning_flags, pe.point_count, pe.sustain_begin, pe.sustain_end,
                          pe.loop_begin, pe.loop_end, pe.points, v.key_off);
            StartEnvelope(&v.pitch_env, v.pitch_flags, te.point_count, te.sustain_begin, te.sustain_end, te.loop_begin,
                          te.loop_end, te.points, v.key_off);
            // Remembers the note's plain period, the base from which the pitch envelope's change
            // is measured below.
            if (v.pitch_env.flags & envf_on)
                v.master_period = GetPeriod(c, static_cast<uint16_t>(v.note << 1), v.master ? v.master->speed : s->speed);
        }
        v.kick = KICK_ABSENT;

        // The defaults are neutral: full volume 256, centre 128, and 32 for no pitch change.
        int envvol = (v.volume_flags & envf_on) ? ProcessEnvelope(c, &v, &v.volume_env, 256, v.key_off) : 256;
        int envpan = (v.panning_flags & envf_on) ? ProcessEnvelope(c, &v, &v.panning_env, 128, v.key_off) : 128;
        int envpit = (v.pitch_flags & envf_on) ? ProcessEnvelope(c, &v, &v.pitch_env, 32, v.key_off) : 32;
        envvol = std::clamp(envvol, 0, 256);

        int cv = std::clamp<int>(v.channel_volume, 0, 64);
        int ov = std::clamp<int>(v.output_volume, 0, 256);
        // At most 32768 * 64 * 256 = 2^29, which fits in 32 bits. Shifting by 14 before the next
        // two factors keeps that product within 2^30, and the final shift by 22 gives a volume of
        // 0..256.
        uint32_t tv = uint32_t{v.fade_volume} * static_cast<uint32_t>(cv) * static_cast<uint32_t>(ov);
        v.total_volume = tv >> 16;
        uint32_t vol = ((tv >> 14) * static_cast<uint32_t>(envvol) * static_cast<uint32_t>(std::clamp<int>(P.global_volume, 0, 128))) >> 22;
        mv->Voice_SetVolume(c, vn, static_cast<uint16_t>(vol));

        int pan = v.panning;
        if (pan != PAN_SURROUND && (v.panning_flags & envf_on)) pan = DoPan(static_cast<int16_t>(envpan), static_cast<int16_t>(pan));
        if (pf->flags & modf_mono) pan = 128;
        mv->Voice_SetPanning(c, vn, static_cast<uint32_t>(pan));

        int period = v.period;
        int vibval = 0;
        if (v.period && s->vibrato_depth) vibval = auto_vibrato_value(s->vibrato_type, v.avib_pos & 0xFF);
        if (!(s->vibrato_flags & 1)) {
            int depth;
            // The sweep counts ticks: with sweep 10 and depth 8, the sixth tick uses depth 4.
            // Key-off before the sweep is complete silences the vibrato; after it, full depth
            // stays.
            if (!(v.key_off & KEY_OFF) && v.avib_sweep_pos < s->vibrato_sweep) {
                depth = v.avib_sweep_pos * s->vibrato_depth / s->vibrato_sweep;
                v.avib_sweep_pos++;
            } else {
                depth = ((v.key_off & KEY_OFF) && v.avib_sweep_pos < s->vibrato_sweep) ? 0 : s->vibrato_depth;
            }
            period -= (vibval * depth) >> 8;
        } else {
            int depth;
            // Here the sweep position is itself the depth in 1/256 steps, growing by vibrato_sweep
            // each tick: depth 4 with sweep 64 is reached after 16 ticks.
            if ((v.avib_sweep_pos >> 8) < s->vibrato_depth) {
                v.avib_sweep_pos = static_cast<uint16_t>(v.avib_sweep_pos + s->vibrato_sweep);
                depth = v.avib_sweep_pos;
            } else {
                depth = s->vibrato_depth << 8;
            }
            vibval = (vibval * depth) >> 16;
            // Only a voice still playing its channel's current note is bent, though a released
            // voice's position keeps moving.
            if (v.master_flag) {
                if (!(pf->flags & modf_linear)) vibval >>= 1;
                period -= vibval;
            }
        }
        v.avib_pos = static_cast<uint16_t>((v.avib_pos + s->vibrato_rate) & 0xFF);

        if ((v.pitch_env.flags & envf_on) && (v.pitch_flags & envf_on) && envpit != 32) {
            // The envelope moves in half-note steps, so 34 means one note up. The limit below
            // keeps the note index from going under 0 and wrapping in the unsigned cast.
            int p1 = envpit - 32;
            if (v.note * 2 + p1 <= 0) p1 = -(v.note * 2);
            // Adding a difference, not a new period, keeps the slides and vibrato already in the
            // period.
            int change = GetPeriod(c, static_cast<uint16_t>(v.note * 2 + p1), v.master ? v.master->speed : s->speed) -
                         v.master_period;
            if (period + change < 0 || period + change > 0xFFFF) {
                change = 0;
                v.key_off |= KEY_OFF;
            }
            period += change;
        }

        if (v.fade_volume == 0) continue;
        uint32_t amiga = getAmigaPeriod(c, pf->flags, static_cast<uint32_t>(std::clamp(period, 0, 0xFFFF)));
        if (amiga == 0) {
            // Too low in pitch for any note.
            mv->Voice_Stop(c, vn);
            continue;
        }
        // Outside this range the voice keeps its previous period, and a kicked note is not
        // started. The flag limits the warning to one.
        if (amiga < 14 || amiga > 13696) {
            if (!P.bad_period_warned) {
                cmsg(c, msg_warning, level_essential, "BAD period %u", amiga);
                P.bad_period_warned = 1;
            }
            continue;
        }
        mv->Voice_SetPeriod(c, vn, exact_period(c, pf, v, amiga, static_cast<uint32_t>(std::clamp(period, 0, 0xFFFF))));
        if (kicked) {
            // A start of -1 means no explicit offset.
            uint32_t start = v.start == -1 ? ((s->flags & smpf_ust_loop) ? s->loop_start : 0) : static_cast<uint32_t>(v.start);
            mv->Voice_Play(c, vn, s, start);
        }
        // Fading comes after this tick's volume was set, so it is heard from the next tick. The
        // comparison prevents unsigned wrap-around: a fadeout of 1000 takes 33 ticks from 32768 to
        // 0.
        if (in != nullptr && (v.key_off & KEY_FADE))
            v.fade_volume = v.fade_volume > in->fadeout ? static_cast<uint16_t>(v.fade_volume - in->fadeout) : 0;

        // The first voice to get this far reports a change, and storing the values stops the
        // others from repeating it. If no voice does, the change stays pending for a later tick.
        if (P.tempo != P.old_tempo || P.speed != P.old_speed) {
            mv->Voice_NewTempo(c, P.tempo, P.speed);
            P.old_tempo = P.tempo;
            P.old_speed = P.speed;
        }
    }
}
