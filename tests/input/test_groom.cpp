// Grooming of event lists into played arrays.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "instruments/instmap.h"
#include "instruments/instrum.h"
#include "synth/playmidi.h"
#include "core/tables.h"
#include "tests/input/message_capture.h"
#include "tests/input/song_test.h"

namespace {

// Turns hand-built event lists into played arrays and checks their sample times, channels,
// instrument marks and messages. SetUp makes a song record, installs it as the current one and
// empties the list; tests then add events in ticks and call groom, which copies the result out and
// frees it. The record info_ is shared with the reader, so a test can set its divisions,
// manufacturer or drum channels before grooming and read results from it afterwards. System mode,
// volume table and instrument entries live outside the list, so tests that reuse the context reset
// what they depend on.
class GroomTest : public SongTest {
protected:
    void SetUp() override {
        SongTest::SetUp();
        info_ = get_midi_file_info(c, "groom.mid", 1);
        info_->divisions = 480;
        c->readmidi->current_file_info = info_;
        readmidi_read_init(c);
    }
    void add(int32_t t, int type, int ch = 0, int a = 0, int b = 0) {
        midi_event ev{t, static_cast<uint8_t>(type), static_cast<uint8_t>(ch), static_cast<uint8_t>(a),
                      static_cast<uint8_t>(b)};
        readmidi_add_event(c, &ev);
    }
    // A tempo event spreads its 24 bits over three bytes: low in channel, high in a, middle in b.
    // For 500000, which is 0x07A120, that gives channel 0x20, a 0x07 and b 0xA1.
    void add_tempo(int32_t t, int32_t tempo) {
        add(t, ME_TEMPO, tempo & 0xff, (tempo >> 16) & 0xff, (tempo >> 8) & 0xff);
    }
    // A null array means grooming failed, which an empty vector could not tell apart from an empty
    // song; groomed_ keeps that difference. The sample total goes to total_.
    std::vector<midi_event> groom(int32_t divisions = 480) {
        int32_t n = 0;
        midi_event* ev = groom_list(c, divisions, &n, &total_);
        std::vector<midi_event> v;
        if (ev != nullptr) v.assign(ev, ev + n);
        std::free(ev);
        groomed_ = ev != nullptr;
        return v;
    }
    midi_file_info* info_ = nullptr;
    int32_t total_ = 0;
    bool groomed_ = false;
};

}  // namespace

TEST_F(GroomTest, SampleIncrement) {
    // At 44100 Hz a beat of 500000 microseconds holds 22050 samples; over 480 ticks that is
    // 45.9375 per tick. The whole part is 45, and the correction holds the fraction in 65536ths:
    // 0.9375 * 65536 = 61440.
    compute_sample_increment(c, 500000, 480);
    EXPECT_EQ(c->readmidi->samples_per_tick, 45);
    EXPECT_EQ(c->readmidi->sample_correction, 61440);
}

// The silence before the first note is cut: the note and the events before
// it land at sample 0; times follow tempo changes from the next event on;
// the tempo ratio scales every tempo.
TEST_F(GroomTest, LeadingSilenceTempoAndRatio) {
    c->readmidi->tempo_ratio = 2.0;
    add(0, ME_PROGRAM, 0, 5);
    add(500, ME_MAINVOLUME, 0, 100);
    add_tempo(700, 250000);  // acts as 500000
    add(960, ME_NOTEON, 0, 60, 100);
    add(1440, ME_NOTEOFF, 0, 60);
    add_tempo(1440, 1000000);
    add(1920, ME_NOTEOFF, 0, 61);
    auto v = groom();
    ASSERT_TRUE(groomed_);
    ASSERT_EQ(v.size(), 8u);
    // Program, volume, tempo and the first note all land at 0, although the note stood at tick
    // 960. Time starts to run from that note.
    for (int i = 0; i < 4; i++) EXPECT_EQ(v[i].time, 0) << i;
    EXPECT_EQ(v[3].type, ME_NOTEON);
    // From tick 960 to 1440 is one beat at the scaled tempo of 500000, or 22050 samples. The tempo
    // change at 1440 shares that time and affects only the beat after it, which lasts 88200
    // samples.
    EXPECT_EQ(v[4].time, 22050);
    EXPECT_EQ(v[5].time, 22050);
    EXPECT_EQ(v[6].time, 22050 + 4 * 22050);  // 1000000 scaled to 2 s per beat
    EXPECT_EQ(v.back().type, ME_EOT);
    EXPECT_EQ(v.back().time, 5 * 22050);
    EXPECT_EQ(total_, 5 * 22050);
}

