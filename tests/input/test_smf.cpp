// The Standard MIDI File reader and song-file recognition, read from memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "input/sysex.h"
#include "tests/input/message_capture.h"
#include "tests/input/song_test.h"

using SmfTest = SongTest;

namespace {

std::string one_note_song(int division = 480) {
    smf_track t;
    t.tempo(0, 500000).note_on(0, 0, 60, 100).note_off(division, 0, 60).end();
    return smf_file(0, division, {t});
}

}  // namespace

// One beat at 480 ticks and 120 bpm is 22050 samples at 44100 Hz.
TEST_F(SmfTest, OneNoteSongInSamples) {
    song s = read_song(one_note_song());
    ASSERT_TRUE(s.ok);
    auto on = of_type(s.events, ME_NOTEON), off = of_type(s.events, ME_NOTEOFF);
    ASSERT_EQ(on.size(), 1u);
    ASSERT_EQ(off.size(), 1u);
    EXPECT_EQ(on[0].time, 0);
    EXPECT_EQ(on[0].a, 60);
    EXPECT_EQ(on[0].b, 100);
    EXPECT_EQ(off[0].time, 22050);
    EXPECT_EQ(s.events.back().type, ME_EOT);
    EXPECT_EQ(s.events.back().time, 22050);
    EXPECT_EQ(s.total, 22050);
    EXPECT_EQ(c->readmidi->samples_per_tick, 45);
    EXPECT_EQ(c->readmidi->sample_correction, 61440);
    midi_file_info* info = get_midi_file_info(c, "test.mid", 0);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->format, 0);
    EXPECT_EQ(info->track_count, 1);
    EXPECT_EQ(info->divisions, 480);
    EXPECT_EQ(info->total_samples, 22050);
    EXPECT_EQ(info->file_type, IS_SMF_FILE);
    EXPECT_EQ(info->read_done, 1);
    EXPECT_STREQ(info->first_text, "");
    EXPECT_EQ(info->header_end, 14);
}

// Format 1: every track starts at tick 0; events at equal ticks keep track
// order. Format 2: each track continues from the last event before it.
TEST_F(SmfTest, TrackStartsByFormat) {
    smf_track a, b;
    a.note_on(100, 0, 60, 1).end(50);
    b.note_on(100, 1, 61, 2).note_on(10, 1, 62, 3).end();
    ASSERT_EQ(read_list(smf_file(1, 96, {a, b})), 0);
    auto on = of_type(list(), ME_NOTEON);
    ASSERT_EQ(on.size(), 3u);
    EXPECT_EQ(on[0].time, 100);
    EXPECT_EQ(on[0].b, 1);
    EXPECT_EQ(on[1].time, 100);
    EXPECT_EQ(on[1].b, 2);
    EXPECT_EQ(on[2].time, 110);

    ASSERT_EQ(read_list(smf_file(2, 96, {a, b}), "f2.mid"), 0);
    on = of_type(list(), ME_NOTEON);
    ASSERT_EQ(on.size(), 3u);
    EXPECT_EQ(on[0].time, 100);
    EXPECT_EQ(on[1].time, 200);  // from the first track's last event, not its end-of-track
    EXPECT_EQ(on[2].time, 210);
}

// Running status survives a meta event; a note-on with velocity 0 is a
// note-off with b 0; controllers go through the map.
TEST_F(SmfTest, RunningStatusAndChannelMessages) {
    smf_track t;
    t.note_on(0, 3, 60, 90)
        .text(0, 0x01, "between")
        .raw({0x00, 62, 80})  // running status after the meta event
        .raw({0x05, 62, 0})   // velocity 0
        .control(0, 3, 7, 100)
        .raw({0x00, 0xE3, 0x11, 0x22})
        .raw({0x00, 0xD3, 0x40})
        .raw({0x00, 0xA3, 60, 33})
        .raw({0x00, 0xF8})  // timing clock: no event
        .end();
    ASSERT_EQ(read_list(smf_file(0, 96, {t})), 0);
    auto v = list();
    std::vector<int> types;
    for (auto& e : v) types.push_back(e.type);
    std::vector<int> want = {ME_NONE,      ME_NOTEON,           ME_TEXT,       ME_NOTEON,
                             ME_NOTEOFF,   ME_MAINVOLUME,       ME_PITCHWHEEL, ME_CHANNEL_PRESSURE,
                             ME_KEYPRESSURE};
    EXPECT_EQ(types, want);
    EXPECT_EQ(v[3].a, 62);
    EXPECT_EQ(v[3].b, 80);
    EXPECT_EQ(v[3].channel, 3);
    EXPECT_EQ(v[4].time, 5);
    EXPECT_EQ(v[4].b, 0);
    EXPECT_EQ(v[6].a, 0x11);
    EXPECT_EQ(v[6].b, 0x22);
}

