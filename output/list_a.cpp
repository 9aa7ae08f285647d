// Instrument-list mode (play mode 'l'): renders nothing; follows each
// channel's bank and program, counts note-ons per instrument and prints, at
// the end of each song, the instruments used with their first use.
#include <cstdio>
#include <cstring>

#include "core/controls.h"
#include "input/midi_event.h"
#include "input/midi_file_info.h"
#include "input/readmidi.h"
#include "output/list_a.h"
#include "output/output.h"
#include "core/player_record.h"

namespace {

// Gathers instrument statistics from the event stream: acntl receives the requests and hands on
// song start, events and song end. start_list_a has to run first, because -1 in a start table
// marks an unused instrument, and the initial zeros would read as used. do_event then keeps the
// player's channel records current and counts notes into these tables by bank and by program or
// drum note, and end_list_a prints the entries in use. The tables are shared by the whole process,
// so they hold one song at a time.
int32_t tonebank_start_time[128][128];
int32_t tonebank_counter[128][128];
int32_t drumset_start_time[128][128];
int32_t drumset_counter[128][128];

void clear_channels(mldn_struct* c) { std::memset(c->playmidi->channel, 0, sizeof c->playmidi->channel); }

// Only the first note-on sets the start time; later ones just raise the count.
void count_note(int32_t (&start)[128][128], int32_t (&counter)[128][128], int bank, int index, int32_t time) {
    // The special program of tracker-module samples (negative) has no entry.
    if (bank < 0 || bank > 127 || index < 0 || index > 127) return;
    if (start[bank][index] == -1) start[bank][index] = time;
    counter[bank][index]++;
}

// Opens no descriptor: fd 0 just marks the mode as open until close_output puts back -1.
int open_output(mldn_struct*) {
    list_play_mode.fd = 0;
    return 0;
}

void close_output(mldn_struct*) { list_play_mode.fd = -1; }

int acntl(mldn_struct* c, int request, void* arg) {
    switch (request) {
        case req_midi_event:
            // The result is passed on so that RC_TUNE_END reaches the caller; a null event is
            // accepted and ignored.
            return arg == nullptr ? 0 : do_event(c, static_cast<midi_event*>(arg));
        case req_play_start:
            start_list_a(c);
            return 0;
        case req_play_end:
            end_list_a(c);
            return 0;
        case req_discard:
            return 0;
        default:
            return -1;
    }
}

}  // namespace

void start_list_a(mldn_struct* c) {
    for (int i = 0; i < 128; i++)
        for (int j = 0; j < 128; j++) {
            tonebank_start_time[i][j] = drumset_start_time[i][j] = -1;
            tonebank_counter[i][j] = drumset_counter[i][j] = 0;
        }
    clear_channels(c);
    change_system_mode(c, 0);
}

int do_event(mldn_struct* c, midi_event* ev) {
    playmidi_module* p = c->playmidi;
    const int ch = ev->channel;
    // Only the player's 32 channels have records.
    const bool known = ch < MAX_CHANNELS;
    switch (ev->type) {
        case ME_NOTEON:
            // In MIDI a note-on with velocity 0 is a note-off, so it is not counted.
            if (ev->b == 0 || !known) break;
            if ((p->drum_channels >> ch) & 1u)
                count_note(drumset_start_time, drumset_counter, p->channel[ch].bank, ev->a, ev->time);
            else
                count_note(tonebank_start_time, tonebank_counter, p->channel[ch].bank, p->channel[ch].program,
                           ev->time);
            break;
        case ME_PROGRAM:
            if (known) c->playmidi->midi_program_change(c, ch, ev->a);
            break;
        case ME_TONE_BANK_MSB:
            // The bank select bytes are only stored here; counting reads the channel's bank field
            // instead.
            if (known) p->channel[ch].bank_msb = static_cast<int8_t>(ev->a);
            break;
        case ME_TONE_BANK_LSB:
            if (known) p->channel[ch].bank_lsb = static_cast<int8_t>(ev->a);
            break;
        case ME_RESET:
            // The instrument tables are left alone, so the counts run on across a reset within a
            // song.
            change_system_mode(c, ev->a);
            clear_channels(c);
            break;
        case ME_EOT:
            return RC_TUNE_END;
        default:
            break;
    }
    return 0;
}

const char* time_str(mldn_struct* c, int32_t t) {
    static char buff[32];
    int32_t rate = c->output->play_mode != nullptr ? c->output->play_mode->rate : list_play_mode.rate;
    if (rate <= 0) rate = 44100;
    // Rounds to the nearest second: 4000000 samples at 44100 are about 90.7 seconds, shown as
    // 1:31.
    int s = static_cast<int>(static_cast<double>(t) / rate + 0.5);
    std::snprintf(buff, sizeof buff, "%d:%02d", s / 60, s % 60);
    return buff;
}

void end_list_a(mldn_struct* c) {
    const midi_file_info* info = c->readmidi != nullptr ? c->readmidi->current_file_info : nullptr;
    const char* name = info != nullptr && info->file_name != nullptr ? info->file_name : "-";
    cmsg(c, msg_text, level_essential, "==== %s ====", name);
    // The listing runs by bank and then by program, not in order of first use.
    for (int i = 0; i < 128; i++)
        for (int j = 0; j < 128; j++)
            if (tonebank_start_time[i][j] != -1)
                cmsg(c, msg_text, level_essential, "Tonebank %d %d (start at %s, %d times note on)", i, j,
                     time_str(c, tonebank_start_time[i][j]), tonebank_counter[i][j]);
    for (int i = 0; i < 128; i++)
        for (int j = 0; j < 128; j++)
            if (drumset_start_time[i][j] != -1)
                cmsg(c, msg_text, level_essential, "Drumset %d %d (start at %s, %d times note on)", i, j,
                     time_str(c, drumset_start_time[i][j]), drumset_counter[i][j]);
}

// The mode starts closed, with fd -1. Its name is a string literal behind the cast, so it must not
// be written through or freed.
play_mode list_play_mode = {44100, 0, 0x02, -1, {0, 0, 0, 0, 0}, "List MIDI event", 'l', const_cast<char*>("-"),
                            open_output, close_output, nullptr, acntl, nullptr};
