// Recomposer timing: gated notes, tempo changes and glides, loops,
// same-measure references, the exclusives that commands build, and the
// bounds that keep damaged songs from hanging the reader.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "input/rcp.h"
#include "tests/input/message_capture.h"
#include "tests/input/test_rcp_support.h"
#include "tests/support/child_process.h"

using RcpTimingTest = RecomposerTest;

namespace {

rcp_song_writer make_song(bool six_byte = false) {
    rcp_song_writer s;
    s.six_byte = six_byte;
    return s;
}

// A rest: a note of gate 0 sounds nothing and only takes its step.
rcp_track_writer& rest(rcp_track_writer& t, int step) { return t.note(0, step, 0, 0); }

std::vector<int> times_of(const std::vector<midi_event>& v) {
    std::vector<int> t;
    for (const auto& e : v) t.push_back(e.time);
    return t;
}

}  // namespace

// Note-offs fall on their ticks inside later steps; a key struck again while
// held is lengthened, not struck twice; notes ending together end newest
// first; a negative time offset starts the track before tick 0.
TEST_F(RcpTimingTest, GatedNotes) {
    rcp_song_writer s = make_song();
    rcp_track_writer& t = s.add_track();
    t.note(60, 48, 100, 90).note(62, 48, 10, 90).note(64, 48, 10, 90);
    t.note(66, 10, 100, 90).note(66, 10, 20, 90);  // at 144 and 154: one note to 174
    t.note(70, 0, 20, 90).note(71, 0, 20, 90);     // both end at 184
    ASSERT_EQ(read_events(s.bytes()), 0);
    auto on = events(ME_NOTEON), off = events(ME_NOTEOFF);
    EXPECT_EQ(times_of(on), (std::vector<int>{0, 48, 96, 144, 164, 164}));
    ASSERT_EQ(off.size(), 6u);
    EXPECT_EQ(off[0].a, 62);
    EXPECT_EQ(off[0].time, 58);
    EXPECT_EQ(off[1].a, 60);
    EXPECT_EQ(off[1].time, 100);
    EXPECT_EQ(off[2].time, 106);
    EXPECT_EQ(off[3].a, 66);
    EXPECT_EQ(off[3].time, 174);
    EXPECT_EQ(off[4].a, 71);
    EXPECT_EQ(off[5].a, 70);
    EXPECT_EQ(off[5].time, 184);

    s.tracks[0] = rcp_track_writer();
    s.tracks[0].time_offset = -10;
    s.tracks[0].note(60, 0, 30, 90).note(62, 20, 5, 90);
    ASSERT_EQ(read_events(s.bytes()), 0);
    EXPECT_EQ(times_of(events(ME_NOTEON)), (std::vector<int>{0, 0}));  // -10 is stored at 0
    EXPECT_EQ(times_of(events(ME_NOTEOFF)), (std::vector<int>{0, 20}));
}

