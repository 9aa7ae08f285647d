// Controllers carried into the voices, RPN and NRPN parameters, and the
// program-change bank rules.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "input/effect_status.h"
#include "input/midi_file_info.h"
#include "input/readmidi.h"
#include "instruments/instrum.h"
#include "instruments/instrument.h"
#include "output/output.h"
#include "synth/player.h"
#include "synth/playmidi.h"
#include "core/tables.h"
#include "core/common.h"
#include "tests/support/scripted_interface.h"
#include "tests/support/test_context.h"

namespace {
int fake_open(mldn_struct*) { return 0; }
void fake_close(mldn_struct*) {}
int fake_output(mldn_struct*, char*, int32_t bytes) { return bytes; }
int fake_acntl(mldn_struct*, int, void*) { return -1; }
}  // namespace

class ControllersTest : public ContextTest {
protected:
    // The context's output points at this member while a test runs, so TearDown clears that
    // pointer before the context is destroyed.
    play_mode pm{};
    scripted_interface* ui = nullptr;
    sample smp{};
    playmidi_module* p = nullptr;
    void SetUp() override {
        ContextTest::SetUp();
        init_synthesis_tables(c);
        pm = play_mode{44100, PE_SIGNED | PE_16BIT, PF_PCM_STREAM, -1, {0, 0, 0, 0, 0}, "fake", 'f', nullptr,
                       fake_open, fake_close, fake_output, fake_acntl, nullptr};
        c->output->play_mode = &pm;
        ui = install_scripted_interface(c);
        // The scripted interface drops info messages above its verbosity, and it starts at 0;
        // without this, said() could miss the messages the tests look for.
        ui->mode.verbosity = level_debug;
        p = c->playmidi;
        reset_midi(c, 0);
        smp.sample_rate = 44100;
        smp.root_freq = freq_table[60];
        smp.volume = 1.0;
        smp.high_freq = 0x7fffffff;
        smp.high_velocity = 127;
        smp.panning = 64;
    }
    void TearDown() override {
        // Must come before the base TearDown, since it writes the previous interface back through
        // the context.
        restore_interface(c);
        c->output->play_mode = nullptr;
        ContextTest::TearDown();
    }
    // Sets up a voice by hand in the slot after the last one in use, without going through a
    // note-on event. It returns the slot's index, which the tests use to look at the voice after a
    // controller has acted on it.
    int start_voice(int ch, int note, uint8_t status) {
        int v = p->upper_voices++;
        synth_voice& vp = p->voice[v];
        vp = synth_voice{};
        vp.status = status;
        vp.channel = static_cast<uint8_t>(ch);
        vp.note = static_cast<uint8_t>(note);
        vp.sample = &smp;
        vp.orig_frequency = vp.frequency = freq_table[note];
        vp.velocity = 100;
        vp.sample_panning_average = -1;  // one sample: its own panning
        // A voice linked to itself has no chorus partner; tests that need a pair overwrite the
        // links.
        vp.chorus_link = static_cast<uint8_t>(v);
        return v;
    }
    void event(int type, int ch, int a, int b = 0) {
        midi_event ev{0, static_cast<uint8_t>(type), static_cast<uint8_t>(ch), static_cast<uint8_t>(a),
                      static_cast<uint8_t>(b)};
        // The event lives on this stack frame, so the player's pointer to it is set for the
        // duration of the call and cleared again before returning.
        p->current_event = &ev;
        play_event(c, &ev);
        p->current_event = nullptr;
    }
    // Selects a parameter number and enters its data.
    void parameter(bool nrpn, int ch, int msb, int lsb, int value, int b = 0) {
        // The number has to be selected before the data arrives, as the data entry itself does not
        // say which parameter it is for. The extra b travels as the second byte of the data entry,
        // where it can change the meaning of a parameter.
        event(nrpn ? ME_NRPN_MSB : ME_RPN_MSB, ch, msb);
        event(nrpn ? ME_NRPN_LSB : ME_RPN_LSB, ch, lsb);
        event(ME_DATA_ENTRY_MSB, ch, value, b);
    }
    // Compares whole messages, so the expected text must match to the last character, numbers
    // included.
    bool said(const std::string& text) const {
        for (const auto& m : ui->messages)
            if (m == text) return true;
        return false;
    }
};