TEST_F(GroomTest, SongWithoutNotesStaysAtZero) {
    add(0, ME_PROGRAM, 0, 5);
    add(480, ME_MAINVOLUME, 0, 100);
    add(960, ME_LYRIC, 0, 0, 0);  // the empty text: dropped
    auto v = groom();
    // The program, the volume and the closing ME_EOT remain. With no note to end the leading
    // silence, even the volume at tick 480 stays at sample 0.
    ASSERT_EQ(v.size(), 3u);
    for (auto& e : v) EXPECT_EQ(e.time, 0);
    EXPECT_EQ(total_, 0);
}

// A sample counter that would pass 32 bits stops the song.
TEST_F(GroomTest, SampleCounterOverflow) {
    message_capture cap(c);
    // This is the largest tempo that fits 24 bits. With one tick per beat it gives about 739875
    // samples per tick, so the note-off near tick 2^31 lies far beyond a 32-bit counter.
    add_tempo(0, 0xffffff);
    add(0, ME_NOTEON, 0, 60, 1);
    add(0x7ffffff0, ME_NOTEOFF, 0, 60);
    auto v = groom(1);
    EXPECT_FALSE(groomed_);
    EXPECT_EQ(cap.count("Overflow the sample counter"), 1);
}

// Beat markers: 3/4 at 480 divisions, then 6/8.
TEST_F(GroomTest, NoteStepsFollowTimeSignatures) {
    add(0, ME_TIMESIG, 0, 3, 4);
    add(0, ME_NOTEON, 0, 60, 1);
    add(1440 * 2, ME_TIMESIG, 0, 6, 8);
    add(1440 * 2 + 240 * 6, ME_NOTEOFF, 0, 60);
    insert_note_steps(c);
    std::vector<std::pair<int32_t, int>> steps;
    // The label packs the bar, counted from 0 in a, above the beat, counted from 1 in the high
    // half of b. Label 17 is therefore bar 1, beat 1, and 38 is bar 2, beat 6.
    for (midi_event_node* p = c->readmidi->event_list_head; p; p = p->next)
        if (p->event.type == ME_NOTE_STEP) steps.push_back({p->event.time, p->event.a * 16 + (p->event.b >> 4)});
    // A quarter-note beat is 480 ticks and an eighth-note beat 240. The markers stop at 4080
    // because the last event stands at 2880 + 1440 = 4320, and a marker is not placed there.
    std::vector<std::pair<int32_t, int>> want = {{0, 1},     {480, 2},   {960, 3},   {1440, 17}, {1920, 18},
                                                 {2400, 19}, {2880, 33}, {3120, 34}, {3360, 35}, {3600, 36},
                                                 {3840, 37}, {4080, 38}};
    EXPECT_EQ(steps, want);
    midi_event ts[4];
    EXPECT_EQ(dump_current_timesig(c, ts, 4), 2);
    EXPECT_EQ(ts[1].a, 6);
    EXPECT_EQ(ts[1].time, 2880);
}

