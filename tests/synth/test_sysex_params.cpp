#include <gtest/gtest.h>

#include <cstring>

#include "input/effect_status.h"
#include "input/midi_event.h"
#include "output/output.h"
#include "synth/player.h"
#include "synth/playmidi.h"
#include "synth/reverb.h"
#include "tests/support/test_context.h"

class SysexParamTest : public ContextTest {
protected:
    play_mode pm{};
    void SetUp() override {
        ContextTest::SetUp();
        pm.rate = 44100;
        pm.fd = -1;
        c->output->play_mode = &pm;
    }
    void TearDown() override {
        c->output->play_mode = nullptr;
        ContextTest::TearDown();
    }
    void gs(int ch, int a, int b) { process_sysex_event(c, ME_SYSEX_GS_LSB, ch, a, b); }
};

TEST_F(SysexParamTest, UnknownIdsAndOtherTypesChangeNothing) {
    reverb_module before = *c->reverb;
    channel_state ch0 = c->playmidi->channel[0];
    gs(0, 5, 11);
    gs(0, 5, 71);
    process_sysex_event(c, ME_SYSEX_GS_MSB, 0, 5, 6);
    process_sysex_event(c, ME_SYSEX_XG_LSB, 0, 5, 50);
    gs(0, 1, 2);  // EQ low gain with the channel EQ off
    EXPECT_EQ(std::memcmp(&before.reverb_status, &c->reverb->reverb_status, sizeof before.reverb_status), 0);
    EXPECT_EQ(c->reverb->eq_status.low_gain, before.eq_status.low_gain);
    EXPECT_EQ(std::memcmp(&ch0, &c->playmidi->channel[0], sizeof ch0), 0);
}

TEST_F(SysexParamTest, DelayTimesAndChannelParameters) {
    gs(0, 127, 24);
    EXPECT_DOUBLE_EQ(c->reverb->delay_status.time_center, delay_time_center_table[115]);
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