TEST_F(SmfTest, WrappersAreAcceptedOnce) {
    message_capture cap(c);
    EXPECT_TRUE(read_song(riff_rmid(one_note_song()), "rmid.mid").ok);
    EXPECT_TRUE(read_song(macbinary(one_note_song()), "mac.mid").ok);
    EXPECT_TRUE(read_song(macbinary(riff_rmid(one_note_song())), "macrmid.mid").ok);
    EXPECT_EQ(cap.count("test.mid: Not a MIDI file!"), 0);

    struct bad_case {
        const char* name;
        std::string bytes;
    } bad[] = {
        {"wave.wav", "RIFF" + smf_be(0, 4) + "WAVEfmt " + smf_be(0, 4) + one_note_song()},
        {"riffriff.mid", riff_rmid(riff_rmid(one_note_song()))},
        {"macmac.mid", macbinary(macbinary(one_note_song()))},
        {"short.mid", "MT"},
        {"text.mid", "hello, world"},
    };
    for (const auto& b : bad) {
        cap.clear();
        EXPECT_FALSE(read_song(b.bytes, b.name).ok) << b.name;
        EXPECT_EQ(cap.count(std::string(b.name) + ": Not a MIDI file!"), 1) << b.name;
    }
}

TEST_F(SmfTest, HeaderDivisionsAndFormats) {
    message_capture cap(c);
    smf_track t;
    t.note_on(0, 0, 60, 1).note_off(1000, 0, 60).end();
    // SMPTE: 25 frames of 40 ticks.
    ASSERT_EQ(read_list(smf_file(0, 0xE728, {t})), 0);
    EXPECT_EQ(c->readmidi->current_file_info->divisions, 1000);

    // A longer header is reported and skipped.
    ASSERT_EQ(read_list(smf_header(0, 1, 96, 10) + smf_chunk("MTrk", t.bytes), "long.mid"), 0);
    EXPECT_TRUE(cap.contains("long.mid: MIDI file header size 10 bytes"));
    EXPECT_EQ(of_type(list(), ME_NOTEON).size(), 1u);

    cap.clear();
    EXPECT_FALSE(read_song(smf_header(3, 1, 96) + smf_chunk("MTrk", t.bytes), "f3.mid").ok);
    EXPECT_EQ(cap.count("f3.mid: Unknown MIDI file format 3"), 1);

    // No ticks per beat, plain or SMPTE: refused.
    for (int div : {0, 0xE700}) {
        cap.clear();
        EXPECT_FALSE(read_song(smf_file(0, div, {t}), "div0.mid").ok) << div;
        EXPECT_TRUE(cap.contains("div0.mid: Invalid MIDI file division 0")) << div;
    }
}

// A bad track ends the reading; what came before stays and the file plays.
TEST_F(SmfTest, BadTracksEndTheFileButKeepWhatWasRead) {
    message_capture cap(c);
    smf_track good, truncated;
    good.note_on(0, 0, 60, 1).end(10);
    truncated.note_on(0, 1, 61, 1).raw({0x10, 0x91});
    song s = read_song(smf_file(1, 96, {good, truncated, good}), "cut.mid");
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(of_type(s.events, ME_NOTEON).size(), 2u);
    EXPECT_EQ(cap.count("Warning: cut.mid: Too shorten midi file."), 1);

    cap.clear();
    std::string file = smf_header(1, 2, 96) + smf_chunk("MTrk", good.bytes) + smf_chunk("XXXX", good.bytes);
    s = read_song(file, "corrupt.mid");
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(cap.count("corrupt.mid: Corrupt MIDI file."), 1);

    cap.clear();
    s = read_song(smf_header(1, 2, 96) + smf_chunk("MTrk", good.bytes) + "MTr", "nohdr.mid");
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(cap.count("nohdr.mid: Can't read track header."), 1);

    cap.clear();
    smf_track vlq;
    vlq.note_on(0, 0, 60, 1).raw({0x81, 0x82, 0x83, 0x84, 0x05, 0x90, 60, 0});
    s = read_song(smf_file(0, 96, {vlq}), "vlq.mid");
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(cap.count("vlq.mid: Illigal Variable-length quantity format."), 1);
}

