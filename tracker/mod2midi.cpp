// Tracker voices to MIDI events. Each voice keeps what it last sent, so an
// unchanged volume, panning or pitch is not sent again; a slide is played
// by the pitch wheel alone (a range of 128 semitones) under the note that
// started it.
#include "tracker/mod2midi.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/common.h"
#include "core/controls.h"
#include "input/midi_file_info.h"
#include "input/readmidi.h"
#include "tracker/mloader.h"
#include "tracker/mod.h"

namespace {

const int period_table[121] = {
    13696, 12928, 12192, 11520, 10848, 10240, 9664, 9120, 8608, 8096, 7680, 7248, 6848, 6464, 6096, 5760, 5424,
    5120,  4832,  4560,  4304,  4048,  3840,  3624, 3424, 3232, 3048, 2880, 2712, 2560, 2416, 2280, 2152, 2024,
    1920,  1812,  1712,  1616,  1524,  1440,  1356, 1280, 1208, 1140, 1076, 1016, 960,  906,  856,  808,  762,
    720,   678,   640,   604,   570,   538,   508,  480,  453,  428,  404,  381,  360,  339,  320,  302,  285,
    269,   254,   240,   226,   214,   202,   190,  180,  170,  160,  151,  143,  135,  127,  120,  113,  107,
    101,   95,    90,    85,    80,    75,    71,   67,   63,   60,   56,   53,   50,   47,   45,   42,   40,
    37,    35,    33,    31,    30,    28,    27,   25,   24,   22,   21,   20,   19,   18,   17,   16,   15,
    14,    -100};

void add(mldn_struct* c, int type, int channel, int a, int b) {
    midi_event ev;
    ev.time = c->mod2midi->time;
    ev.type = static_cast<uint8_t>(type);
    ev.channel = static_cast<uint8_t>(channel);
    ev.a = static_cast<uint8_t>(a);
    ev.b = static_cast<uint8_t>(b);
    readmidi_add_event(c, &ev);
}

// A period beyond the notes is told once per song.
void bad_period(mldn_struct* c, int period) {
    mod2midi_module* m = c->mod2midi;
    if (m->bad_period_warned) return;
    cmsg(c, msg_warning, level_essential, "BAD period %d\n", period);
    m->bad_period_warned = 1;
}

void send_wheel(mldn_struct* c, uint8_t v, int wheel) {
    mod2midi_voice& mv = c->mod2midi->voices[v];
    if (wheel == mv.pitch_wheel) return;
    mv.pitch_wheel = wheel;
    add(c, ME_PITCHWHEEL, v, wheel & 0x7F, (wheel >> 7) & 0x7F);
}

void mod_change_tempo(mldn_struct* c, int32_t usec) {
    add(c, ME_TEMPO, usec & 0xFF, (usec >> 16) & 0xFF, (usec >> 8) & 0xFF);
}

const mod2midi_module mod2midi_slots = {
    Voice_SetVolume, nullptr, Voice_SetPanning, Voice_Play, Voice_Stop, Voice_Stopped, Voice_NewTempo,
    Voice_TickDone, Voice_StartPlaying, Voice_EndPlaying, load_module_samples, Voice_SetPeriod, {}, 0, 0, 0, 0,
};

// The MIDI note of a period and the pitch wheel that brings the note
// `sounding` to the period's pitch (64 steps to the semitone: a range of
// 128 semitones); -1 for a period without a note. The PC trackers' periods
// go by their exact pitch, the wheel to the nearest step; the Amiga
// modules' through the period table, the wheel cut toward the note.
int note_and_wheel(mldn_struct* c, double period, int sounding, int* wheel) {
    if (!c->mod2midi->exact_pitch) {
        int fraction = 0;
        const int note = period2note(c, static_cast<int>(period), &fraction);
        if (note < 0) return -1;
        *wheel = 8192 + (((sounding < 0 ? 0 : note - sounding) * 8192 + fraction) / 128);
        return note;
    }
    if (!(period >= 14 && period <= 13696)) {
        bad_period(c, static_cast<int>(period));
        return -1;
    }
    const double semitones = 36 + 12 * std::log2(1712.0 / period);
    const int note = std::clamp(static_cast<int>(std::lround(semitones)), 0, 119);
    *wheel = 8192 + static_cast<int>(std::lround((semitones - (sounding < 0 ? note : sounding)) * 64));
    return note;
}

}  // namespace

mod2midi_module* new_mod2midi(mldn_struct* c) {
    auto* m = static_cast<mod2midi_module*>(safe_malloc(c, sizeof(mod2midi_module)));
    *m = mod2midi_slots;
    return m;
}

void destroy_mod2midi(mldn_struct*, mod2midi_module* m) { std::free(m); }

int period2note(mldn_struct* c, int period, int* fraction) {
    if (period < 14 || period > 13696) {
        bad_period(c, period);
        return -1;
    }
    // The first index whose period lies below; the end mark ends the search.
    int lo = 0, hi = 120;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (period_table[mid] < period)
            hi = mid;
        else
            lo = mid + 1;
    }
    int i = lo;
    if (period_table[i - 1] == period) {
        *fraction = 0;
        return i - 1;
    }
    int n = (period - period_table[i] < period_table[i - 1] - period) ? i : i - 1;
    *fraction = ((period_table[n] - period) * 256 / (period_table[n] - period_table[n + 1])) * 32;
    return n;
}

