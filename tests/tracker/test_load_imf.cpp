// The IMF loader: channels and their statuses, orders, packed patterns,
// cells and effects, instruments with their samples and envelopes, linear
// slides, the failures.
#include <gtest/gtest.h>

#include "tests/support/module_writer_imf.h"
#include "tests/tracker/loader_fixtures.h"

namespace {

class ImfLoaderTest : public ModuleLoaderTest {};

// The values count up from start and wrap at 256, which lets the sample checks derive what they
// expect from the index alone.
std::vector<uint8_t> block(size_t n, int start) {
    std::vector<uint8_t> d(n);
    for (size_t i = 0; i < n; i++) d[i] = static_cast<uint8_t>(start + static_cast<int>(i));
    return d;
}

// The base file for every test below, so a change here shifts expected values in several of them.
// A note byte is octave times 16 plus semitone, counted from 0: 0x4A is 4 * 12 + 10 = note 58.
// Each entry has room for two effects, and an effect of -1 means that the slot is left out.
imf_file ordinary() {
    imf_file f;
    f.title = "Orpheus Song";
    f.orders = {1, 255, 0};
    f.speed = 5;
    f.tempo = 130;
    f.master_volume = 40;
    f.channels = 3;
    f.pannings = {0, 200, 128};
    std::vector<std::vector<imf_entry>> p0(64);
    p0[0] = {{0, 0x4A, 1, 0x14, 0x20, 0x14, 0x50}, {2, 0xB3, 2, 0x0C, 40, 0x0E, 0x05}};
    p0[1] = {{0, -1, 0, 0x0E, 0x30, 0x0A, 0x80}, {2, -1, 0, 0x0A, 0x40, 0x1E, 0x21}};
    p0[2] = {{0, -1, 0, 0x21, 0xE0, 0x02, 31}, {2, -1, 0, 0x1A, 0, 0x0C, 65}};
    p0[3] = {{5, 0x10, 1, -1, 0, -1, 0},   // a channel that is off
             {0, 0x9F, 1, -1, 0, -1, 0}};  // semitone 15 of octave 9: past the top note
    std::vector<std::vector<imf_entry>> p1(100);
    p1[99] = {{1, 0x00, 3, 0x01, 4, -1, 0}};
    f.patterns = {{imf_pattern(p0), 64}, {imf_pattern(p1, 100), 100}};

    imf_instrument a;
    a.name = "two samples";
    // The map gives a sample for each of 120 notes, counted within the instrument: notes below 60
    // play its first sample and the rest its second.
    a.map.assign(120, 0);
    for (int n = 60; n < 120; n++) a.map[static_cast<size_t>(n)] = 1;
    a.volume = {3, 1, 0, 2, 0x7, {0, 64, 10, 32, 20, 0}};
    a.panning = {1, 0, 0, 0, 0x1, {0, 32}};
    a.pitch = {2, 0, 0, 0, 0x1, {0, 0, 5, 5}};
    a.fadeout = 300;
    // The last number of each sample holds its flags: 0x9 comes back as a loop with its own
    // panning, 0x6 as 16-bit data with a two-way loop. The volume 0x90 is beyond the usual range
    // on purpose.
    a.samples = {{"loop8", block(100, 0), 10, 90, 8363, 50, 20, 0x9}, {"wide16", block(200, 0), 20, 120, 16000, 0x90, 64, 0x6}};
    imf_instrument b;
    b.name = "one sample";
    b.map.assign(120, 0);
    b.map[10] = 1;  // the sample after its own: the next instrument's first
    b.map[11] = 2;  // beyond that: nothing
    b.samples = {{"third", block(30, 0x40), 0, 0, 22050}};
    f.instruments = {a, b};
    return f;
}

TEST_F(ImfLoaderTest, OrdinaryModule) {
    imf_file f = ordinary();
    ASSERT_NE(load(f.bytes()), nullptr) << ML_strerror(c, load_error);
    EXPECT_STREQ(m->song_name, "Orpheus Song");
    EXPECT_STREQ(m->type_name, "Imago Orpheus");
    EXPECT_EQ(m->flags, modf_instruments);
    EXPECT_EQ(m->initial_speed, 5);
    EXPECT_EQ(m->initial_tempo, 130);
    EXPECT_EQ(m->initial_volume, 80);
    EXPECT_EQ(m->channel_count, 3);
    EXPECT_EQ(m->channel_panning[1], 200);
    EXPECT_EQ(m->channel_volume[2], 64);
    ASSERT_EQ(m->position_count, 2);
    EXPECT_EQ(m->positions[0], 1);
    // The 255 between the two orders is skipped, so pattern 0 moves up to position 1.
    EXPECT_EQ(m->positions[1], 0);
    EXPECT_EQ(m->pattern_count, 2);
    EXPECT_EQ(m->track_count, 6);
    EXPECT_EQ(m->pattern_rows[1], 100);

    auto r0 = rows(0, 0, 4), r2 = rows(0, 2, 4);
    // The slide 0x20 is 32, and a quarter of it fits the extra fine form: 0xE0 + 8 = 232. The
    // slide 0x50 is 80, too large for that, so it becomes a fine slide of 80 / 16 = 5, 0xF5 or
    // 245.
    EXPECT_EQ(r0[0], "instrument 0 note 58 s3m_porta_up 232 s3m_porta_up 245");
    // Panning is doubled and held to 255: 0x80 would give 256, while 0x40 on channel 2 gives 128.
    EXPECT_EQ(r0[1], "s3m_volslide 63 pt_8 255");
    EXPECT_EQ(r0[2], "it_special 119 it_special 121 it_special 123");
    // The note byte 0x9F yields no note but the instrument stays. The entry for channel 5 comes
    // first in this row, so it has to be read past correctly for this one to be found.
    EXPECT_EQ(r0[3], "instrument 0");
    // A note off drops the cell's set-volume.
    EXPECT_EQ(r2[0], "instrument 1 pt_c 0 s3m_volslide 245");
    // The row of a pattern break is written in decimal digits: 0x21 means row 21, not 33.
    EXPECT_EQ(r2[1], "pt_8 128 pt_d 21");
    EXPECT_EQ(r2[2], "key_off");
    EXPECT_EQ(rows(1, 1, 100)[99], "instrument 2 note 0 s3m_speed 4");

    ASSERT_EQ(m->sample_count, 3);
    ASSERT_EQ(m->instrument_count, 2);
    const uni_sample& s0 = m->samples[0];
    EXPECT_STREQ(s0.sample_name, "loop8");
    EXPECT_EQ(s0.speed, 8363u);
    EXPECT_EQ(s0.volume, 50);
    EXPECT_EQ(s0.panning, 20);
    EXPECT_EQ(s0.flags & (smpf_loop | smpf_own_pan | smpf_bidi), smpf_loop | smpf_own_pan);
    EXPECT_EQ(s0.loop_start, 10u);
    EXPECT_EQ(s0.data[3], 3 * 256);
    const uni_sample& s1 = m->samples[1];
    // The top bit of the stored volume 0x90 is dropped, which leaves 0x10.
    EXPECT_EQ(s1.volume, 0x10);
    EXPECT_EQ(s1.flags & (smpf_16bit | smpf_bidi | smpf_loop), smpf_16bit | smpf_bidi);
    EXPECT_EQ(s1.length, 100u);  // bytes to frames
    // Loop points are stored in bytes as well, so 20 and 120 are halved to 10 and 60 for 16-bit
    // data.
    EXPECT_EQ(s1.loop_start, 10u);
    EXPECT_EQ(s1.loop_end, 60u);
    EXPECT_EQ(s1.data[0], 0x0100);
    EXPECT_EQ(m->samples[2].data[0], 0x40 * 256);

    const uni_instrument& a = m->instruments[0];
    EXPECT_STREQ(a.instrument_name, "two samples");
    EXPECT_EQ(a.sample_number[0], 0);
    EXPECT_EQ(a.sample_number[60], 1);
    EXPECT_EQ(a.sample_note[61], 61);
    EXPECT_EQ(a.fadeout, 300);
    EXPECT_EQ(a.volume_envelope.flags, envf_on | envf_sustain | envf_loop);
    EXPECT_EQ(a.volume_envelope.point_count, 3);
    EXPECT_EQ(a.volume_envelope.sustain_begin, 1);
    // The file has one sustain point, and it serves as both the beginning and the end.
    EXPECT_EQ(a.volume_envelope.sustain_end, 1);
    EXPECT_EQ(a.volume_envelope.loop_end, 2);
    EXPECT_EQ(a.volume_envelope.points[1].pos, 10);
    EXPECT_EQ(a.volume_envelope.points[1].val, 32);
    EXPECT_FALSE(a.panning_envelope.flags & envf_on);  // one point
    EXPECT_FALSE(a.pitch_envelope.flags & envf_on);    // never played
    const uni_instrument& b = m->instruments[1];
    // The first instrument owns samples 0 and 1, so this one starts at 2. Map value 1 gives 2 + 1
    // = 3, equal to the sample count, and the note is therefore set to 255 so that it can't play.
    EXPECT_EQ(b.sample_number[0], 2);
    EXPECT_EQ(b.sample_number[10], 3);   // past the last sample: no note
    EXPECT_EQ(b.sample_note[10], 255);
    EXPECT_EQ(b.sample_number[11], 0xFFFF);
    EXPECT_EQ(b.sample_note[11], 255);
    EXPECT_EQ(module_title_bytes(c, f.bytes()), "Orpheus Song");
}

TEST_F(ImfLoaderTest, ChannelStatuses) {
    imf_file f = ordinary();
    // Channels 1..15 muted behind an active first: all sixteen play.
    f.statuses.assign(32, 2);
    f.statuses[0] = 0;
    for (int ch = 1; ch < 16; ch++) f.statuses[static_cast<size_t>(ch)] = 1;
    ASSERT_NE(load(f.bytes()), nullptr) << ML_strerror(c, load_error);
    EXPECT_EQ(m->channel_count, 16);
    for (int ch = 0; ch < 16; ch++) EXPECT_EQ(m->channel_volume[ch], 64) << ch;
    // On, off, muted: two channels, the second silent; the third file
    // channel's entries land in module channel 1.
    f.statuses = {0, 2, 1};
    ASSERT_NE(load(f.bytes()), nullptr) << ML_strerror(c, load_error);
    EXPECT_EQ(m->channel_count, 2);
    EXPECT_EQ(m->channel_volume[0], 64);
    EXPECT_EQ(m->channel_volume[1], 0);
    // This is the panning of file channel 2. The 200 of the channel that is off must not slip into
    // its place.
    EXPECT_EQ(m->channel_panning[1], 128);
    EXPECT_EQ(row(0, 1), "instrument 1 pt_c 0 s3m_volslide 245");
}

TEST_F(ImfLoaderTest, LinearSlidesGiveNoteOffsets) {
    imf_file f = ordinary();
    f.flags = 1;
    f.instruments[0].samples[1].rate = 8363 * 2;  // an octave above the first
    ASSERT_NE(load(f.bytes()), nullptr) << ML_strerror(c, load_error);
    EXPECT_EQ(m->flags, modf_instruments | modf_xm_periods | modf_linear);
    const uni_instrument& a = m->instruments[0];
    // The shift of a note against itself shows the offset its sample adds. Note 30 plays the first
    // sample and note 70 the second, and comparing the two leaves out any offset common to both.
    int low = a.sample_note[30] - 30, high = a.sample_note[70] - 70;
    EXPECT_EQ(high - low, 12);
    EXPECT_EQ(m->samples[0].speed, 0u);  // 8363 Hz is C-4 itself
}

TEST_F(ImfLoaderTest, OrderCountLimitedToTheList) {
    imf_file f = ordinary();
    f.orders.assign(256, 0);
    // The header announces 300 orders, but the list holds 256 entries, so reading must stop there.
    f.order_count = 300;
    ASSERT_NE(load(f.bytes()), nullptr) << ML_strerror(c, load_error);
    EXPECT_EQ(m->position_count, 256);
}

TEST_F(ImfLoaderTest, Failures) {
    // Each case is a function that damages one part of a good file before it is written out,
    // paired with the error it must give. The lambdas capture nothing, which is what lets them
    // convert to plain function pointers.
    struct tcase {
        const char* what;
        void (*spoil)(imf_file&);
        int code;
    } cases[] = {
        {"a byte more than the rows use", [](imf_file& f) { f.patterns[1].first += '\0'; }, mlerr_pattern},
        {"fewer rows than announced", [](imf_file& f) { f.patterns[1].second = 101; }, mlerr_pattern},
        {"257 rows", [](imf_file& f) { f.patterns[1] = {imf_pattern({}, 257), 257}; }, mlerr_pattern},
        {"instrument signature", [](imf_file& f) { f.instruments[1].signature = "II11"; }, mlerr_sample_info},
        {"sample signature", [](imf_file& f) { f.instruments[0].samples[1].signature = "IX10"; }, mlerr_sample_info},
        {"17 samples", [](imf_file& f) { f.instruments[1].sample_count = 17; }, mlerr_sample_info},
        {"17 envelope points", [](imf_file& f) { f.instruments[0].pitch.points = 17; }, mlerr_sample_info},
        {"no samples", [](imf_file& f) { f.instruments[0].samples.clear(); f.instruments[1].samples.clear(); }, mlerr_sample_info},
        {"all channels off", [](imf_file& f) { f.channels = 0; }, mlerr_unknown_format},
        // More tracks than the module can count.
        {"30000 patterns of 3 channels", [](imf_file& f) { f.patterns.resize(30000, {imf_pattern({}, 1), 1}); }, mlerr_pattern},
    };
    for (const tcase& t : cases) {
        // A new file for each case keeps one case's damage out of the next.
        imf_file f = ordinary();
        t.spoil(f);
        EXPECT_EQ(load(f.bytes()), nullptr) << t.what;
        EXPECT_EQ(load_error, t.code) << t.what;
    }
    std::string whole = ordinary().bytes();
    EXPECT_EQ(load(whole.substr(0, 300)), nullptr);
    EXPECT_EQ(load_error, mlerr_cut_header);
    // The header and its order list end at byte 832, so 30 bytes more cut the file inside the
    // first pattern.
    EXPECT_EQ(load(whole.substr(0, 832 + 30)), nullptr);
    EXPECT_EQ(load_error, mlerr_cut_pattern);
    std::string bytes = whole;
    bytes[63] = '1';  // "IM11"
    EXPECT_EQ(load(bytes), nullptr);
    EXPECT_EQ(load_error, mlerr_unknown_format);
}

TEST_F(ImfLoaderTest, OpenmptAgrees) {
    imf_file f = ordinary();
    // The load must succeed first, because the comparison below is given m together with the same
    // file bytes.
    ASSERT_NE(load(f.bytes()), nullptr);
    // openmpt123 counts the skipped orders too.
    EXPECT_OPENMPT_AGREES(f.bytes(), ".imf", m, false);
}

}  // namespace