// Lengths from the file never become allocations the data does not back:
// tiny files that declare huge texts or messages are read as truncated.
TEST_F(SmfTest, HugeDeclaredLengthsInTinyFiles) {
    message_capture cap(c);
    struct bad_case {
        const char* name;
        smf_track track;
    };
    std::vector<bad_case> cases(5);
    cases[0] = {"text.mid", smf_track().meta_declared(0, 0x01, 0x0fffffff, "a")};
    cases[1] = {"lyric.mid", smf_track().meta_declared(0, 0x05, 0x0fffffff, "a")};
    cases[2] = {"name.mid", smf_track().meta_declared(0, 0x03, 0x0fffffff, "a")};
    cases[3] = {"sysex.mid", smf_track().raw({0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0x7F, 0x41})};
    cases[4] = {"skip.mid", smf_track().meta_declared(0, 0x7f, 0x0fffffff, "a")};
    c->readmidi->trace_text_meta = 1;
    for (auto& k : cases) {
        std::string file = smf_file(0, 96, {k.track});
        EXPECT_LE(file.size(), 30u);
        song s = read_song(file, k.name);
        EXPECT_TRUE(s.ok) << k.name;  // an empty song: the track ends at the bad event
    }
    // Also when the chunk declares more than the file holds.
    std::string big = smf_header(0, 1, 96) + "MTrk" + smf_be(0xffffffff, 4) +
                      std::string("\x00\xF0\x8F\xFF\xFF\x7F\x41", 7);
    EXPECT_TRUE(read_song(big, "bigtrack.mid").ok);
    EXPECT_TRUE(cap.contains("Warning: sysex.mid: Too shorten midi file."));
    EXPECT_TRUE(cap.contains("Warning: bigtrack.mid: Too shorten midi file."));
}

TEST_F(SmfTest, MetaEvents) {
    message_capture cap(c);
    smf_track t0, t1;
    t0.text(0, 0x03, "  My   Song ")
        .meta(0, 0x00, std::string("\x00\x01\x02", 3))  // sequence number of length 3: skipped whole
        .text(0, 0x06, "  ")                              // marker that trims to nothing
        .text(0, 0x06, "A")
        .text(0, 0x05, "la")
        .meta(0, 0x51, std::string("\x07\xA1\x20\x99", 4))  // tempo of length 4
        .note_on(0, 0, 60, 1)
        .timesig(0, 3, 2, 24, 8)
        .timesig(0, 0, 2)   // zero numerator
        .timesig(0, 4, 8)   // denominator 256 does not fit
        .meta(0, 0x59, std::string("\xFD\x01", 2))
        .meta(0, 0x59, std::string("\x09\x00", 2))
        .end();
    t1.text(0, 0x03, "Piano").port(0, 0x13).note_on(0, 5, 60, 1).end();
    ASSERT_EQ(read_list(smf_file(1, 96, {t0, t1}), "meta.mid"), 0);
    midi_file_info* info = c->readmidi->current_file_info;
    EXPECT_STREQ(info->sequence_name, "My Song");
    EXPECT_TRUE(cap.contains("Sequence:   My   Song "));
    EXPECT_TRUE(cap.contains("Track name: Piano"));
    EXPECT_EQ(cap.count("Invalid time signature"), 2);
    EXPECT_EQ(cap.count("Invalid key signature"), 1);
    EXPECT_TRUE(cap.contains("Time signature: 3/4 24 clock 8 q.n."));
    EXPECT_TRUE(cap.contains("Key signature: 3 flat(s) minor"));
    EXPECT_EQ(info->time_sig_numerator, 3);
    EXPECT_EQ(info->time_sig_denominator, 4);

    auto v = list();
    auto markers = of_type(v, ME_MARKER);
    ASSERT_EQ(markers.size(), 1u);
    auto tempo = of_type(v, ME_TEMPO);
    ASSERT_EQ(tempo.size(), 1u);
    EXPECT_EQ(tempo[0].channel + 256 * tempo[0].b + 65536 * tempo[0].a, 500000);
    auto ts = of_type(v, ME_TIMESIG);
    ASSERT_EQ(ts.size(), 2u);
    EXPECT_EQ(ts[0].channel, 0);
    EXPECT_EQ(ts[0].a, 3);
    EXPECT_EQ(ts[0].b, 4);
    EXPECT_EQ(ts[1].channel, 1);
    auto ks = of_type(v, ME_KEYSIG);
    ASSERT_EQ(ks.size(), 1u);
    EXPECT_EQ(static_cast<int8_t>(ks[0].a), -3);
    auto notes = of_type(v, ME_NOTEON);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[1].channel, 53);  // port 3, channel 5
    EXPECT_EQ(of_type(v, ME_LYRIC).size(), 1u);

    // The texts reach the array through the string table.
    song s = read_song(smf_file(1, 96, {t0, t1}), "meta2.mid");
    ASSERT_TRUE(s.ok);
    auto sm = of_type(s.events, ME_MARKER);
    ASSERT_EQ(sm.size(), 1u);
    const char* text = event2string(c, sm[0].a + 256 * sm[0].b);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text[0], ME_MARKER);
    EXPECT_STREQ(text + 1, "(A)");
    for (const auto& e : s.events)
        if (e.type >= ME_NOTEOFF && e.type <= ME_PATCH_OFFS) {
            EXPECT_LT(e.channel, 32);
        }
}

