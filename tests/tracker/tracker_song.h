// Tracker songs for the player's tests: a module built opcode by opcode
// (no loader in between, so every UNI effect can be written), played into
// the event list, and the events read back by voice and type.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/url.h"
#include "input/midi_file_info.h"
#include "input/readmidi.h"
#include "instruments/instrum.h"
#include "output/output.h"
#include "tests/support/module_writer.h"
#include "tests/support/test_context.h"
#include "tracker/mloader.h"
#include "tracker/mod.h"
#include "tracker/mod2midi.h"
#include "tracker/mplayer.h"

// One opcode with its operand (a word for the two-byte ones; the volume
// column's kind in the high byte and its value in the low one).
struct uni_op {
    int op;
    int value = 0;
};
using uni_cell = std::vector<uni_op>;

// note and effect return the song so calls can be chained. The order of opcodes in a cell is the
// order they are written to the track, and cells left out become empty rows.
struct tracker_song {
    int channels = 1;
    int speed = 6;
    int tempo = 125;
    int initial_volume = 128;
    uint16_t flags = 0;
    std::string type_name = "test";
    std::vector<int> positions = {0};
    std::vector<int> pattern_rows = {64};
    // (pattern, row, channel) -> opcodes
    std::map<std::tuple<int, int, int>, uni_cell> cells;
    struct smp {
        uint32_t length = 1000;
        uint32_t loop_start = 0, loop_end = 0;
        uint16_t flags = smpf_signed | smpf_16bit;
        uint32_t speed = 8363;
        uint8_t volume = 64;
    };
    std::vector<smp> samples = {smp{}};
    std::vector<uni_instrument> instruments;  // with modf_instruments

    uni_cell& at(int pattern, int row, int channel = 0) { return cells[{pattern, row, channel}]; }
    // A note (0..119) with sample/instrument i on a cell.
    tracker_song& note(int pattern, int row, int channel, int n, int i = 0) {
        uni_cell& c = at(pattern, row, channel);
        // Placed in front, so the instrument and the note come before the cell's effects even when
        // effect was called first.
        c.insert(c.begin(), {{op_instrument, i}, {op_note, n}});
        return *this;
    }
    tracker_song& effect(int pattern, int row, int channel, int op, int value) {
        at(pattern, row, channel).push_back({op, value});
        return *this;
    }
};

class TrackerTest : public ContextTest {
protected:
    void SetUp() override {
        ContextTest::SetUp();
        mode_ = play_mode{};
        mode_.rate = 44100;
        mode_.encoding = 0x06;
        mode_.flag = 0x01;
        mode_.fd = -1;
        mode_.id_name = "test";
        mode_.id_character = 't';
        // The player is given a play mode owned by the fixture. The old pointer goes back in
        // TearDown before the context is torn down, as mode_ dies with the fixture.
        saved_mode_ = c->output->play_mode;
        c->output->play_mode = &mode_;
    }
    void TearDown() override {
        free_special_patch(c, -1);
        free_midi_list(c);
        c->output->play_mode = saved_mode_;
        ContextTest::TearDown();
    }

