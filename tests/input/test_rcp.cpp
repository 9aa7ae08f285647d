// The Recomposer reader: song and track headers, the command table in both
// command forms, comments, and bad header values.
#include <gtest/gtest.h>

#include <string>

#include "core/url.h"
#include "tests/input/message_capture.h"
#include "tests/input/test_rcp_support.h"

using RcpTest = RecomposerTest;

namespace {

rcp_song_writer make_song(bool six_byte = false) {
    rcp_song_writer s;
    s.six_byte = six_byte;
    s.title = "Test Song";
    return s;
}

}  // namespace

// The identification and the name's suffix give the kind; the title, the
// timebase and the track count reach the song's record.
TEST_F(RcpTest, FileKindsAndSongRecord) {
    struct {
        bool six_byte;
        const char* name;
        int type;
    } cases[] = {
        {false, "song.rcp", IS_RCP_FILE},    {false, "song.R36", IS_R36_FILE}, {false, "song.r36.gz", IS_R36_FILE},
        {false, "song.rcp.gz", IS_RCP_FILE}, {true, "song.g36", IS_G36_FILE},  {true, "song.G18", IS_G18_FILE},
        {true, "song.rcp", IS_G36_FILE},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        rcp_song_writer s = make_song(k.six_byte);
        s.timebase = 480;
        s.track_count = 36;
        s.add_track().note(60, 48, 40, 100);
        song r = read_song(s.bytes(), k.name);
        ASSERT_TRUE(r.ok);
        midi_file_info* info = get_midi_file_info(c, k.name, 0);
        EXPECT_EQ(info->file_type, k.type);
        EXPECT_STREQ(info->sequence_name, "Test Song");
        EXPECT_EQ(info->format, 1);
        EXPECT_EQ(info->divisions, 480);
        EXPECT_EQ(info->track_count, 36);
        EXPECT_EQ(of_type(r.events, ME_NOTEON).size(), 1u);
        free_all_midi_file_info(c);
    }
}

// Track 0 starts with the header's tempo (when it is not 120), time
// signature and key, all at tick 0; a tempo outside 8..250 is 120.
TEST_F(RcpTest, HeaderTempoAndSignatures) {
    rcp_song_writer s = make_song();
    s.tempo = 150;
    s.numerator = 3;
    s.denominator = 8;
    s.key = 17;  // one sharp, minor
    s.add_track().note(60, 48, 40, 100);
    ASSERT_EQ(read_events(s.bytes()), 0);
    std::vector<midi_event> v = list();
    ASSERT_GE(v.size(), 4u);
    EXPECT_EQ(v[1].type, ME_TEMPO);
    EXPECT_EQ(tempo_of(v[1]), 400000);
    EXPECT_EQ(v[2].type, ME_TIMESIG);
    EXPECT_EQ(v[2].a, 3);
    EXPECT_EQ(v[2].b, 8);
    EXPECT_EQ(v[3].type, ME_KEYSIG);
    EXPECT_EQ(v[3].a, 1);
    EXPECT_EQ(v[3].b, 1);
    for (int i = 1; i <= 3; i++) EXPECT_EQ(v[i].time, 0);
    EXPECT_EQ(info_->time_sig_numerator, 3);
    EXPECT_EQ(info_->time_sig_denominator, 8);

    for (int bad : {0, 251}) {
        s.tempo = bad;
        s.tracks[0] = rcp_track_writer();
        s.tracks[0].tempo(0, 64, 0);  // ratio 64 of the tempo in effect
        ASSERT_EQ(read_events(s.bytes()), 0);
        auto tempos = events(ME_TEMPO);
        ASSERT_EQ(tempos.size(), 1u) << bad;
        EXPECT_EQ(tempo_of(tempos[0]), 500000);
    }
}

