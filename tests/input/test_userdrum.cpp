/*
 * Checks how the records that messages leave per key or program turn into entries of the user
 * banks 64 and 65. A record is looked up or appended in a list kept under c->readmidi; a recompute
 * call then reads it and rebuilds the matching bank element or exclusive group under c->instrum.
 * The tests drive this either with parsed messages or by writing record fields and calling
 * recompute themselves, then look at the banks, the lists and the printed messages. Since the
 * state hangs on the one context c, the order of calls inside a test matters.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/quantity.h"
#include "input/sysex.h"
#include "input/userdrum.h"
#include "instruments/instmap.h"
#include "instruments/instrum.h"
#include "tests/input/test_sysex_support.h"

using namespace sysex_test;

namespace {

class UserDrumTest : public SongReadTest {
protected:
    tone_bank* drumset(int b) { return c->instrum->drumset[b]; }
    tone_bank* tonebank(int b) { return c->instrum->tonebank[b]; }
    // A nonzero dr picks the drum sets, 0 the tone banks. The bank is allocated first because its
    // element is written directly. An earlier name is not released here, so define a slot only
    // once per test.
    void define(int dr, int bank, int prog, const char* name) {
        c->instrum->alloc_instrument_bank(c, dr, bank);
        tone_bank* b = dr ? drumset(bank) : tonebank(bank);
        b->tone[prog].name = safe_strdup(c, name);
    }
    // The events returned in evs are ignored: these tests look only at the state that parsing
    // leaves in c.
    void message(const bytes& m) {
        midi_event evs[SYSEX_EVENT_BUFFER_SIZE];
        parse_sysex_event_multi(c, m.data(), static_cast<int32_t>(m.size()), evs);
    }
    // Keys come out in ascending order whatever order they were added in, so expected lists must
    // be written ascending too.
    static std::vector<int> keys(const alternate_assign* a) {
        std::vector<int> out;
        for (int k = 0; k < 128; k++)
            if (altassign_has_key(a, k)) out.push_back(k);
        return out;
    }
};

TEST_F(UserDrumTest, SongStartGivesBothUserSetsOneEmptyGroup) {
    for (int b : {64, 65}) {
        ASSERT_NE(drumset(b), nullptr);
        const alternate_assign* a = drumset(b)->alternate_assign_list;
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->next, nullptr);
        EXPECT_TRUE(keys(a).empty());
    }
    // The next song starts over: the list is emptied and the groups renewed.
    get_userdrum(c, 64, 36)->assign_group = 2;
    // Puts a filled group ahead of the empty one, so the reset below has something to remove.
    recompute_userdrum_altassign(c, 64, 2);
    readmidi_read_init(c);
    EXPECT_EQ(c->readmidi->userdrum_first, nullptr);
    EXPECT_EQ(drumset(64)->alternate_assign_list->next, nullptr);
}

TEST_F(UserDrumTest, EntriesAreFoundOrAppendedInOrder) {
    user_drum_entry* a = get_userdrum(c, 64, 36);
    user_drum_entry* b = get_userdrum(c, 65, 36);
    EXPECT_NE(a, b);
    // A second lookup with the same bank and key must return the existing entry; the check on
    // userdrum_last below would also fail if it had appended one.
    EXPECT_EQ(get_userdrum(c, 64, 36), a);
    EXPECT_EQ(c->readmidi->userdrum_first, a);
    EXPECT_EQ(c->readmidi->userdrum_last, b);
    EXPECT_EQ(a->next, b);
    // A new entry starts with source set 0 and key 0, which is why a key without messages copies
    // from there.
    EXPECT_EQ(a->source_bank, 0);
    EXPECT_EQ(a->play_note, 0);
    free_userdrum(c);
    EXPECT_EQ(c->readmidi->userdrum_first, nullptr);
    EXPECT_EQ(c->readmidi->userdrum_last, nullptr);
}

TEST_F(UserDrumTest, KeyWithoutMessagesCopiesKeyZeroOfDrumSetZero) {
    define(1, 0, 0, "kick");
    message_capture msgs(c);
    recompute_userdrum(c, 64, 36);
    ASSERT_NE(drumset(64)->tone[36].name, nullptr);
    EXPECT_STREQ(drumset(64)->tone[36].name, "kick");
    // The addresses must differ: with a shared string, releasing one element would leave the other
    // with a dangling name.
    EXPECT_NE(drumset(64)->tone[36].name, drumset(0)->tone[0].name);
    EXPECT_TRUE(msgs.has("User Drumset (0 0 -> 64 36)"));
    EXPECT_EQ(c->readmidi->userdrum_first, static_cast<void*>(get_userdrum(c, 64, 36)));
}

TEST_F(UserDrumTest, SourceSetFallbackAndMissingSet) {
    define(1, 8, 38, "snare8");
    // The two sets name key 38 differently, so the copied name tells which set was the source.
    define(1, 0, 38, "snare0");
    // Source drum set 8, key 38 through the user drum set messages.
    message(gs({0x21, 0x0B, 36, 8}));
    // Both messages carry the key to change (36) and then a value: the first stores source set 8,
    // the second source key 38. Together they give "8 38 -> 64 36".
    message(gs({0x21, 0x0C, 36, 38}));
    message_capture msgs(c);
    recompute_userdrum(c, 64, 36);
    EXPECT_STREQ(drumset(64)->tone[36].name, "snare8");
    EXPECT_TRUE(msgs.has("User Drumset (8 38 -> 64 36)"));

    // Drum set 8 without key 38: drum set 0's key 38.
    std::free(drumset(8)->tone[38].name);
    // A null name is what marks the key as undefined; left dangling, it would still look like a
    // source to copy.
    drumset(8)->tone[38].name = nullptr;
    msgs.clear();
    recompute_userdrum(c, 64, 36);
    EXPECT_STREQ(drumset(64)->tone[36].name, "snare0");
    EXPECT_TRUE(msgs.has("User Drumset (0 38 -> 64 36)"));

    // A source set that does not exist: the key defined before is released.
    get_userdrum(c, 64, 36)->source_bank = 9;
    // Dropping the earlier lines lets the check for an empty capture prove that a failed copy
    // prints nothing.
    msgs.clear();
    recompute_userdrum(c, 64, 36);
    EXPECT_EQ(drumset(64)->tone[36].name, nullptr);
    EXPECT_TRUE(msgs.lines().empty());

    // Message values beyond the banks name nothing.
    get_userdrum(c, 64, 36)->source_bank = 200;
    recompute_userdrum(c, 64, 36);
    EXPECT_EQ(drumset(64)->tone[36].name, nullptr);
    // No expectation follows these two calls with a key of 200 and a bank of 300; they pass by
    // returning normally.
    recompute_userdrum(c, 64, 200);
    recompute_userdrum(c, 300, 36);
}

TEST_F(UserDrumTest, CopyOwnsItsPartsAndKeepsItsInstrumentMarker) {
    define(1, 8, 38, "snare8");
    tone_bank_element& src = drumset(8)->tone[38];
    src.comment = safe_strdup(c, "the snare");
    src.tune_count = 2;
    src.tune_values = static_cast<float*>(safe_malloc(c, 2 * sizeof(float)));
    src.tune_values[0] = 1.5f;
    src.tune_values[1] = -2.0f;
    src.envelope_rate_count = 1;
    src.envelope_rate_sets = static_cast<int32_t**>(safe_malloc(c, sizeof(int32_t*)));
    src.envelope_rate_sets[0] = static_cast<int32_t*>(safe_malloc(c, 6 * sizeof(int32_t)));
    // The values run 0, 10, 20, 30, 40, 50, so the check on index 5 of the copy expects 50.
    for (int i = 0; i < 6; i++) src.envelope_rate_sets[0][i] = i * 10;
    src.tremolo_count = 1;
    src.tremolo_sets = static_cast<quantity_value**>(safe_malloc(c, sizeof(quantity_value*)));
    src.tremolo_sets[0] = static_cast<quantity_value*>(safe_malloc(c, 3 * sizeof(quantity_value)));
    // Gives the elements that the test does not set a known content before they are copied.
    std::memset(static_cast<void*>(src.tremolo_sets[0]), 0, 3 * sizeof(quantity_value));
    src.tremolo_sets[0][1].type = 9;
    src.pan = 20;
    instrument* loaded = reinterpret_cast<instrument*>(&src);  // any pointer the source holds
    src.instrument = loaded;
    // The marker is in the destination before the copy, while the source holds another pointer, so
    // the check below can tell whether it was overwritten.
    drumset(64)->tone[36].instrument = magic_instrument_pending;

    user_drum_entry* e = get_userdrum(c, 64, 36);
    e->source_bank = 8;
    e->source_note = 38;
    recompute_userdrum(c, 64, 36);
    const tone_bank_element& dst = drumset(64)->tone[36];
    EXPECT_EQ(dst.instrument, magic_instrument_pending);
    EXPECT_EQ(dst.pan, 20);
    ASSERT_NE(dst.comment, nullptr);
    EXPECT_NE(dst.comment, src.comment);
    EXPECT_STREQ(dst.comment, "the snare");
    ASSERT_EQ(dst.tune_count, 2);
    EXPECT_NE(dst.tune_values, src.tune_values);
    EXPECT_EQ(dst.tune_values[1], -2.0f);
    ASSERT_EQ(dst.envelope_rate_count, 1);
    EXPECT_NE(dst.envelope_rate_sets, src.envelope_rate_sets);
    // Both levels are compared, because copying only the outer array would still share the inner
    // one.
    EXPECT_NE(dst.envelope_rate_sets[0], src.envelope_rate_sets[0]);
    EXPECT_EQ(dst.envelope_rate_sets[0][5], 50);
    ASSERT_EQ(dst.tremolo_count, 1);
    EXPECT_NE(dst.tremolo_sets[0], src.tremolo_sets[0]);
    EXPECT_EQ(dst.tremolo_sets[0][1].type, 9);

    // Copying again releases the previous copy first (the sanitizer build
    // shows a double free or a leak of the shared parts otherwise).
    recompute_userdrum(c, 64, 36);
    EXPECT_STREQ(drumset(64)->tone[36].comment, "the snare");
    // The pointer is no real instrument, so it is taken out before anything that ends the test
    // could treat it as one.
    src.instrument = nullptr;
}

TEST_F(UserDrumTest, ExclusiveGroupsCollectKeysOfBothBanks) {
    message(gs({0x21, 0x03, 42, 2}));  // bank 64, key 42, group 2
    message(gs({0x21, 0x03, 44, 2}));  // bank 64, key 44, group 2
    message(gs({0x21, 0x13, 46, 2}));  // bank 65, key 46, group 2
    const alternate_assign* g65 = drumset(65)->alternate_assign_list;
    ASSERT_NE(g65, nullptr);
    EXPECT_EQ(keys(g65), (std::vector<int>{42, 44, 46}));
    ASSERT_NE(g65->next, nullptr);
    EXPECT_TRUE(keys(g65->next).empty());

    // Each recompute puts a new group at the head and keeps the older ones. Key 42 gave {42}, then
    // key 44 gave {42, 44}, with the empty group from the song start last. The message for bank 65
    // left this list alone.
    const alternate_assign* g64 = drumset(64)->alternate_assign_list;
    ASSERT_NE(g64, nullptr);
    EXPECT_EQ(keys(g64), (std::vector<int>{42, 44}));
    ASSERT_NE(g64->next, nullptr);
    EXPECT_EQ(keys(g64->next), (std::vector<int>{42}));
    ASSERT_NE(g64->next->next, nullptr);
    EXPECT_TRUE(keys(g64->next->next).empty());
    EXPECT_EQ(g64->next->next->next, nullptr);

    // Group 0 is no group.
    message(gs({0x21, 0x03, 50, 0}));
    // An unchanged head pointer shows that no group was added.
    EXPECT_EQ(drumset(64)->alternate_assign_list, g64);
    EXPECT_EQ(get_userdrum(c, 64, 50)->assign_group, 0);
}

TEST_F(UserDrumTest, ManyKeysShareOneGroup) {
    for (int k = 0; k < 128; k++) get_userdrum(c, 64, k)->assign_group = 7;
    for (int k = 0; k < 128; k++) get_userdrum(c, 65, k)->assign_group = 7;
    // The 256 entries name each key twice, once per bank, but a key counts once in a group, so 128
    // remain.
    recompute_userdrum_altassign(c, 65, 7);
    EXPECT_EQ(keys(drumset(65)->alternate_assign_list).size(), 128u);
}

TEST_F(UserDrumTest, UserInstrumentsCopyProgramZeroOfBankZero) {
    define(0, 0, 0, "piano");
    // Program 5 is defined as well, so a copy that wrongly took the program of the same number
    // would show as "guitar".
    define(0, 0, 5, "guitar");
    message_capture msgs(c);
    recompute_userinst(c, 64, 5);
    ASSERT_NE(tonebank(64), nullptr);
    EXPECT_STREQ(tonebank(64)->tone[5].name, "piano");
    EXPECT_TRUE(msgs.has("User Instrument (0 0 -> 64 5)"));

    user_instrument_entry* e = get_userinst(c, 64, 5);
    EXPECT_EQ(get_userinst(c, 64, 5), e);
    // The lookup returns the stored entry itself, so a change made through it steers the next
    // recompute.
    e->source_program = 5;
    recompute_userinst(c, 64, 5);
    EXPECT_STREQ(tonebank(64)->tone[5].name, "guitar");
    init_userinst(c);
    EXPECT_EQ(c->readmidi->userinst_first, nullptr);
    EXPECT_EQ(c->readmidi->userinst_last, nullptr);
}

}  // namespace