    // Builds the module record the way a loader leaves it.
    uni_module* build(const tracker_song& s) {
        // Zeroed, so each field not set below is 0 or null. The module is later released by
        // ML_Free, so its parts come from calloc and strdup, not new.
        auto* m = static_cast<uni_module*>(std::calloc(1, sizeof(uni_module)));
        m->song_name = strdup("test");
        m->type_name = strdup(s.type_name.c_str());
        m->flags = s.flags;
        m->channel_count = static_cast<uint8_t>(s.channels);
        m->initial_speed = static_cast<uint8_t>(s.speed);
        m->initial_tempo = static_cast<uint16_t>(s.tempo);
        m->initial_volume = static_cast<uint8_t>(s.initial_volume);
        m->mix_volume = MIX_VOLUME_PC;
        for (int t = 0; t < UF_MAXCHAN; t++) {
            // Gives 0, 255, 255, 0 and repeats: channels 0 and 3 on one side, 1 and 2 on the
            // other.
            m->channel_panning[t] = ((t + 1) & 2) ? 255 : 0;
            m->channel_volume[t] = 64;
        }
        m->position_count = static_cast<uint16_t>(s.positions.size());
        m->positions = static_cast<uint16_t*>(std::calloc(s.positions.size() + 1, sizeof(uint16_t)));
        for (size_t i = 0; i < s.positions.size(); i++) m->positions[i] = static_cast<uint16_t>(s.positions[i]);
        m->pattern_count = static_cast<uint16_t>(s.pattern_rows.size());
        m->track_count = static_cast<uint16_t>(m->pattern_count * s.channels);
        // One pattern more than the song has is laid out, with 64 rows, and no tracks are encoded
        // for it.
        m->patterns = static_cast<uint16_t*>(std::calloc(size_t{m->pattern_count + 1u} * s.channels, sizeof(uint16_t)));
        m->pattern_rows = static_cast<uint16_t*>(std::calloc(m->pattern_count + 1u, sizeof(uint16_t)));
        m->tracks = static_cast<uint8_t**>(std::calloc(m->track_count, sizeof(uint8_t*)));
        ml_load_context lc{};
        lc.module.flags = s.flags;
        UniInit(c, &lc);
        for (int p = 0; p <= m->pattern_count; p++) {
            m->pattern_rows[p] = p < m->pattern_count ? static_cast<uint16_t>(s.pattern_rows[static_cast<size_t>(p)]) : 64;
            for (int ch = 0; ch < s.channels; ch++) {
                int t = p * s.channels + ch;
                m->patterns[t] = static_cast<uint16_t>(t);
                // The extra pattern's track numbers start at track_count, past the last slot of
                // m->tracks, so nothing may be stored for it.
                if (p == m->pattern_count) continue;
                UniReset(c, &lc);
                for (int r = 0; r < std::max<int>(m->pattern_rows[p], 1); r++) {
                    auto it = s.cells.find({p, r, ch});
                    if (it != s.cells.end())
                        for (const uni_op& o : it->second) {
                            // A value of 0x0140 is kind 1 with value 0x40.
                            if (o.op == op_volume_column) {
                                // Written whole: kind and value 0 ask for the memory.
                                UniWriteByte(c, &lc, op_volume_column);
                                UniWriteByte(c, &lc, static_cast<uint8_t>(o.value >> 8));
                                UniWriteByte(c, &lc, static_cast<uint8_t>(o.value & 0xFF));
                            }
                            else if (unioperands[o.op] == 0)
                                UniWriteByte(c, &lc, static_cast<uint8_t>(o.op));
                            else if (o.op == op_it_filter) {
                                UniWriteByte(c, &lc, op_it_filter);
                                UniWriteWord(c, &lc, static_cast<uint16_t>(o.value));
                            } else
                                UniEffect(c, &lc, static_cast<uint16_t>(o.op), static_cast<uint16_t>(o.value));
                        }
                    // Ends the row even when it has no opcodes, which keeps later rows at their
                    // numbers.
                    UniNewline(c, &lc);
                }
                // UniDup returns a copy, so the writer can be reset for the next track while the
                // module keeps this one.
                m->tracks[t] = UniDup(c, &lc);
            }
        }
        UniCleanup(c, &lc);
        m->sample_count = static_cast<uint16_t>(s.samples.size());
        m->samples = static_cast<uni_sample*>(std::calloc(s.samples.size(), sizeof(uni_sample)));
        for (size_t i = 0; i < s.samples.size(); i++) {
            uni_sample& u = m->samples[i];
            const auto& d = s.samples[i];
            u.length = d.length;
            u.loop_start = d.loop_start;
            u.loop_end = d.loop_end;
            u.flags = d.flags;
            u.speed = d.speed;
            u.volume = d.volume;
            u.panning = 128;
            u.global_volume = 64;
            // A sample of length 0 keeps a null data pointer.
            if (d.length) {
                // The 20 spare frames stay zero and give room for reads just past the end.
                u.data = static_cast<int16_t*>(std::calloc(d.length + 20, sizeof(int16_t)));
                // A rising ramp from -10000 that falls back after 207 frames, where k * 97 passes
                // 20000. The subtraction is unsigned and wraps below zero; the cast to int16_t
                // restores the negative value.
                for (uint32_t k = 0; k < d.length; k++) u.data[k] = static_cast<int16_t>((k * 97) % 20000 - 10000);
            }
        }
        if (!s.instruments.empty()) {
            m->instrument_count = static_cast<uint16_t>(s.instruments.size());
            m->instruments = static_cast<uni_instrument*>(std::calloc(s.instruments.size(), sizeof(uni_instrument)));
            for (size_t i = 0; i < s.instruments.size(); i++) m->instruments[i] = s.instruments[i];
        } else {
            // Without instruments the numbers given to note are sample numbers, so the count
            // matches the samples while m->instruments stays null.
            m->instrument_count = m->sample_count;
        }
        // Run last, on a record whose counts and arrays are all in place.
        ML_CheckModule(c, m, nullptr);
        return m;
    }