TEST_F(GroomTest, TimesigAfterStartAndTinyBeats) {
    add(960, ME_TIMESIG, 0, 3, 4);
    add(961, ME_NOTEON, 0, 60, 1);
    midi_event ts[2];
    // The song's own signature comes at tick 960, so an implied one with numerator 4 covers the
    // start. Together they make two entries; the last argument is the room in the array and caps
    // the result at 1 here.
    EXPECT_EQ(dump_current_timesig(c, ts, 1), 1);
    EXPECT_EQ(ts[0].a, 4);
    EXPECT_EQ(dump_current_timesig(c, ts, 2), 2);

    // Two ticks per beat and a 128th-note denominator give beats shorter
    // than a tick: the walk still ends, one marker per tick.
    readmidi_read_init(c);
    info_->divisions = 2;
    // A beat works out as 2 * 4 / 128 = 0.0625 tick, which whole-number arithmetic would turn into
    // 0. Markers then fall on ticks 0 to 4999, which makes 5000.
    add(0, ME_TIMESIG, 0, 2, 128);
    add(0, ME_NOTEON, 0, 60, 1);
    add(5000, ME_NOTEOFF, 0, 60);
    insert_note_steps(c);
    int steps = 0;
    for (midi_event_node* p = c->readmidi->event_list_head; p; p = p->next) steps += p->event.type == ME_NOTE_STEP;
    EXPECT_EQ(steps, 5000);
}

// Channels above 16 fold onto free channels and take their drum state.
TEST_F(GroomTest, ChannelFolding) {
    message_capture cap(c);
    // Bit 17 is set so that the note on channel 17 has a drum state to carry along when it moves
    // to channel 1.
    info_->drum_channels = (1u << 9) | (1u << 17);
    add(0, ME_NOTEON, 17, 60, 1);  // channel 1 is free: moves there, drums along
    add(0, ME_NOTEON, 0, 60, 1);
    add(0, ME_NOTEON, 16, 60, 1);  // 0 is in use: stays 16
    add(0, ME_NOTEON, 53, 60, 1);  // 5 is free
    add(0, ME_NOTEON, 5 + 64, 60, 1);  // 5 and 21 taken by then? 21 is free
    // Both 5 and 21 are taken by now, so 37 shares channel 37 % 32 = 5 with the earlier note, and
    // the message says mixed. Channel 133 ends on 5 the same way. Since the notes have equal
    // times, insertion order decides who claims a free channel first.
    add(0, ME_NOTEON, 37, 60, 1);
    add(0, ME_NOTEON, 5 + 128, 60, 1);
    auto v = groom();
    ASSERT_EQ(v.size(), 8u);
    std::vector<int> chans;
    for (size_t i = 0; i + 1 < v.size(); i++) chans.push_back(v[i].channel);
    EXPECT_EQ(chans, (std::vector<int>{1, 0, 16, 5, 21, 37 % 32, (5 + 128) % 32}));
    EXPECT_EQ(cap.count("channel 17 => 1"), 1);
    EXPECT_EQ(cap.count("channel 53 => 5"), 1);
    EXPECT_EQ(cap.count("channel 69 => 21"), 1);
    EXPECT_EQ(cap.count("channel 37 => 5 (mixed)"), 1);
    EXPECT_TRUE(c->playmidi->drum_channels & (1u << 1));
    // The maximum counts channels after folding: 21 is the highest in use, not 133.
    EXPECT_EQ(info_->max_channel, 21);
}

TEST_F(GroomTest, QuietChannelsAndStringEvents) {
    c->readmidi->quiet_channels = 1u << 2;
    midi_event lyric{};
    readmidi_make_string_event(c, ME_LYRIC, "la", &lyric, 0);
    lyric.time = 0;
    readmidi_add_event(c, &lyric);
    add(0, ME_NOTEON, 2, 60, 1);
    add(100, ME_NOTEON, 3, 60, 1);
    // This event names string 1, the lyric's own entry, and still does not reach the array: the
    // lyric, the note on channel 3 and ME_EOT are what is left.
    add(200, ME_GSLCD, 0, 1, 0);
    auto v = groom();
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0].type, ME_LYRIC);
    EXPECT_EQ(v[1].channel, 3);
    EXPECT_EQ(v[1].time, 0);  // the quiet note did not end the silence
    EXPECT_EQ(v[2].type, ME_EOT);
}

