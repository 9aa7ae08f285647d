// Voice pitch, loudness and filter: what a voice derives from its channel,
// its sample and the tables whenever one of them changes.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/controls.h"
#include "input/midi_file_info.h"
#include "input/readmidi.h"
#include "instruments/instrum.h"
#include "instruments/instrument.h"
#include "output/output.h"
#include "synth/player.h"
#include "synth/playmidi.h"
#include "synth/reverb.h"
#include "synth/sc_tables.h"
#include "core/tables.h"

namespace {

// One bit per channel: a mask of 0x200 marks channel 9 alone.
bool is_drum(const playmidi_module* p, int ch) { return (p->drum_channels >> ch) & 1; }

// Pitch factor of b in 1/8192 semitone, from the two bend tables.
double bend_factor(int64_t b) {
    // Whole semitones index the coarse table and the rest, in steps of 1/256 semitone, the fine
    // one: b = 12288 gives coarse 1 and fine 128, one and a half semitones. The low five bits are
    // dropped.
    int64_t a = b < 0 ? -b : b;
    double f = bend_fine[(a / 32) % 256] * bend_coarse[(a / 8192) % 128];
    // The tables are read for the size of the bend only; a downward bend takes the reciprocal, so
    // b and -b cancel.
    return b < 0 ? 1.0 / f : f;
}

int32_t lookup_orig_frequency(mldn_struct* c, const synth_voice& v) { return temperament_frequency(c, v.channel, v.note); }

bool any_effect_in_use(mldn_struct* c) {
    playmidi_module* p = c->playmidi;
    const eq_status& eq = c->reverb->eq_status;
    // The equalizer counts only once one of its gains leaves 0x40. recompute_amp picks its output
    // scale from this answer.
    return p->opt_reverb_control || p->opt_chorus_control || p->opt_channel_delay ||
           (p->opt_channel_eq && !(eq.low_gain == 0x40 && eq.high_gain == 0x40)) || p->opt_insertion_effects;
}

}  // namespace

int32_t temperament_frequency(mldn_struct* c, int ch, int note) {
    playmidi_module* p = c->playmidi;
    const channel_state& cs = p->channel[ch];
    const int ft = p->current_freq_table;
    // A key signature above 7 selects the second block of twelve rows: with ft at 2, row 14
    // instead of row 2. Types 0, 1 and the default have no such block.
    const bool minor = p->temper_key_signature > 7;
    note &= 0x7f;
    switch (cs.temper_type) {
        case 0: return freq_table_tuning[cs.rpn_map[RPN_ADDR_TUNING_PROGRAM] & 0x7f][note];
        case 1: return freq_table_pytha[ft][note];
        case 2: return freq_table_meantone[ft + (minor ? 12 : 0)][note];
        case 3: return freq_table_pureint[ft + (minor ? 12 : 0)][note];
        case 0x40:
        case 0x41:
        case 0x42:
        case 0x43: return freq_table_user[cs.temper_type - 0x40][ft + (minor ? 12 : 0)][note];
        default: return freq_table[note];
    }
}

int calc_velocity(mldn_struct* c, int ch, int vel) {
    const channel_state& cs = c->playmidi->channel[ch];
    // Depth 64 and offset 64 leave the velocity as it is. Depth 32 with offset 74 turns 100 into
    // 50 + 20 = 70. The clamp matters because recompute_amp uses the result as a table index.
    int v = cs.velocity_sense_depth * vel / 64 + (cs.velocity_sense_offset - 64) * 2;
    return std::clamp(v, 0, 127);
}