// Without text tracing, the first text of track 0 becomes the first text;
// karaoke files turn track 2's texts into karaoke lyrics and collect titles.
TEST_F(SmfTest, TextsAndKaraoke) {
    c->readmidi->trace_text_meta = 0;
    smf_track t0, t1, t2;
    t0.text(0, 0x01, " first\ttext ").text(0, 0x01, "second").end();
    t1.text(0, 0x01, "@KMIDI KARAOKE FILE").end();
    t2.text(0, 0x01, "@TSong").text(0, 0x01, "@TSinger").text(0, 0x01, "la").note_on(0, 0, 60, 1).end();
    song s = read_song(smf_file(1, 96, {t0, t1, t2}), "kar.mid");
    ASSERT_TRUE(s.ok);
    midi_file_info* info = get_midi_file_info(c, "kar.mid", 0);
    EXPECT_STREQ(info->first_text, "first text");
    EXPECT_STREQ(info->karaoke_title, "Song Singer");
    EXPECT_EQ(of_type(s.events, ME_KARAOKE_LYRIC).size(), 3u);
    EXPECT_EQ(of_type(s.events, ME_TEXT).size(), 0u);
    EXPECT_STREQ(get_midi_title1(info), "Song Singer");
}

TEST_F(SmfTest, FixStringAndKaraokeTitle) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {{"  \t\r\nabc", "abc"}, {"a\t\tb  c ", "a b c"}, {"x  ", "x"}, {"   ", ""}, {"", ""}};
    for (const auto& k : cases) {
        std::string s = k.in;
        EXPECT_STREQ(fix_string(c, s.data()), k.out) << k.in;
    }
    char* t = add_karaoke_title(c, nullptr, "one");
    t = add_karaoke_title(c, t, "");
    t = add_karaoke_title(c, t, "two");
    EXPECT_STREQ(t, "one two");
    std::free(t);
}

TEST_F(SmfTest, OtherFormatsAreSkippedForNow) {
    message_capture cap(c);
    EXPECT_FALSE(read_song("RCM-PC98V2.0(C)COMPUTER MUSIC COMPANY\r\n", "a.rcp").ok);
    EXPECT_FALSE(read_song("melo" + std::string(40, '\0'), "a.mld").ok);
    EXPECT_FALSE(read_song(std::string(64, 'x'), "a.mod").ok);
    EXPECT_EQ(c->readmidi->event_list_head, nullptr);
}

// System Exclusive messages reach the parsers whole: a GS reset in a track
// sets the file's manufacturer and, through grooming, the GS mode.
TEST_F(SmfTest, SystemExclusiveReachesTheParsers) {
    smf_track t;
    t.sysex(0, std::string("\x41\x10\x42\x12\x40\x00\x7f\x00\x41\xf7", 10)).note_on(10, 0, 60, 1).end();
    song s = read_song(smf_file(0, 96, {t}), "gs.mid");
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(get_midi_file_info(c, "gs.mid", 0)->manufacturer_id, 0x41);
    EXPECT_EQ(of_type(s.events, ME_RESET).size(), 1u);
    EXPECT_EQ(c->readmidi->system_mode, GS_SYSTEM_MODE);
}

