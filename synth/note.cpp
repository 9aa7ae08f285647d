// Note on and note off: choosing samples, starting and releasing voices.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "core/common.h"
#include "core/controls.h"
#include "core/main_module.h"
#include "input/readmidi.h"
#include "instruments/instrum.h"
#include "instruments/instrument.h"
#include "output/output.h"
#include "synth/player.h"
#include "synth/playmidi.h"
#include "synth/recache.h"
#include "core/tables.h"

namespace {

// drum_channels is a bit mask with one bit per channel, so a channel can turn into a drum channel
// and back while playing.
bool is_drum(const playmidi_module* p, int ch) { return (p->drum_channels >> ch) & 1; }

// The key a voice is filed under. start_note, note_on and note_off all take it from here, so a
// release finds the voices its note started. Drum keys are never transposed, since the key picks
// the drum. A melodic key wraps round: key 120 with a shift of 12 gives 132 & 0x7f = 4.
int sounding_key(const playmidi_module* p, const midi_event* e) {
    if (is_drum(p, e->channel)) return e->a;
    return (e->a + p->note_key_offset + p->channel[e->channel].key_shift) & 0x7f;
}

// The note frequency of a key by the channel's temperament.
int32_t tempered_frequency(mldn_struct* c, int ch, int note) {
    playmidi_module* p = c->playmidi;
    const int ft = p->current_freq_table;
    // Pure intonation wins over temperament control. A key_signature above 7 reads the tables 12
    // places further on, so current_freq_table 3 then means table 15.
    if (p->opt_pure_intonation) return freq_table_pureint[ft + (p->key_signature > 7 ? 12 : 0)][note];
    if (!p->opt_temper_control) return freq_table[note];
    return temperament_frequency(c, ch, note);
}

// A sample's scale tuning spreads its keys by scale_tuning cents each around
// its root key, which keeps its own pitch.
int32_t scale_by_tuning(int32_t f, int key, const sample* s) {
    if (s->scale_tuning == 100) return f;
    // f already holds 100 cents per key, so only the difference from 100 is applied. With tuning
    // 50, root 60 and key 72 the exponent is 12 * -50 / 1200 = -0.5, half an octave down; at the
    // root it is 0 and f stays. The 0.5 rounds to nearest.
    double v = f * std::exp2((key - s->scale_root) * (s->scale_tuning - 100) / 1200.0) + 0.5;
    // Converting a double beyond the int32 range is undefined in C++, so the value is capped
    // first.
    return v > 2147483647.0 ? 2147483647 : static_cast<int32_t>(v);
}

// Takes one voice for each sample whose key and velocity ranges both hold the note, so layered
// samples sound together, and lists them in vlist, which needs room for MAX_SAMPLES_PER_NOTE
// entries. Returns how many were listed; the voices are set up further by start_note.
int select_play_sample(mldn_struct* c, sample* sp, int nsp, int note, int* vlist, midi_event* e) {
    playmidi_module* p = c->playmidi;
    const channel_state& cs = p->channel[e->channel];
    int32_t f0 = tempered_frequency(c, e->channel, note);
    // Two frequencies run side by side: f0 becomes the pitch that is played, while g0 is compared
    // with the samples' ranges and root frequencies.
    int32_t g0 = (p->opt_temper_control && cs.temper_type == 0)
                     ? freq_table_tuning[cs.rpn_map[RPN_ADDR_TUNING_PROGRAM] & 0x7f][note]
                     : freq_table[note];
    int nv = 0;
    int nearest = -1;
    int64_t nearest_diff = INT64_MAX;
    int32_t nearest_f = f0;
    for (int i = 0; i < nsp && nv < MAX_SAMPLES_PER_NOTE; i++) {
        sample* s = &sp[i];
        // Key ranges are ranges of keys: the scale tuning changes the pitch
        // a key plays, not which sample serves it.
        int32_t f = scale_by_tuning(f0, note, s);
        int32_t g = g0;
        if (s->low_freq <= g && g <= s->high_freq && s->low_velocity <= e->b && e->b <= s->high_velocity) {
            int j = find_voice(c, e);
            synth_voice& v = p->voice[j];
            v.orig_frequency = f;
            v.sample = s;
            v.status = VOICE_ON;
            vlist[nv++] = j;
        }
        // Widened to 64 bits before subtracting so that the difference cannot overflow. The strict
        // comparison below keeps the earliest sample when two are equally near.
        int64_t d = std::llabs(static_cast<int64_t>(s->root_freq) - g);
        if (d < nearest_diff) {
            nearest_diff = d;
            nearest = i;
            nearest_f = f;
        }
    }
    // No range matched: the sample with the nearest root frequency plays instead, whatever its
    // velocity range. With nsp of 0 nearest is still -1 and the note gets no voice.
    if (nv == 0 && nearest >= 0) {
        int j = find_voice(c, e);
        synth_voice& v = p->voice[j];
        v.orig_frequency = nearest_f;
        v.sample = &sp[nearest];
        v.status = VOICE_ON;
        vlist[nv++] = j;
    }
    return nv;
}

}  // namespace

