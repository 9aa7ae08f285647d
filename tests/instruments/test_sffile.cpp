// The SoundFont file parser: well-formed fonts, SBK banks, broken chunk
// tables, truncation anywhere, sample-size correction and SBK conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "core/common.h"
#include "instruments/sffile.h"
#include "tests/input/message_capture.h"
#include "tests/instruments/sf_fixture.h"
#include "tests/support/test_context.h"

namespace {

// Feeds SoundFont images built in memory to the parser and checks the record it fills, the
// warnings it gives and its return value. A test edits a sf2_font or its bytes, hands the result
// to parse(), then reads the shared record sf; message_capture collects the texts. parse() does
// not clear sf first, so tests that parse in a loop call free_soundfont after each pass. TearDown
// frees the record again, so these tests also need a repeated free to be harmless. Two tests go
// past parsing, to correct_samples and sbk_to_sf2.
class SfFileTest : public ContextTest {
protected:
    // Parses data from memory; the record is freed by TearDown.
    int parse(const std::string& data) {
        // The copy lives in a member because the handle is opened on its memory, which must stay
        // in place until close_file.
        buf_ = data;
        tf_handle* tf = open_with_mem(c, buf_.data(), static_cast<int32_t>(buf_.size()), 0);
        EXPECT_NE(tf, nullptr);
        // The parser's messages begin with this name, which is why the tests can look for texts
        // starting with "test.sf2: ".
        std::strcpy(c->common->open_file_name, "test.sf2");
        int r = c->sffile->load_soundfont(c, &sf, tf);
        close_file(c, tf);
        return r;
    }
    // The record goes first because freeing it takes the context c, which the base class tears
    // down.
    void TearDown() override {
        free_soundfont(c, &sf);
        ContextTest::TearDown();
    }
    // Zeroed at the start because TearDown frees it even in a test that never parses, such as
    // CorrectSamplesSizesAndLoopShots.
    soundfont_data sf{};
    std::string buf_;
};

TEST_F(SfFileTest, ParsesHeadersZonesAndSamples) {
    sf2_font f = one_sample_font();
    // A preset zone with no generator 41 names no instrument. It must still be kept as layer 0,
    // ahead of the zone that does.
    f.presets[0].zones.insert(f.presets[0].zones.begin(), sf2_zone{{gen(48, 40)}});  // global zone
    ASSERT_EQ(parse(f.bytes()), 0);

    EXPECT_STREQ(sf.name, "Test Font");
    EXPECT_EQ(sf.version, 2);
    EXPECT_EQ(sf.minor_version, 1);
    ASSERT_EQ(sf.preset_count, 2);  // with the terminal record
    EXPECT_STREQ(sf.presets[0].name, "Piano");
    EXPECT_STREQ(sf.presets[1].name, "EOP");
    ASSERT_EQ(sf.presets[0].layer_count, 2);
    // A zone count is the next record's first zone index minus this one's, so the terminal record,
    // which has no successor, gets 0.
    EXPECT_EQ(sf.presets[1].layer_count, 0);
    ASSERT_EQ(sf.presets[0].layers[0].generator_count, 1);
    EXPECT_EQ(sf.presets[0].layers[0].generators[0].oper, 48);
    EXPECT_EQ(sf.presets[0].layers[0].generators[0].amount, 40);
    EXPECT_EQ(sf.presets[0].layers[1].generators[0].oper, 41);

    ASSERT_EQ(sf.instrument_count, 2);
    EXPECT_STREQ(sf.instruments[0].name, "PianoInst");
    ASSERT_EQ(sf.instruments[0].layer_count, 1);
    ASSERT_EQ(sf.instruments[0].layers[0].generator_count, 3);
    // A range packs its low key in the low byte and its high key in the high byte: 0x7F00 is keys
    // 0 to 127.
    EXPECT_EQ(static_cast<uint16_t>(sf.instruments[0].layers[0].generators[0].amount), 0x7F00);

    ASSERT_EQ(sf.sample_count, 2);
    const sf_sample_header& s = sf.samples[0];
    EXPECT_STREQ(s.name, "Sine");
    EXPECT_EQ(s.end, 100u);
    EXPECT_EQ(s.loop_start, 20u);
    EXPECT_EQ(s.loop_end, 80u);
    EXPECT_EQ(s.sample_rate, 22050u);
    EXPECT_EQ(s.pitch_correction, -10);
    EXPECT_EQ(s.sample_type, 1);

    // "smpl" data start right after its chunk head.
    std::string bytes = f.bytes();
    size_t at = bytes.find("smpl");
    // The chunk head is 8 bytes, a four-letter id and a 32-bit size. The position is counted from
    // the start of the file.
    EXPECT_EQ(sf.sample_position, static_cast<int32_t>(at + 8));
    // The size is in bytes, two for each 16-bit frame.
    EXPECT_EQ(sf.sample_size, static_cast<int32_t>(f.pcm.size() * 2));
}

TEST_F(SfFileTest, NamesAreCutAndTrailingSpacesRemoved) {
    sf2_font f = one_sample_font();
    f.presets[0].name = "Grand Piano   ";
    f.insts[0].name = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    ASSERT_EQ(parse(f.bytes()), 0);
    EXPECT_STREQ(sf.presets[0].name, "Grand Piano");
    // Name fields are 20 bytes, and the last is kept for the terminator, so 26 letters are cut to
    // the 19 from A to S.
    EXPECT_STREQ(sf.instruments[0].name, "ABCDEFGHIJKLMNOPQRS");
}

TEST_F(SfFileTest, RejectsFilesThatAreNotSoundFonts) {
    message_capture cap(c);
    EXPECT_EQ(parse("RIFX\4\0\0\0sfbk"), -1);
    EXPECT_EQ(cap.count("test.sf2: *** not a RIFF file"), 1);
    // The RIFF head is good here and only the form type is wrong, so the second message is due,
    // not the first.
    EXPECT_EQ(parse(chunk("RIFF", "WAVEfmt ")), -1);
    EXPECT_EQ(cap.count("test.sf2: *** not a SoundFont file"), 1);
    EXPECT_EQ(parse(""), -1);
    EXPECT_EQ(parse("RIFF\4\0\0\0sf"), -1);
}

// The loss of one preset table costs the instruments their layers too, yet the parse returns 0 and
// the headers stay. Counts of 0 go with null layer pointers.
TEST_F(SfFileTest, MissingGeneratorTableMeansNoLayers) {
    sf2_font f = one_sample_font();
    f.omit = {"pgen"};
    message_capture cap(c);
    ASSERT_EQ(parse(f.bytes()), 0);
    EXPECT_EQ(cap.count("test.sf2: *** illegal bags / gens"), 1);
    ASSERT_EQ(sf.preset_count, 2);
    EXPECT_EQ(sf.presets[0].layer_count, 0);
    EXPECT_EQ(sf.presets[0].layers, nullptr);
    EXPECT_EQ(sf.instruments[0].layers, nullptr);
}

TEST_F(SfFileTest, BadZoneAndGeneratorIndexesAreRefused) {
    struct bad_case {
        const char* what;
        const char* chunk_id;
        std::string data;
        const char* message;
    };
    std::string phdr_back, pbag_far, ibag_far;
    // Preset zone indexes 5 then 0: a negative zone count.
    for (uint16_t zi : {5, 0}) {
        // One preset record is 38 bytes: a 20-byte name, three 16-bit numbers of which the third
        // is the first zone index, and 12 more bytes. Indexes 5 then 0 give 0 - 5 = -5 zones.
        phdr_back += std::string(20, 'P');
        put16(phdr_back, 0);
        put16(phdr_back, 0);
        put16(phdr_back, zi);
        phdr_back += std::string(12, '\0');
    }
    // Preset zone whose generators run past the generator table.
    put16(pbag_far, 0);
    put16(pbag_far, 0);
    // Each bag record is a generator index and a modulator index. Zone 0 runs from generator 0 to
    // the next record's 900, hence the 900 in the message.
    put16(pbag_far, 900);
    put16(pbag_far, 0);
    // Instrument zone with a generator range that runs backwards.
    put16(ibag_far, 3);
    put16(ibag_far, 0);
    // The zone starts at generator 3 and the next at 1, so its count is 1 - 3 = -2.
    put16(ibag_far, 1);
    put16(ibag_far, 0);
    const bad_case cases[] = {
        {"zone indexes backwards", "phdr", phdr_back, "test.sf2: illegal layer numbers -5"},
        {"generators past the table", "pbag", pbag_far, "test.sf2: illegal list numbers 900"},
        {"generator range backwards", "ibag", ibag_far, "test.sf2: illegal list numbers -2"},
    };
    for (const auto& bc : cases) {
        SCOPED_TRACE(bc.what);
        sf2_font f = one_sample_font();
        f.replace[bc.chunk_id] = bc.data;
        message_capture cap(c);
        ASSERT_EQ(parse(f.bytes()), 0);
        EXPECT_TRUE(cap.contains(bc.message));
        bool inst_level = std::string(bc.chunk_id) == "ibag";
        int n = inst_level ? sf.instrument_count : sf.preset_count;
        for (int i = 0; i < n; i++) {
            int lc = inst_level ? sf.instruments[i].layer_count : sf.presets[i].layer_count;
            sf_layer* ly = inst_level ? sf.instruments[i].layers : sf.presets[i].layers;
            // A refused zone may stay as a layer without generators, or the layer count may be 0;
            // in the latter case the loop does not touch the pointer.
            for (int j = 0; j < lc; j++) EXPECT_EQ(ly[j].generator_count, 0);
        }
        // The next case parses into the same record.
        free_soundfont(c, &sf);
    }
}

// The count 40 - 0 is positive, so a check on the sign alone would let it through; it has to be
// held against the size of the bag table.
TEST_F(SfFileTest, ZoneIndexBeyondTheBagTableLeavesThePresetEmpty) {
    sf2_font f = one_sample_font();
    std::string phdr;
    for (uint16_t zi : {0, 40}) {  // 40 zones, but the bag table holds 2
        phdr += std::string(20, 'P');
        put16(phdr, 0);
        put16(phdr, 0);
        put16(phdr, zi);
        phdr += std::string(12, '\0');
    }
    f.replace["phdr"] = phdr;
    message_capture cap(c);
    ASSERT_EQ(parse(f.bytes()), 0);
    EXPECT_TRUE(cap.contains("illegal layer numbers 40"));
    EXPECT_EQ(sf.presets[0].layer_count, 0);
}

// Every prefix of a valid file, and a file with any byte made 0xFF, parses
// without reading past what it has (the sanitizer build checks that).
TEST_F(SfFileTest, TruncatedOrCorruptedFilesNeverReadPastTheirData) {
    sf2_font f = one_sample_font();
    f.presets.push_back(f.presets[0]);
    f.presets[1].bank = 128;
    const std::string good = f.bytes();
    message_capture cap(c, 0);
    for (size_t n = 0; n < good.size(); n++) {
        int r = parse(good.substr(0, n));
        // Twelve bytes are the RIFF id, its size and the form type. Once those are present, a cut
        // file must load with whatever arrived; a shorter one may be refused.
        EXPECT_TRUE(r == 0 || (r == -1 && n < 12)) << "length " << n;
        free_soundfont(c, &sf);
    }
    for (size_t i = 0; i < good.size(); i++) {
        std::string bad = good;
        bad[i] = static_cast<char>(0xFF);
        // The result is not checked, since a changed byte in the file's head may rightly make the
        // parser refuse it.
        parse(bad);
        free_soundfont(c, &sf);
    }
}

TEST_F(SfFileTest, HugeChunkSizesCostNoMoreThanTheFile) {
    sf2_font f = one_sample_font();
    std::string data = f.bytes();
    // Claim 2 GB for "pgen", for the "pdta" list around it and for the file.
    for (const char* id : {"pgen", "pdta", "RIFF"}) {
        size_t at = data.find(id);
        // "pdta" is the type inside a LIST chunk, whose id stands 8 bytes earlier. Stepping back
        // makes at + 4 the size field, as for the other two.
        if (std::string(id) == "pdta") at -= 8;
        // Sizes are little-endian, so FF FF FF 7F reads as 0x7FFFFFFF, the largest value that is
        // still positive in a signed 32-bit number.
        data[at + 4] = data[at + 5] = data[at + 6] = '\xFF';
        data[at + 7] = '\x7F';
    }
    ASSERT_EQ(parse(data), 0);
    EXPECT_EQ(sf.presets[0].layer_count, 0);  // generators never arrived
}

TEST_F(SfFileTest, SubChunkLongerThanItsListIsCutToTheList) {
    sf2_font f = one_sample_font();
    std::string data = f.bytes();
    // "INAM" claims 4000 bytes: the INFO list ends first, and the sample
    // and preset lists after it are still read.
    size_t at = data.find("INAM");
    // A0 0F is 0x0FA0 = 4000. The upper two size bytes are already 0 for so short a name.
    data[at + 4] = '\xA0';
    data[at + 5] = '\x0F';
    message_capture cap(c);
    ASSERT_EQ(parse(data), 0);
    EXPECT_TRUE(cap.contains("test.sf2: *** chunk INAM runs past its list, cut to"));
    EXPECT_EQ(sf.sample_size, static_cast<int32_t>(f.pcm.size() * 2));
    ASSERT_EQ(sf.preset_count, 2);
    EXPECT_EQ(sf.presets[0].layer_count, 1);
}

TEST_F(SfFileTest, SoundFont2WithSampleNameChunkWarns) {
    sf2_font f = one_sample_font();
    f.snam = {"old"};
    message_capture cap(c);
    ASSERT_EQ(parse(f.bytes()), 0);
    EXPECT_EQ(cap.count("test.sf2: *** version 2 has obsolete format??"), 1);
    // The names from the sample headers win over "old" from the obsolete chunk.
    EXPECT_STREQ(sf.samples[0].name, "Sine");
}

TEST_F(SfFileTest, UnknownListsAndLevelZeroChunksAreSkipped) {
    std::string body = "sfbk";
    body += chunk("JUNK", "abcd");
    body += chunk("LIST", "XTRAzzzz");
    sf2_font f = one_sample_font();
    std::string good = f.bytes();
    // Drops the old RIFF id, size and form type; chunk() below writes a head with a size that
    // covers the added chunks.
    body += good.substr(12);  // the three lists of a good file
    message_capture cap(c);
    ASSERT_EQ(parse(chunk("RIFF", body)), 0);
    EXPECT_TRUE(cap.contains("test.sf2: *** illegal id in level 0: JUNK"));
    EXPECT_TRUE(cap.contains("test.sf2: *** illegal id in level 1: XTRA"));
    EXPECT_EQ(sf.presets[0].layer_count, 1);
}

TEST_F(SfFileTest, SbkSamplesTakeFixedRateKeyAndRomMarks) {
    sf2_font f = one_sample_font();
    f.version = 1;
    f.snam = {"rom one", "ram one", "ram two"};
    f.samples.clear();
    sf2_sample s;
    s.start = 500;  // ROM addresses until the first sample at 0
    s.end = 600;
    f.samples.push_back(s);
    s.start = 0;
    s.end = 40;
    s.loop_start = 10;
    s.loop_end = 30;
    f.samples.push_back(s);
    s.start = 50;
    s.end = 90;
    f.samples.push_back(s);
    ASSERT_EQ(parse(f.bytes()), 0);
    ASSERT_EQ(sf.sample_count, 4);  // the terminal record too
    EXPECT_STREQ(sf.samples[0].name, "rom one");
    EXPECT_STREQ(sf.samples[2].name, "ram two");
    EXPECT_EQ(sf.samples[3].name[0], '\0');  // more records than names
    // The 0x8000 bit marks ROM, over the mono type 1. Sample 2 also starts above 0 but comes after
    // the sample at 0, so it is not marked.
    EXPECT_EQ(sf.samples[0].sample_type, 0x8001);
    EXPECT_EQ(sf.samples[1].sample_type, 1);
    EXPECT_EQ(sf.samples[2].sample_type, 1);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(sf.samples[i].sample_rate, 44100u);
        EXPECT_EQ(sf.samples[i].original_key, 60);
    }
    correct_samples(c, &sf);
    // For version 1 the loop start moves by one frame and the end by two: 10 becomes 11 and 30
    // becomes 32.
    EXPECT_EQ(sf.samples[1].loop_start, 11u);
    EXPECT_EQ(sf.samples[1].loop_end, 32u);
    EXPECT_EQ(sf.samples[0].size, 0);   // ROM
    EXPECT_EQ(sf.samples[1].size, 50);  // up to the next start
    // The gap between this sample's end at 40 and the next start at 50.
    EXPECT_EQ(sf.samples[1].loop_shot, 10);
}

