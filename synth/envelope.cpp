// Envelopes and tremolo: the six-stage amplitude and modulation envelopes,
// the tremolo, and the integer gains the mixers use.
#include <algorithm>
#include <cmath>

#include "instruments/instrument.h"
#include "output/output.h"
#include "synth/mix.h"
#include "synth/player.h"
#include "synth/playmidi.h"
#include "core/tables.h"

namespace {

// Top level, 2^30 - 1. Shifted right by 20 it gives 1023, the highest index used in the volume
// tables.
constexpr int32_t ENV_MAX = 1073741823;

// Rate factors for rising stages, indexed by the 7-bit controller value. Entry 64 is 1.0, lower
// values speed the stage up and higher ones slow it down. The ends are flat up to 21 and from 107.
const double sc_eg_attack_table[128] = {
    82.756924, 82.756924, 82.756924, 82.756924, 82.756924, 82.756924, 82.756924, 82.756924, 82.756924, 82.756924,
    82.756924, 82.756924, 82.756924, 82.756924, 82.756924, 82.756924, 82.756924, 82.756924, 82.756924, 82.756924,
    82.756924, 82.756924, 75.473398, 68.815182, 62.729632, 57.168464, 52.087395, 47.445819, 43.206507, 39.335325,
    35.800987, 32.574817, 29.630534, 26.944060, 24.493331, 22.258137, 20.219967, 18.361866, 16.668311, 15.125088,
    13.719184, 12.438688, 11.272700, 10.211246, 9.245197,  8.366205,  7.566631,  6.839489,  6.178391,  5.577493,
    5.031451,  4.535378,  4.084805,  3.675641,  3.304143,  2.966879,  2.660703,  2.382715,  2.130237,  1.900768,
    1.691929,  1.501374,  1.326560,  1.163993,  1.000000,  0.859112,  0.753830,  0.666057,  0.591041,  0.526103,
    0.469431,  0.419689,  0.375841,  0.337054,  0.302650,  0.272061,  0.244810,  0.220489,  0.198750,  0.179292,
    0.161854,  0.146210,  0.132159,  0.119529,  0.108164,  0.097931,  0.088710,  0.080394,  0.072891,  0.066115,
    0.059994,  0.054461,  0.049456,  0.044927,  0.040827,  0.037114,  0.033749,  0.030699,  0.027932,  0.025422,
    0.023145,  0.021077,  0.019199,  0.017492,  0.015941,  0.014532,  0.013250,  0.012084,  0.012084,  0.012084,
    0.012084,  0.012084,  0.012084,  0.012084,  0.012084,  0.012084,  0.012084,  0.012084,  0.012084,  0.012084,
    0.012084,  0.012084,  0.012084,  0.012084,  0.012084,  0.012084,  0.012084,  0.012084,
};

// Same layout as the attack table, for falling stages before the release. Entry 64 is again 1.0.
const double sc_eg_decay_table[128] = {
    81.841218, 81.841218, 81.841218, 81.841218, 81.841218, 81.841218, 81.841218, 81.841218, 81.841218, 81.841218,
    81.841218, 81.841218, 81.841218, 81.841218, 81.841218, 81.841218, 81.841218, 81.841218, 81.841218, 81.841218,
    81.841218, 81.841218, 74.928977, 68.580327, 62.750584, 57.398521, 52.486110, 47.978275, 43.842671, 40.049475,
    36.571192, 33.382477, 30.459975, 27.782161, 25.329207, 23.082845, 21.026252, 19.143935, 17.421629, 15.846202,
    14.405568, 13.088604, 11.885077, 10.785570, 9.781425,  8.864676,  8.028000,  7.264663,  6.568475,  5.933745,
    5.355241,  4.828153,  4.348058,  3.910885,  3.512890,  3.150618,  2.820877,  2.520709,  2.247348,  1.998183,
    1.770681,  1.562261,  1.369978,  1.189386,  1.000000,  0.838459,  0.726301,  0.635581,  0.559656,  0.494986,
    0.439286,  0.390934,  0.348712,  0.311669,  0.279045,  0.250221,  0.224684,  0.202006,  0.181825,  0.163831,
    0.147761,  0.133387,  0.120513,  0.108967,  0.098600,  0.089282,  0.080897,  0.073346,  0.066540,  0.060399,
    0.054854,  0.049845,  0.045315,  0.041217,  0.037506,  0.034144,  0.031097,  0.028333,  0.025826,  0.023549,
    0.021480,  0.019601,  0.017892,  0.016337,  0.014923,  0.013635,  0.012462,  0.011394,  0.011394,  0.011394,
    0.011394,  0.011394,  0.011394,  0.011394,  0.011394,  0.011394,  0.011394,  0.011394,  0.011394,  0.011394,
    0.011394,  0.011394,  0.011394,  0.011394,  0.011394,  0.011394,  0.011394,  0.011394,
};

// Factors for falling stages from index 3 on, computed at start-up. Until the constructor below
// has run, every entry is zero.
double sc_eg_release_table[128];
struct release_table_init {
    release_table_init() {
        for (int i = 0; i < 128; i++) {
            // Gives this table the same flat ends as the two literal ones.
            int j = std::clamp(i, 21, 107);
            // A step of 13 changes the rate by a factor of e: 64 gives 1.0 and 77 gives 0.367879,
            // rounded to six decimals.
            sc_eg_release_table[i] = std::round(std::exp((64 - j) / 13.0) * 1e6) / 1e6;
        }
    }
} release_table_init_instance;

bool is_drum(const playmidi_module* p, int ch) { return (p->drum_channels >> ch) & 1; }

void voice_ran_out(mldn_struct* c, int v) {
    // Read before free_voice, so the test sees the status the voice had while it was still
    // playing. A voice that was already dying ends without a note event.
    bool died = c->playmidi->voice[v].status == VOICE_DIE;
    free_voice(c, v);
    if (!died) ctl_note_event(c, v);
}

// The controller value that scales a stage's rate: the channel's NRPN
// offset for melodic channels, the drum key's for drums; -1 = none.
int stage_controller(const playmidi_module* p, const synth_voice& v, int k) {
    const channel_state& cs = p->channel[v.channel];
    if (!is_drum(p, v.channel)) return cs.envelope_rate_offsets[k];
    const drum_part* dp = cs.drums[v.note & 0x7f];
    return dp != nullptr ? dp->envelope_offsets[k] : -1;
}

// Turns a rate into a signed step per control period. A rate beyond the remaining distance becomes
// distance + 1, so the step crosses the target and update_envelope sees the stage as finished:
// from 100 to 150 at rate 80 the step is 51, reaching 151, which is then set back to 150. Slow
// rates are raised to 1, because update_signal skips an envelope whose increment is zero.
int32_t stage_increment(double rate, int32_t level, int32_t target, bool rising) {
    double dist = rising ? static_cast<double>(target) - level : static_cast<double>(level) - target;
    double inc;
    if (rate <= dist)
        inc = rate < 1 ? 1 : rate;
    else
        inc = dist + 1;
    // Two int32 levels can lie further apart than int32 holds, so the step is capped before the
    // cast.
    inc = std::min(inc, 2147483647.0);
    return rising ? static_cast<int32_t>(inc) : -static_cast<int32_t>(inc);
}

// Starts stage k, or passes over it. The stage number is raised first, so while stage k runs
// envelope_stage is k + 1, and code that tests the field must allow for that. A skipped stage goes
// back through recompute_envelope, which repeats the hold and end checks. This recursion ends
// because the number grows each time. Returns 1 once the voice has been freed.
int next_stage(mldn_struct* c, int vi) {
    playmidi_module* p = c->playmidi;
    synth_voice& v = p->voice[vi];
    const sample& s = *v.sample;
    int k = v.envelope_stage;
    if (k > 5) {
        voice_ran_out(c, vi);
        return 1;
    }
    v.envelope_stage = k + 1;
    int32_t L = s.envelope_offset[k];
    double R = s.envelope_rate[k];
    // Nothing to do if the level is already there. From stage 3 on the envelope may not rise, so a
    // target above the current level is skipped too.
    if (v.envelope_volume == L || (k > 2 && v.envelope_volume < L)) return recompute_envelope(c, vi);
    int Q = stage_controller(p, v, k);
    // Key follow is in cents per key around note 60: a value of 100 at note 72 gives 2^(1200/1200)
    // and doubles the rate.
    if (!is_drum(p, v.channel) && s.envelope_keyf[k]) R *= std::exp2((v.note - 60) * s.envelope_keyf[k] / 1200.0);
    if (s.envelope_velf[k]) R *= std::exp2((v.velocity - s.envelope_velf_base) * s.envelope_velf[k] / 1200.0);
    if (k > 2) {
        // The release starts from the gain last applied, so the change of curve causes no jump in
        // loudness.
        v.release_start_level = v.last_envelope_scale;
        // Scales the rate by the current level relative to the first stage's level. A release from
        // half that level runs at half the rate and takes about as long.
        if (s.envelope_offset[0] != 0) R *= static_cast<double>(v.envelope_volume) / s.envelope_offset[0];
        // 16.16 factor that stretches the current level to the top of the curve. Levels below
        // 32768 would push it past int32, hence the cap. A level of zero or less gets 1.0.
        v.release_level_ratio =
            v.envelope_volume > 0 ? static_cast<int32_t>(std::min(ENV_MAX / static_cast<double>(v.envelope_volume) * 65536.0, 2147483647.0)) : 65536;
    }
    const bool rising = L > v.envelope_volume;
    if (Q != -1) R *= rising ? sc_eg_attack_table[Q & 0x7f] : (k > 2 ? sc_eg_release_table : sc_eg_decay_table)[Q & 0x7f];
    // One of the first two stages that would cross the whole range in a single period is finished
    // at once.
    if (k < 2 && R > ENV_MAX) {
        v.envelope_volume = L;
        return recompute_envelope(c, vi);
    }
    v.envelope_target = L;
    v.envelope_increment = stage_increment(R, v.envelope_volume, L, rising);
    return 0;
}

// Moves the level by one step, and starts the next stage once the target is passed. Returns 1 if
// that ended the voice.
int update_envelope(mldn_struct* c, int vi) {
    synth_voice& v = c->playmidi->voice[vi];
    int64_t vol = static_cast<int64_t>(v.envelope_volume) + v.envelope_increment;
    v.envelope_volume = static_cast<int32_t>(std::clamp<int64_t>(vol, INT32_MIN, INT32_MAX));
    // The rising test is strict. A hold with target equal to level and increment 1 therefore
    // overshoots every period, is set back, and has recompute_envelope check its conditions again.
    if ((v.envelope_increment >= 0 && v.envelope_volume > v.envelope_target) ||
        (v.envelope_increment < 0 && v.envelope_volume <= v.envelope_target)) {
        v.envelope_volume = v.envelope_target;
        return recompute_envelope(c, vi);
    }
    return 0;
}

void update_tremolo(mldn_struct* c, int vi) {
    synth_voice& v = c->playmidi->voice[vi];
    int64_t depth = static_cast<int64_t>(v.tremolo_depth) * 128;
    // The period in which the delay runs out already carries tremolo, and any overshoot is
    // dropped.
    if (v.tremolo_delay > 0) {
        v.tremolo_delay -= v.mixed_count;
        if (v.tremolo_delay > 0) {
            v.tremolo_volume = 1.0;
            return;
        }
        v.tremolo_delay = 0;
    }
    if (v.tremolo_sweep) {
        // The sweep fades the depth in, with 0x10000 as full: at position 0x8000 the depth is
        // halved. Once full, the sweep is cleared and later periods skip this block.
        v.tremolo_sweep_position += v.tremolo_sweep;
        if (v.tremolo_sweep_position < 0x10000)
            depth = (depth * v.tremolo_sweep_position) >> 16;
        else
            v.tremolo_sweep = 0;
    }
    v.tremolo_phase += v.tremolo_phase_increment;
    double w = v.sample->source_type == instrument_soundfont ? lookup_log(v.tremolo_phase >> 5)
                                                            : lookup_sine(v.tremolo_phase >> 5);
    // The constant is 2^-17. With the factor 128 above, a tremolo_depth of 256 gives 32768 /
    // 131072, so a wave value of 1 yields a volume of 1.25.
    v.tremolo_volume = 1.0 + w * static_cast<double>(depth) * 7.62939453125e-06;
}

// Returns 1 while the delay runs or when the stages are used up. Both callers ignore the result,
// so the end of this envelope does not end the voice.
int update_modulation_envelope(mldn_struct* c, int vi) {
    synth_voice& v = c->playmidi->voice[vi];
    if (v.modenv_delay > 0) {
        v.modenv_delay -= v.mixed_count;
        if (v.modenv_delay > 0) return 1;
        v.modenv_delay = 0;
    }
    int64_t vol = static_cast<int64_t>(v.modenv_volume) + v.modenv_increment;
    v.modenv_volume = static_cast<int32_t>(std::clamp<int64_t>(vol, INT32_MIN, INT32_MAX));
    if ((v.modenv_increment >= 0 && v.modenv_volume > v.modenv_target) ||
        (v.modenv_increment < 0 && v.modenv_volume <= v.modenv_target)) {
        v.modenv_volume = v.modenv_target;
        if (recompute_modulation_envelope(c, vi)) {
            apply_modulation_envelope(c, vi);
            return 1;
        }
    }
    apply_modulation_envelope(c, vi);
    return 0;
}

}  // namespace