// Picks the note's samples from the special patch, the melodic instrument or the drum set, in that
// order of precedence, and fills vlist with the voices taken. A result of 0 means nothing can
// sound, and vlist then holds nothing usable.
int find_samples(mldn_struct* c, midi_event* e, int* vlist) {
    playmidi_module* p = c->playmidi;
    instrum_module* im = c->instrum;
    const int ch = e->channel;
    channel_state& cs = p->channel[ch];
    int nv;
    if (cs.special_sample > 0) {
        special_patch* s = im->special_patches[cs.special_sample];
        if (s == nullptr) {
            cmsg(c, msg_warning, level_normal, "Strange: Special patch %d is not installed", cs.special_sample);
            return 0;
        }
        int note = std::clamp(e->a + cs.key_shift + p->note_key_offset + p->opt_key_adjust, 0, 127);
        return select_play_sample(c, s->samples, s->sample_count, note, vlist, e);
    }
    if (!is_drum(p, ch)) {
        instrument* ip;
        if (cs.program < 0) {
            ip = im->default_instrument;
            if (ip == nullptr) return 0;
        } else {
            // Copies, because instrument_map rewrites both through the pointers and the channel
            // must keep the bank and program it was given.
            int bank = cs.bank, prog = cs.program;
            im->instrument_map(c, cs.map_id, &bank, &prog);
            ip = play_midi_load_instrument(c, 0, bank, prog);
            if (ip == nullptr) return 0;
        }
        int note = e->a + cs.key_shift + p->note_key_offset + p->opt_key_adjust;
        // A fixed note on the first sample replaces the whole sum, transposition included, and
        // holds for all samples of the instrument.
        if (ip->sample_count > 0 && ip->samples[0].fixed_note) note = ip->samples[0].fixed_note;
        nv = select_play_sample(c, ip->samples, ip->sample_count, std::clamp(note, 0, 127), vlist, e);
    } else {
        int bank = cs.bank, note = e->a;
        im->instrument_map(c, cs.map_id, &bank, &note);
        instrument* ip = play_midi_load_instrument(c, 1, bank, note);
        if (ip == nullptr || ip->sample_count <= 0) return 0;
        if (ip->type == instrument_gus && ip->sample_count != 1)
            cmsg(c, msg_warning, level_normal, "Strange: percussion instrument with %d samples!", ip->sample_count);
        if (ip->samples[0].fixed_note) note = ip->samples[0].fixed_note;
        // Outside SoundFonts a drum is its first sample: no range check, and the pitch comes
        // straight from freq_table, without temperament or scale tuning.
        if (ip->type != instrument_soundfont) {
            int j = find_voice(c, e);
            synth_voice& v = p->voice[j];
            v.orig_frequency = freq_table[note & 0x7f];
            v.sample = &ip->samples[0];
            v.status = VOICE_ON;
            vlist[0] = j;
            nv = 1;
        } else {
            nv = select_play_sample(c, ip->samples, ip->sample_count, note & 0x7f, vlist, e);
        }
    }
    if (!p->prescanning) {
        // Notes the prescan found worth it play a copy resampled in advance;
        // a gliding channel changes pitch all the time and plays live.
        const bool use_cache = !p->opt_realtime_load && c->recache->cache_size > 0 && !cs.portamento &&
                               !current_song_is_module(c);
        const int key = sounding_key(p, e);
        for (int i = 0; i < nv; i++) {
            synth_voice& v = p->voice[vlist[i]];
            resample_cache_entry* entry = use_cache ? c->recache->resamp_cache_fetch(c, v.sample, key) : nullptr;
            // Stored even when null, or a reused voice would keep the entry of its earlier note;
            // samples_ahead in the mixer also reads this field to decide how the voice is
            // filtered.
            v.cache = entry;
            // From here on the voice's sample is the cached copy, so start_note reads loop points,
            // modes and envelope data from it.
            if (entry != nullptr) v.sample = entry->resampled;
        }
    }
    return nv;
}

