// The IT loader: kind names, voices, channel panning, orders, samples
// (plain and compressed), both instrument layouts with their envelopes and
// note maps, the pattern packing and volume column, the MIDI macros of the
// filter commands, and the failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/url.h"
#include "tests/support/module_writer.h"
#include "tests/support/test_context.h"
#include "tracker/loaders/load_it_macros.h"
#include "tracker/mloader.h"

namespace {

class ItLoaderTest : public ContextTest {
protected:
    void TearDown() override {
        ML_Free(c, m);
        ContextTest::TearDown();
    }
    uni_module* load(const std::string& bytes) {
        ML_Free(c, m);
        m = load_module_bytes(c, bytes, &load_error);
        return m;
    }
    uni_module* load(const it_file& f) { return load(f.bytes()); }
    std::string row(int r, int ch = 0, int pattern = 0) {
        return track_rows(c, m->tracks[m->patterns[pattern * m->channel_count + ch]], r + 1)[static_cast<size_t>(r)];
    }
    uni_module* m = nullptr;
    int load_error = mlerr_none;
};

std::vector<int16_t> ramp(int n, bool sixteen) {
    std::vector<int16_t> v;
    for (int i = 0; i < n; i++) {
        int x = (i * 37) % 251 - 125;
        v.push_back(static_cast<int16_t>(sixteen ? x * 211 + (i % 7) : x));
    }
    return v;
}

it_file basic() {
    it_file f;
    f.title = "basic it";
    f.orders = {0};
    it_sample s;
    s.name = "ramp";
    s.values = ramp(64, false);
    f.samples.push_back(s);
    f.cell(0, 0, 0) = {48, 1, 64, -1, 0};
    return f;
}

TEST_F(ItLoaderTest, KindNamesAndHeader) {
    struct tcase {
        uint16_t cwt, cmwt;
        const char* kind;
    } cases[] = {
        {0x214, 0x200, "ImpulseTracker 2.14"},
        {0x214, 0x214, "Compressed ImpulseTracker 2.14"},
        {0x100, 0x100, "ImpulseTracker 1.00"},
        {0x215, 0x200, "ImpulseTracker 2.14p3"},
        {0x215, 0x215, "Compressed ImpulseTracker 2.14p3"},
        {0x218, 0x200, "ImpulseTracker 2.14p4"},
        {0x218, 0x214, "Compressed ImpulseTracker 2.14p4"},
        {0x220, 0x214, "Compressed ImpulseTracker 2.14p3"},
    };
    for (const tcase& t : cases) {
        it_file f = basic();
        f.created_with = t.cwt;
        f.compatible_with = t.cmwt;
        ASSERT_NE(load(f), nullptr) << std::hex << t.cwt << " " << load_error;
        EXPECT_STREQ(m->type_name, t.kind) << std::hex << t.cwt << " " << t.cmwt;
    }
    it_file f = basic();
    f.global_volume = 100;
    f.speed = 5;
    f.tempo = 130;
    f.flags = 0x1;  // no linear slides
    f.message = "line one\rline two";
    ASSERT_NE(load(f), nullptr) << load_error;
    EXPECT_STREQ(m->song_name, "basic it");
    EXPECT_EQ(module_title_bytes(c, f.bytes()), "basic it");
    EXPECT_EQ(m->initial_volume, 100);
    EXPECT_EQ(m->initial_speed, 5);
    EXPECT_EQ(m->initial_tempo, 130);
    EXPECT_EQ(m->flags, modf_bg_slides | modf_keep_zero_effects | modf_unrounded_periods);
    EXPECT_STREQ(m->comment, "line one\nline two");
    EXPECT_EQ(m->instruments, nullptr);
    f.flags = 0x1 | 0x8;
    ASSERT_NE(load(f), nullptr) << load_error;
    EXPECT_EQ(m->flags, modf_bg_slides | modf_keep_zero_effects | modf_unrounded_periods | modf_xm_periods | modf_linear |
                            modf_instruments);
}

TEST_F(ItLoaderTest, VoicesAndChannelPanning) {
    it_file f = basic();
    f.title = std::string(25, 'v') + '\x07';
    for (int ch = 0; ch < 12; ch++) f.cell(0, 1, ch).note = 50;
    f.pan[0] = 32;
    f.pan[1] = 64;
    f.pan[2] = 100;
    f.pan[3] = 127;
    f.pan[4] = 0xA0;
    f.pan[5] = 0;
    f.vol[1] = 40;
    ASSERT_NE(load(f), nullptr) << load_error;
    EXPECT_EQ(m->channel_count, 12);
    EXPECT_EQ(m->voice_count, 12);  // 8 asked for, raised to the channels
    const uint16_t want[] = {128, 255, 512, 128, 128, 0};
    for (int ch = 0; ch < 6; ch++) EXPECT_EQ(m->channel_panning[ch], want[ch]) << ch;
    EXPECT_EQ(m->channel_volume[1], 40);

    f.title = std::string(25, 'v') + '\x13';  // 20 voices for 12 channels
    ASSERT_NE(load(f), nullptr);
    EXPECT_EQ(m->voice_count, 20);

    f.pan[6] = 80;
    EXPECT_EQ(load(f), nullptr);
    EXPECT_EQ(load_error, mlerr_header);
}

TEST_F(ItLoaderTest, OrdersNameThePatternsThereAre) {
    it_file f = basic();
    f.patterns.resize(10);
    f.orders = {0, 9, 10, 254, 11, 3};
    ASSERT_NE(load(f), nullptr) << load_error;
    ASSERT_EQ(m->position_count, 3);
    EXPECT_EQ(m->positions[0], 0);
    EXPECT_EQ(m->positions[1], 9);
    EXPECT_EQ(m->positions[2], 10);  // the empty pattern after the last
    EXPECT_EQ(m->pattern_rows[10], 64);
    // A pattern with offset 0 is 64 empty rows.
    f.patterns[9].absent = true;
    ASSERT_NE(load(f), nullptr) << load_error;
    EXPECT_EQ(m->pattern_rows[9], 64);
    EXPECT_EQ(row(63, 0, 9), "");
}

TEST_F(ItLoaderTest, SampleHeaders) {
    it_file f = basic();
    f.flags = 0x1;
    it_sample& s = f.samples[0];
    s.loop_begin = 10;
    s.loop_end = 40;
    s.c5_speed = 16000;
    s.panning = 0x80 | 64;
    s.global_volume = 50;
    s.volume = 30;
    s.vibrato_speed = 3;
    s.vibrato_depth = 4;
    s.vibrato_rate = 5;
    s.vibrato_wave = 2;
    it_sample pp = s;
    pp.flags = 0x40;  // ping-pong without the loop bit
    pp.panning = 20;
    f.samples.push_back(pp);
    ASSERT_NE(load(f), nullptr) << load_error;
    const uni_sample& a = m->samples[0];
    EXPECT_EQ(a.loop_start, 0u);  // no loop bit: the points are dropped
    EXPECT_EQ(a.loop_end, 0u);
    EXPECT_EQ(a.speed, 8000u);
    EXPECT_EQ(a.panning, 255);
    EXPECT_TRUE(a.flags & smpf_own_pan);
    EXPECT_EQ(a.global_volume, 50);
    EXPECT_EQ(a.volume, 30);
    EXPECT_EQ(a.vibrato_flags & 1, 1);
    EXPECT_EQ(a.vibrato_type, 2);
    EXPECT_EQ(a.vibrato_sweep, 10);
    EXPECT_EQ(a.vibrato_depth, 4);
    EXPECT_EQ(a.vibrato_rate, 3);
    const uni_sample& b = m->samples[1];
    EXPECT_EQ(b.loop_start, 10u);
    EXPECT_EQ(b.loop_end, 40u);
    EXPECT_EQ(b.flags & (smpf_loop | smpf_bidi), smpf_bidi);
    EXPECT_EQ(b.panning, 80);
    EXPECT_FALSE(b.flags & smpf_own_pan);

    // Linear slides: the rate becomes a finetune with a note offset.
    f.flags = 0x1 | 0x8;
    f.samples[0].c5_speed = 8363 * 2;
    ASSERT_NE(load(f), nullptr) << load_error;
    EXPECT_EQ(m->instruments[0].sample_note[60], 61);  // an octave above 8363 Hz: one note up

    // Broken headers.
    f.samples[0].c5_speed = 0x80000;
    EXPECT_EQ(load(f), nullptr);
    EXPECT_EQ(load_error, mlerr_sample_info);
    f.samples[0].c5_speed = 8363;
    f.samples[0].flags = 0x10;
    f.samples[0].loop_end = 0x10000000;
    EXPECT_EQ(load(f), nullptr);
    EXPECT_EQ(load_error, mlerr_sample_info);
}

// Plain and compressed data in 8 and 16 bits come back as written; the
// compressed bit counts only for files of version 2.14 and later.
TEST_F(ItLoaderTest, SampleData) {
    it_file f = basic();
    f.samples.clear();
    it_sample p8;
    p8.values = ramp(300, false);
    it_sample p16 = p8;
    p16.sixteen = true;
    p16.values = ramp(300, true);
    it_sample c8 = p8;
    c8.compressed = true;
    c8.values = ramp(0x9000, false);  // two blocks
    it_sample c16 = p16;
    c16.compressed = true;
    c16.values = ramp(0x4100, true);
    it_sample u8 = p8;
    u8.convert = 0;  // unsigned
    u8.values = {0, 0x7f, -128};
    for (const it_sample& s : {p8, p16, c8, c16, u8}) f.samples.push_back(s);
    ASSERT_NE(load(f), nullptr) << load_error;
    ASSERT_EQ(m->sample_count, 5);
    for (int i = 0; i < 4; i++) {
        const uni_sample& s = m->samples[i];
        const it_sample& w = f.samples[static_cast<size_t>(i)];
        ASSERT_EQ(s.length, w.values.size()) << i;
        ASSERT_NE(s.data, nullptr) << i;
        for (size_t k = 0; k < w.values.size(); k++)
            ASSERT_EQ(s.data[k], w.sixteen ? w.values[k] : w.values[k] * 256) << "sample " << i << " value " << k;
    }
    EXPECT_EQ(m->samples[4].data[0], -128 * 256);
    EXPECT_EQ(m->samples[4].data[1], -1 * 256);
    EXPECT_EQ(m->samples[4].data[2], 0);

    // Version 2.00 files carry no compressed samples: the bit is ignored
    // and the bytes are read as they are.
    f.created_with = 0x200;
    f.samples = {c8};
    f.samples[0].values = ramp(16, false);
    std::string plain = f.bytes();
    ASSERT_NE(load(plain), nullptr) << load_error;
    EXPECT_FALSE(m->samples[0].flags & smpf_it_packed);
    const std::string packed = it_compress(f.samples[0].values, false);
    for (int k = 0; k < 16; k++) EXPECT_EQ(m->samples[0].data[k], static_cast<int8_t>(packed[static_cast<size_t>(k)]) * 256) << k;

    // Damaged compressed data fails the load.
    f.created_with = 0x214;
    std::string bad = f.bytes();
    bad[bad.size() - packed.size() + 2] = '\xff';
    bad[bad.size() - packed.size() + 3] = '\xff';
    EXPECT_EQ(load(bad), nullptr);
    EXPECT_EQ(load_error, mlerr_bad_compressed_sample);
}

// Convert byte 0xFF on 8-bit mono data: a table of 16 differences, then a
// nibble a frame (the low one first). The sample keeps its length, and the
// data of the sample after it is its own.
TEST_F(ItLoaderTest, FourBitDifferenceSamples) {
    const int8_t table[16] = {0, 1, 2, 4, 8, 16, 32, 64, -1, -2, -4, -8, -16, -32, -48, -64};
    const std::vector<int> nibbles = {7, 7, 1, 15, 15, 15, 9, 6, 5, 0, 8, 13, 12};  // odd: half a byte left over
    it_sample d;
    d.convert = 0xFF;
    d.stored.assign(reinterpret_cast<const char*>(table), 16);
    int8_t v = 0;
    for (size_t i = 0; i < nibbles.size(); i++) {
        v = static_cast<int8_t>(v + table[nibbles[i]]);  // wraps as a byte does
        d.values.push_back(v);
        if (i % 2 == 0) d.stored += static_cast<char>(nibbles[i] | (i + 1 < nibbles.size() ? nibbles[i + 1] << 4 : 0));
    }
    it_sample after;
    after.values = ramp(40, false);
    it_file f = basic();
    f.samples = {d, after};
    ASSERT_NE(load(f), nullptr) << load_error;
    const uni_sample& s = m->samples[0];
    ASSERT_EQ(s.length, d.values.size());
    for (size_t k = 0; k < d.values.size(); k++) EXPECT_EQ(s.data[k], d.values[k] * 256) << k;
    ASSERT_EQ(m->samples[1].length, after.values.size());
    for (size_t k = 0; k < after.values.size(); k++) EXPECT_EQ(m->samples[1].data[k], after.values[k] * 256) << k;
    // Other convert values keep their meaning: signed deltas, a byte a frame.
    f.samples[0].convert = 0x05;
    ASSERT_NE(load(f), nullptr) << load_error;
    int8_t sum = 0;
    for (size_t k = 0; k < d.values.size(); k++) {
        sum = static_cast<int8_t>(sum + d.stored[k]);
        EXPECT_EQ(m->samples[0].data[k], sum * 256) << k;
    }
}

TEST_F(ItLoaderTest, NewLayoutInstruments) {
    it_file f = basic();
    f.flags = 0x1 | 0x4;
    f.samples.push_back(f.samples[0]);
    it_instrument in;
    in.name = "strings";
    in.nna = 3;
    in.dct = 2;
    in.dca = 1;
    in.fadeout = 100;
    in.pitch_pan_separation = 8;
    in.pitch_pan_center = 48;
    in.global_volume = 100;
    in.default_pan = 16;
    in.random_volume = 10;
    in.random_panning = 20;
    in.volume_envelope = {1 | 2 | 4, {{0, 64}, {10, 32}, {20, 0}}, -1, 0, 2, 1, 1};
    in.panning_envelope = {1, {{0, 32}, {5, static_cast<uint8_t>(-32)}, {9, 0}}};
    in.pitch_envelope = {1, {{0, 0}, {4, 12}}};
    for (int n = 0; n < 120; n++) in.note_map.push_back({n, 1});
    in.note_map[60] = {72, 2};
    in.note_map[61] = {61, 0};  // no sample
    in.note_map[62] = {62, 9};  // beyond the samples
    f.instruments.push_back(in);
    it_instrument filt = in;
    filt.pitch_envelope.flags = 0x80 | 1;
    filt.volume_envelope.count = 30;  // more nodes than the file has
    filt.pitch_pan_separation = 0x80;
    filt.default_pan = 0x80 | 16;
    f.instruments.push_back(filt);
    f.cell(0, 0, 0).instrument = 2;
    ASSERT_NE(load(f), nullptr) << load_error;
    EXPECT_EQ(m->flags & (modf_instruments | modf_nna), modf_instruments | modf_nna);
    ASSERT_EQ(m->instrument_count, 2);
    const uni_instrument& a = m->instruments[0];
    EXPECT_STREQ(a.instrument_name, "strings");
    EXPECT_EQ(a.nna_type, 3);
    EXPECT_EQ(a.dct, 2);
    EXPECT_EQ(a.dca, 1);
    EXPECT_EQ(a.fadeout, 3200);
    EXPECT_EQ(a.flags, instf_own_pan | instf_pitch_pan);
    EXPECT_EQ(a.pitch_pan_separation, 32);
    EXPECT_EQ(a.pitch_pan_center, 48);
    EXPECT_EQ(a.global_volume, 50);
    EXPECT_EQ(a.panning, 64);
    EXPECT_EQ(a.random_volume, 10);
    EXPECT_EQ(a.random_panning, 20);
    const uni_envelope& ve = a.volume_envelope;
    EXPECT_EQ(ve.flags, envf_on | envf_loop | envf_sustain | envf_volume_end);
    EXPECT_EQ(ve.point_count, 3);
    EXPECT_EQ(ve.loop_end, 2);
    EXPECT_EQ(ve.points[1].pos, 10);
    EXPECT_EQ(ve.points[1].val, 128);
    EXPECT_EQ(a.panning_envelope.points[0].val, 255);
    EXPECT_EQ(a.panning_envelope.points[1].val, 0);
    EXPECT_EQ(a.panning_envelope.points[2].val, 128);
    EXPECT_EQ(a.pitch_envelope.points[1].val, 44);
    EXPECT_TRUE(a.pitch_envelope.flags & envf_on);
    EXPECT_EQ(a.sample_number[60], 1);
    EXPECT_EQ(a.sample_note[60], 72);
    EXPECT_EQ(a.sample_note[61], 255);
    EXPECT_EQ(a.sample_note[62], 255);
    EXPECT_EQ(a.sample_note[10], 10);
    const uni_instrument& b = m->instruments[1];
    EXPECT_EQ(b.volume_envelope.point_count, 25);
    EXPECT_FALSE(b.pitch_envelope.flags & envf_on);
    EXPECT_EQ(b.flags, 0);
}

TEST_F(ItLoaderTest, OldLayoutInstruments) {
    it_file f = basic();
    f.created_with = 0x100;
    f.compatible_with = 0x100;
    f.flags = 0x1 | 0x4;
    it_instrument in;
    in.name = "old";
    in.old_volume_flags = 1 | 2;
    in.old_dnc = 1;
    in.fadeout = 10;
    in.nna = 2;
    in.old_nodes = {{0, 64}, {8, 16}, {0xff, 0}};
    f.instruments.push_back(in);
    ASSERT_NE(load(f), nullptr) << load_error;
    const uni_instrument& a = m->instruments[0];
    EXPECT_EQ(a.fadeout, 640);
    EXPECT_EQ(a.dct, dct_note);
    EXPECT_EQ(a.dca, dca_cut);
    EXPECT_EQ(a.nna_type, 2);
    EXPECT_EQ(a.volume_envelope.point_count, 2);
    EXPECT_EQ(a.volume_envelope.flags, envf_on | envf_loop | envf_volume_end);
    EXPECT_EQ(a.volume_envelope.points[1].pos, 8);
    EXPECT_EQ(a.volume_envelope.points[1].val, 64);
    // Old files have no sign conversion: their samples are unsigned, so
    // the first value, written as the byte 0x83, is 3 above the middle.
    EXPECT_EQ(m->samples[0].data[0], 3 * 256);
}

TEST_F(ItLoaderTest, PatternsCellsAndVolumeColumn) {
    it_file f = basic();
    f.cell(0, 0, 0) = {};
    f.cell(0, 0, 2) = {48, 1, -1, -1, 0};
    f.cell(0, 1, 5) = {50, -1, -1, -1, 0};
    f.cell(0, 2, 9) = {255, 253, -1, -1, 0};     // note off, instrument key off
    f.cell(0, 3, 2) = {254, -1, 30, -1, 0};      // note cut hides the volume
    f.cell(0, 4, 2) = {-1, -1, 0, 1, 3};         // volume 0 still written; A03
    f.cell(0, 5, 2) = {-1, -1, -1, 26, 0x85};    // Z85: resonance from the default macros
    const int volumes[] = {70, 80, 90, 100, 110, 120, 160, 192, 195, 205, 239};
    const char* const written[] = {
        "volume_column 3 95", "volume_column 3 245", "volume_column 3 80", "volume_column 3 5",
        "volume_column 4 5",  "volume_column 5 5",   "volume_column 2 128", "volume_column 2 255",
        "volume_column 6 4",  "volume_column 7 2",   "",
    };
    for (int i = 0; i < 11; i++) f.cell(0, 10 + i, 2) = {-1, -1, volumes[i], -1, 0};
    f.compatible_with = 0x216;
    ASSERT_NE(load(f), nullptr) << load_error;
    ASSERT_EQ(m->channel_count, 3);
    EXPECT_EQ(row(0, 0), "note 48 instrument 0");
    EXPECT_EQ(row(1, 1), "note 50");
    EXPECT_EQ(row(2, 2), "key_off key_off");
    EXPECT_EQ(row(3, 0), "pt_c 255");
    EXPECT_EQ(row(4, 0), "volume_column 1 0 s3m_speed 3");
    EXPECT_EQ(row(5, 0), "it_filter 129 40");
    for (int i = 0; i < 11; i++) EXPECT_EQ(row(10 + i, 0), written[i]) << volumes[i];
}

// Masks are remembered per channel, also across patterns; the "last value"
// bits repeat what the channel read before.
TEST_F(ItLoaderTest, MasksAndLastValues) {
    it_file f = basic();
    f.patterns.resize(2);
    f.orders = {0, 1};
    f.patterns[0].use_raw = true;
    f.patterns[0].rows = 3;
    // Row 0: channel 1, new mask 0x0F: note 60, instrument 1, volume 32, D05.
    // Row 1: channel 1, the same mask: note 61, instrument 1, volume 33, D06.
    // Row 2: channel 1, new mask 0x11: a new note 62 and... the note bit wins.
    f.patterns[0].raw = std::string("\x81\x0f\x3c\x01\x20\x04\x05\x00", 8) + std::string("\x01\x3d\x01\x21\x04\x06\x00", 7) +
                        std::string("\x81\x11\x3e\x00", 4);
    f.patterns[1].use_raw = true;
    f.patterns[1].rows = 2;
    // Row 0: mask 0xF0 repeats all four last values; row 1: 0x10 alone.
    f.patterns[1].raw = std::string("\x81\xf0\x00\x81\x10\x00", 6);
    ASSERT_NE(load(f), nullptr) << load_error;
    ASSERT_EQ(m->channel_count, 1);
    EXPECT_EQ(m->pattern_rows[0], 3);
    EXPECT_EQ(row(0), "note 60 instrument 0 volume_column 1 32 s3m_volslide 5");
    EXPECT_EQ(row(1), "note 61 instrument 0 volume_column 1 33 s3m_volslide 6");
    EXPECT_EQ(row(2), "note 62");
    EXPECT_EQ(row(0, 0, 1), "note 62 instrument 0 volume_column 1 33 s3m_volslide 6");
    EXPECT_EQ(row(1, 0, 1), "note 62");
}

// The pattern buffer holds every row a pattern may have on every channel;
// rows the data holds past the declared count are not stored.
TEST_F(ItLoaderTest, LargestPatternsAndExtraRows) {
    it_file f = basic();
    f.patterns[0].rows = 256;
    for (int ch = 0; ch < 64; ch++) f.cell(0, 255, ch) = {ch, 1, 64, -1, 0};
    ASSERT_NE(load(f), nullptr) << load_error;
    ASSERT_EQ(m->channel_count, 64);
    EXPECT_EQ(m->pattern_rows[0], 256);
    EXPECT_EQ(row(255, 63), "note 63 instrument 0 volume_column 1 64");

    it_file g = basic();
    g.patterns[0].use_raw = true;
    g.patterns[0].rows = 1;
    g.patterns[0].raw = std::string("\x81\x01\x30\x00\x81\x01\x31\x00", 8);
    ASSERT_NE(load(g), nullptr) << load_error;
    EXPECT_EQ(m->pattern_rows[0], 1);
    EXPECT_EQ(row(0), "note 48");

    g.patterns[0].rows = 257;
    EXPECT_EQ(load(g), nullptr);
    EXPECT_EQ(load_error, mlerr_pattern);
}

TEST_F(ItLoaderTest, BadCellsFailThePattern) {
    for (int ins : {0, 100, 252, 254}) {
        it_file f = basic();
        f.cell(0, 3, 0).instrument = ins;
        EXPECT_EQ(load(f), nullptr) << ins;
        EXPECT_EQ(load_error, mlerr_pattern) << ins;
    }
    for (int vol : {125, 127, 213, 238, 240, 254}) {
        it_file f = basic();
        f.cell(0, 3, 0).volume = vol;
        EXPECT_EQ(load(f), nullptr) << vol;
        EXPECT_EQ(load_error, mlerr_pattern) << vol;
    }
    // The file ending inside a pattern.
    it_file f = basic();
    f.samples[0].values.clear();
    std::string cut = f.bytes();
    EXPECT_EQ(load(cut.substr(0, cut.size() - 2)), nullptr);
    EXPECT_EQ(load_error, mlerr_cut_pattern);
    // Counts beyond the file.
    cut = f.bytes();
    cut[38] = '\xff';
    cut[39] = '\x7f';
    EXPECT_EQ(load(cut), nullptr);
    EXPECT_EQ(load_error, mlerr_cut_header);
}

TEST_F(ItLoaderTest, MacroTexts) {
    char text[33];
    std::string field = "f0f0 01 1";
    field.resize(32, '\0');
    field[20] = 'X';  // after the end of the text
    url_stream* u = url_mem_open(c, field.data(), 32, 0);
    ml_load_context lc{};
    lc.reader = u;
    LoadMidiString(c, &lc, text);
    url_close(c, u);
    EXPECT_STREQ(text, "F0F0011");
}

TEST_F(ItLoaderTest, MidiConfigurations) {
    // Embedded: macro 1 sets the resonance, three Zxx macros set amounts.
    it_file f = basic();
    f.compatible_with = 0x216;
    f.sfx_macros = {"F0F000z", "f0 f0 01 z"};
    f.zxx_macros.assign(128, "");
    f.zxx_macros[0x10] = "F0F00119";
    f.zxx_macros[0x11] = "F0F002";
    f.zxx_macros[0x12] = "F0F0017F";
    f.zxx_macros[0x13] = "F0F000";
    f.cell(0, 1, 0) = {-1, -1, -1, 26, 0x90};
    f.cell(0, 2, 0) = {-1, -1, -1, 26, 0x91};
    f.cell(0, 3, 0) = {-1, -1, -1, 26, 0x20};
    f.cell(0, 4, 0) = {-1, -1, -1, 19, 0xF1};  // SF1: the resonance macro for Z00..Z7F
    f.cell(0, 5, 0) = {-1, -1, -1, 26, 0x20};
    ASSERT_NE(load(f), nullptr) << load_error;
    EXPECT_EQ(row(1), "it_filter 129 25");
    EXPECT_EQ(row(2), "");
    EXPECT_EQ(row(3), "it_filter 128 32");
    EXPECT_EQ(row(4), "");
    EXPECT_EQ(row(5), "it_filter 129 32");

    // Without an edit history the configuration follows the offsets at once.
    f.edit_history = false;
    ASSERT_NE(load(f), nullptr) << load_error;
    EXPECT_EQ(row(1), "it_filter 129 25");
    EXPECT_EQ(row(5), "it_filter 129 32");

    // Without an embedded configuration the defaults hold: Z90 sets
    // nothing, Z20 the cut-off.
    f.sfx_macros.clear();
    f.zxx_macros.clear();
    ASSERT_NE(load(f), nullptr) << load_error;
    EXPECT_EQ(row(1), "");
    EXPECT_EQ(row(3), "it_filter 128 32");

    // Files made for versions before 2.16 have no filter commands.
    f.compatible_with = 0x215;
    ASSERT_NE(load(f), nullptr) << load_error;
    EXPECT_EQ(row(3), "");
}

TEST_F(ItLoaderTest, MidiConfigurationTables) {
    // An embedded configuration: an edit history of one entry, the nine
    // global macros, the sixteen SFx and the 128 fixed Zxx macros.
    auto field = [](std::string text) {
        text.resize(32, '\0');
        return text;
    };
    std::string bytes = std::string("\x01\x00", 2) + std::string(8, 'h');
    for (int i = 0; i < 9; i++) bytes += field("");
    bytes += field("F0F000z") + field("f0 f0 01 z");
    for (int i = 2; i < 16; i++) bytes += field("");
    for (int z = 0x80; z < 0x100; z++)
        bytes += field(z == 0x90 ? "F0F00119" : z == 0x91 ? "F0F002" : z == 0x92 ? "F0F0017F" : z == 0x93 ? "F0F000" : "");
    url_stream* u = url_mem_open(c, bytes.data(), static_cast<long>(bytes.size()), 0);
    ml_load_context lc{};
    lc.reader = u;
    IT_LoadMidiConfiguration(c, &lc, true);
    url_close(c, u);
    EXPECT_EQ(lc.filtermacros[0], 0x80);
    EXPECT_EQ(lc.filtermacros[1], 0x81);
    EXPECT_EQ(lc.filtersettings[0x90].filter, 0x81);
    EXPECT_EQ(lc.filtersettings[0x90].inf, 0x19);
    EXPECT_EQ(lc.filtersettings[0x91].filter, 0);
    EXPECT_EQ(lc.filtersettings[0x92].inf, 0x7F);
    EXPECT_EQ(lc.filtersettings[0x93].filter, 0x80);
    EXPECT_EQ(lc.filtersettings[0x93].inf, 0);
    // Z00..Z7F follow SF0 until an SFx command chooses another macro.
    EXPECT_EQ(lc.filtersettings[0x20].filter, 0x80);
    EXPECT_EQ(lc.filtersettings[0x20].inf, 0x20);

    // The default configuration.
    ml_load_context d{};
    IT_LoadMidiConfiguration(c, &d, false);
    EXPECT_EQ(d.filtermacros[0], 0x80);
    EXPECT_EQ(d.filtersettings[0x85].filter, 0x81);
    EXPECT_EQ(d.filtersettings[0x85].inf, 40);
    EXPECT_EQ(d.filtersettings[0x90].filter, 0);
}

}  // namespace
