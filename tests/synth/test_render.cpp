#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/controls.h"
#include "input/effect_status.h"
#include "input/readmidi.h"
#include "instruments/instrum.h"
#include "instruments/instrument.h"
#include "output/output.h"
#include "synth/player.h"
#include "synth/playmidi.h"
#include "synth/recache.h"
#include "synth/resample.h"
#include "synth/reverb.h"
#include "core/tables.h"
#include "tests/support/scripted_interface.h"
#include "tests/support/sine_sample.h"
#include "tests/support/test_context.h"

namespace {
std::vector<int16_t> rendered;
int cap_open(mldn_struct*) { return 0; }
void cap_close(mldn_struct*) {}
int cap_output(mldn_struct*, char* buf, int32_t bytes) {
    // 16-bit samples least significant byte first (the encoding's byte-swap bit).
    auto* b = reinterpret_cast<const uint8_t*>(buf);
    for (int32_t i = 0; i + 1 < bytes; i += 2) rendered.push_back(static_cast<int16_t>(b[i] | (b[i + 1] << 8)));
    return bytes;
}
int cap_acntl(mldn_struct*, int, void*) { return -1; }
}  // namespace

// Renders songs made in the test through the whole engine with a sine
// sample installed as program 0 of bank 0.
class RenderTest : public ContextTest {
protected:
    play_mode pm{};
    std::vector<int16_t> wave;
    sample smp{};
    instrument inst{};
    void SetUp() override {
        ContextTest::SetUp();
        init_synthesis_tables(c);
        pm = play_mode{44100, PE_SIGNED | PE_16BIT | PE_BYTESWAP, PF_PCM_STREAM, -1, {0, 0, 0, 0, 0}, "capture", 'c', nullptr,
                       cap_open, cap_close, cap_output, cap_acntl, nullptr};
        c->output->play_mode = &pm;
        c->playmidi->control_ratio = 44;
        c->playmidi->opt_reverb_control = 0;
        c->playmidi->opt_chorus_control = 0;
        install_scripted_interface(c);
        rendered.clear();

        make_sine_instrument(wave, smp, inst);
        c->instrum->tonebank[0]->tone[0].instrument = &inst;
    }
    void TearDown() override {
        c->instrum->tonebank[0]->tone[0].instrument = nullptr;
        restore_interface(c);
        c->output->play_mode = nullptr;
        ContextTest::TearDown();
    }
    // Left-channel zero crossings per second over [from, to) frames.
    double frequency(size_t from, size_t to) {
        int crossings = 0;
        for (size_t i = from + 1; i < to; i++)
            if ((rendered[2 * (i - 1)] < 0) != (rendered[2 * i] < 0)) crossings++;
        return crossings / 2.0 / ((to - from) / 44100.0);
    }
};

TEST_F(RenderTest, ANoteOfA4SoundsAt440Hz) {
    // Where the data ends depends on the live resampler's quantised step; a
    // cached copy is exactly at pitch and ends on a whole loop.
    c->recache->cache_size = 0;
    midi_event song[] = {
        {0, ME_NOTEON, 0, 69, 100},
        {44100, ME_NOTEOFF, 0, 69, 0},
        {88200, ME_EOT, 0, 0, 0},
    };
    int rc = play_midi(c, song, 88200);
    EXPECT_EQ(rc, RC_TUNE_END);
    ASSERT_GT(rendered.size(), 2u * 44100);
    EXPECT_NEAR(frequency(2000, 40000), 440.0, 1.0);
    int peak = 0;
    for (size_t i = 0; i < 2 * 40000; i++) peak = std::max(peak, std::abs(static_cast<int>(rendered[i])));
    EXPECT_GT(peak, 1000);
    // After the note-off the sample without an envelope plays out its data
    // (1.1 s in all, ending inside the 24th block); the silence left before
    // ME_EOT is cut and one second of tail follows.
    EXPECT_EQ(rendered.size() / 2, 24u * 2048 + 44100);
}

TEST_F(RenderTest, EveryInterpolatorKeepsThePitch) {
    for (int type : {RESAMPLE_NONE, RESAMPLE_LINEAR, RESAMPLE_CSPLINE, RESAMPLE_LAGRANGE, RESAMPLE_GAUSS,
                     RESAMPLE_NEWTON}) {
        rendered.clear();
        ASSERT_EQ(set_current_resampler(c, type), 0);
        initialize_resampler_coeffs(c);
        midi_event song[] = {
            {0, ME_NOTEON, 0, 76, 100},  // E5: a fractional step through the data
            {22050, ME_NOTEOFF, 0, 76, 0},
            {22050, ME_EOT, 0, 0, 0},
        };
        play_midi(c, song, 22050);
        double expect = 440.0 * std::pow(2.0, 7 / 12.0);
        EXPECT_NEAR(frequency(1000, 20000), expect, 2.0) << "resampler " << type;
    }
}

