/*
 * Turns a module's timed event list into a multi-track MIDI file. convert_mod_to_midi_file drives
 * the passes: m2m_prescan decides which tracks are used and writes their opening bytes,
 * m2m_process_events translates each event and appends it to a track, and m2m_output_midi_file
 * joins the tracks under a header. The passes share the m2m_module at c->m2m, which keeps state
 * per source slot, per output track and per sample. Drum samples are gathered on M2M_DRUM_TRACK,
 * and other samples played on that slot move to refugee_track. The prescan must come first,
 * because the event pass relies on its choice of tempo and refugee tracks and on its idle flags.
 */
#include "tracker/m2m/m2m.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/common.h"
#include "core/controls.h"
#include "input/midi_file_info.h"
#include "input/readmidi.h"
#include "instruments/instrum.h"
#include "output/file_output.h"
#include "output/output.h"
#include "tracker/m2m/freq.h"

namespace {

// A format 1 header with a body of 6 bytes; the last four bytes, track count and division, are
// filled in by m2m_output_midi_file.
const uint8_t init_header[14] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 0, 0, 0};
const uint8_t init_mtrk[4] = {'M', 'T', 'r', 'k'};
const char init_chord_letters[4] = {'M', 'm', 'd', 'f'};

// Expression and main volume for each linear volume 0..127.
const uint8_t init_vol_nonlin_to_lin[128][2] = {
    {0, 127},   {7, 125},   {11, 120},  {14, 121},  {16, 126},  {19, 121},  {21, 122},  {23, 122},
    {25, 122},  {26, 126},  {28, 125},  {30, 123},  {31, 126},  {33, 124},  {34, 126},  {36, 124},
    {37, 125},  {38, 126},  {40, 124},  {41, 125},  {42, 126},  {43, 127},  {45, 125},  {46, 125},
    {47, 126},  {48, 126},  {49, 127},  {50, 127},  {52, 125},  {53, 125},  {54, 125},  {55, 125},
    {56, 126},  {57, 126},  {58, 126},  {59, 126},  {60, 126},  {61, 126},  {62, 126},  {63, 126},
    {64, 126},  {65, 126},  {66, 126},  {67, 125},  {68, 125},  {69, 125},  {69, 127},  {70, 127},
    {71, 126},  {72, 126},  {73, 126},  {74, 126},  {75, 126},  {76, 125},  {76, 127},  {77, 127},
    {78, 126},  {79, 126},  {80, 126},  {81, 126},  {81, 127},  {82, 126},  {83, 126},  {84, 126},
    {85, 126},  {85, 127},  {86, 126},  {87, 126},  {88, 126},  {88, 127},  {89, 127},  {90, 126},
    {91, 126},  {91, 127},  {92, 127},  {93, 126},  {94, 126},  {94, 127},  {95, 127},  {96, 126},
    {97, 126},  {97, 127},  {98, 126},  {99, 126},  {100, 126}, {100, 127}, {101, 126}, {102, 126},
    {102, 127}, {103, 126}, {104, 126}, {104, 127}, {105, 127}, {106, 126}, {106, 127}, {107, 127},
    {108, 126}, {108, 127}, {109, 127}, {110, 126}, {110, 127}, {111, 127}, {112, 126}, {112, 127},
    {113, 127}, {114, 126}, {114, 127}, {115, 127}, {116, 126}, {116, 127}, {117, 126}, {118, 126},
    {118, 127}, {119, 126}, {120, 126}, {120, 127}, {121, 126}, {121, 127}, {122, 126}, {123, 126},
    {123, 127}, {124, 126}, {124, 127}, {125, 127}, {126, 126}, {126, 127}, {127, 126}, {127, 127},
};

void mx_convert_mod_to_midi_file(mldn_struct* c, midi_event* events) { convert_mod_to_midi_file(c, events); }

// Creates a track's buffer on first use. The module owns it through a raw pointer, which
// convert_mod_to_midi_file or destroy_m2m deletes.
std::vector<uint8_t>& track(m2m_module* m, int t) {
    if (m->track_data[t] == nullptr) m->track_data[t] = new std::vector<uint8_t>();
    return *m->track_data[t];
}

// These three carry a note number, so they follow the sample's drum routing and are repeated for
// the other notes of a chord sample.
bool is_note_event(int type) { return type == ME_NOTEOFF || type == ME_NOTEON || type == ME_KEYPRESSURE; }

