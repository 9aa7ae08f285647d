// Voices to MIDI events, and module samples as special patches.
#include <gtest/gtest.h>

#include <string>

#include "instruments/instrument.h"
#include "core/tables.h"
#include "tests/input/message_capture.h"
#include "tests/tracker/tracker_song.h"

namespace {

// Runs the voice functions without a player: a test calls them directly and reads back the event
// list they fill.
class Mod2midiTest : public TrackerTest {
protected:
    // The event list and the file information must exist before Voice_StartPlaying, since the
    // voice functions write into them.
    void SetUp() override {
        TrackerTest::SetUp();
        readmidi_read_init(c);
        c->readmidi->current_file_info = get_midi_file_info(c, "test.mod", 1);
        Voice_StartPlaying(c);
    }
    // Events at time 0 are left out along with empty entries, so a test sees what its own calls
    // produced and not the setup at the start of the song.
    std::vector<midi_event> events() {
        std::vector<midi_event> out;
        for (midi_event_node* n = c->readmidi->event_list_head; n != nullptr; n = n->next)
            if (n->event.type != ME_NONE && n->event.time > 0) out.push_back(n->event);
        return out;
    }
};

TEST_F(Mod2midiTest, PeriodsToNotes) {
    // The fraction has 8192 steps to a semitone. 1720 lies 8 of the 96 periods between note 36
    // (1712) and the note below (1808): 8 * 256 / 96 = 21, times 32 is 672, negative because the
    // pitch is lower. 1664 is exactly half way to 1616, giving 128 * 32 = 4096, and stays with
    // note 36.
    struct tcase {
        int period, note, fraction;
    } cases[] = {
        {1712, 36, 0}, {1616, 37, 0}, {13696, 0, 0}, {14, 119, 0},
        {1720, 36, -((8 * 256 / 96) * 32)},  // a little lower in pitch than the note
        {1664, 36, ((48 * 256 / 96) * 32)},   // half way: the upper neighbour is not nearer
    };
    for (const tcase& t : cases) {
        // A value no case expects, so a fraction left unwritten shows up even where 0 is the right
        // answer.
        int f = 12345;
        EXPECT_EQ(period2note(c, t.period, &f), t.note) << t.period;
        EXPECT_EQ(f, t.fraction) << t.period;
    }
    message_capture msgs(c);
    int f = 0;
    // 13 and 13697 lie just outside the accepted range of 14 to 13696. A period that fits no note
    // gives -1.
    EXPECT_EQ(period2note(c, 13, &f), -1);
    EXPECT_EQ(period2note(c, 13697, &f), -1);
    EXPECT_EQ(msgs.messages().size(), 1u) << "told once per song";
}

TEST_F(Mod2midiTest, VoiceOperations) {
    // Voices 3 and 4 play while voice 5 only has its volume set. A period set before Voice_Play
    // chooses the note; one set afterwards moves the pitch wheel, so the note is not struck again.
    uni_sample s{};
    s.patch_number = 7;
    Voice_SetPeriod(c, 3, 1712);
    Voice_Play(c, 3, &s, 0);
    Voice_SetPeriod(c, 3, 856);                // an octave up, by the wheel alone
    Voice_SetVolume(c, 3, 100);                // expression 50
    // Volume is halved for expression: 100 and 101 both give 50, and an unchanged value sends no
    // event.
    Voice_SetVolume(c, 3, 101);                // unchanged: nothing
    Voice_SetVolume(c, 5, 300);                // above the range: 127, as it starts
    Voice_SetPanning(c, 3, PAN_SURROUND);      // the middle: 128 * 127 / 255
    // 60000000 / 125 is 480000 microseconds a beat, or 0x075300. The tempo event carries the high
    // byte in a, the middle one in b and the low one in the channel field.
    Voice_NewTempo(c, 125, 6);
    Voice_SetPeriod(c, 4, 1720);
    // 70000 - 65536 = 4464 is what remains, sent as a low and a high byte. Patch, offset and wheel
    // all come before the note-on so that they apply to the note from its start.
    Voice_Play(c, 4, &s, 70000);               // the offset travels in 16 bits
    Voice_Play(c, 40, &s, 0);                  // no such voice
    auto ev = events();
    std::vector<std::tuple<int, int, int, int>> got;
    for (const midi_event& e : ev) got.push_back({e.type, e.channel, e.a, e.b});
    // The wheel has 64 steps to a semitone around 8192, so the fraction is divided by 128: -672 /
    // 128 is -5 and the wheel 8187. An octave up is 12 * 64 = 768 steps. The event splits the
    // value into its low and high 7 bits.
    const int wheel4 = 8192 + (-((8 * 256 / 96) * 32)) / 128;
    EXPECT_EQ(got, (std::vector<std::tuple<int, int, int, int>>{
                       {ME_SET_PATCH, 3, 7, 0},
                       {ME_NOTEON, 3, 36, 127},
                       {ME_PITCHWHEEL, 3, (8192 + 12 * 64) & 127, (8192 + 12 * 64) >> 7},
                       {ME_EXPRESSION, 3, 50, 0},
                       {ME_PAN, 3, 63, 0},
                       {ME_TEMPO, 0x00, 0x07, 0x53},
                       {ME_SET_PATCH, 4, 7, 0},
                       {ME_PATCH_OFFS, 4, 4464 & 255, 4464 >> 8},
                       {ME_PITCHWHEEL, 4, wheel4 & 127, wheel4 >> 7},
                       {ME_NOTEON, 4, 36, 127},
                   }));
    EXPECT_EQ(Voice_Stopped(c, 3), 0);
    // Voice 5 never played, and voice 32 is beyond the last one; both count as stopped.
    EXPECT_EQ(Voice_Stopped(c, 5), 1);
    EXPECT_EQ(Voice_Stopped(c, 32), 1);
}

TEST_F(Mod2midiTest, APeriodOutOfRangeIsToldAndPlaysNothing) {
    message_capture msgs(c);
    uni_sample s{};
    s.patch_number = 7;
    // The period is checked when it is set, and the voice keeps no usable note, so Voice_Play
    // stays silent. The "BAD period" warning comes once, the "Strange period" one for both voices.
    Voice_SetPeriod(c, 3, 13);
    Voice_Play(c, 3, &s, 0);
    Voice_SetPeriod(c, 4, 13697);
    Voice_Play(c, 4, &s, 0);
    EXPECT_TRUE(events().empty());
    std::vector<std::tuple<int, int, std::string>> got;
    for (const captured_message& m : msgs.messages()) got.push_back({m.type, m.level, m.text});
    EXPECT_EQ(got, (std::vector<std::tuple<int, int, std::string>>{
                       {msg_warning, level_essential, "BAD period 13\n"},
                       {msg_warning, level_normal, "Strange period 13"},
                       {msg_warning, level_normal, "Strange period 13697"},
                   }));
}

TEST_F(Mod2midiTest, StopEndsEveryNoteLowestWordFirst) {
    mod2midi_voice& v = c->mod2midi->voices[2];
    v.note = 40;
    // Each word holds 32 notes, one to a bit, so note 40 is bit 8 of word 1. Within a word the
    // highest bit is ended first: 20, 10, then 40.
    v.notes_on[0] = 1u << 10 | 1u << 20;
    v.notes_on[1] = 1u << (40 - 32);
    Voice_Stop(c, 2);
    std::vector<int> offs;
    for (const midi_event& e : events())
        if (e.type == ME_NOTEOFF) offs.push_back(e.a);
    EXPECT_EQ(offs, (std::vector<int>{20, 10, 40}));
    EXPECT_EQ(Voice_Stopped(c, 2), 1);
}

class ModSamplesTest : public TrackerTest {};

TEST_F(ModSamplesTest, EachSampleBecomesAPatch) {
    uni_sample s[4] = {};
    // The 20 extra zero frames leave room behind the sound for the guard frames checked below.
    // calloc is used because load_module_samples takes the buffer over.
    auto give = [](uni_sample& u, uint32_t n) {
        u.length = n;
        u.data = static_cast<int16_t*>(std::calloc(n + 20, sizeof(int16_t)));
        for (uint32_t i = 0; i < n; i++) u.data[i] = static_cast<int16_t>(i);
        u.flags = smpf_16bit | smpf_signed;
    };
    give(s[0], 100);
    s[0].panning = 255;
    s[0].flags |= smpf_loop;
    s[0].loop_start = 10;
    s[0].loop_end = 90;
    // 30 characters, of which the patch keeps the first 22. The patch has its own copy, so the
    // test still frees this string.
    s[0].sample_name = strdup("a name of thirty characters xx");
    give(s[2], 50);
    s[2].panning = 128;
    s[2].divfactor = 1;
    give(s[3], 50);
    s[3].panning = PAN_SURROUND;
    // Numbering starts at 1, so s[i] goes to patch i + 1. s[1] has no data and leaves patch 2
    // empty without moving the ones behind it.
    load_module_samples(c, s, 4, 1);
    special_patch** sp = c->instrum->special_patches;
    ASSERT_NE(sp[1], nullptr);
    EXPECT_EQ(sp[2], nullptr);
    ASSERT_NE(sp[3], nullptr);
    EXPECT_EQ(sp[0], nullptr);
    EXPECT_EQ(s[0].patch_number, 1);
    EXPECT_EQ(s[0].data, nullptr);  // the patch owns it now
    EXPECT_EQ(s[2].patch_number, 3);

    const sample& a = sp[1]->samples[0];
    EXPECT_EQ(sp[1]->type, instrument_module);
    EXPECT_STREQ(sp[1]->name, "a name of thirty chara");
    // Lengths and loop points are fixed-point numbers, shifted up by FRACTION_BITS.
    EXPECT_EQ(a.data_length, 100u << FRACTION_BITS);
    EXPECT_EQ(a.loop_start, 10u << FRACTION_BITS);
    EXPECT_EQ(a.loop_end, 90u << FRACTION_BITS);
    EXPECT_EQ(a.modes, smode_16bit | smode_looping | smode_envelope);
    EXPECT_EQ(a.sample_rate, 8287);
    EXPECT_EQ(a.root_freq, freq_table[36]);
    EXPECT_EQ(a.panning, 127) << "full right is the top of the field";
    EXPECT_EQ(a.data[99], 99);
    for (uint32_t i = 100; i < 100 + SAMPLE_GUARD_FRAMES; i++) EXPECT_EQ(a.data[i], 0);
    EXPECT_EQ(a.envelope_offset[0], 255 << 22);
    EXPECT_EQ(a.envelope_offset[3], 0);
    EXPECT_GT(a.envelope_rate[0], a.envelope_rate[3]);
    EXPECT_EQ(a.scale_tuning, 100);
    EXPECT_EQ(a.high_velocity, 127);
    // divfactor 1 halves the rate: 8287 / 2 = 4143.
    EXPECT_EQ(sp[3]->samples[0].sample_rate, 4143);
    EXPECT_EQ(sp[3]->samples[0].panning, 64);
    EXPECT_EQ(sp[4]->samples[0].panning, 64);
    EXPECT_EQ(sp[3]->name, nullptr);
    std::free(s[0].sample_name);
}

TEST_F(ModSamplesTest, HugeSamplesAreResampled) {
    uni_sample s{};
    // With 12 fraction bits, 600000 frames would need 2457600000, more than a signed 32-bit
    // position can hold. At 7241 Hz about 524267 frames remain, just under the limit of 524288.
    s.length = 600000;
    s.data = static_cast<int16_t*>(std::calloc(s.length + 20, sizeof(int16_t)));
    for (uint32_t i = 0; i < s.length; i++) s.data[i] = static_cast<int16_t>((i % 200) * 100 - 10000);
    s.flags = smpf_16bit | smpf_signed | smpf_loop;
    s.loop_start = 100000;
    s.loop_end = 600000;
    load_module_samples(c, &s, 1, 1);
    const sample& a = c->instrum->special_patches[1]->samples[0];
    const float q = 7241.0f / 8287.0f;
    const uint32_t frames = static_cast<uint32_t>(600000.0f * q);
    EXPECT_EQ(a.sample_rate, 7241);
    EXPECT_EQ(a.data_length, frames << FRACTION_BITS);
    // The loop ended at the last source frame, so after scaling it must meet the new end exactly
    // and not pass it.
    EXPECT_EQ(a.loop_end, a.data_length);
    EXPECT_EQ(a.loop_start, static_cast<uint32_t>(100000.0 * q * 4096.0));
    // Frame 87 of the new data lies near source frame 87 * 8287 / 7241 = 99.6, where the sawtooth
    // is close to 0. The tolerance of 400 below equals four source frames.
    EXPECT_EQ(a.data[0], -10000);
    // The shape survives: a sawtooth of 200 frames is one of about 175.
    EXPECT_NEAR(a.data[87], (100 * 100 - 10000), 400);
}

}  // namespace
