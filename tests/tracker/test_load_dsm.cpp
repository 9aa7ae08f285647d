// The DSM loader: the chunk walk, the song chunk, samples and packed
// patterns in any order, cells and effects, the failures.
#include <gtest/gtest.h>

#include "tests/support/module_writer_dsm.h"
#include "tests/tracker/loader_fixtures.h"

namespace {

// Builds DSM files in memory with dsm_file, either whole through bytes() or as a list of chunks
// joined by riff(), and checks the module in m or, on failure, the code in load_error. Working by
// chunks lets the tests reorder, leave out or damage single parts of the song that ordinary()
// supplies. Samples and patterns are numbered by the order in which their own chunks arrive, and a
// song chunk has to come before them.
class DsmLoaderTest : public ModuleLoaderTest {};

// The start value matches the sample's format: signed data from 0 loads as 5 * 256 at index 5,
// unsigned data from 0x80 loads as 0 at index 0 and 256 at index 1.
std::vector<uint8_t> bytes_ramp(size_t n, int start) {
    std::vector<uint8_t> d(n);
    for (size_t i = 0; i < n; i++) d[i] = static_cast<uint8_t>(start + static_cast<int>(i));
    return d;
}

dsm_file ordinary() {
    dsm_file f;
    f.title = "DSIK Song";
    f.speed = 5;
    f.tempo = 140;
    // 0x40 and 0x7F are doubled to 128 and 254, 0x80 becomes 255 and 0xA4 becomes 512. Command 8
    // in the cells below uses the same scale, except that 0xA4 turns into it_special 145.
    f.pannings = {0x00, 0x40, 0x7F, 0x80, 0xA4};
    // Both 254 and 255 are passed over and the song goes on behind them, so these five orders
    // leave positions 0, 1 and 2.
    f.orders = {0, 254, 1, 255, 2};
    // Flags 3 gives a looped sample of signed data; the 0 in the next sample gives unsigned data
    // without a loop.
    dsm_sample a{"signed", bytes_ramp(100, 0), 3, 50, 10, 90, 8000};
    dsm_sample b{"unsigned", bytes_ramp(60, 0x80), 0, 64};
    f.samples = {a, b};
    // A cell is note, instrument, volume, command, value. Notes and instruments count from 1, so
    // 1, 1 loads as instrument 0 note 0. A 255 leaves its field out, as does instrument 0 in the
    // rows below.
    f.cell(0, 0, 0) = {1, 1, 40, 255, 0};
    f.cell(0, 1, 0) = {49, 255, 255, 0x8, 0x40};
    f.cell(0, 2, 0) = {255, 0, 255, 0x8, 0x80};
    f.cell(0, 3, 0) = {255, 0, 255, 0x8, 0xA4};
    // 0x90 lies between the two special pannings 0x80 and 0xA4 and yields no effect.
    f.cell(0, 4, 0) = {255, 0, 255, 0x8, 0x90};
    f.cell(0, 5, 0) = {255, 0, 255, 0xB, 0x10};
    // 0x80 is 128, one past the last of the 128 orders a song chunk holds, so the jump is dropped;
    // the 0x10 above stays as 16.
    f.cell(0, 6, 0) = {255, 0, 255, 0xB, 0x80};
    // The hex digits are read as decimal ones: 0x21 becomes 2 * 10 + 1 = 21, not 33.
    f.cell(0, 7, 0) = {255, 0, 255, 0xD, 0x21};
    f.cell(0, 8, 0) = {255, 0, 255, 0xA, 0x0F};
    f.cell(0, 9, 0) = {255, 0, 255, 0x0, 0x00};
    // The last row of the last channel comes out right only if unpacking stayed in step through
    // the whole pattern.
    f.cell(0, 63, 3) = {25, 2, 64, 255, 0};
    f.cell(1, 0, 1) = {13, 1, 255, 255, 0};
    f.cell(2, 0, 2) = {37, 2, 255, 255, 0};
    return f;
}

TEST_F(DsmLoaderTest, OrdinaryModule) {
    dsm_file f = ordinary();
    ASSERT_NE(load(f.bytes()), nullptr) << ML_strerror(c, load_error);
    EXPECT_STREQ(m->song_name, "DSIK Song");
    EXPECT_STREQ(m->type_name, "DSIK DSM-format");
    EXPECT_EQ(m->initial_speed, 5);
    EXPECT_EQ(m->initial_tempo, 140);
    EXPECT_EQ(m->flags, 0);
    EXPECT_EQ(m->channel_count, 4);
    EXPECT_EQ(m->pattern_count, 3);
    EXPECT_EQ(m->track_count, 12);
    const int pans[5] = {0, 128, 254, 255, 512};
    for (int ch = 0; ch < 5; ch++) EXPECT_EQ(m->channel_panning[ch], pans[ch]) << ch;
    ASSERT_EQ(m->position_count, 3);
    for (int p = 0; p < 3; p++) EXPECT_EQ(m->positions[p], p);

    const uni_sample& a = m->samples[0];
    EXPECT_STREQ(a.sample_name, "signed");
    EXPECT_EQ(a.speed, 8000u);
    EXPECT_EQ(a.volume, 50);
    EXPECT_EQ(a.length, 100u);
    EXPECT_EQ(a.loop_start, 10u);
    EXPECT_EQ(a.loop_end, 90u);
    EXPECT_TRUE(a.flags & smpf_loop);
    EXPECT_EQ(a.data[5], 5 * 256);
    const uni_sample& b = m->samples[1];
    EXPECT_FALSE(b.flags & smpf_loop);
    EXPECT_EQ(b.data[0], 0);  // unsigned 0x80
    EXPECT_EQ(b.data[1], 256);

    auto r = rows(0, 0, 10);
    EXPECT_EQ(r[0], "instrument 0 note 0 pt_c 40");
    EXPECT_EQ(r[1], "note 48 pt_8 128");
    EXPECT_EQ(r[2], "pt_8 255");
    EXPECT_EQ(r[3], "it_special 145");
    EXPECT_EQ(r[4], "");
    EXPECT_EQ(r[5], "pt_b 16");
    EXPECT_EQ(r[6], "");
    EXPECT_EQ(r[7], "pt_d 21");
    EXPECT_EQ(r[8], "pt_a 15");
    EXPECT_EQ(r[9], "");
    EXPECT_EQ(row(63, 3), "instrument 1 note 24 pt_c 64");
    EXPECT_EQ(row(0, 1, 1), "instrument 0 note 12");
    EXPECT_EQ(row(0, 2, 2), "instrument 1 note 36");
    EXPECT_EQ(module_title_bytes(c, f.bytes()), "DSIK Song");
}

TEST_F(DsmLoaderTest, ChunkOrder) {
    dsm_file f = ordinary();
    dsm_file four = f;
    // A note that marks the surplus pattern: had it overwritten pattern 2, channel 0 there would
    // show note 60 instead of an empty row.
    four.cell(3, 0, 0) = {61, 1, 255, 255, 0};
    // An unknown chunk first, a pattern before the samples, a second song
    // chunk, and a fourth pattern of a three-pattern song.
    std::vector<std::string> chunks = {
        dsm_file::chunk("JUNK", "abc"), f.song_chunk(),    f.patt_chunk(0),  f.inst_chunk(0),
        dsm_file::chunk("LIST", std::string(10, 'x')),     f.patt_chunk(1),  f.song_chunk(),
        f.inst_chunk(1),                f.patt_chunk(2),    four.patt_chunk(3),
    };
    ASSERT_NE(load(dsm_file::riff(chunks)), nullptr) << ML_strerror(c, load_error);
    EXPECT_EQ(m->pattern_count, 3);
    EXPECT_EQ(row(0, 0), "instrument 0 note 0 pt_c 40");
    EXPECT_EQ(row(0, 1, 1), "instrument 0 note 12");
    EXPECT_EQ(row(0, 0, 2), "");  // the fourth pattern took no place
    // This pattern's chunk follows the second song chunk, so finding it in third place shows that
    // the repeated chunk did not restart the numbering.
    EXPECT_EQ(row(0, 2, 2), "instrument 1 note 36");
    EXPECT_EQ(m->samples[0].data[5], 5 * 256);
    EXPECT_EQ(m->samples[1].data[1], 256);

    // The RIFF wrapper alone is not enough: a different form name after the length is refused.
    module_bytes wave;
    wave.raw("RIFF").le32(4).raw("WAVE");
    EXPECT_EQ(load(wave.bytes), nullptr);
    EXPECT_EQ(load_error, mlerr_unknown_format);
}

TEST_F(DsmLoaderTest, ChunkWalkStopsAtTheEnd) {
    dsm_file f = ordinary();
    // Chunk lengths past the end of the file, two of which would take a
    // 32-bit position back into the chunks already read.
    for (uint32_t len : {1000u, 0xFFFFFFF0u, 0xFFFFFF00u, 0xFFFFFFFFu}) {
        // With the junk chunk at p, the next would start at p + 8 + length. In 32 bits, 0xFFFFFFF0
        // gives p - 8 and 0xFFFFFF00 gives p - 248, while 0xFFFFFFFF gives p + 7, inside the
        // chunk's own header.
        module_bytes junk;
        junk.raw("JUNK").le32(len).raw("xxxx");
        std::string bytes = dsm_file::riff({f.song_chunk(), f.inst_chunk(0), junk.bytes, f.inst_chunk(1),
                                            f.patt_chunk(0), f.patt_chunk(1), f.patt_chunk(2)});
        EXPECT_EQ(load(bytes), nullptr) << len;
        // The second sample is missing here as well as the patterns, yet the missing patterns
        // decide the code; a missing sample alone gives mlerr_cut_sample_info in the Failures
        // test.
        EXPECT_EQ(load_error, mlerr_cut_pattern) << len;
    }
}

TEST_F(DsmLoaderTest, CountsLimitedToTheTables) {
    dsm_file f = ordinary();
    // Too many channels are cut to 16 and the song still loads, whereas a count of 0 is refused.
    f.channels = 0x114;  // the low byte, 20, is more than the patterns hold
    f.orders.assign(128, 1);
    f.order_count = 200;  // the chunk holds 128
    ASSERT_NE(load(f.bytes()), nullptr) << ML_strerror(c, load_error);
    EXPECT_EQ(m->channel_count, 16);
    EXPECT_EQ(m->position_count, 128);
    EXPECT_EQ(row(63, 3), "instrument 1 note 24 pt_c 64");
}

TEST_F(DsmLoaderTest, Failures) {
    dsm_file f = ordinary();
    // A sample ahead of the song chunk is an error, though the unknown chunk in that place in
    // ChunkOrder is merely passed over.
    EXPECT_EQ(load(dsm_file::riff({f.inst_chunk(0), f.song_chunk()})), nullptr);
    EXPECT_EQ(load_error, mlerr_header);
    // A declared sample that is not there.
    EXPECT_EQ(load(dsm_file::riff({f.song_chunk(), f.inst_chunk(0), f.patt_chunk(0), f.patt_chunk(1), f.patt_chunk(2)})),
              nullptr);
    EXPECT_EQ(load_error, mlerr_cut_sample_info);
    // Cut inside the last pattern.
    std::string whole = f.bytes();
    EXPECT_EQ(load(whole.substr(0, whole.size() - 5)), nullptr);
    EXPECT_EQ(load_error, mlerr_cut_pattern);
    // A row count that runs out before the 64th row.
    std::string patt = f.patt_chunk(2);
    // The chunk's name and length take bytes 0 to 7, so bytes 8 and 9 are the first of its
    // content, low byte first. The chunk length stays intact, and the fault appears only when the
    // rows are unpacked.
    patt[8] = 10;
    patt[9] = 0;
    EXPECT_EQ(load(dsm_file::riff({f.song_chunk(), f.inst_chunk(0), f.inst_chunk(1), f.patt_chunk(0), f.patt_chunk(1), patt})),
              nullptr);
    EXPECT_EQ(load_error, mlerr_pattern);
    // whole and patt were separate strings, so f is still the ordinary song and the channel count
    // is its only change.
    f.channels = 0;
    EXPECT_EQ(load(f.bytes()), nullptr);
    EXPECT_EQ(load_error, mlerr_unknown_format);
}

TEST_F(DsmLoaderTest, OpenmptAgrees) {
    // This song lists five orders, of which the loader keeps three positions.
    dsm_file f = ordinary();
    ASSERT_NE(load(f.bytes()), nullptr);
    // openmpt123 counts the skip and end markers among the orders.
    EXPECT_OPENMPT_AGREES(f.bytes(), ".dsm", m, false);
}

}  // namespace