// Adds up pan positions as offsets from the centre, 64. For layered samples the channel sets the
// middle and each sample keeps its distance from their average: pans 30 and 90 average 60, so on a
// channel at 74 they land at 10 + 64 - 30 = 44 and 10 + 64 + 30 = 104.
int get_panning(mldn_struct* c, int ch, int note, int v) {
    playmidi_module* p = c->playmidi;
    const channel_state& cs = p->channel[ch];
    const synth_voice& vp = p->voice[v];
    int pan = cs.panning == -1 ? 0 : cs.panning - 64;
    const drum_part* dp = (is_drum(p, ch) && note >= 0 && note < 128) ? cs.drums[note] : nullptr;
    // 0xff marks a drum without a pan of its own.
    bool drum_pan = dp != nullptr && dp->pan != 0xff;
    if (vp.sample_panning_average == -1) {
        pan += drum_pan ? dp->pan : vp.sample->panning;
    } else {
        if (drum_pan) pan += dp->pan - 64;
        pan += 64 + (vp.sample->panning - vp.sample_panning_average);
    }
    return std::clamp(pan, 0, 127);
}

namespace {

// Must run before start_note, whose get_panning call reads the average. A single voice gets -1,
// which tells get_panning to use the sample's own pan.
void calc_sample_panning_average(mldn_struct* c, int nv, const int* vlist) {
    playmidi_module* p = c->playmidi;
    if (nv == 0) return;
    if (nv == 1) {
        p->voice[vlist[0]].sample_panning_average = -1;
        return;
    }
    int sum = 0;
    for (int i = 0; i < nv; i++) sum += p->voice[vlist[i]].sample->panning;
    for (int i = 0; i < nv; i++) p->voice[vlist[i]].sample_panning_average = sum / nv;
}

void recompute_bank_parameter(mldn_struct* c, int ch, int) {
    playmidi_module* p = c->playmidi;
    channel_state& cs = p->channel[ch];
    if (is_drum(p, ch) || cs.special_sample > 0 || cs.program < 0) return;
    tone_bank* b = c->instrum->tonebank[cs.bank & 0x7f];
    // Bank 0 stands in for a bank that is not there.
    if (b == nullptr) b = c->instrum->tonebank[0];
    cs.legato = b->tone[cs.program & 0x7f].legato;
}

void recompute_channel_filter(mldn_struct* c, midi_event* e) {
    playmidi_module* p = c->playmidi;
    channel_state& cs = p->channel[e->channel];
    if (cs.special_sample > 0) return;
    double coef = 1.0, reso = 0.0;
    if (cs.soft_pedal >= 64) {
        int key = sounding_key(p, e);
        // The pedal works from 64 up: at 64 the factor is still 1.0, at 127 it reaches 0.75 for
        // keys below 50 and 0.8 for the others.
        coef = 1.0 - (cs.soft_pedal - 64) * (key < 50 ? 0.25 : 0.2) / 63.0;
    }
    if (!is_drum(p, e->channel)) {
        // Eight steps of brightness multiply the cutoff by 1.26, so 24 steps about double it.
        // Drums skip this and follow the soft pedal alone.
        coef *= std::pow(1.26, cs.brightness * 0.125);
        reso = cs.harmonic_content * 0.5;
    }
    cs.cutoff_factor = coef;
    cs.resonance_dB = reso;
}

}  // namespace

