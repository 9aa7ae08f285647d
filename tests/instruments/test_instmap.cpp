/*
 * Checks the instrument maps, which turn a bank and program into another pair in place, and the
 * alternate-assign groups, sets of keys held in a linked list. A lookup returns 0 for nothing to
 * map, 1 for a match in the bank asked for, and 2 when it turned to bank 0, whether or not an
 * entry was there.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "instruments/instmap.h"
#include "instruments/instrum.h"
#include "tests/support/test_context.h"

using InstMapTest = ContextTest;

TEST_F(InstMapTest, LookupFallsBackToBankZero) {
    int bank = 5, prog = 3;
    EXPECT_EQ(instrument_map(c, INST_NO_MAP, &bank, &prog), 0);
    EXPECT_EQ(instrument_map(c, SC_88_TONE_MAP, &bank, &prog), 2);  // no entry anywhere
    EXPECT_EQ(bank, 5);
    EXPECT_EQ(prog, 3);

    set_instrument_map(c, SC_88_TONE_MAP, 5, 3, 40, 7);
    set_instrument_map(c, SC_88_TONE_MAP, 0, 4, 41, 8);
    EXPECT_EQ(c->instrum->instrument_map(c, SC_88_TONE_MAP, &bank, &prog), 1);
    EXPECT_EQ(bank, 40);
    EXPECT_EQ(prog, 7);

    bank = 9, prog = 4;
    EXPECT_EQ(instrument_map(c, SC_88_TONE_MAP, &bank, &prog), 2);
    EXPECT_EQ(bank, 41);
    EXPECT_EQ(prog, 8);

    bank = 0, prog = 9;
    EXPECT_EQ(instrument_map(c, SC_88_TONE_MAP, &bank, &prog), 0);
    EXPECT_EQ(prog, 9);

    // Another map is untouched; out-of-table requests are ignored.
    bank = 5, prog = 3;
    EXPECT_EQ(instrument_map(c, XG_DRUM_MAP, &bank, &prog), 2);
    EXPECT_EQ(bank, 5);
    // One past the last map, bank 128 and program -1 lie outside the table and must be dropped
    // without a write.
    set_instrument_map(c, NUM_INST_MAP, 0, 0, 1, 1);
    set_instrument_map(c, XG_DRUM_MAP, 128, 0, 1, 1);
    set_instrument_map(c, XG_DRUM_MAP, 0, -1, 1, 1);

    free_instrument_map(c);
    EXPECT_EQ(c->instrum->instrument_maps[SC_88_TONE_MAP][5], nullptr);
    bank = 5, prog = 3;
    EXPECT_EQ(instrument_map(c, SC_88_TONE_MAP, &bank, &prog), 2);
    EXPECT_EQ(bank, 5);
}

namespace {

// argv points into words, a copy that lives until this function returns, so the pointers are good
// only during the call.
alternate_assign* add_words(mldn_struct* c, alternate_assign* list, std::vector<std::string> words) {
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    return add_altassign_string(c, list, argv.data(), static_cast<int>(argv.size()));
}

std::vector<int> keys_of(const alternate_assign* a) {
    std::vector<int> keys;
    for (int k = 0; k < 128; k++)
        if (altassign_has_key(a, k)) keys.push_back(k);
    return keys;
}

std::vector<int> range(int a, int b) {
    std::vector<int> r;
    for (int k = a; k <= b; k++) r.push_back(k);
    return r;
}

}  // namespace

TEST_F(InstMapTest, AltassignWordsMakeKeyRanges) {
    struct Case {
        std::vector<std::string> words;
        std::vector<int> keys;
    };
    // Reversed ends are swapped, a missing end means 0 or 127, and ends past 127 are cut. A word
    // that is no number reads as 0, while 300 adds no key, yet a group is still made.
    const Case cases[] = {
        {{"42", "44", "46"}, {42, 44, 46}},
        {{"50-40"}, range(40, 50)},
        {{"-5"}, range(0, 5)},
        {{"120-200"}, range(120, 127)},
        {{"125-"}, range(125, 127)},
        {{"x"}, {0}},
        {{"300", "99999999999999999999"}, {}},
    };
    for (const auto& tc : cases) {
        alternate_assign* a = add_words(c, nullptr, tc.words);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(keys_of(a), tc.keys) << tc.words[0];
        EXPECT_EQ(a->next, nullptr);
        free_altassign(c, a);
    }
}

TEST_F(InstMapTest, NewerGroupsComeFirstAndClearEmpties) {
    alternate_assign* list = add_words(c, nullptr, {"42", "44", "46"});
    alternate_assign* older = list;
    list = add_words(c, list, {"44", "45"});
    EXPECT_EQ(list->next, older);
    EXPECT_EQ(find_altassign(c, list, 44), list);
    EXPECT_EQ(find_altassign(c, list, 46), older);
    EXPECT_EQ(find_altassign(c, list, 47), nullptr);
    EXPECT_EQ(find_altassign(c, list, 200), nullptr);
    // With no words no group is added and the list comes back unchanged.
    EXPECT_EQ(add_words(c, list, {}), list);

    // The word clear drops the older groups first, so older must not be used from here on. Alone
    // it returns null.
    list = add_words(c, list, {"clear", "10"});
    EXPECT_EQ(keys_of(list), std::vector<int>{10});
    EXPECT_EQ(list->next, nullptr);
    EXPECT_EQ(add_words(c, list, {"clear"}), nullptr);
}