// Rounds to the nearest integer and clamps to 0..127, because the result indexes the 128 volume
// pairs. 50 percent of 101 gives 51; 150 percent of 100 gives 127.
int volume_of(double percent, int value) {
    double q = std::floor(percent * value / 100.0 + 0.5);
    return q < 0 ? 0 : q > 127 ? 127 : static_cast<int>(q);
}

}  // namespace

m2m_module* new_m2m(mldn_struct* c) {
    auto* m = static_cast<m2m_module*>(safe_malloc(c, sizeof(m2m_module)));
    std::memset(static_cast<void*>(m), 0, sizeof(m2m_module));
    m->convert = mx_convert_mod_to_midi_file;
    std::memcpy(m->header, init_header, sizeof m->header);
    std::memcpy(m->track_tag, init_mtrk, sizeof m->track_tag);
    std::memcpy(m->chord_letters, init_chord_letters, sizeof m->chord_letters);
    std::memcpy(m->volume_pairs, init_vol_nonlin_to_lin, sizeof m->volume_pairs);
    // Microseconds per quarter note, the MIDI default of 120 beats per minute, in force until the
    // first tempo event.
    m->tempo = 500000;
    m->bend_range = 24;
    m->source_bend_range = 128;
    m->semitones_per_step = 24.0f / 8191.0f;
    m->steps_per_semitone = 8191.0f / 24.0f;
    // -1 means not chosen yet; 0 would be a valid track.
    m->refugee_track = -1;
    m->tempo_track = -1;
    return m;
}

// The names are released with free, so whoever sets them must allocate them with malloc or its
// relatives. A null module is accepted.
void destroy_m2m(mldn_struct*, m2m_module* m) {
    if (m == nullptr) return;
    for (auto*& t : m->track_data) {
        delete t;
        t = nullptr;
    }
    std::free(m->midi_name);
    std::free(m->output_name);
    std::free(m->cfg_name);
    std::free(m);
}

// Encodes a delta time as a MIDI variable-length quantity in delta_bytes and returns its length, 1
// to 4. A negative delta is reported and becomes 0, and only the low 28 bits are kept.
int set_dt_array(mldn_struct* c, int32_t delta) {
    m2m_module* m = c->m2m;
    if (delta < 0) {
        cmsg(c, msg_info, level_essential, "WTF?  Delta Time = %ld", static_cast<long>(delta));
        delta = 0;
    }
    uint32_t v = static_cast<uint32_t>(delta) & 0x0FFFFFFF;
    uint8_t groups[4];
    int n = 0;
    // The 7-bit groups come out lowest first and are then written in reverse, with the top bit set
    // on all but the last: 200 becomes 0x81 0x48. The do loop makes a delta of 0 still yield one
    // byte.
    do {
        groups[n++] = static_cast<uint8_t>(v & 0x7F);
        v >>= 7;
    } while (v != 0 && n < 4);
    for (int i = 0; i < n; i++) m->delta_bytes[i] = static_cast<uint8_t>(groups[n - 1 - i] | (i < n - 1 ? 0x80 : 0));
    m->delta_length = n;
    return n;
}

// The delta covers only the first message in bytes; further messages packed behind it must bring
// their own delta bytes. A time difference that went backwards wraps to a huge unsigned value,
// turns negative in the cast and is written as 0.
void m2m_append(mldn_struct* c, int t, uint32_t delta, const uint8_t* bytes, int n) {
    m2m_module* m = c->m2m;
    int dl = set_dt_array(c, static_cast<int32_t>(delta));
    std::vector<uint8_t>& d = track(m, t);
    d.insert(d.end(), m->delta_bytes, m->delta_bytes + dl);
    d.insert(d.end(), bytes, bytes + n);
    m->track_length[t] = static_cast<int32_t>(d.size());
}

// Adds the remaining two notes of a chord at the same moment as the root, which the caller has
// already written. The id splits into type and subtype just as assign_chord built it: id 1 has
// intervals -5, 0, 4, so note 60 gains 55 and 64 before folding. An id outside 0..11 means no
// chord.
void m2m_append_chord(mldn_struct* c, int t, int sample, uint8_t status, int note, uint8_t last) {
    m2m_module* m = c->m2m;
    int id = m->sample_chord[sample & 0xFF];
    if (id < 0 || id >= 12) return;
    for (int f = 0; f < 3; f++) {
        int interval = chord_interval(c->freq, id / 3, id % 3, f);
        if (interval == 0) continue;
        const uint8_t b[3] = {status, static_cast<uint8_t>(m2m_fold(note + interval)), last};
        m2m_append(c, t, 0, b, 3);
    }
}

