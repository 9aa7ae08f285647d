// The module-to-MIDI-file conversion: names, the settings file, and the
// exact bytes of small conversions.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "input/midi_file_info.h"
#include "input/readmidi.h"
#include "instruments/instrum.h"
#include "instruments/instrument.h"
#include "output/output.h"
#include "core/tables.h"
#include "tests/input/message_capture.h"
#include "tests/support/smf_writer.h"
#include "tests/support/test_context.h"
#include "tracker/m2m/freq.h"
#include "tracker/m2m/m2m.h"
#include "tracker/mod.h"
#include "tracker/mloader.h"
#include "tracker/mod2midi.h"

namespace {

// Feeds short event lists to the converter inside a temporary directory and compares the MIDI
// file, the settings file and the messages with what is expected. The fixture prepares the play
// mode, the frequency table and the song's file info. A test then installs samples, may write a
// settings file, and calls convert, which returns the file written. Expected files are put
// together from bytes and smf1, and both sides go through hex so that a mismatch can be read.
// Samples and settings must be in place before convert, since it reads both.
std::string hex(const std::string& s) {
    std::string out;
    char b[4];
    for (unsigned char ch : s) {
        std::snprintf(b, sizeof b, "%02X ", ch);
        out += b;
    }
    if (!out.empty()) out.pop_back();
    return out;
}

class M2mTest : public ContextTest {
protected:
    void SetUp() override {
        ContextTest::SetUp();
        // mkdtemp writes the chosen name into its argument, so this must be a modifiable array.
        char tmpl[] = "/tmp/mdm2mXXXXXX";
        dir = mkdtemp(tmpl);
        // A copy, so that tests can set the output name without touching the shared play mode.
        mode_ = modmidi_play_mode;
        saved_ = c->output->play_mode;
        c->output->play_mode = &mode_;
        init_freq_table(c);
        readmidi_read_init(c);
        // The extra dot matters: dots inside the base name become underscores, which is why
        // settings and convert use my_song.m2m and my_song.mid.
        song = dir + "/my.song.mod";
        c->readmidi->current_file_info = get_midi_file_info(c, song.c_str(), 1);
        c->readmidi->current_file_info->divisions = 24;
    }
    void TearDown() override {
        free_special_patch(c, -1);
        // mode_ goes away with the fixture, so the context must not keep pointing at it.
        c->output->play_mode = saved_;
        std::string cmd = "rm -rf '" + dir + "'";
        // The status is taken and ignored: a directory left behind does not fail a test.
        if (std::system(cmd.c_str()) != 0) {
        }
        ContextTest::TearDown();
    }
    // Installs samples 1..n as special patches (looping unless told).
    void samples(int n, bool looping = true, uint32_t frames = 8287) {
        std::vector<uni_sample> s(static_cast<size_t>(n));
        for (uni_sample& u : s) {
            u.length = frames;
            u.data = static_cast<int16_t*>(std::calloc(frames + 20, sizeof(int16_t)));
            u.flags = smpf_16bit | smpf_signed | (looping ? smpf_loop : 0);
            u.loop_end = looping ? frames : 0;
            u.panning = 128;
        }
        load_module_samples(c, s.data(), n, 1);
    }
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // convert runs. With a file present, the converter uses it instead of creating one from its
    // analysis.
    void settings(const std::string& text) { std::ofstream(dir + "/my_song.m2m") << text; }
    // Takes the events by value so that it can append the end event, at the time of the last one
    // or at 0 for an empty list. It reads back my_song.mid whatever mode_.name says, so tests that
    // choose another output have to read that file themselves.
    std::string convert(std::vector<midi_event> ev) {
        ev.push_back({ev.empty() ? 0 : ev.back().time, ME_EOT, 0, 0, 0});
        convert_mod_to_midi_file(c, ev.data());
        return slurp(dir + "/my_song.mid");
    }
    std::string dir, song;
    play_mode mode_{};
    play_mode* saved_ = nullptr;
};

// The header and one track around the given track bytes.
std::string smf1(const std::vector<std::string>& tracks) {
    std::string s = smf_header(1, static_cast<int>(tracks.size()), 480);
    for (const std::string& t : tracks) s += smf_chunk("MTrk", t + std::string("\x00\xFF\x2F\x00", 4));
    return s;
}

std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int x : b) s.push_back(static_cast<char>(x));
    return s;
}

