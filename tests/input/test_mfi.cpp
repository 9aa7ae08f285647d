// The MFi reader: header and information chunks, gate-time notes on the
// parts' channels, control events and tempo, and every refusal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/url.h"

#include "tests/input/message_capture.h"
#include "tests/input/test_rcp_support.h"

using MfiTest = RecomposerTest;

namespace {

std::string one_byte(int v) { return std::string(1, static_cast<char>(v)); }

}  // namespace

// The header's chunks reach the song's record and the messages; the song is
// read at 48 ticks per quarter note.
TEST_F(MfiTest, HeaderAndInformation) {
    mfi_song_writer s = mfi_song_writer::with_title("Melody");
    s.info.push_back({"copy", "(c) nobody"});
    s.info.push_back({"date", "20040506"});
    s.info.push_back({"sorc", one_byte(1)});
    s.info.push_back({"xxxx", "ignored"});
    s.info.push_back({"exst", std::string("\0\0", 2)});
    s.add_track().note(0, 0, 60, 24);
    message_capture cap(c);
    song r = read_song(s.bytes(), "tune.mld");
    ASSERT_TRUE(r.ok);
    midi_file_info* info = get_midi_file_info(c, "tune.mld", 0);
    EXPECT_STREQ(info->sequence_name, "Melody");
    EXPECT_EQ(info->divisions, 48);
    EXPECT_EQ(info->format, 1);
    EXPECT_EQ(info->track_count, 1);
    EXPECT_EQ(info->file_type, IS_MFI_FILE);
    for (const char* m : {"Title: Melody", "Copyright: (c) nobody", "Date: 2004-05-06", "MFi Version: 2",
                          "MFi Tracks: 1", "Note Type: 0", "Source Information: 01"})
        EXPECT_EQ(cap.count(m), 1) << m;
    EXPECT_EQ(of_type(r.events, ME_NOTEON).size(), 1u);

    // The title probe reads the same chunk without reading the song.
    free_all_midi_file_info(c);
    url_add_module(c, &URL_module_file);
    const std::string path = "/tmp/melodune-mfi-title-" + std::to_string(getpid()) + ".mld";
    ASSERT_TRUE(write_bytes(path, s.bytes()));
    char* title = get_midi_title(c, path.c_str());
    std::remove(path.c_str());
    ASSERT_NE(title, nullptr);
    EXPECT_STREQ(title, "Melody");
}

// Every refusal of the header, the chunks and the tracks fails the song with
// its message.
TEST_F(MfiTest, Refusals) {
    auto base = [] {
        mfi_song_writer s = mfi_song_writer::with_title("x");
        s.add_track().note(0, 0, 60, 24);
        return s;
    };
    struct kase {
        const char* message;
        mfi_song_writer song;
    };
    std::vector<kase> cases;
    {
        mfi_song_writer s = base();
        s.data_type = 0x0202;
        cases.push_back({"MFi Type 2.2 may not be playable.", s});
    }
    {
        mfi_song_writer s = base();
        s.track_count = 0;
        cases.push_back({"MFi contains no track.", s});
    }
    {
        mfi_song_writer s = base();
        s.info[1].second = "0300";
        cases.push_back({"Unknown MFi version.", s});
    }
    {
        mfi_song_writer s = base();
        s.info[2].second = std::string("\0\2", 2);
        cases.push_back({"Unknown note information.", s});
    }
    {
        mfi_song_writer s = base();
        s.info.push_back({"exst", std::string("\0\1", 2)});
        cases.push_back({"Unknown extended status information. (1)", s});
    }
    {
        mfi_song_writer s = base();
        s.header_length = 2;  // below the type and the track count
        cases.push_back({"Odd information length.", s});
    }
    {
        mfi_song_writer s = base();
        s.info.push_back({"abcd", ""});
        s.header_length = 3 + 25 + 4;  // the last chunk's header cut to 4 bytes
        cases.push_back({"Odd information length.", s});
    }
    {
        mfi_song_writer s = base();
        s.header_length = 3 + 6 + 1 + 6 + 2;  // the version chunk runs past the header
        cases.push_back({"Total information length was too small.", s});
    }
    {
        mfi_song_writer s = base();
        s.track_count = 2;  // the second track is not there
        cases.push_back({"Unknown track signature.", s});
    }
    {
        mfi_song_writer s = base();
        s.tracks[0].raw({0, 0x4c});  // an event cut short
        cases.push_back({"Odd track length.", s});
    }
    {
        mfi_song_writer s = base();
        s.tracks[0].data(0, 0xf1, "abc");
        s.tracks[0].length_override = 3 + 5 + 2;  // the data runs past the track
        cases.push_back({"Odd track length.", s});
    }
    for (auto& k : cases) {
        SCOPED_TRACE(k.message);
        message_capture cap(c);
        EXPECT_FALSE(read_song(k.song.bytes(), "bad.mld").ok);
        EXPECT_EQ(cap.count(k.message), 1);
        free_all_midi_file_info(c);
    }

    // More than eight tracks: the first eight are read.
    mfi_song_writer s = base();
    for (int i = 1; i < 10; i++) s.add_track().note(0, 0, 60, 24);
    message_capture cap(c);
    ASSERT_EQ(read_events(s.bytes(), "ten.mld"), 0);
    EXPECT_EQ(cap.count("Too many tracks, last 2 track(s) are ignored."), 1);
    EXPECT_EQ(events(ME_NOTEON).size(), 8u);
    EXPECT_EQ(info_->track_count, 8);
}

