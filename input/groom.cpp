// Grooming: the event list in file ticks becomes the played array in output
// samples. Beat markers are added from the time signatures, channels above
// 16 are folded onto free ones, bank selects and program changes pick the
// instrument map of each channel and mark the instruments to load, and the
// silence before the first sounding event is removed.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "core/controls.h"
#include "input/midi_file_info.h"
#include "input/readmidi.h"
#include "input/wrd.h"
#include "instruments/instmap.h"
#include "instruments/instrum.h"
#include "core/play_mode.h"
#include "core/player_record.h"
#include "core/tables.h"

namespace {

// These codes are compared with the channel field of ME_WRD events, which holds the command there.
// The two PRELOAD codes are not looked for in events: groom_wrd hands them to the tracer in place
// of WRD_MAG and WRD_PLOAD.
constexpr int WRD_ARG = 55;
constexpr int WRD_MAG = 21;
constexpr int WRD_PATH = 27;
constexpr int WRD_PLOAD = 28;
constexpr int WRD_MAG_PRELOAD = 59;
constexpr int WRD_PLOAD_PRELOAD = 60;
constexpr int MAX_WRD_ARGS = 32;

// Relies on the numeric order of the ME_ values. Types that use the channel field for other data,
// as ME_TEMPO does for its low byte, have to stay outside this range, or folding and muting by
// channel would alter them.
bool is_channel_event(int type) { return type >= ME_NOTEOFF && type <= ME_PATCH_OFFS; }

// The result is positive even with no play mode set, so groom_reset can divide by it.
int32_t output_rate(mldn_struct* c) {
    const play_mode* pm = c->output->play_mode;
    return pm != nullptr && pm->rate > 0 ? pm->rate : 44100;
}

bool is_drum(mldn_struct* c, int ch) { return (c->playmidi->drum_channels >> ch) & 1u; }

// The range test comes first, so a bank number straight from an option or from instrument_map can
// be passed without indexing outside the table.
bool tone_bank_exists(mldn_struct* c, int b) { return b >= 0 && b < MAX_BANKS && c->instrum->tonebank[b] != nullptr; }
bool drum_set_exists(mldn_struct* c, int b) { return b >= 0 && b < MAX_BANKS && c->instrum->drumset[b] != nullptr; }

// Gives -1 outside the table, the same value mark_instrument reads as "default instrument, nothing
// to load".
int default_program_of(mldn_struct* c, int ch) {
    return ch >= 0 && ch < NUM_DEFAULT_PROGRAMS ? c->instrum->default_program[ch] : -1;
}

// Collects time signatures (channel 0 of ME_TIMESIG) by the rules the note
// steps follow: a 4/4 at tick 0 before a first signature that comes later,
// repeats skipped, one at the tick of the last entry replacing it. Walks at
// most `nodes` nodes and stops once maxlen entries are filled; returns the
// node where the walk stopped (null past the end of the list).
midi_event_node* collect_timesigs(mldn_struct* c, midi_event_node* e, int32_t nodes, midi_event* out, int maxlen,
                                  int* count) {
    int n = 0;
    for (int32_t i = 0; i < nodes && e != nullptr && n < maxlen; i++, e = e->next) {
        termination_point(c);
        const midi_event& ev = e->event;
        if (ev.type != ME_TIMESIG || ev.channel != 0) continue;
        // With a first signature of 3/4 at tick 960 the table becomes 4/4 at 0, then 3/4 at 960.
        // If that first signature is itself 4/4, the repeat test below drops it and the entry at 0
        // stands for both.
        if (n == 0 && ev.time > 0) {
            out[n++] = midi_event{0, ME_TIMESIG, 0, 4, 4};
            if (n >= maxlen) break;
        }
        if (n > 0) {
            if (ev.a == out[n - 1].a && ev.b == out[n - 1].b) continue;
            // Of several signatures at one tick the last one read wins, so no two entries share a
            // time.
            if (ev.time == out[n - 1].time) {
                out[n - 1] = ev;
                continue;
            }
        }
        out[n++] = ev;
    }
    *count = n;
    return e;
}

}  // namespace