TEST_F(M2mTest, Names) {
    struct tcase {
        const char* song;
        const char* midi;
        const char* cfg;
    } cases[] = {
        {"/music/my.song.mod", "/music/my_song.mid", "/music/my_song.m2m"},
        {"plain", "plain.mid", "plain.m2m"},
        {"/a.dir/x.mod", "/a.dir/x.mid", "/a.dir/x.m2m"},
        {"/d/songs.zip#in/tune.mod", "/d/songs_zip_in_tune.mid", "/d/songs_zip_in_tune.m2m"},
    };
    for (const tcase& t : cases) {
        // Only the last dot of the file name starts the extension. Dots in directories stay, while
        // an archive's "#" and the path inside it are flattened: songs.zip#in/tune becomes
        // songs_zip_in_tune.
        auto_names(c, t.song);
        EXPECT_STREQ(c->m2m->midi_name, t.midi) << t.song;
        EXPECT_STREQ(c->m2m->cfg_name, t.cfg) << t.song;
        EXPECT_STREQ(c->m2m->output_name, t.midi) << t.song;
    }
}

TEST_F(M2mTest, SettingsLines) {
    samples(1);
    initialize_m2m_stuff(c);
    m2m_module* m = c->m2m;
    // The result is 1 for a line applied, 0 for a comment and -1 for a bad line. Here 8/35 is bank
    // and program, and the star marks a drum.
    EXPECT_EQ(apply_m2m_cfg_line(c, "12 8/35* 0 0 100\n", 1), 1);
    EXPECT_TRUE(m->sample_drum[12]);
    EXPECT_EQ(m->sample_program[12], 35);
    EXPECT_EQ(m->sample_bank[12], 8);
    // The "m1" after the program is stored as chord 4, where -1 means no chord. The "!" before the
    // fine tuning keeps the number in the file but leaves it unapplied, so 0 is stored.
    EXPECT_EQ(apply_m2m_cfg_line(c, "4 25m1 -12 !0.25 80\n", 2), 1);
    EXPECT_EQ(m->sample_program[4], 25);
    EXPECT_EQ(m->sample_chord[4], 4);
    EXPECT_EQ(m->sample_transpose[4], -12);
    EXPECT_EQ(m->sample_fine_tune[4], 0);
    EXPECT_EQ(m->sample_volume[4], 80);
    EXPECT_EQ(apply_m2m_cfg_line(c, "7 0! 0 0 100\n", 3), 1);
    EXPECT_TRUE(m->sample_silent[7]);
    // The bank loses its sign, and program 200 is held at 127 rather than masked to 72. Half a
    // semitone is 0.5 x 8191 / 24 = 170.6, cut to 170.
    EXPECT_EQ(apply_m2m_cfg_line(c, "5 -9/200 3 0.5 100\n", 4), 1);
    EXPECT_EQ(m->sample_bank[5], 9);
    EXPECT_EQ(m->sample_program[5], 127) << "programs stay in seven bits";
    EXPECT_EQ(m->sample_fine_tune[5], static_cast<int>(0.5 * (8191.0f / 24)));
    // A program field over 19 characters is cut there: the chord letter
    // past the cut is not read, and the fields after it stay themselves.
    EXPECT_EQ(apply_m2m_cfg_line(c, "6 40xxxxxxxxxxxxxxxxxM 2 0 90\n", 6), 1);
    EXPECT_EQ(m->sample_program[6], 40);
    EXPECT_EQ(m->sample_chord[6], -1);
    EXPECT_EQ(m->sample_transpose[6], 2);
    EXPECT_EQ(m->sample_volume[6], 90);
    EXPECT_EQ(apply_m2m_cfg_line(c, "# comment\n", 5), 0);
    EXPECT_EQ(m->sample_program[255], 127) << "the default of sample 255";

    message_capture msgs(c);
    // In turn: a sample number past 255, a bad chord digit, a transpose out of range, missing
    // fields, a negative volume, a sample that is no number, and a volume too large to convert.
    // They are numbered 10 to 16. Several name sample 3 with program 1, so its default of 3 shows
    // that nothing was applied.
    const char* bad[] = {"300 1 0 0 100\n", "3 1M7 0 0 100\n", "3 1 500 0 100\n", "3 1 0\n", "3 1 0 0 -5\n",
                         "x3 1 0 0 100\n", "3 1 0 0 99999999999999999999\n"};
    int line = 10;
    for (const char* b : bad) EXPECT_EQ(apply_m2m_cfg_line(c, b, line++), -1) << b;
    EXPECT_TRUE(msgs.contains("line 10"));
    EXPECT_TRUE(msgs.contains("line 16"));
    EXPECT_EQ(m->sample_program[3], 3) << "a bad line changes nothing";
}

