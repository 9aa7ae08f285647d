/*
 * Checks the state of a new instrument module, where only bank 0 exists, and the marker values
 * that share the instrument pointer type.
 */
#include <gtest/gtest.h>

#include "instruments/instrum.h"
#include "tests/support/test_context.h"

using BankTest = ContextTest;

TEST_F(BankTest, FreshModuleHasEmptyBuiltinBanks) {
    instrum_module* m = c->instrum;
    ASSERT_EQ(m->tonebank[0], &m->builtin_tonebank);
    ASSERT_EQ(m->drumset[0], &m->builtin_drumset);
    // Slot 0 points at storage inside the module, so the search for unallocated banks starts at 1.
    for (int i = 1; i < MAX_BANKS; i++) {
        EXPECT_EQ(m->tonebank[i], nullptr);
        EXPECT_EQ(m->drumset[i], nullptr);
    }
    for (const auto& e : m->tonebank[0]->tone) {
        EXPECT_EQ(e.name, nullptr);
        EXPECT_EQ(e.instrument, nullptr);
    }
    EXPECT_EQ(m->default_instrument, nullptr);
    EXPECT_EQ(m->progbase, 0);
    EXPECT_STREQ(m->sample_importers[0].extension, "wav");
    EXPECT_STREQ(m->sample_importers[1].extension, "aiff");
    EXPECT_EQ(m->sample_importers[2].extension, nullptr);

    // Allocating bank 0 again must keep the built-in storage in place, not swap in a new block.
    m->alloc_instrument_bank(c, 0, 0);
    m->alloc_instrument_bank(c, 1, 0);
    EXPECT_EQ(m->tonebank[0], &m->builtin_tonebank);
    EXPECT_EQ(m->drumset[0], &m->builtin_drumset);
}

TEST_F(BankTest, MarkersAreDistinctFromPointers) {
    EXPECT_TRUE(is_magic_instrument(magic_instrument_pending));
    EXPECT_TRUE(is_magic_instrument(magic_instrument_error));
    // Null is not a marker, so code that dereferences an instrument has to check for both.
    EXPECT_FALSE(is_magic_instrument(nullptr));
    EXPECT_EQ(reinterpret_cast<intptr_t>(magic_instrument_pending), -1);
    EXPECT_EQ(reinterpret_cast<intptr_t>(magic_instrument_error), -2);
}
