// `melodune -OM` through the real binary: the MIDI file and the settings
// file next to the module, the settings read back on the next run, the
// file read by our own SMF reader and by an independent parser (Python's
// mido); and every real MOD converts into a MIDI file that plays as long as
// the module.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/input/song_test.h"
#include "tests/support/module_writer.h"
#include "tests/support/smf_writer.h"
#include "tests/tracker/real_modules.h"

namespace {

// mkdtemp fills in the X's of the writable local array and returns a pointer into it; the
// std::string return type copies the path before the array goes out of scope. Every test that
// calls this removes its own directory with rm -rf at its end.
std::string temp_dir() {
    char tmpl[] = "/tmp/mdm2mbinXXXXXX";
    return mkdtemp(tmpl);
}

// The stream is a temporary, so the file is flushed and closed by the end of that statement,
// before the path is handed to a run. Calling this again for the same directory just writes the
// same blank line over it.
std::string empty_cfg(const std::string& dir) {
    std::string p = dir + "/empty.cfg";
    std::ofstream(p) << "\n";
    return p;
}

// A Python that has mido, or none.
std::string mido_python() {
    // The echo runs only when the import succeeds, so a missing interpreter and an interpreter
    // without mido both fail the comparison and the next candidate is tried.
    for (const char* py : {"python3", "/usr/bin/python3"})
        if (run_command(std::string(py) + " -c 'import mido' 2>/dev/null && echo yes") == "yes") return py;
    return "";
}

// The loop variable is unsigned so that a byte of 0x80 or more prints as two digits instead of
// being sign-extended. Each step fills the four bytes of b exactly: two digits, a blank and the
// terminator. It turns binary output into text that a failed comparison can show.
std::string hex_of(const std::string& s) {
    std::string out;
    char b[4];
    for (unsigned char ch : s) {
        std::snprintf(b, sizeof b, "%02X ", ch);
        out += b;
    }
    return out;
}

// Cells are addressed as pattern, row, channel. The looped sample 1 starts on row 0 of channel 0
// and sample 2 on row 8 of channel 1, one note each, so a conversion with default settings uses
// two tracks and silencing one sample leaves one.
mod_file two_sample_mod() {
    mod_file f;
    f.title = "convert me";
    f.orders = {0};
    mod_sample a{"lead", std::vector<int8_t>(2000)};
    // One sine cycle takes 40 frames, so the loop of 1000 frames holds 25 whole cycles and joins
    // without a step. The peak of 90 stays inside the range of int8_t.
    for (size_t i = 0; i < a.data.size(); i++) a.data[i] = static_cast<int8_t>(90 * std::sin(2 * M_PI * i / 40.0));
    a.loop_start = 0;
    a.loop_length = 1000;
    mod_sample b{"hit", ramp_data(600)};
    f.samples = {a, b};
    f.cell(0, 0, 0) = {428, 1, 0, 0};
    f.cell(0, 8, 1) = {428, 2, 0, 0};
    // Effect C with 0 sets the volume to nothing. Sample 1 loops, so without this row its note
    // would have no end of its own inside the pattern.
    f.cell(0, 16, 0) = {0, 0, 0xC, 0};
    return f;
}

TEST(M2mBinary, ConvertsNextToTheModuleAndReadsItsSettings) {
    const std::string dir = temp_dir();
    const std::string mod = dir + "/song.mod";
    ASSERT_TRUE(write_bytes(mod, two_sample_mod().bytes()));
    run_result r = run_melodune({"-c", empty_cfg(dir), "-OM", mod}, {"MELODUNE_NO_START_DELAY=1"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string mid = slurp(dir + "/song.mid"), cfg = slurp(dir + "/song.m2m");
    ASSERT_FALSE(mid.empty()) << r.out << r.err;
    ASSERT_FALSE(cfg.empty());
    EXPECT_EQ(mid.compare(0, 4, "MThd"), 0);
    EXPECT_NE(r.out.find("Number of tracks actually used: 2"), std::string::npos) << r.out;

    // An edited settings file changes the next conversion: sample 2 is
    // silenced, sample 1 plays program 40.
    std::ofstream(dir + "/song.m2m") << "1 40 0 0 100\n2 0! 0 0 100\n";
    // This run has to take the file just written as it stands. Both the track count and the
    // program number below depend on the edited values.
    r = run_melodune({"-c", empty_cfg(dir), "-OM", mod}, {"MELODUNE_NO_START_DELAY=1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Number of tracks actually used: 1"), std::string::npos) << r.out;
    const std::string edited = slurp(dir + "/song.mid");
    // 0xC0 is the MIDI status byte for a program change on the first channel and 0x28 is 40.
    EXPECT_NE(edited.find(std::string("\xC0\x28", 2)), std::string::npos) << "program 40 on channel 1";

    // -o names the MIDI file; the settings stay next to the module.
    r = run_melodune({"-c", empty_cfg(dir), "-OM", "-o", dir + "/other.mid", mod}, {"MELODUNE_NO_START_DELAY=1"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Equality with the edited conversion also proves where the settings came from: default
    // settings would have brought back the second track.
    EXPECT_EQ(slurp(dir + "/other.mid"), edited);

    const std::string py = mido_python();
    if (!py.empty()) {
        // song.mid still holds the second run's result, because the third run wrote to other.mid.
        // A note_on with velocity 0 counts as a note off in MIDI, so the sum leaves those out.
        std::string got = run_command(py + " -c \"import mido; m = mido.MidiFile('" + dir +
                                      "/song.mid'); print(m.type, m.ticks_per_beat, len(m.tracks), "
                                      "sum(1 for t in m.tracks for e in t if e.type == 'note_on' and e.velocity))\"");
        // Expected are format 1, 480 ticks to a quarter note, one track and one sounding note, the
        // single note of sample 1.
        EXPECT_EQ(got, "1 480 1 1") << got;
    } else {
        std::printf("python3-mido is not installed: the independent read-back is skipped\n");
    }
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    // GTEST_SKIP returns from the test, so it stands last, after the other checks and the cleanup.
    if (py.empty()) GTEST_SKIP() << "python3-mido is not installed: the file was not read back independently";
}

TEST(M2mBinary, OtherModuleFormatsConvertToo) {
    const std::string dir = temp_dir();
    s3m_file f;
    f.title = "s3m";
    f.orders = {0};
    s3m_sample smp;
    smp.name = "sine";
    // The S3M data here is unsigned with its middle at 128, so the sine runs from 38 to 218.
    for (int i = 0; i < 2000; i++) smp.data.push_back(static_cast<char>(128 + 90 * std::sin(2 * M_PI * i / 40.0)));
    f.samples.push_back(smp);
    // An S3M note keeps the octave in the high four bits and the semitone in the low four: 0x40 is
    // C of octave 4.
    f.cell(0, 0, 0).note = 0x40;
    f.cell(0, 0, 0).instrument = 1;
    ASSERT_TRUE(write_bytes(dir + "/tune.s3m", f.bytes()));
    run_result r = run_melodune({"-c", empty_cfg(dir), "-OM", dir + "/tune.s3m"}, {"MELODUNE_NO_START_DELAY=1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Number of tracks actually used: 1"), std::string::npos) << r.out;
    EXPECT_EQ(slurp(dir + "/tune.mid").compare(0, 4, "MThd"), 0);
    // The leading newline ties the match to the start of a line, so a 1 further along some other
    // line cannot satisfy it.
    EXPECT_NE(slurp(dir + "/tune.m2m").find("\n1\t\t1\t\t"), std::string::npos);
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

TEST(M2mBinary, AFileThatIsNotWrittenFailsTheRun) {
    const std::string dir = temp_dir();
    const std::string mod = dir + "/song.mod";
    const std::string module = two_sample_mod().bytes();
    ASSERT_TRUE(write_bytes(mod, module));
    const std::vector<std::string> env = {"MELODUNE_NO_START_DELAY=1"};
    run_result r = run_melodune({"-c", empty_cfg(dir), "-OM", "-o", dir + "/no/such/dir.mid", mod}, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Uh oh, can't open '" + dir + "/no/such/dir.mid' output file.  Bombing out..."), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Track 0 Size"), std::string::npos) << "no track is listed for a file not opened";

    // Not over the module, under whatever name.
    r = run_melodune({"-c", empty_cfg(dir), "-OM", "-o", dir + "/./song.mod", mod}, env);
    // "/./song.mod" names the same file with a different string, so comparing the two paths as
    // text would miss it. The bytes are compared afterwards because opening the output for writing
    // would already have emptied the module.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(slurp(mod), module);

    // A write that stops part way leaves no file.
    r = run_melodune({"-c", empty_cfg(dir), "-OM", "-o", dir + "/cut.mid", mod}, env, "", run_setup{"", 40});
    EXPECT_EQ(r.status, 1);
    // F_OK asks only whether the file exists, so even an empty or partial leftover would fail
    // here.
    EXPECT_EQ(access((dir + "/cut.mid").c_str(), F_OK), -1);

    // "-" is standard output; the messages then go to the error stream.
    r = run_melodune({"-c", empty_cfg(dir), "-OM", "-o", "-", mod}, env, "", run_setup{dir, -1});
    // The run is set up with dir, so a file literally called "-" would turn up there, which the
    // next check rules out.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(access((dir + "/-").c_str(), F_OK), -1);
    run_result file = run_melodune({"-c", empty_cfg(dir), "-OM", "-o", dir + "/file.mid", mod}, env);
    EXPECT_EQ(file.status, 0);
    // Equality with the file written by name means that standard output holds the MIDI bytes and
    // not one message in between.
    EXPECT_EQ(hex_of(r.out), hex_of(slurp(dir + "/file.mid")));
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

class M2mReadBack : public SongTest {};

TEST_F(M2mReadBack, OurReaderReadsTheConversion) {
    const std::string dir = temp_dir();
    const std::string mod = dir + "/song.mod";
    ASSERT_TRUE(write_bytes(mod, two_sample_mod().bytes()));
    run_result r = run_melodune({"-c", empty_cfg(dir), "-OM", mod}, {"MELODUNE_NO_START_DELAY=1"});
    ASSERT_EQ(r.status, 0) << r.err;
    // s.total counts frames at 44100 a second. A tick lasts 2.5 / 125 = 0.02 s, so 64 rows of 6
    // ticks take 64 * 6 * 0.02 = 7.68 s, the length expected below.
    song s = read_song(slurp(dir + "/song.mid"), "song.mid");
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(c->readmidi->current_file_info->format, 1);
    int ons = 0;
    for (const midi_event& e : s.events) ons += e.type == ME_NOTEON;
    EXPECT_GE(ons, 2);
    // The module's 64 rows at 125 beats a minute, and a ring-out.
    EXPECT_NEAR(s.total / 44100.0, 7.68, 3.0);
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

// The General MIDI bank for playing the converted files.
std::string soundfont_config() {
    // The lambda runs once per process, on the first call. A failure is remembered too: the empty
    // string then tells every later caller that there is no bank.
    static std::string cfg = [] {
        const std::string root = repo_root_dir();
        // flock lets one process at a time run the fetch script, so test processes running side by
        // side don't fetch into the same directory together.
        std::string sf = run_command("flock " + root + "/.cache/fetch.lock " + root + "/scripts/fetch-soundfont.sh " +
                                     root + "/.cache/sf2 2>/dev/null");
        // The script may print more than the path; the last line is the one kept.
        if (!sf.empty() && sf.find('\n') != std::string::npos) sf = sf.substr(sf.rfind('\n') + 1);
        if (sf.empty() || access(sf.c_str(), R_OK) != 0) return std::string();
        std::string p = root + "/.cache/m2m-real.cfg";
        // The text goes to a name holding the process id and is then renamed over the shared one.
        // rename replaces the target in one step, so another test process never reads a
        // half-written configuration.
        std::string part = p + "." + std::to_string(getpid());
        std::ofstream(part) << "soundfont " << sf << "\n";
        std::rename(part.c_str(), p.c_str());
        return p;
    }();
    return cfg;
}

// Takes everything behind the first "data" tag and its 4-byte size as sound, at 4 bytes a frame
// (16-bit stereo) and 44100 frames a second: 176400 bytes are 1 second. The size field itself is
// not read. A file too short or without the tag gives 0, which fails the caller's lower bound.
double wav_length(const std::string& path) {
    std::string d = slurp(path);
    size_t at = d.find("data");
    if (d.size() < 44 || at == std::string::npos || at + 8 > d.size()) return 0;
    return static_cast<double>(d.size() - at - 8) / 4 / 44100.0;
}

class RealModulesConvert : public SongTest, public ::testing::WithParamInterface<int> {};

TEST_P(RealModulesConvert, ConvertsAndPlaysAsLong) {
    std::vector<real_module> mods;
    // The size test comes first because size() - 4 would wrap around for a shorter name and make
    // compare throw. It also leaves at least one character in front of ".mod".
    for (const real_module& m : real_modules())
        if (m.name.size() > 4 && m.name.compare(m.name.size() - 4, 4, ".mod") == 0) mods.push_back(m);
    size_t idx = static_cast<size_t>(GetParam());
    if (mods.empty()) GTEST_SKIP() << "no real MOD files: " << real_modules_note();
    if (idx >= mods.size()) GTEST_SKIP() << "fewer real MOD files than " << idx + 1;
#if defined(__SANITIZE_ADDRESS__)
    if (idx % 4 != 0) GTEST_SKIP() << "the sanitizer build converts every fourth module";
#endif
    // Every file named .mod, whatever it holds inside (one of the set is an
    // XM module).
    const real_module& rm = mods[idx];
    openmpt_info info = openmpt_facts(rm.path);
    const std::string dir = temp_dir();
    const std::string mod = dir + "/" + rm.name;
    // The converter writes its files next to the module, so it gets a copy and the shared
    // collection stays as it was.
    ASSERT_TRUE(write_bytes(mod, slurp(rm.path)));
    run_result r = run_melodune({"-c", empty_cfg(dir), "-OM", mod}, {"MELODUNE_NO_START_DELAY=1"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string mid = mod.substr(0, mod.size() - 4) + ".mid";
    ASSERT_EQ(access(mid.c_str(), R_OK), 0) << r.out << r.err;
    // The file keeps the module's time: its events span the module's
    // length (with the module's short ring-out).
    song s = read_song(slurp(mid), "real.mid");
    ASSERT_TRUE(s.ok) << rm.name;
    if (info.ok) {
        EXPECT_NEAR(s.total / 44100.0, info.duration, info.duration * 0.05) << rm.name;
    }
    const std::string cfg = soundfont_config();
    // Playing needs the bank and judging the result needs the reference length. The directory is
    // removed here as well, because the skip returns before the cleanup at the end.
    if (cfg.empty() || !info.ok) {
        std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        GTEST_SKIP() << "converted; the reference bank or openmpt123 is missing, so it was not played";
    }
    const std::string wav = dir + "/out.wav";
    r = run_melodune({"-c", cfg, "-Ow", "-o", wav, mid}, {"MELODUNE_NO_START_DELAY=1"});
    EXPECT_EQ(r.status, 0) << r.err;
    double secs = wav_length(wav);
    // A module of 200 s may play for 190 to 216 s: 5 percent either way, and 6 s more at the end
    // for notes still sounding.
    EXPECT_GE(secs, info.duration * 0.95) << rm.name;
    EXPECT_LE(secs, info.duration * 1.05 + 6.0) << rm.name;
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

// The indices run from 0 to 19 whatever the collection holds; those past its end skip themselves.
INSTANTIATE_TEST_SUITE_P(Mod, RealModulesConvert, ::testing::Range(0, 20));

}  // namespace