// Adds up the pitch offsets in 1/8192 semitone, applies them to orig_frequency and turns the
// result into the step through the sample data. A voice without a sample, or with a sample rate of
// 0, keeps its old step. v.cache is dropped wherever vibrato, bend or portamento moves the pitch.
void recompute_freq(mldn_struct* c, int vi) {
    playmidi_module* p = c->playmidi;
    synth_voice& v = p->voice[vi];
    const sample* sp = v.sample;
    if (sp == nullptr || sp->sample_rate == 0) return;
    channel_state& cs = p->channel[v.channel];
    const int rate = c->output->play_mode->rate;
    if (!p->opt_modulation_wheel) v.modulation_wheel = 0;
    if (!p->opt_portamento) v.porta_control_ratio = 0;

    // Restarted from the voice's own ratio on each call, so that its vibrato comes back once the
    // modulation wheel returns to 0.
    v.vibrato_control_ratio = v.orig_vibrato_control_ratio;
    if (v.vibrato_control_ratio || v.modulation_wheel > 0) {
        if (v.modulation_wheel > 0) {
            // At a rate of 44100 this is 114.8, cut to 114.
            v.vibrato_control_ratio = static_cast<int32_t>(rate * 0.5 / 6.0 / 32.0);
            v.vibrato_delay = 0;
        }
        for (int32_t& x : v.vibrato_sample_increment) x = 0;
        v.cache = nullptr;
    }

    // Both parameters are centred on 64. A step of the first is 8192, one semitone, and a step of
    // the second 128: values 65 and 32 give (64 - 32) * 128 = 4096, half a semitone up.
    int64_t tuning = (static_cast<int64_t>(cs.rpn_map[RPN_ADDR_0002] - 64) * 64 + (cs.rpn_map[RPN_ADDR_0001] - 64)) * 128;
    const drum_part* dp = is_drum(p, v.channel) ? cs.drums[v.note & 0x7f] : nullptr;
    if (dp != nullptr && (dp->coarse || dp->fine)) tuning += (dp->fine + dp->coarse * 64) * 128;
    if (p->opt_mod_envelope) {
        // The depths are in cents, hence 8192 / 100: a depth of 50 at full level adds 4096, half a
        // semitone.
        if (sp->tremolo_to_pitch)
            tuning += static_cast<int64_t>(lookup_triangular(v.tremolo_phase >> 5) * (sp->tremolo_to_pitch * 8192.0) / 100.0 + 0.5);
        if (sp->modenv_to_pitch)
            tuning += static_cast<int64_t>(v.modenv_level * (sp->modenv_to_pitch * 8192.0) / 100.0 + 0.5);
    }
    if (!is_drum(p, v.channel)) {
        int8_t st = cs.scale_tuning[v.note % 12];
        tuning += static_cast<int64_t>(st * 8192.0 / 100.0 + 0.5);
        // The bend factor is kept per channel, but the scale tuning depends on the note. When this
        // note's entry differs from the last one used, the factor is marked stale with 0 and
        // worked out again below.
        if (st != cs.prev_scale_tuning) {
            cs.pitchfactor = 0;
            cs.prev_scale_tuning = st;
        }
    }
    if (!p->opt_pure_intonation && p->opt_temper_control && v.temper_instant) v.orig_frequency = lookup_orig_frequency(c, v);

    const int bend_range = cs.rpn_map[RPN_ADDR_0000];
    if (!v.porta_control_ratio) {
        // With nothing to add the frequency is copied exactly and the cache stays usable.
        if (tuning == 0 && cs.pitchbend == 0x2000) {
            v.frequency = v.orig_frequency;
        } else {
            // Zero means not yet computed; otherwise the channel's stored factor is reused without
            // a table lookup.
            if (cs.pitchfactor == 0.0) {
                int64_t b = static_cast<int64_t>(cs.pitchbend - 0x2000) * bend_range + tuning;
                cs.pitchfactor = bend_factor(b);
            }
            double f = v.orig_frequency * cs.pitchfactor;
            // Converting a double beyond the int32 range is undefined, so the value is capped
            // first.
            v.frequency = f > 2147483647.0 ? 2147483647 : static_cast<int32_t>(f);
            if (v.frequency != v.orig_frequency) v.cache = nullptr;
        }
    } else {
        // The glide offset porta_pb, in 1/256 semitone, belongs to the voice, so this factor is
        // not stored in the channel.
        int64_t b = static_cast<int64_t>(cs.pitchbend - 0x2000) * bend_range + static_cast<int64_t>(v.porta_pb) * 32 + tuning;
        double f = v.orig_frequency * bend_factor(b);
        v.frequency = f > 2147483647.0 ? 2147483647 : static_cast<int32_t>(f);
        v.cache = nullptr;
    }

    double root = sp->root_freq;
    // A play_note of 0xff means none is set. The frequency test guards the division.
    if (dp != nullptr && dp->play_note != 0xff && v.orig_frequency > 0)
        root = static_cast<double>(sp->root_freq) * freq_table[dp->play_note & 0x7f] / v.orig_frequency;
    double a = 0.0;
    // A 44100 Hz sample at its root frequency and an output rate of 44100 gives 4096, one input
    // sample per output; an octave higher gives 8192. A root or rate of 0 leaves a at 0 and ends
    // in the branch below.
    if (root > 0 && rate > 0)
        a = (static_cast<double>(sp->sample_rate) * v.frequency + cs.pitch_offset_fine) / (root * rate) * 4096.0 + 0.5;
    // Increments are int32 with 12 fraction bits; anything larger could only
    // skip past the data in one step.
    a = std::min(a, 2147483647.0);
    int32_t inc = static_cast<int32_t>(a);
    if (inc == 0) {
        std::fprintf(stderr, "Invalid sample increment a=%e %ld %ld %ld %ld%s\n", a, static_cast<long>(sp->sample_rate),
                     static_cast<long>(v.frequency), static_cast<long>(sp->root_freq), static_cast<long>(rate),
                     v.cache ? " (Cached)" : "");
        // A voice that cannot advance would hold its slot for ever.
        v.timeout = 1;
    }
    // The sign is kept apart from the size: a voice stepping backwards goes on doing so after a
    // pitch change.
    v.sample_increment = v.sample_increment < 0 ? -inc : inc;
}