// Decides what follows when a stage has finished: end the voice, hold it at the sustain point, let
// it fade slowly, or go on to next_stage. After a return of 1 the voice has been freed and must
// not be processed further.
int recompute_envelope(mldn_struct* c, int vi) {
    playmidi_module* p = c->playmidi;
    synth_voice& v = p->voice[vi];
    int s = v.envelope_stage;
    if (s > 5 || (s > 2 && v.envelope_volume <= 0)) {
        voice_ran_out(c, vi);
        return 1;
    }
    // Stage number 3 means stages 0 to 2 are done. A voice still on or sustained waits here; any
    // other status falls through to the release.
    if (s == 3 && (v.sample->modes & smode_envelope) && (v.status & (VOICE_ON | VOICE_SUSTAINED))) {
        // Zero or less holds the level for good, 1 goes straight on to the next stage, and larger
        // values are the milliseconds of a full fade.
        const int32_t mst = c->mix->min_sustain_time;
        if (mst <= 0) {
            v.envelope_increment = 0;
            return 0;
        }
        // The fade waits until the voice is sustained and playing inside its loop. Until then the
        // level is held with increment 1, so this test is repeated each period.
        if (v.status != VOICE_SUSTAINED || !(v.sample->modes & smode_looping) ||
            v.sample_offset < static_cast<int64_t>(v.sample->loop_start)) {
            v.envelope_target = v.envelope_volume;
            v.envelope_increment = 1;
            return 0;
        }
        if (mst != 1) {
            const int rate = c->output->play_mode->rate;
            // Step that takes the top level to zero in mst milliseconds. With 50 samples per
            // period at 50000 Hz and mst 1000, it is a thousandth of ENV_MAX per period. Both
            // steps are negative, so max picks the slower.
            double slowest = static_cast<double>(p->control_ratio) * -ENV_MAX * 1000.0 / (static_cast<double>(mst) * rate);
            double inc = std::max(-static_cast<double>(v.sample->envelope_rate[2]), slowest);
            int32_t i = static_cast<int32_t>(inc);
            // A step truncated to zero would stop the updates and the voice would never fade out.
            v.envelope_increment = i == 0 ? -1 : i;
            // The stage number stays at 3, so on reaching zero the check at the top of this
            // function ends the voice.
            v.envelope_target = 0;
            return 0;
        }
    }
    return next_stage(c, vi);
}

