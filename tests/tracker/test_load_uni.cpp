// The UNI and APUN loader: the versions and their kind names, headers,
// instruments and samples of both families, the fold into a module without
// instruments, track checks and opcode renumbering, the failures.
#include <gtest/gtest.h>

#include "tests/support/module_writer_uni.h"
#include "tests/tracker/loader_fixtures.h"

namespace {

// Loads UNI and APUN modules built in memory and checks how their versions are brought to one
// form. un05() and un06() give a sound module of each family, with samples stored inside the
// instruments or in a list of their own. The tests alter a field, a track or raw bytes, call
// load(), and look at m and row(), or at load_error. Flag bits and opcode numbers mean different
// things from version to version, so a test that changes the id may have to change those as well.
class UniLoaderTest : public ModuleLoaderTest {};

// Rising bytes that wrap after 255. The start value marks the block, so the first value of a
// loaded sample tells which block it came from.
std::vector<uint8_t> block(size_t n, int start) {
    std::vector<uint8_t> d(n);
    for (size_t i = 0; i < n; i++) d[i] = static_cast<uint8_t>(start + static_cast<int>(i));
    return d;
}

uni_file un05() {
    uni_file f;
    f.id = "UN05";
    f.channels = 2;
    f.flags = 0xFF;  // bits 0 and 1 are kept
    f.restart = 1;
    f.speed = 5;
    f.tempo = 140;
    f.positions = {0, 0};
    f.pannings = {16, 240};
    f.song_name = "Converted";
    f.tracker_name = "Scream Tracker 3";
    f.comment = "a comment";
    uni5_instrument a;
    a.name = "piano";
    a.per_note.assign(96, 0);
    // The lower 48 notes play the first sample and the upper 48 the second, which lets the test
    // see both transposes at work.
    for (int n = 48; n < 96; n++) a.per_note[static_cast<size_t>(n)] = 1;
    a.vol_points = 2;
    // Vibrato belongs to the instrument in this family; the loader copies it to the samples.
    a.vibrato_depth = 7;
    a.fadeout = 500;
    // The values are rate, transpose, volume, panning, data, loop start, loop end, flags and name.
    // In the flags, 0x02 means signed and 0x10 looped; the loop bit sits elsewhere in UN06.
    uni5_sample lo{8363, -1, 48, 32, block(100, 0), 10, 90, 0x12, "low"};  // signed, looped
    uni5_sample hi{16000, 12, 64, 200, block(40, 0x80), 0, 0, 0x00, "high"};  // unsigned
    a.samples = {lo, hi};
    f.instruments5 = {a};
    // Opcode 25 of these versions is today's s3m_tempo.
    f.tracks = {uni_track({{1, 48, 2, 0}, {25, 130}, {}}), uni_track({{15, 64}})};
    return f;
}

TEST_F(UniLoaderTest, Un05Module) {
    uni_file f = un05();
    ASSERT_NE(load(f.bytes()), nullptr) << ML_strerror(c, load_error);
    EXPECT_STREQ(m->song_name, "Converted");
    EXPECT_STREQ(m->type_name, "UniConv2 (was Scream Tracker 3)");
    EXPECT_STREQ(m->comment, "a comment");
    EXPECT_EQ(m->flags, modf_xm_periods | modf_linear | modf_instruments | modf_no_wrap);
    EXPECT_EQ(m->channel_count, 2);
    EXPECT_EQ(m->restart_position, 1);
    EXPECT_EQ(m->initial_speed, 5);
    EXPECT_EQ(m->initial_tempo, 140);
    EXPECT_EQ(m->initial_volume, 128);
    EXPECT_EQ(m->position_count, 2);
    EXPECT_EQ(m->channel_panning[0], 16);
    EXPECT_EQ(m->channel_panning[1], 240);
    ASSERT_EQ(m->instrument_count, 1);
    ASSERT_EQ(m->sample_count, 2);

    const uni_instrument& in = m->instruments[0];
    EXPECT_STREQ(in.instrument_name, "piano");
    EXPECT_EQ(in.fadeout, 500);
    EXPECT_EQ(in.volume_envelope.point_count, 2);
    EXPECT_EQ(in.sample_number[0], 0);
    EXPECT_EQ(in.sample_number[48], 1);
    // The file maps only 96 notes; those above get no sample here and 255 as their note below.
    EXPECT_EQ(in.sample_number[96], 0xFFFF);
    EXPECT_EQ(in.sample_note[0], 255);  // transpose -1 below note 0
    EXPECT_EQ(in.sample_note[1], 0);
    // Note 50 belongs to the second sample, whose transpose is 12: 50 + 12 = 62.
    EXPECT_EQ(in.sample_note[50], 62);
    EXPECT_EQ(in.sample_note[100], 255);

    const uni_sample& lo = m->samples[0];
    EXPECT_STREQ(lo.sample_name, "low");
    EXPECT_EQ(lo.speed, 8363u);
    EXPECT_EQ(lo.volume, 48);
    EXPECT_EQ(lo.panning, 32);
    EXPECT_EQ(lo.vibrato_depth, 7);
    EXPECT_TRUE(lo.flags & smpf_loop);
    EXPECT_EQ(lo.data[3], 3 * 256);
    // Without flag 0x02 the middle value is 0x80, so it has to load as 0 and not as -128 * 256.
    EXPECT_EQ(m->samples[1].data[0], 0);  // unsigned 0x80

    EXPECT_EQ(row(0), "note 48 instrument 0");
    EXPECT_EQ(row(1), "s3m_tempo 130");
    EXPECT_EQ(row(0, 1), "pt_c 64");
    EXPECT_EQ(module_title_bytes(c, f.bytes()), "Converted");
}

// Instruments with one sample and no envelope add nothing to their samples, so the loader drops
// them and gives the samples the instrument names. The same module is then loaded with one
// envelope point, which stops this for the whole module.
TEST_F(UniLoaderTest, PlainInstrumentsFoldIntoSamples) {
    uni_file f = un05();
    f.id = "UN04";
    f.tracker_name.clear();
    uni5_instrument a, b;
    a.name = "first";
    a.samples = {{8363, 0, 64, 128, block(10, 0), 0, 0, 0x02, "s1"}};
    b.name = "second";
    b.samples = {{8363, 0, 64, 128, block(10, 5), 0, 0, 0x02, "s2"}};
    f.instruments5 = {a, b};
    ASSERT_NE(load(f.bytes()), nullptr) << ML_strerror(c, load_error);
    EXPECT_STREQ(m->type_name, "UniConv3");
    // The restart of 1 set by un05() does not come through in a UN04 file.
    EXPECT_EQ(m->restart_position, 0);
    EXPECT_EQ(m->flags, modf_xm_periods | modf_linear);
    EXPECT_STREQ(m->samples[0].sample_name, "first");
    EXPECT_STREQ(m->samples[1].sample_name, "second");
    EXPECT_EQ(m->samples[1].data[0], 5 * 256);
    EXPECT_EQ(module_title_bytes(c, f.bytes()), "Converted");
    // An envelope keeps the instruments.
    f.instruments5[1].pan_points = 1;
    ASSERT_NE(load(f.bytes()), nullptr);
    EXPECT_TRUE(m->flags & modf_instruments);
    // With the instruments kept, the samples keep their own names.
    EXPECT_STREQ(m->samples[0].sample_name, "s1");
}

TEST_F(UniLoaderTest, ManySamplesKeepTheirOrder) {
    uni_file f = un05();
    f.instruments5.clear();
    for (int i = 0; i < 7; i++) {
        uni5_instrument in;
        // The first byte is the number of the sample in the whole module, 0 to 69. It stays below
        // 128, so it is positive as a signed value.
        for (int s = 0; s < 10; s++) in.samples.push_back({8363, 0, 64, 128, block(4, i * 10 + s), 0, 0, 0x02, ""});
        // One envelope point keeps the instruments, whose sample numbers are checked at the end.
        in.vol_points = 1;
        f.instruments5.push_back(in);
    }
    ASSERT_NE(load(f.bytes()), nullptr) << ML_strerror(c, load_error);
    ASSERT_EQ(m->sample_count, 70);
    for (int s = 0; s < 70; s++) EXPECT_EQ(m->samples[s].data[0], s * 256) << s;
    // Numbers within an instrument become numbers within the module: six instruments of ten
    // samples come before this one, so its sample 0 is 60.
    EXPECT_EQ(m->instruments[6].sample_number[0], 60);
}

uni_file un06() {
    uni_file f;
    f.id = "UN06";
    f.flags = 0x1C;  // instruments and new-note actions, bit 4 is not kept
    f.channels = 2;
    f.voices = 24;
    f.initial_volume = 100;
    f.positions = {0, 0, 0};
    // 512 does not fit in a byte, so it only survives if pannings are read as words.
    f.pannings = {0, 512};
    f.volumes = {64, 32};
    f.song_name = "Six";
    // Here the flags come first, and after the data stand the loop, the sustain loop and the
    // global volume. Signed is still 0x02, but the loop bit is 0x20 where UN05 has 0x10.
    uni6_sample a{0x22, 22050, 40, 64, block(64, 0), 4, 60, 8, 20, 48, "loop"};  // signed, looped (UN06 bits)
    uni6_sample b{0x00, 8363, 64, 128, block(16, 0x80), 0, 0, 0, 0, 64, "plain"};
    f.samples6 = {a, b};
    uni6_instrument in;
    in.nna = 3;
    in.dct = 1;
    in.fadeout = 1024;
    // The second value is the number of points, and the inner list holds their positions and
    // values in turn: 0 and 64, 10 and 32, 20 and 0.
    in.volume = {1, 3, 1, 1, 0, 2, {0, 64, 10, 32, 20, 0}};
    // All 120 notes use sample 1 except note 0, so both samples are reachable and a shifted table
    // would show.
    in.sample_number.assign(120, 1);
    in.sample_number[0] = 0;
    in.name = "instr";
    f.instruments6 = {in};
    // Opcodes 49 and 52 of this version are today's 50 and 54.
    f.tracks = {uni_track({{1, 60, 2, 0, 49, 3}, {52, 0x91}}), uni_track({{30, 1, 40}})};
    return f;
}

TEST_F(UniLoaderTest, Un06Module) {
    uni_file f = un06();
    ASSERT_NE(load(f.bytes()), nullptr) << ML_strerror(c, load_error);
    EXPECT_STREQ(m->type_name, "UniConv3");
    EXPECT_EQ(m->flags, modf_instruments | modf_nna);
    EXPECT_EQ(m->voice_count, 24);
    EXPECT_EQ(m->initial_volume, 100);
    EXPECT_EQ(m->position_count, 3);
    EXPECT_EQ(m->channel_panning[1], 512);
    EXPECT_EQ(m->channel_volume[1], 32);
    ASSERT_EQ(m->sample_count, 2);
    const uni_sample& a = m->samples[0];
    EXPECT_STREQ(a.sample_name, "loop");
    EXPECT_EQ(a.speed, 22050u);
    EXPECT_EQ(a.volume, 40);
    EXPECT_TRUE(a.flags & smpf_loop);
    EXPECT_EQ(a.sustain_start, 8u);
    EXPECT_EQ(a.sustain_end, 20u);
    EXPECT_EQ(a.global_volume, 48);
    EXPECT_EQ(a.data[2], 2 * 256);
    EXPECT_EQ(m->samples[1].data[0], 0);
    const uni_instrument& in = m->instruments[0];
    EXPECT_STREQ(in.instrument_name, "instr");
    EXPECT_EQ(in.nna_type, 3);
    EXPECT_EQ(in.dct, 1);
    EXPECT_EQ(in.fadeout, 1024);
    EXPECT_EQ(in.volume_envelope.point_count, 3);
    EXPECT_EQ(in.volume_envelope.points[2].pos, 20);
    EXPECT_EQ(in.sample_number[0], 0);
    EXPECT_EQ(in.sample_number[5], 1);
    EXPECT_EQ(in.sample_note[5], 5);
    EXPECT_EQ(row(0), "note 60 instrument 0 it_fine_vibrato 3");
    // 0x91 is 145.
    EXPECT_EQ(row(1), "it_special 145");
    EXPECT_EQ(row(0, 1), "volume_column 1 40");
    EXPECT_EQ(module_title_bytes(c, f.bytes()), "Six");
}

// Runs the same module through four APUN versions. The opcode numbers move between them: the one
// that loads as med_f3 is 57, then 58, then 59, and the number after the last known one is
// refused.
TEST_F(UniLoaderTest, ApunVersions) {
    struct tcase {
        int version;
        const char* tracker;
        const char* kind;
        std::vector<int> opcodes;  // as stored
        const char* row;           // "" = the track is refused
    } cases[] = {
        {0x0101, "FastTracker 2", "APlayer (was FastTracker 2)", {52, 1}, "it_special 1"},
        {0x0101, "", "APlayer", {57}, "med_f3"},
        {0x0102, "", "APlayer", {58}, "med_f3"},
        {0x0102, "", "APlayer", {59}, ""},
        {0x0103, "", "APlayer", {53, 1, 2}, "it_filter 1 2"},
        {0x0104, "", "APlayer", {59}, "med_f3"},
        {0x0104, "", "APlayer", {60}, ""},
    };
    for (const tcase& t : cases) {
        uni_file f = un06();
        f.id = "APUN";
        f.apun_version = t.version;
        f.tracker_name = t.tracker;
        f.positions = {0, 0x100};  // words in APUN
        f.instruments6[0].sample_number[7] = 1;
        // Replaces the effects of un06(), so that only the opcode in channel 1 depends on the
        // version.
        f.tracks[0] = uni_track({{1, 60}});
        // Signed and looped: the loop bit moved from 0x20 to 0x40 in 0x0102.
        f.samples6[0].flags = t.version >= 0x0102 ? 0x42 : 0x22;
        f.tracks[1] = uni_track({t.opcodes});
        uni_module* got = load(f.bytes());
        if (*t.row == '\0') {
            EXPECT_EQ(got, nullptr) << t.version;
            EXPECT_EQ(load_error, mlerr_track) << t.version;
            continue;
        }
        ASSERT_NE(got, nullptr) << t.version << " " << ML_strerror(c, load_error);
        EXPECT_STREQ(m->type_name, t.kind) << t.version;
        EXPECT_EQ(m->positions[1], m->pattern_count) << t.version;  // a missing pattern plays the empty one
        EXPECT_EQ(m->instruments[0].sample_number[7], 1) << t.version;
        // The mask includes smpf_it_packed to show that the moved loop bit is not taken for
        // packing, which would send plain data through the unpacker.
        EXPECT_EQ(m->samples[0].flags & (smpf_loop | smpf_signed | smpf_it_packed), smpf_loop | smpf_signed) << t.version;
        EXPECT_EQ(m->samples[0].data[2], 2 * 256) << t.version;
        EXPECT_EQ(row(0, 1), t.row) << t.version;
        EXPECT_EQ(module_title_bytes(c, f.bytes()), "Six") << t.version;
    }
}

TEST_F(UniLoaderTest, TracksAreChecked) {
    // The low five bits of a row's first byte are its length, itself included. 0x03 covers the
    // opcode 01 and its operand 30, while 0x20 has length 0. In the second case the length 2 ends
    // before the operand that opcode 1 needs.
    struct tcase {
        const char* what;
        // The byte strings are given with their length, because several contain zeros at which a
        // plain literal would end.
        std::string track;
    } cases[] = {
        // A group of length 0 would hold the cursor in place for ever.
        {"a row of length 0", std::string("\x03\x01\x30\x20\x00", 5)},
        {"opcodes past the row", std::string("\x02\x01\x30\x00", 4)},
        {"the last row reaching the end", std::string("\x03\x01\x30", 3)},
        {"no end byte", std::string("\x01\x01", 2)},
        {"opcode 0", std::string("\x02\x00\x00", 3)},
        {"opcode 30 of an old version", uni_track({{30, 1}})},
        {"no bytes", std::string()},
    };
    for (const tcase& t : cases) {
        uni_file f = un05();
        // Only this track differs from a module that loads, so the error can come from nothing
        // else.
        f.tracks[1] = t.track;
        EXPECT_EQ(load(f.bytes()), nullptr) << t.what;
        EXPECT_EQ(load_error, mlerr_track) << t.what;
    }
    // A track longer than what the file holds.
    std::string whole = un05().bytes();
    // The last 140 bytes are the two samples, 100 and 40 bytes; 3 more are taken from the end of
    // the last track.
    EXPECT_EQ(load(whole.substr(0, whole.size() - 140 - 3)), nullptr);
    EXPECT_EQ(load_error, mlerr_cut_pattern);
}

TEST_F(UniLoaderTest, Failures) {
    uni_file f = un05();
    f.id = "UN04";
    f.channels = 33;
    EXPECT_EQ(load(f.bytes()), nullptr);
    EXPECT_EQ(load_error, mlerr_header);
    f = un05();
    f.instruments5[0].samples.clear();
    EXPECT_EQ(load(f.bytes()), nullptr);
    EXPECT_EQ(load_error, mlerr_sample_info);
    std::string whole = un05().bytes();
    EXPECT_EQ(load(whole.substr(0, 300)), nullptr);
    EXPECT_EQ(load_error, mlerr_cut_header);
    // These cuts are counted from the layout of un05(), so a change to what it writes ahead of the
    // instruments can move them into another part.
    EXPECT_EQ(load(whole.substr(0, 306 + 60 + 230)), nullptr);
    EXPECT_EQ(load_error, mlerr_cut_instrument);
    // Counts the rest of the file cannot hold are refused before anything
    // is allocated for them: what they name would lie past the end.
    std::string bytes = un06().bytes();
    // Counts are stored with the high byte first, so EA 60 is 60000, while the file holds two
    // samples.
    bytes[17] = static_cast<char>(0xEA);  // 60000 samples
    bytes[18] = static_cast<char>(0x60);
    EXPECT_EQ(load(bytes), nullptr);
    EXPECT_EQ(load_error, mlerr_cut_sample_info);
    bytes = un06().bytes();
    bytes[13] = static_cast<char>(0xFF);  // 65280 tracks
    EXPECT_EQ(load(bytes), nullptr);
    EXPECT_EQ(load_error, mlerr_cut_pattern);
    // The UN04 file above fails with 33 channels; this family is tried with 65.
    uni_file six = un06();
    six.channels = 65;
    EXPECT_EQ(load(six.bytes()), nullptr);
    EXPECT_EQ(load_error, mlerr_header);
    for (const char* id : {"UN07", "APUN\x01\x05", "APUN\x02\x01"}) {
        std::string bytes = un05().bytes();
        // Replaces four bytes for the UNI id and six for APUN, whose version word follows the
        // name: 01 05 is one past the newest version loaded above.
        bytes.replace(0, std::string(id).size(), id);
        EXPECT_EQ(load(bytes), nullptr) << id;
        EXPECT_EQ(load_error, mlerr_unknown_format) << id;
    }
}

}  // namespace
