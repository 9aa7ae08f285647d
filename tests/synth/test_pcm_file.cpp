/*
 * Checks that a recording stored beside a song, or named by an option, is played in place of the
 * synthesized notes. Tests write small WAV or AIFF files, set pcm_file_option and call
 * load_pcm_file, which leaves its choice in the current file info: mode 1 for WAV, 2 for AIFF, 0
 * for none. The samples are then read back through do_compute_data or a whole play_midi run. A
 * test that loads more than once closes the side file in between.
 */
#include <cstdlib>
#include <cstring>
#include <string>

#include "input/midi_file_info.h"
#include "output/aq.h"
#include "synth/pcm_file.h"
#include "tests/core/url_test_support.h"
#include "tests/support/smf_writer.h"
#include "tests/synth/test_seek_support.h"

namespace {

// Bytes of 16-bit samples in the given byte order.
std::string pcm_bytes(const std::vector<int16_t>& v, bool big_endian) {
    std::string s;
    for (int16_t x : v) {
        // The unsigned cast makes the shift yield the plain high byte for negative samples too: -2
        // becomes 0xFFFE, so lo is 0xFE and hi is 0xFF.
        const auto u = static_cast<uint16_t>(x);
        const char lo = static_cast<char>(u & 0xff), hi = static_cast<char>(u >> 8);
        s += big_endian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return s;
}

// The 44 header bytes are filler without RIFF fields, so the samples line up only if the loader
// skips that fixed length without parsing it.
std::string wav_file(const std::vector<int16_t>& v) { return std::string(44, 'h') + pcm_bytes(v, false); }

std::string aiff_file(const std::vector<int16_t>& v) {
    // Some header chunks, then "SSND" with its offset and block size.
    return "FORM\x00\x00\x10\x00" "AIFFCOMM\x00\x00\x00\x12" + std::string(18, '\x01') + "SSND" +
           std::string(8, '\x00') + pcm_bytes(v, true);
}

class PcmFileTest : public CaptureTest {
protected:
    url_test::TempDir dir;
    std::string song;
    // Three stereo frames. 0x1234 and its negative expose swapped bytes, and the last pair covers
    // both ends of the 16-bit range.
    const std::vector<int16_t> samples{1, -2, 0x1234, -0x1234, 32767, -32768};

    void SetUp() override {
        CaptureTest::SetUp();
        url_test::register_kinds(c);
        song = dir.path + "/song.mid";
        c->readmidi->current_file_info = get_midi_file_info(c, song.c_str(), 1);
        ui->mode.verbosity = 2;
    }
    void TearDown() override {
        close_side_file();
        std::free(c->playmidi->pcm_file_option);
        c->playmidi->pcm_file_option = nullptr;
        CaptureTest::TearDown();
    }
    midi_file_info* fi() { return c->readmidi->current_file_info; }
    // Keeps its own strdup copy, so callers may pass the c_str() of a temporary, and frees the
    // previous option so that it can be called repeatedly.
    void set_option(const char* v) {
        std::free(c->playmidi->pcm_file_option);
        c->playmidi->pcm_file_option = strdup(v);
    }
    // Works whether or not a file is open, since both pointers are nulled after release. Resetting
    // the mode keeps one load's result from passing for the next one's.
    void close_side_file() {
        if (fi()->pcm_file != nullptr) close_file(c, fi()->pcm_file);
        fi()->pcm_file = nullptr;
        std::free(fi()->pcm_file_name);
        fi()->pcm_file_name = nullptr;
        fi()->pcm_mode = 0;
    }
    // Renders count frames from the side file into the block buffer.
    std::vector<int32_t> render(int32_t count) {
        playmidi_module* p = c->playmidi;
        p->buffer_pointer = p->common_buffer;
        // The filler is neither silence nor an expected sample, so positions the decoder fails to
        // write show up in the comparison.
        std::fill(p->common_buffer, p->common_buffer + 2 * count, 0x55555555);
        do_compute_data(c, count);
        return std::vector<int32_t>(p->common_buffer, p->common_buffer + 2 * count);
    }
};

TEST_F(PcmFileTest, AutoFindsTheWavBesideTheSongAndDecodesItLittleEndian) {
    dir.file("song.mid.wav", wav_file(samples));
    // Both recordings exist here, so the test also fixes the order: the WAV wins over the AIFF.
    dir.file("song.mid.aiff", aiff_file({9, 9}));
    set_option("auto");
    load_pcm_file(c);
    EXPECT_EQ(fi()->pcm_mode, 1);
    EXPECT_EQ(std::string(fi()->pcm_file_name), song + ".wav");
    EXPECT_TRUE(said("wav filename: " + song + ".wav"));
    EXPECT_TRUE(said("open successed."));
    // Setting the counter by hand does not move the recording: the block still starts at the
    // file's first sample, and three frames take the counter to 103.
    c->playmidi->current_sample = 100;
    std::vector<int32_t> block = render(3);
    for (size_t i = 0; i < samples.size(); i++) EXPECT_EQ(block[i], samples[i] * 16384) << i;
    EXPECT_EQ(c->playmidi->current_sample, 103);
}

TEST_F(PcmFileTest, WithoutAWavTheAiffIsDecodedBigEndian) {
    dir.file("song.mid.aiff", aiff_file(samples));
    set_option("auto");
    load_pcm_file(c);
    // This message comes from the WAV, which is tried first.
    EXPECT_TRUE(said("open failed."));
    EXPECT_EQ(fi()->pcm_mode, 2);
    EXPECT_TRUE(said("aiff header read OK."));
    std::vector<int32_t> block = render(3);
    for (size_t i = 0; i < samples.size(); i++) EXPECT_EQ(block[i], samples[i] * 16384) << i;
}

TEST_F(PcmFileTest, ASeekMovesTheRecordingWithTheSong) {
    std::vector<int16_t> rec(2 * 3000);
    // Each sample holds its own index, so a wrong position is visible in the value: frame 1000
    // must start with 2000 and 2001.
    for (size_t i = 0; i < rec.size(); i++) rec[i] = static_cast<int16_t>(i);
    for (bool aiff : {false, true}) {
        dir.file(aiff ? "song.mid.aiff" : "song.mid.wav", aiff ? aiff_file(rec) : wav_file(rec));
        set_option("auto");
        load_pcm_file(c);
        ASSERT_EQ(fi()->pcm_mode, aiff ? 2 : 1);
        midi_event song_events[] = {{0, ME_NOTEON, 0, 69, 100}, {5000, ME_EOT, 0, 0, 0}};
        playmidi_module* p = c->playmidi;
        p->event_list = p->current_event = song_events;
        render(100);
        // One seek forward from frame 100, then two backward, the last to the very start.
        for (int32_t target : {1000, 400, 0}) {
            skip_to(c, target);
            std::vector<int32_t> block = render(2);
            for (int i = 0; i < 4; i++) EXPECT_EQ(block[i], rec[2 * target + i] * 16384) << aiff << " " << target;
        }
        close_side_file();
        // The WAV has to go before the second round, or "auto" would pick it again instead of the
        // AIFF.
        std::remove((dir.path + "/song.mid.wav").c_str());
    }
}

TEST_F(PcmFileTest, AShortFilePlaysOnAsSilence) {
    dir.file("song.mid.wav", wav_file({100, 200, 300}));  // one frame and a half
    set_option("auto");
    load_pcm_file(c);
    ASSERT_EQ(fi()->pcm_mode, 1);
    std::vector<int32_t> block = render(2048);
    EXPECT_EQ(block[0], 100 * 16384);
    EXPECT_EQ(block[1], 200 * 16384);
    EXPECT_EQ(block[2], 300 * 16384);
    for (size_t i = 3; i < block.size(); i++) ASSERT_EQ(block[i], 0) << i;
    // This block lies wholly past the end of the file, yet it must still be overwritten with
    // zeros.
    block = render(10);
    for (int32_t v : block) EXPECT_EQ(v, 0);
}

TEST_F(PcmFileTest, AnAiffWithoutItsDataChunkPlaysFromWhereTheSearchStopped) {
    // There is no "SSND" to find. The search gives up 100 bytes in, just where the filler ends, so
    // 7 and 8 are the first samples decoded.
    std::string f = std::string(100, 'x') + pcm_bytes({7, 8}, true);
    dir.file("take.aiff", f);
    set_option((dir.path + "/take.aiff").c_str());
    load_pcm_file(c);
    ASSERT_EQ(fi()->pcm_mode, 2);
    EXPECT_FALSE(said("aiff header read OK."));
    std::vector<int32_t> block = render(1);
    EXPECT_EQ(block[0], 7 * 16384);
    EXPECT_EQ(block[1], 8 * 16384);
}

TEST_F(PcmFileTest, NamedFilesAreTakenByTheirEnding) {
    dir.file("take.WAV", wav_file(samples));
    dir.file("take.aif", wav_file(samples));
    struct Case {
        std::string option;
        int mode;
    };
    // The ending is matched without regard to case, ".aif" is not accepted even though the file
    // exists, and a missing file or a bare ending selects nothing.
    for (const Case& k : {Case{dir.path + "/take.WAV", 1}, Case{dir.path + "/take.aif", 0},
                          Case{dir.path + "/missing.wav", 0}, Case{".wav", 0}}) {
        set_option(k.option.c_str());
        load_pcm_file(c);
        EXPECT_EQ(fi()->pcm_mode, k.mode) << k.option;
        if (k.mode == 0) {
            EXPECT_EQ(fi()->pcm_file_name, nullptr) << k.option;
        }
        close_side_file();
    }
}

TEST_F(PcmFileTest, LoadingASongTakesTheSideFileUnlessTheOptionIsNone) {
    smf_track t;
    t.note_on(0, 0, 60, 100).note_off(96, 0, 60).end();
    write_bytes(song, smf_file(0, 96, {t}));
    dir.file("song.mid.wav", wav_file(samples));
    for (const char* opt : {"none", "auto"}) {
        set_option(opt);
        midi_event* events = nullptr;
        int32_t n = 0;
        ASSERT_EQ(play_midi_load_file(c, song.c_str(), &events, &n), RC_NONE);
        EXPECT_EQ(fi()->pcm_mode, std::strcmp(opt, "auto") == 0 ? 1 : 0) << opt;
        std::free(events);
        close_side_file();
    }
    std::remove(song.c_str());
}

TEST_F(PcmFileTest, ASongWithARecordingPlaysTheRecording) {
    std::vector<int16_t> rec(2 * 22050);
    // A ramp from -1000 to 990, which still fits 16 bits once doubled. The recording lasts 22050
    // frames, twice the song, so it cannot run out before the song ends.
    for (size_t i = 0; i < rec.size(); i++) rec[i] = static_cast<int16_t>((i % 200) * 10 - 1000);
    dir.file("song.mid.wav", wav_file(rec));
    set_option("auto");
    load_pcm_file(c);
    ASSERT_EQ(fi()->pcm_mode, 1);
    c->aq->noise_shaping_type = 0;  // samples reach the output exactly
    midi_event song_events[] = {{0, ME_NOTEON, 0, 69, 100}, {11025, ME_NOTEOFF, 0, 69, 0}, {11025, ME_EOT, 0, 0, 0}};
    play_midi(c, song_events, 11025);
    ASSERT_GT(out.size(), 2u * 11025);
    // The recording at twice the synthesizer's scale, not the sine.
    for (size_t i = 0; i < 2 * 11025; i++) ASSERT_EQ(out[i], rec[i] * 2) << i;
}

}  // namespace
