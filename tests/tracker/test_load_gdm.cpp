// The GDM loader: header, version text, channels from the pan table,
// orders, samples, packed patterns with four effect slots, the failures.
#include <gtest/gtest.h>

#include "tests/support/module_writer_gdm.h"
#include "tests/tracker/loader_fixtures.h"

namespace {

// The empty body means that load, the module m, load_error and the row readers all come from the
// shared base; the class only gives these tests their own suite name.
class GdmLoaderTest : public ModuleLoaderTest {};

// The bytes count up from start and wrap at 256, so an expected sample value can be worked out
// from its index: block(100, 0x80) runs from 0x80 to 0xE3.
std::vector<uint8_t> block(size_t n, int start) {
    std::vector<uint8_t> d(n);
    for (size_t i = 0; i < n; i++) d[i] = static_cast<uint8_t>(start + static_cast<int>(i));
    return d;
}

// The other tests change one thing in this module, so it has to load as it stands. A note byte
// holds the octave in its high four bits and the semitone plus one in the low four: 0x43 is 4 * 12
// + 3 - 1 = note 50. A note of -1 leaves the note out, and instruments count from 1, with 0 for
// none.
gdm_file ordinary() {
    gdm_file f;
    f.title = "General Song";
    f.minor = 5;
    f.master_volume = 50;
    f.tempo = 5;
    f.bpm = 140;
    f.orders = {0, 254, 1, 255, 0};
    std::vector<std::vector<gdm_entry>> p0(64);
    p0[0] = {{0, 0x43, 1, {}}, {1, 0x01, 2, {{0, 0x0C, 40}}}, {3, 0x80 | 0x12, 0, {}}};
    p0[1] = {{0, -1, 0, {{1, 1, 0x10}, {0, 2, 0x20}}}, {1, 0x00, 1, {}}};
    p0[2] = {{0, -1, 0, {{0, 0x1F, 31}, {1, 0x1F, 32}, {2, 0x0E, 0x15}, {3, 0x0E, 0x25}}}};
    p0[3] = {{0, -1, 0, {{0, 0x0E, 0xC3}, {1, 0x0E, 0x63}, {2, 0x0E, 0xA3}, {3, 0x0E, 0xB3}}}};
    p0[4] = {{0, -1, 0, {{0, 0x0E, 0x31}, {1, 0x0E, 0x42}, {2, 0x0E, 0x53}, {3, 0x0E, 0x74}}}};
    p0[5] = {{0, -1, 0, {{0, 0x05, 0x12}, {1, 0x06, 0x21}, {2, 0x14, 0x33}, {3, 0x10, 0x37}}}};
    p0[63] = {{3, 0x20, 2, {{0, 0x0F, 3}}}};
    std::vector<std::vector<gdm_entry>> p1(1);
    p1[0] = {{2, 0x30, 1, {}}};
    f.patterns = {gdm_pattern(p0), gdm_pattern(p1)};
    f.samples = {{"looped", block(100, 0x80), 10, 90, 1, 8000, 50, 3}, {"wide", block(80, 0), 0, 0, 2, 16000, 64, 12}};
    return f;
}

TEST_F(GdmLoaderTest, OrdinaryModule) {
    gdm_file f = ordinary();
    ASSERT_NE(load(f.bytes()), nullptr) << ML_strerror(c, load_error);
    EXPECT_STREQ(m->song_name, "General Song");
    EXPECT_STREQ(m->type_name, "General DigiMusic 1.05");
    EXPECT_EQ(m->flags, modf_s3m_slides | modf_amiga_clock);  // converted from a MOD file
    EXPECT_EQ(m->initial_speed, 5);
    EXPECT_EQ(m->initial_tempo, 140);
    // The file's master volume of 50 is doubled on loading.
    EXPECT_EQ(m->initial_volume, 100);
    EXPECT_EQ(m->channel_count, 4);
    for (int ch = 0; ch < 32; ch++) EXPECT_EQ(m->channel_panning[ch], 128) << ch;
    EXPECT_EQ(m->pattern_count, 2);
    EXPECT_EQ(m->track_count, 8);
    // The markers 254 and 255 are both dropped and neither ends the list, so 0, 254, 1, 255, 0
    // leaves three positions.
    ASSERT_EQ(m->position_count, 3);
    EXPECT_EQ(m->positions[1], 1);

    const uni_sample& a = m->samples[0];
    EXPECT_STREQ(a.sample_name, "looped");
    EXPECT_EQ(a.speed, 8000u);
    EXPECT_EQ(a.volume, 50);
    EXPECT_EQ(a.panning, 3);
    EXPECT_FALSE(a.flags & smpf_own_pan);
    EXPECT_TRUE(a.flags & smpf_loop);
    EXPECT_EQ(a.length, 100u);
    EXPECT_EQ(a.data[0], 0);  // unsigned data
    // 16-bit: the header counts bytes.
    const uni_sample& b = m->samples[1];
    EXPECT_TRUE(b.flags & smpf_16bit);
    EXPECT_EQ(b.length, 40u);
    // Bytes 0 and 1, read low byte first, make 0x0100; flipping the top bit turns the unsigned
    // value into a signed one.
    EXPECT_EQ(b.data[0], static_cast<int16_t>(0x0100 ^ 0x8000));

    // The argument orders differ: rows takes pattern, channel and row count, while row takes row,
    // channel and then an optional pattern.
    auto r = rows(0, 0, 6);
    EXPECT_EQ(r[0], "instrument 0 note 50");
    // Slot 0 first, whatever the order in the file.
    EXPECT_EQ(r[1], "s3m_porta_down 32 s3m_porta_up 16");
    // Four slots give three effects, because 0x1F with 31 yields nothing while 32 becomes a tempo.
    // The fine slides 0x15 and 0x25 both become 0xF5, which is 245, under different commands.
    EXPECT_EQ(r[2], "s3m_tempo 32 s3m_porta_up 245 s3m_porta_down 245");
    // The fine volume slides move their amount to opposite halves of the byte: 0xA3 becomes 0x3F
    // (63), upwards, and 0xB3 becomes 0xF3 (243), downwards.
    EXPECT_EQ(r[3], "pt_e 195 it_special 179 s3m_volslide 63 s3m_volslide 243");
    EXPECT_EQ(r[4], "pt_e 49 pt_e 66 pt_e 83 pt_e 116");
    EXPECT_EQ(r[5], "it_porta 0 s3m_volslide 18 it_vibrato 0 s3m_volslide 33 it_fine_vibrato 51 pt_0 55");
    EXPECT_EQ(row(0, 1), "instrument 1 note 0 pt_c 40");
    // A note byte outside the scale plays no note.
    EXPECT_EQ(row(1, 1), "instrument 0");
    // The note byte's top bit is not part of the note.
    EXPECT_EQ(row(0, 3), "note 13");
    EXPECT_EQ(row(63, 3), "instrument 1 note 23 s3m_speed 3");
    EXPECT_EQ(row(0, 2, 1), "instrument 0 note 35");
    EXPECT_EQ(module_title_bytes(c, f.bytes()), "General Song");
}

TEST_F(GdmLoaderTest, VersionsAndChannels) {
    gdm_file f = ordinary();
    f.major = 2;
    f.minor = 10;
    ASSERT_NE(load(f.bytes()), nullptr);
    EXPECT_STREQ(m->type_name, "General DigiMusic 2.10");
    f.channels = 6;
    ASSERT_NE(load(f.bytes()), nullptr);
    EXPECT_EQ(m->channel_count, 6);
    // The highest used entry decides, and an unused table gives 1.
    std::string bytes = ordinary().bytes();
    // The pan table is 32 bytes from offset 81, and 255 marks a channel as unused. With channel 20
    // alone in use the count is 21, since the channels below it are kept.
    for (int ch = 0; ch < 32; ch++) bytes[81 + static_cast<size_t>(ch)] = static_cast<char>(ch == 20 ? 0 : 255);
    ASSERT_NE(load(bytes), nullptr);
    EXPECT_EQ(m->channel_count, 21);
    for (int ch = 0; ch < 32; ch++) bytes[81 + static_cast<size_t>(ch)] = static_cast<char>(255);
    // The patterns still hold entries for channels 1 to 3, so loading with a single channel also
    // needs those entries to be passed over without an error.
    ASSERT_NE(load(bytes), nullptr);
    EXPECT_EQ(m->channel_count, 1);
}

TEST_F(GdmLoaderTest, RowsPastTheLastAreRefused) {
    gdm_file f = ordinary();
    std::vector<std::vector<gdm_entry>> p(65);
    // Rows count from 0, so index 64 is the first one past a pattern's 64 rows, and a single entry
    // there is enough to fail the load.
    p[64] = {{0, 0x30, 1, {}}};
    f.patterns[1] = gdm_pattern(p, 65);
    EXPECT_EQ(load(f.bytes()), nullptr);
    EXPECT_EQ(load_error, mlerr_pattern);
    // Row ends alone past the last row store nothing.
    f.patterns[1] = gdm_pattern({}, 70);
    ASSERT_NE(load(f.bytes()), nullptr) << ML_strerror(c, load_error);
    EXPECT_EQ(row(63, 0, 1), "");
}

TEST_F(GdmLoaderTest, Failures) {
    gdm_file f = ordinary();
    std::string whole = f.bytes();
    // The header takes 157 bytes and the five orders follow it; then come two sample headers of 62
    // bytes each. The cut at samples_at + 70 thus falls 8 bytes into the second sample header.
    const size_t samples_at = 157 + 5;
    const size_t patterns_at = samples_at + 2 * 62;
    struct cut {
        size_t at;
        int code;
    } cuts[] = {{100, mlerr_cut_header}, {samples_at + 70, mlerr_cut_sample_info}, {patterns_at + 40, mlerr_cut_pattern}};
    for (const cut& t : cuts) {
        EXPECT_EQ(load(whole.substr(0, t.at)), nullptr) << t.at;
        EXPECT_EQ(load_error, t.code) << t.at;
    }
    std::string bytes = whole;
    bytes[122] = static_cast<char>(255);  // last order index 255
    EXPECT_EQ(load(bytes), nullptr);
    EXPECT_EQ(load_error, mlerr_pattern);
    // Starting again from the undamaged bytes keeps the previous change from causing this failure.
    bytes = whole;
    bytes[71] = 'X';  // no "GMFS"
    EXPECT_EQ(load(bytes), nullptr);
    EXPECT_EQ(load_error, mlerr_unknown_format);
}

TEST_F(GdmLoaderTest, OpenmptAgrees) {
    gdm_file f = ordinary();
    f.minor = 0;
    ASSERT_NE(load(f.bytes()), nullptr);
    // openmpt123 counts the skip and end markers among the orders.
    EXPECT_OPENMPT_AGREES(f.bytes(), ".gdm", m, false);
}

}  // namespace
