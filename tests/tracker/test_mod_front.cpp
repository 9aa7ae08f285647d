// The tracker front end: module names, modules read as songs, titles, and
// the 'M' play mode.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "input/midi_file_info.h"
#include "instruments/instrum.h"
#include "output/output.h"
#include "tests/input/message_capture.h"
#include "tests/input/song_test.h"
#include "tests/support/module_writer.h"
#include "tracker/mod.h"

namespace {

// These tests drive the tracker front end from file name to song. Most build a small file in
// memory, pass it with a chosen name to read_song, and then check the returned events, the shared
// context c and the captured messages. Together they show that the name alone picks a module type,
// while the bytes decide whether the file is read as a module or as MIDI. Reading a module leaves
// patches in c, so teardown releases them before the base class finishes.
class ModFrontTest : public SongTest {
protected:
    void TearDown() override {
        free_special_patch(c, -1);
        SongTest::TearDown();
    }
};

// One pattern with two notes on one sample: row 0 of channel 0 at period 428, and row 16 of
// channel 1 an octave higher at 214, where effect C sets the volume to 32 of 64. Tests rely on the
// title and on there being exactly two notes.
mod_file small_mod() {
    mod_file f;
    f.title = "front";
    f.orders = {0};
    f.samples.push_back({"s", ramp_data(200)});
    f.cell(0, 0, 0) = {428, 1, 0, 0};
    f.cell(0, 16, 1) = {214, 1, 0xC, 32};
    return f;
}

// Case is ignored and a trailing .gz is looked through, so x.mod.gz gives 701. A bare ".mod" has
// no stem and gives 0, as does a null name.
TEST_F(ModFrontTest, ModuleNames) {
    struct tcase {
        const char* name;
        int type;
    } cases[] = {
        {"SONG.XM", 705}, {"tune.it.gz", 705}, {"a.S3M", 705}, {"x.mod.gz", 701}, {"x.MOD", 701},
        {"x.uni", 705},   {"x.mid", 0},        {".mod", 0},    {"mod", 0},        {"x.mod.txt", 0},
    };
    for (const tcase& t : cases) EXPECT_EQ(get_module_type(c, t.name), t.type) << t.name;
    EXPECT_EQ(get_module_type(c, nullptr), 0);
}

TEST_F(ModFrontTest, AModuleIsReadAsASong) {
    song s = read_song(small_mod().bytes(), "front.mod");
    ASSERT_TRUE(s.ok);
    midi_file_info* fi = c->readmidi->current_file_info;
    ASSERT_NE(fi, nullptr);
    EXPECT_EQ(fi->file_type, 701);
    EXPECT_EQ(fi->divisions, 24);
    int ons = 0;
    for (const midi_event& e : s.events) ons += e.type == ME_NOTEON;
    EXPECT_EQ(ons, 2);
    // 64 rows of 6 ticks at 0.02 s, the ring-out of 100 ticks.
    EXPECT_NEAR(s.total / 44100.0, (64 * 6 + 103) * 0.02, 0.1);
    // Patches are indexed by sample number from 1, so the single sample lands in slot 1.
    ASSERT_NE(c->instrum->special_patches[1], nullptr);
}

TEST_F(ModFrontTest, AMidiFileWithAModuleNameIsReadAsMidi) {
    smf_track t;
    t.note_on(0, 0, 60, 100).note_off(96, 0, 60).end();
    song s = read_song(smf_file(0, 96, {t}), "fake.mod");
    ASSERT_TRUE(s.ok);
    EXPECT_NE(c->readmidi->current_file_info->file_type, 701);
    int ons = 0;
    for (const midi_event& e : s.events) ons += e.type == ME_NOTEON;
    EXPECT_EQ(ons, 1);
}

// A module that its loader knows and refuses is not tried as MIDI: the
// loader's reason is the message, and no song comes back.
TEST_F(ModFrontTest, ARefusedModuleGivesItsLoadersReason) {
    mod_file f = small_mod();
    f.song_length = 0;  // an order list of no positions
    message_capture cap(c);
    song s = read_song(f.bytes(), "empty.mod");
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(cap.count("empty.mod: Module format not recognized"), 1);
    EXPECT_FALSE(cap.contains("Not a MIDI file!"));
    for (const captured_message& m : cap.messages()) {
        // Other messages may have other types; the count above already proves this one exists.
        if (m.text.find("not recognized") != std::string::npos) {
            EXPECT_EQ(m.type, msg_error);
        }
    }

    // Nothing any loader knows: the song reader tries the other formats.
    cap.clear();
    EXPECT_FALSE(read_song(std::string(2000, 'x'), "noise.mod").ok);
    EXPECT_EQ(cap.count("noise.mod: Not a MIDI file!"), 1);
    // Holds only because the capture was cleared after the refused module.
    EXPECT_FALSE(cap.contains("not recognized"));
}

TEST_F(ModFrontTest, TitleOfAModule) {
    url_add_module(c, &URL_module_file);
    std::string path = std::string(testing::TempDir()) + "title_probe.mod";
    ASSERT_TRUE(write_bytes(path, small_mod().bytes()));
    char* t = get_midi_title(c, path.c_str());
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, "front");
    std::remove(path.c_str());
}

TEST_F(ModFrontTest, ConversionPlayModeTakesEverything) {
    // A reference to the global itself, so the fd checks follow its state from open (0) to close
    // (-1).
    play_mode& pm = modmidi_play_mode;
    EXPECT_EQ(pm.id_character, 'M');
    EXPECT_STREQ(pm.id_name, "MOD -> MIDI file conversion");
    EXPECT_EQ(pm.rate, 44100);
    EXPECT_EQ(pm.encoding, 0x06);
    EXPECT_EQ(pm.flag, 0x01);
    EXPECT_EQ(pm.open_output(c), 0);
    EXPECT_EQ(pm.fd, 0);
    char buf[16] = {};
    // Returning the full length reports every byte as accepted.
    EXPECT_EQ(pm.output_data(c, buf, 16), 16);
    EXPECT_EQ(pm.acntl(c, req_discard, nullptr), 0);
    EXPECT_EQ(pm.acntl(c, req_flush, nullptr), -1);
    EXPECT_EQ(pm.acntl(c, req_midi_event, nullptr), -1);
    pm.close_output(c);
    EXPECT_EQ(pm.fd, -1);
}

}  // namespace