// Each row selects a parameter by writing the channel's fields directly and expects its tag, or -1
// when nothing matches. NRPN 1C/36 gives 15, for instance, while 1B/36 gives -1. The 0xff in the
// first column becomes -1 in its signed byte, which is neither RPN nor NRPN.
TEST_F(ControllersTest, ParameterNumberTables) {
    struct {
        int nrpn, msb, lsb, tag;
    } cases[] = {
        {1, 0x01, 0x08, 0},  {1, 0x01, 0x66, 7},   {1, 0x1c, 36, 15},  {1, 0x1f, 127, 18},
        {1, 0x01, 0x05, -1}, {1, 0x1b, 36, -1},    {0, 0, 0, 19},      {0, 0, 4, 23},
        {0, 0x7f, 0x7f, 24}, {0, 0x7f, 0x7e, -1},  {0, 0xff, 0, -1},   {0xff, 0, 0, -1},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(testing::Message() << tc.nrpn << " " << tc.msb << " " << tc.lsb);
        channel_state& cs = p->channel[3];
        cs.nrpn = static_cast<int8_t>(tc.nrpn);
        cs.last_msb = static_cast<uint8_t>(tc.msb);
        cs.last_lsb = static_cast<uint8_t>(tc.lsb);
        EXPECT_EQ(last_rpn_addr(c, 3), tc.tag);
    }
    // An unmatched number takes no data.
    const channel_state before = p->channel[2];
    parameter(true, 2, 0x01, 0x05, 99);
    // Compares the whole map, so a value stored under a wrong tag would be noticed too.
    EXPECT_EQ(std::memcmp(before.rpn_map, p->channel[2].rpn_map, sizeof before.rpn_map), 0);
}

// Bend sensitivity above 24 is cut for MIDI songs and kept for modules;
// the reset number restores 2 semitones and selects RPN 0/0 again.
TEST_F(ControllersTest, BendRangeAndReset) {
    parameter(false, 0, 0, 0, 30);
    EXPECT_EQ(p->channel[0].rpn_map[RPN_ADDR_0000], 24);
    EXPECT_TRUE(said("Pitch Bend Sensitivity (CH:0 VALUE:24)"));

    midi_file_info module{};
    // This file type makes the song count as a module, so the same data value of 30 is now kept
    // instead of being cut to 24.
    module.file_type = 700;
    midi_file_info* saved = c->readmidi->current_file_info;
    c->readmidi->current_file_info = &module;
    parameter(false, 1, 0, 0, 30);
    // The module info is a local, so the saved pointer goes back as soon as the event has been
    // handled.
    c->readmidi->current_file_info = saved;
    EXPECT_EQ(p->channel[1].rpn_map[RPN_ADDR_0000], 30);

    parameter(false, 0, 0x7f, 0x7f, 5);  // the null number: later data is ignored
    EXPECT_EQ(p->channel[0].rpn_7f7f_flag, 1);
    // A value the reset has to clear; it is checked against 0 further down.
    p->channel[0].pitchfactor = 1.5;
    parameter(false, 0, 0x7f, 0x7f, 0);  // still the null number: no effect
    p->channel[0].rpn_7f7f_flag = 0;
    p->channel[0].rpn_map[RPN_ADDR_FFFF] = 0;
    // Calls the update directly, with the flag and the map entry set by hand above, to see what
    // the reset does by itself.
    update_rpn_map(c, 0, RPN_ADDR_FFFF, 1);
    const channel_state& cs = p->channel[0];
    EXPECT_EQ(cs.rpn_map[RPN_ADDR_0000], 2);
    EXPECT_EQ(cs.rpn_map[RPN_ADDR_0001], 64);
    EXPECT_EQ(cs.rpn_map[RPN_ADDR_0002], 64);
    EXPECT_EQ(cs.pitchfactor, 0);
    EXPECT_EQ(last_rpn_addr(c, 0), RPN_ADDR_0000);
    // No number is selected before this data entry. That 12 lands in the bend range proves that
    // the reset left RPN 0/0 selected.
    event(ME_DATA_ENTRY_MSB, 0, 12);
    EXPECT_EQ(p->channel[0].rpn_map[RPN_ADDR_0000], 12);
}

