// Surround chorus and doubled voices: a note's voice gets a partner, a copy
// slightly detuned when asked, delayed by a few milliseconds and panned to
// the other side, so that the note sounds wide.
#include "synth/surround.h"

#include <cmath>
#include <cstdlib>

#include "core/common.h"
#include "output/output.h"
#include "synth/player.h"
#include "synth/playmidi.h"
#include "synth/reverb.h"
#include "core/tables.h"

namespace {

// drum_channels holds one bit for each channel, so channel 9 is tested through bit 9.
bool is_drum(const playmidi_module* p, int ch) { return (p->drum_channels >> ch) & 1; }

bool stereo_output(mldn_struct* c) { return !(c->output->play_mode->encoding & PE_MONO); }

// The key's pitch in Hz, in single precision as the pitch tables hold it.
float key_frequency(int note) { return static_cast<float>(440.0 * std::exp2((note - 69) / 12.0)); }

// Null for a melodic channel, so callers test the pointer before scaling their level by the drum's
// own. The mask keeps the index within 0 to 127.
const drum_part* drum_part_of(const playmidi_module* p, const synth_voice& v) {
    return is_drum(p, v.channel) ? p->channel[v.channel].drums[v.note & 0x7f] : nullptr;
}

// Detunes voice w by level/4 steps of the fine bend table, upwards unless
// that would take the channel's bend past the top; returns whether it did.
bool detune(mldn_struct* c, int w, int level) {
    // Integer division makes levels 0 to 3 give no detune, and the false result then spares the
    // caller a recompute_freq. Level 64 gives 16 steps, a factor of 2^(16/3072) or about 6 cents.
    playmidi_module* p = c->playmidi;
    synth_voice& v = p->voice[w];
    const int steps = level / 4;
    if (steps == 0) return false;
    const int idx = std::abs(steps) & 0xff;
    double f = v.orig_frequency;
    if (p->channel[v.channel].pitchbend + steps <= 0x1fff)
        f *= bend_fine[idx];
    else
        f /= bend_fine[idx];
    // Converting a double beyond the int32_t range is undefined, so the frequency is capped first.
    v.orig_frequency = f > 2147483647.0 ? 2147483647 : static_cast<int32_t>(f);
    // A cache pointer carried over from the old frequency must not stay with the new one.
    v.cache = nullptr;
    return true;
}

// The envelope is applied on top of the amplitude just computed, so the order matters. Callers set
// velocity and panning before this.
void reamp(mldn_struct* c, int v) {
    recompute_amp(c, v);
    apply_envelope_to_amp(c, v);
}

// Truncates: 0.003 s at 44100 Hz is 132.3 and becomes 132 samples.
int32_t seconds_to_samples(mldn_struct* c, double d) { return static_cast<int32_t>(d * c->output->play_mode->rate); }

}  // namespace

// Halves the work of one note between voice v and a copy. With no voice to be had it returns
// before touching v, so the note simply stays single at its full velocity.
void new_chorus_voice_alternate(mldn_struct* c, int v, int level) {
    playmidi_module* p = c->playmidi;
    const int w = find_free_voice(c);
    if (w == -1) return;
    p->voice[w] = p->voice[v];
    const int ch = p->voice[v].channel;
    const int note = p->voice[v].note;
    // A drum scales the level by its own setting: level 64 with a chorus_level of 64 gives 32.
    if (const drum_part* dp = drum_part_of(p, p->voice[v])) level = static_cast<int>(level * (dp->chorus_level / 127.0));
    int pan = p->voice[v].panning;
    // Keeps the spread below, pan - 1, from going negative.
    if (pan == 0) pan = 1;

    // Roles go by index, not by which voice is the copy: the higher one is detuned and moves
    // right. The two are still identical here, so either may take either role.
    const int first = v < w ? v : w, second = v < w ? w : v;
    synth_voice& a = p->voice[first];
    synth_voice& b = p->voice[second];
    // Both voices drop to 0.7, as together they are louder than one: 127 becomes 88.
    const uint8_t vel = static_cast<uint8_t>(a.velocity * 0.7);
    a.velocity = b.velocity = vel;
    a.chorus_link = static_cast<uint8_t>(second);
    b.chorus_link = static_cast<uint8_t>(first);
    const bool detuned = detune(c, second, level);

    // About 3 ms; on a melodic note the delay avoids half a cycle of the
    // note, where the two voices would cancel.
    double d = 0.003;
    if (!is_drum(p, ch) && !current_song_is_module(c)) {
        // Note 52 is 164.8 Hz, so 3 ms spans 0.494 cycles; that is pulled down to 0.4 cycles, or
        // 2.43 ms. Note 53 spans 0.524 and is pushed up to 0.6, or 3.44 ms. Note 69 spans 1.32 and
        // keeps 3 ms.
        const double f = key_frequency(note);
        const double n = 0.003 * f;
        const double whole = std::floor(n), frac = n - whole;
        bool adjusted = true;
        if (frac > 0.4 && frac < 0.5)
            d = (whole + 0.4) / f;
        else if (frac >= 0.5 && frac < 0.6)
            d = (whole + 0.6) / f;
        else
            adjusted = false;
        if (adjusted && (c->output->play_mode->encoding & ~PE_MONO))
            d += (0.5 - frac) * (1.0 - std::abs(64 - pan) / 63.0) / f;
    }
    const int32_t delay = seconds_to_samples(c, d);

    if (stereo_output(c)) {
        // Both voices move by the same amount, limited by the nearer edge: pan 20 gives 1 and 39,
        // pan 64 gives 1 and 127, pan 100 gives 73 and 127.
        int spread = pan <= 63 ? pan - 1 : 63;
        if (pan + spread > 127) spread = 127 - pan;
        const bool was_center = a.panned == PANNED_CENTER;
        a.panning -= spread;
        b.panning += spread;
        // A centred note has no side to favour, so chance picks the late voice. Otherwise the
        // voice nearer the note's own side sounds first, which keeps the note's apparent
        // direction.
        if (was_center) {
            if (int_rand(c, 2) == 0)
                b.delay += delay;
            else
                a.delay += delay;
        } else if (pan < 64) {
            b.delay += delay;
        } else {
            a.delay += delay;
        }
    } else {
        b.delay += delay;
    }
    reamp(c, first);
    reamp(c, second);
    // Only the detuned voice has a new orig_frequency; the other keeps its pitch.
    if (detuned) recompute_freq(c, second);
}

