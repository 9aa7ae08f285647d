// The real program reading songs, configurations and patches that are
// gzip-compressed or lie in archives: the WAV it writes is the same, byte
// for byte, as for the plain files.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/archive/archive_test_support.h"
#include "tests/instruments/instrument_fixture.h"
#include "tests/support/smf_writer.h"
#include "tests/support/test_context.h"

using namespace arc_test;

namespace {

class ArchiveProgramTest : public InstrumentTest {
protected:
    // `patch` holds the patch file's bytes, kept for compressing; `cfg` and `song` are paths.
    std::string cfg, song, patch;
    void SetUp() override {
        InstrumentTest::SetUp();
        gus_sample_spec s;
        std::vector<int16_t> sine(200);
        for (int i = 0; i < 200; i++) sine[i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * i / 100.0));
        s.data = le16_data(sine);
        // One cycle is 100 samples, so this rate gives 26163 / 100 = 261.63 Hz, the pitch of
        // middle C (note 60).
        s.rate = 26163;
        s.loop_start = 0;
        // Counted in bytes: 200 samples of 2 bytes. The loop spans two whole cycles, so its end
        // meets its start without a jump.
        s.loop_end = 400;
        s.modes = 0x01 | 0x04 | 0x20 | 0x40;
        std::vector<uint8_t> pat = make_gus_patch({s});
        patch = std::string(pat.begin(), pat.end());
        write_file("sine.pat", pat);
        cfg = config("sine.pat");
        // A few notes on two channels, about a second.
        smf_track t;
        t.program(0, 0, 0).note_on(0, 0, 60, 110).note_on(0, 1, 67, 90).note_off(480, 0, 60);
        // Two steps of 480 ticks at 480 ticks a quarter note are two quarters, one second at the
        // default MIDI tempo. The note on channel 1 sounds through both.
        t.note_on(0, 0, 64, 100).note_off(480, 0, 64).note_off(0, 1, 67).end(0);
        song = dir + "/song.mid";
        write_bytes(song, smf_file(0, 480, {t}));
    }
    // The "dir" line lets the patch be named without its path. A second `name` keeps a variant
    // from overwriting song.cfg.
    std::string config(const std::string& patch_name, const std::string& name = "song.cfg") {
        const std::string text = "dir " + dir + "\nbank 0\n0 " + patch_name + "\n";
        return write_file(name, std::vector<uint8_t>(text.begin(), text.end()));
    }
    // A modification time of 0 keeps the clock out of the compressed bytes.
    std::string gzip_of(const std::string& data) {
        return python("import sys, gzip\nsys.stdout.buffer.write(gzip.compress(sys.stdin.buffer.read(), mtime=0))\n",
                      data);
    }
    // The WAV written for the given arguments (configuration and input).
    std::string render(std::vector<std::string> args, const std::string& out_name) {
        std::string out = dir + "/" + out_name;
        // The output options go in front, so the caller's list still ends with the input.
        args.insert(args.begin(), {"-Ow", "-o", out});
        run_result r = run_melodune(args, {"MELODUNE_NO_START_DELAY=1"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        std::string wav = slurp(out);
        // Half a second of 4-byte frames at 44100 Hz is 88200 bytes, plus a 44-byte header.
        // Without this floor, two empty outputs would compare as equal.
        EXPECT_GT(wav.size(), 44u + 4 * 44100 / 2) << r.out << r.err;
        return wav;
    }
};

}  // namespace

TEST_F(ArchiveProgramTest, GzipSongConfigurationAndPatch) {
    std::string ref = render({"-c", cfg, song}, "ref.wav");
    // The empty write serves to get the path; the next line fills the file.
    std::string gz = write_file("song.mid.gz", std::vector<uint8_t>());
    write_bytes(gz, gzip_of(slurp(song)));
    EXPECT_EQ(render({"-c", cfg, gz}, "gz.wav"), ref);
    // Through a pipe the data themselves tell that they are gzip data.
    EXPECT_EQ(render({"-c", cfg, "cat " + gz + " |"}, "pipe.wav"), ref);

    write_bytes(dir + "/song.cfg.gz", gzip_of(slurp(cfg)));
    write_bytes(dir + "/sine.pat.gz", gzip_of(patch));
    // One layer is compressed at a time: song.cfg.gz still names the plain patch, and this plain
    // configuration names the compressed one.
    std::string gz_patch_cfg = config("sine.pat.gz", "gzpatch.cfg");
    EXPECT_EQ(render({"-c", dir + "/song.cfg.gz", song}, "gzcfg.wav"), ref);
    EXPECT_EQ(render({"-c", gz_patch_cfg, song}, "gzpat.wav"), ref);
}

TEST_F(ArchiveProgramTest, SongsInsideArchives) {
    std::string ref = render({"-c", cfg, song}, "ref.wav");
    std::string other = dir + "/other.mid";
    smf_track t;
    // A different tune, so that picking the wrong member could not reproduce `ref`.
    t.program(0, 0, 0).note_on(0, 0, 72, 100).note_off(960, 0, 72).end(0);
    write_bytes(other, smf_file(0, 480, {t}));
    bool ok = false;
    python("import sys, zipfile, tarfile\n"
           "d = '" + dir + "'\n"
           "with zipfile.ZipFile(d + '/a.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
           "    z.write(d + '/song.mid', 'song.mid')\n"
           "    z.write(d + '/other.mid', 'sub/other.mid')\n"
           "with tarfile.open(d + '/a.tgz', 'w:gz') as t:\n"
           "    t.add(d + '/song.mid', 'song.mid')\n",
           "", &ok);
    // The renders below need both archives, so a Python failure ends the test here.
    ASSERT_TRUE(ok);
    EXPECT_EQ(render({"-c", cfg, dir + "/a.zip#song.mid"}, "zip.wav"), ref);
    EXPECT_EQ(render({"-c", cfg, dir + "/a.tgz#song.mid"}, "tgz.wav"), ref);

    // The archive's name alone plays every member, each under its own name.
    run_result r = run_melodune({"-c", cfg, "-Ol", dir + "/a.zip"}, {"MELODUNE_NO_START_DELAY=1"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Playing " + dir + "/a.zip#song.mid"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Playing " + dir + "/a.zip#sub/other.mid"), std::string::npos) << r.out;
    r = run_melodune({"-c", cfg, "-Ow", dir + "/a.zip"}, {"MELODUNE_NO_START_DELAY=1"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // With no -o, the output is named after the input: "a.zip#song.mid" becomes "a_zip_song.wav",
    // with '.' and '#' turned into '_'. The '/' in "sub/other.mid" changes likewise, so no
    // subdirectory is needed.
    EXPECT_EQ(slurp(dir + "/a_zip_song.wav"), ref) << r.out;
    // No reference was rendered for this member, so the check is just that samples follow the
    // 44-byte header.
    EXPECT_GT(slurp(dir + "/a_zip_sub_other.wav").size(), 44u) << r.out;
}