// Tracks that are off or muted add nothing and the next track is read from
// the right place; key offsets above 64 are negative and the play bias is
// added; a track count other than 18 or 36 reads 18 tracks.
TEST_F(RcpTest, TrackHeaders) {
    rcp_song_writer s = make_song();
    s.play_bias = 2;
    s.track_count = 20;
    s.add_track().note(60, 48, 40, 100).channel = 0xff;
    s.add_track().note(61, 48, 40, 100).mode = 1;
    rcp_track_writer& down = s.add_track();
    down.channel = 2;
    down.key_offset = 0x7f;
    down.comment = "Piano";
    down.note(60, 48, 40, 100);
    rcp_track_writer& up = s.add_track();
    up.channel = 3;
    up.key_offset = 0x40;
    up.note(60, 48, 40, 100);
    rcp_track_writer& wild = s.add_track();
    wild.channel = 40;  // no such channel: its events are dropped
    wild.note(60, 48, 40, 100).program(0, 3);
    while (s.tracks.size() < 18) s.add_track().channel = 0xff;
    s.add_track().note(70, 48, 40, 100);  // a 19th track is not read
    message_capture cap(c);
    ASSERT_EQ(read_events(s.bytes()), 0);
    auto on = events(ME_NOTEON);
    ASSERT_EQ(on.size(), 2u);
    EXPECT_EQ(on[0].channel, 2);
    EXPECT_EQ(on[0].a, 61);  // 60 - 1 + 2
    EXPECT_EQ(on[1].channel, 3);
    EXPECT_EQ(on[1].a, 126);  // 60 + 64 + 2
    EXPECT_EQ(cap.count("RCP Track name: Piano"), 1);
    EXPECT_EQ(cap.count("RCP: Invalid channel: 40"), 1);
    EXPECT_TRUE(events(ME_PROGRAM).empty());
    EXPECT_EQ(info_->track_count, 18);
}

// Every command family of the four-byte form, with its messages.
TEST_F(RcpTest, CommandTable) {
    rcp_song_writer s = make_song();
    rcp_track_writer& t = s.add_track();
    t.channel = 3;
    t.bank_program(10, 0x85, 3)
        .control(10, 7, 100)
        .program(10, 0x81)
        .cmd(0xea, 10, 0x90, 0)
        .cmd(0xed, 10, 0x85, 0x90)
        .cmd(0xee, 10, 0x01, 0x40)
        .cmd(0x80, 5, 6, 7)   // unknown: no time
        .cmd(0xc0, 10, 1, 2)  // not supported: time goes on
        .cmd(0xe1, 0, 1, 2)
        .cmd(0xe5, 0, 1, 2)
        .cmd(0xf7, 0, 0, 0)
        .channel_change(0, 6)
        .note(60, 10, 5, 90)
        .channel_change(0, 0)  // no channel: dropped
        .note(61, 10, 5, 90)
        .channel_change(0, 40)  // above 31: dropped
        .note(62, 10, 5, 90)
        .channel_change(0, 17)
        .note(64, 10, 0, 90)  // gate 0: nothing
        .raw({0xe9, 0xf0, 0xe0, 0x80})
        .note(65, 10, 5, 90);
    message_capture cap(c);
    ASSERT_EQ(read_events(s.bytes()), 0);

    auto bank = events(ME_TONE_BANK_MSB);
    ASSERT_EQ(bank.size(), 1u);
    EXPECT_EQ(bank[0].a, 3);
    auto prog = events(ME_PROGRAM);
    ASSERT_EQ(prog.size(), 2u);
    EXPECT_EQ(prog[0].a, 5);
    EXPECT_EQ(prog[0].time, 0);
    EXPECT_EQ(prog[1].a, 1);
    EXPECT_EQ(prog[1].time, 20);
    auto vol = events(ME_MAINVOLUME);
    ASSERT_EQ(vol.size(), 1u);
    EXPECT_EQ(vol[0].a, 100);
    EXPECT_EQ(vol[0].time, 10);
    auto cp = events(ME_CHANNEL_PRESSURE);
    ASSERT_EQ(cp.size(), 1u);
    EXPECT_EQ(cp[0].a, 0x10);
    auto kp = events(ME_KEYPRESSURE);
    ASSERT_EQ(kp.size(), 1u);
    EXPECT_EQ(kp[0].a, 5);
    EXPECT_EQ(kp[0].b, 0x10);
    auto pw = events(ME_PITCHWHEEL);
    ASSERT_EQ(pw.size(), 1u);
    EXPECT_EQ(pw[0].a, 1);
    EXPECT_EQ(pw[0].b, 0x40);
    EXPECT_EQ(pw[0].channel, 3);
    EXPECT_EQ(pw[0].time, 50);

    auto on = events(ME_NOTEON);
    ASSERT_EQ(on.size(), 1u);  // channels -1 and 39 dropped, gate 0 silent, the rest after the end
    EXPECT_EQ(on[0].channel, 5);
    EXPECT_EQ(on[0].a, 60);
    EXPECT_EQ(on[0].time, 70);  // six steps of 10 and the not-supported command's

    EXPECT_EQ(cap.count("RCP Unknown Command: 0x80 0x05 0x06 0x07 (ch=3)"), 1);
    EXPECT_EQ(cap.count("RCP DX7 function is not unsupported: 0xc0 0x0a 0x01 0x02 (ch=3)"), 1);
    EXPECT_EQ(cap.count("BnkLPrg is not supported: 0x01 0x02"), 1);
    EXPECT_EQ(cap.count("Key scan 0x01 0x02 is not supported"), 1);
    EXPECT_EQ(cap.count("Something's wrong: 2nd Event is appeared"), 1);
    EXPECT_EQ(cap.count("RCP: Invalid channel: 39"), 1);
    EXPECT_EQ(cap.count("RCP Unknown Command: 0xe9 0xf0 0xe0 0x80 (ch=16)"), 1);
    EXPECT_EQ(cap.count("RCP e9 f0 e0 80 is end of track ??"), 1);
}

