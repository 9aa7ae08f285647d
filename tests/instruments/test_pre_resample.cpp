/*
 * Checks pre_resample, which converts a sample to its fixed note at the output rate and updates
 * its lengths and frequencies to match. make_sample builds a linear ramp, so the value of a new
 * frame tells which old position it came from. The tests cover the scaled positions, the choice of
 * interpolation and a sample too long to convert. The frame data stays with the test, which frees
 * it through s.data after the call.
 */
#include <gtest/gtest.h>

#include "instruments/instrument.h"
#include "synth/playmidi.h"
#include "synth/pre_resample.h"
#include "synth/resample.h"
#include "core/tables.h"
#include "tests/instruments/instrument_fixture.h"

namespace {

using PreResampleTest = InstrumentTest;

sample make_sample(mldn_struct* c, uint32_t frames, int32_t rate, int32_t root, int note) {
    sample s;
    init_sample_neutral(&s);
    s.data = alloc_sample_data(c, frames);
    for (uint32_t i = 0; i < frames; i++) s.data[i] = static_cast<int16_t>(i * 100);
    s.data_owned = 1;
    // Lengths and loop points carry 12 fraction bits, so frame 2 is stored as 8192.
    s.data_length = frames << 12;
    s.loop_start = 2 << 12;
    s.loop_end = 6 << 12;
    s.sample_rate = rate;
    s.root_freq = root;
    s.fixed_note = static_cast<int8_t>(note);
    return s;
}

TEST_F(PreResampleTest, BringsTheSampleToItsNoteAtTheOutputRate) {
    // Recorded at half the output rate, played an octave below its root:
    // four times the frames.
    sample s = make_sample(c, 10, 22050, freq_table[60], 48);
    pre_resample(c, &s);
    EXPECT_EQ(s.data_length, 40u << 12);
    EXPECT_EQ(s.loop_start, 8u << 12);
    EXPECT_EQ(s.loop_end, 24u << 12);
    EXPECT_EQ(s.sample_rate, 44100);
    EXPECT_EQ(s.root_freq, freq_table[48]);
    EXPECT_EQ(s.low_freq, freq_table[0]);
    EXPECT_EQ(s.high_freq, freq_table[127]);
    EXPECT_EQ(s.data[4], 100);  // old frame 1
    // New frame 6 lies at old position 6 / 4 = 1.5, halfway between 100 and 200.
    EXPECT_EQ(s.data[6], 150);
    for (uint32_t i = 0; i < SAMPLE_GUARD_FRAMES; i++) EXPECT_EQ(s.data[40 + i], 0);
    EXPECT_TRUE(has_message(" * pre-resampling for note 48 (C4)"));
    std::free(s.data);
}

TEST_F(PreResampleTest, UsesThePlayersInterpolation) {
    ASSERT_EQ(set_current_resampler(c, RESAMPLE_NONE), 0);
    sample s = make_sample(c, 10, 22050, freq_table[60], 48);
    pre_resample(c, &s);
    EXPECT_EQ(s.data[6], 100);  // frame 1.5 without interpolation: frame 1
    std::free(s.data);

    // The long interpolators near both ends stay inside the data.
    ASSERT_EQ(set_current_resampler(c, RESAMPLE_GAUSS), 0);
    initialize_resampler_coeffs(c);
    s = make_sample(c, 64, 22050, freq_table[60], 48);
    pre_resample(c, &s);
    EXPECT_EQ(s.data_length, 256u << 12);
    EXPECT_NEAR(s.data[128], 3200, 50);
    std::free(s.data);
}

TEST_F(PreResampleTest, TooLongForPositionsStaysUnchanged) {
    // The ratio is about 5.5 for the rate times 181 for 90 semitones, near 599 million frames,
    // while 32 bits with 12 fraction bits hold at most 1048575.
    sample s = make_sample(c, 600000, 8000, freq_table[100], 10);
    int16_t* before = s.data;
    pre_resample(c, &s);
    EXPECT_EQ(s.data, before);
    EXPECT_EQ(s.data_length, 600000u << 12);
    EXPECT_TRUE(has_message(" *** Can't pre-resampling for note 10"));
    std::free(s.data);
}

}  // namespace
