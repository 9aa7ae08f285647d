// The tracker player, checked on the events it makes: row timing, speed and
// tempo, slides, vibrato and arpeggio, volume, jumps and breaks, loops and
// delays, sample offsets, the volume column, envelopes and new-note
// actions, and what ends a song that would not end by itself.
//
// Times: the set-up events are at 0, the first tempo at 1, and row r, tick
// k of the first position at 2 + r * speed + k. UNI note 48 with a sample
// of 8363 Hz is period 1712, MIDI note 36.
#include <gtest/gtest.h>

#include "tests/input/message_capture.h"
#include "tests/tracker/tracker_song.h"

namespace {

using P = std::pair<int, int>;
using PV = std::vector<P>;

int T(int row, int tick = 0, int speed = 6) { return 2 + row * speed + tick; }

class TrackerPlayerTest : public TrackerTest {};

TEST_F(TrackerPlayerTest, RowsTicksAndTheEnd) {
    tracker_song s;
    s.note(0, 0, 0, 48).note(0, 1, 0, 60).note(0, 63, 0, 48);
    auto ev = play(s);
    EXPECT_EQ(note_ons(ev), (PV{{T(0), 36}, {T(1), 48}, {T(63), 36}}));
    // The note of row 0 ends where row 1's begins.
    auto offs = of_type(ev, ME_NOTEOFF, 0);
    ASSERT_GE(offs.size(), 1u);
    EXPECT_EQ(offs[0].time, T(1));
    EXPECT_EQ(offs[0].a, 36);
    // 64 rows of 6 ticks, one more tick, and 100 ticks of ring-out.
    EXPECT_EQ(ev.back().type, ME_ALL_NOTES_OFF);
    EXPECT_EQ(ev.back().time, T(64) + 1 + 100);
    // Every voice is set up at time 0 with its pan, patch, volumes, a
    // pitch-wheel range of 128 semitones and its drum part.
    int setup = 0;
    for (const midi_event& e : ev) setup += e.time == 0;
    EXPECT_EQ(setup, 32 * 8);
}

TEST_F(TrackerPlayerTest, SpeedAndTempoLimits) {
    struct tcase {
        int speed, tempo, row_ticks, usec;
    } cases[] = {{0, 125, 6, 480000}, {40, 125, 40, 480000}, {3, 20, 3, 60000000 / 32}};
    for (const tcase& t : cases) {
        tracker_song s;
        s.speed = t.speed;
        s.tempo = t.tempo;
        s.note(0, 0, 0, 48).note(0, 1, 0, 48);
        auto ev = play(s);
        auto on = note_ons(ev);
        ASSERT_EQ(on.size(), 2u);
        EXPECT_EQ(on[1].first - on[0].first, t.row_ticks) << t.speed;
        auto tempo = of_type(ev, ME_TEMPO);
        ASSERT_FALSE(tempo.empty());
        EXPECT_EQ(tempo[0].channel | tempo[0].b << 8 | tempo[0].a << 16, t.usec) << t.tempo;
    }
    // Speed and tempo changes: F03 then T (S3M) 100, A 0x85 (all of it a
    // speed), F20 (a tempo).
    tracker_song s;
    s.note(0, 0, 0, 48).effect(0, 0, 0, op_pt_f, 3).note(0, 1, 0, 48).effect(0, 1, 0, op_s3m_tempo, 100);
    s.note(0, 2, 0, 48).effect(0, 2, 0, op_s3m_speed, 0x85).note(0, 3, 0, 48).effect(0, 3, 0, op_pt_f, 5);
    s.note(0, 4, 0, 48).effect(0, 4, 0, op_pt_f, 0x20).note(0, 5, 0, 48);
    auto ev = play(s);
    auto on = note_ons(ev);
    ASSERT_EQ(on.size(), 6u);
    EXPECT_EQ(on[1].first - on[0].first, 3);
    EXPECT_EQ(on[3].first - on[2].first, 0x85);
    EXPECT_EQ(on[5].first - on[4].first, 5);
    // Each change of speed or tempo is reported with both.
    std::vector<P> tempi;
    for (const midi_event& e : of_type(ev, ME_TEMPO)) tempi.push_back({e.time, e.channel | e.b << 8 | e.a << 16});
    EXPECT_EQ(tempi, (PV{{1, 480000},
                         {on[0].first, 480000},
                         {on[1].first, 600000},
                         {on[2].first, 600000},
                         {on[3].first, 600000},
                         {on[4].first, 60000000 / 32}}));
}

TEST_F(TrackerPlayerTest, SlidesBendTheSoundingNote) {
    // Portamento up by 2: 8 period units a tick, from tick 1 on.
    tracker_song up;
    up.note(0, 0, 0, 48).effect(0, 0, 0, op_pt_1, 2);
    auto ev = play(up);
    auto w = values(ev, ME_PITCHWHEEL);
    ASSERT_GE(w.size(), 5u);
    EXPECT_EQ(w[0], P(T(0, 1), 8197));
    for (size_t i = 1; i < 5; i++) EXPECT_GT(w[i].second, w[i - 1].second);
    EXPECT_EQ(note_ons(ev), (PV{{T(0), 36}}));

    // Tone portamento an octave up in one tick: the note stays, the wheel
    // moves 12 semitones of 64 steps.
    tracker_song tp;
    tp.note(0, 0, 0, 48).note(0, 1, 0, 60).effect(0, 1, 0, op_pt_3, 0xFF);
    ev = play(tp);
    EXPECT_EQ(note_ons(ev), (PV{{T(0), 36}}));
    EXPECT_EQ(values(ev, ME_PITCHWHEEL), (PV{{T(1, 1), 8192 + 12 * 64}}));

    // Arpeggio 037: note, +3, +7 in turn; the player's periods of D#-3 and
    // G-3 lie a little above the equal-tempered notes: 1 and 3 wheel steps
    // of a 64th of a semitone.
    tracker_song arp;
    arp.note(0, 0, 0, 48).effect(0, 0, 0, op_pt_0, 0x37);
    ev = play(arp);
    w = values(ev, ME_PITCHWHEEL);
    ASSERT_GE(w.size(), 5u);
    EXPECT_EQ(PV(w.begin(), w.begin() + 5),
              (PV{{T(0, 1), 8385}, {T(0, 2), 8643}, {T(0, 3), 8192}, {T(0, 4), 8385}, {T(0, 5), 8643}}));

    // Vibrato 48: no change on tick 0 and 1 (position 0), then 24 period
    // units down in pitch: 15 wheel steps below the centre (0.24 semitone).
    tracker_song vib;
    vib.note(0, 0, 0, 48).effect(0, 0, 0, op_pt_4, 0x48);
    ev = play(vib);
    w = values(ev, ME_PITCHWHEEL);
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(w[0], P(T(0, 2), 8177));
}

TEST_F(TrackerPlayerTest, VolumeSlidesAndTheirMemories) {
    tracker_song s;
    s.note(0, 0, 0, 48).effect(0, 0, 0, op_pt_a, 0x04).effect(0, 1, 0, op_pt_a, 0);
    auto ev = play(s);
    auto e = values(ev, ME_EXPRESSION);
    // 64 * 4 = 256 is expression 127; then 4 volume steps a later tick.
    EXPECT_EQ(PV(e.begin(), e.begin() + 5), (PV{{T(0, 1), 120}, {T(0, 2), 112}, {T(0, 3), 104}, {T(0, 4), 96}, {T(0, 5), 88}}));
    EXPECT_EQ(e.size(), 5u) << "A00 has no memory";

    tracker_song x;
    x.note(0, 0, 0, 48).effect(0, 0, 0, op_xm_volslide, 0x04).effect(0, 1, 0, op_xm_volslide, 0);
    ev = play(x);
    e = values(ev, ME_EXPRESSION);
    ASSERT_EQ(e.size(), 10u);
    EXPECT_EQ(e[5], P(T(1, 1), 80));

    // C 255 cuts; C 32 halves the volume.
    tracker_song v;
    v.note(0, 0, 0, 48).effect(0, 0, 0, op_pt_c, 32).effect(0, 1, 0, op_pt_c, 255);
    ev = play(v);
    EXPECT_EQ(values(ev, ME_EXPRESSION), (PV{{T(0), 64}, {T(1), 0}}));
}

// A voice's loudness is one product of the sample's volume, its global
// volume, the channel's volume and the song's global volume, sent as the
// expression alone: the notes keep velocity 127 and the main volume 127.
TEST_F(TrackerPlayerTest, VolumesMultiplyIntoTheExpression) {
    struct tcase {
        int sample_volume, sample_global, channel_volume, global_volume, expression;
    } cases[] = {
        {64, 64, 64, 128, 127}, {32, 64, 64, 128, 64}, {64, 32, 64, 128, 64},
        {64, 64, 32, 128, 64},  {64, 64, 64, 64, 64},  {32, 64, 32, 64, 16},
        {0, 64, 64, 128, 0},
    };
    for (const tcase& t : cases) {
        tracker_song s;
        s.initial_volume = t.global_volume;
        s.samples[0].volume = static_cast<uint8_t>(t.sample_volume);
        s.note(0, 0, 0, 48);
        uni_module* m = build(s);
        m->channel_volume[0] = static_cast<uint8_t>(t.channel_volume);
        m->samples[0].global_volume = static_cast<uint8_t>(t.sample_global);
        auto ev = play(m);
        ML_Free(c, m);
        int expression = -1, velocity = -1, main_volume_changes = 0;
        for (const midi_event& e : ev) {
            if (e.channel != 0) continue;
            if (e.type == ME_NOTEON && velocity < 0) velocity = e.b;
            if (e.type == ME_EXPRESSION && velocity < 0) expression = e.a;
            if (e.type == ME_MAINVOLUME && e.time > 0) main_volume_changes++;
        }
        SCOPED_TRACE(testing::Message() << t.sample_volume << " " << t.sample_global << " " << t.channel_volume << " "
                                        << t.global_volume);
        EXPECT_EQ(expression, t.expression);
        EXPECT_EQ(velocity, 127);
        EXPECT_EQ(main_volume_changes, 0);
    }
}

TEST_F(TrackerPlayerTest, BreaksAndJumps) {
    // Break to row 16 of the next position.
    tracker_song brk;
    brk.positions = {0, 1};
    brk.pattern_rows = {64, 64};
    brk.effect(0, 3, 0, op_pt_d, 16).note(1, 0, 0, 60).note(1, 16, 0, 48);
    EXPECT_EQ(note_ons(play(brk)), (PV{{T(4), 36}}));

    // A break beyond the pattern's rows lands on row 0.
    tracker_song far;
    far.positions = {0, 1};
    far.pattern_rows = {64, 64};
    far.effect(0, 3, 0, op_pt_d, 70).note(1, 0, 0, 60);
    EXPECT_EQ(note_ons(play(far)), (PV{{T(4), 48}}));

    // A jump back goes on with the next position.
    tracker_song back;
    back.positions = {0, 1, 2};
    back.pattern_rows = {64, 64, 64};
    back.note(0, 0, 0, 48).effect(1, 2, 0, op_pt_b, 0).note(2, 0, 0, 60);
    EXPECT_EQ(note_ons(play(back)), (PV{{T(0), 36}, {T(64 + 3), 48}}));

    // A jump forward is taken; the position it passed over plays after the
    // end, once.
    tracker_song fwd;
    fwd.positions = {0, 1, 2, 3};
    fwd.pattern_rows = {64, 64, 64, 64};
    fwd.effect(0, 0, 0, op_pt_b, 2).note(1, 0, 0, 50).note(2, 0, 0, 52).note(3, 0, 0, 53);
    EXPECT_EQ(note_ons(play(fwd)), (PV{{T(1), 40}, {T(1 + 64), 41}, {T(1 + 128), 38}}));

    // A jump past the last position goes on with the next one.
    tracker_song past;
    past.positions = {0, 1};
    past.pattern_rows = {64, 64};
    past.effect(0, 5, 0, op_pt_b, 200).note(1, 0, 0, 48);
    EXPECT_EQ(note_ons(play(past)), (PV{{T(6), 36}}));
}

TEST_F(TrackerPlayerTest, LoopsAndDelays) {
    tracker_song loop;
    loop.note(0, 0, 0, 48).effect(0, 0, 0, op_pt_e, 0x60).effect(0, 1, 0, op_pt_e, 0x62).note(0, 2, 0, 60);
    EXPECT_EQ(note_ons(play(loop)), (PV{{T(0), 36}, {T(2), 36}, {T(4), 36}, {T(6), 48}}));

    // EE2 plays the row three times, its notes once.
    tracker_song delay;
    delay.note(0, 0, 0, 48).effect(0, 0, 0, op_pt_e, 0xE2).note(0, 1, 0, 60);
    EXPECT_EQ(note_ons(play(delay)), (PV{{T(0), 36}, {T(3), 48}}));

    tracker_song misc;
    misc.note(0, 0, 0, 48).effect(0, 0, 0, op_pt_e, 0xD3);       // note delay 3
    misc.note(0, 1, 0, 48).effect(0, 1, 0, op_pt_e, 0x93);       // retrigger every 3 ticks
    misc.note(0, 2, 0, 48).effect(0, 2, 0, op_pt_e, 0xC2);       // cut at tick 2
    auto ev = play(misc);
    EXPECT_EQ(note_ons(ev), (PV{{T(0, 3), 36}, {T(1), 36}, {T(1, 3), 36}, {T(2), 36}}));
    EXPECT_EQ(values(ev, ME_EXPRESSION), (PV{{T(2, 2), 0}}));
}

TEST_F(TrackerPlayerTest, SampleOffsets) {
    tracker_song s;
    s.samples[0].length = 10000;
    s.samples.push_back({1000, 200, 800, smpf_signed | smpf_16bit | smpf_loop});
    s.samples.push_back({1000, 0, 0, smpf_signed | smpf_16bit});
    s.note(0, 0, 0, 48, 0).effect(0, 0, 0, op_pt_9, 0x10);
    s.note(0, 1, 0, 48, 1).effect(0, 1, 0, op_pt_9, 0x10);  // past a looping sample: its loop
    s.note(0, 2, 0, 48, 2).effect(0, 2, 0, op_pt_9, 0x10);  // past a one-shot sample: its end
    auto ev = play(s);
    auto offs = of_type(ev, ME_PATCH_OFFS, 0);
    ASSERT_EQ(offs.size(), 3u);
    EXPECT_EQ(offs[0].a | offs[0].b << 8, 4096);
    EXPECT_EQ(offs[1].a | offs[1].b << 8, 200);
    EXPECT_EQ(offs[2].a | offs[2].b << 8, 1000);
    auto patches = values(ev, ME_SET_PATCH);
    EXPECT_EQ(patches, (PV{{T(0), 1}, {T(1), 2}, {T(2), 3}}));
}

TEST_F(TrackerPlayerTest, VolumeColumn) {
    tracker_song s;
    s.note(0, 0, 0, 48).effect(0, 0, 0, op_volume_column, vol_volume << 8 | 32);
    s.effect(0, 1, 0, op_volume_column, vol_volslide << 8 | 0x02);  // up 0, down 2: later ticks
    s.effect(0, 2, 0, op_volume_column, 0);                         // the memory: the same slide
    s.effect(0, 3, 0, op_volume_column, vol_panning << 8 | 255);
    auto ev = play(s);
    auto e = values(ev, ME_EXPRESSION);
    ASSERT_GE(e.size(), 11u);
    EXPECT_EQ(e[0], P(T(0), 64));
    EXPECT_EQ(e[1], P(T(1, 1), 60));
    EXPECT_EQ(e[10], P(T(2, 5), 24));
    auto pan = values(ev, ME_PAN);
    ASSERT_FALSE(pan.empty());
    EXPECT_EQ(pan.back(), P(T(3), 127));
}

TEST_F(TrackerPlayerTest, RetriggerWithVolumeChange) {
    // On a channel that already plays (the retrigger needs a period).
    tracker_song s;
    s.note(0, 0, 0, 48).note(0, 1, 0, 48).effect(0, 1, 0, op_s3m_retrig, 0x32);
    auto ev = play(s);
    // Speed 2, change 3 (-4): ticks 0, 2 and 4 start the note; the volume
    // falls at 2 and 4 only.
    EXPECT_EQ(note_ons(ev), (PV{{T(0), 36}, {T(1), 36}, {T(1, 2), 36}, {T(1, 4), 36}}));
    EXPECT_EQ(values(ev, ME_EXPRESSION), (PV{{T(1, 2), 120}, {T(1, 4), 112}}));
}

TEST_F(TrackerPlayerTest, VolumeEnvelopeWithSustain) {
    tracker_song s;
    s.flags = modf_instruments;
    uni_instrument in{};
    for (int n = 0; n < INSTRUMENT_NOTES; n++) in.sample_note[n] = static_cast<uint8_t>(n);
    in.global_volume = 64;
    in.volume_envelope.flags = envf_on | envf_sustain;
    in.volume_envelope.point_count = 3;
    in.volume_envelope.sustain_begin = in.volume_envelope.sustain_end = 1;
    in.volume_envelope.points[0] = {0, 256};
    in.volume_envelope.points[1] = {2, 128};
    in.volume_envelope.points[2] = {4, 0};
    s.instruments.push_back(in);
    s.note(0, 0, 0, 48).at(0, 2, 0).push_back({op_key_off});
    auto ev = play(s);
    // 256 -> 192 -> 128, held at 128 until the key-off of row 2, then down
    // to 0 over two ticks.
    EXPECT_EQ(values(ev, ME_EXPRESSION), (PV{{T(0, 1), 96}, {T(0, 2), 64}, {T(2, 1), 32}, {T(2, 2), 0}}));
}

TEST_F(TrackerPlayerTest, NewNoteActions) {
    tracker_song s;
    s.flags = modf_instruments | modf_nna;
    uni_instrument in{};
    for (int n = 0; n < INSTRUMENT_NOTES; n++) in.sample_note[n] = static_cast<uint8_t>(n);
    in.global_volume = 64;
    in.nna_type = nna_continue;
    s.instruments.push_back(in);
    s.note(0, 0, 0, 48).note(0, 1, 0, 60);
    auto ev = play(s);
    // The first note goes on sounding on voice 0; the second takes voice 1.
    EXPECT_EQ(note_ons(ev, 0), (PV{{T(0), 36}}));
    EXPECT_EQ(note_ons(ev, 1), (PV{{T(1), 48}}));
    for (const midi_event& e : of_type(ev, ME_NOTEOFF, 0)) EXPECT_GT(e.time, T(63));

    // Note off without a volume envelope: the old voice is killed.
    s.instruments[0].nna_type = nna_off;
    play(s);
    EXPECT_EQ(c->mod->player.voices[0].key_off, KEY_KILL);
}

TEST_F(TrackerPlayerTest, SongsThatWouldNotEnd) {
    // A pattern of no rows is passed over.
    tracker_song empty;
    empty.positions = {0, 1, 2};
    empty.pattern_rows = {64, 0, 64};
    empty.note(2, 0, 0, 48);
    EXPECT_EQ(note_ons(play(empty)), (PV{{T(64), 36}}));

    // A break back to a row already played ends the song there.
    tracker_song wrap;
    wrap.flags = modf_no_wrap;
    wrap.note(0, 0, 0, 48).effect(0, 10, 0, op_pt_d, 1);
    auto ev = play(wrap);
    EXPECT_EQ(note_ons(ev), (PV{{T(0), 36}}));
    EXPECT_EQ(ev.back().time, T(11) + 1 + 100);

    // A jump to the current position from a later row repeats it: ended.
    tracker_song self;
    self.positions = {0, 1};
    self.pattern_rows = {64, 64};
    self.note(0, 0, 0, 48).effect(0, 10, 0, op_pt_b, 0).note(1, 0, 0, 60);
    EXPECT_EQ(note_ons(play(self)), (PV{{T(0), 36}, {T(11), 48}}));

    // An hour of module time is the most a song plays.
    message_capture msgs(c);
    tracker_song hour;
    hour.speed = 32;
    hour.tempo = 32;
    hour.positions.assign(30, 0);
    ev = play(hour);
    EXPECT_TRUE(msgs.contains("more than an hour"));
    EXPECT_NEAR(ev.back().time, 3600 * 32 / 2.5, 150);
}

TEST_F(TrackerPlayerTest, BadValuesAreHarmless) {
    message_capture msgs(c);
    tracker_song s;
    s.samples.push_back({1000, 0, 0, smpf_signed | smpf_16bit, 716});  // periods too low in pitch for MIDI
    s.at(0, 0, 0) = {{op_instrument, 0}, {op_note, 120}};               // no such note
    s.note(0, 1, 0, 48, 1).note(0, 2, 0, 48, 1);
    s.note(0, 3, 0, 48).effect(0, 3, 0, op_med_speed, 0);  // a tempo of 0 keeps the last
    auto ev = play(s);
    EXPECT_EQ(note_ons(ev), (PV{{T(3), 36}}));
    EXPECT_EQ(msgs.count("BAD period 19996"), 1);
    for (const captured_message& m : msgs.messages())
        if (m.text == "BAD period 19996") {
            EXPECT_EQ(m.level, level_essential);
        }
    EXPECT_EQ(of_type(ev, ME_TEMPO).size(), 1u);

    // Only 255 samples become patches.
    tracker_song many;
    many.samples.assign(257, tracker_song::smp{});
    many.note(0, 0, 0, 48, 254).note(0, 1, 0, 48, 255);
    ev = play(many);
    EXPECT_EQ(note_ons(ev), (PV{{T(0), 36}}));
    EXPECT_NE(c->instrum->special_patches[255], nullptr);
    EXPECT_EQ(c->instrum->special_patches[0], nullptr);
}

}  // namespace
