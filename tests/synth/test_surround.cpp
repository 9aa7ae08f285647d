/*
 * Plays notes with surround chorus switched on and inspects the voices that result. A note-on
 * starts two voices linked to each other, softened, panned apart, and with one of them delayed by
 * a few milliseconds. The note() helper goes through the real note_on(), so the tests read the
 * state that playback itself would use. The last test renders a whole song and compares the energy
 * of the two output channels.
 */
#include "synth/surround.h"
#include "tests/synth/test_seek_support.h"

namespace {

class SurroundTest : public CaptureTest {
protected:
    void SetUp() override {
        CaptureTest::SetUp();
        c->playmidi->opt_surround_chorus = 1;
        // Key 72 of drum set 0 borrows the fixture's instrument, so that a drum note on channel 9
        // has something to play. TearDown clears the pointer before the base fixture is taken
        // down.
        c->instrum->drumset[0]->tone[72].instrument = &inst;
    }
    void TearDown() override {
        c->instrum->drumset[0]->tone[72].instrument = nullptr;
        CaptureTest::TearDown();
    }
    // Plays a note-on at the channel's pan; returns the voices it started.
    std::vector<int> note(int key, int pan, int ch = 0) {
        playmidi_module* p = c->playmidi;
        p->channel[ch].panning = static_cast<int8_t>(pan);
        midi_event e{0, ME_NOTEON, static_cast<uint8_t>(ch), static_cast<uint8_t>(key), 100};
        note_on(c, &e);
        std::vector<int> v;
        // Collects every voice that is on, in slot order, including voices left from an earlier
        // note. Callers that loop over cases therefore call reset_midi() first.
        for (int i = 0; i < p->upper_voices; i++)
            if (p->voice[i].status == VOICE_ON) v.push_back(i);
        return v;
    }
    synth_voice& voice(int i) { return c->playmidi->voice[i]; }
};

TEST_F(SurroundTest, PartnersAreLinkedSoftenedAndPannedApart) {
    struct Case {
        int pan, left, right;
    };
    // Both voices move from the pan by the distance to the nearer of 1 and 127. Pan 40 lies 39
    // from 1 and gives 1 and 79; pan 100 lies 27 from 127 and gives 73 and 127. Pans 0, 1 and 127
    // leave no room, so both voices stay there.
    for (const Case& k : {Case{64, 1, 127}, Case{40, 1, 79}, Case{100, 73, 127}, Case{0, 0, 0}, Case{1, 1, 1},
                          Case{127, 127, 127}}) {
        reset_midi(c, 0);
        std::vector<int> v = note(69, k.pan);
        ASSERT_EQ(v.size(), 2u) << k.pan;
        synth_voice& a = voice(v[0]);
        synth_voice& b = voice(v[1]);
        EXPECT_EQ(a.chorus_link, v[1]);
        EXPECT_EQ(b.chorus_link, v[0]);
        EXPECT_EQ(a.velocity, 70);
        EXPECT_EQ(b.velocity, 70);
        EXPECT_EQ(a.panning, k.left) << k.pan;
        EXPECT_EQ(b.panning, k.right) << k.pan;
        EXPECT_EQ(a.orig_frequency, b.orig_frequency) << "a note-on asks for no detune";
    }
}

TEST_F(SurroundTest, OneVoiceOfThePairIsDelayedAboutThreeMilliseconds) {
    struct Case {
        int key, pan, ch;
        int delayed;  // 0 first, 1 second, -1 either
        int32_t samples;
    };
    for (const Case& k : {
             Case{69, 40, 0, 1, 132},   // 1.32 cycles in 3 ms: kept
             Case{69, 100, 0, 0, 132},  // right of centre: the first
             Case{69, 64, 0, -1, 132},  // centred: either at random
             // 1.57 cycles: moved to 1.6, less (0.5 - frac) of a cycle at the centre
             Case{72, 64, 0, -1, static_cast<int32_t>(((1 + 0.6) / 523.2511f + (0.5 - (0.003 * 523.2511f - 1)) / 523.2511f) * 44100)},
             Case{72, 64, 9, -1, 132},  // a drum note keeps 3 ms
         }) {
        reset_midi(c, 0);
        // Bit 9 alone makes channel 9 a drum channel, so only the last case uses the drum tone.
        // The two key 72 cases then differ just in that: the melodic one expects 128 samples, the
        // drum one 132 (0.003 * 44100, truncated).
        c->playmidi->drum_channels = 1u << 9;
        std::vector<int> v = note(k.key, k.pan, k.ch);
        ASSERT_EQ(v.size(), 2u);
        const int32_t d0 = voice(v[0]).delay, d1 = voice(v[1]).delay;
        // A minimum of 0 with the right sum proves that exactly one voice is delayed without
        // saying which, as a centred note picks it at random.
        EXPECT_EQ(std::min(d0, d1), 0) << k.key << " " << k.pan;
        EXPECT_EQ(d0 + d1, k.samples) << k.key << " " << k.pan;
        if (k.delayed == 0) {
            EXPECT_GT(d0, 0);
        } else if (k.delayed == 1) {
            EXPECT_GT(d1, 0);
        }
    }
}

TEST_F(SurroundTest, MonoOutputKeepsThePansAndDelaysTheSecond) {
    pm.encoding |= PE_MONO;
    std::vector<int> v = note(69, 40);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(voice(v[0]).panning, voice(v[1]).panning);
    EXPECT_EQ(voice(v[0]).delay, 0);
    EXPECT_EQ(voice(v[1]).delay, 132);
}

TEST_F(SurroundTest, WithOneVoiceThereIsNoPartner) {
    // With a single voice slot there is no room for a partner: the voice links to itself and keeps
    // its full velocity of 100 instead of 70.
    c->playmidi->voices = 1;
    std::vector<int> v = note(69, 40);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(voice(v[0]).chorus_link, v[0]);
    EXPECT_EQ(voice(v[0]).velocity, 100);
}

TEST_F(SurroundTest, ADetunedPartnerPlaysLiveAtTheNewPitch) {
    playmidi_module* p = c->playmidi;
    // With the option off the note starts alone, so the partner made by the direct call below is
    // the only one and lands in slot 1.
    p->opt_surround_chorus = 0;
    std::vector<int> v = note(69, 40);
    ASSERT_EQ(v.size(), 1u);
    voice(v[0]).cache = &voice(v[0]);  // any cache entry
    const int32_t f = voice(v[0]).orig_frequency;
    // Ten steps of the fine bend, downwards: the bend is at its centre.
    new_chorus_voice_alternate(c, v[0], 40);
    ASSERT_EQ(p->upper_voices, 2);
    synth_voice& b = voice(1);
    EXPECT_EQ(b.orig_frequency, static_cast<int32_t>(f / bend_fine[10]));
    EXPECT_EQ(b.cache, nullptr);
    EXPECT_NE(voice(0).cache, nullptr);
    EXPECT_LT(b.sample_increment, voice(0).sample_increment);
}

TEST_F(SurroundTest, ASongWithSurroundSoundsOnBothSides) {
    midi_event song[] = {{0, ME_PAN, 0, 20, 0},
                         {0, ME_NOTEON, 0, 69, 100},
                         {22050, ME_NOTEOFF, 0, 69, 0},
                         {22050, ME_EOT, 0, 0, 0}};
    play_midi(c, song, 22050);
    ASSERT_GT(frames(), 20000u);
    long left = 0, right = 0;
    // Starts at frame 1000, well after the delayed partner has come in. The length check above
    // keeps these reads inside the interleaved output.
    for (size_t i = 1000; i < 20000; i++) {
        left += std::abs(out[2 * i]);
        right += std::abs(out[2 * i + 1]);
    }
    // Pan 20 spreads to 1 and 39: both voices lean left, neither is silent.
    EXPECT_GT(left, right);
    EXPECT_GT(right, 0);
}

}  // namespace
