/*
 * Drives the list play mode directly through its control calls, with no synthesis, and compares
 * the text it prints with whole expected listings. Each song is a request sequence: play start,
 * the events one by one, then play end, while a message capture collects the output. The song
 * title comes from a file info record that the fixture owns and lends to the reader state. Event
 * times are sample counts, 44100 to the second in the expected texts.
 */
#include <string>
#include <vector>

#include "core/controls.h"
#include "input/midi_event.h"
#include "input/midi_file_info.h"
#include "input/readmidi.h"
#include "output/list_a.h"
#include "output/output.h"
#include "synth/playmidi.h"
#include "tests/input/message_capture.h"
#include "tests/output/output_test_support.h"
#include "tests/support/test_context.h"

using namespace output_test;

namespace {

class ListModeTest : public ContextTest {
protected:
    void SetUp() override {
        ContextTest::SetUp();
        info_ = midi_file_info{};
        info_.file_name = const_cast<char*>("song.mid");
        saved_info_ = c->readmidi->current_file_info;
        c->readmidi->current_file_info = &info_;
        // One bit per channel: bit 9 makes channel index 9 the drum channel, so its notes are
        // listed by drum set and key.
        c->playmidi->drum_channels = 1u << 9;
    }
    void TearDown() override {
        // The reader state still points at info_, a member of this fixture, so the old pointer
        // goes back before the fixture is destroyed.
        c->readmidi->current_file_info = saved_info_;
        ContextTest::TearDown();
    }
    // Plays one song's events into the list mode and returns the lines it printed.
    std::vector<std::string> list(const std::vector<midi_event>& events) {
        // A fresh capture for each call keeps one song's lines apart from the next one's.
        message_capture msgs(c);
        play_mode* pm = &list_play_mode;
        EXPECT_EQ(pm->acntl(c, req_play_start, nullptr), 0);
        // Each event is copied because acntl takes a non-const pointer and the list is const.
        for (midi_event e : events) {
            int rc = pm->acntl(c, req_midi_event, &e);
            if (e.type == ME_EOT) {
                EXPECT_EQ(rc, RC_TUNE_END);
            }
        }
        EXPECT_EQ(pm->acntl(c, req_play_end, nullptr), 0);
        std::vector<std::string> lines;
        for (const auto& m : msgs.messages())
            if (m.type == msg_text) lines.push_back(m.text);
        return lines;
    }
    midi_file_info info_{};
    midi_file_info* saved_info_ = nullptr;
};

midi_event ev(int32_t time, uint8_t type, uint8_t ch, uint8_t a, uint8_t b = 0) { return midi_event{time, type, ch, a, b}; }

TEST_F(ListModeTest, CountsNoteOnsPerInstrument) {
    use_play_mode use(c, &list_play_mode);
    ASSERT_EQ(list_play_mode.open_output(c), 0);
    EXPECT_EQ(list_play_mode.fd, 0);
    std::vector<std::string> lines = list({
        ev(2623950, ME_NOTEON, 0, 60, 100),  // 59.5 s rounds to 1:00
        ev(2623960, ME_NOTEON, 0, 62, 0),    // a note-off: not counted
        ev(2623970, ME_NOTEON, 0, 64, 90),
        ev(100, ME_TONE_BANK_MSB, 1, 8),
        ev(100, ME_PROGRAM, 1, 4),
        ev(2623949, ME_NOTEON, 1, 60, 90),  // bank select alone keeps tone bank 0
        ev(200, ME_PROGRAM, 9, 25),
        ev(44100, ME_NOTEON, 9, 36, 90),
        ev(88200, ME_NOTEON, 9, 38, 90),
        ev(88300, ME_NOTEON, 9, 38, 90),
        ev(90000, ME_NOTEON, 40, 38, 90),  // no channel record: ignored
        ev(3000000, ME_EOT, 0, 0),
    });
    // Tone banks come before drum sets. On channel 9 the program, 25, gives the set and the note
    // number gives the key.
    std::vector<std::string> want = {
        "==== song.mid ====",
        "Tonebank 0 0 (start at 1:00, 2 times note on)",
        "Tonebank 0 4 (start at 0:59, 1 times note on)",
        "Drumset 25 36 (start at 0:01, 1 times note on)",
        "Drumset 25 38 (start at 0:02, 2 times note on)",
    };
    EXPECT_EQ(lines, want);
    // The bank select did reach the channel, although the listing shows bank 0.
    EXPECT_EQ(c->playmidi->channel[1].bank_msb, 8);
    list_play_mode.close_output(c);
    EXPECT_EQ(list_play_mode.fd, -1);
}

TEST_F(ListModeTest, EachSongStandsAlone) {
    use_play_mode use(c, &list_play_mode);
    list({ev(0, ME_PROGRAM, 0, 7), ev(10, ME_NOTEON, 0, 60, 1)});
    info_.file_name = const_cast<char*>("quiet.mid");
    // Program 7 was cleared with the channels: the second song has no note-ons.
    EXPECT_EQ(list({ev(0, ME_EOT, 0, 0)}), std::vector<std::string>{"==== quiet.mid ===="});
    // A leftover program 7 would show here as "Tonebank 0 7".
    EXPECT_EQ(list({ev(0, ME_NOTEON, 0, 60, 1)}),
              (std::vector<std::string>{"==== quiet.mid ====", "Tonebank 0 0 (start at 0:00, 1 times note on)"}));
}

TEST_F(ListModeTest, ResetClearsTheChannels) {
    use_play_mode use(c, &list_play_mode);
    // The reset drops program 9 from channel 2, so the later note counts under program 0.
    EXPECT_EQ(list({ev(0, ME_PROGRAM, 2, 9), ev(5, ME_RESET, 0, 0), ev(10, ME_NOTEON, 2, 60, 1)}),
              (std::vector<std::string>{"==== song.mid ====", "Tonebank 0 0 (start at 0:00, 1 times note on)"}));
}

TEST_F(ListModeTest, OtherRequestsAndTimeText) {
    use_play_mode use(c, &list_play_mode);
    EXPECT_EQ(list_play_mode.acntl(c, req_discard, nullptr), 0);
    EXPECT_EQ(list_play_mode.acntl(c, req_flush, nullptr), -1);
    EXPECT_EQ(list_play_mode.acntl(c, req_get_fragment_size, nullptr), -1);
    EXPECT_STREQ(time_str(c, 0), "0:00");
    EXPECT_STREQ(time_str(c, 44100 * 125), "2:05");
    // 59.5 s is 2623950 samples; one sample less still rounds down.
    EXPECT_STREQ(time_str(c, 2623949), "0:59");
    EXPECT_STREQ(time_str(c, 2623950), "1:00");
}

}  // namespace