// The size runs to the next sample's start, and the loop shot is the gap from this end to that
// start, 48 when the gap is negative or larger. Sample 0 gets 200 - 0 = 200, and its gap of 100
// becomes 48.
TEST_F(SfFileTest, CorrectSamplesSizesAndLoopShots) {
    soundfont_data d{};
    d.version = 2;
    sf_sample_header h[4]{};
    h[0].start = 0, h[0].end = 100;
    h[1].start = 200, h[1].end = 300;   // gap of 100 after: loop shot capped at 48
    h[2].start = 250, h[2].end = 280;   // overlaps the one before
    h[3].start = 320, h[3].end = 400;
    // The headers are a local array, so d must not be given to free_soundfont.
    d.samples = h;
    d.sample_count = 4;
    correct_samples(c, &d);
    EXPECT_EQ(h[0].size, 200);
    EXPECT_EQ(h[0].loop_shot, 48);
    EXPECT_EQ(h[1].size, 50);
    EXPECT_EQ(h[1].loop_shot, 48);  // next start before this end
    // Its start at 250 lies before the previous end at 300, which gives size 0. The loop shot is
    // still worked out: 320 - 280 = 40.
    EXPECT_EQ(h[2].size, 0);
    EXPECT_EQ(h[2].loop_shot, 40);
    EXPECT_EQ(h[3].size, 400 - 320 + 48);  // the last
    EXPECT_EQ(h[3].loop_shot, 48);
}

