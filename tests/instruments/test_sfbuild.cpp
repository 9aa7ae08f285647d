// The SoundFont instrument builder: registry and lookup order, exclusion and
// order rules, generator merging, unit conversions, drum ranges, sample data
// and their guard, and fonts whose numbers point outside their tables.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/url.h"
#include "instruments/instrum.h"
#include "instruments/instrument.h"
#include "instruments/sf_build.h"
#include "synth/playmidi.h"
#include "core/tables.h"
#include "tests/input/message_capture.h"
#include "tests/instruments/sf_fixture.h"
#include "tests/support/test_context.h"

namespace {

class SfBuildTest : public ContextTest {
protected:
    void SetUp() override {
        ContextTest::SetUp();
        init_freq_table(c);
        init_bend_fine(c);
        init_bend_coarse(c);
        url_add_module(c, &URL_module_file);
    }
    void TearDown() override {
        for (instrument* ip : loaded_) {
            free_instrument_samples(ip);
            std::free(ip);
        }
        free_soundfonts(c);
        for (const auto& f : files_) unlink(f.c_str());
        ContextTest::TearDown();
    }
    std::string write_font(const sf2_font& f) {
        std::string path = write_temp_file("sfbuild", f.bytes());
        files_.push_back(path);
        return path;
    }
    // Registers and builds one font; returns its entry.
    SFInsts* add(const sf2_font& f, int order = -1, int amp = -1) {
        SFInsts* sf = add_soundfont(c, write_font(f).c_str(), order, -1, -1, amp);
        return sf;
    }
    instrument* load(int order, int bank, int preset, int key = -1) {
        instrument* ip = load_soundfont_inst(c, order, bank, preset, key);
        if (ip != nullptr) loaded_.push_back(ip);
        return ip;
    }
    instrument* keep(instrument* ip) {
        if (ip != nullptr) loaded_.push_back(ip);
        return ip;
    }
    std::vector<instrument*> loaded_;
    std::vector<std::string> files_;
};

// Frequency in milli-Hz of a pitch given in (fractional) semitones.
double pitch_freq(double semitones) { return 440000.0 * std::pow(2.0, (semitones - 69) / 12.0); }

TEST_F(SfBuildTest, OneSampleFontBecomesAnInstrument) {
    sf2_font f = one_sample_font();
    SFInsts* sf = add(f);
    init_load_soundfont(c);
    EXPECT_EQ(c->instrum->current_soundfont, sf);

    instrument* ip = load(0, 0, 0);
    ASSERT_NE(ip, nullptr);
    EXPECT_EQ(ip->type, instrument_soundfont);
    EXPECT_STREQ(ip->name, "Piano");
    ASSERT_EQ(ip->sample_count, 1);
    const sample& s = ip->samples[0];
    EXPECT_EQ(s.sample_rate, 22050);
    EXPECT_EQ(s.data_length, 101u << 12);
    EXPECT_EQ(s.loop_start, 20u << 12);
    EXPECT_EQ(s.loop_end, 80u << 12);
    EXPECT_EQ(s.modes, smode_16bit | smode_looping | smode_sustain | smode_envelope);
    EXPECT_EQ(s.source_type, instrument_soundfont);
    EXPECT_EQ(s.low_freq, freq_table[0]);
    EXPECT_EQ(s.high_freq, freq_table[127]);
    EXPECT_EQ(s.panning, 63);  // mono, centred
    EXPECT_DOUBLE_EQ(s.volume, 1.0);
    EXPECT_EQ(s.vel_to_fc, -2400);
    EXPECT_EQ(s.scale_tuning, 100);
    EXPECT_EQ(s.data_owned, 1);
    // Key 60 with a correction of -10 cents (play 10 cents lower): the root
    // frequency sits 10 cents above C4, within the fine table's steps.
    EXPECT_NEAR(s.root_freq, pitch_freq(60.1), pitch_freq(60.1) * 0.0005);
    // Instantaneous attack and hold; sustain at full level.
    EXPECT_EQ(s.envelope_rate[0], 0x40000000);
    EXPECT_EQ(s.envelope_offset[0], 0xFFFF << 14);
    EXPECT_EQ(s.envelope_offset[2], 0xFFFD << 14);

    for (int i = 0; i < 100; i++) ASSERT_EQ(s.data[i], f.pcm[i]) << i;
    // The data end with zeros the interpolators may read.
    for (uint32_t i = 100; i < 101 + SAMPLE_GUARD_FRAMES; i++) ASSERT_EQ(s.data[i], 0) << i;

    EXPECT_EQ(load(0, 0, 1), nullptr);  // no such preset
    EXPECT_EQ(load(0, 1, 0), nullptr);
}

TEST_F(SfBuildTest, AttenuationAndAmpScaleTheVolume) {
    sf2_font f = one_sample_font();
    // 100 cB on the instrument zone plus 60 cB on the preset zone.
    f.insts[0].zones[0].gens.insert(f.insts[0].zones[0].gens.begin(), gen(48, 100));
    f.presets[0].zones[0].gens.insert(f.presets[0].zones[0].gens.begin(), gen(48, 60));
    add(f, -1, 50);
    init_load_soundfont(c);
    instrument* ip = load(0, 0, 0);
    ASSERT_NE(ip, nullptr);
    EXPECT_DOUBLE_EQ(ip->samples[0].volume, 0.5 * 0.5);
    EXPECT_DOUBLE_EQ(cb_to_amp_table[0], 1.0);
    EXPECT_DOUBLE_EQ(cb_to_amp_table[1], 0.995677);
    EXPECT_DOUBLE_EQ(cb_to_amp_table[160], 0.5);
    EXPECT_DOUBLE_EQ(cb_to_amp_table[960], 0.015625);
}

TEST_F(SfBuildTest, PresetGeneratorsMergeIntoInstrumentZones) {
    struct merge_case {
        const char* what;
        int oper;
        int inst_value;  // -1000: instrument zone leaves it unset
        int preset_value;
        int want;
    };
    const int unset = -1000;
    const merge_case cases[] = {
        {"added", 48, 100, 60, 160},
        {"added to the default", 34, unset, 1200, -12000 + 1200},
        {"replaced", 54, 1, 0, 0},
        {"replaced key number", 46, 40, 50, 50},
        {"ranges intersect", 43, 0x6400, 0x7F32, 0x6432},  // 0..100 and 50..127
        {"range from the preset", 44, unset, 0x7F40, 0x7F40},
        {"instrument kept", 41, 3, 5, 3},
        {"sample kept", 53, 2, 7, 2},
        {"sample from the preset", 53, unset, 7, 7},
    };
    SFInsts sf{};
    sf.version = 2;
    for (const auto& mc : cases) {
        SCOPED_TRACE(mc.what);
        layer_table z{}, p{};
        for (int g = 0; g < SF_GENERATOR_COUNT; g++) z.val[g] = layer_items[g].defv;
        if (mc.inst_value != unset) {
            z.val[mc.oper] = static_cast<int16_t>(mc.inst_value);
            z.set[mc.oper] = 2;
        }
        p.val[mc.oper] = static_cast<int16_t>(mc.preset_value);
        p.set[mc.oper] = 2;
        merge_table(&sf, &z, &p);
        EXPECT_EQ(static_cast<uint16_t>(z.val[mc.oper]), static_cast<uint16_t>(mc.want));
        EXPECT_NE(z.set[mc.oper], 0);
    }
    // SBK: the preset only fills what the zone left unset, except the ranges.
    sf.version = 1;
    layer_table z{}, p{};
    z.val[48] = 100;
    z.set[48] = 2;
    z.val[43] = 0x6400;
    z.set[43] = 2;
    p.val[48] = 60;
    p.set[48] = 2;
    p.val[43] = 0x7F32;
    p.set[43] = 2;
    merge_table(&sf, &z, &p);
    EXPECT_EQ(z.val[48], 100);
    EXPECT_EQ(static_cast<uint16_t>(z.val[43]), 0x7F32);
}

TEST_F(SfBuildTest, MergedRangesAndTuningReachTheSample) {
    sf2_font f = one_sample_font();
    auto& ig = f.insts[0].zones[0].gens;
    ig[0] = gen_range(43, 0, 100);
    ig.insert(ig.end() - 1, gen(51, 1));  // +1 semitone on the instrument
    f.presets[0].zones[0].gens.insert(f.presets[0].zones[0].gens.begin(),
                                      {gen_range(43, 50, 127), gen(51, 1), gen(54, 0)});
    add(f);
    init_load_soundfont(c);
    instrument* ip = load(0, 0, 0);
    ASSERT_NE(ip, nullptr);
    const sample& s = ip->samples[0];
    EXPECT_EQ(s.low_freq, freq_table[50]);
    EXPECT_EQ(s.high_freq, freq_table[100]);
    // Two semitones up in all: the root sits two semitones lower.
    EXPECT_NEAR(s.root_freq, pitch_freq(58.1), pitch_freq(58.1) * 0.0005);
    // Sample modes replaced by the preset's 0: plays once.
    EXPECT_EQ(s.modes & smode_looping, 0);
    EXPECT_EQ(s.loop_start, 100u << 12);
    EXPECT_EQ(s.loop_end, 101u << 12);
}

TEST_F(SfBuildTest, DrumZoneMakesOnePresetPerKey) {
    sf2_font f = one_sample_font();
    f.insts[0].zones[0].gens[0] = gen_range(43, 35, 37);
    f.insts[0].zones[0].gens[1] = gen(54, 0);  // no loop: resampled at load
    f.presets[0].bank = 128;
    f.presets[0].preset = 3;
    add(f);
    init_load_soundfont(c);
    EXPECT_NE(c->instrum->drumset[3], nullptr);
    for (int key = 35; key <= 37; key++) {
        SCOPED_TRACE(key);
        instrument* ip = load(0, 128, 3, key);
        ASSERT_NE(ip, nullptr);
        ASSERT_EQ(ip->sample_count, 1);
        const sample& s = ip->samples[0];
        EXPECT_EQ(s.fixed_note, key);
        // Not looping: resampled to its key at the output rate on loading.
        EXPECT_EQ(s.sample_rate, 44100);
        EXPECT_EQ(s.root_freq, freq_table[key]);
        uint32_t frames = s.data_length >> 12;
        EXPECT_GT(frames, 150u);  // 100 frames at 22050 Hz, a little higher
        for (uint32_t k = frames; k < frames + SAMPLE_GUARD_FRAMES; k++) ASSERT_EQ(s.data[k], 0) << k;
    }
    EXPECT_EQ(load(0, 128, 3, 34), nullptr);
    EXPECT_EQ(load(0, 128, 3, 38), nullptr);
    char* file = nullptr;
    EXPECT_STREQ(soundfont_preset_name(c, 128, 3, 36, &file), "Piano");
    EXPECT_STREQ(file, files_[0].c_str());
}

TEST_F(SfBuildTest, StereoPairPansLeftAndRight) {
    sf2_font f = one_sample_font();
    f.samples.push_back(f.samples[0]);
    f.samples[0].type = 4;  // left
    f.samples[1].type = 2;  // right
    f.samples[0].link = 1;
    f.samples[1].link = 0;
    f.insts[0].zones.push_back({{gen_range(43, 0, 127), gen(54, 1), gen(53, 1)}});
    add(f);
    init_load_soundfont(c);
    instrument* ip = load(0, 0, 0);
    ASSERT_NE(ip, nullptr);
    ASSERT_EQ(ip->sample_count, 2);
    EXPECT_EQ(ip->samples[0].panning, 0);
    EXPECT_EQ(ip->samples[1].panning, 127);
    // Both read the same bytes: the second shares the first's data.
    EXPECT_EQ(ip->samples[1].data, ip->samples[0].data);
    EXPECT_EQ(ip->samples[1].data_owned, 0);
}

TEST_F(SfBuildTest, LongerZoneOfTheSameStartDoesNotShareAShorterBuffer) {
    sf2_font f = one_sample_font();
    // Second zone: same sample, end 40 frames later (still inside "smpl").
    f.insts[0].zones[0].gens.insert(f.insts[0].zones[0].gens.begin(), gen(1, -40));
    f.insts[0].zones.push_back({{gen_range(43, 0, 127), gen(54, 1), gen(53, 0)}});
    add(f);
    init_load_soundfont(c);
    instrument* ip = load(0, 0, 0);
    ASSERT_NE(ip, nullptr);
    ASSERT_EQ(ip->sample_count, 2);
    // The list is sorted by start only; whichever is longer owns its data.
    for (int i = 0; i < 2; i++) {
        const sample& s = ip->samples[i];
        if (s.data_owned) continue;
        const sample& o = ip->samples[1 - i];
        EXPECT_LE(s.data_length, o.data_length);
    }
    for (int i = 0; i < 2; i++)
        if ((ip->samples[i].data_length >> 12) == 101) {
            EXPECT_EQ(ip->samples[i].data[99], f.pcm[99]);
        }
}

TEST_F(SfBuildTest, LastRegisteredFontIsTriedFirst) {
    sf2_font a = one_sample_font();
    sf2_font b = one_sample_font();
    b.presets[0].name = "Second";
    add(a);
    add(b);
    init_load_soundfont(c);
    instrument* ip = load(0, 0, 0);
    ASSERT_NE(ip, nullptr);
    EXPECT_STREQ(ip->name, "Second");
    // With an order above 0 each later font is asked for one order more.
    EXPECT_EQ(load(1, 0, 0), nullptr);
}

TEST_F(SfBuildTest, ExcludeAndOrderRulesApplyToTheCurrentFont) {
    EXPECT_EQ(exclude_soundfont(c, 0, 5, -1), 1);  // no font yet
    EXPECT_EQ(order_soundfont(c, 0, 5, -1, 1), 1);

    sf2_font f = one_sample_font();
    f.presets.push_back(f.presets[0]);
    f.presets[1].preset = 5;
    f.presets[1].name = "Five";
    f.presets.push_back(f.presets[0]);
    f.presets[2].preset = 6;
    f.presets[2].name = "Six";
    add(f);
    EXPECT_EQ(exclude_soundfont(c, 0, 5, -1), 0);
    EXPECT_EQ(order_soundfont(c, 0, 6, -1, 1), 0);
    init_load_soundfont(c);
    EXPECT_EQ(load(0, 0, 5), nullptr);
    EXPECT_EQ(load(-1, 0, 5), nullptr);
    EXPECT_EQ(load(0, 0, 6), nullptr);  // waits for order 1
    instrument* six = load(1, 0, 6);
    ASSERT_NE(six, nullptr);
    EXPECT_STREQ(six->name, "Six");
    ASSERT_NE(load(0, 0, 0), nullptr);
}

TEST_F(SfBuildTest, RemovedEntryIsReusedInPlace) {
    sf2_font f = one_sample_font();
    std::string p1 = write_font(f), p2 = write_font(f), p3 = write_font(f);
    SFInsts* e1 = add_soundfont(c, p1.c_str(), -1, -1, -1, -1);
    SFInsts* e2 = add_soundfont(c, p2.c_str(), -1, -1, -1, -1);
    EXPECT_EQ(add_soundfont(c, p1.c_str(), 3, -1, -1, -1), e1);  // found, not added again
    EXPECT_EQ(e1->def_order, 3);
    remove_soundfont(c, p1.c_str());
    EXPECT_EQ(e1->file_name, nullptr);
    EXPECT_EQ(exclude_soundfont(c, 0, 0, -1), 1);  // the current font is gone
    SFInsts* e3 = add_soundfont(c, p3.c_str(), -1, -1, -1, -1);
    EXPECT_EQ(e3, e1);
    int n = 0;
    for (SFInsts* s = c->instrum->soundfont_list; s != nullptr; s = s->next) n++;
    EXPECT_EQ(n, 2);
    EXPECT_EQ(c->instrum->soundfont_list, e2);
    EXPECT_STREQ(e3->file_name, p3.c_str());
    EXPECT_EQ(e3->def_order, 0);
}

TEST_F(SfBuildTest, ExtractUsesTheRegisteredEntryOrMakesOne) {
    sf2_font f = one_sample_font();
    SFInsts* sf = add(f, 1);
    init_load_soundfont(c);
    instrument* ip = keep(extract_soundfont(c, sf->file_name, 0, 0, -1));
    ASSERT_NE(ip, nullptr);  // any order
    int n = 0;
    for (SFInsts* s = c->instrum->soundfont_list; s != nullptr; s = s->next) n++;
    EXPECT_EQ(n, 1);

    std::string other = write_font(f);
    ip = keep(extract_soundfont(c, other.c_str(), 0, 0, -1));
    ASSERT_NE(ip, nullptr);
    SFInsts* made = find_soundfont(c, other.c_str());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->def_order, 2);
    EXPECT_EQ(c->instrum->soundfont_list, made);
}