// Damaged songs: every truncation and many byte changes of a song that uses
// every kind of event are read without crashing, and whatever comes back is
// a well-formed array.
TEST_F(SmfTest, DamagedSongsAreReadSafely) {
    smf_track t0, t1;
    t0.text(0, 0x03, "name")
        .text(0, 0x01, "text")
        .tempo(0, 400000)
        .timesig(0, 3, 2)
        .meta(0, 0x59, std::string("\x02\x00", 2))
        .port(0, 1)
        .sysex(0, std::string("\x41\x10\x42\x12\x40\x00\x7f\x00\x41\xf7", 10))
        .text(0, 0x06, "mark")
        .end();
    t1.program(0, 0, 5)
        .control(0, 0, 0, 1)
        .note_on(10, 0, 60, 90)
        .raw({0x05, 62, 80})
        .text(0, 0x05, "lyric")
        .raw({0x00, 0xE0, 0x00, 0x40})
        .note_off(100, 0, 60)
        .end();
    const std::string good = smf_file(1, 96, {t0, t1});
    message_capture quiet(c, -1);
    auto check = [&](const std::string& bytes) {
        song s = read_song(bytes, "damaged.mid");
        if (!s.ok) return;
        ASSERT_FALSE(s.events.empty());
        EXPECT_EQ(s.events.back().type, ME_EOT);
        int32_t last = 0;
        for (const auto& e : s.events) {
            EXPECT_GE(e.time, last);
            last = e.time;
            if (e.type >= ME_NOTEOFF && e.type <= ME_PATCH_OFFS) {
                EXPECT_LT(e.channel, 32);
            }
        }
    };
    for (size_t n = 0; n < good.size(); n++) check(good.substr(0, n));
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7fff;
    };
    for (int round = 0; round < 2000; round++) {
        std::string bytes = good;
        int changes = 1 + static_cast<int>(next() % 4);
        for (int k = 0; k < changes; k++) bytes[next() % bytes.size()] = static_cast<char>(next() & 0xff);
        check(bytes);
    }
}

namespace {

// The text of a string event of the list, while the song is being read.
std::string stored_text(mldn_struct* c, const midi_event& e) {
    const uint32_t index = e.a | (e.b << 8);
    uint32_t i = 0;
    for (string_table_node* p = c->readmidi->event_string_table.head; p != nullptr; p = p->next, i++)
        if (i == index) return std::string(p->string + 1);
    return std::string();
}

}  // namespace

// A text meta event keeps its first 64 KiB and the track goes on behind the
// rest; the cut is said once per file, naming the file and the kind of the
// first text cut. A text of exactly 64 KiB is whole.
TEST_F(SmfTest, LongTextsKeepTheirFirst64KiB) {
    c->readmidi->trace_text_meta = 1;
    const std::string over(MAX_SONG_TEXT + 1000, 'x'), exact(MAX_SONG_TEXT, 'y');
    struct {
        int type;
        const std::string& text;
        int event_type;  // what the text becomes in track 0
        size_t kept;     // bytes of the stored text (a marker adds its brackets)
    } cases[] = {
        {0x05, over, ME_LYRIC, MAX_SONG_TEXT},
        {0x01, over, ME_TEXT, MAX_SONG_TEXT},
        {0x06, over, ME_MARKER, MAX_SONG_TEXT + 2},
        {0x05, exact, ME_LYRIC, MAX_SONG_TEXT},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.type);
        message_capture cap(c, 1);
        smf_track t;
        t.text(0, k.type, k.text).text(0, k.type, k.text).note_on(10, 0, 60, 1).end();
        ASSERT_EQ(read_list(smf_file(0, 96, {t}), "texts.mid"), 0);
        auto texts = of_type(list(), k.event_type);
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_EQ(stored_text(c, texts[0]).size(), k.kept);
        EXPECT_EQ(of_type(list(), ME_NOTEON).size(), 1u);  // the track stayed in step
        const bool cut = k.text.size() > static_cast<size_t>(MAX_SONG_TEXT);
        int said = 0;
        for (const auto& m : cap.messages())
            if (m.text.find("is cut to its first 65536 bytes") != std::string::npos) said++;
        EXPECT_EQ(said, cut ? 1 : 0);
    }
    // Printed texts and the names kept from them are cut the same way; the
    // kind named is that of the first text cut.
    message_capture cap(c, 1);
    smf_track t;
    t.text(0, 0x02, over).text(0, 0x03, over).end();
    ASSERT_EQ(read_list(smf_file(0, 96, {t}), "names.mid"), 0);
    EXPECT_EQ(std::strlen(c->readmidi->current_file_info->sequence_name), static_cast<size_t>(MAX_SONG_TEXT));
    EXPECT_EQ(cap.count("names.mid: copyright meta event of 66536 bytes is cut to its first 65536 bytes"), 1);
    // A text that runs past its track still ends the track as cut short.
    smf_track bad;
    bad.meta_declared(0, 0x05, MAX_SONG_TEXT + 10, over.substr(0, MAX_SONG_TEXT + 5));
    ASSERT_EQ(read_list(smf_file(0, 96, {bad}), "short.mid"), 0);
    EXPECT_TRUE(cap.contains("Warning: short.mid: Too shorten midi file."));
    EXPECT_TRUE(of_type(list(), ME_LYRIC).empty());
}