TEST_F(M2mTest, SettingsFileIsWrittenOnceFromTheAnalysis) {
    samples(3);
    // Takes sample 2 away, so the written file must have a comment in its place and still number
    // the next sample 3.
    free_special_patch(c, 2);
    initialize_m2m_stuff(c);
    read_m2m_cfg_file(c);
    std::string text = slurp(dir + "/my_song.m2m");
    EXPECT_EQ(text.rfind("# Sample\tProgram\t\tTranspose\tFineTuning\t%Volume\n\n1\t\t1\t\t", 0), 0u) << text;
    EXPECT_NE(text.find("\n# 2 unused\n3\t\t3\t\t"), std::string::npos) << text;
    // An existing file is never written over.
    EXPECT_EQ(create_m2m_cfg_file(c, (dir + "/my_song.m2m").c_str()), 0);
    EXPECT_EQ(slurp(dir + "/my_song.m2m"), text);
}

// Stands in for the frequency estimate and returns no usable number: NaN for a sample whose rate
// is 1, infinity for others. The test sets sample 1's rate to 1 to get both.
double no_frequency(mldn_struct*, sample* sp, int*) {
    return sp->sample_rate == 1 ? std::nan("") : HUGE_VAL;
}

TEST_F(M2mTest, AnEstimateThatIsNoFrequencyGetsTheDefault) {
    samples(2);
    c->instrum->special_patches[1]->samples[0].sample_rate = 1;
    auto* saved = c->freq->freq_fourier;
    c->freq->freq_fourier = no_frequency;
    message_capture msgs(c);
    initialize_m2m_stuff(c);
    read_m2m_cfg_file(c);
    c->freq->freq_fourier = saved;
    // 260 Hz is pitch 60, 24 semitones above the samples' own key.
    EXPECT_TRUE(msgs.contains("Sample   1 Freq   260.0000 Pitch  60 Transpose   24"));
    EXPECT_TRUE(msgs.contains("Sample   2 Freq   260.0000 Pitch  60 Transpose   24"));
    std::string text = slurp(dir + "/my_song.m2m");
    // 260 Hz lies about 0.108 semitones under pitch 60, hence the -0.10. The "!" leaves it
    // unapplied when the file is read.
    EXPECT_NE(text.find("\n1\t\t1\t\t24\t\t!-0.10"), std::string::npos) << text;
    EXPECT_NE(text.find("\n2\t\t2\t\t24\t\t!-0.10"), std::string::npos) << text;
}