TEST_F(SfBuildTest, UnreadableFontsEndTheirEntry) {
    message_capture cap(c);
    std::string missing = "/nonexistent/dir/none.sf2";
    add_soundfont(c, missing.c_str(), -1, -1, -1, -1);
    std::string notfont = write_temp_file("sfbuild", chunk("RIFF", "WAVEdata"));
    files_.push_back(notfont);
    SFInsts* bad = add_soundfont(c, notfont.c_str(), -1, -1, -1, -1);
    init_load_soundfont(c);
    EXPECT_TRUE(cap.contains("Init soundfonts `" + missing + "'"));
    EXPECT_EQ(cap.count("Can't open soundfont file " + missing), 1);
    EXPECT_TRUE(cap.contains("*** not a SoundFont file"));
    EXPECT_EQ(bad->file_name, nullptr);
    EXPECT_EQ(load(0, 0, 0), nullptr);
    EXPECT_EQ(extract_soundfont(c, missing.c_str(), 0, 0, -1), nullptr);
}

TEST_F(SfBuildTest, ZonesPointingOutsideTheirTablesAreSkipped) {
    sf2_font f = one_sample_font();
    // Preset 1: a zone naming instrument 9, then a good zone.
    f.presets.push_back(f.presets[0]);
    f.presets[1].preset = 1;
    f.presets[1].zones.insert(f.presets[1].zones.begin(), sf2_zone{{gen(17, 0), gen(41, 9)}});
    // Instrument 1: zones naming sample 40, data beyond "smpl", a start
    // offset before the data, wild loop points, and one good zone.
    sf2_inst in;
    in.name = "Broken";
    in.zones.push_back({{gen(53, 40)}});
    in.zones.push_back({{gen(12, 5), gen(53, 0)}});   // end 5 * 32768 frames later
    in.zones.push_back({{gen(0, -500), gen(53, 0)}}); // start before the data
    in.zones.push_back({{gen(2, -3000), gen(3, 30000), gen(54, 1), gen(53, 0)}});
    in.zones.push_back({{gen(99, 5), gen(53, 0)}});   // unknown generator number
    f.insts.push_back(in);
    f.presets.push_back({"Broken", 2, 0, {{{gen(41, 1)}}}});
    // A drum preset numbered 200 and a bank 300: outside the tables.
    f.presets.push_back({"Drum200", 200, 128, {{{gen(41, 0)}}}});
    f.presets.push_back({"Bank300", 0, 300, {{{gen(41, 0)}}}});
    message_capture cap(c);
    add(f);
    init_load_soundfont(c);
    EXPECT_TRUE(cap.contains("no instrument 9, zone skipped"));
    EXPECT_TRUE(cap.contains("no sample 40, zone skipped"));
    EXPECT_TRUE(cap.contains("outside the sample chunk, zone skipped"));
    EXPECT_TRUE(cap.contains("past the sample chunk, cut"));
    EXPECT_TRUE(cap.contains("bank 128, program 200 out of range"));
    EXPECT_TRUE(cap.contains("bank 300, program 0 out of range"));

    instrument* one = load(0, 0, 1);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->sample_count, 1);
    instrument* broken = load(0, 0, 2);
    ASSERT_NE(broken, nullptr);
    ASSERT_EQ(broken->sample_count, 3);  // cut end, wild loop, unknown generator
    const uint32_t smpl_frames = static_cast<uint32_t>(f.pcm.size());
    for (int i = 0; i < broken->sample_count; i++) {
        const sample& s = broken->samples[i];
        SCOPED_TRACE(i);
        EXPECT_LE(s.loop_start, s.loop_end);
        EXPECT_LE(s.loop_end, s.data_length);
        EXPECT_LE(s.data_length >> 12, smpl_frames + 1);
        // The whole reachable range plus the guard is readable.
        int sum = 0;
        for (uint32_t k = 0; k < (s.data_length >> 12) + SAMPLE_GUARD_FRAMES; k++) sum += s.data[k];
        (void)sum;
    }
    EXPECT_EQ(load(0, 128, 200 & 0x7F, 60), nullptr);
}

