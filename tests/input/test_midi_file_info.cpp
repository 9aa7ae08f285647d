// Song information records, titles and the probes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "synth/playmidi.h"
#include "tests/input/message_capture.h"
#include "tests/input/song_test.h"

namespace {

// Exercises the song records and what is built on them: lookup by name, title choice, probing
// files and reading or saving through a cached copy. SetUp registers the file and directory URL
// modules, so songs can be opened by path, and makes a temporary directory for the test. Files
// written through file() are noted in files_, which TearDown uses to empty the directory before
// removing it. Paths that a test creates by other means must be added to files_ too.
class FileInfoTest : public SongTest {
protected:
    void SetUp() override {
        SongTest::SetUp();
        url_add_module(c, &URL_module_file);
        url_add_module(c, &URL_module_dir);
        // mkdtemp overwrites the X characters in place, so the template has to be a writable array
        // and not a string literal.
        char tmpl[] = "/tmp/mdinfoXXXXXX";
        dir_ = mkdtemp(tmpl);
    }
    void TearDown() override {
        // The files go first because rmdir refuses a directory that is not empty. A file the test
        // has already deleted just makes unlink fail, which does no harm here.
        for (const auto& f : files_) unlink(f.c_str());
        rmdir(dir_.c_str());
        SongTest::TearDown();
    }
    std::string file(const std::string& name, const std::string& bytes) {
        std::string path = dir_ + "/" + name;
        write_bytes(path, bytes);
        files_.push_back(path);
        return path;
    }
    std::string dir_;
    std::vector<std::string> files_;
};

}  // namespace

TEST_F(FileInfoTest, RecordsByExactExpandedName) {
    // Set before the first lookup, since a new record takes its drum channels from this default.
    c->playmidi->default_drum_channels = 1u << 9;
    midi_file_info* a = get_midi_file_info(c, "song.mid", 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(get_midi_file_info(c, "song.mid", 1), a);
    EXPECT_EQ(get_midi_file_info(c, "song.mid", 0), a);
    // Names are compared as text after expansion, not as paths, so ./song.mid gets a record of its
    // own. The last argument tells whether a missing record is created (1) or reported as null
    // (0).
    EXPECT_NE(get_midi_file_info(c, "./song.mid", 1), a);
    EXPECT_EQ(get_midi_file_info(c, "other.mid", 0), nullptr);
    EXPECT_EQ(a->format, -1);
    EXPECT_EQ(a->divisions, -1);
    EXPECT_EQ(a->total_samples, -1);
    EXPECT_EQ(a->file_type, IS_OTHER_FILE);
    EXPECT_EQ(a->header_end, -1);
    EXPECT_EQ(a->time_sig_numerator, -1);
    EXPECT_EQ(a->drum_channels, 1u << 9);

    const char* home = std::getenv("HOME");
    // The tilde case needs an absolute home directory to compare with, so it is left out where
    // HOME is unset or relative.
    if (home != nullptr && *home == '/') {
        midi_file_info* t = get_midi_file_info(c, "~/x.mid", 1);
        EXPECT_EQ(get_midi_file_info(c, (std::string(home) + "/x.mid").c_str(), 0), t);
        EXPECT_EQ(std::string(t->file_name), std::string(home) + "/x.mid");
    }
    free_all_midi_file_info(c);
    EXPECT_EQ(c->readmidi->midi_file_info_list, nullptr);
    EXPECT_EQ(c->readmidi->current_file_info, nullptr);
}

TEST_F(FileInfoTest, TitleChoice) {
    midi_file_info* p = new_midi_file_info(c, "t.mid");
    p->format = 1;
    p->first_text = strdup("first");
    EXPECT_STREQ(get_midi_title1(p), "first");
    p->karaoke_title = strdup("kara");
    EXPECT_STREQ(get_midi_title1(p), "kara");
    p->sequence_name = strdup("   ");
    // A sequence name, once set, takes precedence over the karaoke title and the first text even
    // when it is blank: the result is null, with no fallback to the others.
    EXPECT_EQ(get_midi_title1(p), nullptr);  // only spaces
    std::free(p->sequence_name);
    p->sequence_name = strdup("name");
    EXPECT_STREQ(get_midi_title1(p), "name");
    p->format = 2;
    // Formats 2 and -1, the value of a record not yet read, give no title although all three texts
    // are set.
    EXPECT_EQ(get_midi_title1(p), nullptr);
    p->format = -1;
    EXPECT_EQ(get_midi_title1(p), nullptr);
}

TEST_F(FileInfoTest, ProbesReadFilesWithoutPlaying) {
    smf_track t0, t1;
    // The title has spaces at both ends to show that they are trimmed. The system exclusive
    // message starts with 0x43, which the probe stores as the manufacturer id.
    t0.text(0, 0x03, " The Title ").text(0, 0x01, "hello").sysex(0, "\x43\x10\x4c\x00\x00\x7e\x00\xf7").end();
    t1.note_on(0, 0, 60, 1).end();
    // The song is wrapped in a RIFF container, so the title probe has to find the SMF data inside
    // it.
    std::string f1 = file("one.mid", riff_rmid(smf_file(1, 96, {t0, t1})));
    std::string f2 = file("two.mid", smf_file(2, 96, {t0, t1}));
    std::string junk = file("junk.mid", "not a song at all");
    // The probe returns the file's format, here 2, or -1 when the content is not a song.
    EXPECT_EQ(check_midi_file(c, f2.c_str()), 2);
    EXPECT_EQ(check_midi_file(c, junk.c_str()), -1);
    EXPECT_EQ(check_midi_file(c, f2.c_str()), 2);  // answered from the record

    char* title = get_midi_title(c, f1.c_str());
    ASSERT_NE(title, nullptr);
    EXPECT_STREQ(title, "The Title");
    midi_file_info* p = get_midi_file_info(c, f1.c_str(), 0);
    // The sequence name came before the 0x01 text, so it also counts as the first text.
    EXPECT_STREQ(p->first_text, "The Title");
    EXPECT_EQ(p->manufacturer_id, 0x43);
    EXPECT_EQ(p->format, 1);
    EXPECT_EQ(c->readmidi->event_list_head, nullptr);  // no events were made

    // A format 2 file has no title even with a sequence name.
    EXPECT_EQ(get_midi_title(c, (dir_ + "/two.mid").c_str()), nullptr);
}

TEST_F(FileInfoTest, OpenThroughCacheAndSaveAs) {
    std::string song = smf_file(0, 96, {smf_track().note_on(0, 0, 60, 1).end()});
    // The file on disk holds plain text while the cache holds a song; reading MThd below therefore
    // proves that the cached bytes were opened.
    std::string path = file("cached.mid", "this is not what gets opened");
    midi_file_info* p = get_midi_file_info(c, path.c_str(), 1);
    p->file_cache = std::malloc(song.size());
    std::memcpy(p->file_cache, song.data(), song.size());
    p->file_cache_size = static_cast<int32_t>(song.size());
    tf_handle* tf = open_midi_file(c, path.c_str(), 1, 0);
    ASSERT_NE(tf, nullptr);
    char magic[4];
    ASSERT_EQ(tf_read(c, magic, 1, 4, tf), 4);
    EXPECT_EQ(std::memcmp(magic, "MThd", 4), 0);
    close_file(c, tf);

    message_capture cap(c);
    std::string target = dir_ + "/copy.mid";
    // The copy is written by midi_file_save_as and not by file(), so it is listed by hand for
    // TearDown.
    files_.push_back(target);
    EXPECT_EQ(midi_file_save_as(c, path.c_str(), target.c_str()), 0);
    std::ifstream in(target, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), song);
    EXPECT_EQ(cap.count("Save as " + target + "...Done"), 1);

    EXPECT_EQ(midi_file_save_as(c, path.c_str(), (dir_ + "/no/such/dir.mid").c_str()), -1);
    EXPECT_TRUE(cap.contains("no/such/dir.mid: No such file or directory"));
}