TEST_F(M2mTest, ANoteWithItsProgramAndVolume) {
    samples(1);
    settings("1 5 0 0 100\n");
    // Event times count sample frames, 44100 to the second. The delta of 960 ticks is written in
    // seven-bit groups as 87 40, since 7 x 128 + 64 = 960.
    std::string got = convert({{0, ME_SET_PATCH, 0, 1, 0},
                               {0, ME_EXPRESSION, 0, 127, 0},
                               {0, ME_NOTEON, 0, 36, 127},
                               {44100, ME_NOTEOFF, 0, 36, 63}});
    // One second at 120 beats a minute is 960 ticks of 480 a quarter.
    std::string t0 = bytes({0x00, 0xFF, 0x21, 0x01, 0x00,            // port 0
                            0x00, 0xC0, 0x05,                        // program 5
                            0x00, 0xB0, 0x0B, 0x7F, 0x00, 0xB0, 0x07, 0x7F,  // volume pair of 127
                            0x00, 0x90, 0x24, 0x7F,                  // the note
                            0x87, 0x40, 0x80, 0x24, 0x3F});          // 960 ticks later, off
    EXPECT_EQ(hex(got), hex(smf1({t0})));
}

TEST_F(M2mTest, ChordsDrumsAndRefugees) {
    samples(2);
    // Sample 1 becomes a major chord, two semitones up at half volume; sample 2 becomes drum key
    // 35. A drum note ignores the key played, 50 here, and takes its velocity from the voice's
    // expression, 100. Drums own channel 9, so the melodic note of voice 9 has to move elsewhere.
    settings("1 5M 2 0 50\n2 8/35* 0 0 100\n");
    std::string got = convert({{0, ME_SET_PATCH, 0, 1, 0},
                               {0, ME_EXPRESSION, 0, 127, 0},
                               {0, ME_NOTEON, 0, 36, 127},
                               {0, ME_SET_PATCH, 1, 2, 0},
                               {0, ME_EXPRESSION, 1, 100, 0},
                               {0, ME_NOTEON, 1, 50, 127},
                               {0, ME_SET_PATCH, 9, 1, 0},
                               {0, ME_NOTEON, 9, 40, 127},
                               {22050, ME_NOTEOFF, 0, 36, 63},
                               {22050, ME_NOTEOFF, 1, 50, 63},
                               {22050, ME_NOTEOFF, 9, 40, 63}});
    // Sample 1 at half volume: the pair of linear volume 64 (85, 126); a
    // C major chord on 38 (36 + 2).
    std::string t0 = bytes({0x00, 0xFF, 0x21, 0x01, 0x00, 0x00, 0xC0, 0x05, 0x00, 0xB0, 0x0B, 0x55, 0x00, 0xB0, 0x07, 0x7E,
                            0x00, 0x90, 0x26, 0x7F, 0x00, 0x90, 0x2A, 0x7F, 0x00, 0x90, 0x2D, 0x7F,
                            0x83, 0x60, 0x80, 0x26, 0x3F, 0x00, 0x80, 0x2A, 0x3F, 0x00, 0x80, 0x2D, 0x3F});
    // The drum track: its set-up, drum set 8, key 35 at velocity 100.
    std::string t9 = bytes({0x00, 0xFF, 0x21, 0x01, 0x00, 0x00, 0xC9, 0x00, 0x00, 0xB9, 0x07, 0x7F, 0x00, 0xB9, 0x0B, 0x7F,
                            0x00, 0xB9, 0x0A, 0x40, 0x00, 0xC9, 0x08, 0x00, 0x99, 0x23, 0x64,
                            0x83, 0x60, 0x89, 0x23, 0x3F});
    // Voice 9's melodic note goes to the first free track, 1, with sample
    // 1's program and chord; no expression was set on it, and the track's
    // volume is 0 already, so no volume pair comes first.
    std::string t1 = bytes({0x00, 0xFF, 0x21, 0x01, 0x00, 0x00, 0xC1, 0x05,
                            0x00, 0x91, 0x2A, 0x7F, 0x00, 0x91, 0x2E, 0x7F, 0x00, 0x91, 0x31, 0x7F,
                            0x83, 0x60, 0x81, 0x2A, 0x3F, 0x00, 0x81, 0x2E, 0x3F, 0x00, 0x81, 0x31, 0x3F});
    EXPECT_EQ(hex(got), hex(smf1({t0, t1, t9})));
    EXPECT_EQ(c->m2m->refugee_track, 1);
}

