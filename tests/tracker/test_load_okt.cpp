// The Oktalyzer loader: the chunk walk, split channels, samples, cell
// conversion and the failures.
#include <array>
#include <cstdlib>
#include <cstring>

#include "core/url.h"
#include "tests/tracker/loader_test.h"

namespace {

struct okt_chunk {
    std::string id;
    std::string data;
};

std::string be16s(uint32_t v) { return module_bytes().be16(v).bytes; }

std::string okt_bytes(const std::vector<okt_chunk>& chunks) {
    module_bytes b;
    b.raw("OKTASONG");
    for (const okt_chunk& ch : chunks) b.raw(ch.id).be32(static_cast<uint32_t>(ch.data.size())).raw(ch.data);
    return b.bytes;
}

struct okt_sample {
    uint32_t length;
    int loop_start = 0, loop_length = 0, volume = 64;
};

std::string samp(const std::vector<okt_sample>& samples) {
    module_bytes b;
    for (const okt_sample& s : samples)
        b.text("smp", 20).be32(s.length).be16(static_cast<uint32_t>(s.loop_start)).be16(static_cast<uint32_t>(s.loop_length)).u8(0).u8(s.volume).be16(0);
    return b.bytes;
}

// One pattern of `rows` rows over `channels` channels; cells[row * channels + ch].
std::string pbod(int rows, int channels, const std::vector<std::array<uint8_t, 4>>& cells = {}) {
    module_bytes b;
    b.be16(static_cast<uint32_t>(rows));
    for (int i = 0; i < rows * channels; i++) {
        std::array<uint8_t, 4> cell{};
        if (static_cast<size_t>(i) < cells.size()) cell = cells[static_cast<size_t>(i)];
        for (uint8_t v : cell) b.u8(v);
    }
    return b.bytes;
}

std::vector<okt_chunk> basic(const std::string& cmod = be16s(0) + be16s(0) + be16s(0) + be16s(0)) {
    return {{"CMOD", cmod},
            {"SAMP", samp({{16}})},
            {"SPEE", be16s(5)},
            {"SLEN", be16s(1)},
            {"PLEN", be16s(1)},
            {"PATT", std::string(128, '\0')},
            {"PBOD", pbod(4, 4)},
            {"SBOD", std::string(16, '\x10')}};
}

class OktLoaderTest : public LoaderTest {};

TEST_F(OktLoaderTest, ChunksAndSplitChannels) {
    ASSERT_NE(load(okt_bytes(basic())), nullptr) << load_error;
    EXPECT_STREQ(m->song_name, "");
    EXPECT_STREQ(m->type_name, "Amiga Oktalyzer");
    EXPECT_EQ(m->initial_speed, 5);
    EXPECT_EQ(m->initial_tempo, 125);
    EXPECT_EQ(m->channel_count, 4);
    const uint16_t four[] = {0, 255, 255, 0};
    for (int i = 0; i < 4; i++) EXPECT_EQ(m->channel_panning[i], four[i]);
    EXPECT_EQ(m->pattern_rows[0], 4);
    EXPECT_EQ(m->track_count, 4);
    ASSERT_NE(m->samples[0].data, nullptr);
    EXPECT_EQ(m->samples[0].data[0], 0x10 * 256);

    auto chunks = basic(be16s(0) + be16s(1) + be16s(1) + be16s(0));
    chunks[6].data = pbod(2, 6);
    // Chunks of other ids are passed over; without SPEE the speed is 6.
    chunks.erase(chunks.begin() + 2);
    chunks.insert(chunks.begin() + 1, okt_chunk{"JUNK", "whatever"});
    ASSERT_NE(load(okt_bytes(chunks)), nullptr) << load_error;
    EXPECT_EQ(m->channel_count, 6);
    const uint16_t six[] = {0, 255, 255, 255, 255, 0};
    for (int i = 0; i < 6; i++) EXPECT_EQ(m->channel_panning[i], six[i]);
    EXPECT_EQ(m->initial_speed, 6);
    EXPECT_EQ(module_title_bytes(c, okt_bytes(chunks)), "");
}

TEST_F(OktLoaderTest, Samples) {
    auto chunks = basic();
    chunks[1].data = samp({{1000, 900, 200}, {1000, 10, 1}, {0}, {16}});
    chunks[7].data = std::string(1000, '\0');
    chunks.push_back({"SBOD", std::string(1000, '\0')});
    chunks.push_back({"SBOD", std::string(16, '\0')});  // the empty sample expects none
    ASSERT_NE(load(okt_bytes(chunks)), nullptr) << load_error;
    const uni_sample& a = m->samples[0];
    EXPECT_EQ(a.length, 999u);
    EXPECT_EQ(a.loop_start, 900u);
    EXPECT_EQ(a.loop_end, 999u);
    EXPECT_TRUE(a.flags & smpf_loop);
    EXPECT_FALSE(m->samples[1].flags & smpf_loop);
    EXPECT_EQ(m->samples[2].length, 0u);
    EXPECT_EQ(m->samples[3].length, 15u);
    EXPECT_NE(m->samples[3].data, nullptr);
    // One SBOD more than samples with data.
    chunks.push_back({"SBOD", std::string(8, '\0')});
    EXPECT_EQ(load(okt_bytes(chunks)), nullptr);
    EXPECT_EQ(load_error, mlerr_header);
}

// Once every part is read, what follows the module is not walked: not even
// a chunk header claiming more than the file holds makes it fail, while a
// chunk of the module's own kind is still one too many.
TEST_F(OktLoaderTest, NothingAfterTheCompleteModuleIsWalked) {
    std::string b = okt_bytes(basic());
    module_bytes tail;
    tail.zeros(4).be32(0xFFFFFFF0).zeros(64);
    ASSERT_NE(load(b + tail.bytes), nullptr) << load_error;
    EXPECT_EQ(m->samples[0].length, 15u);
    auto more = basic();
    more.push_back({"PBOD", pbod(4, 4)});
    EXPECT_EQ(load(okt_bytes(more) + tail.bytes), nullptr);
    EXPECT_EQ(load_error, mlerr_header);
}

TEST_F(OktLoaderTest, Cells) {
    auto chunks = basic();
    auto cell = [](int note, int ins, int eff, int dat) {
        return std::array<uint8_t, 4>{static_cast<uint8_t>(note), static_cast<uint8_t>(ins), static_cast<uint8_t>(eff),
                                      static_cast<uint8_t>(dat)};
    };
    // Channel 0 of rows 0..8.
    std::vector<std::array<uint8_t, 4>> cells(9 * 4);
    cells[0 * 4] = cell(1, 3, 0, 0);
    cells[1 * 4] = cell(0, 3, 31, 70);
    cells[2 * 4] = cell(0, 0, 31, 90);
    cells[3 * 4] = cell(0, 0, 31, 100);
    cells[4 * 4] = cell(0, 0, 31, 140);
    cells[5 * 4] = cell(0, 0, 31, 120);
    cells[6 * 4] = cell(0, 0, 27, 0);
    cells[7 * 4] = cell(0, 0, 10, 0x37);
    cells[8 * 4] = cell(0, 0, 31, 64);
    chunks[6].data = pbod(9, 4, cells);
    ASSERT_NE(load(okt_bytes(chunks)), nullptr) << load_error;
    EXPECT_EQ(row(0), "note 36 instrument 3");
    EXPECT_EQ(row(1), "xm_volslide 6");  // a sample without a note writes nothing
    EXPECT_EQ(row(2), "xm_volslide 160");
    EXPECT_EQ(row(3), "xm_fine_volslide_down 4");
    EXPECT_EQ(row(4), "");
    EXPECT_EQ(row(5), "xm_fine_volslide_up 8");
    EXPECT_EQ(row(6), "key_off");
    EXPECT_EQ(row(7), "pt_0 55");
    EXPECT_EQ(row(8), "pt_c 64");
}

TEST_F(OktLoaderTest, Failures) {
    struct tcase {
        const char* what;
        std::vector<okt_chunk> chunks;
        int code;
    };
    std::vector<tcase> cases;
    auto twice = basic();
    twice.insert(twice.begin(), okt_chunk{"CMOD", std::string(8, '\0')});
    cases.push_back({"two CMOD chunks", twice, mlerr_header});
    auto early = basic();
    std::swap(early[3], early[6]);  // PBOD before SLEN
    cases.push_back({"PBOD before SLEN", early, mlerr_header});
    auto patt = basic();
    std::swap(patt[4], patt[5]);  // PATT before PLEN
    cases.push_back({"PATT before PLEN", patt, mlerr_header});
    auto missing = basic();
    missing[3].data = be16s(3);  // three patterns announced, one stored
    cases.push_back({"patterns missing at the end", missing, mlerr_cut_pattern});
    auto nosamp = basic();
    nosamp.erase(nosamp.begin() + 1);
    nosamp.pop_back();
    cases.push_back({"no SAMP", nosamp, mlerr_header});
    for (const tcase& t : cases) {
        EXPECT_EQ(load(okt_bytes(t.chunks)), nullptr) << t.what;
        EXPECT_EQ(load_error, t.code) << t.what;
    }
    // A pattern cut short.
    std::string b = okt_bytes(basic());
    size_t pbod_at = b.find("PBOD");
    EXPECT_EQ(load(b.substr(0, pbod_at + 8 + 2 + 20)), nullptr);
    EXPECT_EQ(load_error, mlerr_cut_pattern);
}

// A chunk of sample data longer than the rest of the file is where the file
// ends: the sample keeps what is there, and the load says that it lost some.
TEST_F(OktLoaderTest, SampleChunkPastTheEnd) {
    auto chunks = basic();
    chunks[1].data = samp({{1000}});
    std::string b = okt_bytes(chunks);
    module_bytes len;
    len.be32(0x7FFFFFF0);
    b.replace(b.find("SBOD") + 4, 4, len.bytes);
    char* mem = static_cast<char*>(std::malloc(b.size()));
    std::memcpy(mem, b.data(), b.size());
    url_stream* u = url_mem_open(c, mem, static_cast<long>(b.size()), 1);
    ml_load_report report{};
    m = ML_LoadReported(c, u, 32, 0, &report);
    url_close(c, u);
    ASSERT_NE(m, nullptr) << ML_ReportText(c, report);
    EXPECT_EQ(m->samples[0].length, 16u);
    EXPECT_TRUE(report.samples_cut);
}

}  // namespace