// Multiplies the gains into A, through curves that depend on the system mode, and then splits A by
// pan. A one-sided voice has its only gain in left_amp, even when panned right.
void recompute_amp(mldn_struct* c, int vi) {
    playmidi_module* p = c->playmidi;
    synth_voice& v = p->voice[vi];
    const channel_state& cs = p->channel[v.channel];
    const int vel = calc_velocity(c, v.channel, v.velocity);
    const int vol = cs.volume & 0x7f, expr = cs.expression & 0x7f;
    double A;
    if (c->readmidi->system_mode == GS_SYSTEM_MODE) {
        A = p->master_volume * v.sample->volume * sc_vel_table[vel] * sc_vol_table[vol] * sc_vol_table[expr];
    } else if (current_song_is_module(c)) {
        A = p->master_volume * v.sample->volume * vel * vol * expr;
    } else {
        A = p->master_volume * v.sample->volume * perceived_vol_table[vel] * perceived_vol_table[vol] *
            perceived_vol_table[expr];
    }
    const bool stereo = !(c->output->play_mode->encoding & PE_MONO);
    // Stereo output with an effect in use gets 0.55 of the plain level.
    A *= (any_effect_in_use(c) && stereo) ? 0.7425 : 1.35;
    if (is_drum(p, v.channel)) {
        if (const drum_part* dp = cs.drums[v.note & 0x7f]) A *= dp->level;
        A *= p->drum_power * 0.01;
    }
    if (!stereo) {
        v.panned = PANNED_CENTER;
        v.left_amp = A / (1 << 21);
        return;
    }
    const int pan = std::clamp<int32_t>(v.panning, 0, 127);
    if (pan == 64) {
        v.panned = PANNED_CENTER;
        v.left_amp = v.right_amp = A * sc_pan_table[64] / (1 << 27);
    } else if (pan < 2) {
        v.panned = PANNED_LEFT;
        v.left_amp = A / (1 << 20);
        v.right_amp = 0;
    } else if (pan == 127) {
        // A right-only voice is mixed from the left fields, so the previous right gain moves
        // there; otherwise the change would start from the wrong side's level.
        if (v.panned == PANNED_MYSTERY) {
            v.old_left_mix = v.old_right_mix;
            v.old_right_mix = 0;
        }
        v.panned = PANNED_RIGHT;
        v.left_amp = A / (1 << 20);
        v.right_amp = 0;
    } else {
        // The reverse move: the single gain goes back to the right side before both are used.
        if (v.panned == PANNED_RIGHT) {
            v.old_right_mix = v.old_left_mix;
            v.old_left_mix = 0;
        }
        v.panned = PANNED_MYSTERY;
        v.left_amp = A * sc_pan_table[127 - pan] / (1 << 27);
        v.right_amp = A * sc_pan_table[pan] / (1 << 27);
    }
}