// Splits samples per tick into a whole part and a 16-bit fraction, which groom_list accumulates
// separately. At tempo 500000, rate 44100 and 480 divisions a tick lasts 45.9375 samples:
// samples_per_tick becomes 45 and sample_correction 0.9375 * 65536 = 61440.
void compute_sample_increment(mldn_struct* c, int32_t tempo, int32_t divisions) {
    readmidi_module* m = c->readmidi;
    if (divisions <= 0) divisions = 1;
    if (tempo < 0) tempo = 0;
    double a = static_cast<double>(tempo) * static_cast<double>(output_rate(c)) * (65536.0 / 1000000.0) /
               static_cast<double>(divisions);
    int64_t inc = static_cast<int64_t>(a);
    // The whole part fits 32 bits for every tempo a file can carry (24 bits)
    // at any rate the output takes.
    int64_t whole = inc >> 16;
    if (whole > INT32_MAX) whole = INT32_MAX;
    m->samples_per_tick = static_cast<int32_t>(whole);
    m->sample_correction = static_cast<int32_t>(inc & 0xFFFF);
    cmsg(c, msg_info, level_detail, "Samples per delta-t: %d (correction %d)", m->samples_per_tick,
         m->sample_correction);
}

// Fills the caller's array from the whole event list and returns the number of entries. A song
// without signatures gives 0: unlike insert_note_steps, no 4/4 is supplied for it. It needs the
// list, so it must run before groom_list frees it.
int dump_current_timesig(mldn_struct* c, midi_event* codes, int maxlen) {
    readmidi_module* m = c->readmidi;
    if (maxlen <= 0 || codes == nullptr || m->event_list_head == nullptr) return 0;
    int n = 0;
    collect_timesigs(c, m->event_list_head, m->event_count, codes, maxlen, &n);
    return n;
}

// Walks the song beat by beat in file ticks and adds an ME_NOTE_STEP at each beat until the end
// tick, the event limit or a nearly full list stops it. It has to run before groom_list, which
// turns the markers into sample times and frees the list.
void insert_note_steps(mldn_struct* c) {
    readmidi_module* m = c->readmidi;
    if (m->event_list_head == nullptr) return;
    midi_event* ts = m->note_step_timesigs;
    int n = 0;
    // All nodes but the last; one entry stays free for the closing copy.
    midi_event_node* stop =
        collect_timesigs(c, m->event_list_head, m->event_count - 1, ts, MAX_NOTE_STEP_TIMESIGS - 1, &n);
    if (n == 0) ts[n++] = midi_event{0, ME_TIMESIG, 0, 4, 4};
    // The closing copy lies beyond the ticks the walk can reach, since the loop ends once tick
    // arrives at end_tick, itself a 32-bit value. The last real signature therefore holds to the
    // end of the song.
    ts[n] = ts[n - 1];
    ts[n].time = 0x7fffffff;
    n++;

    // The walk ends on the last node unless the table filled up first.
    if (stop == nullptr) {
        // A null result means the list ran out before the node limit, so the last node is looked
        // up again from the head.
        stop = m->event_list_head;
        while (stop->next != nullptr) {
            termination_point(c);
            stop = stop->next;
        }
    }
    // If the signature table filled up first, this is the tick of the node where collecting
    // stopped, and the markers end there instead of at the end of the song.
    const int64_t end_tick = stop->event.time;
    readmidi_set_track(c, 0, 1);
    if (end_tick <= 0) return;

    // A missing file info and a zero or negative division both fall back to 480, which keeps the
    // beat length below positive.
    const int64_t divisions = (c->readmidi->current_file_info != nullptr &&
                               c->readmidi->current_file_info->divisions > 0)
                                  ? c->readmidi->current_file_info->divisions
                                  : 480;
    int64_t tick = 0;
    int measure = 0, beat = 0, num = 4, den = 4, i = 0;
    while (!m->event_limit_reached) {
        // A signature takes effect on the first beat at or after its tick, and one entry at most
        // is consumed per beat. Two signatures falling inside one beat are thus applied on
        // consecutive beats.
        if (i < n && tick >= ts[i].time) {
            num = ts[i].a;
            den = ts[i].b > 0 ? ts[i].b : 4;
            i++;
            // A change in the middle of a measure closes that measure early. After a full measure
            // beat is already 0 and measure already counted, so nothing is added twice.
            if (beat != 0) {
                measure++;
                beat = 0;
            }
        }
        beat++;
        // Beat markers never take the last places of the list from the song.
        if (m->event_count + 1 >= MAX_MIDI_EVENT) break;
        // Measures count from 0 and beats from 1. Parameter a holds the low 8 bits of the measure;
        // b holds the beat modulo 16 in its high nibble and measure bits 8 to 11 in its low
        // nibble. Measure 300 (0x12c), beat 3 gives a = 0x2c and b = 0x31. The measure wraps at
        // 4096.
        midi_event ev{static_cast<int32_t>(tick), ME_NOTE_STEP, 0, static_cast<uint8_t>(measure & 0xff),
                      static_cast<uint8_t>(((beat % 16) << 4) | ((measure >> 8) & 0x0f))};
        readmidi_add_event(c, &ev);
        if (beat == num) {
            measure++;
            beat = 0;
        }
        // A beat shorter than one tick (tiny divisions, large denominators)
        // still advances, so the walk always ends.
        int64_t step = divisions * 4 / den;
        // With 480 divisions a quarter beat advances 480 ticks and an eighth beat 480 * 4 / 8 =
        // 240.
        tick += step > 0 ? step : 1;
        if (tick >= end_tick) break;
    }
}