// Bank selects and program changes by system mode.
TEST_F(GroomTest, MapsBySystemMode) {
    // Each case pairs a manufacturer id and bank select bytes with the map they should choose and
    // whether the channel ends up as drums. Under 0x43, MSB 127 or 126 turns channel 3 into a drum
    // channel, while MSB 0 takes the drum role away from channel 9.
    struct bank_case {
        int manufacturer;
        int msb, lsb;
        int channel;
        int want_map;
        bool want_drum;
    } cases[] = {
        {0x41, 0, 2, 0, SC_88_TONE_MAP, false},   {0x41, 0, 1, 9, SC_55_DRUM_MAP, true},
        {0x41, 0, 3, 0, SC_88PRO_TONE_MAP, false}, {0x43, 127, 0, 3, XG_DRUM_MAP, true},
        {0x43, 64, 0, 3, XG_SFX64_MAP, false},    {0x43, 126, 0, 3, XG_SFX126_MAP, true},
        {0x43, 0, 0, 9, XG_NORMAL_MAP, false},
    };
    instrum_module* im = c->instrum;
    for (const auto& k : cases) {
        readmidi_read_init(c);
        info_->manufacturer_id = static_cast<uint8_t>(k.manufacturer);
        info_->drum_channels = 1u << 9;
        // Program 0 keeps the channel off the default instrument, on which program changes would
        // be dropped.
        im->default_program[k.channel] = 0;
        c->readmidi->system_mode = DEFAULT_SYSTEM_MODE;
        // The map of the case redirects what the note needs to an entry of
        // bank 0; finding that entry marked shows the map was chosen.
        tone_bank_element* want;
        if (k.want_drum) {
            // Drum maps are keyed by set and note: set 1, note 40 leads to note 41 of set 0. The
            // tone maps below are keyed by bank and program: bank 0, program 1 leads to program
            // 50. These match the program 1 and note 40 added further down.
            set_instrument_map(c, k.want_map, 1, 40, 0, 41);
            want = &im->drumset[0]->tone[41];
        } else {
            set_instrument_map(c, k.want_map, 0, 1, 0, 50);
            want = &im->tonebank[0]->tone[50];
        }
        // Starting from null makes the pending mark below the work of this case. It is cleared
        // again afterwards, because the mark is a special pointer value and not a loaded
        // instrument.
        want->instrument = nullptr;
        add(0, ME_TONE_BANK_MSB, k.channel, k.msb);
        add(0, ME_TONE_BANK_LSB, k.channel, k.lsb);
        // Equal times keep insertion order, so the program change follows both bank selects, as
        // MIDI bank selection expects.
        add(0, ME_PROGRAM, k.channel, 1);
        add(0, ME_NOTEON, k.channel, 40, 1);
        groom();
        ASSERT_TRUE(groomed_);
        EXPECT_EQ(((c->playmidi->drum_channels >> k.channel) & 1u) != 0, k.want_drum)
            << k.manufacturer << " " << k.msb << " " << k.lsb;
        EXPECT_EQ(want->instrument, magic_instrument_pending) << k.manufacturer << " " << k.msb << " " << k.lsb;
        want->instrument = nullptr;
        free_instrument_map(c);
    }
    // The last case has manufacturer 0x43, so its mode and volume table are what remain after the
    // loop.
    EXPECT_EQ(c->readmidi->system_mode, XG_SYSTEM_MODE);
    EXPECT_EQ(vol_table, xg_vol_table);
}