// Follows patch changes and note-ons without translating them, to learn which tracks will get
// notes. That has to be known before the first byte is appended, since the opening messages must
// head their tracks and the refugee track must be one that no slot needs.
void m2m_prescan(mldn_struct* c, const midi_event* events) {
    m2m_module* m = c->m2m;
    auto use = [m](int t) {
        if (!m->track_used[t]) {
            m->track_used[t] = 1;
            m->tracks_used++;
        }
    };
    for (const midi_event* e = events; e->type != ME_EOT; e++) {
        if (e->channel > 31) continue;
        const int s = m2m_slot(e->channel);
        if (e->type == ME_SET_PATCH) {
            m->slot_sample[s] = e->a;
        } else if (e->type == ME_NOTEON) {
            // Patch changes set the slot's sample, so the sample of a note is the one last
            // selected on its slot.
            const int P = m->slot_sample[s];
            if (m->sample_silent[P]) continue;
            // Only an audible note clears the idle flag; m2m_process_events skips the events of
            // slots that stay idle, apart from tempo.
            m->slot_idle[s] = 0;
            if (m->sample_drum[P])
                use(M2M_DRUM_TRACK);
            else if (s == M2M_DRUM_TRACK)
                m->refugee_needed = 1;
            else
                use(s);
        }
    }
    // The tempo track is the lowest one already marked, the refugee track the lowest unmarked one.
    // Track 25 is passed over because 25 % 16 is 9, the channel number General MIDI keeps for
    // percussion.
    for (int t = 0; t < M2M_TRACKS; t++) {
        if (m->track_used[t]) {
            if (m->tempo_track < 0) m->tempo_track = t;
        } else if (t != M2M_DRUM_TRACK && t != 25 && m->refugee_track < 0) {
            m->refugee_track = t;
        }
    }
    if (m->refugee_needed) use(m->refugee_track);
    // The scan above left each slot at its last patch of the song; without the reset the event
    // pass would begin with those samples.
    for (int t = 0; t < M2M_TRACKS; t++) m->slot_sample[t] = 255;
    for (int t = 0; t < M2M_TRACKS; t++) {
        if (!m->track_used[t]) continue;
        // A port meta event: a channel number has only four bits, so tracks 16 to 31 go to port 1
        // and reuse channels 0 to 15.
        const uint8_t port[4] = {0xFF, 0x21, 0x01, static_cast<uint8_t>(t / 16)};
        m2m_append(c, t, 0, port, 4);
        if (t == M2M_DRUM_TRACK) {
            // Program 0, volume 127, expression 127 and pan 64, the centre. Pan and expression
            // events are later withheld from the drum track, so these two settings last for the
            // whole file.
            const uint8_t drum[] = {0xC9, 0x00, 0x00, 0xB9, 0x07, 0x7F, 0x00, 0xB9, 0x0B, 0x7F, 0x00, 0xB9, 0x0A, 0x40};
            // "00 C9 00", then three controllers, each with its own zero delta.
            m2m_append(c, t, 0, drum, sizeof drum);
        }
    }
}

