// The 669 loader: both markers, the lists and their checks, the comment,
// samples, cells and the effect memory, the failures.
#include <gtest/gtest.h>

#include "tests/support/module_writer_669.h"
#include "tests/tracker/loader_fixtures.h"

namespace {

// Builds small 669 songs in memory with s69_file, hands their bytes to load, and checks the module
// that m then points to or, where load returns null, the code in load_error. The tests start from
// ordinary(), change a few fields and load again, so expected values trace back to the numbers set
// there. Cells are written as pattern, row, channel, while row() takes row, channel, pattern and
// rows() takes pattern, channel, count. In what they return, an empty string is a row with nothing
// in it and a dash is a row past the end of the track.
class S69LoaderTest : public ModuleLoaderTest {};

// The value at an index is the index modulo 256, which shows which byte landed where: d[200] is
// 200, and in the 300-byte sample d[256] is 0 again.
std::vector<uint8_t> unsigned_ramp(size_t n) {
    std::vector<uint8_t> d(n);
    for (size_t i = 0; i < n; i++) d[i] = static_cast<uint8_t>(i);
    return d;
}

s69_file ordinary() {
    s69_file f;
    // Message lines are 36 characters wide: 13 + 23 blanks, then 9 + 27 blanks. The loaded comment
    // has the trailing blanks cut and a return after each of three lines, the last one empty.
    f.message = std::string("Song of Tests") + std::string(23, ' ') + "by nobody" + std::string(27, ' ');
    f.samples = {{"bass.smp", unsigned_ramp(300), 100, 5000}, {"lead.smp", unsigned_ramp(120)}};
    f.orders = {0, 1, 0};
    f.tempos = {5, 3};
    // A break is the number of the last row played, so 63 gives 64 rows and 31 gives 32.
    f.breaks = {63, 31};
    f.loop_order = 1;
    f.cell(0, 0, 0) = s69_note(12, 0, 15);
    // 0x31 is 12 * 4 + 1. That 1 is the upper part of the sample number, 1 * 16 + 2 = 18, with the
    // 2 taken from the high half of 0x25. The note loads as 12 + 24 = 36 and the volume as 5 * 4 =
    // 20.
    f.cell(0, 0, 1) = {0x31, 0x25, 0xFF};  // note 12, sample 18, volume 5
    f.cell(0, 1, 0) = {0xFE, 0x0A, 0xFF};  // volume alone
    f.cell(1, 0, 7) = s69_note(0, 1, 8, 0x50);  // set speed 0: nothing
    return f;
}

TEST_F(S69LoaderTest, OrdinaryModule) {
    s69_file f = ordinary();
    // An ASSERT, because the checks below read through m and must not run after a failed load.
    ASSERT_NE(load(f.bytes()), nullptr) << ML_strerror(c, load_error);
    EXPECT_STREQ(m->song_name, "Song of Tests");
    EXPECT_STREQ(m->type_name, "Composer 669");
    EXPECT_STREQ(m->comment, "Song of Tests\rby nobody\r\r");
    // The start speed is 4 although the tempo list begins with 5; the listed values arrive as pt_f
    // commands at the head of the tracks instead.
    EXPECT_EQ(m->initial_speed, 4);
    EXPECT_EQ(m->initial_tempo, 78);
    EXPECT_EQ(m->flags, modf_xm_periods | modf_linear);
    EXPECT_EQ(m->channel_count, 8);
    EXPECT_EQ(m->pattern_count, 2);
    EXPECT_EQ(m->track_count, 16);
    EXPECT_EQ(m->position_count, 3);
    EXPECT_EQ(m->restart_position, 1);
    EXPECT_EQ(m->pattern_rows[0], 64);
    EXPECT_EQ(m->pattern_rows[1], 32);

    const uni_sample& a = m->samples[0];
    EXPECT_STREQ(a.sample_name, "bass.smp");
    EXPECT_EQ(a.length, 300u);
    EXPECT_EQ(a.loop_start, 100u);
    EXPECT_EQ(a.loop_end, 300u);  // limited to the length
    EXPECT_TRUE(a.flags & smpf_loop);
    EXPECT_EQ(a.volume, 64);
    EXPECT_EQ(a.speed, 128u);  // no finetune on the linear scale
    EXPECT_EQ(a.data[0], -128 * 256);  // unsigned data
    EXPECT_EQ(a.data[200], (200 - 128) * 256);
    EXPECT_FALSE(m->samples[1].flags & smpf_loop);  // loop end 0xFFFFF
    EXPECT_EQ(m->samples[1].data[1], (1 - 128) * 256);

    // Every track starts with the pattern's tempo and speed.
    EXPECT_EQ(row(0, 0), "pt_f 78 pt_f 5 instrument 0 note 36 pt_c 60");
    EXPECT_EQ(row(1, 0), "pt_c 40");
    EXPECT_EQ(row(0, 1), "pt_f 78 pt_f 5 instrument 18 note 36 pt_c 20");
    EXPECT_EQ(row(0, 7, 1), "pt_f 78 pt_f 3 instrument 1 note 24 pt_c 32");
    EXPECT_EQ(rows(1, 0, 33)[32], "-");  // 32 rows; the rest were read and dropped
    EXPECT_EQ(module_title_bytes(c, f.bytes()), "Song of Tests");

    // The same song under the other marker: the type name changes, the cell must convert exactly
    // as before.
    f.extended = true;
    ASSERT_NE(load(f.bytes()), nullptr);
    EXPECT_STREQ(m->type_name, "Extended 669");
    EXPECT_EQ(row(0, 1), "pt_f 78 pt_f 5 instrument 18 note 36 pt_c 20");
}

TEST_F(S69LoaderTest, EffectMemory) {
    s69_file f = ordinary();
    f.cell(0, 2, 2) = s69_note(20, 0, 4, 0x03);  // portamento up 3
    // Command 3 with value 2 becomes 0xF0 + 2 = 242. The cell has a volume but no note, so it only
    // interrupts the portamento of row 2, which returns in row 6.
    f.cell(0, 5, 2) = {0xFE, 0x02, 0x32};        // frequency adjust: once, not remembered
    f.cell(0, 7, 2) = s69_note(21, 0, 4);        // a note ends the memory
    f.cell(0, 9, 2) = {0xFF, 0, 0x44};           // vibrato
    // The speed takes the place of the vibrato in this row alone; with no note in between, row 11
    // goes back to pt_4 4.
    f.cell(0, 10, 2) = {0xFF, 0, 0x57};          // speed 7: not remembered
    ASSERT_NE(load(f.bytes()), nullptr) << ML_strerror(c, load_error);
    auto r = rows(0, 2, 13);
    EXPECT_EQ(r[2], "instrument 0 note 44 pt_c 16 pt_1 3");
    EXPECT_EQ(r[3], "pt_1 3");
    EXPECT_EQ(r[4], "pt_1 3");
    EXPECT_EQ(r[5], "pt_c 8 s3m_porta_up 242");
    EXPECT_EQ(r[6], "pt_1 3");
    EXPECT_EQ(r[7], "instrument 0 note 45 pt_c 16");
    EXPECT_EQ(r[8], "");
    EXPECT_EQ(r[9], "pt_4 4");
    EXPECT_EQ(r[10], "pt_f 7");
    EXPECT_EQ(r[11], "pt_4 4");
}

TEST_F(S69LoaderTest, OrdersEndAtAMissingPattern) {
    s69_file f = ordinary();
    struct tcase {
        // In the first case 255 ends the song after three positions, and the valid order 1 behind
        // it is not counted.
        std::vector<int> orders;
        int loop;
        int positions, restart;
    } cases[] = {
        {{0, 1, 0, 255, 1}, 1, 3, 1},
        {{0, 1, 0}, 5, 3, 0},       // a loop order past the song restarts at 0
        {{1, 2, 0}, 0, 1, 0},       // pattern 2 is not stored: the song ends there
        {std::vector<int>(128, 1), 127, 128, 127},
    };
    for (const tcase& t : cases) {
        // f is shared by the cases, so each pass sets all three fields. With pattern_count held at
        // 2, only patterns 0 and 1 are stored, whatever the orders name.
        f.orders = t.orders;
        f.loop_order = t.loop;
        f.pattern_count = 2;
        ASSERT_NE(load(f.bytes()), nullptr) << ML_strerror(c, load_error);
        EXPECT_EQ(m->position_count, t.positions);
        EXPECT_EQ(m->restart_position, t.restart);
        for (int p = 0; p < m->position_count; p++) EXPECT_LT(m->positions[p], m->pattern_count);
    }
}

TEST_F(S69LoaderTest, ListsOutOfRangeAreRefused) {
    struct tcase {
        const char* what;
        // Each change is made to a fresh ordinary(), so the refusal has a single cause. Two of the
        // values sit right beside accepted ones: break 63 and loop order 127 load in the tests
        // above.
        void (*spoil)(s69_file&);
    } cases[] = {
        {"tempo 0", [](s69_file& f) { f.tempos = {0}; }},
        {"tempo 33", [](s69_file& f) { f.tempos = {6, 33}; }},
        {"break 64", [](s69_file& f) { f.breaks = {64}; }},
        {"order 200", [](s69_file& f) { f.orders = {0, 200}; }},
        {"loop order 128", [](s69_file& f) { f.loop_order = 128; }},
        {"65 samples", [](s69_file& f) { f.samples.resize(65); }},
        {"129 patterns", [](s69_file& f) { f.pattern_count = 129; }},
    };
    for (const tcase& t : cases) {
        s69_file f = ordinary();
        t.spoil(f);
        EXPECT_EQ(load(f.bytes()), nullptr) << t.what;
        // A list value out of range means the file is not taken for a 669 at all, whereas bad
        // sample fields give mlerr_header in the Failures test.
        EXPECT_EQ(load_error, mlerr_unknown_format) << t.what;
    }
}

TEST_F(S69LoaderTest, Failures) {
    s69_file f = ordinary();
    f.samples[1].loop_begin = -2;
    EXPECT_EQ(load(f.bytes()), nullptr);
    EXPECT_EQ(load_error, mlerr_header);
    f = ordinary();
    f.samples[0].length = 0xFFFFFFFB;  // -5
    EXPECT_EQ(load(f.bytes()), nullptr);
    EXPECT_EQ(load_error, mlerr_header);
    // Cut inside the second pattern.
    std::string whole = ordinary().bytes();
    // 497 bytes come before the sample headers, 50 are two headers of 25, and 1536 is the first
    // pattern: 64 rows * 8 channels * 3 bytes. The last 100 reach into the second pattern.
    EXPECT_EQ(load(whole.substr(0, 497 + 50 + 1536 + 100)), nullptr);
    EXPECT_EQ(load_error, mlerr_cut_pattern);
    f = ordinary();
    f.message = std::string(108, ' ');
    ASSERT_NE(load(f.bytes()), nullptr);
    EXPECT_EQ(m->comment, nullptr);  // lines of blanks give none
    EXPECT_STREQ(m->song_name, "");
}

TEST_F(S69LoaderTest, OpenmptAgrees) {
    s69_file f = ordinary();
    ASSERT_NE(load(f.bytes()), nullptr);
    EXPECT_OPENMPT_AGREES(f.bytes(), ".669", m, true);
}

}  // namespace