// Here the copy is the one detuned, moved and delayed, while v only loses velocity. The level is
// taken as given, without the drum scaling of the other doublings.
void new_chorus_voice(mldn_struct* c, int v, int level) {
    playmidi_module* p = c->playmidi;
    const int w = find_free_voice(c);
    if (w == -1) return;
    p->voice[w] = p->voice[v];
    synth_voice& src = p->voice[v];
    synth_voice& cp = p->voice[w];
    // Both factors apply to the original velocity: 100 becomes 70 and 60.
    const uint8_t vel = src.velocity;
    src.velocity = static_cast<uint8_t>(vel * 0.7);
    cp.velocity = static_cast<uint8_t>(vel * 0.6);
    src.chorus_link = static_cast<uint8_t>(w);
    cp.chorus_link = static_cast<uint8_t>(v);
    const bool detuned = detune(c, w, level);
    if (stereo_output(c)) {
        const int pan = cp.panning;
        if (cp.panned == PANNED_CENTER) {
            cp.panning = 44 + int_rand(c, 40);
        } else if (pan < 32) {
            // Notes far to one side are answered from the opposite edge after 20 ms. Those between
            // 32 and 95 get a copy at the edge of their own side after 3 ms.
            cp.panning = 127;
            cp.delay += seconds_to_samples(c, 0.02);
        } else if (pan < 64) {
            cp.panning = 0;
            cp.delay += seconds_to_samples(c, 0.003);
        } else if (pan < 96) {
            cp.panning = 127;
            cp.delay += seconds_to_samples(c, 0.003);
        } else {
            cp.panning = 0;
            cp.delay += seconds_to_samples(c, 0.02);
        }
    }
    reamp(c, v);
    reamp(c, w);
    if (detuned) recompute_freq(c, w);
}

// Adds an echo and leaves v as it was, so only the copy needs its amplitude computed.
void new_delay_voice(mldn_struct* c, int v, int level) {
    playmidi_module* p = c->playmidi;
    if (const drum_part* dp = drum_part_of(p, p->voice[v])) level = static_cast<int>(level * (dp->delay_level / 127.0));
    const delay_status& ds = c->reverb->delay_status;
    const double vel = p->voice[v].velocity * level / 127.0 * ds.level_ratio[0];
    // Tested before a voice is sought, since find_free_voice may cut another note to supply one.
    // Velocity 100 at level 64 with a ratio of 0.5 gives 25 and passes.
    if (vel <= 1.0) return;
    const int w = find_free_voice(c);
    if (w == -1) return;
    p->voice[w] = p->voice[v];
    synth_voice& cp = p->voice[w];
    // The copied link may name the original's partner. A voice linked to itself counts as
    // unpaired, so freeing the echo leaves that pair alone.
    cp.chorus_link = static_cast<uint8_t>(w);
    cp.velocity = static_cast<uint8_t>(vel > 127.0 ? 127 : vel);
    cp.delay += seconds_to_samples(c, ds.time_center / 1000.0);
    reamp(c, w);
}
