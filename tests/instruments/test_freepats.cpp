// The real-world check: every patch of the freepats GUS set loads through a
// configuration written from the set's file names. The set is fetched by
// scripts/fetch-freepats.sh; without it the test is skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "core/common.h"
#include "app/config.h"
#include "instruments/instrum.h"
#include "instruments/instrument.h"
#include "synth/playmidi.h"
#include "tests/instruments/instrument_fixture.h"
#include "tests/support/smf_writer.h"
#include "tests/support/test_context.h"
#include "tests/tracker/real_modules.h"

namespace fs = std::filesystem;

namespace {

// MELODUNE_FREEPATS_DIR names the patch directory itself (the one holding
// Tone_000 and Drum_000) or the script's cache directory; otherwise the set
// that scripts/fetch-real.sh leaves in the repository's .cache, then the
// script's cache under $HOME.
std::string find_freepats() {
    // Candidates in order of preference. An empty variable counts as unset, since it would
    // otherwise produce a path at the filesystem root.
    std::vector<std::string> tries;
    if (const char* env = std::getenv("MELODUNE_FREEPATS_DIR"); env != nullptr && *env) {
        tries.push_back(env);
        tries.push_back(std::string(env) + "/usr/share/midi/freepats");
    }
    tries.push_back(repo_root_dir() + "/.cache/freepats/usr/share/midi/freepats");
    if (const char* home = std::getenv("HOME"); home != nullptr && *home)
        tries.push_back(std::string(home) + "/.cache/melodune/freepats/usr/share/midi/freepats");
    for (const auto& t : tries) {
        // With an error code, a missing or unreadable candidate just answers false instead of
        // throwing, and the search moves on. A wrong environment value therefore falls back to the
        // later places.
        std::error_code ec;
        if (fs::is_directory(t + "/Tone_000", ec)) return t;
    }
    return "";
}

// "NNN_Name.pat" files of one folder by their number.
std::map<int, std::string> numbered_patches(const std::string& dir) {
    std::map<int, std::string> out;
    std::error_code ec;
    // A folder that cannot be opened gives an end iterator, so the result is an empty map and not
    // an exception.
    for (const auto& f : fs::directory_iterator(dir, ec)) {
        const std::string name = f.path().filename().string();
        // The length test comes before name[3] is read. A name starting with "038_" is stored
        // under 38, and a second file with the same number replaces the first.
        if (f.path().extension() != ".pat" || name.size() < 4 || name[3] != '_') continue;
        out[std::stoi(name.substr(0, 3))] = name;
    }
    return out;
}

// Our own configuration, from the file names.
std::string freepats_config(const std::string& root, const std::map<int, std::string>& tones,
                            const std::map<int, std::string>& drums) {
    // Patch names are written relative to the root given on the dir line. The maps are ordered, so
    // entries come out by ascending number.
    std::string cfg = "dir " + root + "\nbank 0\n";
    for (const auto& [n, f] : tones) cfg += std::to_string(n) + " Tone_000/" + f + "\n";
    cfg += "drumset 0\n";
    for (const auto& [n, f] : drums) cfg += std::to_string(n) + " Drum_000/" + f + "\n";
    return cfg;
}

// This has to be a macro: GTEST_SKIP returns from the function it is expanded in, so inside a
// helper it would leave only the helper and the test would run on.
#define SKIP_WITHOUT_FREEPATS(root)                                                                     \
    if ((root).empty())                                                                                 \
    GTEST_SKIP() << "freepats not found: run scripts/fetch-real.sh (or scripts/fetch-freepats.sh DIR " \
                    "and set MELODUNE_FREEPATS_DIR=DIR)"

using FreepatsTest = InstrumentTest;

TEST_F(FreepatsTest, EveryPatchLoads) {
    const std::string root = find_freepats();
    SKIP_WITHOUT_FREEPATS(root);
    const auto tones = numbered_patches(root + "/Tone_000");
    const auto drums = numbered_patches(root + "/Drum_000");
    // Without a minimum, empty folders would let the loops below pass without checking anything.
    ASSERT_GT(tones.size() + drums.size(), 100u);
    const std::string cfg = freepats_config(root, tones, drums);
    const std::string cfg_path = write_file("freepats.cfg", std::vector<uint8_t>(cfg.begin(), cfg.end()));
    ASSERT_EQ(read_config_file(c, cfg_path.c_str(), 0, 0), 0) << all_messages();

    for (int dr = 0; dr < 2; dr++)
        for (const auto& [n, f] : dr ? drums : tones) {
            // Reading the configuration has to come first, as it fills in the names checked here.
            // The pending marker then requests each instrument from load_missing_instruments
            // without playing a song.
            tone_bank_element& e = (dr ? c->instrum->drumset[0] : c->instrum->tonebank[0])->tone[n];
            ASSERT_NE(e.name, nullptr) << f;
            e.instrument = magic_instrument_pending;
        }
    c->playmidi->control_ratio = 44;
    EXPECT_EQ(load_missing_instruments(c, nullptr), 0) << all_messages();

    size_t samples = 0;
    for (int dr = 0; dr < 2; dr++)
        for (const auto& [n, f] : dr ? drums : tones) {
            const instrument* ip = (dr ? c->instrum->drumset[0] : c->instrum->tonebank[0])->tone[n].instrument;
            ASSERT_NE(ip, nullptr) << f;
            // A failed load can leave a marker, which is not null, so this check must also pass
            // before the pointer is dereferenced.
            ASSERT_FALSE(is_magic_instrument(ip)) << f;
            ASSERT_GT(ip->sample_count, 0) << f;
            for (int i = 0; i < ip->sample_count; i++, samples++) {
                const sample& s = ip->samples[i];
                ASSERT_NE(s.data, nullptr) << f;
                EXPECT_GT(s.sample_rate, 0) << f;
                EXPECT_GT(s.root_freq, 0) << f;
                EXPECT_GT(s.data_length, 0u) << f;
                // Together with the next check this keeps the order start, end, length, so a loop
                // cannot run past the data.
                EXPECT_LE(s.loop_start, s.loop_end) << f << " sample " << i;
                EXPECT_LE(s.loop_end, s.data_length) << f << " sample " << i;
                EXPECT_GT(s.volume, 0.0) << f;
                // The guard after the data the player can reach.
                const uint32_t end = (s.data_length + 0xFFF) >> 12;
                // Lengths carry 12 fraction bits, and end is rounded up to a whole frame: 10.5
                // frames is 43008, plus 4095 gives 47103, and the shift leaves 11. The guard
                // frames checked for silence start there.
                for (uint32_t g = 0; g < SAMPLE_GUARD_FRAMES; g++) ASSERT_EQ(s.data[end + g], 0) << f;
            }
        }
    // Each instrument has at least one sample, so a single drum or multi-sample tone is enough to
    // exceed the number of tones.
    EXPECT_GT(samples, tones.size());
    EXPECT_FALSE(has_message_containing("Error reading sample")) << all_messages();
    EXPECT_FALSE(has_message_containing("not an instrument"));
    clean_up_pathlist(c);
}

TEST_F(FreepatsTest, SongPlaysThroughTheBinary) {
    const std::string root = find_freepats();
    SKIP_WITHOUT_FREEPATS(root);
    const auto tones = numbered_patches(root + "/Tone_000");
    const auto drums = numbered_patches(root + "/Drum_000");
    // The song below plays just program 0 and drum note 38, so these two patches must be present.
    ASSERT_TRUE(tones.count(0) && drums.count(38)) << "piano and snare expected in the set";
    const std::string cfg = freepats_config(root, tones, drums);
    const std::string cfg_path = write_file("freepats.cfg", std::vector<uint8_t>(cfg.begin(), cfg.end()));
    smf_track t;
    // The first argument is the delta time: both notes start at 0 and stop at 480, and the track
    // ends 240 ticks later, leaving room for the release.
    t.program(0, 0, 0).note_on(0, 0, 60, 100).note_on(0, 9, 38, 100).note_off(480, 0, 60).note_off(0, 9, 38).end(240);
    const std::string song = dir + "/song.mid";
    ASSERT_TRUE(write_bytes(song, smf_file(0, 480, {t})));
    const std::string out = dir + "/out.wav";
    run_result r = run_melodune({"-c", cfg_path, "-Ow", "-o", out, song});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // A zero exit status alone would not show an instrument that was reported as not loaded.
    EXPECT_EQ(r.out.find("Couldn't load"), std::string::npos) << r.out;
    std::ifstream f(out, std::ios::binary);
    std::string wav((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t data = wav.find("data");
    ASSERT_NE(data, std::string::npos);
    int peak = 0;
    // Skips the chunk's id and size, 8 bytes, then joins two bytes per sample, low byte first. The
    // unsigned casts stop sign extension: 18 FC becomes FC18, which is -1000 and counts as 1000.
    // Widening to int before abs also keeps -32768 in range.
    for (size_t o = data + 8; o + 1 < wav.size(); o += 2)
        peak = std::max(peak, std::abs(static_cast<int>(static_cast<int16_t>(static_cast<uint8_t>(wav[o]) |
                                                                            (static_cast<uint8_t>(wav[o + 1]) << 8)))));
    EXPECT_GT(peak, 1000);
}

// 48 notes at full velocity with every send at its top and the GS chorus
// feedback at 7F: the mix and the effects pass the int32 range and hold at
// its edges (the sanitizer build of the binary fails on any overflow).
TEST_F(FreepatsTest, FullVelocityChordsWithEverySendAtTheTop) {
    const std::string root = find_freepats();
    SKIP_WITHOUT_FREEPATS(root);
    const std::string cfg = freepats_config(root, numbered_patches(root + "/Tone_000"), numbered_patches(root + "/Drum_000"));
    const std::string cfg_path = write_file("loud.cfg", std::vector<uint8_t>(cfg.begin(), cfg.end()));
    smf_track t;
    // The byte before F7 is the checksum and must change with the value: 40+01+3B+7F is 251, which
    // is 123 modulo 128, and 128 - 123 = 5.
    t.sysex(0, std::string("\x41\x10\x42\x12\x40\x01\x3B\x7F\x05\xF7", 10));  // chorus feedback 7F
    for (int ch = 0; ch < 16; ch++) {
        // Channel 9 is the drum channel and keeps its default setup. The others get programs 0, 8,
        // 16 and so on up to 120.
        if (ch == 9) continue;
        t.program(0, ch, (ch * 8) % 128).control(0, ch, 7, 127).control(0, ch, 91, 127).control(0, ch, 93, 127);
    }
    // Keys 30 to 77 all start at tick 0, spread over channels 0 to 7. That is six notes per
    // channel, 8 keys apart, so no key repeats on a channel.
    for (int i = 0; i < 48; i++) t.note_on(0, i % 8, 30 + i, 127);
    // Only the first release waits 480 ticks; the rest follow with delta 0, so the whole chord
    // sounds together until then.
    for (int i = 0; i < 48; i++) t.note_off(i == 0 ? 480 : 0, i % 8, 30 + i);
    t.end(0);
    const std::string song = dir + "/loud.mid";
    ASSERT_TRUE(write_bytes(song, smf_file(0, 480, {t})));
    // Each reverb setting gets its own run of the binary over the same song and overwrites the
    // same output file.
    for (const char* reverb : {"-EFreverb=f", "-EFreverb=n", "-EFreverb=g,127"}) {
        run_result r = run_melodune({"-c", cfg_path, reverb, "-Ow", "-o", dir + "/loud.wav", song});
        EXPECT_EQ(r.status, 0) << reverb << "\n" << r.out << r.err;
        // The undefined behaviour sanitizer can print its report and let the program carry on, so
        // the error stream is searched as well as the status.
        EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
    }
}

}  // namespace