// Fills chidx with the new number of each channel in use, -1 for the others, and rewrites the
// events to match. The first pass must finish before any folding: it reserves the low channels
// that the song uses, including those whose first event comes late.
void move_channels(mldn_struct* c, int* chidx) {
    readmidi_module* m = c->readmidi;
    for (int i = 0; i < 256; i++) chidx[i] = -1;
    int maxch = 0;
    for (midi_event_node* e = m->event_list_head; e != nullptr; e = e->next) {
        termination_point(c);
        if (!is_channel_event(e->event.type)) continue;
        int ch = e->event.channel;
        if (ch < 16) chidx[ch] = ch;
        if (ch > maxch) maxch = ch;
    }
    if (maxch > 15) {
        for (midi_event_node* e = m->event_list_head; e != nullptr; e = e->next) {
            termination_point(c);
            if (!is_channel_event(e->event.type)) continue;
            int ch = e->event.channel;
            if (chidx[ch] == -1) {
                bool found = false;
                // Tries the channels congruent to ch modulo 16 that lie below ch and below 32.
                // Channel 20 can go to 4 alone; channel 40 tries 8, then 24, and when both are
                // taken it is mixed into 40 % 32 = 8.
                for (int k = ch % 16; k < ch && k <= 31; k += 16) {
                    if (chidx[k] == -1) {
                        cmsg(c, msg_info, level_normal, "channel %d => %d", ch, k);
                        chidx[ch] = k;
                        // Marks the target as taken, so that a later channel does not fold onto it
                        // as if it were free.
                        chidx[k] = k;
                        found = true;
                        break;
                    }
                }
                if (!found) {
                    // Channels 16 to 31 may keep their own number, since the rest of the grooming
                    // handles 32 channels.
                    if (ch <= 31) {
                        chidx[ch] = ch;
                    } else {
                        chidx[ch] = ch % 32;
                        cmsg(c, msg_warning, level_normal, "channel %d => %d (mixed)", ch, ch % 32);
                    }
                }
            }
            // The target is chosen at the first event of a channel and reused from then on, so its
            // notes and controllers stay together.
            e->event.channel = static_cast<uint8_t>(chidx[ch]);
        }
    }
    // Taken after the renumbering, so it describes the channels as they will be played. Certain GS
    // and XG parameter events count as well, and -1 means nothing in the song addressed a channel.
    int maxc = -1;
    for (midi_event_node* e = m->event_list_head; e != nullptr; e = e->next) {
        termination_point(c);
        const midi_event& ev = e->event;
        if (is_channel_event(ev.type) || (ev.type == ME_SYSEX_GS_LSB && (ev.b == 69 || ev.b == 70)) ||
            (ev.type == ME_SYSEX_XG_LSB && ev.b == 101)) {
            if (ev.channel > maxc) maxc = ev.channel;
        }
    }
    if (m->current_file_info != nullptr) m->current_file_info->max_channel = maxc;
}