    // Plays the module into the event list; the events come back in list
    // order, times in player ticks.
    std::vector<midi_event> play(uni_module* m) {
        // The order matters: the reader's state first, then the file info, then the samples, and
        // only then the player, whose events are read from that state's list.
        readmidi_read_init(c);
        c->readmidi->current_file_info = get_midi_file_info(c, "test.mod", 1);
        load_module_samples(c, m->samples, m->sample_count, 1);
        mod_do_play(c, m);
        std::vector<midi_event> out;
        // Events are copied out of the list, so the caller may free the module, and TearDown the
        // list, without touching the result.
        for (midi_event_node* n = c->readmidi->event_list_head; n != nullptr; n = n->next)
            if (n->event.type != ME_NONE) out.push_back(n->event);
        return out;
    }
    std::vector<midi_event> play(const tracker_song& s) {
        uni_module* m = build(s);
        std::vector<midi_event> ev = play(m);
        ML_Free(c, m);
        return ev;
    }
    std::vector<midi_event> play_bytes(const std::string& bytes) {
        uni_module* m = load_module_bytes(c, bytes);
        // A module that does not load gives an empty list, which a test sees as no events.
        if (m == nullptr) return {};
        std::vector<midi_event> ev = play(m);
        ML_Free(c, m);
        return ev;
    }

    play_mode mode_{};
    play_mode* saved_mode_ = nullptr;
};

// Events of one type on one voice, after the set-up at time 0.
inline std::vector<midi_event> of_type(const std::vector<midi_event>& ev, int type, int voice = -1) {
    std::vector<midi_event> out;
    // voice -1 accepts every voice. Apart from tempo, events at time 0 are dropped, and that
    // includes a note-on at time 0.
    for (const midi_event& e : ev)
        if (e.type == type && (voice < 0 || e.channel == voice) && (e.time > 0 || type == ME_TEMPO)) out.push_back(e);
    return out;
}
// (time, note) of each note-on.
inline std::vector<std::pair<int, int>> note_ons(const std::vector<midi_event>& ev, int voice = 0) {
    std::vector<std::pair<int, int>> out;
    for (const midi_event& e : of_type(ev, ME_NOTEON, voice)) out.push_back({e.time, e.a});
    return out;
}
// (time, value) of each pitch-wheel or controller event.
inline std::vector<std::pair<int, int>> values(const std::vector<midi_event>& ev, int type, int voice = 0) {
    std::vector<std::pair<int, int>> out;
    // The wheel value is 14 bits, a the low 7 and b the high 7: a 0 and b 64 give 8192, the
    // middle. Other types report a alone.
    for (const midi_event& e : of_type(ev, type, voice))
        out.push_back({e.time, type == ME_PITCHWHEEL ? e.a | e.b << 7 : e.a});
    return out;
}
// Takes the final event in list order, not the largest time; an empty list gives 0.
inline int last_time(const std::vector<midi_event>& ev) { return ev.empty() ? 0 : ev.back().time; }