// Notes: part to channel, key from the status, gate in ticks; a repeated
// key before its end is lengthened; another key overlaps; the four-byte form
// gives velocity and octave; a channel assignment moves a part.
TEST_F(MfiTest, GateTimeNotes) {
    mfi_song_writer s = mfi_song_writer::with_title("n");
    s.add_track().note(0, 1, 57, 24).note(10, 1, 57, 24).note(30, 1, 60, 24);
    s.add_track().note(0, 3, 45, 12);
    ASSERT_EQ(read_events(s.bytes(), "n.mld"), 0);
    auto on = events(ME_NOTEON), off = events(ME_NOTEOFF);
    ASSERT_EQ(on.size(), 3u);
    EXPECT_EQ(on[0].channel, 1);
    EXPECT_EQ(on[0].a, 57);
    EXPECT_EQ(on[0].b, 127);
    EXPECT_EQ(on[0].time, 0);
    EXPECT_EQ(on[1].channel, 7);  // track 1, part 3
    EXPECT_EQ(on[2].a, 60);
    EXPECT_EQ(on[2].time, 40);
    ASSERT_EQ(off.size(), 3u);
    EXPECT_EQ(off[1].a, 57);
    EXPECT_EQ(off[1].time, 34);  // lengthened from 24
    EXPECT_EQ(off[2].time, 64);

    mfi_song_writer f = mfi_song_writer::with_title("f", true);
    f.add_track(true).note(0, 0, 60, 10, 0xfe).note(0, 0, 60, 10, 0x01).control(0, 0xe5, 0x49).note(0, 1, 62, 5, 0x80);
    ASSERT_EQ(read_events(f.bytes(), "f.mld"), 0);
    on = events(ME_NOTEON);
    ASSERT_EQ(on.size(), 3u);
    EXPECT_EQ(on[0].a, 36);  // octave shift -2
    EXPECT_EQ(on[0].b, 127);
    EXPECT_EQ(on[1].a, 72);  // +1
    EXPECT_EQ(on[1].b, 0);
    EXPECT_EQ(on[2].channel, 9);
    EXPECT_EQ(on[2].b, 65);
}

// Control events: master volume, drum part, tempo rescaled to 48 ticks,
// programs with their bank bit, volume, pan and expression, data events and
// the codes not handled.
TEST_F(MfiTest, ControlEvents) {
    mfi_song_writer s = mfi_song_writer::with_title("c");
    mfi_track_writer& t = s.add_track();
    t.control(0, 0xb0, 100)
        .control(0, 0xba, 0x4b)
        .control(0, 0xc3, 120)
        .control(0, 0xc3, 0)     // no tempo
        .control(0, 0xc7, 120)   // undefined timebase
        .control(0, 0xcb, 60)    // 15 x 8
        .control(0, 0xe1, 0x41)  // bank bit for part 1
        .control(0, 0xe0, 0x45)
        .control(0, 0xe2, 0x3f)
        .control(0, 0xe3, 0x10)
        .control(0, 0xe6, 0x0f)
        .control(0, 0xe6, 0x10)
        .control(0, 0xe6, 0x20)
        .data(0, 0xf1, "abc")
        .control(0, 0xd5, 7)
        .end(5)
        .note(0, 0, 60, 10);
    message_capture cap(c);
    ASSERT_EQ(read_events(s.bytes(), "c.mld"), 0);
    auto mv = events(ME_MASTER_VOLUME);
    ASSERT_EQ(mv.size(), 1u);
    EXPECT_EQ(mv[0].a | (mv[0].b << 8), 100 * 512 + 400 + 3);
    auto dp = events(ME_DRUMPART);
    ASSERT_EQ(dp.size(), 1u);
    EXPECT_EQ(dp[0].channel, 9);
    EXPECT_EQ(dp[0].a, 1);
    auto tempos = events(ME_TEMPO);
    ASSERT_EQ(tempos.size(), 2u);
    EXPECT_EQ(tempo_of(tempos[0]), 499968);
    EXPECT_EQ(tempo_of(tempos[1]), 60000000 / 60 / 120 * 48);
    auto prog = events(ME_PROGRAM);
    ASSERT_EQ(prog.size(), 1u);
    EXPECT_EQ(prog[0].channel, 1);
    EXPECT_EQ(prog[0].a, 64 + 5);
    EXPECT_EQ(events(ME_MAINVOLUME).at(0).a, 127);
    EXPECT_EQ(events(ME_PAN).at(0).a, 32);
    auto ex = events(ME_EXPRESSION);
    ASSERT_EQ(ex.size(), 3u);
    EXPECT_EQ(ex[0].a, 94);
    EXPECT_EQ(ex[1].a, 97);
    EXPECT_EQ(ex[2].a, 62);
    EXPECT_EQ(cap.count("Undefined tempo timebase."), 1);
    EXPECT_EQ(cap.count("MFi 0.00 F1(not implemented) : length=3"), 1);
    EXPECT_EQ(cap.count("MFi 0.00 D5(not implemented) : 07"), 1);
    EXPECT_EQ(cap.count("End-of-track found before the end of the track"), 1);
    EXPECT_EQ(events(ME_NOTEON).at(0).time, 5);
}