TEST_F(SfBuildTest, ZoneCountOfOneFileIsBounded) {
    // One drum zone over all 128 keys, times enough instrument zones to
    // pass the bound.
    sf2_font f = one_sample_font();
    f.insts[0].zones.assign(SF_MAX_SAMPLE_ENTRIES / 128 + 2, {{gen(53, 0)}});
    f.presets[0].bank = 128;
    message_capture cap(c, 0);
    SFInsts* sf = add(f);
    init_load_soundfont(c);
    EXPECT_EQ(cap.count(sf->file_name + std::string(": more than ") + std::to_string(SF_MAX_SAMPLE_ENTRIES) +
                        " zones, the rest are left out"),
              1);
    instrument* ip = load(0, 128, 0, 127);
    ASSERT_NE(ip, nullptr);
    EXPECT_EQ(ip->sample_count, SF_MAX_SAMPLE_ENTRIES / 128);
}

// Any byte of the preset data made 0xFF or 0x7F: whatever numbers the zones
// then hold, building and loading stay inside the file's tables and the
// sample buffers (the sanitizer build checks that).
TEST_F(SfBuildTest, CorruptedPresetDataNeverLeavesTheTables) {
    sf2_font f = one_sample_font();
    f.insts[0].zones.insert(f.insts[0].zones.begin(),
                            sf2_zone{{gen(8, 4000), gen(9, 100), gen(13, 100), gen(22, 100), gen(6, 80),
                                      gen(24, 10), gen(34, 1000), gen(37, 500), gen(51, 3), gen(56, 50),
                                      gen(58, 64), gen(3, -5), gen(45, 0), gen(48, 10)}});
    f.insts[0].zones.push_back({{gen_range(43, 30, 40), gen(17, 300), gen(54, 3), gen(53, 0)}});
    f.presets.push_back({"Drums", 0, 128, {{{gen_range(43, 32, 38), gen(41, 0)}}}});
    message_capture quiet(c, 0);
    for (int version : {2, 1}) {  // SoundFont 2, then SBK with its conversions
      f.version = static_cast<uint16_t>(version);
      const std::string good = f.bytes();
      const size_t first = good.find("pdta") + 4;
      for (size_t i = first; i < good.size(); i++) {
        for (char v : {'\xFF', '\x7F', '\x80'}) {
            std::string bad = good;
            bad[i] = v;
            std::string path = write_temp_file("sfbuild", bad);
            add_soundfont(c, path.c_str(), -1, -1, -1, -1);
            init_load_soundfont(c);
            load(0, 0, 0);
            for (int key = 30; key <= 40; key++) load(0, 128, 0, key);
            for (instrument* ip : loaded_) {
                for (int k = 0; k < ip->sample_count; k++) {
                    const sample& s = ip->samples[k];
                    ASSERT_LE(s.loop_start, s.loop_end) << "byte " << i;
                    ASSERT_LE(s.loop_end, s.data_length) << "byte " << i;
                    volatile int16_t last = s.data[(s.data_length >> 12) + SAMPLE_GUARD_FRAMES - 1];
                    (void)last;
                }
                free_instrument_samples(ip);
                std::free(ip);
            }
            loaded_.clear();
            free_soundfonts(c);
            unlink(path.c_str());
        }
      }
    }
}