// Loops repeat their body the end's count of times; endless ones and counts
// 0 and 1 play once; loops nest; bad ends and deep nesting are warned.
TEST_F(RcpTimingTest, Loops) {
    rcp_song_writer s = make_song();
    rcp_track_writer& t = s.add_track();
    t.loop_start();
    for (int i = 0; i < 4; i++) t.note(60 + i, 48, 10, 90);
    t.loop_end(3);
    ASSERT_EQ(read_events(s.bytes()), 0);
    auto on = events(ME_NOTEON);
    ASSERT_EQ(on.size(), 12u);
    EXPECT_EQ(on[4].time, 192);
    EXPECT_EQ(on[4].a, 60);
    EXPECT_EQ(on[11].time, 528);

    struct {
        bool six_byte;
        int count;
        size_t notes;
    } cases[] = {{false, 0xff, 1}, {false, 0, 1}, {false, 1, 1}, {false, 2, 2}, {true, 0xffff, 1}, {true, 0xff, 255}};
    for (const auto& k : cases) {
        rcp_song_writer g = make_song(k.six_byte);
        rcp_track_writer& u = g.add_track();
        u.loop_start().note(60, 1, 1, 90).loop_end(k.count);
        ASSERT_EQ(read_events(g.bytes(), k.six_byte ? "l.g36" : "l.rcp"), 0);
        EXPECT_EQ(events(ME_NOTEON).size(), k.notes) << k.count;
    }

    s.tracks[0] = rcp_track_writer();
    s.tracks[0].loop_start().loop_start().note(60, 10, 5, 90).loop_end(3).loop_end(2);
    ASSERT_EQ(read_events(s.bytes()), 0);
    EXPECT_EQ(events(ME_NOTEON).size(), 6u);

    s.tracks[0] = rcp_track_writer();
    s.tracks[0].cmd(0xf9, 0xff, 0, 0).note(60, 10, 5, 90).loop_end(2);  // a start of step FF is ignored
    for (int i = 0; i < 17; i++) s.tracks[0].loop_start();
    s.tracks[0].same_measure(44);
    for (int i = 0; i < 17; i++) s.tracks[0].loop_end(1);
    {
        message_capture cap(c);
        ASSERT_EQ(read_events(s.bytes()), 0);
        EXPECT_EQ(events(ME_NOTEON).size(), 1u);
        EXPECT_EQ(cap.count("Misplaced loop end (ch=0)"), 1);
        EXPECT_EQ(cap.count("Too deeply nested 16 (ch=0, Ignored this loop)"), 1);
        EXPECT_EQ(cap.count("Too deeply nested 17 (ch=0)"), 1);
    }

    // A body of 65535 ticks at 48 per beat and 120 bpm lasts 682 s: more
    // than the 600 s a loop may take, so it plays once.
    rcp_song_writer g = make_song(true);
    rest(g.add_track().loop_start(), 0xffff).note(60, 0, 1, 90).loop_end(5);
    message_capture cap(c);
    ASSERT_EQ(read_events(g.bytes(), "long.g36"), 0);
    EXPECT_EQ(events(ME_NOTEON).size(), 1u);
    EXPECT_EQ(cap.count("Loop time exceeded (ch=0)"), 1);
}

// Tempo changes scale the header's tempo by ratio / 64; a glide moves the
// tempo once every two ticks while the clock runs.
TEST_F(RcpTimingTest, TempoChangesAndGlides) {
    rcp_song_writer s = make_song();
    rcp_track_writer& t = s.add_track();
    t.tempo(0, 64, 0).tempo(0, 128, 10);
    rest(t, 48);
    t.tempo(0, 0, 0);  // ratio 0 is taken as 64
    ASSERT_EQ(read_events(s.bytes()), 0);
    auto tempos = events(ME_TEMPO);
    ASSERT_EQ(tempos.size(), 23u);
    EXPECT_EQ(tempo_of(tempos[0]), 500000);
    for (int k = 0; k < 20; k++) {
        EXPECT_EQ(tempos[1 + k].time, 2 * k);
        EXPECT_EQ(tempo_of(tempos[1 + k]), 500000 - 12000 * (k + 1));
    }
    EXPECT_EQ(tempos[21].time, 40);
    EXPECT_EQ(tempo_of(tempos[21]), 250000);
    EXPECT_EQ(tempos[22].time, 48);
    EXPECT_EQ(tempo_of(tempos[22]), 500000);

    // 3840000000 / (8 x 1) microseconds does not fit a tempo event: it stops
    // at the slowest tempo one can hold.
    s.tempo = 8;
    s.tracks[0] = rcp_track_writer();
    s.tracks[0].tempo(0, 1, 0);
    ASSERT_EQ(read_events(s.bytes()), 0);
    tempos = events(ME_TEMPO);
    ASSERT_EQ(tempos.size(), 2u);
    EXPECT_EQ(tempo_of(tempos[0]), 7500000);  // the header's 8 bpm
    EXPECT_EQ(tempo_of(tempos[1]), 0xffffff);
}

