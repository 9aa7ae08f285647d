// The XM loader: recognition and versions, kind names, orders and the
// extra pattern, pattern packing and cell conversion, instruments with
// envelopes and note maps, delta-coded samples in both layouts, and the
// failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/module_writer.h"
#include "tests/support/test_context.h"
#include "tracker/mloader.h"

namespace {

// Builds XM modules in memory, loads them and compares the result with what was written, or the
// error code with the one expected. A test alters an xm_file and passes it to load, which leaves a
// module in m, or null in m and the reason in load_error. Cells are compared as text through row.
// One module is held at a time: load frees the previous one, so references into its instruments or
// samples end with the next load.
class XmLoaderTest : public ContextTest {
protected:
    // Freeing the module needs the context, so it comes before the base class teardown. After a
    // failed load m is null here.
    void TearDown() override {
        ML_Free(c, m);
        ContextTest::TearDown();
    }
    uni_module* load(const std::string& bytes) {
        ML_Free(c, m);
        m = load_module_bytes(c, bytes, &load_error);
        return m;
    }
    uni_module* load(const xm_file& f) { return load(f.bytes()); }
    // A pattern's channels lie side by side in the flat patterns table, so with four channels,
    // channel 0 of pattern 1 is entry 4. Nothing is range-checked: m must be loaded and the
    // pattern and channel must exist.
    std::string row(int r, int ch = 0, int pattern = 0) {
        return track_rows(c, m->tracks[m->patterns[pattern * m->channel_count + ch]], r + 1)[static_cast<size_t>(r)];
    }
    uni_module* m = nullptr;
    int load_error = mlerr_none;
};

// The ramp stays within 8 bits: it climbs by 7 from -128 to 124 at i = 36 and wraps to -125 at i =
// 37. Tests repeat this formula to check loaded data, so both must change together.
xm_sample ramp8(int n) {
    xm_sample s;
    s.name = "ramp";
    for (int i = 0; i < n; i++) s.values.push_back(static_cast<int16_t>((i * 7) % 256 - 128));
    return s;
}

// The starting point of the tests. Notes and instruments are written counting from 1 and loaded
// counting from 0, so note 49 of instrument 1 reads back as "note 48 instrument 0".
xm_file basic(uint16_t version = 0x0104) {
    xm_file f;
    f.title = "basic xm";
    f.version = version;
    f.orders = {0};
    f.cell(0, 0, 0).note = 49;
    f.cell(0, 0, 0).instrument = 1;
    xm_instrument in;
    in.name = "lead";
    in.samples.push_back(ramp8(40));
    f.instruments.push_back(in);
    return f;
}

TEST_F(XmLoaderTest, RecognitionAndVersions) {
    xm_file f = basic();
    ASSERT_NE(load(f), nullptr) << load_error;
    EXPECT_STREQ(m->type_name, "FastTracker v2.00 (XM format 1.04)");
    EXPECT_STREQ(m->song_name, "basic xm");
    EXPECT_EQ(module_title_bytes(c, f.bytes()), "basic xm");
    EXPECT_EQ(m->flags, modf_xm_periods | modf_linear | modf_instruments | modf_bg_slides | modf_no_wrap | modf_ft2_quirks);

    // Offset 37 follows the 17-character signature and the 20-character title. Another loader may
    // still accept the spoiled bytes, so a module is allowed as long as its type name is not an XM
    // one.
    std::string no_mark = f.bytes();
    no_mark[37] = ' ';
    uni_module* other = load(no_mark);
    EXPECT_TRUE(other == nullptr || std::string(other->type_name).find("XM format") == std::string::npos);

    // Just outside the accepted versions 0x0102 to 0x0104. They are refused as an unknown format,
    // not as a damaged module.
    for (uint16_t v : {0x0101, 0x0105}) {
        f.version = v;
        EXPECT_EQ(load(f), nullptr) << std::hex << v;
        EXPECT_EQ(load_error, mlerr_unknown_format) << std::hex << v;
    }
    f = basic();
    f.tempo = 0;
    EXPECT_EQ(load(f), nullptr);
    EXPECT_EQ(load_error, mlerr_unknown_format);

    f = basic();
    f.tracker = std::string(20, ' ');
    f.flags = 0;
    ASSERT_NE(load(f), nullptr);
    EXPECT_STREQ(m->type_name, "Unknown tracker (XM format 1.04)");
    EXPECT_FALSE(m->flags & modf_linear);
    f = basic(0x0102);
    f.tracker = "Tracker\x01\xe9  ";
    ASSERT_NE(load(f), nullptr) << load_error;
    EXPECT_STREQ(m->type_name, "Tracker (XM format 1.02)");
}

TEST_F(XmLoaderTest, OrdersRestartAndTheExtraPattern) {
    xm_file f = basic();
    // With eight orders the last valid restart is 7; 10 falls back to 0.
    f.orders = {0, 0, 0, 0, 0, 0, 0, 0};
    f.restart = 10;
    f.speed = 3;
    f.tempo = 150;
    ASSERT_NE(load(f), nullptr);
    EXPECT_EQ(m->restart_position, 0);
    EXPECT_EQ(m->initial_speed, 3);
    EXPECT_EQ(m->initial_tempo, 150);
    f.restart = 7;
    ASSERT_NE(load(f), nullptr);
    EXPECT_EQ(m->restart_position, 7);

    // Order 5 among 3 patterns plays an empty 64-row pattern put after them.
    f = basic();
    f.patterns.resize(3);
    f.orders = {0, 5, 2};
    ASSERT_NE(load(f), nullptr) << load_error;
    EXPECT_EQ(m->pattern_count, 4);
    EXPECT_EQ(m->track_count, 16);
    EXPECT_EQ(m->positions[1], 3);
    EXPECT_EQ(m->pattern_rows[3], 64);
    EXPECT_EQ(row(63, 0, 3), "");

    // A song longer than the order table has the table's 256 positions.
    f = basic();
    f.song_length = 300;
    ASSERT_NE(load(f), nullptr) << load_error;
    EXPECT_EQ(m->position_count, 256);
}

TEST_F(XmLoaderTest, PatternRowsAndPacking) {
    xm_file f = basic(0x0102);
    ASSERT_NE(load(f), nullptr) << load_error;
    EXPECT_EQ(m->pattern_rows[0], 64);  // version 1.02 stores 63
    EXPECT_EQ(row(0), "note 48 instrument 0");

    f = basic();
    // A pattern may have no rows. Asking its first track, entry 4 of the table, for row 0 gives
    // "-", unlike the "" of a row that exists but is empty.
    f.patterns.resize(2);
    f.patterns[1].rows = 0;
    f.orders = {0, 1};
    ASSERT_NE(load(f), nullptr) << load_error;
    EXPECT_EQ(m->pattern_rows[1], 0);
    EXPECT_EQ(track_rows(c, m->tracks[m->patterns[4]], 1)[0], "-");

    // A packed cell with a mask, then a cell with all five fields.
    f = basic();
    f.patterns[0].use_raw = true;
    // The top bit of 0x83 marks a mask whose low bits announce a note (0x31, 49) and an instrument
    // (5). Three 0x80 bytes are empty cells for the other channels. The next 0x31 has no top bit,
    // so it is itself the note, and four more fields follow; volume 0x40 gives 0x40 - 0x10 = 48.
    // Data may end between cells, as here, but not inside one, as Failures shows.
    f.patterns[0].raw = std::string("\x83\x31\x05\x80\x80\x80", 6) + std::string("\x31\x05\x40\x0c\x20", 5);
    f.patterns[0].rows = 2;
    ASSERT_NE(load(f), nullptr) << load_error;
    EXPECT_EQ(row(0), "note 48 instrument 4");
    EXPECT_EQ(row(1), "note 48 instrument 4 pt_c 48 pt_c 32");
}

TEST_F(XmLoaderTest, VolumeColumnAndEffects) {
    // Volume bytes 0x10 to 0x50 set the volume less 0x10, so 0x50 gives 64. From 0x60 on the high
    // digit picks the command and the low digit is the amount, placed in the half of the parameter
    // that the command reads: 0x63 gives 3, 0x7F gives 15 x 16 = 240. A slide of 0, as in 0x60, is
    // dropped.
    struct tcase {
        // Effects past 9 count on as letters from A = 10, hence 'G' - 55 = 16. Some parameters
        // change: break 0x25 is read as decimal digits and gives 25, while 0x1A is no such pair
        // and stays 26; global volume 0x50 is held at 64.
        int volume, effect, param;
        const char* written;
    } cases[] = {
        {0x10, 0, 0, "pt_c 0"},
        {0x50, 0, 0, "pt_c 64"},
        {0x0F, 0, 0, ""},
        {0x55, 0, 0, ""},
        {0x60, 0, 0, ""},
        {0x63, 0, 0, "xm_volslide 3"},
        {0x7F, 0, 0, "xm_volslide 240"},
        {0x84, 0, 0, "pt_e 180"},
        {0x94, 0, 0, "pt_e 164"},
        {0xA3, 0, 0, "pt_4 48"},
        {0xB3, 0, 0, "pt_4 3"},
        {0xC8, 0, 0, "pt_8 128"},
        {0xD2, 0, 0, "xm_panslide 2"},
        {0xE2, 0, 0, "xm_panslide 32"},
        {0xF4, 0, 0, "pt_3 64"},
        {0, 0, 0x37, "pt_0 55"},
        {0, 3, 0x20, "pt_3 32"},
        {0, 4, 0x44, "xm_vibrato 68"},
        {0, 0xA, 0x0F, "xm_volslide 15"},
        {0, 0xD, 0x1A, "pt_d 26"},
        {0, 0xD, 0x25, "pt_d 25"},
        {0, 0xE, 0x12, "xm_fine_porta_up 2"},
        {0, 0xE, 0x23, "xm_fine_porta_down 3"},
        {0, 0xE, 0xA4, "xm_fine_volslide_up 4"},
        {0, 0xE, 0xB5, "xm_fine_volslide_down 5"},
        {0, 0xE, 0x61, "pt_e 97"},
        {0, 'G' - 55, 0x50, "xm_global_volume 64"},
        {0, 'H' - 55, 0x12, "xm_global_volslide 18"},
        {0, 'K' - 55, 3, "key_fade 3"},
        {0, 'L' - 55, 9, "xm_envelope_pos 9"},
        {0, 'P' - 55, 0x21, "xm_panslide 33"},
        {0, 'R' - 55, 0x33, "s3m_retrig 51"},
        {0, 'T' - 55, 0x44, "s3m_tremor 68"},
        {0, 'X' - 55, 0x15, "xm_extra_fine_porta_up 5"},
        {0, 'X' - 55, 0x26, "xm_extra_fine_porta_down 6"},
        {0, 'X' - 55, 0x36, ""},
        {0, 'S' - 55, 0x36, ""},
        {0, 40, 1, ""},
    };
    xm_file f = basic();
    f.cell(0, 0, 0) = {};
    int r = 0;
    // One row per case, so the table, the key-off after it and the last note must fit in the
    // pattern's rows.
    for (const tcase& t : cases) f.cell(0, r++, 0) = {0, 0, t.volume, t.effect, t.param};
    f.cell(0, r, 0) = {97, 0, 0, 0, 0};
    f.cell(0, r + 1, 1) = {1, 1, 0, 0, 0};  // keeps the instrument's sample in use
    ASSERT_NE(load(f), nullptr) << load_error;
    r = 0;
    for (const tcase& t : cases) EXPECT_EQ(row(r++), t.written) << t.volume << " " << t.effect << " " << t.param;
    EXPECT_EQ(row(r), "key_fade 0");
}

TEST_F(XmLoaderTest, InstrumentsEnvelopesAndNoteMaps) {
    xm_file f = basic();
    xm_instrument& in = f.instruments[0];
    in.samples.push_back(ramp8(10));
    // Relative notes shift the key played: key 40 gives 40 - 20 = 20 on sample 0, and key 30,
    // mapped to sample 1, gives 30 + 12 = 42.
    in.samples[0].relative_note = -20;
    in.samples[1].relative_note = 12;
    in.note_map[30] = 1;
    in.note_map[31] = 5;  // beyond the instrument's samples
    in.fadeout = 0x200;
    in.vibrato_type = 1;
    in.vibrato_sweep = 2;
    in.vibrato_depth = 3;
    in.vibrato_rate = 4;
    in.volume_envelope.points = {{0, 64}, {10, 32}, {20, 0}};
    in.volume_envelope.count = 20;  // more than the 12 stored
    in.volume_envelope.type = 1 | 2 | 4;
    in.volume_envelope.sustain = 1;
    in.volume_envelope.loop_start = 0;
    in.volume_envelope.loop_end = 2;
    in.panning_envelope.points = {{0, 32}};
    in.panning_envelope.type = 1;  // one point: switched off
    // The loaded speed is the finetune raised by 128, so -16 becomes 112.
    in.samples[0].finetune = -16;
    in.samples[0].panning = 200;
    in.samples[0].volume = 40;
    xm_instrument second;
    second.name = "second";
    second.samples.push_back(ramp8(8));
    f.instruments.push_back(second);
    f.instruments.push_back(xm_instrument{});  // no samples
    ASSERT_NE(load(f), nullptr) << load_error;

    ASSERT_EQ(m->instrument_count, 3);
    ASSERT_EQ(m->sample_count, 3);
    const uni_instrument& i0 = m->instruments[0];
    EXPECT_STREQ(i0.instrument_name, "lead");
    EXPECT_EQ(i0.sample_number[10], 0);
    EXPECT_EQ(i0.sample_note[10], 0);  // 10 - 20, held at 0
    EXPECT_EQ(i0.sample_note[40], 20);
    EXPECT_EQ(i0.sample_number[30], 1);
    EXPECT_EQ(i0.sample_note[30], 42);
    // 255 marks a key without a sample, here because the map names one the instrument lacks.
    EXPECT_EQ(i0.sample_note[31], 255);
    EXPECT_EQ(i0.fadeout, 0x200);
    const uni_envelope& ve = i0.volume_envelope;
    EXPECT_EQ(ve.flags & (envf_on | envf_sustain | envf_loop), envf_on | envf_sustain | envf_loop);
    EXPECT_EQ(ve.point_count, 12);
    EXPECT_EQ(ve.sustain_begin, 1);
    EXPECT_EQ(ve.sustain_end, 1);
    EXPECT_EQ(ve.loop_end, 2);
    EXPECT_EQ(ve.points[1].pos, 10);
    // Envelope values are scaled by 4, from 32 to 128; the vibrato depth below is too, from 3 to
    // 12.
    EXPECT_EQ(ve.points[1].val, 128);
    EXPECT_FALSE(i0.panning_envelope.flags & envf_on);
    // The second instrument's samples are numbered after the first's.
    EXPECT_EQ(m->instruments[1].sample_number[0], 2);
    EXPECT_EQ(m->instruments[2].sample_note[0], 255);

    const uni_sample& s0 = m->samples[0];
    EXPECT_EQ(s0.speed, 112u);
    EXPECT_EQ(s0.panning, 200);
    EXPECT_EQ(s0.volume, 40);
    EXPECT_EQ(s0.vibrato_type, 1);
    EXPECT_EQ(s0.vibrato_sweep, 2);
    EXPECT_EQ(s0.vibrato_depth, 12);
    EXPECT_EQ(s0.vibrato_rate, 4);
    EXPECT_TRUE(s0.flags & smpf_own_pan);
}

// The sample data of both layouts comes back as written, delta coding
// undone, in 8 and 16 bits, with the lengths and loops of 16-bit samples
// in frames.
TEST_F(XmLoaderTest, DeltaSamplesInBothLayouts) {
    for (uint16_t version : {0x0102, 0x0103, 0x0104}) {
        xm_file f = basic(version);
        f.instruments[0].samples[0].loop_type = 1;
        f.instruments[0].samples[0].loop_start = 5;
        f.instruments[0].samples[0].loop_length = 10;
        xm_instrument second;
        xm_sample w;
        w.sixteen = true;
        // The step from 32767 to -32768 is -65535, which 16 bits store as 1. The values come back
        // only if the loader's running sum wraps the same way.
        w.values = {1000, -1000, 32767, -32768, 0, 12345, 500, 250, 100, 50};
        w.loop_type = 2;
        w.loop_start = 2;
        w.loop_length = 4;
        second.samples.push_back(w);
        second.samples.push_back(ramp8(12));
        f.instruments.push_back(second);
        ASSERT_NE(load(f), nullptr) << version << " " << load_error;
        ASSERT_EQ(m->sample_count, 3);
        const uni_sample& s0 = m->samples[0];
        EXPECT_EQ(s0.length, 40u);
        EXPECT_EQ(s0.flags & (smpf_loop | smpf_bidi), smpf_loop);
        EXPECT_EQ(s0.loop_end, 15u);
        // (The values after a loop's end are the library's guard copies.)
        for (int i = 0; i < 15; i++) ASSERT_EQ(s0.data[i], ((i * 7) % 256 - 128) * 256) << version << " " << i;
        const uni_sample& s1 = m->samples[1];
        ASSERT_EQ(s1.length, 10u);
        EXPECT_EQ(s1.loop_start, 2u);
        EXPECT_EQ(s1.loop_end, 6u);
        EXPECT_EQ(s1.flags & (smpf_loop | smpf_bidi), smpf_loop | smpf_bidi);
        for (size_t i = 0; i < 6; i++) ASSERT_EQ(s1.data[i], w.values[i]) << version << " " << i;
        // This sample lies behind the 16-bit one, so it reads correctly only if those 10 frames
        // were taken as 20 bytes.
        const uni_sample& s2 = m->samples[2];
        ASSERT_EQ(s2.length, 12u);
        for (int i = 0; i < 12; i++) ASSERT_EQ(s2.data[i], ((i * 7) % 256 - 128) * 256) << version << " " << i;
    }
}

TEST_F(XmLoaderTest, Failures) {
    const std::string good = basic().bytes();
    EXPECT_EQ(load(good.substr(0, 200)), nullptr);
    EXPECT_EQ(load_error, mlerr_cut_header);

    // Pattern headers: too short, another packing, packed data running
    // past its size.
    std::string bad = good;
    // In version 1.04 the first pattern header starts at 336: a four-byte size of 9, low byte
    // first, then the packing type at 340. Setting the top size byte at 339 further down makes the
    // size 0x10000009.
    bad[336] = 8;
    EXPECT_EQ(load(bad), nullptr);
    EXPECT_EQ(load_error, mlerr_pattern);
    bad = good;
    bad[340] = 1;
    EXPECT_EQ(load(bad), nullptr);
    EXPECT_EQ(load_error, mlerr_pattern);
    // A pattern header longer than the rest of the file.
    bad = good;
    bad[339] = 0x10;
    EXPECT_EQ(load(bad), nullptr);
    EXPECT_EQ(load_error, mlerr_cut_pattern);
    xm_file f = basic();
    f.patterns[0].use_raw = true;
    f.patterns[0].raw = std::string("\x31\x05\x40\x0c", 4);
    EXPECT_EQ(load(f), nullptr);
    EXPECT_EQ(load_error, mlerr_pattern);

    // No sample anywhere.
    f = basic();
    f.instruments[0].samples.clear();
    EXPECT_EQ(load(f), nullptr);
    EXPECT_EQ(load_error, mlerr_sample_info);
    f.instruments.clear();
    EXPECT_EQ(load(f), nullptr);
    EXPECT_EQ(load_error, mlerr_unknown_format);

    // An instrument header that ends before what it holds.
    f = basic();
    f.instruments[0].header_size = 100;
    EXPECT_EQ(load(f), nullptr);
    EXPECT_EQ(load_error, mlerr_sample_info);
    // A sample header cut off by the file's end.
    f = basic();
    std::string cut = f.bytes();
    // The file ends with a 40-byte sample header and 40 bytes of data; dropping the data and 20
    // bytes more leaves half the header.
    EXPECT_EQ(load(cut.substr(0, cut.size() - 40 - 20)), nullptr);
    EXPECT_EQ(load_error, mlerr_cut_instrument);
}

// A file that ends inside its instrument headers keeps the instruments
// before: their samples play, the missing instruments are empty.
TEST_F(XmLoaderTest, FileEndingAmongInstruments) {
    xm_file f = basic();
    f.instruments.push_back(xm_instrument{});
    xm_instrument third;
    third.samples.push_back(ramp8(8));
    f.instruments.push_back(third);
    f.instruments.push_back(xm_instrument{});
    const std::string whole = f.bytes();
    // The third instrument's header (263 bytes, a 40-byte sample header and
    // 8 bytes of data) runs past the file's end, then the file ends in the
    // size of the fourth.
    const size_t third_at = whole.size() - 29 - (263 + 40 + 8);
    for (size_t cut : {third_at + 100, third_at + 10}) {
        ASSERT_NE(load(whole.substr(0, cut)), nullptr) << cut << " " << load_error;
        EXPECT_EQ(m->instrument_count, 4);
        EXPECT_EQ(m->sample_count, 1);
        EXPECT_EQ(m->instruments[2].sample_note[0], 255);
        EXPECT_EQ(m->instruments[3].sample_note[0], 255);
    }
}

}  // namespace