// Translates the events in order, choosing for each an output track o from its slot s and current
// sample P. The message is built in bytes with its length in n; n left at 0 means nothing is
// written. Deltas are taken per output track from the running time T.
void m2m_process_events(mldn_struct* c, const midi_event* events) {
    m2m_module* m = c->m2m;
    const double rate = c->output->play_mode != nullptr && c->output->play_mode->rate > 0 ? c->output->play_mode->rate : 44100;
    double T = 0;
    int32_t previous = 0;
    for (const midi_event* e = events; e->type != ME_EOT; e++) {
        // Samples per module tick: 44100 Hz, a tempo of 500000 and 24 divisions give 918.75. It is
        // computed before the event is handled, so a tempo event affects only the time after it.
        m->samples_per_tick = rate * m->tempo / 1000000.0 / m->module_divisions;
        // T keeps its fraction and is truncated only when a message is written, so rounding errors
        // do not pile up over a long song.
        T += static_cast<double>(static_cast<uint32_t>(e->time - previous)) * m->tick_scale / m->samples_per_tick;
        previous = e->time;
        m2m_kill_notes_early(c, e, T);

        uint8_t bytes[16];
        int n = 0;
        int o;
        int s = -1, P = 255;
        bool redirected = false;
        int Q = -1;
        int note = 0;

        // Tempo comes before the channel test because its channel field is really the low data
        // byte and may exceed 31. Bytes 0x07, 0xA1, 0x20 make 500000.
        if (e->type == ME_TEMPO) {
            o = m->tempo_track;
            if (o < 0) continue;
            bytes[0] = 0xFF;
            bytes[1] = 0x51;
            bytes[2] = 0x03;
            bytes[3] = e->a;
            bytes[4] = e->b;
            bytes[5] = e->channel;
            n = 6;
            m->tempo = e->a * 65536 + e->b * 256 + e->channel;
            if (m->tempo <= 0) m->tempo = 500000;
        } else {
            if (e->channel > 31) continue;
            s = m2m_slot(e->channel);
            if (m->slot_idle[s]) continue;
            P = m->slot_sample[s];
            if (is_note_event(e->type) && m->sample_silent[P]) continue;
            const bool drum = m->sample_drum[P];
            // P is still the old sample here, so a patch change starts with the slot's own track
            // and its case below picks the track from the new sample.
            if (e->type == ME_SET_PATCH) {
                o = s;
            } else if (s == M2M_DRUM_TRACK) {
                // On the drum slot only the notes of drum samples stay; everything else, including
                // controllers sent while a drum sample is selected, goes to the refugee track.
                o = (is_note_event(e->type) && drum) ? M2M_DRUM_TRACK : m->refugee_track;
            } else if (drum) {
                o = M2M_DRUM_TRACK;
                redirected = true;
            } else {
                o = s;
            }
            if (o < 0) continue;
            uint8_t ch = static_cast<uint8_t>(o % 16);

            switch (e->type) {
                case ME_NOTEOFF:
                case ME_KEYPRESSURE:
                    // A drum sample's program number serves as its key. For other samples the key
                    // is worked out anew, so the note-off matches its note-on only while transpose
                    // and track_shift[o] hold the values used there.
                    note = drum ? m->sample_program[P] : m2m_fold(m->sample_transpose[P] + e->a + m->track_shift[o]);
                    if (e->type == ME_NOTEOFF) {
                        // A melodic track holds one note at a time, and -1 means it is already
                        // off, so a second note-off is dropped. The drum track is shared and
                        // track_note cannot tell its overlapping notes apart, so its note-offs
                        // always pass.
                        if (o == M2M_DRUM_TRACK || m->track_note[o] != -1) {
                            bytes[0] = static_cast<uint8_t>(0x80 | ch);
                            bytes[1] = static_cast<uint8_t>(note);
                            bytes[2] = e->b;
                            n = 3;
                        }
                        m->track_note[o] = -1;
                        m->slot_note[s] = -1;
                    } else {
                        bytes[0] = static_cast<uint8_t>(0xA0 | ch);
                        bytes[1] = static_cast<uint8_t>(note);
                        bytes[2] = e->b;
                        n = 3;
                    }
                    break;
                case ME_NOTEON: {
                    if (drum) {
                        note = m->sample_program[P];
                    } else {
                        note = m->sample_transpose[P] + e->a;
                        // track_shift[o] is read after this call, so a shift changed during the
                        // call already applies to this note.
                        scan_ahead_for_m2m_tweaks(c, e, o, note, P);
                        note += m->track_shift[o];
                    }
                    note = m2m_fold(note);
                    Q = volume_of(m->sample_volume[P], m->slot_expression[s]);
                    // Drum samples share one channel, so the volume of each goes into the note's
                    // velocity in place of e->b; controllers would change the other drums too.
                    if (drum) {
                        bytes[0] = static_cast<uint8_t>(0x90 | ch);
                        bytes[1] = static_cast<uint8_t>(note);
                        bytes[2] = static_cast<uint8_t>(Q);
                        n = 3;
                    } else if (Q == m->track_volume[o]) {
                        bytes[0] = static_cast<uint8_t>(0x90 | ch);
                        bytes[1] = static_cast<uint8_t>(note);
                        bytes[2] = e->b;
                        n = 3;
                    } else {
                        // The track's level differs, so expression and main volume go ahead of the
                        // note, with zero deltas between. Q = 64 sends expression 85 and volume
                        // 126. The note must remain the last three bytes, where the chord step
                        // looks for it.
                        const uint8_t b[11] = {static_cast<uint8_t>(0xB0 | ch), 11, m->volume_pairs[Q][0], 0,
                                               static_cast<uint8_t>(0xB0 | ch), 7,  m->volume_pairs[Q][1], 0,
                                               static_cast<uint8_t>(0x90 | ch), static_cast<uint8_t>(note), e->b};
                        std::memcpy(bytes, b, 11);
                        n = 11;
                        m->track_volume[o] = Q;
                    }
                    m->track_note[o] = m->slot_note[s] = note;
                    break;
                }
                // Rescales the bend from the module's range to the written one, then adds fine
                // tune and track offset. With ranges 128 and 24, a wheel 100 steps above centre
                // becomes 533.
                case ME_PITCHWHEEL: {
                    int w = e->a + 128 * e->b;
                    int v = static_cast<int>(std::floor(static_cast<float>((w - 8192) * m->source_bend_range) /
                                                            static_cast<float>(m->bend_range) +
                                                        0.5)) +
                            m->sample_fine_tune[P] + m->track_bend_offset[o];
                    // A bend beyond the range is folded into its outer half rather than cut off.
                    // At a range of 24 semitones, 4095 steps are an octave, so the pitch class
                    // survives: 10000 becomes 5905, one octave lower. Negative bends mirror this.
                    if (v > 8191)
                        v = (v % 8191) % 4095 + 4096;
                    else if (v < -8191)
                        v = -(((-v) % 8191) % 4095 + 4096);
                    // v now lies within -8191..8191, so recentring gives 1..16383, which fits the
                    // two 7-bit bytes.
                    v += 8192;
                    bytes[0] = static_cast<uint8_t>(0xE0 | ch);
                    bytes[1] = static_cast<uint8_t>(v & 0x7F);
                    bytes[2] = static_cast<uint8_t>((v >> 7) & 0x7F);
                    n = 3;
                    break;
                }
                case ME_MAINVOLUME:
                case ME_PAN:
                case ME_ALL_NOTES_OFF:
                case ME_RPN_LSB:
                case ME_RPN_MSB:
                case ME_DATA_ENTRY_MSB: {
                    int controller = 0, value = e->a;
                    switch (e->type) {
                        case ME_MAINVOLUME: controller = 7; break;
                        case ME_PAN: controller = 10; break;
                        case ME_ALL_NOTES_OFF:
                            controller = 123;
                            value = 0;
                            break;
                        case ME_RPN_LSB:
                            controller = 100;
                            m->rpn_lsb = e->a;
                            break;
                        case ME_RPN_MSB:
                            controller = 101;
                            m->rpn_msb = e->a;
                            break;
                        default:
                            controller = 6;
                            // Registered parameter 0, 0 is the pitch bend range, so only then is
                            // the data entry altered.
                            if (m->rpn_msb == 0 && m->rpn_lsb == 0) {
                                // A bend range of 0 would divide by zero.
                                m->source_bend_range = e->a > 0 ? e->a : 1;
                                // The written range stops at 24 semitones and the wheel case makes
                                // up the difference: with a source range of 36, a bend of 1000
                                // steps is written as 1500.
                                m->bend_range = std::min(m->source_bend_range, 24);
                                value = m->bend_range;
                                m->semitones_per_step = static_cast<float>(m->bend_range) / 8191.0f;
                                m->steps_per_semitone = 8191.0f / static_cast<float>(m->bend_range);
                            }
                            break;
                    }
                    bytes[0] = static_cast<uint8_t>(0xB0 | ch);
                    bytes[1] = static_cast<uint8_t>(controller);
                    bytes[2] = static_cast<uint8_t>(value & 0x7F);
                    n = 3;
                    break;
                }
                case ME_EXPRESSION: {
                    // Kept even when nothing is written, because the next note-on works out its
                    // volume from it.
                    m->slot_expression[s] = e->a;
                    Q = volume_of(m->sample_volume[P], e->a);
                    if (Q != m->track_volume[o]) {
                        const uint8_t b[7] = {static_cast<uint8_t>(0xB0 | ch), 11, m->volume_pairs[Q][0], 0,
                                              static_cast<uint8_t>(0xB0 | ch), 7,  m->volume_pairs[Q][1]};
                        std::memcpy(bytes, b, 7);
                        n = 7;
                        m->track_volume[o] = Q;
                    }
                    break;
                }
                case ME_SET_PATCH: {
                    const int a = e->a;
                    m->slot_sample[s] = a;
                    // The slot remembers a silent sample, so its notes are skipped, but no program
                    // change is written.
                    if (m->sample_silent[a]) break;
                    if (m->sample_drum[a]) {
                        o = M2M_DRUM_TRACK;
                        // On the drum channel the program number selects the kit, and the sample's
                        // bank supplies it. It is sent only when the kit changes.
                        if (m->sample_bank[a] != m->track_bank[M2M_DRUM_TRACK]) {
                            bytes[0] = 0xC9;
                            bytes[1] = static_cast<uint8_t>(m->sample_bank[a] & 0x7F);
                            n = 2;
                            m->track_bank[M2M_DRUM_TRACK] = m->sample_bank[a];
                        }
                    } else {
                        if (s == M2M_DRUM_TRACK) o = m->refugee_track;
                        if (o < 0) break;
                        ch = static_cast<uint8_t>(o % 16);
                        const int program = m->sample_program[a] & 0x7F, bank = m->sample_bank[a] & 0x7F;
                        // Bank select takes effect with the next program change, so a new bank
                        // always sends the program too, even if the number is unchanged. With the
                        // same bank, only a different program is sent.
                        if (bank != m->track_bank[o]) {
                            const uint8_t b[10] = {static_cast<uint8_t>(0xB0 | ch), 0, static_cast<uint8_t>(bank), 0,
                                                   static_cast<uint8_t>(0xB0 | ch), 32, 0, 0,
                                                   static_cast<uint8_t>(0xC0 | ch), static_cast<uint8_t>(program)};
                            std::memcpy(bytes, b, 10);
                            n = 10;
                            m->track_bank[o] = bank;
                        } else if (program != m->track_program[o]) {
                            bytes[0] = static_cast<uint8_t>(0xC0 | ch);
                            bytes[1] = static_cast<uint8_t>(program);
                            n = 2;
                        }
                        m->track_program[o] = program;
                    }
                    break;
                }
                default: break;
            }
        }
        if (n == 0) continue;

        // Bend, pan and expression act on a whole channel, so one slot's event would alter every
        // drum sounding on the shared track.
        const bool drum_quiet = o == M2M_DRUM_TRACK &&
                                (e->type == ME_PITCHWHEEL || e->type == ME_PAN || e->type == ME_EXPRESSION);
        if (!drum_quiet) {
            // track_time moves only when something is written to that track, so the next delta
            // also covers the time of events that were left out.
            uint32_t now = static_cast<uint32_t>(T);
            m2m_append(c, o, now - m->track_time[o], bytes, n);
            if (is_note_event(e->type) && P < M2M_SAMPLES && m->sample_chord[P] >= 0) {
                // The note event is the last three bytes.
                m2m_append_chord(c, o, P, bytes[n - 3], bytes[n - 2], bytes[n - 1]);
            }
            m->track_time[o] = now;
        }

        // A drum sample's other events also reach the slot's own track.
        if (redirected && s != m->refugee_track && !is_note_event(e->type) && e->type != ME_TEMPO) {
            // Expression reaches the slot's own track only while a note sounds there and its level
            // really changes; otherwise the next note-on brings the level.
            if (e->type == ME_EXPRESSION && (m->track_note[s] < 0 || m->track_volume[s] == Q)) continue;
            if (e->type == ME_EXPRESSION) m->track_volume[s] = Q;
            uint8_t copy[16];
            std::memcpy(copy, bytes, static_cast<size_t>(n));
            // Moves each channel message to the slot's channel. A status byte is the first byte or
            // follows a zero delta: for slot 3, B9 0B 55 00 B9 07 7E becomes B3 0B 55 00 B3 07 7E.
            for (int i = 0; i < n; i++)
                if (copy[i] >= 0x80 && copy[i] < 0xF0 && (i == 0 || copy[i - 1] == 0))
                    copy[i] = static_cast<uint8_t>((copy[i] & 0xF0) | (s % 16));
            uint32_t now = static_cast<uint32_t>(T);
            m2m_append(c, s, now - m->track_time[s], copy, n);
            m->track_time[s] = now;
        }
    }
}

