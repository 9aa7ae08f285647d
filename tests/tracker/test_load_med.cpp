// The OctaMED loader: both block layouts, tempo modes, the expansion
// record, samples, command conversion, the failures, and a refused song
// through the program.
#include <unistd.h>

#include <array>
#include <filesystem>

#include "tests/support/smf_writer.h"
#include "tests/tracker/loader_test.h"

namespace {

// Builds small MMD0 and MMD1 songs in memory and checks what the loader makes of them. A test
// fills in a med_file, whose samples and blocks are plain lists, and bytes() turns it into a file
// image with big-endian fields and offset tables. The image goes to the fixture's load(), after
// which the tests read the song from m or the failure code from load_error; the last test writes
// images to disk and runs the player on them instead. bytes() leaves the med_file as it is, so a
// test can alter a field and load again.
struct med_sample {
    uint32_t length = 32;
    int type = 0;
    int rep = 0, replen = 0;  // words
    bool present = true;
    int volume = 64;
};

// cells may be shorter than tracks * lines, since bytes() writes zeros for the rest. The file
// stores the line count less one, so lines must be at least 1.
struct med_block {
    int tracks = 4, lines = 4;  // lines = line count
    std::vector<std::array<uint8_t, 4>> cells;  // line * tracks + track; MMD0 uses the first three bytes
};

// The defaults make a song that loads: one block of 4 tracks by 4 lines, one sample of 32 bytes
// and one position that plays block 0. The failure cases start from it and break one thing, so the
// expected code has a single cause.
struct med_file {
    std::string id = "MMD0";
    int deftempo = 33, tempo2 = 6, flags = 0x10, flags2 = 0;
    std::vector<int> sequence{0};
    std::vector<med_sample> samples{{}};
    std::vector<med_block> blocks{{}};
    // The names, the annotation and the finetunes reach the file only when this is set; otherwise
    // the expansion offset stays zero.
    bool expansion = false;
    std::string song_name, annotation;
    std::vector<std::string> instrument_names;
    std::vector<int> finetunes;
    std::vector<int> track_volumes = std::vector<int>(16, 64);
    int master_volume = 64;
    // A count given here replaces the real one in the song record, while the sample table still
    // follows samples.size(), so a record can claim more than the file holds.
    int sample_count = -1;  // -1 = samples.size()