TEST_F(M2mTest, TempoAndEarlyEnds) {
    samples(1, false, 8287);
    settings("1 0 0 0 100\n");
    // An unlooped second of sample at its own rate, held for two: it ends
    // after one, and the module's own note-off is not written again.
    std::string got = convert({{0, ME_TEMPO, 0x20, 0x07, 0xA1},
                               {0, ME_SET_PATCH, 0, 1, 0},
                               {0, ME_NOTEON, 0, 36, 127},
                               {88200, ME_NOTEOFF, 0, 36, 63}});
    std::string t0 = bytes({0x00, 0xFF, 0x21, 0x01, 0x00, 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,
                            0x00, 0x90, 0x24, 0x7F, 0x87, 0x40, 0x80, 0x24, 0x7F});
    EXPECT_EQ(hex(got), hex(smf1({t0})));
    EXPECT_EQ(c->m2m->notes_killed, 1);
}

TEST_F(M2mTest, ASlideBeyondTheBendRangeMovesTheNote) {
    samples(1);
    settings("1 0 0 0 100\n");
    // 2304 module steps of 128 semitones are 12288 steps of 24: three
    // octaves up, 13 semitones more than the written range holds.
    const int w = 8192 + 2304;
    std::string got = convert({{0, ME_SET_PATCH, 0, 1, 0},
                               {0, ME_NOTEON, 0, 36, 127},
                               {22050, ME_PITCHWHEEL, 0, w & 127, w >> 7},
                               {44100, ME_NOTEOFF, 0, 36, 63}});
    // Unmoved, the bend would be 12288 + 8192 = 20480, past the 14-bit limit of 16383. Raising the
    // note by 13 semitones takes off 13 x 8191 / 24 = 4436 steps and leaves 16044. The note-on
    // comes before the slide but already carries key 49, so the converter has to know the slide
    // before it writes the note. Three octaves count as over two but not over four.
    const int v = 12288 - 4436 + 8192;
    std::string t0 = bytes({0x00, 0xFF, 0x21, 0x01, 0x00, 0x00, 0x90, 36 + 13, 0x7F, 0x83, 0x60, 0xE0, v & 127, v >> 7,
                            0x83, 0x60, 0x80, 36 + 13, 0x3F});
    EXPECT_EQ(hex(got), hex(smf1({t0})));
    EXPECT_EQ(c->m2m->slides_over_2_octaves, 1);
    EXPECT_EQ(c->m2m->slides_over_4_octaves, 0);
}

TEST_F(M2mTest, FineTuningMovesEveryBendOfTheSample) {
    samples(1);
    // Half a semitone: trunc(0.5 x 8191 / 24) = 170 steps.
    settings("1 0 0 0.5 100\n");
    // The wheel event is the centre, 64 x 128 = 8192, so the bend written shows the tuning alone.
    std::string got = convert({{0, ME_SET_PATCH, 0, 1, 0},
                               {0, ME_NOTEON, 0, 36, 127},
                               {0, ME_PITCHWHEEL, 0, 0, 64},
                               {22050, ME_NOTEOFF, 0, 36, 63}});
    const int v = 8192 + 170;
    std::string t0 = bytes({0x00, 0xFF, 0x21, 0x01, 0x00, 0x00, 0x90, 0x24, 0x7F, 0x00, 0xE0, v & 127, v >> 7,
                            0x83, 0x60, 0x80, 0x24, 0x3F});
    EXPECT_EQ(hex(got), hex(smf1({t0})));
}