// Combines panning gains, tremolo and envelope into the integer mixer gains. Frees the voice and
// returns 1 if it is sustained or released and has become silent.
int apply_envelope_to_amp(mldn_struct* c, int vi) {
    playmidi_module* p = c->playmidi;
    synth_voice& v = p->voice[vi];
    const sample& s = *v.sample;
    const double* curve = s.source_type == instrument_soundfont ? sb_vol_table : vol_table;
    double la = v.left_amp, ra = v.right_amp;
    // Only this panning mode has a separate right gain. In the others right_mix is left untouched.
    const bool two = v.panned == PANNED_MYSTERY;
    if (v.tremolo_phase_increment) {
        la *= v.tremolo_volume;
        ra *= v.tremolo_volume;
    }
    if (s.modes & smode_envelope) {
        int idx = std::clamp(v.envelope_volume >> 20, 0, 1023);
        double e;
        if (v.envelope_stage > 3) {
            // Suppose the release began at 2^29, with a ratio of 131071. Index 512 maps to 1023,
            // the top of the curve, and after the level has halved, index 256 maps to 511.
            int64_t r = (static_cast<int64_t>(idx) * v.release_level_ratio) >> 16;
            e = curve[std::clamp<int64_t>(r, 0, 1023)] * v.release_start_level;
        } else if (v.envelope_stage > 1) {
            e = curve[idx];
        } else {
            // envelope_stage is one ahead, so this branch covers the first stage.
            e = attack_vol_table[idx];
        }
        // next_stage takes this as the starting gain of a release stage.
        v.last_envelope_scale = e;
        la *= e;
        ra *= e;
    }
    auto gain = [](double a) {
        // 4096 is unity, and the cap of 8191 lies just below a gain of 2. Gains under 1/4096
        // become 0.
        double g = a * 4096.0;
        return g >= 8191.0 ? 8191 : static_cast<int32_t>(g);
    };
    int32_t lm = gain(la), rm = two ? gain(ra) : 0;
    // A voice whose note is still on may stay silent without being freed, since its level can rise
    // again.
    if ((v.status & (VOICE_SUSTAINED | VOICE_OFF)) && (two ? ((lm | rm) <= 0) : lm <= 0)) {
        free_voice(c, vi);
        ctl_note_event(c, vi);
        return 1;
    }
    v.left_mix = lm;
    if (two) v.right_mix = rm;
    return 0;
}