    // Writes header, song record, sample table, block table, blocks, samples and expansion, in
    // that order. An offset is unknown until its target is reached, so it is first written as zero
    // and then patched with the buffer's size at that moment. Without an expansion the sample data
    // ends the file, which the "block beyond the file" case needs when it counts back from the
    // end.
    std::string bytes() const {
        module_bytes b;
        // The header takes 52 bytes, so the song record starts at 52. The offsets patched later
        // lie at 8 (song), 16 (blocks), 24 (samples) and 32 (expansion).
        b.raw(id).be32(0).be32(0).be16(0).be16(0).be32(0).be32(0).be32(0).be32(0).be32(0).be32(0);
        b.be16(0).be16(0).be16(0).be16(0).be16(0).u8(0).u8(0);
        const size_t song_at = b.size();
        b.put_be32(8, static_cast<uint32_t>(song_at));
        // The record has 63 slots of eight bytes however many samples there are; with fewer, every
        // later field would move. Unused slots take the med_sample defaults.
        for (int i = 0; i < 63; i++) {
            med_sample s = i < static_cast<int>(samples.size()) ? samples[static_cast<size_t>(i)] : med_sample{};
            b.be16(static_cast<uint32_t>(s.rep)).be16(static_cast<uint32_t>(s.replen)).u8(0).u8(0).u8(s.volume).u8(0);
        }
        b.be16(static_cast<uint32_t>(blocks.size())).be16(static_cast<uint32_t>(sequence.size()));
        // The list fills 256 bytes whatever the song uses; the count written before it tells how
        // many positions are real.
        for (int i = 0; i < 256; i++) b.u8(i < static_cast<int>(sequence.size()) ? sequence[static_cast<size_t>(i)] : 0);
        b.be16(static_cast<uint32_t>(deftempo)).u8(0).u8(flags).u8(flags2).u8(tempo2);
        // A short list is filled up with 64, so {40, 64, 70} leaves the other thirteen tracks at
        // full volume.
        for (size_t t = 0; t < 16; t++) b.u8(t < track_volumes.size() ? track_volumes[t] : 64);
        b.u8(master_volume);
        b.u8(sample_count < 0 ? static_cast<int>(samples.size()) : sample_count);

        const size_t smptab = b.size();
        b.put_be32(24, static_cast<uint32_t>(smptab));
        b.zeros(4 * samples.size());
        const size_t blktab = b.size();
        b.put_be32(16, static_cast<uint32_t>(blktab));
        b.zeros(4 * blocks.size());
        const bool mmd1 = id == "MMD1";
        for (size_t k = 0; k < blocks.size(); k++) {
            const med_block& bl = blocks[k];
            b.put_be32(blktab + 4 * k, static_cast<uint32_t>(b.size()));
            // MMD1 has an eight-byte block header with word fields, MMD0 a two-byte header with
            // one byte for each count.
            if (mmd1)
                b.be16(static_cast<uint32_t>(bl.tracks)).be16(static_cast<uint32_t>(bl.lines - 1)).be32(0);
            else
                b.u8(bl.tracks).u8(bl.lines - 1);
            for (int i = 0; i < bl.tracks * bl.lines; i++) {
                std::array<uint8_t, 4> cell{};
                if (static_cast<size_t>(i) < bl.cells.size()) cell = bl.cells[static_cast<size_t>(i)];
                // An MMD0 cell is three bytes long, so the fourth byte of the array is dropped
                // there.
                for (int j = 0; j < (mmd1 ? 4 : 3); j++) b.u8(cell[static_cast<size_t>(j)]);
            }
        }
        for (size_t k = 0; k < samples.size(); k++) {
            // The table entry keeps its zero, which marks an instrument without a sample.
            if (!samples[k].present) continue;
            b.put_be32(smptab + 4 * k, static_cast<uint32_t>(b.size()));
            // The mask stores type -1 as 0xFFFF in the 16-bit field.
            b.be32(samples[k].length).be16(static_cast<uint32_t>(samples[k].type & 0xFFFF)).fill(samples[k].length, 0x40);
        }
        if (expansion) {
            const size_t exp_at = b.size();
            b.put_be32(32, static_cast<uint32_t>(exp_at));
            b.zeros(56);
            // Stores the buffer's present end as the offset, then appends the data at that spot.
            // In the other order the offset would point behind the data.
            auto place = [&](size_t field, const std::string& data) {
                b.put_be32(exp_at + field, static_cast<uint32_t>(b.size()));
                b.raw(data);
            };
            if (!finetunes.empty()) {
                std::string ext;
                // Each entry is four bytes with the finetune last. The explicit length 3 is needed
                // because the string would otherwise end at its first zero byte.
                for (int f : finetunes) ext += std::string("\0\0\0", 3) + static_cast<char>(f);
                place(4, ext);
                b.put_be16(exp_at + 8, static_cast<uint32_t>(finetunes.size()));
                b.put_be16(exp_at + 10, 4);
            }
            if (!annotation.empty()) {
                place(12, annotation);
                b.put_be32(exp_at + 16, static_cast<uint32_t>(annotation.size()));
            }
            if (!instrument_names.empty()) {
                std::string info;
                // Every name is padded to 40 bytes, which must agree with the entry size written
                // at offset 26.
                for (const std::string& n : instrument_names) info += module_bytes().text(n, 40).bytes;
                place(20, info);
                b.put_be16(exp_at + 24, static_cast<uint32_t>(instrument_names.size()));
                b.put_be16(exp_at + 26, 40);
            }
            if (!song_name.empty()) {
                place(44, song_name);
                b.put_be32(exp_at + 48, static_cast<uint32_t>(song_name.size()));
            }
        }
        return b.bytes;
    }
};

class MedLoaderTest : public LoaderTest {};

TEST_F(MedLoaderTest, HeaderAndExpansion) {
    med_file f;
    ASSERT_NE(load(f.bytes()), nullptr) << load_error;
    EXPECT_STREQ(m->type_name, "OctaMED (MMD0)");
    EXPECT_STREQ(m->song_name, "");
    EXPECT_EQ(m->samples[0].speed, 8363u);
    EXPECT_EQ(m->samples[0].sample_name, nullptr);
    EXPECT_EQ(m->channel_count, 4);
    EXPECT_EQ(m->pattern_rows[0], 4);
    EXPECT_EQ(module_title_bytes(c, f.bytes()), "");

    f.id = "MMD1";
    f.expansion = true;
    f.song_name = "med song";
    f.annotation = "notes\rmore";
    f.instrument_names = {"bass"};
    f.finetunes = {0x13};
    ASSERT_NE(load(f.bytes()), nullptr) << load_error;
    EXPECT_STREQ(m->type_name, "OctaMED (MMD1)");
    EXPECT_STREQ(m->song_name, "med song");
    ASSERT_NE(m->comment, nullptr);
    EXPECT_STREQ(m->comment, "notes\nmore");
    EXPECT_STREQ(m->samples[0].sample_name, "bass");
    // 0x13 gives the rate of finetune 3, as only the low four bits count.
    EXPECT_EQ(m->samples[0].speed, finetune_rate(3));
}

// The master volume (0..64, 0 for none given) starts the global volume; the
// track volumes are the channel volumes; every channel mixes at half the
// level of a four-channel Amiga module.
TEST_F(MedLoaderTest, Volumes) {
    // The global volume runs to 128, so a master of 32 becomes 64. Both 0 and the out-of-range 90
    // end at 128.
    for (auto [master, initial] : {std::pair{64, 128}, {32, 64}, {0, 128}, {90, 128}}) {
        med_file f;
        f.master_volume = master;
        f.track_volumes = {40, 64, 70};
        ASSERT_NE(load(f.bytes()), nullptr) << load_error;
        EXPECT_EQ(m->initial_volume, initial) << master;
        EXPECT_EQ(m->mix_volume, MIX_VOLUME_AMIGA / 2);
        EXPECT_EQ(m->channel_volume[0], 40);
        EXPECT_EQ(m->channel_volume[2], 64);
    }
}

// Bit 0x20 of flags2 selects beats per minute, and the low bits hold the lines per beat less one.
// 0x27 means 8 lines, twice the 4 of 0x23, so six ticks become three at the same 120. With the
// five lines of 0x24 the tempo rises instead: 120 * 5 / 4 = 150.
TEST_F(MedLoaderTest, Tempos) {
    struct tcase {
        int deftempo, tempo2, flags2;
        int speed, tempo;
        bool high_bpm;
    } cases[] = {
        {33, 6, 0x00, 6, 125, true},  {0, 6, 0x00, 6, 128, true},   {120, 6, 0x27, 3, 120, false},
        {120, 6, 0x23, 6, 120, false},
        // Tempos 1..10 are SoundTracker's: the lines of six ticks last that
        // many vertical blanks, so 3 is twice as fast as 6.
        {6, 6, 0x00, 6, 122, true}, {3, 6, 0x00, 6, 244, true}, {10, 6, 0x00, 6, 73, true},
        // Fewer ticks at a lower tempo only while the tempo stays at 32 or
        // more: 5 lines of 5 ticks at 120 beats a minute stay 5 ticks at 150,
        // and 8 lines of no ticks at 120 are cut by 4, not by 8.
        {120, 5, 0x24, 5, 150, false}, {120, 0, 0x27, 0, 60, false},
    };
    for (const tcase& t : cases) {
        med_file f;
        f.deftempo = t.deftempo;
        f.tempo2 = t.tempo2;
        f.flags2 = t.flags2;
        ASSERT_NE(load(f.bytes()), nullptr) << load_error;
        EXPECT_EQ(m->initial_speed, t.speed) << t.deftempo << " " << t.flags2;
        EXPECT_EQ(m->initial_tempo, t.tempo) << t.deftempo << " " << t.flags2;
        EXPECT_EQ((m->flags & modf_high_bpm) != 0, t.high_bpm) << t.deftempo << " " << t.flags2;
    }
}

TEST_F(MedLoaderTest, CellsAndCommands) {
    med_file f;
    f.flags = 0;  // decimal volumes
    med_block bl;
    bl.tracks = 2;
    bl.lines = 11;
    bl.cells.resize(22);
    // The block has two tracks, so line * 2 is the cell of track 0.
    auto cell = [&](int line, std::array<uint8_t, 4> v) { bl.cells[static_cast<size_t>(line * 2)] = v; };
    // The top two bits of the first byte add 0x30 to the nibble 2 of the second, giving instrument
    // 50, which the row shows counted from zero as 49.
    cell(0, {0xC5, 0x2C, 0x20});  // note 5, instrument 0x32, C 0x20
    cell(1, {0x00, 0x0C, 0x45});  // volume 45 in decimal
    cell(2, {0x00, 0x09, 0x10});
    cell(3, {0x00, 0x09, 0x40});
    // On the scale that turns a tempo of 33 into 125, 125 becomes 125 * 125 / 33 = 473. That is
    // too large for one byte, so it is written as 1 * 256 + 217.
    cell(4, {0x00, 0x0F, 0x7D});
    cell(5, {0x00, 0x05, 0x12});  // old vibrato: nibbles swapped
    cell(6, {0x00, 0x0F, 0x00});
    cell(7, {0x00, 0x0F, 0xF2});
    cell(8, {0x00, 0x0F, 0xFE});
    cell(9, {0x00, 0x08, 0x11});
    cell(10, {0x00, 0x0F, 0x07});  // a SoundTracker tempo: speed 6 at 104 beats a minute
    f.blocks = {bl, med_block{}};  // the second block is wider: four channels
    f.samples.resize(50);
    ASSERT_NE(load(f.bytes()), nullptr) << load_error;
    EXPECT_EQ(m->channel_count, 4);
    EXPECT_EQ(row(0), "instrument 49 note 40 pt_c 20");
    EXPECT_EQ(row(1), "pt_c 45");
    EXPECT_EQ(row(2), "pt_f 4");
    EXPECT_EQ(row(3), "med_speed 0 60");  // a word operand
    EXPECT_EQ(row(4), "med_speed 1 217");  // 473
    // 0x12 with its nibbles swapped is 0x21, or 33.
    EXPECT_EQ(row(5), "pt_4 33");
    EXPECT_EQ(row(6), "pt_d 0");
    EXPECT_EQ(row(7), "med_f2");
    EXPECT_EQ(row(8), "pt_b 2");
    EXPECT_EQ(row(9), "");
    EXPECT_EQ(row(10), "med_speed 0 104");
    EXPECT_EQ(row(0, 2), "");  // beyond the block's tracks
    // With this flag the volume 0x45 is read as plain hexadecimal, 69, and no longer as the
    // decimal digits 45.
    f.flags = 0x10;
    ASSERT_NE(load(f.bytes()), nullptr) << load_error;
    EXPECT_EQ(row(1), "pt_c 69");
    f.flags2 = 0x23;  // in beats-per-minute mode 1..10 stay speeds
    ASSERT_NE(load(f.bytes()), nullptr) << load_error;
    EXPECT_EQ(row(10), "pt_f 7");
}

TEST_F(MedLoaderTest, Samples) {
    med_file f;
    // Loops are given in words: start 10 and length 20 become bytes 20 to 60. The second sample is
    // absent, the third has a loop of one word, which counts as no loop, and the fourth a volume
    // above 64.
    f.samples = {{100, 0, 10, 20}, {0, 0, 0, 0, false}, {64, 0, 0, 1, true, 24}, {32, 0, 0, 0, true, 200}};
    f.track_volumes = {40, 0, 64, 99};
    ASSERT_NE(load(f.bytes()), nullptr) << load_error;
    // The song's sample and track volumes are the samples' and channels'.
    EXPECT_EQ(m->samples[2].volume, 24);
    EXPECT_EQ(m->samples[3].volume, 64);
    // 99 is held at 64, and the fifth value is the writer's own filling.
    EXPECT_EQ((std::vector<int>(m->channel_volume, m->channel_volume + 5)), (std::vector<int>{40, 0, 64, 64, 64}));
    const uni_sample& a = m->samples[0];
    EXPECT_EQ(a.length, 100u);
    EXPECT_EQ(a.loop_start, 20u);
    EXPECT_EQ(a.loop_end, 60u);
    EXPECT_TRUE(a.flags & smpf_loop);
    EXPECT_EQ(a.volume, 64);
    ASSERT_NE(a.data, nullptr);
    // The 8-bit data is widened to 16 bits, hence the factor 256.
    EXPECT_EQ(a.data[0], 0x40 * 256);
    EXPECT_EQ(m->samples[1].length, 0u);
    EXPECT_FALSE(m->samples[2].flags & smpf_loop);
}

TEST_F(MedLoaderTest, Failures) {
    med_file synth;
    synth.samples = {{100, -1}};
    EXPECT_EQ(load(synth.bytes()), nullptr);
    EXPECT_EQ(load_error, mlerr_med_synth);

    med_file f;
    struct tcase {
        const char* what;
        std::string bytes;
        int code;
    };
    std::vector<tcase> cases;
    // The song record runs from byte 52 to 840, so 400 bytes end among the instrument slots.
    cases.push_back({"song record cut", f.bytes().substr(0, 400), mlerr_cut_header});
    med_file many = f;
    many.sample_count = 64;  // more than the song record describes
    cases.push_back({"64 samples", many.bytes(), mlerr_header});
    med_file empty = f;
    // A song without positions is refused as an unknown format, not as a bad header like the 64
    // samples above.
    empty.sequence.clear();
    cases.push_back({"no positions", empty.bytes(), mlerr_unknown_format});
    med_file nosamples = f;
    nosamples.samples.clear();
    cases.push_back({"no samples", nosamples.bytes(), mlerr_unknown_format});
    med_file huge = f;
    huge.id = "MMD1";
    // One line of four tracks is 16 bytes of cells, so the block's 8 + 16 bytes lie just before
    // the sample's 6-byte header and its 32 bytes. A change to the default sample would upset the
    // sum below.
    huge.blocks[0].lines = 1;
    std::string hb = huge.bytes();
    // The block claims 65000 lines of 4 tracks that the file does not hold.
    size_t block_at = hb.size() - 32 - 6 - (8 + 16);
    // Bytes 2 and 3 of an MMD1 block header are the line field, high byte first.
    hb[block_at + 2] = static_cast<char>(0xFD);
    hb[block_at + 3] = static_cast<char>(0xE8);
    cases.push_back({"block beyond the file", hb, mlerr_cut_pattern});
    // The file does hold the cells of all 65 tracks, so the refusal comes from the count and not
    // from missing data.
    med_file wide = f;
    wide.blocks[0].tracks = 65;
    cases.push_back({"65 tracks", wide.bytes(), mlerr_pattern});
    for (const tcase& t : cases) {
        EXPECT_EQ(load(t.bytes), nullptr) << t.what;
        EXPECT_EQ(load_error, t.code) << t.what;
    }
}

// Through the real program: a song with a synthetic instrument is refused
// with the loader's reason, counts as a song that could not be played, and
// the next song still plays.
TEST(MedProgram, ARefusedSongSaysWhyAndFailsTheRun) {
    // mkdtemp writes the final name into this array, so it cannot be a string literal.
    char tmpl[] = "/tmp/mdmedXXXXXX";
    const std::string dir = mkdtemp(tmpl);
    med_file synth;
    synth.samples = {{100, -1}};
    const std::string bad = dir + "/synth.med", good = dir + "/plain.med", cfg = dir + "/empty.cfg";
    ASSERT_TRUE(write_bytes(bad, synth.bytes()));
    ASSERT_TRUE(write_bytes(good, med_file().bytes()));
    ASSERT_TRUE(write_bytes(cfg, "\n"));
    // The refused song is named first; only then does the good one show that the run went on.
    run_result r = run_melodune({"-c", cfg, "-Ow", "-o", dir + "/out.wav", bad, good}, {"MELODUNE_NO_START_DELAY=1"});
    const std::string all = r.out + r.err;
    // The status is 1 even though the second song plays.
    EXPECT_EQ(r.status, 1) << all;
    EXPECT_NE(all.find(bad + ": Synthsounds not supported in MED files"), std::string::npos) << all;
    EXPECT_EQ(all.find("Not a MIDI file!"), std::string::npos) << all;
    EXPECT_NE(all.find("Playing " + good), std::string::npos) << all;
    EXPECT_NE(all.find("Playing time"), std::string::npos) << all;
    // With an error_code a failed clean-up does not throw and so cannot fail the test.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