// Same-measure references play the commands at their target up to a
// MeasureEnd, then go on after themselves; references to references are
// followed; bad targets are ignored.
TEST_F(RcpTimingTest, SameMeasure) {
    rcp_song_writer s = make_song();
    rcp_track_writer& t = s.add_track();
    while (t.offset() < 260) t.note(0, 0, 0, 0);
    t.note(70, 10, 5, 90).measure_end().cmd(0xfc, 0, 0x06, 0x01).note(72, 10, 5, 90);
    {
        message_capture cap(c);
        ASSERT_EQ(read_events(s.bytes()), 0);
        EXPECT_EQ(cap.count("Jump 262 is changed to 260"), 1);
        auto on = events(ME_NOTEON);
        EXPECT_EQ(times_of(on), (std::vector<int>{0, 10, 20}));
        EXPECT_EQ(on[1].a, 70);
        EXPECT_EQ(on[2].a, 72);
    }

    s.tracks[0] = rcp_track_writer();
    s.tracks[0].note(60, 10, 5, 90).measure_end().same_measure(44).same_measure(52).note(62, 10, 5, 90);
    s.tracks[0].same_measure(16).same_measure(4000);
    {
        message_capture cap(c);
        ASSERT_EQ(read_events(s.bytes()), 0);
        auto on = events(ME_NOTEON);
        EXPECT_EQ(times_of(on), (std::vector<int>{0, 10, 20, 30}));
        EXPECT_EQ(on[3].a, 62);
        EXPECT_EQ(cap.count("RCP Invalid same measure: 16 (ch=0)"), 1);
        EXPECT_EQ(cap.count("RCP Invalid same measure: 4000 (ch=0)"), 1);
    }

    // The six-byte forms: G36 counts in commands, G18 in bytes rounded down.
    for (const char* name : {"s.g36", "s.g18"}) {
        rcp_song_writer g = make_song(true);
        rcp_track_writer& u = g.add_track();
        u.note(60, 10, 5, 90).measure_end();
        if (name[3] == '3')
            u.same_measure(46);
        else
            u.same_measure(49, true);
        ASSERT_EQ(read_events(g.bytes(), name), 0);
        EXPECT_EQ(times_of(events(ME_NOTEON)), (std::vector<int>{0, 10})) << name;
    }
}

// Damaged songs finish: references in a circle, loops whose bodies take no
// time, and loops that would run the clock past what a tick can hold.
TEST_F(RcpTimingTest, HangCasesFinish) {
    rcp_song_writer self = make_song();
    self.add_track().note(60, 10, 5, 90).same_measure(48).note(62, 10, 5, 90);
    rcp_song_writer pair = make_song();
    pair.add_track().note(60, 10, 5, 90).same_measure(52).same_measure(48);
    rcp_song_writer empty_loops = make_song();
    for (int i = 0; i < 16; i++) empty_loops.add_track();
    {
        rcp_track_writer& t = empty_loops.tracks[0];
        for (int i = 0; i < 16; i++) t.loop_start();
        for (int i = 0; i < 16; i++) t.loop_end(254);
    }
    rcp_song_writer overflow = make_song(true);
    overflow.tempo = 250;
    overflow.timebase = 0xffff;
    {
        rcp_track_writer& t = overflow.add_track();
        t.tempo(0, 255, 0);
        for (int i = 0; i < 5; i++) rest(t.loop_start(), 0xffff).loop_end(0xfffe);
        overflow.add_track().note(60, 10, 5, 90);
    }
    struct {
        const char* what;
        const rcp_song_writer& song;
        const char* message;
    } cases[] = {
        {"self reference", self, "RCP Too many same measure references: 48 (ch=0)"},
        {"circle", pair, "RCP Too many same measure references"},
        {"empty loops", empty_loops, "RCP track 0 repeats too much; the rest of it is cut at tick 0 (ch=0)"},
        {"tick overflow", overflow, "Track is too long."},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string bytes = k.song.bytes();
        const char* name = k.song.six_byte ? "hang.g36" : "hang.rcp";
        ASSERT_TRUE(finishes_within(60, [&] { read_events(bytes, name); }));
        message_capture cap(c, 1);
        EXPECT_EQ(read_events(bytes, name), 0);
        EXPECT_TRUE(cap.contains(k.message));
    }
    // The track that ran too long ends; the next one is still read.
    EXPECT_EQ(events(ME_NOTEON).size(), 1u);
}

// The template walk: a, b, channel and checksum filled in, and an F7 put
// behind even a template that has none within the buffer.
TEST(RcpSysex, PreprocessFillsTemplates) {
    rcp_sysex_buffer buf{};
    const uint8_t in[] = {0x41, 0x80, 0x81, 0x82, 0x83, 0x01, 0x02, 0x84, 0x7f, 0xf7, 0x55};
    std::memcpy(buf, in, sizeof in);
    const uint8_t out[] = {0x41, 0x10, 0x20, 0x05, 0x01, 0x02, 0x7d, 0x7f, 0xf7};
    ASSERT_EQ(preprocess_sysex(buf, 5, 0x10, 0x20), static_cast<int>(sizeof out));
    EXPECT_EQ(std::memcmp(buf, out, sizeof out), 0);

    struct {
        rcp_sysex_buffer buf;
        uint8_t canary[16];
    } guarded;
    std::memset(&guarded, 0x11, sizeof guarded);
    EXPECT_EQ(preprocess_sysex(guarded.buf, 0, 0, 0), RCP_SYSEX_SIZE + 1);
    EXPECT_EQ(guarded.buf[RCP_SYSEX_SIZE], 0xf7);
    for (uint8_t b : guarded.canary) EXPECT_EQ(b, 0x11);
}

