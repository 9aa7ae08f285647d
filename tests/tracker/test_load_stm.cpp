// The Scream Tracker 2 loader: recognition, header fields, the order list,
// cell conversion, tempo bytes by version, sample placement and the
// failures.
#include "tests/support/module_writer_stm.h"
#include "tests/tracker/loader_fixtures.h"
#include "tests/tracker/loader_test.h"

namespace {

class StmLoaderTest : public LoaderTest {};

TEST_F(StmLoaderTest, RecognitionAndKinds) {
    struct tcase {
        const char* id;
        int filetype;
        const char* at60;
        const char* kind;  // null: not an STM
    } cases[] = {
        {"!Scream!", 2, "", "Screamtracker 2"},
        {"BMOD2STM", 2, "", "Converted by MOD2STM (STM format)"},
        {"WUZAMOD!", 2, "", "Wuzamod (STM format)"},
        {"!Scream!", 1, "", nullptr},
        {"!Scream!", 2, "SCRM", nullptr},
        {"!SCREAM!", 2, "", nullptr},
    };
    for (const tcase& t : cases) {
        stm_file f;
        f.id = t.id;
        f.filetype = t.filetype;
        f.at60 = t.at60;
        uni_module* got = load(f.bytes());
        if (t.kind == nullptr) {
            if (got != nullptr) {
                EXPECT_STRNE(got->type_name, "Screamtracker 2") << t.id << " " << t.filetype;
            }
            continue;
        }
        ASSERT_NE(got, nullptr) << t.id << " " << load_error;
        EXPECT_STREQ(m->type_name, t.kind);
    }
}

TEST_F(StmLoaderTest, HeaderAndOrders) {
    stm_file f;
    f.pattern_count = 5;
    f.orders = {0, 1, 2, 99, 3};
    ASSERT_NE(load(f.bytes()), nullptr) << load_error;
    EXPECT_STREQ(m->song_name, "stm song");
    EXPECT_EQ(m->initial_speed, 6);
    EXPECT_EQ(m->initial_tempo, 125);
    EXPECT_EQ(m->flags, modf_s3m_slides);
    EXPECT_EQ(m->channel_count, 4);
    EXPECT_EQ(m->track_count, 20);
    EXPECT_EQ(m->position_count, 3);
    EXPECT_EQ(m->sample_count, 31);
    f.orders = {0, 1, 7};  // a pattern that does not exist ends the list after one more position
    ASSERT_NE(load(f.bytes()), nullptr) << load_error;
    EXPECT_EQ(m->position_count, 3);
    EXPECT_EQ(m->positions[2], 0);
    f.orders = std::vector<int>(128, 1);
    ASSERT_NE(load(f.bytes()), nullptr) << load_error;
    EXPECT_EQ(m->position_count, 128);
    f.tempo = 0;
    EXPECT_EQ(load(f.bytes()), nullptr);
    EXPECT_EQ(load_error, mlerr_unknown_format);
    f.tempo = 0x60;
    f.pattern_count = 0;
    f.orders = {99};
    EXPECT_EQ(load(f.bytes()), nullptr);
    EXPECT_EQ(load_error, mlerr_unknown_format);
}

TEST_F(StmLoaderTest, Cells) {
    stm_file f;
    std::vector<stm_cell> p(256, stm_cell{255, 0x01, 0x80, 0});
    auto at = [&](int r) -> stm_cell& { return p[static_cast<size_t>(r * 4)]; };
    at(0) = {0x24, 0x0D, 0x30, 0};     // note, instrument 1, volume 29
    at(1) = {254, 0x00, 0x00, 0};      // note cut: no volume
    at(2) = {255, 0x00, 0xC0, 0};      // volume 64 and up: none
    at(3) = {255, 0x01, 0x81, 0x60};   // A: speed and tempo from the two nibbles (2.21)
    at(4) = {255, 0x01, 0x83, 0x16};   // C: decimal break
    at(5) = {255, 0x01, 0x8B, 0x04};   // K: vibrato, volume slide
    at(6) = {255, 0x01, 0x80, 0x33};   // command 0 with info: arpeggio
    at(7) = {255, 0x01, 0x8D, 0x11};   // M: nothing
    f.patterns = {p};
    ASSERT_NE(load(f.bytes()), nullptr) << load_error;
    EXPECT_EQ(row(0), "instrument 0 note 52 pt_c 29");
    EXPECT_EQ(row(1), "pt_c 0");
    EXPECT_EQ(row(2), "");
    EXPECT_EQ(row(3), "pt_f 6 s3m_tempo 125");
    EXPECT_EQ(row(4), "pt_d 16");
    EXPECT_EQ(row(5), "pt_4 0 s3m_volslide 4");
    EXPECT_EQ(row(6), "pt_0 51");
    EXPECT_EQ(row(7), "");
}

// Scream Tracker 2.21 reads both nibbles of a tempo byte, in the header and
// in command A: the high one is the speed, the low one slows the ticks from
// 50 a second, by less at higher speeds. Earlier versions play the high
// nibble as the speed at 50 ticks a second.
TEST_F(StmLoaderTest, TempoBytesByVersion) {
    struct tcase {
        int major, minor, tempo;
        int speed, bpm;  // initial speed and tempo
    } cases[] = {
        {2, 21, 0x60, 6, 125},  // low nibble 0: 50 ticks a second
        {2, 21, 0x62, 6, 125},  // too little to slow speed 6
        {2, 21, 0x64, 6, 122},  // 49 ticks a second
        {2, 21, 0x68, 6, 117},  // 47
        {2, 21, 0x6F, 6, 112},  // 45
        {2, 21, 0x1F, 1, 10},   // 4
        {2, 21, 0x3F, 3, 90},   // 36
        {2, 21, 0xF8, 15, 125}, // too little at speed 15
        {2, 21, 0x01, 0, 105},  // speed 0 (the player's 6) at 42 ticks a second
        {2, 21, 0x0F, 0, 125},  // slowed past 50: no effect
        {2, 20, 0x68, 6, 125},  // older versions: the high nibble alone
        {2, 10, 0x1F, 1, 125},
        {2, 0, 0x3F, 3, 125},
    };
    for (const tcase& t : cases) {
        stm_file f;
        f.major = t.major;
        f.minor = t.minor;
        f.tempo = t.tempo;
        std::vector<stm_cell> p(256, stm_cell{255, 0x01, 0x80, 0});
        p[4] = {255, 0x01, 0x81, static_cast<uint8_t>(t.tempo)};  // row 1: command A with the same byte
        f.patterns = {p};
        ASSERT_NE(load(f.bytes()), nullptr) << load_error;
        SCOPED_TRACE(testing::Message() << t.major << "." << t.minor << " tempo 0x" << std::hex << t.tempo);
        EXPECT_EQ(m->initial_speed, t.speed);
        EXPECT_EQ(m->initial_tempo, t.bpm);
        std::string a = "pt_f " + std::to_string(t.tempo >> 4);
        if (t.minor >= 21) a += " s3m_tempo " + std::to_string(t.bpm);
        EXPECT_EQ(row(1), a);
    }
}

// openmpt123 plays a 2.21 file with these tempo bytes as long as 64 rows
// take at the loader's speed and tempo (2.5 / tempo seconds a tick).
TEST_F(StmLoaderTest, OpenmptAgreesOnTempoBytes) {
    if (run_command("command -v openmpt123").empty()) GTEST_SKIP() << "openmpt123 is not installed";
    for (int tempo : {0x60, 0x64, 0x68, 0x6F, 0x3F, 0x18, 0x88}) {
        stm_file f;
        f.tempo = tempo;
        ASSERT_NE(load(f.bytes()), nullptr) << load_error;
        openmpt_info info = openmpt_facts_of(f.bytes(), ".stm");
        ASSERT_TRUE(info.ok) << "openmpt123 does not open the fixture";
        const double seconds = 64.0 * (m->initial_speed ? m->initial_speed : 6) * 2.5 / m->initial_tempo;
        EXPECT_NEAR(seconds, info.duration, info.duration * 0.01) << "tempo 0x" << std::hex << tempo;
    }
}

// The global volume (0..64) is the song's starting global volume; 0 is a
// file that gives none.
TEST_F(StmLoaderTest, GlobalVolume) {
    for (auto [gv, initial] : {std::pair{64, 128}, {32, 64}, {1, 2}, {100, 128}, {0, 128}}) {
        stm_file f;
        f.global_volume = gv;
        ASSERT_NE(load(f.bytes()), nullptr) << load_error;
        EXPECT_EQ(m->initial_volume, initial) << gv;
    }
}

TEST_F(StmLoaderTest, Samples) {
    stm_file f;
    f.samples = {{100, 0, 0xFFFF, 40, 8448}, {1, 0, 0, 64, 8363}, {2000, 3000, 4000}, {200, 10, 150}};
    ASSERT_NE(load(f.bytes()), nullptr) << load_error;
    const uni_sample& a = m->samples[0];
    EXPECT_EQ(a.speed, 8448u);  // the rate of the middle C as it stands
    EXPECT_EQ(a.volume, 40);
    EXPECT_FALSE(a.flags & smpf_loop);
    // Patterns end at 1168 + 1024; data starts on the next multiple of 16.
    EXPECT_EQ(a.seek_position, 2192u);
    EXPECT_EQ(m->samples[1].speed, 8363u);
    EXPECT_EQ(m->samples[1].length, 0u);
    EXPECT_EQ(m->samples[2].seek_position, 2192u + 112u);
    EXPECT_FALSE(m->samples[2].flags & smpf_loop);
    EXPECT_EQ(m->samples[2].loop_end, 0u);
    EXPECT_TRUE(m->samples[3].flags & smpf_loop);
    EXPECT_EQ(m->samples[3].loop_end, 150u);
    ASSERT_NE(a.data, nullptr);
    EXPECT_EQ(a.data[0], 0x20 * 256);
}

TEST_F(StmLoaderTest, TruncatedFiles) {
    stm_file f;
    std::string b = f.bytes();
    EXPECT_EQ(load(b.substr(0, 1000)), nullptr);
    EXPECT_EQ(load_error, mlerr_cut_header);
    EXPECT_EQ(load(b.substr(0, 1168 + 500)), nullptr);
    EXPECT_EQ(load_error, mlerr_cut_pattern);
    EXPECT_EQ(module_title_bytes(c, b), "stm song");
}

}  // namespace
