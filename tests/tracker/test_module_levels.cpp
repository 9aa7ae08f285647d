// How loud a module plays: the mixing levels and global volumes the loaders
// take from the formats' headers, the sample volume the player gives the
// module's samples from them, and mono mixing.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "instruments/instrum.h"
#include "instruments/instrument.h"
#include "tests/support/module_writer_669.h"
#include "tests/support/module_writer_amf.h"
#include "tests/support/module_writer_dsm.h"
#include "tests/support/module_writer_far.h"
#include "tests/support/module_writer_gdm.h"
#include "tests/support/module_writer_imf.h"
#include "tests/support/module_writer_ult.h"
#include "tests/tracker/loader_test.h"
#include "tests/tracker/tracker_song.h"

namespace {

std::string mod_bytes(const std::string& signature, int channels, bool fifteen = false) {
    mod_file f;
    f.signature = signature;
    f.channels = channels;
    f.fifteen_samples = fifteen;
    f.orders = {0};
    f.samples.push_back({"s", ramp_data(64)});
    f.cell(0, 0, 0) = {428, 1, 0, 0};
    return f.bytes();
}

std::string s3m_bytes(int master, int global = 64) {
    s3m_file f;
    f.master_volume = master;
    f.global_volume = global;
    f.orders = {0};
    f.samples.resize(1);
    f.samples[0].data = std::string(64, '\x10');
    f.cell(0, 0, 0).note = 0x40;
    f.cell(0, 0, 0).instrument = 1;
    return f.bytes();
}

// An IT file with one note in `channel` (the highest one the patterns use),
// saved under the given version bytes (Impulse Tracker 2.14's by default).
std::string it_bytes(int mix, uint16_t flags = 0x9, int global = 128, uint16_t created = 0x214,
                     uint16_t compatible = 0x214, int channel = 0) {
    it_file f;
    f.created_with = created;
    f.compatible_with = compatible;
    f.mix_volume = mix;
    f.global_volume = global;
    f.flags = flags;
    f.orders = {0};
    f.samples.resize(1);
    f.samples[0].values.assign(64, 16);
    f.cell(0, 0, channel).note = 60;
    f.cell(0, 0, channel).instrument = 1;
    return f.bytes();
}

std::string it_saved_by(uint16_t created, uint16_t compatible, int mix, int channel) {
    return it_bytes(mix, 0x9, 128, created, compatible, channel);
}

// A four-channel XM file under the given tracker name, with one empty
// instrument behind the one that plays when `empty_header` is not 0.
std::string xm_saved_as(const std::string& tracker, int empty_header = 0) {
    xm_file f;
    f.tracker = tracker;
    f.orders = {0};
    f.patterns.resize(1);
    f.patterns[0].cells.resize(64 * 4);
    f.patterns[0].cells[0] = {49, 1, 0, 0, 0};
    xm_instrument in;
    in.samples.push_back({});
    in.samples[0].values.assign(64, 16);
    f.instruments.push_back(in);
    if (empty_header != 0) {
        f.instruments.push_back({});
        f.instruments.back().header_size = empty_header;
    }
    return f.bytes();
}

std::string dsm_bytes(int global, int master) {
    dsm_file f;
    f.global_volume = global;
    f.master_volume = master;
    f.samples = {dsm_sample{"s", std::vector<uint8_t>(64, 0x90)}};
    f.cell(0, 0, 0) = {1, 1, 255, 255, 0};
    return f.bytes();
}

std::string imf_bytes(int master, int amplification) {
    imf_file f;
    f.master_volume = master;
    f.amplification = amplification;
    f.patterns = {{imf_pattern({{{0, 0x40, 1}}}), 64}};
    imf_instrument in;
    in.map.assign(120, 0);
    in.samples.resize(1);
    in.samples[0].data.assign(64, 0x10);
    f.instruments = {in};
    return f.bytes();
}

struct level_case {
    const char* what;
    std::function<std::string()> bytes;
    int mix_volume;
    bool mono;
    int initial_volume;
};

class ModuleLevelTest : public LoaderTest {};

// Four Amiga channels play at full level, two to a side; other MOD widths
// share that room down to the level of eight channels. S3M's master volume
// (bit 7 stereo; 0 none given, at least 16) and IT's mix volume are the
// PC trackers' mixing levels; mono mixing plays every voice in the centre
// (S3M: 8/11 as loud). DSM's master volume and IMF's amplification are on
// the same scale; formats without a level in their header mix as most PC
// trackers do.
TEST_F(ModuleLevelTest, MixVolumesFromTheHeaders) {
    const level_case cases[] = {
        {"MOD M.K.", [] { return mod_bytes("M.K.", 4); }, 64, false, 128},
        {"MOD 2CHN", [] { return mod_bytes("2CHN", 2); }, 128, false, 128},
        {"MOD 6CHN", [] { return mod_bytes("6CHN", 6); }, 42, false, 128},
        {"MOD 8CHN", [] { return mod_bytes("8CHN", 8); }, 32, false, 128},
        {"MOD 16CH", [] { return mod_bytes("16CH", 16); }, 32, false, 128},
        {"MOD 15 samples", [] { return mod_bytes("", 4, true); }, 64, false, 128},
        {"S3M stereo 48", [] { return s3m_bytes(0xB0); }, 48, false, 128},
        {"S3M stereo 127", [] { return s3m_bytes(0xFF); }, 127, false, 128},
        {"S3M stereo, none given", [] { return s3m_bytes(0x80); }, 48, false, 128},
        {"S3M stereo 5: at least 16", [] { return s3m_bytes(0x85); }, 16, false, 128},
        {"S3M mono 48", [] { return s3m_bytes(0x30); }, 34, true, 128},
        {"S3M global volume 32", [] { return s3m_bytes(0xB0, 32); }, 48, false, 64},
        {"IT mix 48", [] { return it_bytes(48); }, 48, false, 128},
        {"IT mix 100, global 64", [] { return it_bytes(100, 0x9, 64); }, 100, false, 64},
        {"IT mix 0: none given", [] { return it_bytes(0); }, 48, false, 128},
        {"IT mix 200", [] { return it_bytes(200); }, 128, false, 128},
        {"IT mono", [] { return it_bytes(48, 0x8); }, 48, true, 128},
        // Early ModPlug Tracker mixed each voice more quietly the more
        // channels a song has (two thirds of the mix volume up to five,
        // 76/192 at sixteen), counted up to the last channel used; it saved
        // IT files as 2.17/2.00 or 2.14/2.02, and XM files under FastTracker
        // 2.00's name padded with spaces, here with a title padded with NULs
        // (test_modplug_mix.cpp has the evidence that tells it apart).
        {"IT by early ModPlug, 1 channel", [] { return it_saved_by(0x217, 0x200, 48, 0); }, 32, false, 128},
        {"IT by early ModPlug, 16 channels", [] { return it_saved_by(0x217, 0x200, 48, 15); }, 19, false, 128},
        {"IT by early ModPlug, mix 100, 16 channels", [] { return it_saved_by(0x217, 0x200, 100, 15); }, 40, false, 128},
        {"IT by early ModPlug as 2.14/2.02", [] { return it_saved_by(0x214, 0x202, 48, 3); }, 32, false, 128},
        {"IT by Impulse Tracker 2.17", [] { return it_saved_by(0x217, 0x214, 48, 15); }, 48, false, 128},
        {"XM", [] { return xm_saved_as("FastTracker v2.00"); }, 48, false, 128},
        {"XM by early ModPlug", [] { return xm_saved_as("FastTracker v2.00   "); }, 32, false, 128},
        {"XM by FastTracker 2", [] { return xm_saved_as("FastTracker v2.00   ", 29); }, 48, false, 128},
        {"DSM 64, 64", [] { return dsm_bytes(64, 64); }, 64, false, 128},
        {"DSM global 32, master 100", [] { return dsm_bytes(32, 100); }, 100, false, 64},
        {"DSM none given", [] { return dsm_bytes(0, 0); }, 64, false, 128},
        {"DSM master 0x80", [] { return dsm_bytes(64, 0x80); }, 64, false, 128},
        {"IMF amplification 96", [] { return imf_bytes(64, 96); }, 96, false, 128},
        {"IMF master 32, amplification 0", [] { return imf_bytes(32, 0); }, 48, false, 64},
        {"FAR", [] {
             far_file f;
             f.patterns[0].cell(0, 0) = {25, 0, 15, 0};
             f.samples[0] = {"s", ramp_data(64)};
             return f.bytes();
         }, 24, false, 128},
        {"GDM", [] {
             gdm_file f;
             f.patterns = {gdm_pattern({{{0, 0x41, 1, {}}}})};
             f.samples = {{"s", std::vector<uint8_t>(64, 0x90)}};
             return f.bytes();
         }, 48, false, 128},
        {"669", [] {
             s69_file f;
             f.samples = {{"s", std::vector<uint8_t>(64, 0x90)}};
             f.cell(0, 0, 0) = s69_note(12, 0, 15);
             return f.bytes();
         }, 48, false, 128},
        {"ULT", [] {
             ult_file f;
             f.samples = {{"s", ramp_data(64)}};
             f.tracks.resize(1, ult_empty_track());
             return f.bytes();
         }, 48, false, 128},
        {"AMF", [] {
             amf_file f;
             f.orders = {{1, 0, 0, 0}};
             f.track_map = {1};
             f.packed_tracks = {amf_track({{0, 0x80, 0}, {0, 48, -1}})};
             f.samples = {{1, "s", 1, std::vector<uint8_t>(64, 0x90)}};
             return f.bytes();
         }, 48, false, 128},
    };
    for (const level_case& t : cases) {
        ASSERT_NE(load(t.bytes()), nullptr) << t.what << ": " << ML_strerror(c, load_error);
        EXPECT_EQ(m->mix_volume, t.mix_volume) << t.what;
        EXPECT_EQ((m->flags & modf_mono) != 0, t.mono) << t.what;
        EXPECT_EQ(m->initial_volume, t.initial_volume) << t.what;
    }
}

class ModuleSampleLevelTest : public TrackerTest {};

// The module's mixing level becomes the volume of its installed samples
// when it plays (0.55 at the PC trackers' 48), and in proportion.
TEST_F(ModuleSampleLevelTest, SamplesPlayAtTheModulesLevel) {
    for (int mix : {48, 64, 24, 128}) {
        tracker_song s;
        s.samples.push_back(s.samples[0]);
        s.note(0, 0, 0, 48);
        uni_module* m = build(s);
        m->mix_volume = static_cast<uint16_t>(mix);
        play(m);
        for (int n = 1; n <= 2; n++) {
            const special_patch* sp = c->instrum->special_patches[n];
            ASSERT_NE(sp, nullptr);
            EXPECT_DOUBLE_EQ(sp->samples[0].volume, 0.55 * mix / 48) << mix;
        }
        ML_Free(c, m);
        free_midi_list(c);
    }
}

// In mono every voice plays in the centre, whatever the channels, the
// samples and the effects say.
TEST_F(ModuleSampleLevelTest, MonoModulesPlayInTheCentre) {
    for (bool mono : {false, true}) {
        tracker_song s;
        s.channels = 2;
        s.flags = mono ? modf_mono : 0;
        s.note(0, 0, 0, 48).note(0, 0, 1, 48).effect(0, 4, 1, op_pt_8, 200);
        auto ev = play(s);
        int pans = 0, centre = 0;
        for (const midi_event& e : ev)
            if (e.type == ME_PAN && e.time > 0) {
                pans++;
                if (e.a == 63) centre++;
            }
        EXPECT_GT(pans, 0) << mono;
        if (mono)
            EXPECT_EQ(centre, pans);
        else
            EXPECT_EQ(centre, 0);
        free_midi_list(c);
    }
}

}  // namespace