void Voice_StartPlaying(mldn_struct* c) {
    mod2midi_module* m = c->mod2midi;
    readmidi_set_track(c, 0, 1);
    if (midi_file_info* fi = c->readmidi->current_file_info) fi->divisions = 24;
    m->time = 0;
    m->bad_period_warned = 0;
    m->tempo_usec = 0;
    const uni_module* song = c->mod != nullptr ? c->mod->module : nullptr;
    m->exact_pitch = song != nullptr && !(song->flags & modf_amiga_clock);
    for (int v = 0; v < 32; v++) {
        mod2midi_voice& mv = m->voices[v];
        mv.sample = -1;
        mv.note = -1;
        mv.note_time = -1;
        mv.period = 0;
        mv.pitch_wheel = 8192;
        mv.volume = 127;
        mv.panning = (v & 1) ? 127 : 0;
        for (uint32_t& w : mv.notes_on) w = 0;
        add(c, ME_PAN, v, mv.panning, 0);
        add(c, ME_SET_PATCH, v, 1, 0);
        add(c, ME_MAINVOLUME, v, 127, 0);
        add(c, ME_EXPRESSION, v, 127, 0);
        add(c, ME_RPN_LSB, v, 0, 0);
        add(c, ME_RPN_MSB, v, 0, 0);
        add(c, ME_DATA_ENTRY_MSB, v, 128, 0);
        add(c, ME_DRUMPART, v, 0, 0);
    }
    m->time = 1;
}

void Voice_TickDone(mldn_struct* c) { c->mod2midi->time++; }

void Voice_NewTempo(mldn_struct* c, uint16_t tempo, uint16_t) {
    if (tempo == 0) return;
    c->mod2midi->tempo_usec = static_cast<int32_t>(60000000 / tempo);
    mod_change_tempo(c, c->mod2midi->tempo_usec);
}

void Voice_EndPlaying(mldn_struct* c) {
    // The last notes ring out for 100 ticks, or for two seconds when the
    // tempo in force makes 100 ticks longer.
    mod2midi_module* m = c->mod2midi;
    int32_t ticks = 100;
    if (m->tempo_usec > 0) ticks = std::clamp<int32_t>(static_cast<int32_t>(2000000LL * 24 / m->tempo_usec), 1, 100);
    m->time += ticks;
    for (int v = 0; v < 32; v++) add(c, ME_ALL_NOTES_OFF, v, 0, 0);
}

void Voice_SetVolume(mldn_struct* c, uint8_t v, uint16_t volume) {
    if (v > 31) return;
    int e = volume / 2;
    if (e > 127) e = 127;
    mod2midi_voice& mv = c->mod2midi->voices[v];
    if (e == mv.volume) return;
    mv.volume = e;
    add(c, ME_EXPRESSION, v, e, 0);
}

void Voice_SetPanning(mldn_struct* c, uint8_t v, uint32_t panning) {
    if (v > 31) return;
    if (panning == PAN_SURROUND) panning = 128;
    if (panning > 255) panning = 255;
    mod2midi_voice& mv = c->mod2midi->voices[v];
    if (static_cast<int32_t>(panning) == mv.panning) return;
    mv.panning = static_cast<int32_t>(panning);
    add(c, ME_PAN, v, static_cast<int>(panning * 127 / 255), 0);
}

void Voice_SetPeriod(mldn_struct* c, uint8_t v, double period) {
    if (v > 31) return;
    mod2midi_voice& mv = c->mod2midi->voices[v];
    mv.period = period;
    if (mv.note < 0) return;
    int wheel = 0;
    if (note_and_wheel(c, period, mv.note, &wheel) < 0) return;
    send_wheel(c, v, wheel);
}

void Voice_Play(mldn_struct* c, uint8_t v, uni_sample* s, uint32_t start) {
    if (v > 31 || s == nullptr) return;
    mod2midi_module* m = c->mod2midi;
    mod2midi_voice& mv = m->voices[v];
    if (mv.note >= 0) Voice_Stop(c, v);
    // A sample that could not be installed has no patch to play.
    if (s->patch_number == 0) return;
    int wheel = 0;
    const int note = note_and_wheel(c, mv.period, -1, &wheel);
    if (note < 0) {
        cmsg(c, msg_warning, level_normal, "Strange period %d", static_cast<int>(mv.period));
        return;
    }
    mv.note = note;
    mv.note_time = m->time;
    mv.notes_on[note >> 5] |= 1u << (note & 31);
    if (s->patch_number != mv.sample) {
        mv.sample = s->patch_number;
        add(c, ME_SET_PATCH, v, s->patch_number, 0);
    }
    if (start != 0) add(c, ME_PATCH_OFFS, v, start & 0xFF, (start >> 8) & 0xFF);
    send_wheel(c, v, wheel);
    add(c, ME_NOTEON, v, note, 127);
}

void Voice_Stop(mldn_struct* c, uint8_t v) {
    if (v > 31) return;
    mod2midi_voice& mv = c->mod2midi->voices[v];
    if (mv.note < 0) return;
    for (int w = 0; w < 4; w++) {
        uint32_t bits = mv.notes_on[w];
        for (int b = 31; b >= 0; b--)
            if (bits & (1u << b)) add(c, ME_NOTEOFF, v, w * 32 + b, 63);
        mv.notes_on[w] = 0;
    }
    mv.note = -1;
}

int Voice_Stopped(mldn_struct* c, uint8_t v) { return v > 31 || c->mod2midi->voices[v].note < 0; }
