/*
 * Builds GUS patches in memory, loads them from disk and checks the instruments that come out. A
 * test describes each sample in a gus_sample_spec, make_gus_patch turns the specs into bytes,
 * write_file stores them, and load() hands the path to load_gus_instrument. When a bank is passed,
 * the options of the tone_bank_element that entry() put there also shape the result. Loop points
 * in a patch are bytes, while those of a loaded sample are fixed point with 12 fraction bits, so
 * frame 10 is 10 << 12. Bad files are checked by a null result and the logged message.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "instruments/gus_patch.h"
#include "instruments/instrum.h"
#include "instruments/instrument.h"
#include "synth/playmidi.h"
#include "core/tables.h"
#include "tests/instruments/instrument_fixture.h"

namespace {

class GusPatchTest : public InstrumentTest {
protected:
    void SetUp() override {
        InstrumentTest::SetUp();
        // The expected envelope rates and the forced release rate carry this value as their factor
        // 44.
        c->playmidi->control_ratio = 44;  // 44100 Hz output
    }
    instrument* load(const std::string& path, tone_bank* bank = nullptr, int dr = 0, int prog = 0) {
        return load_gus_instrument(c, path.c_str(), bank, dr, prog, nullptr);
    }
    static std::vector<int16_t> ramp(int n, int step) {
        std::vector<int16_t> v(n);
        for (int i = 0; i < n; i++) v[i] = static_cast<int16_t>(i * step);
        return v;
    }
};

TEST_F(GusPatchTest, LoopedSixteenBitSampleIsConverted) {
    gus_sample_spec s;
    auto values = ramp(100, 100);
    values[50] = 16384;  // peak
    values[51] = -16000;
    s.data = le16_data(values);
    s.loop_start = 20;  // bytes: frame 10
    s.loop_end = 160;   // frame 80
    // The low nibble is the start's fraction and the high nibble the end's, in sixteenths of a
    // frame. A sixteenth is 256 of the 4096 steps, so 0x84 adds 4 << 8 to the start and 8 << 8 to
    // the end.
    s.fractions = 0x84;
    s.modes = smode_16bit | smode_looping | smode_envelope;
    s.balance = 3;
    s.tremolo[0] = 10, s.tremolo[1] = 20, s.tremolo[2] = 30;
    s.vibrato[0] = 5, s.vibrato[1] = 40, s.vibrato[2] = 50;
    // The top two bits choose the scale and the low six hold the rate: with 2 on top, the 10 is
    // shifted left by 3.
    s.env_rate[1] = 0x80 | 10;
    instrument* ip = load(write_file("looped.pat", make_gus_patch({s})));
    ASSERT_NE(ip, nullptr) << all_messages();
    EXPECT_EQ(ip->type, instrument_gus);
    EXPECT_EQ(ip->name, nullptr);
    ASSERT_EQ(ip->sample_count, 1);
    const sample& sp = ip->samples[0];
    EXPECT_EQ(sp.data_length, 100u << 12);
    EXPECT_EQ(sp.loop_start, (10u << 12) + (4 << 8));
    EXPECT_EQ(sp.loop_end, (80u << 12) + (8 << 8));
    // The file does not ask for sustain; the loader adds it because the sample loops.
    EXPECT_EQ(sp.modes, smode_16bit | smode_looping | smode_envelope | smode_sustain);
    EXPECT_EQ(sp.panning, 28);
    EXPECT_EQ(sp.sample_rate, 44100);
    EXPECT_EQ(sp.root_freq, 261626);
    // Full scale over the peak: 32768 / 16384. The -16000 at frame 51 is smaller in magnitude and
    // does not count.
    EXPECT_DOUBLE_EQ(sp.volume, 2.0);
    EXPECT_EQ(sp.data_owned, 1);
    for (int i = 0; i < 100; i++) ASSERT_EQ(sp.data[i], values[i]) << i;
    for (uint32_t i = 0; i < SAMPLE_GUARD_FRAMES; i++) ASSERT_EQ(sp.data[100 + i], 0) << "guard " << i;
    // 44 samples per control update at 44100 Hz.
    EXPECT_EQ(sp.tremolo_sweep_increment, 248);
    EXPECT_EQ(sp.tremolo_phase_increment, 17);
    EXPECT_EQ(sp.tremolo_depth, 30);
    EXPECT_EQ(sp.vibrato_control_ratio, 654);
    // The sweep is worked out from the vibrato control ratio, not from 44: 654 * 38 * 65536 /
    // (44100 * 5) truncates to 7386.
    EXPECT_EQ(sp.vibrato_sweep_increment, 7386);
    EXPECT_EQ(sp.vibrato_depth, 50);
    EXPECT_EQ(sp.envelope_rate[0], (63 << 9) * 44 << 9);
    EXPECT_EQ(sp.envelope_rate[1], (10 << 3) * 44 << 9);
    EXPECT_EQ(sp.envelope_offset[0], 240 << 22);
    EXPECT_EQ(sp.envelope_offset[3], 20 << 22);
    // Neutral values of the fields a patch does not carry.
    EXPECT_EQ(sp.high_velocity, 127);
    EXPECT_EQ(sp.key_to_fc_base, 60);
    EXPECT_EQ(sp.scale_tuning, 100);
    EXPECT_EQ(sp.cutoff_freq, 0);
    EXPECT_TRUE(has_message(" * tremolo: sweep 248, phase 17, depth 30"));
    EXPECT_TRUE(has_message(" * vibrato: sweep 7386, ctl 654, depth 50"));
    EXPECT_TRUE(has_message("Rate/Low/Hi/Root = 44100/8176/12543854/261626"));
}

TEST_F(GusPatchTest, BalanceToPanning) {
    // Steps of 9, with the two middle balances sharing the centre 64. Up to 7 the value is 1 + 9 *
    // b, as in 3 -> 28; from 8 on it is 9 * b - 8, as in 15 -> 127.
    const int expected[16] = {1, 10, 19, 28, 37, 46, 55, 64, 64, 73, 82, 91, 100, 109, 118, 127};
    for (int b = 0; b < 16; b++) EXPECT_EQ(gus_balance_to_panning(b), expected[b]) << b;
}

TEST_F(GusPatchTest, EightBitUnsignedWithoutLoop) {
    gus_sample_spec s;
    s.modes = smode_unsigned;  // 8-bit
    s.data = {0x80, 0xFF, 0x00, 0x90};
    s.env_level[5] = 0;
    tone_bank_element* e = entry(0, 0, 3, "x");
    (void)e;
    instrument* ip = load(write_file("u8.pat", make_gus_patch({s})), c->instrum->tonebank[0], 0, 3);
    ASSERT_NE(ip, nullptr) << all_messages();
    const sample& sp = ip->samples[0];
    // An 8-bit value becomes the high byte of a frame, and flipping the top bit turns unsigned
    // into signed: 0xFF gives 0xFF00 ^ 0x8000 = 0x7F00, and 0x00 gives 0x8000, which is -32768.
    EXPECT_EQ(sp.data[0], 0);  // 0x8000 ^ 0x8000
    EXPECT_EQ(sp.data[1], 0x7F00);
    EXPECT_EQ(sp.data[2], -32768);
    EXPECT_EQ(sp.data[3], 0);  // the end of an unlooped sample is silenced
    EXPECT_EQ(sp.data_length, 4u << 12);
    EXPECT_EQ(sp.loop_start, 3u << 12);
    EXPECT_EQ(sp.loop_end, 4u << 12);
    // No loop: sustain and envelope go.
    EXPECT_EQ(sp.modes & (smode_sustain | smode_envelope), 0);
    EXPECT_TRUE(has_message(" - No loop, removing sustain and envelope"));
}

TEST_F(GusPatchTest, ReversedSampleIsTurnedAndLooped) {
    gus_sample_spec s;
    s.modes = smode_16bit | smode_reverse;
    s.data = le16_data({1, 2, 3, 4, 5, 6, 7, 8});
    s.loop_start = 2;   // frame 1
    s.loop_end = 10;    // frame 5
    std::string path = write_file("rev.pat", make_gus_patch({s}));
    instrument* ip = load(path);
    ASSERT_NE(ip, nullptr) << all_messages();
    const sample& sp = ip->samples[0];
    for (int i = 0; i < 8; i++) EXPECT_EQ(sp.data[i], 8 - i);
    // Turning the data round mirrors the loop points over the 8 frames and swaps them: the start
    // becomes 8 - 5 = 3 and the end 8 - 1 = 7.
    EXPECT_EQ(sp.loop_start, 3u << 12);
    EXPECT_EQ(sp.loop_end, 7u << 12);
    EXPECT_TRUE(sp.modes & smode_looping);
    EXPECT_FALSE(sp.modes & smode_reverse);
    EXPECT_TRUE(has_message("Reverse loop in " + path));
}

TEST_F(GusPatchTest, MacBinaryPrefixIsSkipped) {
    gus_sample_spec s;
    s.data = le16_data({100, 200, 300});
    auto bytes = make_gus_patch({s});
    // A MacBinary header is 128 bytes long and starts with a zero byte. The filler cannot pass for
    // the patch magic, so the loader has to find the real header at offset 128.
    std::vector<uint8_t> mac(128, 0x55);
    mac[0] = 0;
    bytes.insert(bytes.begin(), mac.begin(), mac.end());
    instrument* ip = load(write_file("mac.pat", bytes));
    ASSERT_NE(ip, nullptr) << all_messages();
    EXPECT_EQ(ip->samples[0].data[1], 200);
}

TEST_F(GusPatchTest, PatchExtensionIsTried) {
    gus_sample_spec s;
    s.data = le16_data({1, 2});
    write_file("piano.pat", make_gus_patch({s}));
    EXPECT_NE(load(dir + "/piano"), nullptr) << all_messages();
}

TEST_F(GusPatchTest, MalformedFilesFailWithTheirMessage) {
    gus_sample_spec good;
    good.data = le16_data({1, 2, 3, 4});
    auto base = make_gus_patch({good});

    struct bad_case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::string message;  // "%s" stands for the file name
    };
    std::vector<bad_case> cases;
    cases.push_back({"short header", std::vector<uint8_t>(base.begin(), base.begin() + 200), "%s: not an instrument"});
    {
        auto b = base;
        b[3] = 'X';
        cases.push_back({"bad magic", b, "%s: not an instrument"});
    }
    {
        auto b = base;
        b[11] = 'x';  // the NUL after the version is part of the magic
        cases.push_back({"magic without NUL", b, "%s: not an instrument"});
    }
    cases.push_back({"two instruments", make_gus_patch({good}, 2, 1), "Can't handle patches with 2 instruments"});
    cases.push_back({"three layers", make_gus_patch({good}, 1, 3), "Can't handle instruments with 3 layers"});
    // 239 bytes come before the first sample header, so this file stops 50 bytes into it.
    cases.push_back({"cut sample header", std::vector<uint8_t>(base.begin(), base.begin() + 239 + 50),
                     "Error reading sample 0"});
    {
        gus_sample_spec s = good;
        s.data_size_override = 200;
        cases.push_back({"cut data", make_gus_patch({s}), "Too small this patch length: 8 < 200"});
    }
    {
        gus_sample_spec s = good;
        s.rate = 0;
        cases.push_back({"rate 0", make_gus_patch({s}), "%s: sample 0 has no sample rate or root frequency"});
    }
    {
        gus_sample_spec s = good;
        s.root_freq = 0;
        cases.push_back({"root 0", make_gus_patch({s}), "%s: sample 0 has no sample rate or root frequency"});
    }
    // Both key limits must be refused, so a pointer to member runs the same case on each. As a
    // signed 32-bit number 0x80000000 is -2147483648.
    for (auto field : {&gus_sample_spec::low_freq, &gus_sample_spec::high_freq}) {
        gus_sample_spec s = good;
        s.*field = 0x80000000u;  // past the int32 range of the frequency word
        cases.push_back({"frequency 0x80000000", make_gus_patch({s}), "%s: sample 0 has a negative frequency"});
    }
    {
        gus_sample_spec s = good;
        // A negative root gets the message of a zero root, not the one for the frequency limits.
        s.root_freq = 0x80000000u;
        cases.push_back({"root 0x80000000", make_gus_patch({s}), "%s: sample 0 has no sample rate or root frequency"});
    }
    {
        // A second sample that fails frees the first one.
        auto b = make_gus_patch({good, good});
        b.resize(b.size() - 3);
        cases.push_back({"cut second sample", b, "Too small this patch length: 5 < 8"});
    }
    int n = 0;
    for (const auto& bc : cases) {
        // Several cases expect the same text, so a message left from an earlier case could pass
        // for this one's.
        clear_messages();
        std::string path = write_file("bad" + std::to_string(n++) + ".pat", bc.bytes);
        std::string msg = bc.message;
        if (auto p = msg.find("%s"); p != std::string::npos) msg.replace(p, 2, path);
        EXPECT_EQ(load(path), nullptr) << bc.what;
        EXPECT_TRUE(has_message(msg)) << bc.what << "\n" << all_messages();
    }
    clear_messages();
    EXPECT_EQ(load(dir + "/missing"), nullptr);
    EXPECT_TRUE(has_message("Instrument `" + dir + "/missing' can't be found."));
    EXPECT_EQ(load_gus_instrument(c, nullptr, nullptr, 0, 0, nullptr), nullptr);
    // A failed load must leave nothing in the cache, or a later load could be handed a broken or
    // freed instrument.
    for (auto* p : c->instrum->instrument_cache) EXPECT_EQ(p, nullptr);
}

TEST_F(GusPatchTest, LoopOutsideTheDataIsClamped) {
    gus_sample_spec s;
    s.modes = smode_16bit | smode_looping;
    s.data = le16_data(ramp(50, 10));
    // The data are 100 bytes long, so both points lie past the end. Cut back they leave an empty
    // loop, and the full fractions 0xFF must not push them out again.
    s.loop_start = 500;
    s.loop_end = 1000;
    s.fractions = 0xFF;
    instrument* ip = load(write_file("loop.pat", make_gus_patch({s})));
    ASSERT_NE(ip, nullptr);
    const sample& sp = ip->samples[0];
    EXPECT_LE(sp.loop_end, sp.data_length);
    EXPECT_LE(sp.loop_start, sp.loop_end);
    EXPECT_EQ(sp.data_length, 50u << 12);
    // An empty loop cannot be played round.
    EXPECT_FALSE(sp.modes & smode_looping);

    // Now only the end lies outside: byte 20 is frame 10 and stays, and the end is cut to frame
    // 50. The loop still has a length, so it is kept.
    s.loop_start = 20;
    s.loop_end = 1000;
    s.fractions = 0;
    ip = load(write_file("loop2.pat", make_gus_patch({s})));
    ASSERT_NE(ip, nullptr);
    EXPECT_EQ(ip->samples[0].loop_start, 10u << 12);
    EXPECT_EQ(ip->samples[0].loop_end, 50u << 12);
    EXPECT_TRUE(ip->samples[0].modes & smode_looping);
}

TEST_F(GusPatchTest, EmptyPatchIsCached) {
    std::string path = write_file("empty.pat", make_gus_patch({}));
    entry(0, 0, 0, path);
    instrument* ip = load(path, c->instrum->tonebank[0], 0, 0);
    ASSERT_NE(ip, nullptr);
    EXPECT_EQ(ip->sample_count, 0);
    EXPECT_EQ(load(path, c->instrum->tonebank[0], 0, 0), ip);
    EXPECT_TRUE(has_message(" * Cached"));
}

TEST_F(GusPatchTest, VolumeFromAmpOrPeak) {
    gus_sample_spec s;
    s.data = le16_data({0, 0, 0, 0});
    instrument* ip = load(write_file("silent.pat", make_gus_patch({s})));
    ASSERT_NE(ip, nullptr);
    // Silent data have no peak to divide by, so the volume falls back to 1.
    EXPECT_DOUBLE_EQ(ip->samples[0].volume, 1.0);

    s.data = le16_data({100, -8192, 50});
    std::string path = write_file("amp.pat", make_gus_patch({s}));
    tone_bank_element* e = entry(0, 0, 1, path);
    // A percentage that replaces the peak rule: 50 gives 0.5, although the peak of 8192 would give
    // 4.
    e->amp = 50;
    ip = load(path, c->instrum->tonebank[0], 0, 1);
    ASSERT_NE(ip, nullptr);
    EXPECT_DOUBLE_EQ(ip->samples[0].volume, 0.5);
    // A load without the bank must not return the instrument just made with amp 50. The peak
    // counts by magnitude, so -8192 gives 32768 / 8192 = 4.
    ip = load(path);
    EXPECT_DOUBLE_EQ(ip->samples[0].volume, 4.0);
}

TEST_F(GusPatchTest, ForcedReleaseReplacesStagesThreeToFive) {
    c->instrum->modify_release = 800;
    gus_sample_spec s;
    s.data = le16_data({1, 2, 3});
    instrument* ip = load(write_file("rel.pat", make_gus_patch({s})));
    ASSERT_NE(ip, nullptr);
    const sample& sp = ip->samples[0];
    EXPECT_EQ(sp.envelope_offset[3], 5 << 22);
    // The full level range spread over 800 ms: at 44100 / 44 updates a second that is about 802
    // updates of roughly 1333900 each.
    EXPECT_EQ(sp.envelope_rate[3], static_cast<int32_t>(static_cast<double>(255 << 22) / 44100 * 44 * 1000.0 / 800));
    EXPECT_EQ(sp.envelope_offset[4], 4 << 22);
    EXPECT_EQ(sp.envelope_rate[5], 200 << 22);
    EXPECT_EQ(sp.envelope_offset[0], 240 << 22);  // the others stay
}

TEST_F(GusPatchTest, DrumRulesStripAndPreResample) {
    gus_sample_spec s;
    s.modes = smode_16bit | smode_looping | smode_envelope;
    s.loop_start = 0;
    s.loop_end = 16;
    s.rate = 22050;
    // The root equals the frequency of the key, so the change of speed comes from the rates alone:
    // 44100 / 22050 doubles the frames.
    s.root_freq = static_cast<uint32_t>(freq_table[60]);
    s.data = le16_data(ramp(8, 1000));
    std::string path = write_file("drum.pat", make_gus_patch({s}));

    // A drum key strips loop and envelope by default, then the unlooped
    // sample is resampled to its key at the output rate.
    entry(1, 0, 60, path);
    instrument* ip = load(path, c->instrum->drumset[0], 1, 60);
    ASSERT_NE(ip, nullptr) << all_messages();
    const sample& sp = ip->samples[0];
    EXPECT_EQ(sp.modes & (smode_looping | smode_sustain | smode_envelope), 0);
    EXPECT_EQ(sp.fixed_note, 60);
    EXPECT_EQ(sp.sample_rate, 44100);
    EXPECT_EQ(sp.root_freq, freq_table[60]);
    EXPECT_EQ(sp.data_length >> 12, 16u);  // twice as many frames
    EXPECT_EQ(sp.data[2], 1000);           // new frame 2 is old frame 1
    EXPECT_EQ(sp.data[3], 1500);
    EXPECT_TRUE(has_message(" - Removing loop and/or sustain"));
    EXPECT_TRUE(has_message_containing(" * pre-resampling for note 60"));

    // Keeping the loop keeps the data as they are.
    tone_bank_element* e = entry(1, 0, 61, path);
    // A 0 overrides the default stripping for drum keys. The looped sample is then not resampled
    // in advance, so its rate and length stay those of the file.
    e->strip_loop = 0;
    e->strip_envelope = 0;
    ip = load(path, c->instrum->drumset[0], 1, 61);
    ASSERT_NE(ip, nullptr);
    EXPECT_TRUE(ip->samples[0].modes & smode_looping);
    EXPECT_EQ(ip->samples[0].sample_rate, 22050);
    EXPECT_EQ(ip->samples[0].data_length >> 12, 8u);
}

TEST_F(GusPatchTest, EnvelopeRulesOfLoopedSamples) {
    gus_sample_spec s;
    s.modes = smode_16bit | smode_looping | smode_envelope;
    // Byte 4 is frame 2. The loop needs a length, or the envelope would go for lack of a loop
    // instead.
    s.loop_end = 4;
    s.data = le16_data({1, 2, 3, 4});
    // Exactly six bytes, without the literal's closing NUL, fill the six rates. The loader drops
    // the envelope when it finds this row of question marks.
    std::memcpy(s.env_rate, "??????", 6);
    std::string path = write_file("weird.pat", make_gus_patch({s}));
    entry(0, 0, 0, path);
    instrument* ip = load(path, c->instrum->tonebank[0], 0, 0);
    ASSERT_NE(ip, nullptr);
    EXPECT_FALSE(ip->samples[0].modes & smode_envelope);
    EXPECT_TRUE(has_message(" - Weirdness, removing envelope"));
}

TEST_F(GusPatchTest, OverlongSampleIsCut) {
    gus_sample_spec s;
    s.modes = smode_16bit;
    s.data.assign((MAX_SAMPLE_FRAMES + 100) * 2, 0x01);
    gus_sample_spec tail;
    // This sample shows where reading went on: had the loader stopped at the cut, it would look
    // for the next header in the 200 bytes left over.
    tail.data = le16_data({7, 7});
    instrument* ip = load(write_file("long.pat", make_gus_patch({s, tail})));
    ASSERT_NE(ip, nullptr) << all_messages();
    EXPECT_EQ(ip->samples[0].data_length, MAX_SAMPLE_FRAMES << 12);
    EXPECT_TRUE(has_message_containing("cut to"));
    // The rest of the long data was read past: the next sample is intact.
    EXPECT_EQ(ip->samples[1].data[0], 7);
}

}  // namespace
