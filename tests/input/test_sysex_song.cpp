// System Exclusive messages inside Standard MIDI Files, read as a song.
#include <gtest/gtest.h>

#include <string>

#include "input/sysex.h"
#include "synth/reverb.h"
#include "tests/input/song_test.h"
#include "tests/input/test_sysex_support.h"

using SysexSongTest = SongTest;

namespace {

// Built from a range and not from a C string, since messages contain zero bytes that would end the
// text early.
std::string str(const sysex_test::bytes& b) { return std::string(b.begin(), b.end()); }

}  // namespace

// The first argument of each builder call is a delta, so the ticks are 0, 10, 10 and 30 for the
// messages and the port change.
TEST_F(SysexSongTest, MessagesBecomeEventsAtTheirTicks) {
    smf_track t;
    t.sysex(0, str(sysex_test::gs({0x40, 0x00, 0x7F, 0x00})))
        .port(10, 1)
        .sysex(0, str(sysex_test::gs({0x40, 0x10, 0x15, 0x01})))
        .sysex(20, str({0x43, 0x10, 0x4C, 0x08, 0x03, 0x05, 0x00, 0xF7}))
        .note_on(0, 0, 60, 100)
        .note_off(480, 0, 60)
        .end();
    ASSERT_EQ(read_list(smf_file(0, 480, {t})), 0);
    auto v = list();
    auto resets = of_type(v, ME_RESET);
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_EQ(resets[0].time, 0);
    EXPECT_EQ(resets[0].a, 2);
    auto drum = of_type(v, ME_DRUMPART);
    ASSERT_EQ(drum.size(), 1u);
    EXPECT_EQ(drum[0].time, 10);
    // Block 0 is part 9, and the port event before it adds 16.
    EXPECT_EQ(drum[0].channel, 25);
    EXPECT_EQ(c->readmidi->gs_rhythm_part[0], 25);
    auto mono = of_type(v, ME_MONO);
    ASSERT_EQ(mono.size(), 1u);
    EXPECT_EQ(mono[0].time, 30);
    // An XG message names its part outright, so the port still in force adds nothing.
    EXPECT_EQ(mono[0].channel, 3);
    // The XG message comes later and does not displace the first manufacturer's id.
    EXPECT_EQ(c->readmidi->current_file_info->manufacturer_id, 0x41);
}

TEST_F(SysexSongTest, ChorusTextModeLastsToTheEndOfTheTrack) {
    smf_track t;
    sysex_test::bytes reserve{0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x10};
    unsigned sum = 0x40 + 0x01 + 0x10;
    for (int i = 0; i < 16; i++) {
        reserve.push_back(2);
        sum += 2;
    }
    reserve.push_back(static_cast<uint8_t>((128 - sum % 128) % 128));
    reserve.push_back(0xF7);
    t.text(0, 0x01, "before");
    t.sysex(0, str(reserve));
    // The text mode needs the voice reserve and all eight of these parameters. Here the reserve
    // comes first, the reverse of the order in the parser test.
    for (int a = 0x38; a <= 0x3F; a++) t.sysex(0, str(sysex_test::gs({0x40, 0x01, a, 0x10})));
    t.text(10, 0x01, "after").end();
    smf_track second;
    second.text(0, 0x01, "next track").end();
    ASSERT_EQ(read_list(smf_file(1, 480, {t, second})), 0);
    auto v = list();
    EXPECT_EQ(of_type(v, ME_CHORUS_TEXT).size(), 1u);
    // "before" precedes the start and "next track" follows the reset at a new track, so both stay
    // plain text.
    EXPECT_EQ(of_type(v, ME_TEXT).size(), 2u);
}

// Malformed messages inside a song: truncated forms, parts beyond the
// channels and a long escape leave the rest of the song intact.
TEST_F(SysexSongTest, MalformedMessagesDoNotDisturbTheSong) {
    // The raw bytes are delta 0, status F7, length 3 and three data bytes. If any message were
    // consumed to the wrong length, the notes after it would be misread.
    smf_track t;
    t.sysex(0, str({0x7E, 0x7F, 0x08, 0x01, 0x00, 0xF7}))
        .sysex(0, str(sysex_test::xg_bulk(0x29, 0x08, 0x50, 0x05, {0x00, 0x01})))
        .sysex(0, str({0x41, 0x10, 0x45, 0x12, 0x10, 0x01, 0x00, 0xF7}))
        .sysex(0, str({0x7F, 0x7F, 0x04}))
        .raw({0x00, 0xF7, 0x03, 0x01, 0x02, 0x03})
        .note_on(0, 0, 60, 100)
        .note_off(480, 0, 60)
        .end();
    ASSERT_EQ(read_list(smf_file(0, 480, {t})), 0);
    auto v = list();
    EXPECT_EQ(of_type(v, ME_NOTEON).size(), 1u);
    EXPECT_EQ(of_type(v, ME_NOTEOFF).size(), 1u);
    EXPECT_TRUE(of_type(v, ME_BULK_TUNING_DUMP).empty());
    EXPECT_EQ(of_type(v, ME_GSLCD).size(), 0u);
}