// The six-byte form: 16-bit steps and gates, the velocity in byte 1, and a
// as the gate's low byte; its unknown-command message shows all six bytes.
TEST_F(RcpTest, SixByteForm) {
    rcp_song_writer s = make_song(true);
    s.add_track()
        .note(60, 300, 500, 99)
        .cmd(0xe2, 0, 0x0105, 2)  // program 5 (the gate's low byte), bank 2
        .cmd(0x80, 1, 2, 3)
        .note(62, 0, 1, 98)
        .end_of_track()
        .note(64, 0, 1, 98);
    message_capture cap(c);
    ASSERT_EQ(read_events(s.bytes(), "song.g36"), 0);
    auto on = events(ME_NOTEON), off = events(ME_NOTEOFF);
    ASSERT_EQ(on.size(), 2u);
    EXPECT_EQ(on[0].a, 60);
    EXPECT_EQ(on[0].b, 99);
    EXPECT_EQ(on[1].time, 300);
    ASSERT_EQ(off.size(), 2u);
    EXPECT_EQ(off[0].time, 301);  // note 62
    EXPECT_EQ(off[1].time, 500);
    auto prog = events(ME_PROGRAM);
    ASSERT_EQ(prog.size(), 1u);
    EXPECT_EQ(prog[0].a, 5);
    EXPECT_EQ(events(ME_TONE_BANK_MSB).at(0).a, 2);
    EXPECT_EQ(cap.count("RCP Unknown Command: 0x80 0x03 0x01 0x00 0x02 0x00 (ch=0)"), 1);
}

// A comment is its command's bytes and those of the continuations that
// follow, up to 57 bytes and one continuation more; with texts traced it is
// a text event, else a message.
TEST_F(RcpTest, Comments) {
    rcp_song_writer s = make_song();
    s.add_track().text("abcdef").note(60, 48, 40, 100);
    ASSERT_EQ(read_events(s.bytes()), 0);
    auto texts = events(ME_TEXT);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(text_of(texts[0]), "abcdef");

    std::string long_text(80, 'x');
    s.tracks[0] = rcp_track_writer();
    s.tracks[0].text(long_text);
    {
        message_capture cap(c);
        ASSERT_EQ(read_events(s.bytes()), 0);
        texts = events(ME_TEXT);
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(text_of(texts[0]), std::string(58, 'x'));
        EXPECT_EQ(cap.count("Something's wrong: 2nd Event is appeared"), 11);  // (80 - 58) / 2
    }

    // The message shows above verbosity 0, with or without the traced text.
    struct {
        int trace, verbosity;
        bool message, text;
    } modes[] = {{0, 1, true, false}, {1, 1, true, true}, {1, 0, false, true}, {0, 0, false, false}};
    for (bool six : {false, true})
        for (const auto& k : modes) {
            SCOPED_TRACE(testing::Message() << "six " << six << " trace " << k.trace << " verbosity " << k.verbosity);
            rcp_song_writer g = make_song(six);
            g.add_track().text("hello world  ");
            c->readmidi->trace_text_meta = k.trace;
            message_capture cap(c, k.verbosity);
            ASSERT_EQ(read_events(g.bytes()), 0);
            EXPECT_EQ(events(ME_TEXT).size(), k.text ? 1u : 0u);
            EXPECT_EQ(cap.count("Comment: hello world"), k.message ? 1 : 0);
            c->readmidi->trace_text_meta = 1;
        }
}

