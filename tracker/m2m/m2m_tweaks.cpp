// The converter's look at a whole note: a slide that leaves the written
// file's bend range moves the note by whole semitones and its bends the
// other way, and an unlooped sample that runs out of data before its note
// ends gets a note-off where it falls silent.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "instruments/instrum.h"
#include "instruments/instrument.h"
#include "output/output.h"
#include "tracker/m2m/freq.h"
#include "tracker/m2m/m2m.h"

namespace {

// A module pitch-wheel value in the written file's steps, fine tuning in.
int converted_bend(const m2m_module* m, const midi_event* e, int sample) {
    // In the file's default ranges a semitone is 64 wheel steps in the module and about 341 in the
    // output: 64 * 128 / 24 = 341.33, rounded to 341.
    int w = e->a + 128 * e->b;
    return static_cast<int>(std::floor(static_cast<float>((w - 8192) * m->source_bend_range) /
                                           static_cast<float>(m->bend_range) +
                                       0.5)) +
           m->sample_fine_tune[sample];
}

}  // namespace

// Walks the events after the note-on to the note's end, adding up the sample data used under each
// bend and noting the bend extremes. Shift and bend offset are stored per track, the early end per
// channel slot, where m2m_kill_notes_early finds it.
void scan_ahead_for_m2m_tweaks(mldn_struct* c, const midi_event* note_on, int track, int note, int sample) {
    m2m_module* m = c->m2m;
    const freq_module* fq = c->freq;
    const int s = m2m_slot(note_on->channel);
    // Cleared before the early return, so a note without sample data does not inherit the previous
    // note's values.
    m->track_shift[track] = 0;
    m->track_bend_offset[track] = 0;
    m->early_end_time[s] = 0;
    const special_patch* sp = c->instrum->special_patches[sample & 0xFF];
    if (sp == nullptr || sp->samples == nullptr) return;
    const ::sample& S = sp->samples[0];
    const double len = S.data_length >> FRACTION_BITS;
    const int key = note_on->a;
    const double rate = c->output->play_mode != nullptr && c->output->play_mode->rate > 0 ? c->output->play_mode->rate : 44100;
    auto frequency = [&](int bend) {
        // Equal temperament, the factor being ln(2)/12: key 69 without bend gives 13.75 * 2^5 =
        // 440 Hz.
        return 13.75 * std::exp((static_cast<float>(m->semitones_per_step * bend) + key - 9) * 0.0577622652);
    };
    int bend = 0;
    double freq = fq->pitch_freq_table[key < FREQ_PITCHES ? key : FREQ_PITCHES - 1];
    // A wheel event directly before the note-on sets the starting bend; the pointer test keeps the
    // look back inside the array.
    if (m->events != nullptr && note_on > m->events && note_on[-1].type == ME_PITCHWHEEL &&
        note_on[-1].channel == note_on->channel) {
        bend = converted_bend(m, &note_on[-1], sample);
        freq = frequency(bend);
    }
    int lo = std::min(bend, 0), hi = std::max(bend, 0);
    // Sample frames used per output frame; at the table's pitch 36 the data runs at its own sample
    // rate.
    auto step_of = [&](double f) { return f * S.sample_rate / (fq->pitch_freq_table[36] * rate); };
    double step = step_of(freq);
    double position = 0;
    double run_out = -1;
    double start = note_on->time;
    auto segment = [&](double end) {
        double length = end - start;
        double played = length * step;
        position += played;
        // Interpolates back to the moment the data ended. From 1000 to 2000 at step 0.5 with 400
        // frames of data, 500 are played, 100 too many, so run_out is 2000 - 100 / 500 * 1000 =
        // 1800.
        if (run_out < 0 && position > len && played > 0) run_out = std::floor(end - (position - len) / played * length + 0.5);
        start = end;
    };
    for (const midi_event* e = note_on + 1; e->type != ME_EOT; e++) {
        if (e->channel != note_on->channel) continue;
        if (e->type == ME_PITCHWHEEL) {
            segment(e->time);
            bend = converted_bend(m, e, sample);
            lo = std::min(lo, bend);
            hi = std::max(hi, bend);
            step = step_of(frequency(bend));
        } else if (e->type == ME_ALL_NOTES_OFF || (e->type == ME_NOTEOFF && e->a == key)) {
            segment(e->time);
            break;
        }
    }

    int up = 0, up_offset = 0, down = 0, down_offset = 0;
    if (hi > 8191) {
        // Rounded up so the peak fits: hi = 9000 is 809 steps over, 2.37 semitones, so up is 3,
        // the offset -1023 and the peak 7977.
        up = static_cast<int>(std::ceil(m->semitones_per_step * (hi - 8191)));
        up_offset = static_cast<int>(-up * m->steps_per_semitone);
    }
    if (lo < -8191) {
        down = static_cast<int>(std::floor(m->semitones_per_step * (lo + 8191)));
        down_offset = static_cast<int>(-down * m->steps_per_semitone);
    }
    // One shift serves the whole note, so the larger excess wins.
    if (up > -down) {
        m->track_shift[track] = up;
        m->track_bend_offset[track] = up_offset;
    } else {
        m->track_shift[track] = down;
        m->track_bend_offset[track] = down_offset;
    }
    if (up != 0 || down != 0) m->slides_over_2_octaves++;
    // Beyond 16382 steps, the full width of the wheel, no single shift can hold both extremes.
    if (hi - lo > 16382) m->slides_over_4_octaves++;

    if (!(S.modes & smode_looping) && position > len && run_out >= 0) {
        m->early_end_time[s] = static_cast<uint32_t>(run_out);
        m->early_end_note[s] = note + m->track_shift[track];
        m->early_end_velocity[s] = note_on->b;
        m->early_end_track[s] = track;
    }
}

void m2m_kill_notes_early(mldn_struct* c, const midi_event* event, double T) {
    m2m_module* m = c->m2m;
    for (int j = 0; j < M2M_TRACKS; j++) {
        const uint32_t due = m->early_end_time[j];
        // Zero means nothing is pending.
        if (due == 0 || due > static_cast<uint32_t>(event->time)) continue;
        // T is the event's time in output ticks; the samples elapsed since the run-out are
        // converted to ticks and taken off.
        const double t = std::floor(T - static_cast<double>(static_cast<uint32_t>(event->time) - due) * m->tick_scale / m->samples_per_tick + 0.5);
        const int k = m->early_end_track[j];
        const int note = m2m_fold(m->early_end_note[j]);
        // Cleared before the test below, so a stale entry is dropped, not retried.
        m->early_end_time[j] = 0;
        // An earlier time would make the delta negative, and another note on the track must not be
        // cut.
        if (t < m->track_time[k] || m->track_note[k] != note) continue;
        const uint8_t b[3] = {static_cast<uint8_t>(0x80 | (k % 16)), static_cast<uint8_t>(note),
                              static_cast<uint8_t>(m->early_end_velocity[j] & 0x7F)};
        m2m_append(c, k, static_cast<uint32_t>(t) - m->track_time[k], b, 3);
        m2m_append_chord(c, k, m->slot_sample[j], b[0], note, b[2]);
        m->slot_note[j] = m->track_note[k] = -1;
        // The next delta on this track counts from here.
        m->track_time[k] = static_cast<uint32_t>(t);
        m->notes_killed++;
    }
}
