/*
 * Writes small WAV and AIFF files from specs, loads them with extract_sample_file and compares the
 * resulting instrument with the spec. Valid files check how header, sampler, marker and instrument
 * data turn into rates, loops, pitches, pans and volumes. Damaged files check which faults reject
 * the file and which merely drop an optional chunk. Messages logged on the context are part of the
 * result, so tests that load several files clear them between cases where an earlier message could
 * satisfy a later check.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "instruments/instrum.h"
#include "instruments/instrument.h"
#include "synth/playmidi.h"
#include "core/tables.h"
#include "tests/instruments/instrument_fixture.h"

namespace {

// Loads through extract, which remembers the instruments it got so that a test may stop at a
// failed assertion without leaking them. A failed load returns null and is not remembered.
class SampleFileTest : public InstrumentTest {
protected:
    void SetUp() override {
        InstrumentTest::SetUp();
        // This ratio is a factor of the envelope rate that the first test expects, so changing it
        // changes that value.
        c->playmidi->control_ratio = 44;
    }
    void TearDown() override {
        // Freed before the base class tears down, because free_instrument still needs the context.
        for (instrument* ip : loaded) free_instrument(c, ip);
        InstrumentTest::TearDown();
    }
    instrument* extract(const std::string& path) {
        instrument* ip = extract_sample_file(c, path.c_str());
        if (ip != nullptr) loaded.push_back(ip);
        return ip;
    }
    std::vector<instrument*> loaded;
};

TEST_F(SampleFileTest, MonoWavWithLoopAndInstrumentChunk) {
    wav_spec w;
    w.rate = 22050;
    w.data = le16_data({0, 1000, -1000, 32767, -32768, 5, 6, 7});
    w.smpl = true;
    // 31250 ns per frame means 32000 Hz; the test expects this rate to replace the 22050 Hz of the
    // format chunk.
    w.sample_period = 1000000000 / 32000;
    w.unity_note = 57;
    // Loop type 1 is ping-pong, from frame 2 to frame 6, and a count of 0 repeats without end,
    // which makes it a sustain loop.
    w.loops = {{1, 2, 6, 0}};
    w.inst = true;
    // The assertions read these bytes back as note 60, gain -6 dB, keys 48 to 72 and velocities 10
    // to 100. The gain is a signed byte, hence the cast.
    const uint8_t inst[7] = {60, 0, static_cast<uint8_t>(-6), 48, 72, 10, 100};
    std::memcpy(w.inst_bytes, inst, 7);
    instrument* ip = extract(write_file("mono.wav", make_wav(w)));
    ASSERT_NE(ip, nullptr) << all_messages();
    EXPECT_EQ(ip->type, instrument_sample_file);
    EXPECT_STREQ(ip->name, "mono.wav");
    ASSERT_EQ(ip->sample_count, 1);
    const sample& sp = ip->samples[0];
    EXPECT_EQ(sp.data_length, 8u << 12);
    EXPECT_EQ(sp.data[3], 32767);
    EXPECT_EQ(sp.data[4], -32768);
    // The guard frames start right after the eight real ones and must be silent, as interpolation
    // may read beyond the last frame.
    for (uint32_t i = 0; i < SAMPLE_GUARD_FRAMES; i++) ASSERT_EQ(sp.data[8 + i], 0);
    EXPECT_EQ(sp.sample_rate, 32000);
    EXPECT_EQ(sp.loop_start, 2u << 12);
    EXPECT_EQ(sp.loop_end, 6u << 12);
    EXPECT_EQ(sp.modes, smode_16bit | smode_looping | smode_pingpong);
    EXPECT_EQ(sp.panning, 64);
    // The instrument chunk comes after the sampler: its note wins.
    EXPECT_EQ(sp.root_freq, freq_table[60]);
    EXPECT_EQ(sp.low_freq, freq_table[48]);
    EXPECT_EQ(sp.high_freq, freq_table[72]);
    // Decibels become an amplitude factor: 10^(-6/20) is about 0.501.
    EXPECT_NEAR(sp.volume, std::pow(10.0, -6 / 20.0), 1e-12);
    EXPECT_EQ(sp.low_velocity, 10);
    EXPECT_EQ(sp.high_velocity, 100);
    EXPECT_EQ(sp.source_type, instrument_sample_file);
    EXPECT_EQ(sp.envelope_offset[0], 240 << 22);
    // The rate grows with control_ratio: (63 << 9) * 44 is 1419264, and the last shift gives
    // 726663168, which still fits in 32 signed bits.
    EXPECT_EQ(sp.envelope_rate[0], (63 << 9) * 44 << 9);
    EXPECT_TRUE(has_message("Format: 16-bits 22050Hz 1ch, 8 frames"));
    EXPECT_TRUE(has_message("Instrument: note=60 (48-72), gain=-6db, velocity=10-100"));
}

TEST_F(SampleFileTest, ChannelsArePannedByCount) {
    struct pan_case {
        int channels;
        std::vector<int> pans;
    };
    // Each entry gives a channel count and the expected pan per channel, with 1 for left, 64 for
    // centre and 127 for right. The counts 5 and 8 have no layout of their own here, so their
    // channels are all centred.
    const std::vector<pan_case> cases = {
        {2, {1, 127}}, {3, {1, 127, 64}}, {4, {1, 64, 127, 64}}, {5, {64, 64, 64, 64, 64}},
        {6, {1, 32, 64, 127, 95, 64}}, {8, {64, 64, 64, 64, 64, 64, 64, 64}},
    };
    for (const auto& pc : cases) {
        wav_spec w;
        w.channels = static_cast<uint16_t>(pc.channels);
        // Values encode channel and frame, so a mix-up of either shows: channel 2, frame 2 holds
        // 202.
        std::vector<int16_t> frames;
        for (int f = 0; f < 3; f++)
            for (int ch = 0; ch < pc.channels; ch++) frames.push_back(static_cast<int16_t>(100 * ch + f));
        w.data = le16_data(frames);
        instrument* ip = extract(write_file("ch" + std::to_string(pc.channels) + ".wav", make_wav(w)));
        ASSERT_NE(ip, nullptr) << pc.channels;
        ASSERT_EQ(ip->sample_count, pc.channels);
        for (int ch = 0; ch < pc.channels; ch++) {
            EXPECT_EQ(ip->samples[ch].panning, pc.pans[ch]) << pc.channels << " channels, channel " << ch;
            EXPECT_EQ(ip->samples[ch].data[2], 100 * ch + 2);
            EXPECT_EQ(ip->samples[ch].data_length, 3u << 12);
        }
    }
}

TEST_F(SampleFileTest, EightBitValues) {
    wav_spec w;
    w.bits = 8;
    w.data = {0x80, 0xFF, 0x00, 0x7F};
    instrument* ip = extract(write_file("u8.wav", make_wav(w)));
    ASSERT_NE(ip, nullptr);
    const int16_t* d = ip->samples[0].data;
    // The byte is kept as the low half, and the same byte with its top bit flipped becomes the
    // high half. So 0x80 gives 0x0080, 0xFF gives 0x7FFF and 0x7F gives 0xFF7F, which is -129;
    // full scale is reached at both ends.
    EXPECT_EQ(d[0], 0x0080);
    EXPECT_EQ(d[1], 0x7FFF);
    EXPECT_EQ(d[2], -32768);
    EXPECT_EQ(d[3], static_cast<int16_t>(0xFF7F));

    aiff_spec a;
    a.bits = 8;
    // AIFF bytes are signed: these are the WAV bytes above with the top bit flipped, so the same
    // four results are expected.
    a.data = {0x00, 0x7F, 0x80, 0xFF};
    ip = extract(write_file("s8.aiff", make_aiff(a)));
    ASSERT_NE(ip, nullptr) << all_messages();
    d = ip->samples[0].data;
    EXPECT_EQ(d[0], 128);
    EXPECT_EQ(d[1], 32767);
    EXPECT_EQ(d[2], -32768);
    EXPECT_EQ(d[3], -129);
}

TEST_F(SampleFileTest, OddChunkBeforeDataAndCountedLoop) {
    wav_spec w;
    // RIFF pads a chunk of odd length to an even one. A walk that did not step over the pad byte
    // after these 17 would read the next chunk header one byte off.
    w.before_data = riff_chunk("LIST", std::vector<uint8_t>(17, 'x'));
    w.data = le16_data({1, 2, 3, 4});
    w.smpl = true;
    // The division truncates to 90702 ns, and 1000000000 / 90702 is 11025.1, so the rate still
    // comes back as 11025.
    w.sample_period = 1000000000 / 11025;
    w.unity_note = 69;
    w.pitch_fraction = 0x80000000u;  // half a semitone up
    w.loops = {{0, 1, 3, 3}};        // plays three times: not a sustain loop
    instrument* ip = extract(write_file("list.wav", make_wav(w)));
    ASSERT_NE(ip, nullptr) << all_messages();
    const sample& sp = ip->samples[0];
    EXPECT_EQ(sp.data[3], 4);
    EXPECT_FALSE(sp.modes & smode_looping);
    // Without a sustain loop the loop end stays at the end of the data, four frames in, not at the
    // 3 of the file.
    EXPECT_EQ(sp.loop_end, 4u << 12);
    EXPECT_EQ(sp.sample_rate, 11025);
    // The fraction is applied linearly between the two neighbouring table frequencies; the
    // tolerance of 2 leaves room for rounding.
    const int32_t half = freq_table[69] + (freq_table[70] - freq_table[69]) / 2;
    EXPECT_NEAR(sp.root_freq, half, 2);
    EXPECT_TRUE(has_message("Sampler: 90702ns/frame, note=69, loops=1"));
}

TEST_F(SampleFileTest, LoopOutsideTheDataIsClamped) {
    wav_spec w;
    w.data = le16_data({1, 2, 3, 4});
    w.smpl = true;
    // An end of 4000000000 would overflow when shifted by 12 bits, so it has to be limited to the
    // four frames before that. The start is in range and stays, and the loop is kept.
    w.loops = {{0, 2, 4000000000u, 0}};
    instrument* ip = extract(write_file("far.wav", make_wav(w)));
    ASSERT_NE(ip, nullptr);
    EXPECT_EQ(ip->samples[0].loop_start, 2u << 12);
    EXPECT_EQ(ip->samples[0].loop_end, 4u << 12);
    EXPECT_TRUE(ip->samples[0].modes & smode_looping);
}

TEST_F(SampleFileTest, AiffWithMarkersAndInstrument) {
    aiff_spec a;
    a.channels = 2;
    a.rate = 48000.0;
    // Frames are interleaved left, right, so the second channel holds -1 to -5 and its frame 4 is
    // -5.
    a.data = be16_data({1, -1, 2, -2, 3, -3, 4, -4, 5, -5});
    a.inst = true;
    a.base_note = 72;
    // Fifty cents puts the root between notes 72 and 73, which is why it is checked by two
    // inequalities.
    a.detune = 50;
    a.low_note = 60;
    a.high_note = 84;
    a.gain = 6;
    // Mode 2 is the forward and backward loop, seen below as the ping-pong flag.
    a.play_mode = 2;
    a.begin_marker = 1;
    a.end_marker = 2;
    // Entries are id, frame and name. The instrument refers to markers by id, so the loop runs
    // from frame 1 to frame 4.
    a.markers = {{1, 1, "begin"}, {2, 4, "end of it"}, {0, 3, "ignored"}};
    a.name = "Strings";
    instrument* ip = extract(write_file("st.aif", make_aiff(a)));
    ASSERT_NE(ip, nullptr) << all_messages();
    EXPECT_STREQ(ip->name, "Strings");
    ASSERT_EQ(ip->sample_count, 2);
    const sample& r = ip->samples[1];
    EXPECT_EQ(r.data[4], -5);
    EXPECT_EQ(r.panning, 127);
    EXPECT_EQ(r.sample_rate, 48000);
    EXPECT_EQ(r.loop_start, 1u << 12);
    EXPECT_EQ(r.loop_end, 4u << 12);
    EXPECT_EQ(r.modes, smode_16bit | smode_looping | smode_pingpong);
    EXPECT_GT(r.root_freq, freq_table[72]);
    EXPECT_LT(r.root_freq, freq_table[73]);
    EXPECT_EQ(r.low_freq, freq_table[60]);
    // A gain of 6 dB gives 10^(6/20), about 1.995.
    EXPECT_NEAR(r.volume, std::pow(10.0, 0.3), 1e-12);

    // The six-byte form of markers, without names, reads as well.
    a.bare_markers = true;
    // With no detune the root equals a table entry and can be compared exactly.
    a.detune = 0;
    ip = extract(write_file("bare.aiff", make_aiff(a)));
    ASSERT_NE(ip, nullptr);
    EXPECT_EQ(ip->samples[0].loop_end, 4u << 12);
    EXPECT_EQ(ip->samples[0].root_freq, freq_table[72]);
}

TEST_F(SampleFileTest, AiffSoundDataBeforeCommonChunk) {
    aiff_spec a;
    // The sound data comes before the chunk that tells its channels, width and rate, so the loader
    // has to cope with chunks in either order.
    a.ssnd_first = true;
    a.data = be16_data({10, 20, 30});
    instrument* ip = extract(write_file("late.aiff", make_aiff(a)));
    ASSERT_NE(ip, nullptr) << all_messages();
    EXPECT_EQ(ip->samples[0].data[2], 30);
    EXPECT_EQ(ip->samples[0].sample_rate, 22050);
}

TEST_F(SampleFileTest, AiffCompressionTypes) {
    aiff_spec a;
    a.aifc = true;
    a.data = be16_data({300, -300});
    instrument* ip = extract(write_file("none.aifc", make_aiff(a)));
    ASSERT_NE(ip, nullptr) << all_messages();
    EXPECT_EQ(ip->samples[0].data[1], -300);

    // sowt is 16-bit PCM in little-endian order, so the data is written that way round and must
    // come back unswapped.
    a.compression = "sowt";
    a.data = le16_data({300, -300});
    ip = extract(write_file("sowt.aifc", make_aiff(a)));
    ASSERT_NE(ip, nullptr) << all_messages();
    EXPECT_EQ(ip->samples[0].data[0], 300);

    a.compression = "ima4";
    EXPECT_EQ(extract(write_file("ima.aifc", make_aiff(a))), nullptr);
    EXPECT_TRUE(has_message("AIFF-C unknown compression type: ima4"));
}

TEST_F(SampleFileTest, WavExtensionWithAiffContent) {
    aiff_spec a;
    a.data = be16_data({1, 2});
    instrument* ip = extract(write_file("REALLY.WAV", make_aiff(a)));
    ASSERT_NE(ip, nullptr) << all_messages();
    // The content decides the format, not the extension: the log must show the AIFF loader and no
    // attempt as WAV.
    EXPECT_TRUE(has_message_containing("Loading AIFF: "));
    EXPECT_FALSE(has_message_containing("Loading WAV: "));
}

TEST_F(SampleFileTest, MalformedFilesAreRejected) {
    struct bad_case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* message;  // expected among the messages, or null
    };
    std::vector<bad_case> cases;
    // Starts from a valid spec and applies one change, so that a rejected case fails for that
    // change alone.
    auto wav = [](auto change) {
        wav_spec w;
        w.data = le16_data({1, 2, 3, 4});
        change(w);
        return make_wav(w);
    };
    cases.push_back({"not PCM", wav([](wav_spec& w) { w.format = 3; }), nullptr});
    cases.push_back({"no channels", wav([](wav_spec& w) { w.channels = 0; }), nullptr});
    cases.push_back({"17 channels", wav([](wav_spec& w) { w.channels = 17; }), nullptr});
    cases.push_back({"24 bits", wav([](wav_spec& w) { w.bits = 24; }), nullptr});
    cases.push_back({"rate 0", wav([](wav_spec& w) { w.rate = 0; }), nullptr});
    {
        auto b = wav([](wav_spec&) {});
        // Five of the eight data bytes remain.
        b.resize(b.size() - 3);  // the data chunk is cut
        cases.push_back({"cut data", b, "Unable to read sample data"});
    }
    {
        auto b = wav([](wav_spec&) {});
        // Keeps the 12-byte RIFF head, the 8-byte chunk header and 10 of the 16 format bytes.
        b.resize(12 + 8 + 10);  // the format chunk is cut
        cases.push_back({"cut format", b, "Unable to read format chunk"});
    }
    {
        aiff_spec a;
        a.data = be16_data({1, 2});
        auto b = make_aiff(a);
        b.resize(b.size() - 1);
        cases.push_back({"cut sound data", b, "Unable to read sample data"});
    }
    {
        aiff_spec a;
        a.data = be16_data({1, 2});
        a.bits = 24;
        cases.push_back({"24-bit aiff", make_aiff(a), nullptr});
    }
    {
        aiff_spec a;
        a.data = be16_data({1, 2});
        a.rate = 0.0;
        cases.push_back({"aiff rate 0", make_aiff(a), "%s: bad sample rate"});
    }
    {
        aiff_spec a;
        // One whole frame of 17 channels takes 34 bytes, so the data length agrees with the header
        // and the channel count is the sole fault.
        a.data = be16_data({1, 2});
        a.channels = 17;
        a.frames = 1;
        a.data.resize(17 * 2);
        cases.push_back({"17-channel aiff", make_aiff(a), "Unable to read sound data"});
    }
    cases.push_back({"empty file", {}, nullptr});
    cases.push_back({"RIFF head only", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}, nullptr});
    int n = 0;
    for (const auto& bc : cases) {
        // Without this, a message left by an earlier case could satisfy the check of this one.
        clear_messages();
        std::string path = write_file("bad" + std::to_string(n++) + ".smp", bc.bytes);
        EXPECT_EQ(extract(path), nullptr) << bc.what << "\n" << all_messages();
        if (bc.message != nullptr) {
            std::string msg = bc.message;
            // An expected message may hold %s for the path, which is known only once the file is
            // written.
            if (auto p = msg.find("%s"); p != std::string::npos) msg.replace(p, 2, path);
            EXPECT_TRUE(has_message(msg)) << bc.what << "\n" << all_messages();
        }
    }
    EXPECT_EQ(extract(dir + "/missing.wav"), nullptr);

    // A sampler chunk cut inside its loops ends the walk after the data:
    // the sample loads without the loop.
    clear_messages();
    wav_spec w;
    w.data = le16_data({1, 2});
    w.smpl = true;
    w.loops = {{0, 0, 1, 0}};
    auto b = make_wav(w);
    // A loop record takes 24 bytes, so it is left incomplete, while the sample data before it is
    // whole.
    b.resize(b.size() - 10);
    instrument* ip = extract(write_file("cut_smpl.wav", b));
    ASSERT_NE(ip, nullptr);
    EXPECT_FALSE(ip->samples[0].modes & smode_looping);
    EXPECT_TRUE(has_message("Unable to read sampler chunk"));
}

TEST_F(SampleFileTest, DamagedOptionalChunksAreSkipped) {
    struct chunk_case {
        const char* what;
        std::vector<uint8_t> chunk;
        const char* message;
    };
    // An INST body needs 20 bytes and gets 18; the first MARK announces nine markers but has bytes
    // for one. The loader must report the chunk and still deliver the sound data.
    const std::vector<chunk_case> cases = {
        {"short INST", iff_chunk("INST", std::vector<uint8_t>(18, 0)), "Bad instrument chunk length"},
        {"MARK count too large", iff_chunk("MARK", {0, 9, 0, 1, 0, 0, 0, 1}), "Bad marker chunk length"},
        {"MARK without count", iff_chunk("MARK", {0}), "Bad marker chunk length"},
    };
    for (const auto& cc : cases) {
        clear_messages();
        aiff_spec a;
        a.data = be16_data({5, 6, 7});
        a.extra = cc.chunk;
        instrument* ip = extract(write_file("opt.aiff", make_aiff(a)));
        ASSERT_NE(ip, nullptr) << cc.what << "\n" << all_messages();
        EXPECT_EQ(ip->samples[0].data[2], 7) << cc.what;
        EXPECT_FALSE(ip->samples[0].modes & smode_looping) << cc.what;
        EXPECT_TRUE(has_message(cc.message)) << cc.what << "\n" << all_messages();
    }
    // A second common chunk is a structural error: nothing else is tried.
    aiff_spec a;
    a.data = be16_data({5, 6, 7});
    auto first = make_aiff(a);
    a.extra = std::vector<uint8_t>(first.begin() + 12, first.begin() + 12 + 26);  // the COMM chunk again
    EXPECT_EQ(extract(write_file("two_comm.aiff", make_aiff(a))), nullptr);

    wav_spec w;
    w.data = le16_data({1, 2});
    // The chunk needs seven bytes and has six. Unlike the cut sampler chunk above, it stands
    // before the data, so stopping here leaves no sample to return.
    w.before_data = riff_chunk("inst", std::vector<uint8_t>(6, 0));
    clear_messages();
    EXPECT_EQ(extract(write_file("inst6.wav", make_wav(w))), nullptr);  // the walk ends before the data
    EXPECT_TRUE(has_message("Unable to read instrument chunk"));
}

TEST_F(SampleFileTest, AntialiasingAndFixedNote) {
    c->instrum->antialiasing_allowed = 1;
    wav_spec w;
    // Twice the 44100 Hz output rate, so the filter cuts at 44100 / 88200, or 50% of the band. The
    // tone below repeats every four frames, which is 22050 Hz and lies right at that cutoff.
    w.rate = 88200;
    w.data = le16_data({0, 10000, 0, -10000, 0, 10000, 0, -10000});
    instrument* ip = extract(write_file("hi.wav", make_wav(w)));
    ASSERT_NE(ip, nullptr);
    EXPECT_TRUE(has_message("Antialiasing: cutoff=50.000000%"));
    // A tone at half the sample rate's Nyquist band is damped.
    EXPECT_LT(std::abs(ip->samples[0].data[3]), 10000);
}

}  // namespace