TEST_F(SfBuildTest, EnvelopeFilterAndLfoConversions) {
    sf2_font f = one_sample_font();
    auto& g = f.insts[0].zones[0].gens;
    g.insert(g.begin(), {gen(34, 0), gen(36, 1200), gen(37, 160), gen(38, -1200), gen(8, 6000), gen(9, 30),
                         gen(13, 40), gen(22, 0), gen(6, 50), gen(24, 0), gen(23, 1200), gen(17, -250),
                         gen(28, 1200), gen(29, 500)});
    c->playmidi->opt_voice_lpf = 1;
    c->playmidi->control_ratio = 44;
    add(f);
    init_load_soundfont(c);
    instrument* ip = load(0, 0, 0);
    ASSERT_NE(ip, nullptr);
    const sample& s = ip->samples[0];
    const double rate = 44100, cr = 44;
    // Attack of 1 s over the full range.
    EXPECT_EQ(s.envelope_rate[0], static_cast<int32_t>((0xFFFF << 14) * cr / rate));
    int32_t sustain = (1000 - 160) * 0xFFFD / 1000;
    EXPECT_EQ(s.envelope_offset[2], sustain << 14);
    // The decay falls at the rate of the whole range in its 2 s, so the
    // sustain level 16 dB down is reached after 16% of them.
    EXPECT_EQ(s.envelope_rate[2], static_cast<int32_t>(static_cast<double>(0xFFFD << 14) * cr / rate / 2));
    EXPECT_NEAR(static_cast<double>((0xFFFE << 14) - s.envelope_offset[2]) / s.envelope_rate[2] * cr / rate, 0.32,
                0.001);
    EXPECT_EQ(s.modenv_rate[2], static_cast<int32_t>(static_cast<double>(0xFFFD << 14) * cr / rate / 2));
    EXPECT_EQ(s.envelope_rate[3], static_cast<int32_t>((0xFFFF << 14) * cr / rate * 2));
    EXPECT_EQ(s.cutoff_freq, static_cast<int32_t>(std::pow(2.0, 5.0) * 8.176));
    EXPECT_EQ(s.resonance, 30);
    EXPECT_EQ(s.tremolo_depth, static_cast<int16_t>((1 - std::pow(10.0, -0.2)) * 256));
    EXPECT_EQ(s.tremolo_phase_increment, ((44 * 8176) >> 5) / 44);
    EXPECT_EQ(s.vibrato_depth, 50 * 256 / 400);
    EXPECT_EQ(s.vibrato_control_ratio, 44100 * 1000 / (8176 * 64));
    EXPECT_EQ(s.vibrato_delay, 88200);
    EXPECT_EQ(s.panning, 250 * 127 / 1000);
}

