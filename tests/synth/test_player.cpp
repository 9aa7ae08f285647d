/*
 * Checks the player's block output, event handling, pitch calculation, control requests and list
 * driver. The fixture installs a fake output, which records the byte count of each write, and a
 * scripted interface whose script supplies the control requests. Tests call the player directly
 * and then inspect its voices, channels and counters. DriverTest adds real song files and reads
 * the load order from the interface's recorded events.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/controls.h"
#include "input/readmidi.h"
#include "instruments/instrument.h"
#include "output/output.h"
#include "synth/player.h"
#include "synth/playmidi.h"
#include "core/tables.h"
#include "tests/support/scripted_interface.h"
#include "tests/support/smf_writer.h"
#include "tests/support/test_context.h"

#include "app/options.h"

namespace {
std::vector<int32_t> writes;  // bytes of each output_data call
int fake_open(mldn_struct*) { return 0; }
void fake_close(mldn_struct*) {}
int fake_output(mldn_struct*, char*, int32_t bytes) {
    // Returning the full count reports the block as completely taken.
    writes.push_back(bytes);
    return bytes;
}
int fake_acntl(mldn_struct*, int, void*) { return -1; }
}  // namespace

class PlayerTest : public ContextTest {
protected:
    play_mode pm{};
    scripted_interface* ui = nullptr;
    sample smp{};
    void SetUp() override {
        ContextTest::SetUp();
        init_synthesis_tables(c);
        pm = play_mode{44100, PE_SIGNED | PE_16BIT, PF_PCM_STREAM, -1, {0, 0, 0, 0, 0}, "fake", 'f', nullptr,
                       fake_open, fake_close, fake_output, fake_acntl, nullptr};
        c->output->play_mode = &pm;
        ui = install_scripted_interface(c);
        writes.clear();
        reset_midi(c, 0);
        // The rate equals the output's and the root is note 60, so that note plays untransposed.
        // The wide upper limits fit the sample to high pitches and velocities. It carries no
        // sample data, so voices using it serve for checks of state and pitch, not for rendering.
        smp.sample_rate = 44100;
        smp.root_freq = freq_table[60];
        smp.volume = 1.0;
        smp.high_freq = 0x7fffffff;
        smp.high_velocity = 127;
    }
    void TearDown() override {
        restore_interface(c);
        // The play mode is a member of this fixture, so the context must not keep pointing at it.
        c->output->play_mode = nullptr;
        ContextTest::TearDown();
    }
    int start_voice(int ch, int note, uint8_t status) {
        playmidi_module* p = c->playmidi;
        // Taking the next slot also raises upper_voices, so loops bounded by it will include the
        // new voice.
        int v = p->upper_voices++;
        synth_voice& vp = p->voice[v];
        vp = synth_voice{};
        vp.status = status;
        vp.channel = static_cast<uint8_t>(ch);
        vp.note = static_cast<uint8_t>(note);
        vp.sample = &smp;
        // Links the voice to itself. The zero left by the reset would name voice 0 instead.
        vp.chorus_link = static_cast<uint8_t>(v);
        return v;
    }
};

TEST_F(PlayerTest, FullBlocksGoOutAndTheRestStaysBuffered) {
    playmidi_module* p = c->playmidi;
    ASSERT_EQ(audio_buffer_bits, 11);
    p->early_end_check = 0;
    EXPECT_EQ(compute_data(c, 0), RC_NONE);  // flush of an empty buffer sends nothing
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(compute_data(c, 100), RC_NONE);
    EXPECT_EQ(p->buffered_count, 100);
    // 100 + 3000 = 3100 frames fill one block of 2048 and leave 1052 buffered; current_sample
    // counts those too, although they have not been written yet.
    EXPECT_EQ(compute_data(c, 3000), RC_NONE);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0], 2048 * 2 * 2);  // one block of 16-bit stereo frames
    EXPECT_EQ(p->buffered_count, 1052);
    EXPECT_EQ(p->current_sample, 3100);
    EXPECT_EQ(compute_data(c, 0), RC_NONE);  // the partial block on flush
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[1], 1052 * 4);
    EXPECT_EQ(p->buffered_count, 0);
}

TEST_F(PlayerTest, SustainOnlyZeroReleasesHeldNotes) {
    playmidi_module* p = c->playmidi;
    int v = start_voice(0, 60, VOICE_SUSTAINED);
    // A value of 32 leaves the channel's sustain at 0 but must not release the held voice, so a
    // release cannot be decided from that field alone.
    midi_event ev{0, ME_SUSTAIN, 0, 32, 0};
    play_event(c, &ev);
    EXPECT_EQ(p->channel[0].sustain, 0);
    EXPECT_EQ(p->voice[v].status, VOICE_SUSTAINED);
    ev.a = 0;
    play_event(c, &ev);
    EXPECT_EQ(p->voice[v].status, VOICE_OFF);
}

TEST_F(PlayerTest, LayeredChannelFollowsItsSource) {
    playmidi_module* p = c->playmidi;
    // Channel 19 is 16 + 3. With port 0 selected it takes the events of channel 3, so one volume
    // event sets both.
    p->channel[19].port_select = 0;
    p->channel[19].channel_layer = 1u << 19;
    midi_event ev{0, ME_MAINVOLUME, 3, 77, 0};
    play_event(c, &ev);
    EXPECT_EQ(p->channel[3].volume, 77);
    EXPECT_EQ(p->channel[19].volume, 77);
    midi_event own{0, ME_MAINVOLUME, 19, 11, 0};
    play_event(c, &own);
    EXPECT_EQ(p->channel[19].volume, 77);  // no longer listens to its own events
}

TEST_F(PlayerTest, SingleNoteTuningAndBendRange) {
    // The tuning takes three calls, told apart by the first argument. The middle one maps key 60
    // to note 69 with no fraction, and the table then holds 440 Hz in thousandths under key 60.
    set_single_note_tuning(c, 0, 0, 0, 0);
    set_single_note_tuning(c, 1, 60, 69, 0);
    set_single_note_tuning(c, 2, 0, 0, 0);
    EXPECT_EQ(freq_table_tuning[0][60], 440000);

    playmidi_module* p = c->playmidi;
    int v = start_voice(0, 60, VOICE_ON);
    p->voice[v].orig_frequency = freq_table[60];
    p->channel[0].pitchbend = 16383;
    p->channel[0].pitchfactor = 0;
    recompute_freq(c, v);
    // 2 x 8191 = 16382 steps of 1/8192 semitone, through the two tables:
    // one coarse semitone and 255/256 of a fine one.
    double expect = freq_table[60] * bend_coarse[1] * bend_fine[255];
    // 16382 = 8192 + 8190, which gives coarse index 1; 8190 / 32, rounded down, gives fine index
    // 255. The range is not set here, so this also relies on a default of two semitones.
    EXPECT_EQ(p->voice[v].frequency, static_cast<int32_t>(expect));
    EXPECT_NEAR(p->voice[v].frequency / static_cast<double>(freq_table[60]), std::pow(2.0, 2.0 / 12), 0.003);
}

TEST_F(PlayerTest, BendRangeIsCappedForMidiSongs) {
    playmidi_module* p = c->playmidi;
    // RPN 0,0 is the pitch bend range. Both halves must be selected before the data entry, which
    // then asks for 30 semitones and gets 24.
    midi_event sel{0, ME_RPN_MSB, 0, 0, 0};
    play_event(c, &sel);
    sel.type = ME_RPN_LSB;
    play_event(c, &sel);
    midi_event data{0, ME_DATA_ENTRY_MSB, 0, 30, 0};
    play_event(c, &data);
    EXPECT_EQ(p->channel[0].rpn_map[RPN_ADDR_0000], 24);
}

TEST_F(PlayerTest, PreviousRestartsAfterTwoSeconds) {
    playmidi_module* p = c->playmidi;
    // This is 1.9 seconds into the song, so the request goes to the previous song. Exactly two
    // seconds already restarts, so the limit itself belongs to the restart side.
    p->current_sample = 2 * 44100 - 4410;
    ui->script = {{RC_PREVIOUS, 0}};
    EXPECT_EQ(apply_controls(c), RC_REALLY_PREVIOUS);
    p->current_sample = 2 * 44100;
    ui->script = {{RC_PREVIOUS, 0}};
    EXPECT_EQ(apply_controls(c), RC_RESTART);
}

TEST_F(PlayerTest, VolumeRequestIsClamped) {
    playmidi_module* p = c->playmidi;
    ui->script = {{RC_CHANGE_VOLUME, -1000}};
    apply_controls(c);
    EXPECT_EQ(p->amplification, 0);
    // Requests are relative: the first drives the level below 0, and this one, 0 + 1000, is held
    // at 800.
    ui->script = {{RC_CHANGE_VOLUME, 1000}};
    apply_controls(c);
    EXPECT_EQ(p->amplification, 800);
    ui->script = {{RC_TOGGLE_MUTE, 99}, {RC_SOLO_PLAY, -3}};  // out-of-range channels are ignored
    EXPECT_EQ(apply_controls(c), RC_NONE);
    EXPECT_EQ(p->channel_mute, 0u);
}

TEST_F(PlayerTest, LoopOverUnreadableFilesEnds) {
    // Looping would start the list over at its end, and with neither file readable no pass could
    // make progress. A failure shows up as a hang, not as a failed check.
    ui->mode.flags |= ctl_loop;
    char a[] = "/nonexistent/a.mid";
    char b[] = "/nonexistent/b.mid";
    char* files[] = {a, b};
    dumb_pass_playing_list(c, 2, files);  // returns instead of looping for ever
    ui->script = {};
    SUCCEED();
}

TEST_F(PlayerTest, EventNames) {
    // Numbers without a name give a printable fallback rather than a null pointer.
    EXPECT_STREQ(event_name(81), "Unknown");
    EXPECT_STREQ(event_name(253), "Unknown");
    EXPECT_STREQ(event_name(254), "ME_LAST");
    EXPECT_STREQ(event_name(ME_STEP), "ME_STEP");
    EXPECT_STREQ(event_name(ME_NOTEON), "ME_NOTEON");
}

// The list driver through real song files: order, next and quit requests.
class DriverTest : public PlayerTest {
protected:
    std::vector<std::string> files;
    void SetUp() override {
        PlayerTest::SetUp();
        for (const char* name : {"a", "b", "c"}) {
            smf_track t;
            // Half of a 480-tick beat, or a quarter of a second at the default tempo, keeps the
            // runs short.
            t.note_on(0, 0, 60, 100).note_off(240, 0, 60).end();
            // The process id keeps test runs going on at the same time from overwriting each
            // other's songs.
            std::string path = std::string("/tmp/mddriver_") + name + std::to_string(getpid()) + ".mid";
            std::ofstream(path, std::ios::binary) << smf_file(0, 480, {t});
            files.push_back(path);
        }
    }
    void TearDown() override {
        for (const auto& f : files) unlink(f.c_str());
        PlayerTest::TearDown();
    }
    std::vector<std::string> loaded() {
        std::vector<std::string> out;
        for (const auto& e : ui->events)
            if (e.kind == ce_now_loading) out.emplace_back(reinterpret_cast<const char*>(e.v1));
        return out;
    }
    int play() {
        std::vector<char*> argv;
        // The pointers lead into the strings in files, so the loop needs references; copies would
        // be gone before the driver runs.
        for (auto& f : files) argv.push_back(f.data());
        return dumb_pass_playing_list(c, static_cast<int>(argv.size()), argv.data());
    }
};

TEST_F(DriverTest, PlaysInOrder) {
    play();
    EXPECT_EQ(loaded(), files);
}

TEST_F(DriverTest, QuitEndsTheListAndNextSkips) {
    ui->script = {{RC_QUIT, 0}};
    EXPECT_EQ(play(), RC_QUIT);
    EXPECT_TRUE(loaded().empty());
    // Drops the first run's events so that loaded() reports the second run alone.
    ui->events.clear();
    ui->script = {{RC_NEXT, 0}};  // met before the first song loads
    play();
    EXPECT_EQ(loaded(), std::vector<std::string>(files.begin() + 1, files.end()));
}