// Sets up voice i from its sample and the channel's state. find_samples must have set the voice's
// sample, and calc_sample_panning_average its average. vid is shared by the voices of one note;
// cnt is the number of voices still to start after this one.
void start_note(mldn_struct* c, midi_event* e, int i, int vid, int cnt) {
    playmidi_module* p = c->playmidi;
    const int ch = e->channel;
    channel_state& cs = p->channel[ch];
    synth_voice& v = p->voice[i];
    const int note = sounding_key(p, e);
    v.status = VOICE_ON;
    v.channel = static_cast<uint8_t>(ch);
    v.note = static_cast<uint8_t>(note);
    v.velocity = e->b;
    v.chorus_link = static_cast<uint8_t>(i);
    v.newest_of_key = 1;
    sample* sp = v.sample;

    v.sample_offset = 0;
    if (cs.special_sample > 0) {
        if (special_patch* s = c->instrum->special_patches[cs.special_sample]) {
            // Widened before the shift, as the offset is compared with loop and length values that
            // carry FRACTION_BITS fraction bits.
            int64_t ofs = static_cast<int64_t>(s->sample_offset) << FRACTION_BITS;
            if (sp->modes & smode_looping) {
                // A looped sample can still sound from its loop when the offset lies past the end
                // of it; an unlooped one has nothing left to play, so its voice is given back.
                if (ofs > sp->loop_end) ofs = sp->loop_start;
            } else if (ofs > sp->data_length) {
                free_voice(c, i);
                return;
            }
            v.sample_offset = ofs;
        }
    }
    v.sample_increment = 0;
    v.modulation_wheel = cs.mod_wheel;
    // Counted in output samples: mix_voice uses it up block by block and starts the sound partway
    // into the block where it runs out.
    v.delay = sp->envelope_delay;
    v.modenv_delay = sp->modenv_delay;
    v.tremolo_delay = sp->tremolo_delay;
    v.tremolo_phase_increment = sp->tremolo_phase_increment;
    v.tremolo_sweep = sp->tremolo_sweep_increment;
    v.tremolo_depth = sp->tremolo_depth;
    v.vibrato_sweep = sp->vibrato_sweep_increment;
    v.voice_id = vid;
    v.tremolo_phase = v.tremolo_sweep_position = v.vibrato_sweep_position = 0;
    v.mixed_count = 0;
    v.filter = voice_filter{};
    if (p->opt_voice_lpf && sp->cutoff_freq) {
        v.filter.orig_cutoff_freq = static_cast<int16_t>(std::min<int32_t>(sp->cutoff_freq, 32767));
        v.filter.orig_reso_dB = sp->resonance / 10.0;
    } else {
        // -1 switches the filter off; samples_ahead tests for this value.
        v.filter.cutoff_freq = -1;
    }
    if (p->opt_nrpn_vibrato) {
        v.vibrato_control_ratio = sp->vibrato_control_ratio;
        // The channel's offset may be negative, so the sum is held at 0 or above.
        if (cs.vibrato_ratio) v.vibrato_control_ratio = std::max(0, sp->vibrato_control_ratio + cs.vibrato_ratio);
        v.vibrato_depth = std::clamp(sp->vibrato_depth + cs.vibrato_depth, -255, 255);
        v.vibrato_delay = sp->vibrato_delay + cs.vibrato_delay;
    } else {
        v.vibrato_control_ratio = sp->vibrato_control_ratio;
        v.vibrato_depth = sp->vibrato_depth;
        v.vibrato_delay = sp->vibrato_delay;
    }
    v.orig_vibrato_control_ratio = sp->vibrato_control_ratio;
    v.vibrato_phase = 0;
    v.vibrato_control_counter = 0;
    for (int32_t& x : v.vibrato_sample_increment) x = 0;
    v.panning = get_panning(c, ch, note, i);
    v.porta_control_counter = 0;
    v.porta_control_ratio = 0;
    v.porta_pb = 0;

    bool glide;
    // legato_flag is set at the end of note_on and cleared by note_off, so it is still set here
    // when the new note overlaps the one before.
    if (cs.legato && cs.legato_flag) {
        update_legato_controls(c, ch);
        glide = cs.porta_control_ratio != 0;
    } else if (cs.portamento) {
        if (cs.porta_control_ratio == 0) update_portamento_controls(c, ch);
        glide = cs.porta_control_ratio != 0;
    } else {
        glide = cs.porta_control_ratio != 0;
    }
    if (glide) {
        // -1 means there is no earlier note to glide from: this one records its own key and starts
        // on pitch.
        if (cs.last_note_fine == -1) {
            cs.last_note_fine = note * 256;
            cs.porta_control_ratio = 0;
        } else {
            v.porta_control_ratio = cs.porta_control_ratio;
            v.porta_dpb = cs.porta_dpb;
            // The starting distance in 1/256 of a key: gliding from key 60 to 64 gives (60 - 64) *
            // 256 = -1024, four keys below the target.
            v.porta_pb = cs.last_note_fine - note * 256;
            if (v.porta_pb == 0) v.porta_control_ratio = 0;
        }
    }
    // Only the last voice of the note moves the starting point; done earlier, the remaining layers
    // would see a distance of 0 and not glide.
    if (cnt == 0) cs.last_note_fine = note * 256;

    recompute_amp(c, i);
    if (sp->modes & smode_envelope) {
        v.envelope_stage = 0;
        v.envelope_volume = 0;
        // At 0, mix_signal calls update_signal before the first sample it mixes.
        v.control_counter = 0;
        recompute_envelope(c, i);
        apply_envelope_to_amp(c, i);
        v.modenv_stage = 0;
        v.modenv_volume = 0;
        recompute_modulation_envelope(c, i);
        apply_modulation_envelope(c, i);
    } else {
        // With no envelope step, and no tremolo either, mix_voice takes the simpler mix_fixed
        // path.
        v.envelope_increment = 0;
        v.modenv_increment = 0;
        apply_envelope_to_amp(c, i);
        apply_modulation_envelope(c, i);
    }
    recompute_freq(c, i);
    recompute_voice_filter(c, i);
    v.timeout = -1;
    if (!p->prescanning) ctl_note_event(c, i);
}

