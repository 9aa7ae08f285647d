// The 15-instrument MOD loader: its checks, the Ultimate Soundtracker
// verdict and what each kind makes of the cells.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/module_writer.h"
#include "tests/support/test_context.h"
#include "tracker/mloader.h"

namespace {

class M15LoaderTest : public ContextTest {
protected:
    void TearDown() override {
        ML_Free(c, m);
        ContextTest::TearDown();
    }
    uni_module* load(const mod_file& f) {
        ML_Free(c, m);
        m = load_module_bytes(c, f.bytes(), &load_error);
        return m;
    }
    std::string row(int r) { return track_rows(c, m->tracks[m->patterns[0]], r + 1)[static_cast<size_t>(r)]; }
    uni_module* m = nullptr;
    int load_error = mlerr_none;
};

// A Soundtracker file: sample names that start with "st-", a porta effect
// that only the later trackers use.
mod_file soundtracker() {
    mod_file f;
    f.fifteen_samples = true;
    f.title = "st song";
    f.restart = 0x78;
    f.orders = {0};
    f.samples.push_back({"st-01:bass", ramp_data(200)});
    f.cell(0, 0, 0) = {428, 1, 1, 2};  // porta up 2: Soundtracker
    return f;
}

TEST_F(M15LoaderTest, LoadsASoundtrackerFile) {
    ASSERT_NE(load(soundtracker()), nullptr) << load_error;
    EXPECT_STREQ(m->type_name, "Soundtracker");
    EXPECT_STREQ(m->song_name, "st song");
    EXPECT_EQ(m->sample_count, 15);
    EXPECT_EQ(m->channel_count, 4);
    EXPECT_EQ(m->samples[0].length, 200u);
    EXPECT_EQ(row(0), "instrument 0 note 48 pt_1 2");
    EXPECT_EQ(module_title_bytes(c, soundtracker().bytes()), "st song");
}

TEST_F(M15LoaderTest, HeaderChecksRejectOtherFiles) {
    struct tcase {
        const char* why;
        void (*change)(mod_file&);
    } cases[] = {
        {"CAKEWALK", [](mod_file& f) { f.title = "CAKEWALK"; }},
        {"SZDD", [](mod_file& f) { f.title = "SZDD x"; }},
        {"title byte 0x80", [](mod_file& f) { f.title = "ab\x80"; }},
        {"title control byte", [](mod_file& f) { f.title = "ab\x07"; }},
        {"byte after the title's end", [](mod_file& f) { f.title = std::string("ab\0c", 4); }},
        {"finetune", [](mod_file& f) { f.samples[0].finetune = 1; }},
        {"volume", [](mod_file& f) { f.samples[0].volume = 65; }},
        {"order above 63", [](mod_file& f) { f.orders = {64}; }},
        {"song length 0", [](mod_file& f) { f.song_length = 0; }},
        {"song length above the restart byte", [](mod_file& f) {
             f.restart = 0x6A;
             f.orders.assign(110, 0);
         }},
        {"sample of 32769 words", [](mod_file& f) { f.samples[0].length_words = 32769; }},
    };
    for (const tcase& t : cases) {
        mod_file f = soundtracker();
        t.change(f);
        EXPECT_EQ(load(f), nullptr) << t.why;
    }
    mod_file ok = soundtracker();
    ok.restart = 0x6A;
    ok.orders.assign(100, 0);
    EXPECT_NE(load(ok), nullptr) << "song length 100 with restart 0x6A";
}

TEST_F(M15LoaderTest, UltimateSoundtrackerVerdict) {
    // The pattern scan decides when it can; the names (of all fifteen
    // samples, empty ones too) only when every cell leaves it open
    // (portamentos of 3..31 and empty tone portamentos).
    struct tcase {
        const char* name;
        mod_cell first;
        bool undecided_rest;
        bool ust;
    } cases[] = {
        {"st-01", {428, 1, 1, 2}, false, false},   // a sample number: Soundtracker
        {"bass", {0, 0, 1, 2}, false, false},      // porta below 3
        {"st-01", {0, 0, 1, 0x20}, false, true},   // porta above 31
        {"st-01", {0, 0, 2, 0x20}, false, true},
        {"bass", {0, 0, 2, 0x10}, false, false},
        {"bass", {0, 0, 3, 0}, true, true},
        {"", {0, 0, 3, 0}, true, true},
        {"Snare", {0, 0, 3, 0}, true, true},
        {"st-01", {0, 0, 3, 0}, true, false},
        {"ST-01", {0, 0, 3, 0}, true, false},
        {"7bass", {0, 0, 3, 0}, true, false},
    };
    for (const tcase& t : cases) {
        mod_file f = soundtracker();
        f.samples.resize(15);
        for (mod_sample& s : f.samples) s.name = t.name;
        for (int r = 0; r < 64; r++)
            for (int ch = 0; ch < 4; ch++) f.cell(0, r, ch) = t.undecided_rest ? mod_cell{0, 0, 3, 0} : mod_cell{};
        f.cell(0, 0, 0) = t.first;
        ASSERT_NE(load(f), nullptr) << t.name;
        EXPECT_STREQ(m->type_name, t.ust ? "Ultimate Soundtracker" : "Soundtracker") << t.name << " " << t.first.effect;
    }
    // A loop that is wrong in words and right in bytes settles it at once.
    mod_file f = soundtracker();
    f.samples[0].data = ramp_data(2000);
    f.samples[0].loop_start = 600;
    f.samples[0].loop_length = 600;
    ASSERT_NE(load(f), nullptr);
    EXPECT_STREQ(m->type_name, "Ultimate Soundtracker");
    EXPECT_EQ(m->samples[0].loop_start, 600u);  // bytes
    EXPECT_EQ(m->samples[0].loop_end, 1800u);
    EXPECT_TRUE(m->samples[0].flags & smpf_ust_loop);
    EXPECT_TRUE(m->samples[0].flags & smpf_loop);
}

TEST_F(M15LoaderTest, CellConversion) {
    mod_file f = soundtracker();
    f.samples.push_back({"st-02", {}});  // empty
    f.samples.push_back({"st-03", ramp_data(8)});
    f.samples[2].volume = 40;
    const mod_cell cells[] = {
        {0, 3, 0, 0}, {0, 3, 0xF, 6}, {0, 2, 0xC, 10}, {13, 0, 0, 0}, {1712, 0, 0, 0},
        {0, 0, 0xD, 0x15}, {0, 0, 2, 0}, {0, 0, 3, 4}, {0, 0, 0xA, 0x21},
    };
    const char* const st[] = {"pt_c 40", "instrument 2 pt_f 6", "pt_c 0", "", "note 24", "pt_d 15", "", "pt_3 4", "pt_a 32"};
    for (size_t i = 0; i < 9; i++) f.cell(0, static_cast<int>(i) + 1, 0) = cells[i];
    ASSERT_NE(load(f), nullptr) << load_error;
    ASSERT_STREQ(m->type_name, "Soundtracker");
    for (int i = 0; i < 9; i++) EXPECT_EQ(row(i + 1), st[i]) << i;

    // Ultimate Soundtracker effects: 1 is the arpeggio, 2 a pair of slides,
    // 0 and 3 nothing.
    f.cell(0, 0, 0) = {0, 0, 1, 0x37};  // an arpeggio the later trackers would not write
    f.cell(0, 1, 0) = {0, 0, 1, 0x37};
    f.cell(0, 2, 0) = {0, 0, 2, 0x53};
    f.cell(0, 3, 0) = {0, 0, 3, 4};
    f.cell(0, 4, 0) = {0, 0, 0, 0x37};
    for (int i = 5; i < 10; i++) f.cell(0, i, 0) = {};
    ASSERT_NE(load(f), nullptr);
    ASSERT_STREQ(m->type_name, "Ultimate Soundtracker");
    EXPECT_EQ(row(1), "pt_0 55");
    EXPECT_EQ(row(2), "pt_1 3 pt_2 20");
    EXPECT_EQ(row(3), "");
    EXPECT_EQ(row(4), "");
}

}  // namespace