TEST(SbkToSf2, ConvertsEachKind) {
    struct conv {
        int oper, v, want;
    };
    // Times are 1200 * log2(v) - 11958, cut to an integer, so doubling v from 1000 to 2000 adds
    // 1200. Kinds 48 and 29 run the other way: 0 gives 1000 and the top value gives 0. Kinds 41
    // and 43 hold an index and a range, which must pass unchanged.
    const conv cases[] = {
        {21, 1000, 0},      {21, 2000, 1200},  {21, 0, -11958},  // time: below 1 counts as 1
        {8, 127, 14400},    {8, 10, 4956},     {9, 10, 15},      {15, 128, 500},
        {17, 127, 500},     {17, 0, -500},     {48, 0, 1000},    {48, 127, 0},
        {56, 0, 100},       {56, 3, 50},       {31, 10, 55},     {22, 0, -725},
        {24, 0, -15600},    {5, 64, 600},      {10, 64, 3600},   {11, 64, 7200},
        {13, 64, 120},      {29, 96, 0},       {29, 0, 1000},    {37, 100, 0},
        {37, 10, 895},      {41, 7, 7},        {43, 0x7F00, 0x7F00},
        // Negative amounts of the logarithmic kinds count as 0.
        {48, -5, 1000},     {22, -1, -725},    {24, -32768, -15600},
    };
    for (const auto& k : cases) EXPECT_EQ(sbk_to_sf2(k.oper, k.v), k.want) << "gen " << k.oper << " v " << k.v;
    // Comes to about 3600 - 7925 = -4325. The cast drops the fraction, so a tiny rounding error in
    // log10 can shift the result by one; the same expression is used instead of a literal.
    EXPECT_EQ(sbk_to_sf2(22, 8), static_cast<int>(std::log10(8.0) * 1200.0 / std::log10(2.0) - 7925.0));
}

}  // namespace