namespace {

void set_voice_timeout(mldn_struct* c, int i, int ch, int note) {
    playmidi_module* p = c->playmidi;
    const channel_state& cs = p->channel[ch];
    if (cs.special_sample > 0) return;
    tone_bank_element* elm;
    if (is_drum(p, ch)) {
        tone_bank* b = c->instrum->drumset[cs.bank & 0x7f];
        if (b == nullptr) b = c->instrum->drumset[0];
        elm = &b->tone[note & 0x7f];
    } else {
        if (cs.program < 0) return;
        tone_bank* b = c->instrum->tonebank[cs.bank & 0x7f];
        if (b == nullptr) b = c->instrum->tonebank[0];
        elm = &b->tone[cs.program & 0x7f];
    }
    if (elm->timeout > 0) {
        // The deadline is an absolute sample position: a timeout of 2 at rate 44100, ratio 1 and
        // current sample 100000 gives 188200. A timeout of 0 or less leaves the -1 from start_note
        // in place.
        double t = elm->timeout * static_cast<double>(c->output->play_mode->rate) * p->midi_time_ratio +
                   p->current_sample;
        p->voice[i].timeout = t > 2147483647.0 ? 2147483647 : static_cast<int32_t>(t);
    }
}

// With the sustain pedal down the voice keeps sounding as VOICE_SUSTAINED, perhaps with a
// deadline; otherwise it is released at once.
void release_or_sustain(mldn_struct* c, int i) {
    playmidi_module* p = c->playmidi;
    synth_voice& v = p->voice[i];
    if (!p->channel[v.channel].sustain) {
        finish_note(c, i);
    } else {
        v.status = VOICE_SUSTAINED;
        set_voice_timeout(c, i, v.channel, v.note);
        ctl_note_event(c, i);
    }
}

}  // namespace

void note_on(mldn_struct* c, midi_event* e) {
    playmidi_module* p = c->playmidi;
    int vlist[MAX_SAMPLES_PER_NOTE];
    int nv = find_samples(c, e, vlist);
    // Notes of module samples (special patches) are left out of the count:
    // a module brings its own instruments.
    if (!p->prescanning && c->melodune_main != nullptr && p->channel[e->channel].special_sample <= 0) {
        if (nv == 0)
            c->melodune_main->notes_without_instrument++;
        else
            c->melodune_main->notes_sounded++;
    }
    if (nv == 0) return;
    const int ch = e->channel;
    channel_state& cs = p->channel[ch];
    const int note = sounding_key(p, e);
    // One id for all voices of this note, so that note_off releases them together and leaves other
    // notes on the same key alone.
    int vid = new_vidq(c, ch, note);
    recompute_bank_parameter(c, ch, note);
    recompute_channel_filter(c, e);
    calc_sample_panning_average(c, nv, vlist);
    for (int i = 0; i < nv; i++) {
        int v = vlist[i];
        drum_part* dp = is_drum(p, ch) ? cs.drums[e->a & 0x7f] : nullptr;
        // Drawn before start_note, which computes the voice's pan, and drawn anew for each voice.
        // A drum's own random pan goes before the channel's.
        if (dp != nullptr && dp->random_pan) {
            dp->pan = static_cast<uint8_t>(int_rand(c, 128));
        } else if (cs.random_pan) {
            cs.panning = int_rand(c, 128);
            ctl_mode_event(c, ce_panning, 1, ch, cs.panning);
        }
        start_note(c, e, v, vid, nv - i - 1);
        synth_voice& vp = p->voice[v];
        // Starting from 0 makes the mixer glide the first gain in over about 0.5 ms. At rate 44100
        // that is 22 samples: a target of 2200 gives a step of 100 and an offset of -2100, so the
        // gains run 100, 200 and so on to 2200.
        vp.old_left_mix = vp.old_right_mix = vp.left_mix_offset = vp.right_mix_offset = 0;
        vp.left_mix_inc = vp.right_mix_inc = 0;
        if (p->opt_surround_chorus) new_chorus_voice_alternate(c, v, 0);
    }
    cs.legato_flag = 1;
}