// Reading a song by name, as the player does: from the file, then from a
// cached copy that stands in for it under the same name.
TEST_F(FileInfoTest, ReadNamedFile) {
    std::string song = smf_file(0, 480, {smf_track().note_on(0, 0, 60, 1).note_off(480, 0, 60).end()});
    std::string path = file("disk.mid", song);
    int32_t n = 0, total = 0;
    midi_event* ev = read_midi_file_named(c, path.c_str(), &n, &total);
    ASSERT_NE(ev, nullptr);
    // The note lasts 480 ticks, one beat at the default tempo of half a second: 22050 samples at
    // 44100 Hz.
    EXPECT_EQ(total, 22050);
    EXPECT_EQ(ev[n - 1].type, ME_EOT);
    // The caller owns the returned array and frees it, here and after the second read.
    std::free(ev);
    midi_file_info* p = get_midi_file_info(c, path.c_str(), 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->read_done, 1);
    EXPECT_EQ(c->readmidi->current_file_info, p);

    // With the file gone from disk, the second read can succeed only from the cached copy.
    unlink(path.c_str());
    p->file_cache = std::malloc(song.size());
    std::memcpy(p->file_cache, song.data(), song.size());
    p->file_cache_size = static_cast<int32_t>(song.size());
    // A different name is left in the shared buffer to show that the record is chosen by the path
    // argument: p becomes current again, and no record appears for elsewhere.mid.
    std::strcpy(c->common->open_file_name, "elsewhere.mid");
    ev = read_midi_file_named(c, path.c_str(), &n, &total);
    ASSERT_NE(ev, nullptr);
    std::free(ev);
    EXPECT_EQ(c->readmidi->current_file_info, p);
    EXPECT_EQ(get_midi_file_info(c, "elsewhere.mid", 0), nullptr);

    // With neither a file nor a cached copy, the read returns null.
    EXPECT_EQ(read_midi_file_named(c, (dir_ + "/missing.mid").c_str(), &n, &total), nullptr);
}