TEST_F(GroomTest, SystemModeChanges) {
    info_->manufacturer_id = 0;
    c->playmidi->drum_channels = info_->drum_channels = 1u << 9;
    c->readmidi->system_mode = DEFAULT_SYSTEM_MODE;
    change_system_mode(c, GM_SYSTEM_MODE);
    EXPECT_EQ(c->readmidi->system_mode, GM_SYSTEM_MODE);
    change_system_mode(c, GS_SYSTEM_MODE);
    EXPECT_EQ(vol_table, gs_vol_table);
    change_system_mode(c, GM_SYSTEM_MODE);  // no change in GS
    EXPECT_EQ(c->readmidi->system_mode, GS_SYSTEM_MODE);
    info_->manufacturer_id = 0x43;
    // The requested mode is 0, yet the song's manufacturer id 0x43 is enough to select XG.
    change_system_mode(c, 0);
    EXPECT_EQ(c->readmidi->system_mode, XG_SYSTEM_MODE);
    EXPECT_EQ(get_default_mapID(c, 9), XG_DRUM_MAP);
    EXPECT_EQ(get_default_mapID(c, 0), XG_NORMAL_MAP);
    c->readmidi->system_manufacturer_id = 0x41;
    change_system_mode(c, XG_SYSTEM_MODE);  // the system id decides
    EXPECT_EQ(c->readmidi->system_mode, GS_SYSTEM_MODE);
    EXPECT_EQ(get_default_mapID(c, 9), INST_NO_MAP);
    // The override is cleared so that the reset event below can decide the mode.
    c->readmidi->system_manufacturer_id = 0;

    // A reset event in the song switches the mode while grooming.
    readmidi_read_init(c);
    info_->manufacturer_id = 0;
    add(0, ME_NOTEON, 0, 60, 1);
    add(10, ME_RESET, 0, GS_SYSTEM_MODE);
    auto v = groom();
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[1].type, ME_RESET);
    EXPECT_EQ(c->readmidi->system_mode, GS_SYSTEM_MODE);
    EXPECT_EQ(vol_table, gs_vol_table);
}

// Program changes on the default instrument are dropped; notes mark the
// instruments they need.
TEST_F(GroomTest, ProgramsAndInstrumentMarks) {
    instrum_module* im = c->instrum;
    c->playmidi->drum_channels = info_->drum_channels = 1u << 9;
    // A default program of -1 marks a channel that plays the default instrument; 0 leaves channel
    // 1 on ordinary programs, so its change to 8 is kept.
    im->default_program[0] = -1;
    im->default_program[1] = 0;
    add(0, ME_PROGRAM, 0, 7);  // dropped: channel 0 plays the default instrument
    add(0, ME_PROGRAM, 1, 8);
    add(0, ME_NOTEON, 1, 60, 1);
    add(0, ME_NOTEON, 9, 36, 1);
    add(0, ME_NOTEON, 0, 61, 1);
    im->tonebank[0]->tone[8].instrument = nullptr;
    im->drumset[0]->tone[36].instrument = nullptr;
    auto v = groom();
    // One program change, three notes and ME_EOT remain. The note on channel 1 marks program 8 in
    // bank 0, and the one on drum channel 9 marks note 36 in drum set 0.
    ASSERT_EQ(v.size(), 5u);
    EXPECT_EQ(of_type(v, ME_PROGRAM).size(), 1u);
    EXPECT_EQ(im->tonebank[0]->tone[8].instrument, magic_instrument_pending);
    EXPECT_EQ(im->drumset[0]->tone[36].instrument, magic_instrument_pending);
    im->tonebank[0]->tone[8].instrument = nullptr;
    im->drumset[0]->tone[36].instrument = nullptr;
}

TEST_F(GroomTest, UndefinedBankWarnsOnce) {
    message_capture cap(c);
    c->playmidi->opt_default_bank = 5;
    c->instrum->default_program[0] = 0;
    add(0, ME_NOTEON, 0, 60, 1);
    // A second note needing the same missing bank shows that the warning is not repeated.
    add(1, ME_NOTEON, 0, 60, 1);
    groom();
    c->playmidi->opt_default_bank = 0;
    EXPECT_EQ(cap.count("Tone bank 5 is undefined"), 1);
    c->instrum->tonebank[0]->tone[0].instrument = nullptr;
}