void note_off(mldn_struct* c, midi_event* e) {
    playmidi_module* p = c->playmidi;
    const int ch = e->channel;
    channel_state& cs = p->channel[ch];
    const int note = sounding_key(p, e);
    if (is_drum(p, ch)) {
        const drum_part* dp = cs.drums[e->a & 0x7f];
        // A drum that ignores note off plays to its end, except a looped one, which would not end
        // by itself and so is released like other notes.
        if (dp != nullptr && !dp->rx_note_off) {
            tone_bank* b = c->instrum->drumset[cs.bank & 0x7f];
            if (b == nullptr) b = c->instrum->drumset[0];
            instrument* ip = b->tone[e->a & 0x7f].instrument;
            if (ip == nullptr || is_magic_instrument(ip) || ip->sample_count <= 0 ||
                !(ip->samples[0].modes & smode_looping))
                return;
        }
    }
    int vid = last_vidq(c, ch, note);
    // No id is waiting for this key, so there is nothing to release.
    if (vid == -1) return;
    for (int i = 0; i < p->upper_voices; i++) {
        const synth_voice& v = p->voice[i];
        if (v.status == VOICE_ON && v.channel == ch && v.note == note && v.voice_id == vid) release_or_sustain(c, i);
    }
    cs.legato_flag = 0;
}

void all_notes_off(mldn_struct* c, int ch) {
    playmidi_module* p = c->playmidi;
    cmsg(c, msg_info, level_detail, "All notes off on channel %d", ch);
    for (int i = 0; i < p->upper_voices; i++)
        if (p->voice[i].status == VOICE_ON && p->voice[i].channel == ch) release_or_sustain(c, i);
    // Empties the id queues of all keys, so a late note off cannot match a note already released
    // here.
    for (int k = 0; k < 128; k++) p->vidq_head[ch][k] = p->vidq_tail[ch][k] = 0;
}

void all_sounds_off(mldn_struct* c, int ch) {
    playmidi_module* p = c->playmidi;
    // Unlike all_notes_off this ignores the sustain pedal and takes released and sustained voices
    // too. Voices in VOICE_DIE are skipped, as mix_voice is about to fade them out and free them.
    for (int i = 0; i < p->upper_voices; i++)
        if (p->voice[i].channel == ch && (p->voice[i].status & ~(VOICE_FREE | VOICE_DIE))) kill_note(c, i);
    for (int k = 0; k < 128; k++) p->vidq_head[ch][k] = p->vidq_tail[ch][k] = 0;
}

void finish_note(mldn_struct* c, int i) {
    playmidi_module* p = c->playmidi;
    synth_voice& v = p->voice[i];
    if (v.sample->modes & smode_envelope) {
        v.status = VOICE_OFF;
        // Stage 3 is the release. It is set before recompute_envelope, which works from the
        // current stage.
        v.envelope_stage = 3;
        recompute_envelope(c, i);
        v.modenv_stage = 3;
        recompute_modulation_envelope(c, i);
        apply_modulation_envelope(c, i);
        apply_envelope_to_amp(c, i);
        ctl_note_event(c, i);
    } else if (current_pcm_mode(c) != 0) {
        // Without an envelope there is no release to play, so in a PCM mode the voice ends here;
        // otherwise it is only marked off, once, and its sample plays on.
        free_voice(c, i);
        ctl_note_event(c, i);
    } else if (v.status != VOICE_OFF) {
        v.status = VOICE_OFF;
        ctl_note_event(c, i);
    }
}

void set_envelope_time(mldn_struct* c, int ch, int val, int stage) {
    val &= 0x7f;
    const char* name = stage == 0 ? "Attack" : stage == 2 ? "Decay" : stage == 3 ? "Release" : "?";
    cmsg(c, msg_info, level_verbose, "%s Time (CH:%d VALUE:%d)", name, ch, val);
    // The check keeps the index inside the array; a stage outside it is logged but not stored.
    if (stage >= 0 && stage < 6) c->playmidi->channel[ch].envelope_rate_offsets[stage] = val;
}