// For these parameters the high byte chooses what is set and the low byte is the drum key. A key
// has no entry until its first parameter arrives, so the null check comes first and later lines
// may use the pointer.
TEST_F(ControllersTest, DrumParametersByKey) {
    ASSERT_EQ(p->channel[9].drums[36], nullptr);
    parameter(true, 9, 0x1c, 36, 0);  // pan 0: a random pan at each note
    ASSERT_NE(p->channel[9].drums[36], nullptr);
    EXPECT_EQ(p->channel[9].drums[36]->random_pan, 1);
    parameter(true, 9, 0x1c, 36, 40);
    EXPECT_EQ(p->channel[9].drums[36]->random_pan, 0);
    EXPECT_EQ(p->channel[9].drums[36]->pan, 40);
    parameter(true, 9, 0x1d, 38, 99);
    EXPECT_EQ(p->channel[9].drums[38]->reverb_level, 99);
    EXPECT_TRUE(said("Reverb Send Level of Drum (CH:9 NOTE:38 VALUE:99)"));
    parameter(true, 9, 0x18, 40, 70);  // coarse pitch
    // Pitch data is centred on 64: 70 gives 6 here, and 60 gives -4 for the fine pitch below.
    EXPECT_EQ(p->channel[9].drums[40]->coarse, 6);
    parameter(true, 9, 0x18, 41, 50, 1);  // the same number as a play note
    EXPECT_EQ(p->channel[9].drums[41]->play_note, 50);
    EXPECT_TRUE(said("Drum Instrument Play Note (CH:9 NOTE:41 VALUE:50)"));
    parameter(true, 9, 0x19, 40, 60);
    EXPECT_EQ(p->channel[9].drums[40]->fine, -4);
    EXPECT_TRUE(said("Drum Instrument Pitch Fine (CH:9 NOTE:40 VALUE:-4)"));
}

// Each group of parameters takes effect when its option is on. Filter data is centred on 64, so 80
// gives a brightness of 16; with the option off the same 80 leaves the harmonic content at 0.
TEST_F(ControllersTest, ChannelNrpnFollowTheirOptions) {
    p->opt_voice_lpf = 1;
    parameter(true, 0, 0x01, 0x20, 80);
    EXPECT_EQ(p->channel[0].brightness, 16);
    p->opt_voice_lpf = 0;
    parameter(true, 0, 0x01, 0x21, 80);
    EXPECT_EQ(p->channel[0].harmonic_content, 0);

    p->opt_nrpn_vibrato = 1;
    parameter(true, 0, 0x01, 0x09, 96);
    // 96 is 32 above the centre, and 32 * 0.15625 * 256 / 400 is 3.2, which the cast cuts to 3.
    EXPECT_EQ(p->channel[0].vibrato_depth, static_cast<int32_t>(32 * 0.15625 * 256 / 400));
    // The product for an offset of 63 at 44.1 kHz passes 2^31 before the
    // division; it is formed in 64 bits.
    parameter(true, 0, 0x01, 0x08, 127);
    // The product is 17736667200 and the quotient 277135425, so the result fits in 32 bits
    // although the product does not.
    EXPECT_EQ(p->channel[0].vibrato_ratio, static_cast<int64_t>(63) * 44100 * 6384 / 64);
    parameter(true, 0, 0x01, 0x08, 65);
    EXPECT_EQ(p->channel[0].vibrato_ratio, 44100 * 6384 / 64);
    parameter(true, 0, 0x01, 0x0a, 127);  // past the delay table: its last entry
    EXPECT_EQ(p->channel[0].vibrato_delay, static_cast<int32_t>(44100 * delay_time_center_table[115] * 0.001));

    p->opt_attack_time_control = 1;
    parameter(true, 0, 0x01, 0x63, 70);
    // Unlike the vibrato values, this one is stored as sent, without taking off the centre of 64.
    EXPECT_EQ(p->channel[0].envelope_rate_offsets[0], 70);
    EXPECT_TRUE(said("Attack Time (CH:0 VAL:70)"));
}

