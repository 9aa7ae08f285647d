// The tick and row engine of the tracker player: speed and tempo, rows,
// patterns and positions, pattern breaks, jumps, delays and loops, notes and
// instruments, and the handing of channel state to the voices.
#include "tracker/mplayer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "core/controls.h"
#include "instruments/instrum.h"
#include "instruments/instrument.h"
#include "tracker/mod.h"
#include "tracker/mod2midi.h"
#include "tracker/modlib.h"

namespace {

inline tracker_player& player(mldn_struct* c) { return c->mod->player; }

// The pattern of the current position, or -1 when the position names none
// (an empty pattern of 64 rows plays then).
int current_pattern(const uni_module* m, int32_t position) {
    // The range check must come first, as HandleTick can step the position past either end before
    // it asks for rows.
    if (position < 0 || position >= m->position_count) return -1;
    int p = m->positions[position];
    return p < m->pattern_count ? p : -1;
}

// A result of 0 is possible for a pattern that exists but has no rows, while a missing pattern
// gives 64. Callers that divide by the count or wait for its end have to allow for 0.
uint16_t rows_of(const uni_module* m, int32_t position) {
    int p = current_pattern(m, position);
    return p < 0 ? 64 : m->pattern_rows[p];
}

// Takes the notes and instruments of the current row into the channels and leaves effects to the
// two effect passes. HandleTick calls it only when a new row is entered, not on the repeats of a
// delayed row, so a->row and the values set here must last for the ticks that follow.
void pt_Notes(mldn_struct* c) {
    tracker_player& P = player(c);
    uni_module* pf = c->mod->module;
    int pattern = current_pattern(pf, P.position);
    P.rows_in_pattern = rows_of(pf, P.position);
    for (int t = 0; t < pf->channel_count; t++) {
        tracker_channel* a = &P.channels[t];
        uint8_t* track = nullptr;
        if (pattern >= 0) {
            // The track numbers lie pattern after pattern, one per channel: with 4 channels,
            // pattern 2 and channel 3 use entry 11. A number beyond the track count leaves the
            // channel without a row.
            uint16_t tr = pf->patterns[pattern * pf->channel_count + t];
            if (tr < pf->track_count) track = pf->tracks[tr];
        }
        a->row = track != nullptr ? UniFindRow(c, track, P.row) : nullptr;
        a->new_sample = 0;
        if (P.tick == 0) a->note_delay = 0;
        if (a->row == nullptr) continue;

        UniSetRow(c, &P.cursor, a->row);
        bool funky = false;  // a note or an instrument was read
        bool instrument_read = false;
        uint8_t op;
        while ((op = UniGetByte(c, &P.cursor)) != 0) {
            switch (op) {
                case op_note: {
                    // The operand is read before it is checked, so a rejected note still leaves
                    // the cursor at the next opcode. The check also keeps row_note within the
                    // 120-entry instrument maps used below.
                    uint8_t n = UniGetByte(c, &P.cursor);
                    // Instruments map 120 notes; anything above is no note.
                    if (n >= INSTRUMENT_NOTES) break;
                    a->old_note = a->row_note;
                    a->row_note = n;
                    a->kick = KICK_NOTE;
                    a->start = -1;
                    a->sliding = 0;
                    // These wave_control bits let the tremolo (0x80) and the vibrato (0x08) run on
                    // across notes; when clear, the waveform starts again with the note.
                    if (!(a->wave_control & 0x80)) a->tremolo_position = 0;
                    if (!(a->wave_control & 0x08)) a->vibrato_position = 0;
                    if (a->panbrello_wave == 0) a->panbrello_position = 0;
                    funky = true;
                    break;
                }
                case op_instrument: {
                    uint8_t i = UniGetByte(c, &P.cursor);
                    // An unknown instrument is skipped and the channel keeps the one it had.
                    if (i >= pf->instrument_count) break;
                    a->instrument = (pf->flags & modf_instruments) ? &pf->instruments[i] : nullptr;
                    a->retrig = 0;
                    a->tremor_counter = 0;
                    a->ult_offset = 0;
                    a->sample_index = i;
                    funky = instrument_read = true;
                    break;
                }
                default: UniSkipOpcode(c, &P.cursor, op); break;
            }
        }
        // A row with effects alone stops here, so the sounding note keeps its sample, panning and
        // period.
        if (!funky) continue;

        uni_instrument* in = a->instrument;
        uni_sample* s;
        // Without an instrument the number on the row picks the sample directly. With one, its
        // maps give both the sample and the note to play, which may differ from the note written.
        if (in == nullptr) {
            a->note = a->row_note;
            if (a->sample_index >= pf->sample_count) continue;
            s = &pf->samples[a->sample_index];
        } else {
            uint16_t sn = in->sample_number[a->row_note];
            if (sn >= pf->sample_count) continue;
            a->note = in->sample_note[a->row_note];
            s = &pf->samples[sn];
        }
        if (a->sample != s) {
            a->sample = s;
            a->new_sample = a->period;
        }
        // Panning is chosen by rank: the sample's own, else the instrument's own, else the
        // channel's.
        a->panning = static_cast<int16_t>(pf->channel_panning[t]);
        if (s->flags & smpf_own_pan)
            a->panning = s->panning;
        else if (in != nullptr && (in->flags & instf_own_pan))
            a->panning = in->panning;
        a->data = s->data;
        a->speed = s->speed;
        if (in == nullptr) {
            a->volume_flags = a->panning_flags = a->pitch_flags = 0;
            a->nna = a->dca = a->dct = 0;
        } else {
            if ((in->flags & instf_pitch_pan) && a->panning != PAN_SURROUND) {
                // Notes away from the centre move to one side: 12 notes above it with a separation
                // of 16 adds 12 * 16 / 8 = 24. Surround is a marker, not a place, and so is left
                // out.
                int pan = a->panning + ((a->row_note - in->pitch_pan_center) * in->pitch_pan_separation) / 8;
                a->panning = static_cast<int16_t>(std::clamp(pan, 0, 255));
            }
            a->pitch_flags = in->pitch_envelope.flags;
            a->volume_flags = in->volume_envelope.flags;
            a->panning_flags = in->panning_envelope.flags;
            a->nna = in->nna_type;
            a->dca = in->dca;
            a->dct = in->dct;
        }
        // An instrument number on the row takes the sample's volume.
        if (instrument_read) {
            a->volume = a->tmp_volume = s->volume;
            if (in != nullptr && in->random_volume) {
                int v = a->volume + (a->volume * in->random_volume * getrandom(c, 512)) / 25600;
                a->volume = a->tmp_volume = static_cast<int16_t>(std::clamp(v, 0, 64));
            }
            if (in != nullptr && a->panning != PAN_SURROUND) {
                int pan = a->panning + (a->panning * in->random_panning * getrandom(c, 512)) / 25600;
                a->panning = static_cast<int16_t>(std::clamp(pan, 0, 255));
            }
        }
        a->wanted_period = a->tmp_period = GetPeriod(c, static_cast<uint16_t>(a->note << 1), a->speed);
        a->key_off = KEY_KICK;
    }
}

// Runs on every tick. The effects change the tmp_ values and raise own_period or own_volume when
// the channel's real value must differ from them for this tick; otherwise the tmp_ values are
// copied over at the end. pt_playeffects finds its channel through P.current_channel and its data
// through P.cursor, so both must be set first.
void pt_EffectsPass1(mldn_struct* c) {
    tracker_player& P = player(c);
    uni_module* pf = c->mod->module;
    for (int t = 0; t < pf->channel_count; t++) {
        tracker_channel* a = &P.channels[t];
        P.current_channel = a;
        P.current_index = static_cast<int16_t>(t);
        if (tracker_voice* v = a->slave) {
            // pt_SetupVoices later writes these fields from the channel to the voice. Without
            // fetching them first, it would put back old values over what the voice has reached.
            a->fade_volume = v->fade_volume;
            a->period = v->period;
            if (a->kick == KICK_KEYOFF) a->key_off = v->key_off;
        }
        if (a->row == nullptr) continue;
        UniSetRow(c, &P.cursor, a->row);
        a->own_period = a->own_volume = 0;
        P.explicit_slides = 0;
        pt_playeffects(c);
        // A volume slide goes on over later rows that have no explicit slide of their own; a row
        // that has one stores it in a->sliding instead, unless the volume is already 0.
        if (pf->flags & modf_bg_slides) {
            if (!P.explicit_slides && a->sliding)
                DoS3MVolSlide(c, 0);
            else if (a->tmp_volume)
                a->sliding = static_cast<int8_t>(P.explicit_slides);
        }
        if (!a->own_period) a->period = a->tmp_period;
        if (!a->own_volume) a->volume = a->tmp_volume;
        if (a->sample != nullptr) {
            // Both forms scale to 0..256: 64 * 64 * 64 >> 10 is 256 with an instrument, and 64 *
            // 64 >> 4 is 256 without one.
            int v = a->instrument != nullptr
                        ? (a->volume * a->sample->global_volume * a->instrument->global_volume) >> 10
                        : (a->volume * a->sample->global_volume) >> 4;
            a->output_volume = static_cast<int16_t>(std::clamp(v, 0, 256));
        }
    }
}

// Looks first for a voice that is idle and has stopped, then for the least audible one to take
// over. Returns -1 when none may be taken, and the note then gets no voice.
int MP_FindEmptyChannel(mldn_struct* c) {
    tracker_player& P = player(c);
    if (P.voices[0].sample == nullptr) return 0;
    for (int t = 0; t < TRACKER_VOICES; t++) {
        const tracker_voice& a = P.voices[t];
        if ((a.kick == KICK_ABSENT || a.kick == KICK_ENV) && Voice_Stopped(c, static_cast<uint8_t>(t))) return t;
    }
    uint32_t best = 0xFFFFFFu;
    int found = -1;
    for (int t = 0; t < TRACKER_VOICES; t++) {
        const tracker_voice& a = P.voices[t];
        if ((a.kick != KICK_ABSENT && a.kick != KICK_ENV) || a.sample == nullptr) continue;
        // A looped sample counts double and a voice still tied to its channel four times as much,
        // so one-shot sounds left behind by their channel go first. A looped, tied voice of total
        // volume 8000 weighs 64000, which is over the limit of 56000, and is kept.
        uint32_t w = a.total_volume << ((a.sample->flags & smpf_loop) ? 1 : 0);
        if (a.master != nullptr && &a == a.master->slave) w <<= 2;
        if (w < best) {
            best = w;
            found = t;
        }
    }
    // With no candidate, best still has its starting value, far above the limit, so this test
    // covers that case too.
    return best > 56000 ? -1 : found;
}

void pt_SetupVoices(mldn_struct* c) {
    tracker_player& P = player(c);
    uni_module* pf = c->mod->module;
    for (int t = 0; t < pf->channel_count; t++) {
        tracker_channel* a = &P.channels[t];
        P.current_channel = a;
        P.current_index = static_cast<int16_t>(t);
        // Leaving here keeps a->kick set, so the delayed note is still waiting when the delay
        // reaches 0.
        if (a->note_delay) continue;
        if (a->kick == KICK_NOTE) {
            // Without new-note actions channel t always uses voice t, and channels past the last
            // voice stay silent. With them, a channel looks for a voice only when it has none.
            if (!(pf->flags & modf_nna)) {
                if (t < TRACKER_VOICES) {
                    a->slave = &P.voices[t];
                    a->slave_index = static_cast<uint8_t>(t);
                }
            } else if (a->slave == nullptr) {
                int v = MP_FindEmptyChannel(c);
                if (v >= 0) {
                    a->slave = &P.voices[v];
                    a->slave_index = static_cast<uint8_t>(v);
                }
            }
            if (tracker_voice* v = a->slave) {
                if (v->master_flag && v->master != nullptr) v->master->slave = nullptr;
                // The voice's former master may be this same channel, whose slave the line above
                // has then just cleared; it has to be set again.
                a->slave = v;
                v->master = a;
                v->master_channel = static_cast<int16_t>(t);
                v->master_flag = 1;
            }
        }
        if (tracker_voice* v = a->slave) {
            v->instrument = a->instrument;
            v->sample = a->sample;
            v->sample_index = a->sample_index;
            v->data = a->data;
            v->period = a->period;
            v->panning = a->panning;
            v->channel_volume = a->channel_volume;
            v->fade_volume = a->fade_volume;
            v->kick = a->kick;
            v->start = a->start;
            v->volume_flags = a->volume_flags;
            v->panning_flags = a->panning_flags;
            v->pitch_flags = a->pitch_flags;
            v->output_volume = a->output_volume;
            v->key_off = a->key_off;
            v->note = a->note;
            v->nna = a->nna;
        }
        // The request is used up once handed over; left set, the note would start again on the
        // next tick.
        a->kick = KICK_ABSENT;
    }
}

void pt_EffectsPass2(mldn_struct* c) {
    tracker_player& P = player(c);
    uni_module* pf = c->mod->module;
    for (int t = 0; t < pf->channel_count; t++) {
        tracker_channel* a = &P.channels[t];
        if (a->row == nullptr) continue;
        P.current_channel = a;
        P.current_index = static_cast<int16_t>(t);
        UniSetRow(c, &P.cursor, a->row);
        uint8_t op;
        while ((op = UniGetByte(c, &P.cursor)) != 0) {
            if (op == op_it_special) {
                uint8_t v = UniGetByte(c, &P.cursor);
                // Only commands with a high nibble of 7 matter here: 0x73 calls DoNNAEffects with
                // 3. They run after pt_SetupVoices has given the row's new note its voice.
                if ((v >> 4) == 7) DoNNAEffects(c, v & 0x0F);
            } else {
                UniSkipOpcode(c, &P.cursor, op);
            }
        }
    }
}

// The row about to be read, with every channel's pattern loop state: a
// song that enters it a second time in the same state would repeat
// forever.
bool seen_before(mldn_struct* c) {
    tracker_player& P = player(c);
    uni_module* pf = c->mod->module;
    std::string key;
    key.reserve(8 + 4 * pf->channel_count);
    auto put16 = [&key](uint32_t v) {
        key.push_back(static_cast<char>(v & 0xFF));
        key.push_back(static_cast<char>((v >> 8) & 0xFF));
    };
    put16(static_cast<uint32_t>(P.position));
    put16(static_cast<uint32_t>(P.position) >> 16);
    put16(P.row);
    for (int t = 0; t < pf->channel_count; t++) {
        const tracker_channel& a = P.channels[t];
        // Channels with no loop state are left out to keep keys short. As the channel number goes
        // into the key with the state, the same loop on two different channels still gives
        // different keys.
        if (a.loop_row == -1 && a.loop_count == 0) continue;
        put16(static_cast<uint32_t>(t));
        put16(static_cast<uint16_t>(a.loop_row));
        put16(a.loop_count);
    }
    // The test also records the row: a second call without moving on reports true.
    return !P.path->rows.insert(std::move(key)).second;
}

// Where a song goes on when it reaches its end or would repeat itself:
// the first position before any end mark that it has not entered yet, so
// that every part of the song is heard once (parts that a jump passed
// over, the songs that game modules keep behind their first one).
bool resume_unplayed(mldn_struct* c) {
    tracker_player& P = player(c);
    uni_module* pf = c->mod->module;
    for (int p = 0; p < pf->position_count; p++) {
        if (pf->positions[p] == 255) return false;
        // Positions without rows are passed over, as they have nothing to play and would never be
        // marked as entered.
        if (P.path->positions[static_cast<size_t>(p)] || rows_of(pf, p) == 0) continue;
        P.position = p;
        P.row = 0;
        P.break_row = 0;
        P.position_jump = 0;
        P.repeat_row0 = 0;
        for (int t = 0; t < pf->channel_count; t++) P.channels[t].loop_row = -1;
        return true;
    }
    return false;
}

}  // namespace

