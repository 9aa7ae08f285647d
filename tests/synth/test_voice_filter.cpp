/*
 * Checks that the faster ways of filtering voices give exactly the result of the plain ones. The
 * first test compares resample_filter_voice() with resample_voice() followed by do_voice_filter();
 * the second compares resample_filter_voices() on a group with one call for each voice. Both start
 * the two runs from identical voices, play a series of blocks while the cutoff moves, and record
 * the samples together with the filter state after each block. State is compared as well as sound,
 * because a wrong history or glide counter would only be heard in a later block.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "instruments/instrument.h"
#include "output/output.h"
#include "synth/playmidi.h"
#include "synth/recache.h"
#include "synth/resample.h"
#include "core/tables.h"
#include "synth/voice_filter.h"
#include "tests/support/test_context.h"

namespace {

class VoiceFilterTest : public ContextTest {
protected:
    play_mode pm{};
    void SetUp() override {
        ContextTest::SetUp();
        init_synthesis_tables(c);
        pm.rate = 44100;
        pm.encoding = PE_SIGNED | PE_16BIT;
        c->output->play_mode = &pm;
    }
    void TearDown() override {
        c->output->play_mode = nullptr;
        ContextTest::TearDown();
    }
};

struct Played {
    std::vector<int32_t> out;
    // Holds six numbers for each block: the length produced, then the two history values, two
    // coefficients and the glide counter.
    std::vector<int32_t> counts;
    voice_filter filter;
    int64_t offset;
};

// The filter fed while the resampler goes must give what the resampler
// followed by the separate filter pass gives: the same samples, the same
// history and glide state after every block, for blocks of every length,
// cutoff changes that start a glide (one inside a glide too), a voice that
// reaches its data end, the copy loop of a cached note and a sample handed
// out in place.
TEST_F(VoiceFilterTest, FedFilterEqualsSeparatePass) {
    // A fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 rng(3);
    const uint32_t frames = 3000;
    std::vector<int16_t> d(frames + SAMPLE_GUARD_FRAMES, 0);
    for (uint32_t i = 0; i < frames; i++) d[i] = static_cast<int16_t>(static_cast<int>(rng() % 50000) - 25000);
    sample s{};
    s.data = d.data();
    s.data_length = frames << FRACTION_BITS;
    s.loop_start = 2000u << FRACTION_BITS;
    s.loop_end = (frames - 5) << FRACTION_BITS;  // near the end: edge frames on every pass
    s.sample_rate = 44100;
    s.root_freq = freq_table[60];
    s.modes = smode_16bit | smode_looping | smode_envelope;
    c->playmidi->control_ratio = 44;
    c->playmidi->upper_voices = 1;
    // Block b uses cutoffs[b]. The value 800 lasts only 8 + 9 = 17 frames before 8000 follows, so
    // changes come close together. The short lengths around 8 and 44 exercise the edges of the
    // inner loops and of the control period.
    const int32_t blocks[] = {1, 7, 8, 9, 300, 64, 1000, 3, 44, 45, 2000, 512};
    const int16_t cutoffs[] = {1200, 1200, 800, 800, 8000, 300, 300, 300, 5000, 5000, 100, 100};

    resample_cache_entry entry{60, &s, 1, 1.0, &s, nullptr, 0};
    enum { PLAIN, LOOP, CACHED, IN_PLACE };
    for (int kind : {PLAIN, LOOP, CACHED, IN_PLACE}) {
        for (int32_t increment : {4096, 3001, 7777, 20000}) {
            // A cached note and a sample handed out in place are both played at their own pitch,
            // so only the step of 4096, one source frame for each output frame, applies to them.
            if ((kind == CACHED || kind == IN_PLACE) && increment != 4096) continue;
            // Plays all blocks from a fresh voice by one of the two ways. The voice is rebuilt
            // each time, since offset, history and glide carry on from block to block and would
            // otherwise leak from one run into the next.
            auto play = [&](bool fed) {
                synth_voice& v = c->playmidi->voice[0];
                v = synth_voice{};
                v.status = VOICE_ON;
                v.sample = &s;
                v.orig_frequency = v.frequency = freq_table[60];
                v.sample_increment = increment;
                v.sample_offset = 17 << FRACTION_BITS;
                v.timeout = -1;
                v.filter.orig_cutoff_freq = 1200;
                v.filter.reso_dB = 6.0;
                const bool loop = kind == LOOP || kind == CACHED;
                // The shared sample is changed for each kind. Without the looping flag the voice
                // runs to its data end, which happens inside one of the later blocks.
                s.modes = loop ? (smode_16bit | smode_looping | smode_envelope) : smode_16bit;
                v.cache = kind == CACHED ? &entry : nullptr;
                // The fixed note equals the pitch being played, which lets the resampler hand out
                // the sample data without copying it.
                s.fixed_note = kind == IN_PLACE ? 60 : 0;
                s.sample_rate = kind == IN_PLACE ? c->output->play_mode->rate : 44100;
                Played r;
                std::vector<int32_t> buf(4096);
                for (size_t b = 0; b < std::size(blocks); b++) {
                    v.filter.cutoff_freq = cutoffs[b];
                    // Block 9 keeps the cutoff of block 8, so here the resonance alone has to
                    // trigger new coefficients.
                    if (b == 9) v.filter.reso_dB = 12.0;
                    // n goes in as the wanted length and comes back as the length produced, which
                    // is smaller once the sample ends. Only that many samples are kept.
                    int32_t n = blocks[b];
                    if (fed) {
                        resample_filter_voice(c, 0, buf.data(), &n);
                    } else {
                        const int16_t* sp = resample_voice(c, 0, &n);
                        do_voice_filter(c, 0, sp, buf.data(), n);
                    }
                    r.counts.push_back(n);
                    r.out.insert(r.out.end(), buf.begin(), buf.begin() + n);
                    r.counts.push_back(v.filter.hist1);
                    r.counts.push_back(v.filter.hist2);
                    r.counts.push_back(v.filter.a1);
                    r.counts.push_back(v.filter.b02);
                    r.counts.push_back(v.filter.coef_glide_count);
                }
                r.offset = v.sample_offset;
                return r;
            };
            const Played a = play(false), b = play(true);
            EXPECT_EQ(a.counts, b.counts) << kind << " " << increment;
            EXPECT_EQ(a.out, b.out) << kind << " " << increment;
            EXPECT_EQ(a.offset, b.offset);
            // Guards against two empty results comparing equal. The fastest plain run is the
            // shortest: about 4.88 frames a step over 2983 frames gives some 611 samples.
            EXPECT_GT(a.out.size(), 500u);
        }
    }
}

// Filters run side by side (a group of up to four voices) give every voice
// what it gets alone: the same samples, history and glide state, with
// groups whose voices have blocks of different lengths, a voice without a
// filter among them, glides of different lengths, and groups of 2 to 4.
TEST_F(VoiceFilterTest, SideBySideFiltersEqualOneAtATime) {
    std::mt19937 rng(9);
    const uint32_t frames = 5000;
    std::vector<int16_t> d(frames + SAMPLE_GUARD_FRAMES, 0);
    for (uint32_t i = 0; i < frames; i++) d[i] = static_cast<int16_t>(static_cast<int>(rng() % 50000) - 25000);
    sample s{};
    s.data = d.data();
    s.data_length = frames << FRACTION_BITS;
    s.loop_start = 1000u << FRACTION_BITS;
    s.loop_end = (frames - 100) << FRACTION_BITS;
    s.sample_rate = 44100;
    s.root_freq = freq_table[60];
    s.modes = smode_16bit | smode_looping | smode_envelope;
    c->playmidi->control_ratio = 44;
    c->playmidi->upper_voices = 4;
    // A cutoff of -1 marks voice 2 as having no filter, so groups of 3 and 4 mix filtered and
    // unfiltered voices.
    const int16_t cutoffs[4] = {1200, 300, -1, 6000};
    const int32_t increments[4] = {4096, 3001, 5000, 9000};
    // Puts all four voices back to the same starting point before each run. They differ in step,
    // offset (frames 17, 117, 217 and 317), resonance and cutoff, so results swapped between
    // voices would show.
    auto start = [&]() {
        for (int j = 0; j < 4; j++) {
            synth_voice& v = c->playmidi->voice[j];
            v = synth_voice{};
            v.status = VOICE_ON;
            v.sample = &s;
            v.orig_frequency = v.frequency = freq_table[60];
            v.sample_increment = increments[j];
            v.sample_offset = static_cast<int64_t>(17 + 100 * j) << FRACTION_BITS;
            v.timeout = -1;
            v.filter.orig_cutoff_freq = 1200;
            v.filter.reso_dB = 3.0 * j;
            v.filter.cutoff_freq = cutoffs[j];
        }
    };
    for (int group : {2, 3, 4}) {
        std::vector<int32_t> result[2];
        for (int together = 0; together < 2; together++) {
            start();
            for (int block = 0; block < 12; block++) {
                int voices[4] = {0, 1, 2, 3};
                int32_t counts[4];
                std::vector<int32_t> bufs[4];
                int32_t* dst[4];
                for (int j = 0; j < 4; j++) {
                    // A new cutoff now and then starts a glide.
                    synth_voice& v = c->playmidi->voice[j];
                    // Voices 0 and 3 raise their cutoff in blocks 0, 3, 6 and 9, voice 1 in blocks
                    // 1, 4, 7 and 10. Glides in a group therefore start at different times. Voice
                    // 2 must keep its -1.
                    if (v.filter.cutoff_freq != -1 && block % 3 == j % 3) v.filter.cutoff_freq += 200;
                    // Lengths run from 40 to 750, inside the 4096 of each buffer. In block 0 the
                    // voices ask for 40, 141, 242 and 343 samples.
                    counts[j] = 40 + ((block * 37 + j * 101) % 900);
                    bufs[j].assign(4096, 0);
                    dst[j] = bufs[j].data();
                }
                if (together) {
                    resample_filter_voices(c, voices, group, dst, counts);
                } else {
                    for (int j = 0; j < group; j++) resample_filter_voice(c, j, dst[j], &counts[j]);
                }
                for (int j = 0; j < group; j++) {
                    const voice_filter& f = c->playmidi->voice[j].filter;
                    result[together].insert(result[together].end(), bufs[j].begin(), bufs[j].begin() + counts[j]);
                    // The state follows the samples of each voice in the same vector, so one
                    // comparison covers both. The coefficients are taken complete here, as a group
                    // keeps them side by side while it runs.
                    for (int32_t x : {counts[j], f.hist1, f.hist2, f.a1, f.a2, f.b1, f.b02, f.coef_glide_count})
                        result[together].push_back(x);
                }
            }
        }
        EXPECT_EQ(result[0], result[1]) << "group of " << group;
        // Even a group of 2 asks for 2922 + 4134 = 7056 samples over the twelve blocks, so a lower
        // total means voices stopped early.
        EXPECT_GT(result[0].size(), 5000u);
    }
}

}  // namespace
