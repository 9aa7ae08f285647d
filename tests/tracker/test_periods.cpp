// Period scales and conversions, the finetune search, and the S3M/IT order
// and effect helpers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/module_writer.h"
#include "tests/support/test_context.h"
#include "tracker/mloader.h"

namespace {

using PeriodTest = ContextTest;

// Notes are counted in half semitones, 24 to the octave of 768 linear units. That makes 32 units a
// note, and 96 notes take the period from 7744 down to 4672.
TEST_F(PeriodTest, Scales) {
    EXPECT_EQ(getlinearperiod(c, 96, 0), 4672);
    EXPECT_EQ(getlinearperiod(c, 0, 0), 7744);
    EXPECT_EQ(getoldperiod(c, 96, 8363), 1712);
    EXPECT_EQ(getoldperiod(c, 50, 0), 4242);
    EXPECT_EQ(getlogperiod(c, 96, 0), 29024 >> 4);
    EXPECT_EQ(getfrequency(c, 0, 428), 33452u);
    EXPECT_EQ(getfrequency(c, 0, 0), 14317456u);
    // A linear period is split into a table index, period % 768, and an octave shift, period /
    // 768. So 768 reads entry 0 and halves it once, and 4672 reads entry 64 shifted by 6.
    EXPECT_EQ(getfrequency(c, modf_linear, 768), lintab[0] >> 1);
    EXPECT_EQ(lintab[1], 534749u);
    EXPECT_EQ(lintab[767], 267857u);
    EXPECT_EQ(getAmigaPeriod(c, 0, 1234), 1234u);
    EXPECT_EQ(getAmigaPeriod(c, modf_linear, 4672), 14317456u / (lintab[4672 % 768] >> (4672 / 768)));
    EXPECT_EQ(Interpolate(5, 0, 10, 100, 200), 150);
    EXPECT_EQ(Interpolate(3, 3, 3, 7, 9), 7);
}

TEST_F(PeriodTest, LowestLinearPeriodsHaveNoAmigaPeriod) {
    // 14614 is 19 * 768 + 22. One entry further the table value shifted right by 19 is 0, and the
    // period becomes 0 instead of a division by that frequency.
    EXPECT_GT(getAmigaPeriod(c, modf_linear, 14614), 0u);
    EXPECT_EQ(getAmigaPeriod(c, modf_linear, 14615), 0u);
    // 65535 / 768 asks for a shift by 85, which C++ leaves undefined for a 32-bit value, so the
    // result has to be settled before shifting.
    EXPECT_EQ(getAmigaPeriod(c, modf_linear, 65535), 0u);
    EXPECT_EQ(getfrequency(c, modf_linear, 65535), 0u);
}

TEST_F(PeriodTest, LogPeriodsStayInTheTable) {
    // The top half semitone with the highest fine step reaches past the
    // table's end; it reads as the same step one octave up.
    uint16_t top = getlogperiod(c, 23, 255);
    uint16_t wrapped = getlogperiod(c, 23 + 24, 255);
    EXPECT_GT(top, 0);
    EXPECT_EQ(top / 2, wrapped);
    EXPECT_LT(getlogperiod(c, 23, 255), getlogperiod(c, 23, 0));
    EXPECT_EQ(getoldperiod(c, 65535, 8363), 0);  // no shift past 32 bits
}

TEST_F(PeriodTest, FinetuneSearch) {
    ml_load_context lc{};
    // sample_count has to be set before AllocLinear, since the searches below write noteindex for
    // samples 0 and 1.
    lc.module.flags = modf_xm_periods | modf_linear;
    lc.module.sample_count = 2;
    AllocLinear(c, &lc);
    // 8363 Hz lies exactly on the scale, one note above its C-4 without
    // the +128 of a sample's fine value.
    EXPECT_EQ(speed_to_finetune(c, &lc, 8363 * 2, 0), 0);
    EXPECT_EQ(lc.noteindex[0], 1);
    EXPECT_GT(speed_to_finetune(c, &lc, 8400 * 2, 0), 0);
    // A rate above the whole scale ends the search.
    speed_to_finetune(c, &lc, 0xFFFFFFFFu, 1);
    // The search gives up at note 121, and the stored index is the note less 48.
    EXPECT_EQ(lc.noteindex[1], 121 - 48);
    FreeLinear(c, &lc);
    EXPECT_EQ(lc.noteindex, nullptr);
}

class OrderTest : public ContextTest {
protected:
    void SetUp() override {
        ContextTest::SetUp();
        ASSERT_EQ(UniInit(c, &lc), 1);
        // The context keeps a bare pointer to this array, so it is static to outlive SetUp, and
        // TearDown clears the pointer before the context is freed. 254 is skipped and 255 ends the
        // list.
        static uint16_t orders[] = {0, 1, 254, 2, 255, 3};
        lc.origpositions = orders;
        lc.poslookupcnt = 6;
        ASSERT_EQ(AllocPositions(c, &lc, 6), 1);
    }
    void TearDown() override {
        UniCleanup(c, &lc);
        lc.origpositions = nullptr;
        ML_FreeLoadContext(c, &lc);
        ContextTest::TearDown();
    }
    std::string row(uint8_t command, uint8_t value, uint8_t flags) {
        UniReset(c, &lc);
        S3MIT_ProcessCmd(c, &lc, command, value, flags);
        UniNewline(c, &lc);
        uint8_t* t = UniDup(c, &lc);
        std::string r = track_rows(c, t, 1)[0];
        std::free(t);
        return r;
    }
    ml_load_context lc{};
};

TEST_F(OrderTest, PositionsFromTheOrderList) {
    S3MIT_CreateOrders(c, &lc, 0);
    EXPECT_EQ(lc.module.position_count, 3);
    EXPECT_EQ(std::vector<int>(lc.module.positions, lc.module.positions + 3), (std::vector<int>{0, 1, 2}));
    S3MIT_CreateOrders(c, &lc, 1);
    EXPECT_EQ(lc.module.position_count, 4);
    EXPECT_EQ(std::vector<int>(lc.module.positions, lc.module.positions + 4), (std::vector<int>{0, 1, 2, 3}));
    // Each file order maps to the position it became. The skipped 254 at index 2 maps to 2, where
    // the next real order lands, so both indices lead to the same place.
    EXPECT_EQ(std::vector<int>(lc.poslookup, lc.poslookup + 6), (std::vector<int>{0, 1, 2, 2, 3, 3}));
}

TEST_F(OrderTest, EffectLetters) {
    S3MIT_CreateOrders(c, &lc, 0);
    // With flags 1 the pattern break is read as decimal digits, 0x32 giving 32 rather than 50, and
    // panning is doubled and capped, 0x80 giving 255. The jump to order 3 comes out as position 2
    // through poslookup, so the orders must be created first.
    struct tcase {
        uint8_t cmd, val, flags;
        std::string row;
    } cases[] = {
        {1, 5, 1, "s3m_speed 5"},
        {3, 0x32, 1, "pt_d 32"},
        {3, 0x32, 0, "pt_d 50"},
        {2, 3, 1, "pt_b 2"},
        {8, 0x12, 1, "pt_4 18"},
        {8, 0x12, 0, "it_vibrato 18"},
        {10, 0, 1, ""},
        {11, 0x20, 1, "pt_4 0 s3m_volslide 32"},
        {12, 0x20, 0, "it_porta 0 s3m_volslide 32"},
        {17, 0x30, 0, "s3m_retrig 1"},
        {17, 0x30, 1, "s3m_retrig 48"},
        {19, 0x91, 0, "it_special 145"},
        {20, 0x10, 0, "it_tempo_slide 16"},
        {20, 0x10, 1, ""},
        {20, 0x80, 1, "s3m_tempo 128"},
        {24, 0x80, 1, "pt_8 255"},
        {24, 0x40, 1, "pt_8 128"},
        {24, 0xA4, 1, "it_special 145"},
        {24, 0x40, 0, "pt_8 64"},
        {26, 0x10, 0, ""},
        {27, 1, 0, ""},
    };
    for (const tcase& t : cases) EXPECT_EQ(row(t.cmd, t.val, t.flags), t.row) << int(t.cmd) << " " << int(t.val);
    // A jump to the order behind the end marker brings that order in.
    EXPECT_EQ(row(2, 5, 1), "pt_b 3");
    EXPECT_EQ(lc.module.position_count, 4);
}

}  // namespace