int getrandom(mldn_struct*, int limit) {
    // The 64-bit product cannot overflow. With rand() spanning 31 bits the result is 0..limit-1; a
    // draw of 2^30 with limit 512 gives 256.
    return static_cast<int>((static_cast<int64_t>(limit) * std::rand()) / 2147483648LL);
}

uint16_t GetPeriod(mldn_struct* c, uint16_t note, uint32_t speed) {
    const uni_module* pf = c->mod->module;
    modlib_module* ml = c->modlib;
    if (pf->flags & modf_xm_periods)
        return (pf->flags & modf_linear) ? ml->getlinearperiod(c, note, speed) : ml->getlogperiod(c, note, speed);
    return ml->getoldperiod(c, note, speed);
}

int16_t InterpolateEnv(int16_t p, const uni_envelope_point* a, const uni_envelope_point* b) {
    return Interpolate(p, a->pos, b->pos, a->val, b->val);
}

// Plays one tick and returns 1, or returns 0 when the song is over. When the ticks of a row are
// used up it first finds the next row, then handles effects, voices and time. Effects of the tick
// before leave their wishes in position_jump, break_row, pattern_delay and repeat_row0, which are
// used up here.
int HandleTick(mldn_struct* c) {
    tracker_player& P = player(c);
    uni_module* pf = c->mod->module;
    if (pf == nullptr || P.position >= pf->position_count) return 0;

    if (++P.tick >= P.speed) {
        if (P.repeat_row0)
            P.repeat_row0 = 0;
        else
            P.row++;
        P.tick = 0;

        if (P.pattern_delay) {
            P.pattern_delay_counter = P.pattern_delay;
            P.pattern_delay = 0;
        }
        // A pattern_delay of 3 plays the row three times in all: the counter drops to 2 and then
        // 1, each time taking the row back, and at 0 the next row stands. Notes are not read again
        // meanwhile.
        if (P.pattern_delay_counter) {
            P.pattern_delay_counter--;
            if (P.pattern_delay_counter && P.row) P.row--;
        }
        // A pattern of no rows steps to the next position.
        if ((P.row >= P.rows_in_pattern || P.rows_in_pattern == 0) && !P.position_jump) P.position_jump = 3;

        if (P.position_jump) {
            P.row = P.rows_in_pattern ? static_cast<uint16_t>(P.break_row % P.rows_in_pattern) : 0;
            P.repeat_row0 = 0;
            // position_jump is the step plus 2, so that 0 can mean no jump: 1 goes back one
            // position, 2 stays and 3 goes to the next.
            P.position += P.position_jump - 2;
            for (int t = 0; t < pf->channel_count; t++) P.channels[t].loop_row = -1;
            P.break_row = 0;
            P.position_jump = 0;
            // A step back from the first position wraps to the last.
            if (P.position < 0) P.position = pf->position_count - 1;
            // Positions whose pattern has no rows are passed over.
            while (P.position >= 0 && P.position < pf->position_count && pf->positions[P.position] != 255 &&
                   rows_of(pf, P.position) == 0) {
                P.position++;
                P.row = 0;
            }
            if (P.position < 0 || P.position >= pf->position_count) {
                if (!resume_unplayed(c)) return 0;
            } else if (pf->positions[P.position] == 255) {
                return 0;
            }
        }
        if (!P.pattern_delay_counter) {
            // If the row is a repeat, resume_unplayed moves the song elsewhere, and the second
            // seen_before records and checks that new row. The order of the calls matters because
            // both change state.
            if (seen_before(c) && (!resume_unplayed(c) || seen_before(c))) return 0;
            P.path->positions[static_cast<size_t>(P.position)] = true;
            pt_Notes(c);
        }
    }

    // The first pass must come before pt_SetupVoices, which copies the volumes and periods it
    // works out into the voices.
    pt_EffectsPass1(c);
    if (pf->flags & modf_nna) pt_NNA(c);
    pt_SetupVoices(c);
    pt_EffectsPass2(c);
    pt_UpdateVoices(c);

    // A tick lasts 2.5 / tempo seconds: 0.02 at tempo 125, or 50 ticks a second.
    P.seconds += 2.5 / (P.tempo ? P.tempo : 1);
    if (P.seconds > TRACKER_MAX_SECONDS) {
        cmsg(c, msg_warning, level_normal, "The module plays for more than an hour; it is stopped there");
        return 0;
    }
    return 1;
}