// A tuning program or bank change retunes every sounding voice on every
// channel, not only on the channel that received it.
TEST_F(ControllersTest, TuningSelectRetunesAllChannels) {
    // One voice plays on the channel that gets the message, and two are on another channel. The
    // sustained one must be marked for retuning as well; the free one lies in the same range of
    // slots but must be left alone.
    int a = start_voice(0, 60, VOICE_ON);
    int b = start_voice(7, 64, VOICE_SUSTAINED);
    int f = start_voice(7, 67, VOICE_FREE);
    parameter(false, 0, 0, 3, 1);
    EXPECT_EQ(p->voice[a].temper_instant, 1);
    EXPECT_EQ(p->voice[b].temper_instant, 1);
    EXPECT_EQ(p->voice[f].temper_instant, 0);
    EXPECT_TRUE(said("Tuning Program Select (CH:0 VALUE:1)"));
}

TEST_F(ControllersTest, ReverbAndChorusLevels) {
    // A negative option fixes the level at its absolute value: the 100 sent below is replaced by
    // 40. A positive option lets the channel's own value through. Chorus follows the same rule
    // with -30 and 1.
    p->opt_reverb_control = -40;
    set_reverb_level(c, 2, 100);
    EXPECT_EQ(p->channel[2].reverb_level, 40);
    EXPECT_EQ(p->channel[2].reverb_id, 40);
    EXPECT_EQ(get_reverb_level(c, 2), 40);
    p->opt_reverb_control = 3;
    set_reverb_level(c, 2, -1);
    EXPECT_EQ(get_reverb_level(c, 2), 40);  // the default send reads as 40
    set_reverb_level(c, 2, 90);
    EXPECT_EQ(get_reverb_level(c, 2), 90);
    p->opt_chorus_control = -30;
    EXPECT_EQ(get_chorus_level(c, 5), 30);
    p->opt_chorus_control = 1;
    p->channel[5].chorus_level = 12;
    EXPECT_EQ(get_chorus_level(c, 5), 12);
}

// Channels with equal sends share the id of the lowest channel among them: 0 and 5 both send 40
// and get id 0, 3 and 9 both send 90 and get id 3. A level of -1 gives id -1.
TEST_F(ControllersTest, ReverbIdsGroupEqualSends) {
    for (auto& cs : p->channel) cs.reverb_level = -1;
    p->channel[0].reverb_level = 40;
    p->channel[3].reverb_level = 90;
    p->channel[5].reverb_level = 40;
    p->channel[9].reverb_level = 90;
    // A level of 0 still counts as a send of its own, so this channel gets its own number as id.
    p->channel[20].reverb_level = 0;
    // An old value in each channel shows whether the ids are really written again.
    for (auto& cs : p->channel) cs.reverb_id = 77;
    make_rvid(c);
    const int expect[] = {0, -1, -1, 3, -1, 0, -1, -1, -1, 3};
    for (int i = 0; i < 10; i++) EXPECT_EQ(p->channel[i].reverb_id, expect[i]) << i;
    EXPECT_EQ(p->channel[20].reverb_id, 20);
    for (int i = 21; i < MAX_CHANNELS; i++) EXPECT_EQ(p->channel[i].reverb_id, -1) << i;
}

// The voices differ in one respect at a time: one is on the same channel but still held, another
// is sustained but on a different channel. Just the voice that is both sustained and on channel 0
// may be released.
TEST_F(ControllersTest, SustainReleaseEndsOnlySustainedVoices) {
    int held = start_voice(0, 60, VOICE_ON);
    int sustained = start_voice(0, 62, VOICE_SUSTAINED);
    int other = start_voice(1, 64, VOICE_SUSTAINED);
    drop_sustain(c, 0);
    EXPECT_EQ(p->voice[held].status, VOICE_ON);
    EXPECT_EQ(p->voice[sustained].status, VOICE_OFF);
    EXPECT_EQ(p->voice[other].status, VOICE_SUSTAINED);
}