// Chooses the system mode together with its volume table. A nonzero system_manufacturer_id
// overrides the requested mode; otherwise a GM, GS or XG request decides, and other values fall
// back to the manufacturer id of the file. Callers that use get_default_mapID must do so after
// this call.
void change_system_mode(mldn_struct* c, int mode) {
    readmidi_module* m = c->readmidi;
    int mid;
    if (m->system_manufacturer_id) {
        mid = m->system_manufacturer_id;
        mode = -1;
    } else {
        mid = m->current_file_info != nullptr ? m->current_file_info->manufacturer_id : 0;
    }
    switch (mode) {
        case GM_SYSTEM_MODE:
            // A GM request does not displace a GS or XG mode already in force; it counts only
            // while the mode is still the default.
            if (m->system_mode == DEFAULT_SYSTEM_MODE) {
                m->system_mode = GM_SYSTEM_MODE;
                vol_table = def_vol_table;
            }
            break;
        case GS_SYSTEM_MODE:
            m->system_mode = GS_SYSTEM_MODE;
            vol_table = gs_vol_table;
            break;
        case XG_SYSTEM_MODE:
            m->system_mode = XG_SYSTEM_MODE;
            vol_table = xg_vol_table;
            break;
        default:
            switch (mid) {
                case 0x41:
                    m->system_mode = GS_SYSTEM_MODE;
                    vol_table = gs_vol_table;
                    break;
                case 0x43:
                    m->system_mode = XG_SYSTEM_MODE;
                    vol_table = xg_vol_table;
                    break;
                case 0x7e:
                    m->system_mode = GM_SYSTEM_MODE;
                    vol_table = def_vol_table;
                    break;
                default:
                    m->system_mode = DEFAULT_SYSTEM_MODE;
                    vol_table = def_vol_table;
                    break;
            }
            break;
    }
}

// Reads the current system mode and drum bits, so the answer goes stale when either changes. A
// channel outside the range gets the normal map in XG mode.
int get_default_mapID(mldn_struct* c, int ch) {
    if (c->readmidi->system_mode == XG_SYSTEM_MODE)
        return ch >= 0 && ch < MAX_CHANNELS && is_drum(c, ch) ? XG_DRUM_MAP : XG_NORMAL_MAP;
    return INST_NO_MAP;
}