void recompute_voice_filter(mldn_struct* c, int vi) {
    playmidi_module* p = c->playmidi;
    synth_voice& v = p->voice[vi];
    voice_filter& fc = v.filter;
    // A cutoff of -1 means no filter, and nothing below brings it back.
    if (fc.cutoff_freq == -1) return;
    const channel_state& cs = p->channel[v.channel];
    const sample* sp = v.sample;
    double coef = cs.cutoff_factor, reso = 0, cent = 0;
    if (is_drum(p, v.channel))
        if (const drum_part* dp = cs.drums[v.note & 0x7f]) {
            // Eight steps multiply the cutoff by 1.26, and 24 steps about double it.
            coef *= std::pow(1.26, dp->cutoff * 0.125);
            reso += dp->resonance * 0.5;
        }
    if (sp->vel_to_fc) {
        // With vel_to_fc at -2400, velocity 64 gives about -1190 cents. At or below the threshold
        // a flat octave is taken off instead.
        if (v.velocity > sp->vel_to_fc_threshold)
            cent += sp->vel_to_fc * (127 - v.velocity) / 127.0;
        else
            cent -= 1200;
    }
    if (sp->vel_to_resonance) reso += v.velocity * sp->vel_to_resonance / 127.0 / 10.0;
    if (sp->key_to_fc) cent += sp->key_to_fc * (v.note - sp->key_to_fc_base);
    if (p->opt_mod_envelope) {
        if (sp->tremolo_to_fc) cent += sp->tremolo_to_fc * lookup_triangular(v.tremolo_phase >> 5);
        if (sp->modenv_to_fc) cent += sp->modenv_to_fc * v.modenv_level;
    }
    if (cent != 0) coef *= std::exp2(cent / 1200.0);
    const int rate = c->output->play_mode->rate;
    double f = fc.orig_cutoff_freq * coef;
    // Before the first coefficients exist, a cutoff above half the output rate switches the filter
    // off for good. Later it is only clamped, so a filter already running stays in place.
    if (!fc.coefs_ready && f > rate / 2) {
        fc.cutoff_freq = -1;
        return;
    }
    // The filter stays stable only well below the Nyquist frequency.
    double limit = std::min(20000.0, rate * 0.45);
    // At a rate of 44100 the ceiling is 19845, at 48000 it is 20000; both fit the int16 field.
    fc.cutoff_freq = static_cast<int16_t>(std::clamp(f, 5.0, limit));
    fc.reso_dB = std::clamp(fc.orig_reso_dB + cs.resonance_dB + reso, 0.0, 96.0) - 3.01;
}

double calc_drum_tva_level(mldn_struct* c, int ch, int note, int level) {
    playmidi_module* p = c->playmidi;
    const channel_state& cs = p->channel[ch];
    if (cs.special_sample > 0 || !is_drum(p, ch)) return 1.0;
    // Local copies, since instrument_map may rewrite bank and program through the pointers.
    int bank = cs.bank, prog = note;
    c->instrum->instrument_map(c, cs.map_id, &bank, &prog);
    tone_bank* b = c->instrum->drumset[bank & 0x7f];
    if (b == nullptr) b = c->instrum->drumset[0];
    int t = b->tone[prog & 0x7f].tva_level;
    // A tone level outside 1 to 127 counts as 127. A level equal to the tone's own gives a ratio
    // of 1.
    if (t <= 0 || t > 127) t = 127;
    return sc_drum_level_table[std::clamp(level, 0, 127)] / sc_drum_level_table[t];
}
