// UNI tracks: how the writer folds rows and the cursor reads them back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/module_writer.h"
#include "tests/support/test_context.h"
#include "tracker/mloader.h"

namespace {

// The tests write rows into the load context, each closed by UniNewline, take the finished track
// with UniDup, and compare its bytes or read it back through a cursor. A track is a chain of
// groups: the low five bits of a header give the group's length with the header included, the top
// three how often the row repeats after its first time, and a 0 byte ends the track. UniReset
// starts another track in the same context.
class UniTrackTest : public ContextTest {
protected:
    void SetUp() override {
        ContextTest::SetUp();
        ASSERT_EQ(UniInit(c, &lc), 1);
        UniReset(c, &lc);
    }
    void TearDown() override {
        UniCleanup(c, &lc);
        // The copies from UniDup belong to the test, so they are collected in made and freed here,
        // even when an assertion ends a test early.
        for (uint8_t* t : made) std::free(t);
        ContextTest::TearDown();
    }
    // The finished track as bytes.
    std::vector<int> finish() {
        uint8_t* t = UniDup(c, &lc);
        made.push_back(t);
        // Adding up the header lengths leads to the closing 0, which is kept in the result: for E1
        // E1 00 the end is 1 + 1 = 2, and three bytes are returned.
        size_t end = 0;
        while (t[end] != 0) end += t[end] & 0x1F;
        return std::vector<int>(t, t + end + 1);
    }
    std::vector<uint8_t*> made;
    ml_load_context lc{};
    uni_cursor cur{};
};

TEST_F(UniTrackTest, EmptyRowsFoldInGroupsOfEight) {
    for (int i = 0; i < 16; i++) UniNewline(c, &lc);
    // 0xE1 is length 1 with 7 repeats, so eight empty rows. Three bits hold no more, and a 17th
    // row needs a header of its own, 0x01.
    EXPECT_EQ(finish(), (std::vector<int>{0xE1, 0xE1, 0}));
    UniReset(c, &lc);
    for (int i = 0; i < 17; i++) UniNewline(c, &lc);
    EXPECT_EQ(finish(), (std::vector<int>{0xE1, 0xE1, 0x01, 0}));
}

TEST_F(UniTrackTest, RepeatedRowsShareAGroup) {
    for (int i = 0; i < 3; i++) {
        UniNote(c, &lc, 48);
        UniNewline(c, &lc);
    }
    // 0x43 is length 3 with 2 repeats: one stored row, opcode and note 48 (0x30), stands for all
    // three.
    EXPECT_EQ(finish(), (std::vector<int>{0x43, 0x01, 0x30, 0}));
}

TEST_F(UniTrackTest, EffectsAndTheirOperands) {
    UniPTEffect(c, &lc, 0, 0);  // nothing
    UniEffect(c, &lc, op_ult_fine_offset, 0x1234);
    UniEffect(c, &lc, 60, 5);  // no such opcode: nothing
    UniEffect(c, &lc, op_none, 5);
    UniVolEffect(c, &lc, 0, 0);  // nothing
    UniVolEffect(c, &lc, vol_panning, 0x80);
    UniEffect(c, &lc, op_key_off, 9);  // no operand written
    UniNewline(c, &lc);
    // The header counts itself: 1 + 3 + 3 + 1 = 8. Word operands are stored high byte first.
    EXPECT_EQ(finish(), (std::vector<int>{8, op_ult_fine_offset, 0x12, 0x34, op_volume_column, 2, 0x80, op_key_off, 0}));

    UniReset(c, &lc);
    // With this flag an effect 0 with operand 0 is written out instead of dropped.
    lc.module.flags = modf_keep_zero_effects;
    UniPTEffect(c, &lc, 0, 0);
    UniNewline(c, &lc);
    EXPECT_EQ(finish(), (std::vector<int>{3, op_pt_0, 0, 0}));
}

TEST_F(UniTrackTest, CursorFindsRowsAndStopsAtTheirEnds) {
    UniNote(c, &lc, 30);
    UniInstrument(c, &lc, 2);
    UniNewline(c, &lc);
    for (int i = 0; i < 3; i++) UniNewline(c, &lc);
    UniEffect(c, &lc, op_med_speed, 0x0102);
    UniNewline(c, &lc);
    uint8_t* t = UniDup(c, &lc);
    made.push_back(t);
    // Rows 1 to 3 share one group, so finding row 4 means counting repeats, not headers. The "-"
    // marks a row past the end.
    EXPECT_EQ(track_rows(c, t, 6),
              (std::vector<std::string>{"note 30 instrument 2", "", "", "", "med_speed 1 2", "-"}));

    UniSetRow(c, &cur, UniFindRow(c, t, 0));
    EXPECT_EQ(UniGetByte(c, &cur), op_note);
    // The opcode has already been read; this steps over its operand to the next opcode.
    UniSkipOpcode(c, &cur, op_note);
    EXPECT_EQ(UniGetByte(c, &cur), op_instrument);
    EXPECT_EQ(UniGetByte(c, &cur), 2);
    EXPECT_EQ(UniGetByte(c, &cur), 0);  // past the row's end
    EXPECT_EQ(UniGetByte(c, &cur), 0);
    UniSetRow(c, &cur, UniFindRow(c, t, 4));
    EXPECT_EQ(UniGetByte(c, &cur), op_med_speed);
    EXPECT_EQ(UniGetWord(c, &cur), 0x0102);
    UniSetRow(c, &cur, nullptr);
    EXPECT_EQ(UniGetWord(c, &cur), 0);
    EXPECT_EQ(UniFindRow(c, t, 5), nullptr);
    EXPECT_EQ(UniFindRow(c, nullptr, 0), nullptr);
}

TEST_F(UniTrackTest, BrokenTracksStayInside) {
    // A group header of length 0 would never advance.
    uint8_t stuck[] = {0x20, 0x20, 0};
    EXPECT_EQ(UniFindRow(c, stuck, 3), nullptr);
    // The lengths 2 and 1 plus the closing 0 fill the four bytes exactly.
    uint8_t ok[] = {0x02, 1, 0x21, 0};
    EXPECT_EQ(UniCheckTrack(ok, sizeof ok), 1);
    // The header claims 31 bytes where only three exist.
    uint8_t runs_off[] = {0x1F, 1, 2};
    EXPECT_EQ(UniCheckTrack(runs_off, sizeof runs_off), 0);
    // A row too long for its header is cut, so later rows stay readable.
    for (int i = 0; i < 12; i++) UniEffect(c, &lc, op_med_speed, 0x0101);
    // Twelve effects of 3 bytes and the header make 37 bytes, more than the 31 that five bits can
    // hold.
    UniNewline(c, &lc);
    UniNote(c, &lc, 5);
    UniNewline(c, &lc);
    uint8_t* t = UniDup(c, &lc);
    made.push_back(t);
    EXPECT_EQ(track_rows(c, t, 2)[1], "note 5");
}

}  // namespace