// With surround chorus a pair stays spread around the new pan.
TEST_F(ControllersTest, SurroundPairsKeepTheirSpread) {
    p->opt_surround_chorus = 1;
    int first = start_voice(0, 60, VOICE_ON);
    int second = start_voice(0, 60, VOICE_ON);
    // Links the two voices to each other, since start_voice leaves each linked to itself.
    p->voice[first].chorus_link = static_cast<uint8_t>(second);
    p->voice[second].chorus_link = static_cast<uint8_t>(first);
    struct {
        // The spread is as wide as the nearer edge of the range 1 to 127 allows. Pan 100 has 27
        // steps up to 127, so the pair sits at 73 and 127; pan 30 has 29 down to 1, giving 1 and
        // 59. Pan 0 has no room, and both end at 1.
        int pan, left, right;
    } cases[] = {{64, 1, 127}, {100, 73, 127}, {30, 1, 59}, {0, 1, 1}};
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.pan);
        p->channel[0].panning = static_cast<int8_t>(tc.pan);
        adjust_panning(c, 0);
        EXPECT_EQ(p->voice[first].panning, tc.left);
        EXPECT_EQ(p->voice[second].panning, tc.right);
    }
}

// The steps build on each other: the drum bit, the lock and the bank bytes set by one program
// change are still in force at the next, so their order matters.
TEST_F(ControllersTest, XgBankRulesAndLockedChannels) {
    c->readmidi->system_mode = XG_SYSTEM_MODE;
    channel_state& cs = p->channel[4];
    cs.bank_msb = 127;
    midi_program_change(c, 4, 1);
    EXPECT_TRUE((p->drum_channels >> 4) & 1);
    EXPECT_EQ(cs.map_id, 10);
    cs.bank_msb = 64;
    midi_program_change(c, 4, 1);  // still drum for this change, melodic from now on
    EXPECT_FALSE((p->drum_channels >> 4) & 1);
    EXPECT_EQ(cs.map_id, 8);

    p->drum_channel_mask |= 1u << 4;  // locked: stays melodic, but takes the map
    cs.bank_msb = 127;
    midi_program_change(c, 4, 3);
    EXPECT_FALSE((p->drum_channels >> 4) & 1);
    EXPECT_EQ(cs.map_id, 10);
    // A locked channel refuses a direct change as well, which the return value of 0 reports.
    EXPECT_EQ(midi_drumpart_change(c, 4, 1), 0);

    c->readmidi->system_mode = GS_SYSTEM_MODE;
    // In GS mode the map follows the low bank byte, here 2 for map 3, although the high byte is
    // still 127 from the step before.
    cs.bank_lsb = 2;
    midi_program_change(c, 4, 5);
    EXPECT_EQ(cs.map_id, 3);
    EXPECT_EQ(cs.program, 5);
}

// A program missing from its bank takes bank 0's, as a private copy of the
// element; a program nobody has is marked failed and not loaded again.
TEST_F(ControllersTest, MissingProgramsFallBackToBankZero) {
    instrum_module* im = c->instrum;
    alloc_instrument_bank(c, 0, 3);
    // Its address is all that matters here: the test checks which pointer comes back, not what the
    // instrument holds.
    instrument fake{};
    tone_bank_element& zero = im->tonebank[0]->tone[5];
    zero.name = safe_strdup(c, "piano");
    zero.instrument = &fake;
    EXPECT_EQ(play_midi_load_instrument(c, 0, 3, 5), &fake);
    tone_bank_element& three = im->tonebank[3]->tone[5];
    EXPECT_EQ(three.instrument, &fake);
    ASSERT_NE(three.name, nullptr);
    // Compares addresses, while the next line compares the text: both banks must hold the same
    // name in separate memory.
    EXPECT_NE(three.name, zero.name);
    EXPECT_STREQ(three.name, "piano");
    EXPECT_EQ(play_midi_load_instrument(c, 0, 3, 5), &fake);  // now found in bank 3 itself

    EXPECT_EQ(play_midi_load_instrument(c, 0, 3, 6), nullptr);
    // The failure marker stays in the element, but the caller gets a null pointer, both on the
    // first attempt and on the repeat.
    EXPECT_EQ(im->tonebank[3]->tone[6].instrument, magic_instrument_error);
    EXPECT_EQ(play_midi_load_instrument(c, 0, 3, 6), nullptr);
    EXPECT_EQ(im->tonebank[3]->tone[6].instrument, magic_instrument_error);
    // The instrument is a local of this test, so both banks must let go of it before TearDown
    // destroys the context.
    zero.instrument = three.instrument = nullptr;
}