TEST_F(RenderTest, GainChangeGlidesOverHalfAMillisecond) {
    std::vector<int16_t> dc(64 + SAMPLE_GUARD_FRAMES, 1);
    smp.data = dc.data();
    smp.data_length = smp.loop_end = 64u << FRACTION_BITS;
    smp.sample_rate = 44100;
    smp.root_freq = 440000;
    set_current_resampler(c, RESAMPLE_LINEAR);
    playmidi_module* p = c->playmidi;
    p->upper_voices = 1;
    synth_voice& v = p->voice[0];
    v = synth_voice{};
    v.status = VOICE_ON;
    v.sample = &smp;
    v.orig_frequency = v.frequency = 440000;
    v.sample_increment = 1 << FRACTION_BITS;
    v.panned = PANNED_CENTER;
    v.old_left_mix = 1000;
    v.left_mix = 1100;
    v.filter.cutoff_freq = -1;
    v.chorus_link = 0;
    std::vector<int32_t> block(2 * 30, 0);
    mix_voice(c, block.data(), 0, 30);
    for (int i = 0; i < 21; i++) EXPECT_EQ(block[2 * i], 1016 + 4 * i) << i;
    EXPECT_EQ(block[2 * 21], 1100);
    EXPECT_EQ(block[2 * 21 + 1], 1100);
    EXPECT_EQ(v.old_left_mix, 1100);
}

TEST_F(RenderTest, PolyphonyLimitLosesTheThirdHeldNote) {
    auto* ui = install_scripted_interface(c);
    c->playmidi->voices = 2;
    midi_event song[] = {
        {0, ME_NOTEON, 0, 60, 100}, {0, ME_NOTEON, 0, 64, 100}, {0, ME_NOTEON, 0, 67, 100},
        {4410, ME_EOT, 0, 0, 0},
    };
    play_midi(c, song, 4410);
    bool found = false;
    for (const auto& m : ui->messages) found |= m == "Notes lost totally: 1";
    EXPECT_TRUE(found);
}

TEST_F(RenderTest, MonoModeKeepsOnlyTheNewestVoice) {
    playmidi_module* p = c->playmidi;
    reset_midi(c, 0);
    p->channel[0].mono = 1;
    midi_event a{0, ME_NOTEON, 0, 60, 100};
    midi_event b{0, ME_NOTEON, 0, 64, 100};
    note_on(c, &a);
    note_on(c, &b);
    int on = 0, dying = 0;
    for (int i = 0; i < p->upper_voices; i++) {
        if (p->voice[i].status == VOICE_ON) on++;
        if (p->voice[i].status == VOICE_DIE) dying++;
    }
    EXPECT_EQ(on, 1);
    EXPECT_EQ(dying, 1);
}

// A looping sample that needs no resampling (at the output rate and at its
// fixed note) still loops while the key is held.
TEST_F(RenderTest, LoopingSampleAtOutputPitchKeepsLooping) {
    c->recache->cache_size = 0;
    smp.sample_rate = 44100;
    smp.root_freq = freq_table[69];
    smp.fixed_note = 69;
    midi_event song[] = {
        {0, ME_NOTEON, 0, 69, 100},
        {44100, ME_NOTEOFF, 0, 69, 0},
        {44100, ME_EOT, 0, 0, 0},
    };
    play_midi(c, song, 44100);
    ASSERT_GT(rendered.size(), 2u * 44100);
    int peak = 0;
    for (size_t i = 2 * 30000; i < 2 * 40000; i++) peak = std::max(peak, std::abs(static_cast<int>(rendered[i])));
    EXPECT_GT(peak, 1000);  // the 4400-frame sample has looped many times by then
}

// A channel at its default reverb send reverberates: the tail after a short
// one-shot note carries energy with the reverb on and none with it off.
TEST_F(RenderTest, DefaultReverbSendIsHeard) {
    c->recache->cache_size = 0;
    smp.modes = smode_16bit;  // one shot: 0.1 s of sound
    auto tail_energy = [&](int reverb) {
        rendered.clear();
        c->playmidi->opt_reverb_control = reverb;
        init_reverb_status(c);  // the song reader does this at every song
        midi_event song[] = {
            {0, ME_NOTEON, 0, 69, 127},
            {4410, ME_NOTEOFF, 0, 69, 0},
            {44100, ME_EOT, 0, 0, 0},
        };
        play_midi(c, song, 44100);
        double e = 0;
        for (size_t i = 2 * 8000; i < std::min(rendered.size(), size_t{2 * 30000}); i++)
            e += static_cast<double>(rendered[i]) * rendered[i];
        return e;
    };
    double dry = tail_energy(0);  // only the output stage's dither is left
    EXPECT_GT(tail_energy(3), 100 * (dry + 1.0));
    EXPECT_GT(tail_energy(1), 100 * (dry + 1.0));
}