// Counterpart of recompute_envelope for the modulation envelope, with the same sustain rules. It
// never frees the voice: 1 only means that no stage is left to run.
int recompute_modulation_envelope(mldn_struct* c, int vi) {
    playmidi_module* p = c->playmidi;
    if (!p->opt_mod_envelope) return 0;
    synth_voice& v = p->voice[vi];
    const sample& s = *v.sample;
    int st = v.modenv_stage;
    if (st > 5 || (st > 2 && v.modenv_volume <= 0)) return 1;
    if (st == 3 && (s.modes & smode_envelope) && (v.status & (VOICE_ON | VOICE_SUSTAINED))) {
        const int32_t mst = c->mix->min_sustain_time;
        if (mst <= 0) {
            v.modenv_increment = 0;
            return 0;
        }
        if (v.status != VOICE_SUSTAINED || !(s.modes & smode_looping) ||
            v.sample_offset < static_cast<int64_t>(s.loop_start)) {
            v.modenv_target = v.modenv_volume;
            v.modenv_increment = 1;
            return 0;
        }
        if (mst != 1) {
            const int rate = c->output->play_mode->rate;
            double slowest = static_cast<double>(p->control_ratio) * -ENV_MAX * 1000.0 / (static_cast<double>(mst) * rate);
            int32_t i = static_cast<int32_t>(std::max(-static_cast<double>(s.modenv_rate[2]), slowest));
            v.modenv_increment = i == 0 ? -1 : i;
            v.modenv_target = 0;
            return 0;
        }
    }
    // Stages without any distance to cover are passed over in this loop, and it leaves with the
    // first one that has a step to make.
    for (;;) {
        int k = v.modenv_stage;
        if (k > 5) return 1;
        v.modenv_stage = k + 1;
        int32_t L = s.modenv_offset[k];
        double R = s.modenv_rate[k];
        if (v.modenv_volume == L || (k > 2 && v.modenv_volume < L)) {
            if (v.modenv_stage > 5) return 1;
            continue;
        }
        // Here the sample's own rate is compared, before key, velocity and controller scaling;
        // next_stage compares the scaled rate.
        if (k < 2 && R > ENV_MAX) {
            v.modenv_volume = L;
            continue;
        }
        int Q = stage_controller(p, v, k);
        if (!is_drum(p, v.channel) && s.modenv_keyf[k]) R *= std::exp2((v.note - 60) * s.modenv_keyf[k] / 1200.0);
        if (s.modenv_velf[k]) R *= std::exp2((v.velocity - s.modenv_velf_base) * s.modenv_velf[k] / 1200.0);
        if (k > 2 && s.modenv_offset[0] != 0) R *= static_cast<double>(v.modenv_volume) / s.modenv_offset[0];
        const bool rising = L > v.modenv_volume;
        if (Q != -1) R *= rising ? sc_eg_attack_table[Q & 0x7f] : (k > 2 ? sc_eg_release_table : sc_eg_decay_table)[Q & 0x7f];
        v.modenv_target = L;
        v.modenv_increment = stage_increment(R, v.modenv_volume, L, rising);
        return 0;
    }
}

