/*
 * Checks chosen entries of the tables built by init_synthesis_tables() against values known from
 * their formulas.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/tables.h"
#include "tests/support/test_context.h"

class TablesTest : public ContextTest {
protected:
    void SetUp() override {
        ContextTest::SetUp();
        init_synthesis_tables(c);
    }
};

TEST_F(TablesTest, FrequencyTables) {
    // Frequencies are in thousandths of a hertz, so A4 is 440000. In the Pythagorean table the
    // fifth above C is exactly 3/2: 261.626 * 1.5 gives 392438.
    EXPECT_EQ(freq_table[69], 440000);
    EXPECT_EQ(freq_table[60], 261626);
    EXPECT_EQ(freq_table[0], 8176);
    EXPECT_EQ(freq_table_tuning[5][60], freq_table[60]);
    EXPECT_EQ(freq_table_pytha[0][60], freq_table[60]);
    EXPECT_EQ(freq_table_pytha[0][67], 392438);
    EXPECT_EQ(freq_table_pureint[12][60], 264896);
}

TEST_F(TablesTest, CurvesAndWaves) {
    EXPECT_DOUBLE_EQ(bend_coarse[12], 2.0);
    EXPECT_NEAR(bend_fine[255], std::pow(2.0, 255.0 / 3072.0), 1e-15);
    EXPECT_DOUBLE_EQ(def_vol_table[1023], 1.0);
    EXPECT_DOUBLE_EQ(gs_vol_table[0], 1.0 / 256.0);
    EXPECT_DOUBLE_EQ(convex_vol_table[0], 0.0);
    EXPECT_DOUBLE_EQ(convex_vol_table[1023], 1.0);
    EXPECT_NEAR(perceived_vol_table[127], 127.0, 1e-9);
    // A full turn has 1024 steps, so 256 and 768 are the peaks. At 512 the value must already
    // carry a minus sign, even if it is as good as zero.
    EXPECT_DOUBLE_EQ(lookup_sine(256), 1.0);
    EXPECT_DOUBLE_EQ(lookup_sine(768), -1.0);
    EXPECT_TRUE(std::signbit(lookup_sine(512)));
    EXPECT_DOUBLE_EQ(lookup_triangular(128), 0.5);
    EXPECT_DOUBLE_EQ(midi_time_table[64], 1.0);
    EXPECT_DOUBLE_EQ(midi_time_table[127], 15.32165);
    EXPECT_DOUBLE_EQ(midi_time_table2[127], 1.04392);
}