// Plays the whole module into events in one call, ticking until HandleTick returns 0. Returns 1 at
// once for a module without channels, else 0. The module stays the caller's; the channels and the
// path belong to this call and are released at its end.
int mod_do_play(mldn_struct* c, uni_module* m) {
    mod_module* mm = c->mod;
    tracker_player& P = mm->player;
    P = tracker_player{};
    if (m->channel_count == 0) return 1;
    P.channels = static_cast<tracker_channel*>(safe_malloc(c, sizeof(tracker_channel) * m->channel_count));
    std::memset(P.channels, 0, sizeof(tracker_channel) * m->channel_count);
    for (int t = 0; t < m->channel_count; t++) {
        P.channels[t].channel_volume = static_cast<int8_t>(std::min<int>(m->channel_volume[t], 64));
        P.channels[t].panning = static_cast<int16_t>(m->channel_panning[t]);
        P.channels[t].loop_row = -1;
    }
    P.speed = m->initial_speed ? m->initial_speed : 6;
    P.old_speed = P.speed;
    // The first HandleTick is made to see a finished row: the tick count is full, the large
    // rows_in_pattern keeps the row from counting as the pattern's end, and a jump of 2 enters
    // position 0 at row 0, where pt_Notes sets the real row count.
    P.tick = P.speed;
    P.global_volume = std::min<int16_t>(m->initial_volume, 128);
    P.tempo = P.old_tempo = std::max<uint16_t>(m->initial_tempo, 32);
    P.row = 0;
    P.position = 0;
    P.rows_in_pattern = 0xFFFF;
    P.position_jump = 2;
    P.path = new song_path();
    P.path->positions.assign(m->position_count, false);
    // HandleTick, GetPeriod and the passes take the module from here, so it must be set before the
    // first tick.
    mm->module = m;
    set_module_sample_level(c, m);

    mod2midi_module* mv = c->mod2midi;
    mv->Voice_StartPlaying(c);
    mv->Voice_NewTempo(c, P.tempo, P.speed);
    do {
        // A module may play for an hour before the first sound renders.
        termination_point(c);
        // Called ahead of each HandleTick and once more after the last, before Voice_EndPlaying.
        mv->Voice_TickDone(c);
    } while (HandleTick(c));
    mv->Voice_TickDone(c);
    mv->Voice_EndPlaying(c);

    // The loader stored each sample's own panning in its record; after playing, the first record
    // of every special patch is set to the centre, 64, not just those of this module.
    for (special_patch* sp : c->instrum->special_patches)
        if (sp != nullptr && sp->samples != nullptr) sp->samples[0].panning = 64;
    std::free(P.channels);
    P.channels = nullptr;
    delete P.path;
    P.path = nullptr;
    mm->module = nullptr;
    return 0;
}