TEST_F(M2mTest, NothingToConvertAndOutputsThatCannotBe) {
    message_capture msgs(c);
    // No samples are installed yet, and that is what makes the converter give up.
    convert({{0, ME_NOTEON, 0, 36, 127}});
    EXPECT_TRUE(msgs.contains("Aborting!  This doesn't look like a MOD file!"));
    EXPECT_EQ(access((dir + "/my_song.mid").c_str(), F_OK), -1);

    // Voices that never play a note: a header and no tracks.
    samples(1);
    settings("1 0 0 0 100\n");
    EXPECT_EQ(hex(convert({{0, ME_SET_PATCH, 0, 1, 0}, {0, ME_PAN, 0, 64, 0}})), hex(smf1({})));

    // The module itself is never the output.
    std::ofstream(song) << "module bytes";
    mode_.name = const_cast<char*>(song.c_str());
    convert({{0, ME_SET_PATCH, 0, 1, 0}, {0, ME_NOTEON, 0, 36, 127}});
    EXPECT_EQ(slurp(song), "module bytes");
    EXPECT_TRUE(msgs.contains("output file is the song itself; not overwritten"));
    // Nor the archive that holds it.
    const std::string archive = dir + "/songs.zip";
    std::ofstream(archive) << "archive bytes";
    c->readmidi->current_file_info = get_midi_file_info(c, (archive + "#in/tune.mod").c_str(), 1);
    mode_.name = const_cast<char*>(archive.c_str());
    // Without this the message from the first refusal would satisfy the check below.
    msgs.clear();
    convert({{0, ME_SET_PATCH, 0, 1, 0}, {0, ME_NOTEON, 0, 36, 127}});
    EXPECT_EQ(slurp(archive), "archive bytes");
    EXPECT_TRUE(msgs.contains("output file is the song itself; not overwritten"));

    // Standard input and a command have no name to put the files next to:
    // without -o nothing is written, with it the settings go beside the
    // MIDI file.
    for (const char* input : {"-", "zcat tune.mod.gz|"}) {
        msgs.clear();
        mode_.name = nullptr;
        c->readmidi->current_file_info = get_midi_file_info(c, input, 1);
        convert({{0, ME_SET_PATCH, 0, 1, 0}, {0, ME_NOTEON, 0, 36, 127}});
        EXPECT_TRUE(msgs.contains("needs -o")) << input;
        const std::string out = dir + "/piped.mid";
        mode_.name = const_cast<char*>(out.c_str());
        convert({{0, ME_SET_PATCH, 0, 1, 0}, {0, ME_NOTEON, 0, 36, 127}});
        EXPECT_EQ(slurp(out).compare(0, 4, "MThd"), 0) << input;
        EXPECT_EQ(access((dir + "/piped.m2m").c_str(), R_OK), 0) << input;
        // Both files go before the next input, so that its checks cannot pass on leftovers.
        unlink(out.c_str());
        unlink((dir + "/piped.m2m").c_str());
    }
}

// Where nothing can be written, each step says so and the conversion goes
// on with what the analysis found, up to the MIDI file itself.
TEST_F(M2mTest, ADirectoryThatCannotBeWrittenIsToldAtEachStep) {
    samples(1);
    // The directory "gone" is never created, so each attempt to open a file in it fails.
    const std::string base = dir + "/gone/x";
    c->readmidi->current_file_info = get_midi_file_info(c, (base + ".mod").c_str(), 1);
    message_capture msgs(c);
    convert({{0, ME_SET_PATCH, 0, 1, 0}, {0, ME_NOTEON, 0, 36, 127}});
    const std::string cfg = base + ".m2m";
    for (const std::string& said : {"Output " + base + ".mid",
                                    "Couldn't open '" + cfg + "' cfg file.  Creating " + cfg + " ...",
                                    "Could not open cfg file " + cfg + " for writing",
                                    std::string("Couldn't open mod cfg file!  Proceeding without it."),
                                    "Uh oh, can't open '" + base + ".mid' output file.  Bombing out..."}) {
        // Whole texts are compared and counted, so a step that reports twice fails as surely as
        // one that stays silent.
        int n = 0;
        for (const captured_message& m : msgs.messages()) {
            if (m.text != said) continue;
            n++;
            EXPECT_EQ(m.type, msg_info) << said;
            EXPECT_EQ(m.level, level_essential) << said;
        }
        EXPECT_EQ(n, 1) << said;
    }
    EXPECT_FALSE(msgs.contains("Number of tracks actually used")) << "no summary without a file";
}

}  // namespace
