/*
 * Checks how effect settings become the numbers the sound code works with: sample counts, level
 * ratios and filter coefficients. A test sets up a status block, changes fields by hand or by a
 * macro, calls the matching recompute function and reads the derived fields. Many expected values
 * depend on the sampling rate, so the fixture lends the context a play mode whose rate a test can
 * set before it computes anything.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "input/effect_status.h"
#include "output/output.h"
#include "synth/reverb.h"
#include "tests/support/test_context.h"

namespace {

class EffectStatusTest : public ContextTest {
protected:
    void SetUp() override {
        ContextTest::SetUp();
        // The member has no initial value, so it is cleared as a whole; the rate has to be set
        // after this or it would be wiped.
        std::memset(static_cast<void*>(&mode), 0, sizeof mode);
        set_rate(44100);
        c->output->play_mode = &mode;
    }
    void TearDown() override {
        // The mode belongs to the fixture, so the context lets go of it before being destroyed.
        c->output->play_mode = nullptr;
        ContextTest::TearDown();
    }
    void set_rate(int32_t r) { mode.rate = r; }
    void init_all() {
        init_reverb_status(c);
        init_delay_status(c);
        init_chorus_status(c);
        init_eq_status(c);
        init_insertion_effect_status(c);
    }
    play_mode mode;
};

TEST_F(EffectStatusTest, StartValuesAt44100) {
    init_all();
    const reverb_status& r = c->reverb->reverb_status;
    EXPECT_EQ(r.character, 4);
    EXPECT_EQ(r.level, 64);
    EXPECT_DOUBLE_EQ(r.level_ratio, 64 / 127.0);
    EXPECT_DOUBLE_EQ(r.time_ratio, 1.0);

    const delay_status& d = c->reverb->delay_status;
    // The centre delay of 340 ms at 44100 Hz is 340 * 44.1 = 14994 frames.
    EXPECT_EQ(d.delay_sample[0], 14994);
    EXPECT_EQ(d.delay_sample[1], 624);
    EXPECT_EQ(d.delay_sample[2], 624);
    EXPECT_NEAR(d.level_ratio[0], 0.5039, 1e-4);
    EXPECT_EQ(d.level_ratio[1], 0.0);
    EXPECT_EQ(d.level_ratio[2], 0.0);
    EXPECT_DOUBLE_EQ(d.feedback_ratio, 0.245);
    EXPECT_EQ(d.delay_type, 0);

    const chorus_status& ch = c->reverb->chorus_status;
    // At this rate 1323 frames are 30 ms, and the cycle of 220500 frames lasts 5 seconds.
    EXPECT_EQ(ch.delay_in_sample, 1323);
    EXPECT_EQ(ch.depth_in_sample, 197);
    EXPECT_EQ(ch.cycle_in_sample, 220500);
    EXPECT_DOUBLE_EQ(ch.feedback_ratio, 8 * 0.0077165);

    const eq_status& eq = c->reverb->eq_status;
    uint16_t gains;
    // Reads the low gain and the byte after it as one number. Both should be 64, or 0x40, so the
    // byte order of the machine makes no difference.
    std::memcpy(&gains, &eq.low_gain, 2);
    EXPECT_EQ(gains, 0x4040);

    const insertion_effect_status* ie = c->reverb->gs_ieffect;
    EXPECT_EQ(ie->send_reverb, 40);
    EXPECT_EQ(ie->control_depth1, 64);
    EXPECT_EQ(ie->control_depth2, 64);
    EXPECT_EQ(ie->send_eq_switch, 1);
    EXPECT_EQ(ie->effect_list, nullptr);
}

TEST_F(EffectStatusTest, DelaySendReverbSurvivesTheSongReset) {
    init_delay_status(c);
    // Set between two resets: the second must keep the value and still work out its ratio.
    c->reverb->delay_status.send_reverb = 100;
    init_delay_status(c);
    EXPECT_EQ(c->reverb->delay_status.send_reverb, 100);
    EXPECT_DOUBLE_EQ(c->reverb->delay_status.send_reverb_ratio, 100 / 127.0);
}

TEST_F(EffectStatusTest, DelayMacroCrossDelayStays) {
    init_delay_status(c);
    delay_status& d = c->reverb->delay_status;
    set_delay_macro(c, 4);
    EXPECT_EQ(d.delay_type, 2);
    EXPECT_DOUBLE_EQ(d.time_center, 200.0);
    EXPECT_DOUBLE_EQ(d.time_ratio_left, 0.5);
    EXPECT_DOUBLE_EQ(d.time_ratio_right, 1.0);
    EXPECT_EQ(d.level_center, 0);
    EXPECT_EQ(d.level_left, 125);
    EXPECT_EQ(d.level_right, 60);
    EXPECT_EQ(d.level, 64);
    EXPECT_EQ(d.feedback, 73);
    recompute_delay_status(c);
    EXPECT_EQ(d.delay_type, 2);
    // The centre time of 200 ms is 8820 frames; the left ratio of 0.5 halves it to 4410 and the
    // right ratio of 1 keeps it.
    EXPECT_EQ(d.delay_sample[0], 8820);
    EXPECT_EQ(d.delay_sample[1], 4410);
    EXPECT_EQ(d.delay_sample[2], 8820);
    set_delay_macro(c, 1);
    recompute_delay_status(c);
    // Once the type is 2, choosing another macro and recomputing does not change it; the test
    // calls the init function to get back to a basic delay.
    EXPECT_EQ(d.delay_type, 2);

    // A basic delay with side taps becomes a three-tap delay.
    init_delay_status(c);
    d.level_left = 10;
    recompute_delay_status(c);
    EXPECT_EQ(d.delay_type, 1);

    // Times beyond one second are limited to the rate.
    d.time_center = 1000.0;
    d.time_ratio_left = 2.0;
    recompute_delay_status(c);
    // The centre is exactly one second and just fits, while the left tap would be 88200 frames and
    // is cut to 44100.
    EXPECT_EQ(d.delay_sample[0], 44100);
    EXPECT_EQ(d.delay_sample[1], 44100);
}

TEST_F(EffectStatusTest, MacrosCopyPresetsAndIgnoreUnknownNumbers) {
    init_reverb_status(c);
    init_chorus_status(c);
    set_reverb_macro(c, 6);
    const reverb_status& r = c->reverb->reverb_status;
    EXPECT_EQ(r.character, 6);
    EXPECT_EQ(r.time, 32);
    EXPECT_EQ(r.delay_feedback, 40);
    // Neither 8 nor 255 names a preset, so the values of macro 6 must still be there.
    set_reverb_macro(c, 8);
    set_reverb_macro(c, 255);
    EXPECT_EQ(r.character, 6);

    chorus_status& ch = c->reverb->chorus_status;
    // A mark to show that the macro fills in the other fields but leaves its own number alone.
    ch.chorus_macro = 9;
    set_chorus_macro(c, 4);
    EXPECT_EQ(ch.chorus_macro, 9);
    EXPECT_EQ(ch.feedback, 64);
    EXPECT_EQ(ch.chorus_delay, 127);
    EXPECT_EQ(ch.chorus_rate, 2);
    EXPECT_EQ(ch.chorus_depth, 24);
    set_chorus_macro(c, 8);
    EXPECT_EQ(ch.feedback, 64);

    delay_status& d = c->reverb->delay_status;
    init_delay_status(c);
    set_delay_macro(c, 10);
    EXPECT_EQ(d.delay_type, 0);
    // An unknown delay macro leaves the values from the init, a basic delay of 340 ms.
    EXPECT_DOUBLE_EQ(d.time_center, 340.0);
}

// Values beyond the tables come from the messages unchecked; they are
// taken as the tables' last entries.
TEST_F(EffectStatusTest, OutOfTableValuesAreBounded) {
    init_chorus_status(c);
    chorus_status& ch = c->reverb->chorus_status;
    ch.chorus_delay = 200;
    ch.chorus_rate = 255;
    ch.pre_lpf = 99;
    recompute_chorus_status(c);
    EXPECT_EQ(ch.delay_in_sample, 4410);
    EXPECT_EQ(ch.cycle_in_sample, 4410);
    shelf_filter expect{};
    // The expected coefficients come from the same function the code uses, so this checks which
    // frequency and gain were chosen, not the filter arithmetic.
    calc_highshelf_coefs(c, &expect, 110, -24.0, 44100);
    EXPECT_EQ(ch.lpf.b0, expect.b0);
    EXPECT_EQ(ch.lpf.a1, expect.a1);
}

TEST_F(EffectStatusTest, PreLpfIsComputedOnlyWhenOn) {
    init_reverb_status(c);
    reverb_status& r = c->reverb->reverb_status;
    // A mark that survives as long as the filter is not computed; after pre_lpf is set it must
    // give way to real coefficients.
    r.lpf.b0 = 12345;
    recompute_reverb_status(c);
    EXPECT_EQ(r.lpf.b0, 12345);
    r.pre_lpf = 3;
    recompute_reverb_status(c);
    shelf_filter expect{};
    calc_highshelf_coefs(c, &expect, 110, -6.5, 44100);
    EXPECT_EQ(r.lpf.b0, expect.b0);
    EXPECT_EQ(r.lpf.b2, expect.b2);
}

TEST_F(EffectStatusTest, ShelfCoefficients) {
    shelf_filter f{};
    // The history is the filter's running state. New coefficients must leave it as it is, so that
    // a filter can be changed while it is in use.
    f.history[3] = 77;
    calc_lowshelf_coefs(c, &f, 200, 0.0, 44100);
    // A flat shelf is the identity within the truncation.
    EXPECT_NEAR(f.b0, 1 << 24, 2);
    EXPECT_NEAR(f.a1 + f.b1, 0, 2);
    EXPECT_NEAR(f.a2 + f.b2, 0, 2);
    EXPECT_EQ(f.history[3], 77);
    calc_highshelf_coefs(c, &f, 3000, 0.0, 44100);
    EXPECT_NEAR(f.b0, 1 << 24, 2);
    EXPECT_NEAR(f.a1 + f.b1, 0, 2);

    // A low-shelf boost: DC gain (b0 + b1 + b2) / (1 - a1 - a2) is 10^(6/20).
    calc_lowshelf_coefs(c, &f, 200, 6.0, 44100);
    const double num = f.b0 + static_cast<double>(f.b1) + f.b2;
    // 16777216 is 1.0 in the same scale as the coefficients, so the scale drops out of the ratio.
    const double den = 16777216.0 - f.a1 - f.a2;
    EXPECT_NEAR(num / den, 1.9953, 2e-3);
}

TEST_F(EffectStatusTest, EqualizerAtLowRates) {
    // The rate must change before the init, which already computes both shelves from it.
    set_rate(8000);
    init_eq_status(c);
    eq_status& eq = c->reverb->eq_status;
    shelf_filter low{}, high{};
    calc_lowshelf_coefs(c, &low, 200, 0.0, 8000);
    calc_highshelf_coefs(c, &high, 3000, 0.0, 8000);
    EXPECT_EQ(eq.lsf.b0, low.b0);
    EXPECT_EQ(eq.hsf.b0, high.b0);
    EXPECT_EQ(eq.hsf.a1, high.a1);

    // 6000 Hz is not below half of 8000 Hz: the high shelf is kept.
    eq.high_freq = 1;
    eq.high_gain = 76;
    eq.low_freq = 1;
    // Gains are centred on 64, so 40 means -24 dB; frequency choice 1 means 400 Hz for the low
    // shelf. It is recomputed although the high shelf is not.
    eq.low_gain = 40;
    recompute_eq_status(c);
    EXPECT_EQ(eq.hsf.b0, high.b0);
    EXPECT_EQ(eq.hsf.a1, high.a1);
    calc_lowshelf_coefs(c, &low, 400, -24.0, 8000);
    EXPECT_EQ(eq.lsf.b0, low.b0);
}

TEST_F(EffectStatusTest, InsertionEffectDefaultsAndList) {
    init_insertion_effect_status(c);
    insertion_effect_status* ie = c->reverb->gs_ieffect;
    // The defaults for this type skip slot 3, so the 99 must still be there afterwards.
    ie->ieffect_parameter[3] = 99;
    ie->ieffect_type = 0x0111;
    set_insertion_effect_default_parameter(c);
    // Points into the status block itself, so the checks further down see the defaults of the next
    // type through it.
    const uint8_t* p = ie->ieffect_parameter;
    EXPECT_EQ(p[0], 76);
    EXPECT_EQ(p[1], 3);
    EXPECT_EQ(p[2], 1);
    EXPECT_EQ(p[3], 99);
    EXPECT_EQ(p[16], 64);
    EXPECT_EQ(p[17], 56);
    EXPECT_EQ(p[18], 64);
    EXPECT_EQ(p[19], 84);
    recompute_insertion_effect(c);
    ASSERT_NE(ie->effect_list, nullptr);
    EXPECT_EQ(ie->effect_list->effect_type, effect_eq2);
    EXPECT_EQ(ie->effect_list->effect_function, &do_eq2);
    EXPECT_EQ(ie->effect_list->next, nullptr);
    auto* eq = static_cast<eq2_info*>(ie->effect_list->info);
    EXPECT_EQ(eq->low_freq, 400);
    EXPECT_EQ(eq->high_freq, 4000);
    EXPECT_EQ(eq->high_gain, 0);
    // The default of 56 in slot 17, less the centre of 64, is -8 dB; the 64 in slot 16 gives the
    // high gain of 0.
    EXPECT_EQ(eq->low_gain, -8);
    shelf_filter low{};
    calc_lowshelf_coefs(c, &low, 400, -8.0, 44100);
    EXPECT_EQ(eq->lsf.b0, low.b0);

    // Recomputing replaces the list; another type leaves it empty.
    recompute_insertion_effect(c);
    ASSERT_NE(ie->effect_list, nullptr);
    ie->ieffect_type = 0x1103;
    set_insertion_effect_default_parameter(c);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[15], 64);
    EXPECT_EQ(p[19], 127);
    recompute_insertion_effect(c);
    EXPECT_EQ(ie->effect_list, nullptr);

    ie->ieffect_type = 0x0110;
    recompute_insertion_effect(c);
    init_insertion_effect_status(c);
    // The init must drop whatever the last recompute built, as well as set the type to 0.
    EXPECT_EQ(ie->effect_list, nullptr);
    EXPECT_EQ(ie->ieffect_type, 0);
}

TEST_F(EffectStatusTest, EffectListAppendsInOrder) {
    auto make = [&] {
        // calloc leaves the fields that are not set below at zero, the filter history among them.
        auto* e = static_cast<eq2_info*>(std::calloc(1, sizeof(eq2_info)));
        e->low_freq = 400;
        e->high_freq = 4000;
        return e;
    };
    effect_node* list = push_effect(c, nullptr, effect_eq2, make());
    effect_node* first = list;
    list = push_effect(c, list, effect_eq2, make());
    // A new effect goes at the end, so the head returned is the one from the first call.
    EXPECT_EQ(list, first);
    ASSERT_NE(list->next, nullptr);
    // Type 0 makes nothing and keeps the list.
    EXPECT_EQ(push_effect(c, list, effect_none, nullptr), first);
    EXPECT_EQ(push_effect(c, nullptr, effect_none, nullptr), nullptr);
    int32_t buf[4] = {1, 2, 3, 4};
    // The results are not compared; the two calls show that a list of two effects and an empty
    // list can both be run.
    do_effect_list(c, buf, 4, list);
    do_effect_list(c, buf, 4, nullptr);
    free_effect_list(c, list);
    free_effect_list(c, nullptr);
}

}  // namespace
