// The Scream Tracker 2 loader: recognition, header fields, the order list,
// cell conversion, sample placement and the failures.
#include <array>

#include "tests/tracker/loader_test.h"

namespace {

struct stm_sample {
    uint32_t length = 0, loop_start = 0, loop_end = 0xFFFF;
    int volume = 64, rate = 8448;
};

using stm_cell = std::array<uint8_t, 4>;

struct stm_file {
    std::string title = "stm song";
    std::string id = "!Scream!";
    int filetype = 2;
    int tempo = 0x60;
    int pattern_count = 1;
    std::vector<int> orders{0, 99};
    std::vector<stm_sample> samples{{100}};
    std::vector<std::vector<stm_cell>> patterns;  // 256 cells each; missing = empty
    std::string at60;                              // bytes to put at offset 60

    std::string bytes() const {
        module_bytes b;
        b.text(title, 20).text(id, 8).u8(0x1A).u8(filetype).u8(2).u8(21).u8(tempo).u8(pattern_count).u8(64).zeros(13);
        for (int i = 0; i < 31; i++) {
            stm_sample s = i < static_cast<int>(samples.size()) ? samples[static_cast<size_t>(i)] : stm_sample{0, 0, 0};
            b.text("smp" + std::to_string(i), 12).u8(0).u8(0).le16(0).le16(s.length).le16(s.loop_start).le16(s.loop_end);
            b.u8(s.volume).u8(0).le16(static_cast<uint32_t>(s.rate)).le32(0).le16(0);
        }
        std::vector<int> o = orders;
        o.resize(128, 99);
        for (int v : o) b.u8(v);
        for (int p = 0; p < pattern_count; p++)
            for (int i = 0; i < 256; i++) {
                stm_cell cell{255, 0x01, 0x80, 0};  // empty: no note, no volume
                if (p < static_cast<int>(patterns.size()) && i < static_cast<int>(patterns[static_cast<size_t>(p)].size()))
                    cell = patterns[static_cast<size_t>(p)][static_cast<size_t>(i)];
                for (uint8_t v : cell) b.u8(v);
            }
        while (b.size() % 16) b.u8(0);
        for (const stm_sample& s : samples) {
            b.fill(s.length, 0x20);
            while (b.size() % 16) b.u8(0);
        }
        std::string out = b.bytes;
        if (!at60.empty()) out.replace(60, at60.size(), at60);
        return out;
    }
};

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
        ML_RegisterAllLoaders(c);
        uni_module* got = load(f.bytes());
        if (t.kind == nullptr) {
            if (got != nullptr) {
                EXPECT_STRNE(got->type_name, "Screamtracker 2") << t.id << " " << t.filetype;
            }
            continue;
        }
        ASSERT_NE(got, nullptr) << t.id << " " << ML_errno;
        EXPECT_STREQ(m->type_name, t.kind);
    }
}

TEST_F(StmLoaderTest, HeaderAndOrders) {
    stm_file f;
    f.pattern_count = 5;
    f.orders = {0, 1, 2, 99, 3};
    ASSERT_NE(load(f.bytes()), nullptr) << ML_errno;
    EXPECT_STREQ(m->song_name, "stm song");
    EXPECT_EQ(m->initial_speed, 6);
    EXPECT_EQ(m->initial_tempo, 125);
    EXPECT_EQ(m->flags, modf_s3m_slides);
    EXPECT_EQ(m->channel_count, 4);
    EXPECT_EQ(m->track_count, 20);
    EXPECT_EQ(m->position_count, 3);
    EXPECT_EQ(m->sample_count, 31);
    f.orders = {0, 1, 7};  // a pattern that does not exist ends the list after one more position
    ASSERT_NE(load(f.bytes()), nullptr) << ML_errno;
    EXPECT_EQ(m->position_count, 3);
    EXPECT_EQ(m->positions[2], 0);
    f.orders = std::vector<int>(128, 1);
    ASSERT_NE(load(f.bytes()), nullptr) << ML_errno;
    EXPECT_EQ(m->position_count, 128);
    f.tempo = 0;
    EXPECT_EQ(load(f.bytes()), nullptr);
    EXPECT_EQ(ML_errno, mlerr_unknown_format);
    f.tempo = 0x60;
    f.pattern_count = 0;
    f.orders = {99};
    EXPECT_EQ(load(f.bytes()), nullptr);
    EXPECT_EQ(ML_errno, mlerr_unknown_format);
}

TEST_F(StmLoaderTest, Cells) {
    stm_file f;
    std::vector<stm_cell> p(256, stm_cell{255, 0x01, 0x80, 0});
    auto at = [&](int r) -> stm_cell& { return p[static_cast<size_t>(r * 4)]; };
    at(0) = {0x24, 0x0D, 0x30, 0};     // note, instrument 1, volume 29
    at(1) = {254, 0x00, 0x00, 0};      // note cut: no volume
    at(2) = {255, 0x00, 0xC0, 0};      // volume 64 and up: none
    at(3) = {255, 0x01, 0x81, 0x60};   // A: speed from the high nibble
    at(4) = {255, 0x01, 0x83, 0x16};   // C: decimal break
    at(5) = {255, 0x01, 0x8B, 0x04};   // K: vibrato, volume slide
    at(6) = {255, 0x01, 0x80, 0x33};   // command 0 with info: arpeggio
    at(7) = {255, 0x01, 0x8D, 0x11};   // M: nothing
    f.patterns = {p};
    ASSERT_NE(load(f.bytes()), nullptr) << ML_errno;
    EXPECT_EQ(row(0), "instrument 0 note 52 pt_c 29");
    EXPECT_EQ(row(1), "pt_c 0");
    EXPECT_EQ(row(2), "");
    EXPECT_EQ(row(3), "pt_f 6");
    EXPECT_EQ(row(4), "pt_d 16");
    EXPECT_EQ(row(5), "pt_4 0 s3m_volslide 4");
    EXPECT_EQ(row(6), "pt_0 51");
    EXPECT_EQ(row(7), "");
}

TEST_F(StmLoaderTest, Samples) {
    stm_file f;
    f.samples = {{100, 0, 0xFFFF, 40, 8448}, {1, 0, 0, 64, 8363}, {2000, 3000, 4000}, {200, 10, 150}};
    ASSERT_NE(load(f.bytes()), nullptr) << ML_errno;
    const uni_sample& a = m->samples[0];
    EXPECT_EQ(a.speed, 8363u);
    EXPECT_EQ(a.volume, 40);
    EXPECT_FALSE(a.flags & smpf_loop);
    // Patterns end at 1168 + 1024; data starts on the next multiple of 16.
    EXPECT_EQ(a.seek_position, 2192u);
    EXPECT_EQ(m->samples[1].speed, 8278u);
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
    EXPECT_EQ(ML_errno, mlerr_header);
    EXPECT_EQ(load(b.substr(0, 1168 + 500)), nullptr);
    EXPECT_EQ(ML_errno, mlerr_pattern);
    EXPECT_EQ(module_title_bytes(c, b), "stm song");
}

}  // namespace
