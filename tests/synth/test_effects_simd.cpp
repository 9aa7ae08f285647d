// The AVX2 effect loops against the portable ones: the same sends, block
// sizes around the vector width and line wraps, and every output word and
// every piece of effect state must match.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "input/effect_status.h"
#include "output/output.h"
#include "synth/effects_simd.h"
#include "synth/playmidi.h"
#include "synth/reverb.h"
#include "synth/tables.h"
#include "tests/support/test_context.h"

namespace {

class EffectsSimdTest : public ContextTest {
protected:
    play_mode pm{};
    reverb_module* r = nullptr;
    void SetUp() override {
        ContextTest::SetUp();
        init_tables(c);
        pm.rate = 44100;
        pm.encoding = PE_SIGNED | PE_16BIT;
        pm.fd = -1;
        c->output->play_mode = &pm;
        r = c->reverb;
        c->playmidi->opt_reverb_control = 3;
        c->playmidi->opt_chorus_control = 1;
        c->playmidi->opt_channel_delay = 1;
    }
    void TearDown() override {
        set_effects_simd(true);
        c->output->play_mode = nullptr;
        ContextTest::TearDown();
    }
    void reset(int32_t rate) {
        pm.rate = rate;
        init_reverb_status(c);
        init_delay_status(c);
        init_chorus_status(c);
        init_ch_delay(c);
        init_ch_chorus(c);
        init_reverb(c, rate);
    }
    // Every comb and allpass line and state of the freeverb model.
    std::vector<int32_t> freeverb_state() const {
        std::vector<int32_t> v;
        const revmodel* m = r->revmodel;
        for (const revmodel_comb* cb : {m->combs_left, m->combs_right})
            for (int i = 0; i < 8; i++) {
                v.insert(v.end(), cb[i].buffer, cb[i].buffer + cb[i].length);
                v.push_back(cb[i].position);
                v.push_back(cb[i].filter_state);
            }
        for (const revmodel_allpass* ap : {m->allpasses_left, m->allpasses_right})
            for (int i = 0; i < 4; i++) {
                v.insert(v.end(), ap[i].buffer, ap[i].buffer + ap[i].length);
                v.push_back(ap[i].position);
            }
        return v;
    }
};

// Blocks of these word counts, fed sends of both signs up to `amp`; the
// result is the output words followed by the model's state.
struct freeverb_case {
    int32_t rate;
    int32_t amp;
    std::vector<int32_t> counts;
};

TEST_F(EffectsSimdTest, FreeverbMatchesPortableLoops) {
    if (!set_effects_simd(true)) GTEST_SKIP() << "no AVX2 on this CPU";
    const std::vector<freeverb_case> cases = {
        // Short lines: many wraps inside a block, stretches shorter than 8.
        {4000, 1 << 22, {2, 14, 16, 18, 126, 128, 130, 2000, 8192, 1, 0, 17}},
        {44100, 1 << 22, {8192, 8192, 4094, 34, 2048, 2050, 8192, 8192, 8192}},
        {48000, 1 << 12, {256, 512, 1024, 2048, 4096, 8192, 8190, 6, 8192}},
    };
    for (const freeverb_case& fc : cases) {
        std::vector<int32_t> result[2];
        for (int simd = 0; simd < 2; simd++) {
            set_effects_simd(simd != 0);
            reset(fc.rate);
            // An odd filter state and line contents exercise the signs of
            // every product.
            std::mt19937 gen(7);
            std::uniform_int_distribution<int32_t> dist(-fc.amp, fc.amp);
            std::vector<int32_t>& out = result[simd];
            for (int rep = 0; rep < 3; rep++)
                for (int32_t n : fc.counts) {
                    std::vector<int32_t> buf(static_cast<size_t>(n) + 1, 0);
                    for (int32_t i = 0; i < n; i++) r->reverb_send[i] = dist(gen);
                    do_freeverb(c, buf.data(), n);
                    out.insert(out.end(), buf.begin(), buf.end());
                }
            const std::vector<int32_t> st = freeverb_state();
            out.insert(out.end(), st.begin(), st.end());
        }
        EXPECT_EQ(result[0], result[1]) << "rate " << fc.rate;
    }
}

}  // namespace
