/*
 * Feeds single sysex parameter events to process_sysex_event() and checks what they change: the
 * reverb, chorus, delay, EQ and insertion records, the channel fields, and the buffers and filters
 * derived from them. The fixture sets up an output mode, a scripted interface and the effect
 * records, then resets the MIDI state, so each test starts from the defaults. Results are read
 * from the context and from the messages the interface collected. Several tests plant a marker in
 * an effect buffer to see whether a change re-initialised the effect.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "input/effect_status.h"
#include "input/midi_event.h"
#include "output/output.h"
#include "synth/player.h"
#include "synth/playmidi.h"
#include "synth/reverb.h"
#include "tests/support/scripted_interface.h"
#include "tests/support/test_context.h"

class SysexParamTest : public ContextTest {
protected:
    play_mode pm{};
    scripted_interface* ui = nullptr;
    void SetUp() override {
        ContextTest::SetUp();
        // The rate is fixed before the effects are initialised, because the tests compare delays
        // and cycles counted in samples at 44100 Hz.
        pm.rate = 44100;
        pm.fd = -1;
        c->output->play_mode = &pm;
        ui = install_scripted_interface(c);
        ui->mode.verbosity = level_debug;
        init_reverb_status(c);
        init_delay_status(c);
        init_chorus_status(c);
        init_eq_status(c);
        init_insertion_effect_status(c);
        reset_midi(c, 0);
    }
    void TearDown() override {
        restore_interface(c);
        // The output refers to this fixture's pm, so the pointer is cleared before the context is
        // taken down.
        c->output->play_mode = nullptr;
        ContextTest::TearDown();
    }
    // Only a whole message counts as a match, so the expected text must include the value and the
    // channel.
    bool said(const std::string& text) const {
        for (const auto& m : ui->messages)
            if (m == text) return true;
        return false;
    }
    // The value comes first and the parameter id second: gs(3, 80, 33) gives parameter 33 of
    // channel 3 the value 80.
    void gs(int ch, int a, int b) { process_sysex_event(c, ME_SYSEX_GS_LSB, ch, a, b); }
};

TEST_F(SysexParamTest, UnknownIdsAndOtherTypesChangeNothing) {
    const reverb_status before = c->reverb->reverb_status;
    const uint8_t low_gain = c->reverb->eq_status.low_gain;
    channel_state ch0 = c->playmidi->channel[0];
    gs(0, 5, 11);
    gs(0, 5, 71);
    // Id 6 does set the reverb character when it comes as ME_SYSEX_GS_LSB, so here it is the event
    // type alone that makes it ignored.
    process_sysex_event(c, ME_SYSEX_GS_MSB, 0, 5, 6);
    process_sysex_event(c, ME_SYSEX_XG_LSB, 0, 5, 50);
    gs(0, 1, 2);  // EQ low gain with the channel EQ off
    EXPECT_EQ(std::memcmp(&before, &c->reverb->reverb_status, sizeof before), 0);
    EXPECT_EQ(c->reverb->eq_status.low_gain, low_gain);
    EXPECT_EQ(std::memcmp(&ch0, &c->playmidi->channel[0], sizeof ch0), 0);
    EXPECT_TRUE(ui->messages.empty());
}

TEST_F(SysexParamTest, DelayTimesAndChannelParameters) {
    // The value is limited to the last table step used, so 127 reads entry 115.
    gs(0, 127, 24);
    EXPECT_DOUBLE_EQ(c->reverb->delay_status.time_center, delay_time_center_table[115]);
    // The ratio is the value over 24, and 0 counts as 1, giving 1/24 and not a delay of no length.
    gs(0, 0, 25);
    EXPECT_DOUBLE_EQ(c->reverb->delay_status.time_ratio_left, 1 / 24.0);
    gs(3, 80, 33);
    EXPECT_EQ(c->playmidi->channel[3].velocity_sense_depth, 80);
    gs(40, 80, 33);  // a channel past the 32 records is dropped
    gs(2, 2, 36);
    EXPECT_EQ(c->playmidi->channel[2].assign_mode, 2);
    gs(0, 9, 45);  // insertion parameters are kept even with the effect off
    EXPECT_EQ(c->reverb->gs_ieffect->ieffect_parameter[4], 9);
}

// A reverb parameter that changes re-initialises the reverb (which clears
// its send); the same value again does not.
TEST_F(SysexParamTest, ReverbReinitialisesOnlyOnChange) {
    reverb_module* r = c->reverb;
    // The 77 is a marker: it turns to 0 if the reverb is initialised again and survives if it is
    // not.
    r->reverb_send[0] = 77;
    gs(0, 2, 6);
    EXPECT_EQ(r->reverb_status.character, 2);
    EXPECT_EQ(r->reverb_send[0], 0);
    r->reverb_send[0] = 77;
    gs(0, 2, 6);
    EXPECT_EQ(r->reverb_send[0], 77);
    EXPECT_TRUE(said("Reverb Character (2)"));

    gs(0, 100, 9);  // the time reaches the freeverb model's lengths
    EXPECT_DOUBLE_EQ(r->reverb_status.time_ratio, 100 * 0.0078125 + 0.5);
    ASSERT_NE(r->revmodel, nullptr);
    const int32_t comb = r->revmodel->combs_left[0].length;
    // The time ratio falls from 1.28125 at value 100 to 20 * 0.0078125 + 0.5 = 0.65625, so the
    // comb lines must become shorter.
    gs(0, 20, 9);
    EXPECT_LT(r->revmodel->combs_left[0].length, comb);

    gs(0, 5, 7);  // the pre-LPF recomputes its filter without a re-init
    EXPECT_EQ(r->reverb_status.pre_lpf, 5);
    EXPECT_NE(r->reverb_status.lpf.b0, 0);

    gs(0, 6, 5);  // macro 6: character 6, delay feedback 40
    EXPECT_EQ(r->reverb_status.character, 6);
    EXPECT_EQ(r->reverb_status.delay_feedback, 40);
    EXPECT_TRUE(said("Reverb Macro (6)"));

    // The XG return level uses another event type and id but ends in the same reverb_status
    // record.
    process_sysex_event(c, ME_SYSEX_XG_LSB, 0, 99, 0);
    EXPECT_EQ(r->reverb_status.level, 99);
    EXPECT_DOUBLE_EQ(r->reverb_status.level_ratio, 99 / 127.0);
    EXPECT_TRUE(said("Reverb Return (99)"));
}

TEST_F(SysexParamTest, ChorusAndDelayReachTheirRecordsAndLines) {
    reverb_module* r = c->reverb;
    // Another marker: the macro has to clear the chorus line as well as fill in the record.
    r->chorus_buffer[0][5] = 9;
    gs(0, 4, 13);  // chorus macro 4: feedback 64, rate 2, depth 24
    EXPECT_EQ(r->chorus_status.feedback, 64);
    EXPECT_EQ(r->chorus_buffer[0][5], 0);
    EXPECT_EQ(r->chorus_lfo_cycle, r->chorus_status.cycle_in_sample);
    gs(0, 40, 18);
    EXPECT_EQ(r->chorus_status.chorus_rate, 40);
    // The LFO cycle is one period in samples: the output rate over the table's rate in Hz,
    // truncated.
    EXPECT_EQ(r->chorus_lfo_cycle, static_cast<int32_t>(44100 / rate1_table[40]));
    gs(0, 127, 20);
    EXPECT_DOUBLE_EQ(r->chorus_status.send_reverb_ratio, 1.0);
    gs(0, 10, 17);
    // The table holds milliseconds, and 44.1 samples make one millisecond at this rate.
    EXPECT_EQ(r->chorus_status.delay_in_sample, static_cast<int32_t>(pre_delay_time_table[10] * 44.1));

    r->delay_buffer[1][3] = 9;
    gs(0, 5, 22);  // delay macros above 3 are cross delays
    EXPECT_EQ(r->delay_status.delay_type, 2);
    EXPECT_EQ(r->delay_buffer[1][3], 0);
    // 48 / 24 makes the right delay twice the centre one. Its length in samples is capped at
    // 44100, one second, hence the minimum below.
    gs(0, 48, 26);
    EXPECT_DOUBLE_EQ(r->delay_status.time_ratio_right, 2.0);
    EXPECT_EQ(r->delay_status.delay_sample[2], std::min(2 * r->delay_status.delay_sample[0], 44100));
    gs(0, 100, 32);
    EXPECT_DOUBLE_EQ(r->delay_status.send_reverb_ratio, 100 / 127.0);
    EXPECT_TRUE(said("Delay Send Level to Reverb (100)"));
}

TEST_F(SysexParamTest, EqualizerAndInsertionFollowTheirOptions) {
    playmidi_module* p = c->playmidi;
    reverb_module* r = c->reverb;
    p->opt_channel_eq = 1;
    gs(2, 0, 0);
    EXPECT_EQ(p->channel[2].eq_on, 0);
    EXPECT_TRUE(said("EQ OFF (CH:2)"));
    const int32_t flat = r->eq_status.lsf.b0;
    // Gains are centred on 64, so 76 is reported as +12 dB while the record keeps the raw 76. The
    // boost shows as a larger b0 than the flat shelf read just before.
    gs(0, 76, 2);
    EXPECT_EQ(r->eq_status.low_gain, 76);
    EXPECT_GT(r->eq_status.lsf.b0, flat);
    EXPECT_TRUE(said("EQ LOW GAIN (12 dB)"));

    // The type needs the insertion option; its parameters do not.
    gs(0, 0x01, 39);
    gs(0, 0x10, 40);
    EXPECT_EQ(r->gs_ieffect->ieffect_type, 0);
    p->opt_insertion_effects = 1;
    // The type comes as two events, high byte then low byte: 0x01 and 0x10 make 0x0110. Both are
    // sent again because the pair sent with the option off left the type at 0.
    gs(0, 0x01, 39);
    gs(0, 0x10, 40);
    EXPECT_EQ(r->gs_ieffect->ieffect_type, 0x0110);
    EXPECT_NE(r->gs_ieffect->effect_list, nullptr);
    EXPECT_EQ(r->gs_ieffect->ieffect_parameter[19], 96);  // the type's defaults
    EXPECT_TRUE(said("EFX TYPE (01 10)"));
    gs(0, 90, 61);
    EXPECT_EQ(r->gs_ieffect->send_reverb, 90);
    gs(4, 1, 35);
    EXPECT_EQ(p->channel[4].insertion_on, 1);
    EXPECT_TRUE(said("EFX ON (CH:4)"));
}

TEST_F(SysexParamTest, ChannelParameters) {
    playmidi_module* p = c->playmidi;
    gs(1, 0x0a, 38);  // (0xaa - 128) / 10 Hz
    // The expected byte 0xaa is 170, so the offset is 42 / 10 = 4.2 Hz.
    EXPECT_DOUBLE_EQ(p->channel[1].pitch_offset_fine, (0xaa - 128) / 10.0);
    gs(1, 0, 36);
    EXPECT_TRUE(said("Assign Mode: Single (CH:1)"));
    gs(1, 17, 70);
    EXPECT_EQ(p->channel[1].port_select, 17);
}
