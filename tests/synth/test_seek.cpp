/*
 * Checks moves of the play position, first by direct calls such as skip_to, then by requests fed
 * into whole songs. A seek resets the channels and replays the events before the target silently,
 * so controller values are right after a move either way. It leaves current_event on the last
 * event replayed, and a nonzero restart_sample makes the event loop step past it. The song tests
 * judge a move by the frames that come out.
 */
#include "tests/synth/test_seek_support.h"

namespace {

class SeekTest : public CaptureTest {
protected:
    // Two volume changes between a note and the end.
    midi_event song[6] = {
        {1000, ME_MAINVOLUME, 0, 100, 0}, {2000, ME_NOTEON, 0, 69, 100}, {3000, ME_MAINVOLUME, 0, 50, 0},
        {6000, ME_MAINVOLUME, 0, 20, 0},  {8000, ME_NOTEOFF, 0, 69, 0},  {9000, ME_EOT, 0, 0, 0},
    };
    // The base goes first, since it builds the context that the song is then attached to by hand.
    void SetUp() override {
        CaptureTest::SetUp();
        playmidi_module* p = c->playmidi;
        p->event_list = song;
        p->current_event = song;
        p->song_total_samples = 9000;
    }
};

TEST_F(SeekTest, SeekToZeroReplaysNothing) {
    playmidi_module* p = c->playmidi;
    p->current_sample = 5000;
    p->restart_sample = 1;
    p->channel[0].volume = 7;
    skip_to(c, 0);
    EXPECT_EQ(p->current_event, song);
    EXPECT_EQ(p->current_sample, 0);
    EXPECT_EQ(p->restart_sample, 0);
    EXPECT_EQ(p->channel[0].volume, 90);  // the reset value, no event replayed
}

TEST_F(SeekTest, StopsOneBeforeTheFirstEventAtOrAfterTheTarget) {
    playmidi_module* p = c->playmidi;
    struct Case {
        int32_t target;
        int next;  // index of the first event left to play
        int volume;
    };
    // With a target of exactly 6000 the event at 6000 is still to be played, so the volume stays
    // 50; at 6001 it has been replayed and the volume is 20. The last case also seeks backwards.
    for (const Case& k : {Case{4500, 3, 50}, Case{6000, 3, 50}, Case{6001, 4, 20}, Case{2500, 2, 100}}) {
        p->restart_sample = 1;
        skip_to(c, k.target);
        EXPECT_EQ(p->current_sample, k.target);
        EXPECT_EQ(p->current_event, song + k.next - 1) << k.target;
        EXPECT_EQ(p->restart_sample, 1) << k.target;
        EXPECT_EQ(p->channel[0].volume, k.volume) << k.target;
        // The note-on at 2000 lies before each target, yet must leave no voice behind.
        EXPECT_EQ(p->upper_voices, 0) << "no voice survives a seek";
        EXPECT_EQ(p->buffered_count, 0);
    }
}

TEST_F(SeekTest, SeekingBackReplaysFromTheStart) {
    playmidi_module* p = c->playmidi;
    skip_to(c, 7000);
    EXPECT_EQ(p->channel[0].volume, 20);
    // The events do not say what the volume was before 20, so going back needs the reset state and
    // a replay up to the event at 3000.
    skip_to(c, 4000);
    EXPECT_EQ(p->channel[0].volume, 50);
    EXPECT_EQ(p->current_event, song + 2);
}

TEST_F(SeekTest, ATargetBeforeTheFirstEventKeepsTheFirstEventToPlay) {
    playmidi_module* p = c->playmidi;
    p->restart_sample = 1;
    skip_to(c, 500);
    EXPECT_EQ(p->current_sample, 500);
    EXPECT_EQ(p->current_event, song);
    // The event loop must not step over the first event.
    EXPECT_EQ(p->restart_sample, 0);
}

TEST_F(SeekTest, ATargetPastTheEndStopsBeforeMeEotAtItsTime) {
    playmidi_module* p = c->playmidi;
    p->restart_sample = 1;
    p->midi_time_ratio = 0.5;  // the song now ends at sample 4500
    // The ratio scales event times but not the target, so 6000 is past the end. The position is
    // cut back to 9000 * 0.5 = 4500, with ME_EOT next to play.
    skip_to(c, 6000);
    EXPECT_EQ(p->current_event, song + 4);
    EXPECT_EQ(p->current_sample, 4500);
    EXPECT_EQ(p->channel[0].volume, 20);
}

TEST_F(SeekTest, MasterVolumeMetOnTheWayTakesEffect) {
    playmidi_module* p = c->playmidi;
    // The two data bytes are low and high: 0 + 64 * 256 = 0x4000.
    song[2] = {3000, ME_MASTER_VOLUME, 0, 0, 64};  // 0x4000 of 0xffff
    skip_to(c, 4000);
    EXPECT_EQ(p->master_volume_ratio, 0x4000);
    EXPECT_DOUBLE_EQ(p->master_volume, p->amplification / 100.0 * 0x4000 * (p->compensation_ratio / 65535.0));
}

TEST_F(SeekTest, RestartResumesAtTheRenderPositionWhenTheOutputCannotTell) {
    playmidi_module* p = c->playmidi;
    p->current_sample = 4000;
    // The capture mode answers -1 to each query. Given 1, the call gives up; given 0, it falls
    // back on current_sample and replays to there, hence the volume of 50.
    EXPECT_EQ(sync_restart(c, 1), -1);
    EXPECT_EQ(sync_restart(c, 0), 4000);
    EXPECT_EQ(p->current_sample, 4000);
    EXPECT_EQ(p->channel[0].volume, 50);
}

TEST_F(SeekTest, RateChangesAreCheckedBeforeThePlayModeIsAsked) {
    // The rate in use returns 1. Both kinds of refusal return -1, so the messages tell the range
    // check (3999) from the play mode's own answer (4000).
    EXPECT_EQ(playmidi_change_rate(c, 44100, 1), 1);
    EXPECT_EQ(playmidi_change_rate(c, 3999, 0), -1);
    EXPECT_EQ(playmidi_change_rate(c, 65001, 0), -1);
    EXPECT_TRUE(said("Out of sample rate: 3999"));
    // The capture mode refuses every request.
    EXPECT_EQ(playmidi_change_rate(c, 4000, 0), -1);
    EXPECT_TRUE(said("Can't change sample rate to 4000"));
    EXPECT_EQ(pm.rate, 44100);
    // With no mode pending, the present one must stay in place.
    c->output->pending_play_mode = nullptr;
    playmidi_output_changed(c, 0);
    EXPECT_EQ(c->output->play_mode, &pm);
}

// Whole songs through the event loop, with requests read between blocks.
class SeekPlayTest : public CaptureTest {
protected:
    // Two notes with a second of silence between them.
    midi_event song[5] = {
        {0, ME_NOTEON, 0, 69, 100},
        {22050, ME_NOTEOFF, 0, 69, 0},
        {66150, ME_NOTEON, 0, 69, 100},
        {88200, ME_NOTEOFF, 0, 69, 0},
        {88200, ME_EOT, 0, 0, 0},
    };
    size_t play(std::vector<std::pair<int, int32_t>> script) {
        out.clear();
        c->playmidi->restart_sample = 0;  // as every song starts
        ui->script = std::move(script);
        EXPECT_EQ(play_midi(c, song, 88200), RC_TUNE_END);
        return frames();
    }
    // Each RC_NONE lets one block pass before the request is read, so blocks = 1 acts at frame
    // 2048.
    static std::vector<std::pair<int, int32_t>> after_blocks(int blocks, int rc, int32_t val) {
        std::vector<std::pair<int, int32_t>> s(static_cast<size_t>(blocks), {RC_NONE, 0});
        s.emplace_back(rc, val);
        return s;
    }
};

TEST_F(SeekPlayTest, JumpForwardBackAndRestartMoveThePlayPosition) {
    const size_t whole = play({});
    struct Case {
        const char* name;
        int blocks, rc;
        int32_t val;
        long change;  // frames more than the whole song
    };
    // Forward counts from the present position: 2048 + 47952 = 50000, the jump's target. Back from
    // 22050 by 16384 lands on 5666, while 30000 would fall below zero and lands on 0, as a restart
    // does.
    for (const Case& k : {Case{"jump", 1, RC_JUMP, 50000, -(50000 - 2048)},
                          Case{"forward", 1, RC_FORWARD, 47952, -(50000 - 2048)},
                          // The eleventh block starts at 22050, with the 1570
                          // frames rendered since the tenth dropped.
                          Case{"back", 10, RC_BACK, 16384, 16384 - 1570},
                          Case{"back past the start", 10, RC_BACK, 30000, 22050 - 1570},
                          Case{"restart", 10, RC_RESTART, 0, 22050 - 1570}}) {
        const size_t n = play(after_blocks(k.blocks, k.rc, k.val));
        EXPECT_EQ(static_cast<long>(n) - static_cast<long>(whole), k.change) << k.name;
    }
}

TEST_F(SeekPlayTest, AJumpSkipsTheHeldNoteAndPlaysTheNextOneOnTime) {
    play(after_blocks(1, RC_JUMP, 50000));
    // Output frame 2048 is song sample 50000: silence until the second
    // note at 66150.
    EXPECT_NEAR(static_cast<double>(first_loud(2048)), 2048.0 + (66150 - 50000), 8.0);
}

TEST_F(SeekPlayTest, AJumpPastTheEndWithAFasterTempoEndsTheSong) {
    c->playmidi->midi_time_ratio = 0.5;  // the song ends at sample 44100
    const size_t n = play(after_blocks(1, RC_JUMP, 60000));
    // After the jump only the ring-out follows the end.
    EXPECT_LT(n, 2048u + 3 * 44100);
    EXPECT_TRUE(said("Playing time: ~4 seconds"));
}

TEST_F(SeekPlayTest, AForcedKeySeekedOverItsKeySignatureSoundsAsPlayedThrough) {
    playmidi_module* p = c->playmidi;
    p->opt_force_keysig = 0;  // C major
    midi_event keyed[] = {
        {0, ME_KEYSIG, 0, 2, 0},  // D major
        {100, ME_MAINVOLUME, 0, 100, 0},
        {1000, ME_NOTEON, 0, 69, 100},
        {45100, ME_NOTEOFF, 0, 69, 0},
        {45100, ME_EOT, 0, 0, 0},
    };
    // Each run clears the key state, or the second could pass on the offset left by the first. A
    // start of 500 lies after the key signature, so there the offset has to come from the replay.
    auto run = [&](int32_t start) {
        out.clear();
        p->note_key_offset = 0;
        p->key_signature = p->temper_key_signature = 0;
        p->restart_sample = start;
        play_midi(c, keyed, 45100);
        return std::pair{p->note_key_offset, frequency(first_loud(0) + 1000, first_loud(0) + 30000)};
    };
    auto [through_offset, through_freq] = run(0);
    auto [seeked_offset, seeked_freq] = run(500);
    EXPECT_NE(through_offset, 0);
    EXPECT_EQ(seeked_offset, through_offset);
    EXPECT_NEAR(seeked_freq, through_freq, 1.0);
    // The pitch has to follow the offset: -2, for example, would mean about 392 Hz.
    EXPECT_NEAR(through_freq, 440.0 * std::pow(2.0, through_offset / 12.0), 2.0);
}

}  // namespace