// User templates, channel exclusives and the Roland parameter commands reach
// the System Exclusive parsers: each builds a GS reset here.
TEST_F(RcpTimingTest, ExclusivesReachTheParsers) {
    const std::string gs_reset_template = bytes_of({0x41, 0x10, 0x42, 0x12, 0x83, 0x40, 0x00, 0x7f, 0x00, 0x84});
    for (bool six : {false, true}) {
        rcp_song_writer s = make_song(six);
        s.exclusives[2] = gs_reset_template + "\xf7";
        s.add_track().cmd(0x92, 10, 0, 0).channel_exclusive(10, 0, 0, gs_reset_template);
        s.tracks[0].cmd(0xdf, 0, 0x10, 0x42).cmd(0xdd, 0, 0x40, 0x00).cmd(0xde, 10, 0x7f, 0x00);
        message_capture cap(c);
        ASSERT_EQ(read_events(s.bytes(), six ? "x.g36" : "x.rcp"), 0);
        auto resets = events(ME_RESET);
        EXPECT_EQ(times_of(resets), (std::vector<int>{0, 10, 20})) << six;
        for (const auto& r : resets) EXPECT_EQ(r.a, GS_SYSTEM_MODE);
        EXPECT_EQ(info_->manufacturer_id, 0x41);
        EXPECT_FALSE(cap.contains("used before"));
    }

    // Parameter commands before their base and device: each warning once,
    // and a message that is not a GS one (device 10, model 16) makes no
    // event. The Yamaha ones only name the manufacturer.
    rcp_song_writer s = make_song();
    s.add_track().cmd(0xd3, 0, 1, 2).cmd(0xd1, 0, 1, 2).cmd(0xde, 0, 1, 2).cmd(0xde, 0, 1, 2).cmd(0xd1, 0, 1, 2);
    message_capture cap(c);
    ASSERT_EQ(read_events(s.bytes()), 0);
    EXPECT_EQ(info_->manufacturer_id, 0x43);
    EXPECT_EQ(cap.count("RolPara used before initializing RolBase"), 1);
    EXPECT_EQ(cap.count("RolPara used before initializing RolDev#"), 1);
    EXPECT_EQ(cap.count("YamPara used before initializing YamBase"), 1);
    EXPECT_EQ(cap.count("YamPara used before initializing YamDev#"), 1);
    EXPECT_TRUE(events(ME_RESET).empty());
}

// A loop nest whose bodies make neither events nor time passes the tick
// limit and the event limit alike: its track reads its budget of commands
// and is cut there, said once, with what it made before kept; the tracks
// after it are read whole. Loops whose passes make events are not cut.
TEST_F(RcpTimingTest, LoopsThatMakeNothingAreCut) {
    rcp_song_writer s = make_song();
    rcp_track_writer& t0 = s.add_track();
    t0.note(60, 10, 5, 90);
    for (int i = 0; i < 16; i++) t0.loop_start();
    rest(t0, 0);
    for (int i = 0; i < 16; i++) t0.loop_end(254);
    t0.note(62, 10, 5, 90);
    rcp_track_writer& t1 = s.add_track();
    t1.channel = 1;
    t1.note(64, 10, 5, 90).note(65, 10, 5, 90);
    rcp_track_writer& t2 = s.add_track();
    t2.channel = 2;
    for (int i = 0; i < 3; i++) t2.loop_start();
    t2.note(70, 1, 1, 90);
    for (int i = 0; i < 3; i++) t2.loop_end(30);
    const std::string bytes = s.bytes();
    ASSERT_TRUE(finishes_within(20, [&] { read_events(bytes); }));

    message_capture cap(c, 1);
    ASSERT_EQ(read_events(bytes), 0);
    EXPECT_EQ(cap.count("song.rcp: RCP track 0 repeats too much; the rest of it is cut at tick 10 (ch=0)"), 1);
    EXPECT_FALSE(cap.contains("RCP track 1 repeats")) << "only the track that repeats is cut";
    EXPECT_FALSE(cap.contains("RCP track 2 repeats"));
    std::vector<int> keys, times;
    int passes = 0;
    for (const auto& e : events(ME_NOTEON)) {
        if (e.a == 70) {
            EXPECT_EQ(e.time, passes++);
            continue;
        }
        keys.push_back(e.a);
        times.push_back(e.time);
    }
    EXPECT_EQ(keys, (std::vector<int>{60, 64, 65}));
    EXPECT_EQ(times, (std::vector<int>{0, 0, 10}));
    EXPECT_EQ(passes, 30 * 30 * 30);
}