namespace {

// The state the player would have at the current event, kept per channel. bank_msb and bank_lsb
// hold the last bank selects, which affect bank only at the next program change. For a drum
// channel bank is the drum set number; a program of -1 means the default instrument.
struct groom_state {
    uint8_t bank[MAX_CHANNELS];
    uint8_t bank_msb[MAX_CHANNELS];
    uint8_t bank_lsb[MAX_CHANNELS];
    uint8_t map_id[MAX_CHANNELS];
    int32_t program[MAX_CHANNELS];
    bool warn_tonebank[128];
    bool warn_drumset[128];
    int wrd_args[MAX_WRD_ARGS];
    int wrd_argc;
};

// The bank a program change or reset falls back to: the forced bank when one
// is set, else the default bank.
int start_bank(mldn_struct* c) {
    const playmidi_module* p = c->playmidi;
    return p->opt_force_bank >= 0 ? p->opt_force_bank : p->opt_default_bank;
}

// Called for a note-on, so programs that are selected but not played are not loaded. The slot is
// marked by storing magic_instrument_pending where no instrument is present yet; a filled slot is
// left alone. The mapping works on local copies, so the state in g stays unmapped for the next
// note.
void mark_instrument(mldn_struct* c, groom_state& g, int ch, int note) {
    instrum_module* im = c->instrum;
    if (is_drum(c, ch)) {
        int bank = g.bank[ch], prog = note;
        instrument_map(c, g.map_id[ch], &bank, &prog);
        if (!drum_set_exists(c, bank)) {
            // The mask keeps the index inside the 128 flags whatever number instrument_map gives.
            // Sets 128 apart share one warning.
            int w = bank & 0x7f;
            if (!g.warn_drumset[w]) {
                cmsg(c, msg_warning, level_normal, "Drum set %d is undefined", bank);
                g.warn_drumset[w] = true;
            }
            bank = 0;
        }
        // The fallback set 0 can be absent too, and the mapping may have moved prog out of range;
        // in both cases nothing is marked.
        if (prog < 0 || prog > 127 || im->drumset[bank] == nullptr) return;
        if (im->drumset[bank]->tone[prog].instrument == nullptr)
            im->drumset[bank]->tone[prog].instrument = magic_instrument_pending;
    } else {
        if (g.program[ch] == -1) return;  // the default instrument plays
        int bank = g.bank[ch], prog = g.program[ch];
        instrument_map(c, g.map_id[ch], &bank, &prog);
        if (!tone_bank_exists(c, bank)) {
            int w = bank & 0x7f;
            if (!g.warn_tonebank[w]) {
                cmsg(c, msg_warning, level_normal, "Tone bank %d is undefined", bank);
                g.warn_tonebank[w] = true;
            }
            bank = 0;
        }
        if (prog < 0 || prog > 127 || im->tonebank[bank] == nullptr) return;
        if (im->tonebank[bank]->tone[prog].instrument == nullptr)
            im->tonebank[bank]->tone[prog].instrument = magic_instrument_pending;
    }
}

// Returns false when the event is to be dropped.
bool groom_program_change(mldn_struct* c, groom_state& g, midi_event& ev) {
    const int ch = ev.channel;
    const int prog = ev.a;
    int newbk = is_drum(c, ch) ? g.program[ch] : g.bank[ch];
    // GS takes the instrument map from the LSB and the bank from the MSB. XG does the reverse: the
    // MSB chooses normal, SFX or drum voices and the LSB is the bank. In other modes the MSB is
    // the bank and the map is left as it was.
    switch (c->readmidi->system_mode) {
        case GS_SYSTEM_MODE:
            switch (g.bank_lsb[ch]) {
                case 0:
                    break;
                case 1:
                    cmsg(c, msg_info, level_detail, "(GS ch=%d SC-55 MAP)", ch);
                    g.map_id[ch] = is_drum(c, ch) ? SC_55_DRUM_MAP : SC_55_TONE_MAP;
                    break;
                case 2:
                    cmsg(c, msg_info, level_detail, "(GS ch=%d SC-88 MAP)", ch);
                    g.map_id[ch] = is_drum(c, ch) ? SC_88_DRUM_MAP : SC_88_TONE_MAP;
                    break;
                case 3:
                    cmsg(c, msg_info, level_detail, "(GS ch=%d SC-88Pro MAP)", ch);
                    g.map_id[ch] = is_drum(c, ch) ? SC_88PRO_DRUM_MAP : SC_88PRO_TONE_MAP;
                    break;
                default:
                    cmsg(c, msg_info, level_detail, "(GS: ch=%d Strange bank LSB %d)", ch, g.bank_lsb[ch]);
                    break;
            }
            newbk = g.bank_msb[ch];
            break;
        case XG_SYSTEM_MODE:
            switch (g.bank_msb[ch]) {
                case 0:
                    // Bank 0/127 on channel 9 keeps its drum map here. Without the early break the
                    // channel would be turned into a melodic part.
                    if (ch == 9 && g.bank_lsb[ch] == 127 && g.map_id[ch] == XG_DRUM_MAP) {
                        cmsg(c, msg_warning, level_essential,
                             "Warning: XG bank 0/127 is found. It may be not correctly played.");
                        break;
                    }
                    cmsg(c, msg_info, level_detail, "(XG ch=%d Normal voice)", ch);
                    c->playmidi->midi_drumpart_change(c, ch, 0);
                    g.map_id[ch] = XG_NORMAL_MAP;
                    break;
                case 64:
                    cmsg(c, msg_info, level_detail, "(XG ch=%d SFX voice)", ch);
                    c->playmidi->midi_drumpart_change(c, ch, 0);
                    g.map_id[ch] = XG_SFX64_MAP;
                    break;
                case 126:
                    cmsg(c, msg_info, level_detail, "(XG ch=%d SFX kit)", ch);
                    c->playmidi->midi_drumpart_change(c, ch, 1);
                    g.map_id[ch] = XG_SFX126_MAP;
                    break;
                case 127:
                    cmsg(c, msg_info, level_detail, "(XG ch=%d Drum kit)", ch);
                    c->playmidi->midi_drumpart_change(c, ch, 1);
                    g.map_id[ch] = XG_DRUM_MAP;
                    break;
                default:
                    cmsg(c, msg_info, level_detail, "(XG: ch=%d Strange bank MSB %d)", ch, g.bank_msb[ch]);
                    break;
            }
            newbk = g.bank_lsb[ch];
            break;
        default:
            newbk = g.bank_msb[ch];
            break;
    }
    bool keep = true;
    // Tested after the switch because an XG bank may just have changed the kind of the part. On a
    // drum channel the program number picks the drum set and the notes pick the instruments;
    // elsewhere a forced bank takes precedence over the selected one.
    if (is_drum(c, ch)) {
        g.bank[ch] = static_cast<uint8_t>(prog);
    } else {
        int force = c->playmidi->opt_force_bank;
        g.bank[ch] = static_cast<uint8_t>(force >= 0 ? force : newbk);
        if (g.program[ch] == -1) keep = false;
    }
    g.program[ch] = prog;
    return keep;
}

// Puts the tracked state back to its start values, here at sample time st. The mode changes first
// because the default maps depend on it.
void groom_reset(mldn_struct* c, groom_state& g, int mode, int64_t st) {
    change_system_mode(c, mode);
    cmsg(c, msg_info, level_verbose, "MIDI reset at %d sec",
         static_cast<int>(static_cast<double>(st) / output_rate(c) + 0.5));
    const bool xg = c->readmidi->system_mode == XG_SYSTEM_MODE;
    for (int ch = 0; ch < MAX_CHANNELS; ch++) {
        const bool xg_drum = xg && ch % 16 == 9;
        g.map_id[ch] = static_cast<uint8_t>(xg_drum ? XG_DRUM_MAP : get_default_mapID(c, ch));
        if (is_drum(c, ch)) {
            g.bank[ch] = 0;
        } else {
            int b = start_bank(c) & 0xff;
            g.bank[ch] = static_cast<uint8_t>(tone_bank_exists(c, b) ? b : 0);
        }
        g.bank_lsb[ch] = 0;
        // An MSB of 127 lets a program change that follows without a bank select land in the drum
        // kit case of groom_program_change instead of making the channel melodic.
        g.bank_msb[ch] = xg_drum ? 127 : 0;
        g.program[ch] = default_program_of(c, ch);
    }
}

// Collects arguments over successive WRD_ARG events. The command event that ends the run adds its
// own value as the last argument, then the list is emptied whether or not the tracer was called. A
// value is a + 256 * b, so a = 2, b = 1 gives 258.
void groom_wrd(mldn_struct* c, groom_state& g, const midi_event& ev) {
    if (g.wrd_argc < MAX_WRD_ARGS) g.wrd_args[g.wrd_argc++] = ev.a + 256 * ev.b;  // further values are dropped
    if (ev.channel == WRD_ARG) return;
    wrd_tracer* t = c->wrd != nullptr ? c->wrd->current_wrdt : nullptr;
    if (t != nullptr && t->apply != nullptr) {
        switch (ev.channel) {
            case WRD_MAG:
                t->apply(c, WRD_MAG_PRELOAD, g.wrd_argc, g.wrd_args);
                break;
            case WRD_PLOAD:
                t->apply(c, WRD_PLOAD_PRELOAD, g.wrd_argc, g.wrd_args);
                break;
            case WRD_PATH:
                t->apply(c, WRD_PATH, g.wrd_argc, g.wrd_args);
                break;
            default:
                break;
        }
    }
    g.wrd_argc = 0;
}

}  // namespace