// The texts one song keeps stop at MAX_EVENT_STRING_BYTES: later ones are
// dropped as from a full table, said once. A karaoke title stops growing
// at 64 KiB.
TEST_F(SmfTest, TextsOfASongAreBounded) {
    c->readmidi->trace_text_meta = 1;
    const std::string text(MAX_SONG_TEXT, 'z');
    const int n = static_cast<int>(MAX_EVENT_STRING_BYTES / MAX_SONG_TEXT) + 8;
    smf_track t;
    for (int i = 0; i < n; i++) t.text(1, 0x05, text);
    t.note_on(1, 0, 60, 1).end();
    message_capture cap(c, 1);
    ASSERT_EQ(read_list(smf_file(0, 96, {t}), "many.mid"), 0);
    const size_t kept = of_type(list(), ME_LYRIC).size();
    EXPECT_EQ(kept, static_cast<size_t>(MAX_EVENT_STRING_BYTES / (MAX_SONG_TEXT + 1)));
    EXPECT_EQ(cap.count("many.mid: the texts of the song pass 16 MiB; later texts are dropped"), 1);
    EXPECT_EQ(of_type(list(), ME_NOTEON).size(), 1u);

    c->readmidi->trace_text_meta = 0;
    smf_track t0, t1, t2;
    t0.end();
    t1.text(0, 0x01, "@KMIDI KARAOKE FILE").end();
    const std::string part(30000, 'k');
    for (int i = 0; i < 5; i++) t2.text(0, 0x01, "@T" + part);
    t2.end();
    ASSERT_EQ(read_list(smf_file(1, 96, {t0, t1, t2}), "kar.mid"), 0);
    EXPECT_EQ(std::strlen(c->readmidi->current_file_info->karaoke_title), static_cast<size_t>(MAX_SONG_TEXT));
}

// System Exclusive data that no parser takes (an escape, a message above
// the parsers' limit) is passed over without being held; data that runs
// past the track still ends it as cut short.
TEST_F(SmfTest, LongSystemExclusiveIsPassedOver) {
    message_capture cap(c, 2);
    std::string big(MAX_SYSEX_MESSAGE_LENGTH + 1, '\x01');
    big.back() = '\xf7';
    smf_track t;
    t.sysex(0, big).raw(smf_vlq(0) + "\xF7" + smf_vlq(100) + std::string(100, '\x02')).note_on(0, 0, 60, 1).end();
    ASSERT_EQ(read_list(smf_file(0, 96, {t}), "sysex.mid"), 0);
    EXPECT_EQ(of_type(list(), ME_NOTEON).size(), 1u);
    EXPECT_EQ(cap.count("SysEx message of 1048577 bytes is too long; skipped"), 1);
    smf_track cut;
    cut.raw(smf_vlq(0) + "\xF7" + smf_vlq(100) + std::string(50, '\x02'));
    ASSERT_EQ(read_list(smf_file(0, 96, {cut}), "cut.mid"), 0);
    EXPECT_TRUE(cap.contains("Warning: cut.mid: Too shorten midi file."));
}