// A command read again by a loop says what it has to say once.
TEST_F(RcpTimingTest, RepeatedCommandsWarnOnce) {
    struct {
        const char* what;
        std::function<void(rcp_track_writer&)> body;
        const char* message;
        int times = 1;
    } cases[] = {
        {"unknown", [](rcp_track_writer& t) { t.cmd(0x80, 0, 1, 2); },
         "RCP Unknown Command: 0x80 0x00 0x01 0x02 (ch=0)"},
        {"unsupported", [](rcp_track_writer& t) { t.cmd(0xc0, 0, 1, 2); },
         "RCP DX7 function is not unsupported: 0xc0 0x00 0x01 0x02 (ch=0)"},
        {"bank", [](rcp_track_writer& t) { t.cmd(0xe1, 0, 1, 2); }, "BnkLPrg is not supported: 0x01 0x02"},
        {"key scan", [](rcp_track_writer& t) { t.cmd(0xe5, 0, 1, 2); }, "Key scan 0x01 0x02 is not supported"},
        {"tempo", [](rcp_track_writer& t) { t.tempo(0, 0, 0); }, "Invalid tempo change\n"},
        {"key", [](rcp_track_writer& t) { t.key_change(40); }, "Invalid key change\n"},
        {"continuation", [](rcp_track_writer& t) { t.cmd(0xf7, 0, 0, 0); }, "Something's wrong: 2nd Event is appeared"},
        {"channel", [](rcp_track_writer& t) { t.channel_change(0, 40); }, "RCP: Invalid channel: 39"},
        {"comment", [](rcp_track_writer& t) { t.text("hi"); }, "Comment: hi"},
        {"nesting",
         [](rcp_track_writer& t) {
             for (int i = 0; i < 15; i++) t.loop_start();
             rest(t, 0);
             for (int i = 0; i < 15; i++) t.loop_end(2);
         },
         "Too deeply nested 16 (ch=0, Ignored this loop)"},
        {"long loop",
         [](rcp_track_writer& t) {
             t.loop_start();
             for (int i = 0; i < 230; i++) rest(t, 255);
             t.loop_end(3);
         },
         "Loop time exceeded (ch=0)", 3},  // once by each of the three loop ends
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        rcp_song_writer s = make_song();
        rcp_track_writer& t = s.add_track();
        t.loop_start().loop_start();
        k.body(t);
        t.loop_end(20).loop_end(20);
        message_capture cap(c, 1);
        ASSERT_EQ(read_events(s.bytes()), 0);
        EXPECT_EQ(cap.count(k.message), k.times);
    }
}

// A chord struck again and again while held, with no time passing: each
// strike leaves its note's older heap entry stale, so the heap stays the
// size of the chord (it grew with every strike, each sweep finding nothing
// to sweep: quadratic). The notes end once, at their last gate.
TEST_F(RcpTimingTest, StrikesOfHeldNotesKeepTheHeapSmall) {
    rcp_song_writer s = make_song();
    rcp_track_writer& t = s.add_track();
    t.loop_start().loop_start();
    for (int key = 30; key < 90; key++) t.note(key, 0, 200, 90);
    t.loop_end(254).loop_end(254);
    rest(t, 10);
    const std::string bytes = s.bytes();
    ASSERT_TRUE(finishes_within(20, [&] { read_events(bytes); }));
    ASSERT_EQ(read_events(bytes), 0);
    auto on = events(ME_NOTEON), off = events(ME_NOTEOFF);
    EXPECT_EQ(on.size(), 60u);
    ASSERT_EQ(off.size(), 60u);
    for (const auto& e : off) EXPECT_EQ(e.time, 200);
}
