/*
 * Feeds hand-built System Exclusive messages to the two parsers and to the track reader's
 * read_sysex_event, and compares the events, messages and stored state that come out. One parser
 * makes at most one event from a message, the other a run of events. Some messages produce no
 * event and instead write straight into the rhythm parts, the user drums, the channels or the
 * effect status, so several tests expect an empty result and then inspect that state. State builds
 * up inside a test, because the fixture resets it only in SetUp, so the order of calls within a
 * test matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/url.h"
#include "input/effect_status.h"
#include "input/sysex.h"
#include "input/userdrum.h"
#include "synth/playmidi.h"
#include "synth/reverb.h"
#include "tests/input/test_sysex_support.h"

using namespace sysex_test;

namespace {

// Both helpers turn a parser's output into plain tuples, so that a mismatch prints as type,
// channel, a and b. The message length is passed apart from the data, which lets a test cut a
// message short at any byte.
class SysexTest : public SongReadTest {
protected:
    // A zero return becomes an empty vector, so "no event" compares with {} just as it does for
    // multi. The parser leaves the time at 0, since placing the event at a tick is the reader's
    // task.
    std::vector<ev_tuple> single(const bytes& m) {
        midi_event ev{};
        if (!parse_sysex_event(c, m.data(), static_cast<int32_t>(m.size()), &ev)) return {};
        EXPECT_EQ(ev.time, 0);
        return {T(ev)};
    }
    std::vector<ev_tuple> multi(const bytes& m) {
        // The parser is told no capacity, so the array must have exactly the size it assumes; a
        // smaller one would be overrun by a message that fills the buffer.
        midi_event evs[SYSEX_EVENT_BUFFER_SIZE];
        int n = parse_sysex_event_multi(c, m.data(), static_cast<int32_t>(m.size()), evs);
        std::vector<ev_tuple> out;
        for (int i = 0; i < n; i++) out.push_back(T(evs[i]));
        return out;
    }
};

// One row of the table: a message goes to both parsers, and a row also states when a parser must
// stay silent. Most messages belong to one parser alone, so one of the two lists is usually empty.
struct parse_case {
    const char* what;
    bytes message;
    // Stored as smf_port before parsing. It moves many channels up by 16 for each port: block 0 is
    // part 9, and on port 1 it becomes channel 25.
    int port;
    std::vector<ev_tuple> single;
    std::vector<ev_tuple> multi;
};

// Messages with the events each parser must make from them.
TEST_F(SysexTest, MessageTable) {
    // Events of these two types carry the value in a and an sx_ code naming the parameter in b.
    // For parameters that belong to no part, the channel field tells groups apart instead, as with
    // 0 for GS reverb and 2 for GS insertion.
    const int GS = ME_SYSEX_GS_LSB, XG = ME_SYSEX_XG_LSB;
    // Wide values are split with the low byte in a: GS volume 64 becomes 64 * 65535 / 127 = 33025
    // = 0x8101, hence 0x01 and 0x81. Bend ranges are centred on 0x40, so 0x4C means 12. In the
    // channel temperament rows the mask 0x03 picks two channels; a fifth byte of 0x04 moves it up
    // 16 bits to channels 16 and 17, and 0x08 would move it 32 bits, past the last channel, so
    // nothing comes out. The b field there is 1 for a 0x7F message and 0 for 0x7E.
    const std::vector<parse_case> cases = {
        {"GS reset", {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}, 0, {{ME_RESET, 0, 2, 0}}, {}},
        {"GS reset, wrong checksum", {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x42, 0xF7}, 0, {}, {}},
        {"GS data set without F7, checksum last", {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0x00}, 0,
         {{ME_RESET, 0, 2, 0}}, {}},
        {"GS data set without F7, wrong checksum", {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0x05}, 0,
         {}, {}},
        {"rhythm part, block 5", gs({0x40, 0x15, 0x15, 1}), 0, {{ME_DRUMPART, 4, 1, 0}}, {}},
        {"rhythm part, block 0", gs({0x40, 0x10, 0x15, 1}), 0, {{ME_DRUMPART, 9, 1, 0}}, {}},
        {"rhythm part, port B", gs({0x50, 0x10, 0x15, 1}), 0, {{ME_DRUMPART, 25, 1, 0}}, {}},
        {"rhythm part, track port 1", gs({0x40, 0x10, 0x15, 1}), 1, {{ME_DRUMPART, 25, 1, 0}}, {}},
        {"port B beyond the channels", gs({0x50, 0x10, 0x15, 1}), 1, {}, {}},
        {"key shift", gs({0x40, 0x11, 0x16, 0x46}), 0, {{ME_KEYSHIFT, 0, 0x46, 0}}, {}},
        {"GS master volume 127", gs({0x40, 0x00, 0x04, 127}), 0, {{ME_MASTER_VOLUME, 0, 0xFF, 0xFF}}, {}},
        {"GS master volume 64", gs({0x40, 0x00, 0x04, 64}), 0, {{ME_MASTER_VOLUME, 0, 0x01, 0x81}}, {}},
        {"GS system reset address 00 00 7F", gs({0x00, 0x00, 0x7F, 0}), 0, {{ME_RESET, 0, 2, 0}}, {}},
        {"XG system on", {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}, 0, {{ME_RESET, 0, 3, 0}}, {}},
        {"GM on", {0x7E, 0x7F, 0x09, 0x01, 0xF7}, 0, {{ME_RESET, 0, 1, 0}}, {}},
        {"GM off", {0x7E, 0x7F, 0x09, 0x00, 0xF7}, 0, {{ME_RESET, 0, 0, 0}}, {}},
        {"universal master volume max", {0x7F, 0x7F, 0x04, 0x01, 0x7F, 0x7F, 0xF7}, 0,
         {{ME_MASTER_VOLUME, 0, 0xFF, 0xFF}}, {}},
        {"universal master volume min", {0x7F, 0x7F, 0x04, 0x01, 0x00, 0x00, 0xF7}, 0,
         {{ME_MASTER_VOLUME, 0, 3, 0}}, {}},
        {"universal master volume to one device", {0x7F, 0x05, 0x04, 0x01, 0x7F, 0x7F, 0xF7}, 1,
         {{ME_MAINVOLUME, 21, 127, 0}}, {}},
        {"universal master volume, short", {0x7F, 0x7F, 0x04, 0x01, 0x7F}, 0, {}, {}},
        {"temperament key", {0x7F, 0x7F, 0x08, 0x0A, 0x05, 0x04, 0xF7}, 0, {{ME_TEMPER_KEYSIG, 0, 5, 1}}, {}},
        {"temperament key, short", {0x7E, 0x7F, 0x08, 0x0A, 0x05}, 0, {}, {}},

        {"XG part mono", {0x43, 0x10, 0x4C, 0x08, 0x03, 0x05, 0x00, 0xF7}, 0, {}, {{ME_MONO, 3, 0, 0}}},
        {"XG part poly", {0x43, 0x10, 0x4C, 0x08, 0x03, 0x05, 0x01, 0xF7}, 0, {}, {{ME_POLY, 3, 1, 0}}},
        {"XG part above 31", {0x43, 0x10, 0x4C, 0x08, 0x28, 0x05, 0x00, 0xF7}, 0, {}, {}},
        {"XG random pan", {0x43, 0x10, 0x4C, 0x08, 0x02, 0x0E, 0x00, 0xF7}, 0, {}, {{ME_RANDOM_PAN, 2, 0, 0}}},
        {"XG bend range", {0x43, 0x10, 0x4C, 0x08, 0x02, 0x23, 0x42, 0xF7}, 0, {},
         {{ME_RPN_MSB, 2, 0, 0}, {ME_RPN_LSB, 2, 0, 0}, {ME_DATA_ENTRY_MSB, 2, 2, 0}}},
        {"XG reverb return", {0x43, 0x10, 0x4C, 0x02, 0x01, 0x0C, 0x40, 0xF7}, 0, {},
         {{XG, 1, 0x40, sx_xg_reverb_return}}},
        {"XG chorus return", {0x43, 0x10, 0x4C, 0x02, 0x01, 0x2C, 0x50, 0xF7}, 0, {},
         {{XG, 1, 0x50, sx_xg_chorus_return}}},
        {"XG bulk part 1 bank and program", xg_bulk(0x29, 0x08, 0x01, 0x01, {0x10, 0x20, 0x30}), 0, {},
         {{ME_TONE_BANK_MSB, 1, 0x10, 0}, {ME_TONE_BANK_LSB, 1, 0x20, 0}, {ME_PROGRAM, 1, 0x30, 0}}},
        {"XG bulk rx channel", xg_bulk(0x3F, 0x08, 0x04, 0x04, {0x05}), 0, {},
         {{XG, 4, 5, sx_xg_rx_channel}}},
        {"XG bulk of another count", xg_bulk(0x10, 0x08, 0x01, 0x01, {0x10}), 0, {}, {}},
        {"XG bulk part above 31", xg_bulk(0x29, 0x08, 0x40, 0x01, {0x10, 0x20}), 0, {}, {}},

        {"GS bank and program", gs({0x40, 0x12, 0x00, 0x08, 0x05}), 0, {},
         {{ME_TONE_BANK_MSB, 1, 8, 0}, {ME_PROGRAM, 1, 5, 0}}},
        {"GS rx channel off", gs({0x40, 0x10, 0x02, 0x0A}), 0, {}, {{GS, 9, 0x80, sx_rx_channel}}},
        {"GS rx channel on port 1", gs({0x40, 0x10, 0x02, 0x03}), 1, {}, {{GS, 25, 19, sx_rx_channel}}},
        {"GS rx channel, port B on port 1", gs({0x50, 0x10, 0x02, 0x03}), 1, {}, {{GS, 9, 3, sx_rx_channel}}},
        {"GS mono", gs({0x40, 0x11, 0x13, 0x00}), 0, {}, {{ME_MONO, 0, 0, 0}}},
        {"GS assign mode", gs({0x40, 0x11, 0x14, 0x02}), 0, {}, {{GS, 0, 2, sx_assign_mode}}},
        {"GS pan random", gs({0x40, 0x11, 0x1C, 0x00}), 0, {}, {{ME_RANDOM_PAN, 0, 0, 0}}},
        {"GS delay send, port B", gs({0x50, 0x11, 0x2C, 0x20}), 0, {}, {{ME_CELESTE_EFFECT, 16, 0x20, 0}}},
        {"GS vibrato delay", gs({0x40, 0x11, 0x37, 0x50}), 0, {},
         {{ME_NRPN_MSB, 0, 1, 0}, {ME_NRPN_LSB, 0, 0x0A, 0}, {ME_DATA_ENTRY_MSB, 0, 0x50, 0}}},
        {"GS fine tune", gs({0x40, 0x11, 0x2A, 0x40, 0x00}), 0, {},
         {{ME_NRPN_MSB, 0, 0, 0}, {ME_NRPN_LSB, 0, 1, 0}, {ME_DATA_ENTRY_MSB, 0, 0x40, 0},
          {ME_DATA_ENTRY_LSB, 0, 0, 0}}},
        {"GS bend range", gs({0x40, 0x21, 0x10, 0x4C}), 0, {},
         {{ME_RPN_MSB, 0, 0, 0}, {ME_RPN_LSB, 0, 0, 0}, {ME_DATA_ENTRY_MSB, 0, 12, 0}}},
        {"GS reverb macro", gs({0x40, 0x01, 0x30, 0x04}), 0, {}, {{GS, 0, 4, sx_reverb_macro}}},
        {"GS reverb pre-delay", gs({0x40, 0x01, 0x37, 0x10}), 0, {}, {{GS, 0, 0x10, sx_reverb_pre_delay_time}}},
        {"GS chorus send to delay", gs({0x40, 0x01, 0x40, 0x10}), 0, {}, {{GS, 0, 0x10, sx_chorus_send_delay}}},
        {"GS delay send to reverb", gs({0x40, 0x01, 0x5A, 0x10}), 0, {}, {{GS, 0, 0x10, sx_delay_send_reverb}}},
        {"GS reserved reverb address", gs({0x40, 0x01, 0x36, 0x10}), 0, {}, {}},
        {"GS EQ high gain", gs({0x40, 0x02, 0x03, 0x48}), 0, {}, {{GS, 1, 0x48, sx_eq_high_gain}}},
        {"GS insertion type", gs({0x40, 0x03, 0x00, 0x01, 0x11}), 0, {},
         {{GS, 2, 0x01, sx_ieffect_type_msb}, {GS, 2, 0x11, sx_ieffect_type_lsb}}},
        {"GS insertion parameter 20", gs({0x40, 0x03, 0x16, 0x60}), 0, {}, {{GS, 2, 0x60, 60}}},
        {"GS insertion send EQ", gs({0x40, 0x03, 0x1F, 0x00}), 0, {}, {{GS, 2, 0, sx_ieffect_send_eq_switch}}},
        {"GS tone map number 0", gs({0x40, 0x41, 0x00, 0x00}), 0, {}, {{ME_TONE_BANK_LSB, 0, 0, 0}}},
        {"GS tone map number", gs({0x40, 0x41, 0x00, 0x02}), 0, {}, {{ME_TONE_BANK_LSB, 0, 2, 0}}},
        {"GS part EQ, block A", gs({0x40, 0x4A, 0x20, 0x01}), 0, {}, {{GS, 10, 1, sx_part_eq_switch}}},
        {"GS port select A", gs({0x00, 0x01, 0x03, 0x01}), 0, {}, {{GS, 2, 1, sx_port_select}}},
        {"GS port select B", gs({0x00, 0x01, 0x13, 0x01}), 0, {}, {{GS, 18, 1, sx_port_select}}},
        {"GS unknown part middle byte", gs({0x40, 0x05, 0x00, 0x01}), 0, {}, {}},
        {"GS drum pan", gs({0x41, 0x04, 0x24, 0x40}), 0, {},
         {{ME_NRPN_MSB, 9, 0x1C, 0}, {ME_NRPN_LSB, 9, 0x24, 0}, {ME_DATA_ENTRY_MSB, 9, 0x40, 1}}},
        {"GS drum note above 127", gs({0x41, 0x04, 0x90, 0x40}), 0, {}, {}},
        {"GS drum map 3", gs({0x41, 0x24, 0x24, 0x40}), 0, {}, {}},
        {"GS user drum play note", gs({0x21, 0x01, 0x24, 0x26}), 0, {},
         {{ME_NRPN_MSB, 9, 0x18, 0}, {ME_NRPN_LSB, 9, 0x24, 0}, {ME_DATA_ENTRY_MSB, 9, 0x26, 1}}},
        {"GS user drum source", gs({0x21, 0x0B, 0x24, 0x08}), 0, {}, {}},

        {"single note tuning, two keys",
         {0x7F, 0x7F, 0x08, 0x02, 0x03, 0x02, 60, 61, 1, 2, 62, 63, 3, 4, 0xF7}, 0, {},
         {{ME_SINGLE_NOTE_TUNING, 0, 3, 0},
          {ME_SINGLE_NOTE_TUNING, 1, 60, 61},
          {ME_SINGLE_NOTE_TUNING, 2, 1, 2},
          {ME_SINGLE_NOTE_TUNING, 1, 62, 63},
          {ME_SINGLE_NOTE_TUNING, 2, 3, 4}}},
        {"single note tuning, fewer keys than counted", {0x7F, 0x7F, 0x08, 0x02, 0x03, 0x05, 60, 61, 1, 2, 62}, 0,
         {},
         {{ME_SINGLE_NOTE_TUNING, 0, 3, 0}, {ME_SINGLE_NOTE_TUNING, 1, 60, 61}, {ME_SINGLE_NOTE_TUNING, 2, 1, 2}}},
        {"temperament for channels 0 and 1", {0x7E, 0x10, 0x08, 0x0B, 0x00, 0x00, 0x03, 0x05, 0xF7}, 0, {},
         {{ME_TEMPER_TYPE, 0, 5, 0}, {ME_TEMPER_TYPE, 1, 5, 0}}},
        {"temperament, channels 16 and 17", {0x7F, 0x10, 0x08, 0x0B, 0x04, 0x00, 0x03, 0x02, 0xF7}, 0, {},
         {{ME_TEMPER_TYPE, 16, 2, 1}, {ME_TEMPER_TYPE, 17, 2, 1}}},
        {"temperament, shift beyond 32 bits", {0x7F, 0x10, 0x08, 0x0B, 0x08, 0x00, 0x03, 0x02, 0xF7}, 0, {}, {}},
        {"master temperament", {0x7E, 0x7F, 0x08, 0x0B, 0x00, 0x00, 0x03, 0x05, 0xF7}, 0, {},
         {{ME_MASTER_TEMPER_TYPE, 0, 5, 0}}},
        {"temperament, short", {0x7E, 0x10, 0x08, 0x0B, 0x00, 0x00, 0x03}, 0, {}, {}},
        {"bulk tuning dump, short", {0x7E, 0x7F, 0x08, 0x01, 0x00, 0x41, 0x42, 0xF7}, 0, {}, {}},
        {"unknown manufacturer", {0x42, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}, 0, {}, {}},
        {"empty tail", {0x41}, 0, {}, {}},
    };
    // Each row starts from freshly reset song state, because messages such as the rhythm-part ones
    // leave changes behind that would steer later rows. The port is set after the reset so that
    // the row's own value is in force.
    for (const parse_case& k : cases) {
        SCOPED_TRACE(k.what);
        readmidi_read_init(c);
        c->readmidi->smf_port = k.port;
        EXPECT_EQ(single(k.message), k.single);
        // Runs on the state left by the single parser. Rhythm-part rows expect nothing here
        // although the multi parser does act on them: it records the part in gs_rhythm_part, which
        // RhythmPartsAndDrumSetup checks.
        EXPECT_EQ(multi(k.message), k.multi);
    }
}

TEST_F(SysexTest, ChecksumErrorAndUnsupportedMessages) {
    message_capture msgs(c);
    // The second argument of gs shifts the checksum by one, so the address and data are right and
    // the sum alone makes the message fail.
    EXPECT_TRUE(multi(gs({0x40, 0x00, 0x7F, 0x00}, 1)).empty());
    EXPECT_TRUE(msgs.has("GS SysEx: Checksum Error."));
    msgs.clear();
    multi(gs({0x40, 0x01, 0x36, 0x10}));
    // Address 40 01 36 is skipped without a word, unlike the unsupported address below, which is
    // reported.
    EXPECT_TRUE(msgs.lines().empty());
    multi(gs({0x40, 0x01, 0x41, 0x10}));
    // The listed values run up to the byte before F7 and so include the checksum. 0x40 + 0x01 +
    // 0x41 + 0x10 = 146, 146 % 128 = 18, and 128 - 18 = 110 = 0x6E.
    EXPECT_TRUE(msgs.has("Unsupported GS SysEx. (ADDR:40 01 41 VAL:10 6E)"));
    msgs.clear();
    multi({0x43, 0x10, 0x4C, 0x08, 0x03, 0x60, 0x01, 0xF7});
    EXPECT_TRUE(msgs.has("Unsupported XG SysEx. (ADDR:08 03 60 VAL:01)"));
    multi(xg_bulk(0x29, 0x08, 0x02, 0x50, {0x11}));
    // The bulk form prints just the data byte and not the trailing checksum, because the values
    // are reported address by address.
    EXPECT_TRUE(msgs.has("Unsupported XG Bulk Dump SysEx. (ADDR:08 02 50 VAL:11)"));
    msgs.clear();
    single({0x7E, 0x7F, 0x09, 0x01, 0xF7});
    EXPECT_TRUE(msgs.has("SysEx: GM System Enable"));
}

// Tuning bytes are centred on 0x40, one cent per step, and the result is kept in a byte of the
// event, so negative cents appear in two's complement. Each note gives one event, with the note
// number in a, and one message line.
TEST_F(SysexTest, ScaleTuningFromGsAndXg) {
    message_capture msgs(c);
    auto evs = multi(gs({0x40, 0x11, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40}));
    ASSERT_EQ(evs.size(), 12u);
    for (int j = 0; j < 12; j++) EXPECT_EQ(evs[j], ev_tuple(ME_SCALE_TUNING, 0, j, 0));
    EXPECT_EQ(msgs.lines().size(), 12u);
    EXPECT_TRUE(msgs.has("Scale Tuning C# (CH:0 0 cent)"));

    // A short message tunes only the notes it holds.
    evs = multi(gs({0x40, 0x11, 0x40, 0x30, 0x50, 0x40}));
    // Three data bytes give three events: the checksum that follows them must not be taken for a
    // fourth note. 0x30 - 0x40 = -16, stored as 0xF0, and 0x50 gives +16.
    ASSERT_EQ(evs.size(), 3u);
    EXPECT_EQ(evs[0], ev_tuple(ME_SCALE_TUNING, 0, 0, 0xF0));
    EXPECT_EQ(evs[1], ev_tuple(ME_SCALE_TUNING, 0, 1, 16));

    msgs.clear();
    // The address selects the first note: 0x4B is note 10 (A#), so the second byte lands on note
    // 11. 0x3C - 0x40 = -4, stored as 0xFC.
    evs = multi(xg_bulk(0x29, 0x08, 0x05, 0x4B, {0x3C, 0x44}));
    ASSERT_EQ(evs.size(), 2u);
    EXPECT_EQ(evs[0], ev_tuple(ME_SCALE_TUNING, 5, 10, 0xFC));
    EXPECT_EQ(evs[1], ev_tuple(ME_SCALE_TUNING, 5, 11, 4));
    EXPECT_TRUE(msgs.has("Scale Tuning A# (CH:5 -4 cent)"));
}

TEST_F(SysexTest, XgBulkDumpsSetStateDirectly) {
    message_capture msgs(c);
    // Start from the opposite value, so that the next check proves the message changed it.
    c->playmidi->channel[3].mono = 0;
    EXPECT_TRUE(multi(xg_bulk(0x29, 0x08, 0x03, 0x05, {0x00})).empty());
    // The sense is inverted: data 0 means mono and sets the flag, data 1 means poly and clears it.
    // The plain parameter change for the same address makes an ME_MONO or ME_POLY event instead,
    // as the table shows.
    EXPECT_EQ(c->playmidi->channel[3].mono, 1);
    multi(xg_bulk(0x29, 0x08, 0x03, 0x05, {0x01}));
    EXPECT_EQ(c->playmidi->channel[3].mono, 0);

    EXPECT_TRUE(multi(xg_bulk(0x10, 0x02, 0x01, 0x0C, {0x50})).empty());
    EXPECT_EQ(c->reverb->reverb_status.level, 0x50);
    // The level and its ratio to 127 are kept side by side, so both have to be updated by the same
    // message.
    EXPECT_DOUBLE_EQ(c->reverb->reverb_status.level_ratio, 0x50 / 127.0);
    EXPECT_TRUE(msgs.has("Reverb Level (80)"));
    // Two data bytes fill consecutive addresses. The first, 2B, is unsupported and reported, yet
    // the dump carries on to 2C, where 0x22 = 34 becomes the chorus level.
    multi(xg_bulk(0x10, 0x02, 0x01, 0x2B, {0x11, 0x22}));
    EXPECT_EQ(c->reverb->chorus_status.level, 0x22);
    EXPECT_DOUBLE_EQ(c->reverb->chorus_status.level_ratio, 0x22 / 127.0);
    EXPECT_TRUE(msgs.has("Unsupported XG Bulk Dump SysEx. (ADDR:02 01 2B VAL:11)"));
    EXPECT_TRUE(msgs.has("Chorus Level (34)"));
}

TEST_F(SysexTest, RhythmPartsAndDrumSetup) {
    // Map 2 on channel 0, then a map-2 drum setup goes there.
    EXPECT_TRUE(multi(gs({0x40, 0x11, 0x15, 0x02})).empty());
    // gs_rhythm_part is indexed by map number less one. Block 1 is part 0, so map 2 now belongs to
    // channel 0, and the drum setup below takes its channel from this entry rather than from its
    // own address.
    EXPECT_EQ(c->readmidi->gs_rhythm_part[1], 0);
    EXPECT_EQ(multi(gs({0x41, 0x14, 0x24, 0x40})),
              (std::vector<ev_tuple>{{ME_NRPN_MSB, 0, 0x1C, 0}, {ME_NRPN_LSB, 0, 0x24, 0}, {ME_DATA_ENTRY_MSB, 0, 0x40, 1}}));

    // Values other than the two maps, and channels beyond the 32, leave
    // the rhythm parts alone.
    multi(gs({0x40, 0x12, 0x15, 0x03}));
    multi(gs({0x40, 0x12, 0x15, 0x00}));
    c->readmidi->smf_port = 2;
    // Block 2 is part 1, and port 2 adds 32, which gives channel 33. That is past the last
    // channel, so even the valid map value 1 changes nothing.
    multi(gs({0x40, 0x12, 0x15, 0x01}));
    EXPECT_EQ(c->readmidi->gs_rhythm_part[0], 9);
    EXPECT_EQ(c->readmidi->gs_rhythm_part[1], 0);
    // The port-B form names port 1 whatever the track's port.
    multi(gs({0x50, 0x12, 0x15, 0x01}));
    // Part 1 plus 16 for port B is 17; the smf_port of 2 set above plays no role here.
    EXPECT_EQ(c->readmidi->gs_rhythm_part[0], 17);
}

TEST_F(SysexTest, RxNoteOffSetsTheDrumPartAtOnce) {
    message_capture msgs(c);
    // The entry must be absent at first, because the test shows that the message itself creates
    // it.
    ASSERT_EQ(c->playmidi->channel[9].drums[38], nullptr);
    EXPECT_TRUE(multi(gs({0x41, 0x07, 38, 0x01})).empty());
    // This has to be an ASSERT, since the next line dereferences the entry.
    ASSERT_NE(c->playmidi->channel[9].drums[38], nullptr);
    EXPECT_EQ(c->playmidi->channel[9].drums[38]->rx_note_off, 1);
    EXPECT_TRUE(msgs.has("Rx. Note Off (CH:9 NOTE:38 VAL:1)"));
    // The user drum form stores it in the entry as well.
    multi(gs({0x21, 0x17, 40, 0x01}));
    // The high digit of 0x17 selects the user set, here bank 65, and the low digit is the
    // parameter. The same message also updates the drum of channel 9.
    EXPECT_EQ(get_userdrum(c, 65, 40)->rx_note_off, 1);
    EXPECT_EQ(c->playmidi->channel[9].drums[40]->rx_note_off, 1);
}

// Each row pairs a parameter number with the entry field it must reach, using a pointer to member
// so that one loop can check fields of different names.
TEST_F(SysexTest, UserDrumParametersFillTheEntry) {
    const struct {
        int p, v;
        uint8_t user_drum_entry::*field;
    } params[] = {
        {1, 38, &user_drum_entry::play_note},   {2, 100, &user_drum_entry::level},
        {4, 20, &user_drum_entry::pan},         {5, 30, &user_drum_entry::reverb_send},
        {6, 40, &user_drum_entry::chorus_send}, {8, 1, &user_drum_entry::rx_note_on},
        {9, 50, &user_drum_entry::delay_send},  {10, 7, &user_drum_entry::parameter_10},
        {11, 8, &user_drum_entry::source_bank}, {12, 39, &user_drum_entry::source_note},
    };
    // All messages go to the same note before anything is read back, so this also shows that a
    // later parameter keeps the values set by earlier ones in the one entry.
    for (const auto& p : params) multi(gs({0x21, 0x10 | p.p, 36, p.v}));
    user_drum_entry* e = get_userdrum(c, 65, 36);
    for (const auto& p : params) EXPECT_EQ(e->*(p.field), p.v) << "parameter " << p.p;
    EXPECT_EQ(e->bank, 65);
    EXPECT_EQ(e->note, 36);
    // Parameter 0 is unsupported and makes no entry.
    multi(gs({0x21, 0x00, 50, 1}));
    // The list is walked directly rather than queried through get_userdrum, so the check depends
    // on nothing the lookup itself might do.
    for (void* p = c->readmidi->userdrum_first; p != nullptr; p = static_cast<user_drum_entry*>(p)->next)
        EXPECT_NE(static_cast<user_drum_entry*>(p)->note, 50);
}

TEST_F(SysexTest, BulkTuningDumpAndTheBufferLimit) {
    bytes dump{0x7E, 0x7F, 0x08, 0x01, 0x05};
    // The sixteen name bytes have to be present for the key data to begin at byte 21, but they
    // give no events.
    for (int i = 0; i < 16; i++) dump.push_back('a');
    for (int k = 0; k < 128; k++) {
        dump.push_back(static_cast<uint8_t>(k));
        dump.push_back(0x10);
        dump.push_back(0x20);
    }
    dump.push_back(0x00);
    dump.push_back(0xF7);
    auto evs = multi(dump);
    // One event for the program and two for each of the 128 keys: 1 + 2 * 128 = 257. Key k
    // therefore starts at index 1 + 2k, which puts key 127 at 255.
    ASSERT_EQ(evs.size(), 257u);
    EXPECT_EQ(evs[0], ev_tuple(ME_BULK_TUNING_DUMP, 0, 5, 0));
    EXPECT_EQ(evs[1], ev_tuple(ME_BULK_TUNING_DUMP, 1, 0, 0));
    EXPECT_EQ(evs[2], ev_tuple(ME_BULK_TUNING_DUMP, 2, 0x10, 0x20));
    EXPECT_EQ(evs[255], ev_tuple(ME_BULK_TUNING_DUMP, 1, 127, 127));

    // One byte short of the last key: nothing is read.
    dump.resize(21 + 3 * 128 - 1);
    // The keys end at 21 + 3 * 128 = 405 bytes and the dump now has 404. The length is checked up
    // front, so not even the program event or the complete keys come out.
    EXPECT_TRUE(multi(dump).empty());

    // A single-note change that counts 200 keys fills the buffer and stops.
    bytes many{0x7F, 0x7F, 0x08, 0x02, 0x00, 200};
    // The mask keeps every byte a valid seven-bit data byte, so the buffer limit is what ends the
    // parsing and not a stray status byte.
    for (int i = 0; i < 200 * 4; i++) many.push_back(static_cast<uint8_t>(i & 0x7F));
    many.push_back(0xF7);
    message_capture msgs(c);
    // In full, the message would need 1 + 2 * 200 = 401 events. Those that fit are kept, and the
    // cut is reported with a message.
    EXPECT_EQ(multi(many).size(), static_cast<size_t>(SYSEX_EVENT_BUFFER_SIZE));
    EXPECT_FALSE(msgs.lines().empty());
}

TEST_F(SysexTest, ManufacturerIdFollowsTheFirstSpecificMessage) {
    single({0x7E, 0x7F, 0x09, 0x01, 0xF7});
    multi({0x7E, 0x7F, 0x09, 0x01, 0xF7});
    // The universal id 0x7E is only provisional: the first manufacturer's id, 0x41, replaces it,
    // and after that a 0x43 message no longer changes it.
    EXPECT_EQ(info.manufacturer_id, 0x7E);
    single(gs({0x40, 0x00, 0x7F, 0x00}));
    EXPECT_EQ(info.manufacturer_id, 0x41);
    single({0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7});
    EXPECT_EQ(info.manufacturer_id, 0x41);
}

TEST_F(SysexTest, DisplayTextAndDots) {
    bytes text{0x41, 0x10, 0x45, 0x12, 0x10, 0x00, 0x00, 'H', 'e', 'l', 'l', 'o', 0x00, 0xF7};
    const bytes before = text;
    midi_event ev{};
    ASSERT_EQ(parse_sysex_event(c, text.data(), static_cast<int32_t>(text.size()), &ev), 1);
    EXPECT_EQ(ev.type, ME_INSERT_TEXT);
    // The event has room for two bytes, so the number of the stored text is split with the low
    // byte in a. Texts and dot patterns share one numbering, which is why the dots below get 2.
    EXPECT_EQ(ev.a + 256 * ev.b, 1);
    // The caller's bytes must come back unchanged, so any conversion of the text has to work on a
    // copy.
    EXPECT_EQ(text, before);

    // Display dots: a short message gives blank dots for what it lacks.
    bytes dots{0x41, 0x10, 0x45, 0x12, 0x10, 0x01, 0x00, 0x1F, 0x1F, 0x00, 0xF7};
    ASSERT_EQ(parse_sysex_event(c, dots.data(), static_cast<int32_t>(dots.size()), &ev), 1);
    EXPECT_EQ(ev.type, ME_GSLCD);
    EXPECT_EQ(ev.a + 256 * ev.b, 2);
    // Other display addresses give nothing.
    bytes other{0x41, 0x10, 0x45, 0x12, 0x10, 0x02, 0x00, 0x1F, 0x00, 0xF7};
    EXPECT_EQ(parse_sysex_event(c, other.data(), static_cast<int32_t>(other.size()), &ev), 0);
}

TEST_F(SysexTest, ChorusTextStartsAfterVoiceReserveAndChorusParameters) {
    message_capture msgs(c);
    // Builds a voice reserve message of seven header bytes, the values, a checksum and F7. Sixteen
    // values make the 25 bytes that count as complete. The outer % 128 turns a result of 128 into
    // 0 when the sum is already a multiple of 128.
    auto voice_reserve = [&](int values) {
        bytes m{0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x10};
        unsigned sum = 0x40 + 0x01 + 0x10;
        for (int i = 0; i < values; i++) {
            m.push_back(2);
            sum += 2;
        }
        m.push_back(static_cast<uint8_t>((128 - sum % 128) % 128));
        m.push_back(0xF7);
        return m;
    };
    for (int a = 0x38; a <= 0x3F; a++) single(gs({0x40, 0x01, a, 0x10}));
    // All eight chorus parameters have arrived, but they are only half of the condition, so the
    // text mode must still be off.
    EXPECT_EQ(c->reverb->chorus_text_state.chorus_text_started, 0);
    // 24 bytes: not stored.
    single(voice_reserve(15));
    EXPECT_EQ(c->reverb->chorus_text_state.chorus_text_started, 0);
    single(voice_reserve(16));
    EXPECT_EQ(c->reverb->chorus_text_state.chorus_text_started, 1);
    EXPECT_TRUE(msgs.has("Chorus text start"));
    // A new track starts over.
    readmidi_set_track(c, 1, 0);
    EXPECT_EQ(c->reverb->chorus_text_state.chorus_text_started, 0);
}

TEST_F(SysexTest, ConversionsAndPartNumbering) {
    EXPECT_EQ(gs_convert_master_vol(c, 0), 0);
    EXPECT_EQ(gs_convert_master_vol(c, 64), 33025);
    EXPECT_EQ(gs_convert_master_vol(c, 126), 65018);
    EXPECT_EQ(gs_convert_master_vol(c, 127), 0xFFFF);
    EXPECT_EQ(gs_convert_master_vol(c, 200), 0xFFFF);
    EXPECT_EQ(gm_convert_master_vol(c, 0, 0), 3);
    EXPECT_EQ(gm_convert_master_vol(c, 0x7F, 0x7F), 0xFFFF);
    // Only the low seven bits of each byte count: 0xFF becomes 0x7F and 0x80 becomes 0. The 14-bit
    // value is then shifted up by two with the low bits set, 127 * 4 + 3 = 511, which is also why
    // a volume of zero gives 3.
    EXPECT_EQ(gm_convert_master_vol(c, 0xFF, 0x80), 0x7F * 4 + 3);
    // Block 0 is part 9, blocks 1 to 9 shift down by one, and blocks 10 to 15 keep their number.
    // The loop passes blocks with and without the 0x10 digit, since only the low digit counts.
    const int parts[16] = {9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15};
    for (int b = 0; b < 16; b++) {
        EXPECT_EQ(block_to_part(c, 0x10 | b, 0), parts[b]);
        EXPECT_EQ(block_to_part(c, b, 1), parts[b] + 16);
    }
}

TEST_F(SysexTest, ControllerMap) {
    midi_event ev{1234, 99, 99, 99, 99};
    EXPECT_EQ(convert_midi_control_change(c, 3, 3, 10, &ev), 0);
    EXPECT_EQ(convert_midi_control_change(c, 3, 70, 10, &ev), 0);
    EXPECT_EQ(convert_midi_control_change(c, 3, 200, 10, &ev), 0);
    // A controller without an event must leave the caller's event as it was; the 99 set above
    // would reveal a write.
    EXPECT_EQ(ev.type, 99);
    ASSERT_EQ(convert_midi_control_change(c, 5, 7, 200, &ev), 1);
    // The value 200 is limited to 127, the largest controller value.
    EXPECT_EQ(T(ev), ev_tuple(ME_MAINVOLUME, 5, 127, 0));
    const int pairs[][2] = {{0, ME_TONE_BANK_MSB}, {32, ME_TONE_BANK_LSB}, {64, ME_SUSTAIN}, {91, ME_REVERB_EFFECT},
                            {99, ME_NRPN_MSB},     {101, ME_RPN_MSB},      {121, ME_RESET_CONTROLLERS},
                            {126, ME_MONO},        {127, ME_POLY}};
    for (const auto& p : pairs) {
        ASSERT_EQ(convert_midi_control_change(c, 0, p[0], 1, &ev), 1);
        EXPECT_EQ(ev.type, p[1]) << "controller " << p[0];
    }
}

// A stream over a byte string, as the track reader hands one over.
struct byte_stream : url_stream {
    const uint8_t* data;
    long size;
    long pos;
};

// Hands over no more than what is left, so a request past the end returns a short count, and 0
// once everything is consumed. The cast holds because the fixture installs this function only on a
// byte_stream.
long byte_stream_read(mldn_struct*, url_stream* u, void* buf, long n) {
    auto* s = static_cast<byte_stream*>(u);
    long k = std::min(n, s->size - s->pos);
    std::memcpy(buf, s->data + s->pos, static_cast<size_t>(k));
    s->pos += k;
    return k;
}

class ReadSysexTest : public SongReadTest {
protected:
    // Each call starts a new stream at position 0, while the event list keeps growing from call to
    // call. The stream borrows the data, so the vector must outlive the read. The declared length
    // is a separate argument, so it can disagree with the bytes available.
    int read(int status, const bytes& data, int32_t len, int32_t at = 100) {
        stream = byte_stream{};
        stream.url_read = byte_stream_read;
        stream.readlimit = URL_NO_READLIMIT;
        stream.data = data.data();
        stream.size = static_cast<long>(data.size());
        url_stream* u = &stream;
        return read_sysex_event(c, at, status, len, &u);
    }
    std::vector<midi_event> list() {
        std::vector<midi_event> out;
        // The walk starts after the head, which is a list anchor and not an event of the song.
        for (midi_event_node* n = c->readmidi->event_list_head->next; n != nullptr; n = n->next)
            out.push_back(n->event);
        return out;
    }
    byte_stream stream{};
};

TEST_F(ReadSysexTest, EventsOfBothParsersAreAddedAtTheTick) {
    // A GS rhythm-part message: the single parser's event, then the multi
    // parser's rhythm part.
    bytes m = gs({0x40, 0x15, 0x15, 0x01});
    // Only one event results, because the multi parser answers the same message by setting
    // gs_rhythm_part, checked below.
    ASSERT_EQ(read(0xF0, m, static_cast<int32_t>(m.size())), 0);
    auto l = list();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].time, 100);
    EXPECT_EQ(T(l[0]), ev_tuple(ME_DRUMPART, 4, 1, 0));
    EXPECT_EQ(c->readmidi->gs_rhythm_part[0], 4);

    bytes xg{0x43, 0x10, 0x4C, 0x08, 0x02, 0x23, 0x42, 0xF7};
    ASSERT_EQ(read(0xF0, xg, 8, 200), 0);
    l = list();
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(l[1].time, 200);
    EXPECT_EQ(l[1].type, ME_RPN_MSB);
    EXPECT_EQ(l[3].type, ME_DATA_ENTRY_MSB);
    EXPECT_EQ(stream.pos, 8);
}

TEST_F(ReadSysexTest, EscapesShortReadsAndOverlongMessages) {
    bytes m = gs({0x40, 0x00, 0x7F, 0x00});
    EXPECT_EQ(read(0xF7, m, static_cast<int32_t>(m.size())), 0);
    // A message that starts with F7 is consumed whole but not parsed: this GS reset would
    // otherwise put an event in the list.
    EXPECT_EQ(stream.pos, static_cast<long>(m.size()));
    EXPECT_EQ(read(0xF0, m, 0), 0);
    EXPECT_EQ(stream.pos, 0);
    EXPECT_TRUE(list().empty());

    // The stream ends before the message does.
    EXPECT_EQ(read(0xF0, m, static_cast<int32_t>(m.size()) + 5), -1);
    // The bytes that did arrive form a complete GS reset, yet a message cut off by the end of the
    // stream must add nothing.
    EXPECT_TRUE(list().empty());

    // Too long to copy: skipped with a warning, the track goes on.
    message_capture msgs(c);
    bytes big(16, 0);
    EXPECT_EQ(read(0xF0, big, MAX_SYSEX_MESSAGE_LENGTH + 1), 0);
    // The stream holds far fewer bytes than declared. The skip takes what there is and still
    // returns 0, unlike the short read above.
    EXPECT_EQ(stream.pos, 16);
    EXPECT_FALSE(msgs.lines().empty());
    EXPECT_TRUE(list().empty());
}

}  // namespace