// Turns the envelope into a level, through the convex table in the first stage and as a linear
// fraction of the top level afterwards, then updates the filter and pitch that depend on it.
int apply_modulation_envelope(mldn_struct* c, int vi) {
    playmidi_module* p = c->playmidi;
    if (!p->opt_mod_envelope) return 0;
    synth_voice& v = p->voice[vi];
    if (v.sample->modes & smode_envelope) {
        if (v.modenv_stage < 2)
            v.modenv_level = convex_vol_table[std::clamp(v.modenv_volume >> 20, 0, 1023)];
        else
            v.modenv_level = v.modenv_volume / 1073741823.0;
    }
    recompute_voice_filter(c, vi);
    if (!(v.porta_control_ratio && v.porta_control_counter == 0)) recompute_freq(c, vi);
    return 0;
}

// One control period of a voice's envelope, tremolo and modulation
// envelope; 1 when the voice ended.
int update_signal(mldn_struct* c, int vi) {
    synth_voice& v = c->playmidi->voice[vi];
    // The amplitude envelope goes first because it can free the voice, and nothing after it may
    // then run. The gains are computed last, so they use this period's level and tremolo.
    if (v.envelope_increment && update_envelope(c, vi)) return 1;
    if (v.tremolo_phase_increment) update_tremolo(c, vi);
    if (c->playmidi->opt_mod_envelope) update_modulation_envelope(c, vi);
    return apply_envelope_to_amp(c, vi);
}

// Keeps tremolo and modulation envelope running, with their own delays, while the amplitude
// envelope and the mixer gains stay as they are.
void advance_delayed_voice(mldn_struct* c, int vi) {
    synth_voice& v = c->playmidi->voice[vi];
    if (v.tremolo_phase_increment) update_tremolo(c, vi);
    if (c->playmidi->opt_mod_envelope) update_modulation_envelope(c, vi);
}