// Makes one pass over the list, tracking instrument state and converting ticks to samples as it
// goes. On success the list is freed and the returned array, closed by an ME_EOT that *eventsp
// includes, belongs to the caller. A null return leaves both outputs unset, and after an overflow
// the list still exists.
midi_event* groom_list(mldn_struct* c, int32_t divisions, int32_t* eventsp, int32_t* samplesp) {
    readmidi_module* m = c->readmidi;
    playmidi_module* p = c->playmidi;
    midi_file_info* info = m->current_file_info;
    if (m->event_list_head == nullptr) return nullptr;

    int chidx[256];
    move_channels(c, chidx);
    if (info != nullptr) {
        p->drum_channels = info->drum_channels;
        p->drum_channel_mask = info->drum_channel_mask;
    }
    // A folded channel takes its drum setting along: if 25 moved to 9, bit 9 is set or cleared to
    // match bit 25. A bit set in drum_channel_mask pins the target's own setting instead.
    for (int ch = 16; ch < 32; ch++) {
        int k = chidx[ch];
        if (k == -1 || k == ch) continue;
        if ((p->drum_channel_mask >> k) & 1u) continue;
        if ((p->drum_channels >> ch) & 1u)
            p->drum_channels |= 1u << k;
        else
            p->drum_channels &= ~(1u << k);
    }

    auto* g = static_cast<groom_state*>(safe_malloc(c, sizeof(groom_state)));
    std::memset(g, 0, sizeof(*g));
    const int sb = start_bank(c);
    // Has to be read before the mode is reset further down, since it reflects the mode found while
    // the song was being read.
    const bool xg_before = m->system_mode == XG_SYSTEM_MODE;
    for (int ch = 0; ch < MAX_CHANNELS; ch++) {
        if (is_drum(c, ch)) {
            g->bank[ch] = 0;
        } else if (tone_bank_exists(c, sb)) {
            g->bank[ch] = static_cast<uint8_t>(sb);
        } else {
            int w = sb & 0x7f;
            if (!g->warn_tonebank[w]) {
                cmsg(c, msg_warning, level_normal, "Tone bank %d is undefined", sb);
                g->warn_tonebank[w] = true;
            }
            g->bank[ch] = 0;
        }
        g->bank_msb[ch] = xg_before && ch % 16 == 9 ? 127 : 0;
        g->bank_lsb[ch] = 0;
        g->program[ch] = default_program_of(c, ch);
    }

    std::memset(g->warn_drumset, 0, sizeof g->warn_drumset);
    // 500000 microseconds per quarter note, the MIDI default of 120 beats per minute, holds until
    // the first tempo event.
    compute_sample_increment(c, 500000, divisions);
    const int32_t n_nodes = m->event_count;
    // One place more than the list has nodes, for the closing ME_EOT. The loop is bounded by the
    // same count, so it cannot write past the array.
    auto* groomed =
        static_cast<midi_event*>(safe_large_malloc(c, (static_cast<size_t>(n_nodes) + 1) * sizeof(midi_event)));
    change_system_mode(c, DEFAULT_SYSTEM_MODE);
    for (int ch = 0; ch < MAX_CHANNELS; ch++) g->map_id[ch] = static_cast<uint8_t>(get_default_mapID(c, ch));

    const bool tracing = c->controls->ctl->trace_playing != 0;
    int64_t st = 0;           // sample time
    uint64_t fraction = 0;    // 16-bit fraction of the sample time
    int32_t prev_tick = 0;
    int silence = 2;          // 2 before the first sounding event, 1 while it is placed, 0 after
    int32_t out = 0;
    midi_event_node* e = m->event_list_head;
    for (int32_t i = 0; i < n_nodes && e != nullptr; i++, e = e->next) {
        termination_point(c);
        midi_event& ev = e->event;
        bool keep = true;
        if (is_channel_event(ev.type)) {
            if (ev.channel > 31) ev.channel %= 32;
            // Events on a muted channel are dropped before the switch, so their instruments are
            // not marked and they do not end the leading silence. Their tick still counts below.
            if ((m->quiet_channels >> ev.channel) & 1u) keep = false;
        }
        if (keep) {
            const int ch = ev.channel;
            switch (ev.type) {
                case ME_NONE:
                    keep = false;
                    break;
                case ME_NOTEON:
                    if (silence) silence = 1;
                    mark_instrument(c, *g, ch, ev.a);
                    break;
                case ME_PROGRAM:
                    keep = groom_program_change(c, *g, ev);
                    break;
                case ME_TONE_BANK_MSB:
                    g->bank_msb[ch] = ev.a;
                    break;
                case ME_TONE_BANK_LSB:
                    g->bank_lsb[ch] = ev.a;
                    break;
                case ME_DRUMPART:
                    c->playmidi->midi_drumpart_change(c, ch, ev.a);
                    break;
                case ME_CHORUS_TEXT:
                case ME_LYRIC:
                case ME_MARKER:
                case ME_INSERT_TEXT:
                case ME_TEXT:
                case ME_KARAOKE_LYRIC:
                    // Both bytes zero means there is no text to refer to. Other text ends the
                    // leading silence only when playing is traced, because only then is it shown
                    // in time.
                    if (ev.a == 0 && ev.b == 0)
                        keep = false;
                    else if (tracing && silence)
                        silence = 1;
                    break;
                case ME_GSLCD:
                    if (tracing) {
                        if (silence) silence = 1;
                    } else {
                        keep = false;
                    }
                    break;
                case ME_RESET:
                    groom_reset(c, *g, ev.a, st);
                    break;
                case ME_NOTE_STEP:
                    if (silence == 2) keep = false;
                    break;
                case ME_WRD:
                    if (m->wrd_mode == 1) groom_wrd(c, *g, ev);
                    if (silence == 2 && m->wrd_mode) silence = 1;
                    break;
                case ME_SHERRY:
                    if (silence == 2) silence = 1;
                    break;
                default:
                    break;
            }
        }

        // Time advances for dropped events too. While the silence lasts nothing is added, so setup
        // events before the first note stay at sample 0. With notes at ticks 960 and 1440 and
        // 45.9375 samples per tick, the first lands at 0 and the second at 480 * 45 + 450 = 22050.
        const int64_t dt = static_cast<int64_t>(ev.time) - prev_tick;
        if (dt != 0 && silence == 0) {
            st += dt * m->samples_per_tick;
            // The fraction carries over from event to event. Dropping it would lose part of a
            // sample at each step and let long songs drift.
            fraction += static_cast<uint64_t>(dt) * static_cast<uint64_t>(m->sample_correction);
            st += static_cast<int64_t>(fraction >> 16);
            fraction &= 0xFFFF;
            // Event times are 32-bit, which at 44100 Hz ends after about 13.5 hours.
            if (st > INT32_MAX) {
                cmsg(c, msg_error, level_essential, "Overflow the sample counter");
                std::free(groomed);
                std::free(g);
                return nullptr;
            }
        } else if (silence == 1) {
            // The event that ended the silence is itself placed at the current sample time; the
            // clock starts with the next tick difference.
            silence = 0;
        }
        prev_tick = ev.time;

        // Handled after the time step, so ticks up to this event use the old tempo and later ones
        // the new. The bytes are a high, b middle, channel low: 7, 161, 32 gives 458752 + 41216 +
        // 32 = 500000.
        if (ev.type == ME_TEMPO) {
            int32_t tempo = ev.channel + 256 * ev.b + 65536 * ev.a;
            double scaled = tempo * m->tempo_ratio;
            // Written as a negated test so that a NaN is caught along with negative values;
            // converting either limit case to an integer without these clamps could be undefined.
            if (!(scaled >= 0)) scaled = 0;
            if (scaled > INT32_MAX) scaled = INT32_MAX;
            compute_sample_increment(c, static_cast<int32_t>(scaled), divisions);
        }
        if (keep) {
            groomed[out] = ev;
            groomed[out].time = static_cast<int32_t>(st);
            out++;
        }
    }
    groomed[out++] = midi_event{static_cast<int32_t>(st), ME_EOT, 0, 0, 0};
    std::free(g);
    free_midi_list(c);
    *eventsp = out;
    *samplesp = static_cast<int32_t>(st);
    return groomed;
}