// KeyChange takes the key from its step: sharps, flats, major and minor.
TEST_F(RcpTest, KeySignatures) {
    struct {
        int key, sf, minor;
    } cases[] = {{0, 0, 0},   {7, 7, 0},   {8, 0, 0},    {15, -7, 0}, {16, 0, 1},
                 {23, 7, 1},  {24, 0, 1},  {31, -7, 1},  {32, 0, 0}};
    rcp_song_writer s = make_song();
    rcp_track_writer& t = s.add_track();
    for (const auto& k : cases) t.key_change(k.key);
    message_capture cap(c);
    ASSERT_EQ(read_events(s.bytes()), 0);
    auto ks = events(ME_KEYSIG);
    ASSERT_EQ(ks.size(), std::size(cases) + 1);  // the header's key first
    for (size_t i = 0; i < std::size(cases); i++) {
        EXPECT_EQ(static_cast<int8_t>(ks[i + 1].a), cases[i].sf) << cases[i].key;
        EXPECT_EQ(ks[i + 1].b, cases[i].minor) << cases[i].key;
    }
    EXPECT_EQ(cap.count("Invalid key change\n"), 1);
}

// Header values that would break timing are replaced; a track too short for
// its own header ends at once; damaged headers refuse the song.
TEST_F(RcpTest, BadHeaderValues) {
    rcp_song_writer s = make_song();
    s.timebase = 0;
    s.numerator = 3;
    s.denominator = 6;
    s.add_track().note(60, 48, 40, 100);
    {
        message_capture cap(c);
        song r = read_song(s.bytes(), "bad.rcp");
        ASSERT_TRUE(r.ok);
        midi_file_info* info = get_midi_file_info(c, "bad.rcp", 0);
        EXPECT_EQ(info->divisions, 48);
        EXPECT_EQ(info->time_sig_numerator, 4);
        EXPECT_EQ(info->time_sig_denominator, 4);
        EXPECT_TRUE(cap.contains("Timebase 0"));
        EXPECT_TRUE(cap.contains("Invalid time signature 3/6"));
    }

    // A size field of 2: the track is its size field, the next one follows.
    rcp_song_writer g = make_song();
    g.add_track().note(60, 48, 40, 100);
    std::string bytes = g.header() + std::string("\x02\x00", 2) + g.tracks[0].bytes();
    {
        message_capture cap(c);
        ASSERT_EQ(read_events(bytes), 0);
        EXPECT_EQ(events(ME_NOTEON).size(), 1u);
        EXPECT_TRUE(cap.contains("shorter than its header"));
    }

    message_capture cap(c);
    std::string whole = s.bytes();
    EXPECT_FALSE(read_song(whole.substr(0, 1000), "cut.rcp").ok);
    EXPECT_TRUE(cap.contains("RCP header is cut short."));
    EXPECT_FALSE(read_song("RCM-PC98V2.0(C)COMPUTER MUSIC COMPANY\r\n", "a.rcp").ok);
    EXPECT_FALSE(read_song(whole.substr(0, 20), "a.rcp").ok);
}

// A stream that cannot seek gets a cache stream; a track whose size field is
// 0 makes the reader step back over it, which the cache allows.
TEST_F(RcpTest, UnseekableStreamIsCached) {
    rcp_song_writer s = make_song();
    s.add_track().note(60, 48, 40, 100);
    for (std::string bytes : {s.bytes(), s.header() + std::string("\0\0", 2)}) {
        data_ = bytes;
        std::snprintf(c->common->open_file_name, FILEPATH_MAX, "%s", "pipe.rcp");
        tf_handle* tf = open_with_mem(c, data_.data(), static_cast<int32_t>(data_.size()), 0);
        tf->url = url_buff_open(c, tf->url, 1);
        ASSERT_NE(tf->url, nullptr);
        int32_t n = 0, total = 0;
        message_capture cap(c);
        midi_event* ev = c->readmidi->read_midi_file(c, tf, &n, &total, "pipe.rcp");
        EXPECT_EQ(tf->url->type, url_type_cache);
        close_file(c, tf);
        ASSERT_NE(ev, nullptr);
        std::free(ev);
        free_all_midi_file_info(c);
    }
}