// The modulation envelope's depth raises the cutoff when that envelope is
// off, up to 20000 Hz however large the depth.
TEST_F(SfBuildTest, EnvelopeDepthRaisesTheCutoffUpToTheCap) {
    const int32_t base = static_cast<int32_t>(std::pow(2.0, 5.0) * 8.176);
    const struct {
        int depth;
        int32_t want;
    } cases[] = {{1200, static_cast<int32_t>(base * 2.0)}, {12000, 20000}, {32767, 20000}};
    for (const auto& k : cases) {
        sf2_font f = one_sample_font();
        auto& g = f.insts[0].zones[0].gens;
        g.insert(g.begin(), {gen(8, 6000), gen(11, k.depth)});
        c->playmidi->opt_voice_lpf = 1;
        c->playmidi->opt_mod_envelope = 0;
        add(f);
        init_load_soundfont(c);
        instrument* ip = load(0, 0, 0);
        ASSERT_NE(ip, nullptr);
        EXPECT_EQ(ip->samples[0].cutoff_freq, k.want) << "depth " << k.depth;
        free_soundfonts(c);
    }
}

TEST_F(SfBuildTest, SbkRootKeyInHundredths) {
    sf2_font f = one_sample_font();
    f.version = 1;
    f.samples[0].end = 100;  // SBK headers carry positions only
    f.insts[0].zones[0].gens.insert(f.insts[0].zones[0].gens.begin(), gen(55, 6050));
    add(f);
    init_load_soundfont(c);
    instrument* ip = load(0, 0, 0);
    ASSERT_NE(ip, nullptr);
    const sample& s = ip->samples[0];
    EXPECT_EQ(s.sample_rate, 44100);
    EXPECT_NEAR(s.root_freq, pitch_freq(60.5), pitch_freq(60.5) * 0.0005);
    // SBK loops are shifted by one and two frames.
    EXPECT_EQ(s.loop_start, 21u << 12);
    EXPECT_EQ(s.loop_end, 82u << 12);
}

}  // namespace