// Builds the whole file in memory and writes it in one go. Returns 0 on success and 1 if opening,
// writing or closing fails.
int m2m_output_midi_file(mldn_struct* c) {
    m2m_module* m = c->m2m;
    // "-" is standard output, as for the other file outputs.
    const bool to_stdout = std::strcmp(m->output_name, "-") == 0;
    FILE* f = to_stdout ? stdout : std::fopen(m->output_name, "wb");
    if (f == nullptr) {
        termination_point(c);  // a FIFO with no reader, waited for until a signal
        cmsg(c, msg_info, level_essential, "Uh oh, can't open '%s' output file.  Bombing out...", m->output_name);
        return 1;
    }
    std::vector<uint8_t> file(m->header, m->header + 14);
    file[10] = static_cast<uint8_t>((m->tracks_used >> 8) & 0xFF);
    file[11] = static_cast<uint8_t>(m->tracks_used & 0xFF);
    file[12] = static_cast<uint8_t>(m->output_divisions >> 8);
    file[13] = static_cast<uint8_t>(m->output_divisions & 0xFF);
    for (int t = 0; t < M2M_TRACKS; t++) {
        // Must agree with tracks_used in the header. Bytes copied to a slot's track that the
        // prescan did not mark are left out here.
        if (!m->track_used[t]) continue;
        const std::vector<uint8_t>& d = track(m, t);
        // The extra 4 counts the end-of-track event added below, which is not part of the track's
        // own data.
        const uint32_t len = static_cast<uint32_t>(d.size()) + 4;
        cmsg(c, msg_info, level_essential, "Track %d Size %d", t, static_cast<int>(len));
        file.insert(file.end(), m->track_tag, m->track_tag + 4);
        for (int k = 3; k >= 0; k--) file.push_back(static_cast<uint8_t>((len >> (8 * k)) & 0xFF));
        file.insert(file.end(), d.begin(), d.end());
        const uint8_t eot[4] = {0x00, 0xFF, 0x2F, 0x00};
        file.insert(file.end(), eot, eot + 4);
    }
    bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    // Buffered data may fail only when flushed, so this result counts as well. It stands before ok
    // in the test so that the file is closed even after a failed write.
    ok = (to_stdout ? std::fflush(f) : std::fclose(f)) == 0 && ok;
    if (!ok) {
        // Nothing half-written stays behind.
        cmsg(c, msg_error, level_essential, "%s: %s; the file is not written", m->output_name, std::strerror(errno));
        if (!to_stdout) unlink(m->output_name);
        return 1;
    }
    cmsg(c, msg_info, level_essential, "Number of tracks actually used: %d", m->tracks_used);
    cmsg(c, msg_info, level_essential, "Track accepting drum refugees: %d", m->refugee_track);
    cmsg(c, msg_info, level_essential, "Number of unlooped notes killed early: %ld", static_cast<long>(m->notes_killed));
    cmsg(c, msg_info, level_essential, "Number of pitch slides > 2 octaves: %ld", static_cast<long>(m->slides_over_2_octaves));
    cmsg(c, msg_info, level_essential, "Number of pitch slides > 4 octaves: %ld", static_cast<long>(m->slides_over_4_octaves));
    return 0;
}

