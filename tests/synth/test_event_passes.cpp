// Playing and seeking share one event dispatch: a seek across the song's
// state-changing events must leave channels and player as playing through
// them does.
#include <string>

#include "tests/synth/test_seek_support.h"

namespace {

// What a channel and the player keep of the events below.
struct state_snapshot {
    int volume, expression, panning, random_pan, sustain, pitchbend, bank_msb, bank_lsb, program, mod_wheel;
    int portamento, porta_msb, porta_lsb, legato, mono, key_shift, chorus_level, chorus_send, delay_level;
    int scale_tuning_3;
    int tempo, master_volume_ratio, key_signature, temper_key_signature;
    bool operator==(const state_snapshot&) const = default;
};

class EventPassTest : public CaptureTest {
protected:
    // State events at times below 1000, then the end.
    midi_event song[22] = {
        {10, ME_MAINVOLUME, 2, 77, 0},
        {10, ME_EXPRESSION, 2, 99, 0},
        {20, ME_PAN, 2, 20, 0},
        {20, ME_PITCHWHEEL, 2, 0, 80},
        {30, ME_TONE_BANK_MSB, 2, 5, 0},
        {30, ME_TONE_BANK_LSB, 2, 6, 0},
        {40, ME_PROGRAM, 2, 12, 0},
        {40, ME_MODULATION_WHEEL, 2, 100, 0},
        {50, ME_SUSTAIN, 2, 100, 0},
        {50, ME_PORTAMENTO_TIME_MSB, 2, 3, 0},
        {60, ME_PORTAMENTO_TIME_LSB, 2, 4, 0},
        {60, ME_PORTAMENTO, 2, 127, 0},
        {70, ME_LEGATO_FOOTSWITCH, 2, 127, 0},
        {70, ME_MONO, 2, 0, 0},
        {80, ME_KEYSHIFT, 2, 66, 0},
        {80, ME_CHORUS_EFFECT, 2, 90, 0},
        {90, ME_CELESTE_EFFECT, 2, 50, 0},
        {90, ME_SCALE_TUNING, 2, 3, 70},
        {100, ME_TEMPO, 0x20, 0x07, 0xa1},
        {100, ME_MASTER_VOLUME, 0, 0, 0x40},
        {110, ME_KEYSIG, 0, 3, 0},
        {5000, ME_EOT, 0, 0, 0},
    };
    static constexpr int kEvents = 21;

    state_snapshot snapshot() const {
        const playmidi_module* p = c->playmidi;
        const channel_state& cs = p->channel[2];
        return {cs.volume,        cs.expression,        cs.panning,     cs.random_pan,  cs.sustain,
                cs.pitchbend,     cs.bank_msb,          cs.bank_lsb,    cs.program,     cs.mod_wheel,
                cs.portamento,    cs.portamento_time_msb, cs.portamento_time_lsb, cs.legato, cs.mono,
                cs.key_shift,     cs.chorus_level,      get_chorus_level(c, 2),     cs.delay_level,
                cs.scale_tuning[3], p->current_tempo,   p->master_volume_ratio,     p->key_signature,
                p->temper_key_signature};
    }
    // Playing through the events, each at or before the render position.
    state_snapshot played() {
        playmidi_module* p = c->playmidi;
        reset_midi(c, 0);
        p->current_tempo = 500000;
        p->current_sample = 1000;
        for (int i = 0; i < kEvents; i++) EXPECT_EQ(play_event(c, &song[i]), RC_NONE);
        return snapshot();
    }
    // A seek over the same events.
    state_snapshot seeked() {
        playmidi_module* p = c->playmidi;
        p->event_list = p->current_event = song;
        p->current_sample = 0;
        skip_to(c, 1000);
        EXPECT_EQ(p->current_event, song + kEvents - 1);
        return snapshot();
    }
    bool said_chorus_send() const {
        for (const auto& m : ui->messages)
            if (m.rfind("Chorus Send", 0) == 0) return true;
        return false;
    }
};

TEST_F(EventPassTest, ASeekLeavesTheStateThatPlayingThroughLeaves) {
    playmidi_module* p = c->playmidi;
    p->opt_channel_delay = 1;
    // Every chorus control: off, the song's sends, a fixed send.
    for (int chorus : {0, 1, -30}) {
        p->opt_chorus_control = chorus;
        const state_snapshot through = played();
        const state_snapshot seek = seeked();
        EXPECT_TRUE(seek == through) << "chorus control " << chorus;
        EXPECT_EQ(seek.chorus_send, chorus == 0 ? 0 : chorus == 1 ? 90 : 30) << chorus;
        EXPECT_EQ(seek.volume, 77);
        EXPECT_EQ(seek.tempo, 0x07a120);
    }
}

TEST_F(EventPassTest, WithChorusControlOffASeekIgnoresChorusEventsAsPlayingDoes) {
    playmidi_module* p = c->playmidi;
    p->opt_chorus_control = 0;
    ui->mode.verbosity = level_verbose;
    played();
    EXPECT_FALSE(said_chorus_send()) << "playing ignores the event";
    ui->messages.clear();
    seeked();
    EXPECT_FALSE(said_chorus_send()) << "the seek took the chorus event that playing ignores";
    // With chorus control on both take it and say so.
    p->opt_chorus_control = 1;
    ui->messages.clear();
    seeked();
    EXPECT_TRUE(said_chorus_send());
    EXPECT_EQ(p->channel[2].chorus_level, 90);
}

}  // namespace