void convert_mod_to_midi_file(mldn_struct* c, midi_event* events) {
    m2m_module* m = c->m2m;
    if (events == nullptr) return;
    change_system_mode(c, 0);
    // Must run before the checks below, which read the module's failed flag, sample count and
    // output name.
    initialize_m2m_stuff(c);
    // Each way of writing no MIDI file fails the run's exit status.
    if (m->failed) {
        note_output_failure(c);
        return;
    }
    if (m->sample_count == 0) {
        cmsg(c, msg_info, level_essential, "Aborting!  This doesn't look like a MOD file!");
        note_output_failure(c);
        return;
    }
    midi_file_info* fi = c->readmidi->current_file_info;
    const char* input = fi != nullptr ? fi->file_name : nullptr;
    // Neither the module (nor its archive) nor any other song of the run.
    if (output_is_song_file(c, m->output_name, input)) return;
    read_m2m_cfg_file(c);
    m->events = events;
    m2m_prescan(c, events);
    m2m_process_events(c, events);
    if (m2m_output_midi_file(c) != 0) note_output_failure(c);
    // The event list belongs to the caller, so the module does not keep a pointer to it after the
    // conversion.
    m->events = nullptr;
    // Clearing the pointers keeps destroy_m2m from deleting the buffers again.
    for (auto*& t : m->track_data) {
        delete t;
        t = nullptr;
    }
}
