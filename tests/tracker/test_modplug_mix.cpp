// Which XM and IT files get early ModPlug Tracker's quieter mix: only those
// that carry evidence of ModPlug. FastTracker 2 names itself as ModPlug
// did, so an XM file under that name plays at the usual level unless it
// holds something FastTracker 2 never writes and something ModPlug wrote;
// on real files the choice follows openmpt123's tracker identification.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "tests/tracker/loader_test.h"
#include "tests/tracker/real_modules.h"

namespace {

constexpr int USUAL = 48;  // the mix volume of these files
constexpr int QUIET = 32;  // early ModPlug's share of it for four channels

constexpr int FT2_TYPE = 0x2f;  // FastTracker 2's type byte: one value in every instrument

xm_instrument playing_instrument(int type) {
    xm_instrument in;
    in.type = type;
    in.samples.push_back({});
    in.samples[0].values.assign(64, 16);
    return in;
}

// Written as FastTracker 2 writes a file: the title padded with spaces,
// one type byte in every instrument and, when asked, an empty instrument
// in its 33-byte header.
xm_file saved_by_ft2(bool empty_instrument) {
    xm_file f;
    f.title = "tune";
    f.title_space_padded = true;
    f.tracker = "FastTracker v2.00   ";
    f.orders = {0};
    f.cell(0, 0, 0) = {49, 1, 0, 0, 0};
    f.instruments.push_back(playing_instrument(FT2_TYPE));
    if (empty_instrument) {
        xm_instrument e;
        e.type = FT2_TYPE;
        e.header_size = 33;
        f.instruments.push_back(e);
    }
    return f;
}

// An empty instrument as early ModPlug writes one: the full header, with
// no sample header size and a type byte of 0.
xm_instrument modplug_empty_instrument() {
    xm_instrument e;
    e.header_size = 263;
    e.sample_header_size = 0;
    return e;
}

// Written as early ModPlug Tracker writes a file: under FastTracker 2's
// name, the title padded with NULs, and empty instruments in full headers.
xm_file saved_by_modplug(bool empty_instrument) {
    xm_file f = saved_by_ft2(false);
    f.title_space_padded = false;
    f.instruments[0].type = 0x3f;
    if (empty_instrument) f.instruments.push_back(modplug_empty_instrument());
    return f;
}

struct mix_case {
    const char* what;
    std::function<xm_file()> file;
    int mix_volume;
};

class ModplugMixTest : public LoaderTest {};

TEST_F(ModplugMixTest, XmFilesGetTheQuieterMixOnlyOnEvidenceOfModplug) {
    const mix_case cases[] = {
        // A FastTracker 2 file with no empty instrument holds nothing that
        // ModPlug would not have written: no evidence, no quieter mix.
        {"FastTracker 2, no empty instrument", [] { return saved_by_ft2(false); }, USUAL},
        {"FastTracker 2, an empty instrument", [] { return saved_by_ft2(true); }, USUAL},
        {"FastTracker 2, a 29-byte empty instrument", [] {
             xm_file f = saved_by_ft2(true);
             f.instruments[1].header_size = 29;
             return f;
         }, USUAL},
        {"early ModPlug, an empty instrument", [] { return saved_by_modplug(true); }, QUIET},
        {"early ModPlug, no empty instrument", [] { return saved_by_modplug(false); }, QUIET},
        {"early ModPlug with an empty title", [] {
             xm_file f = saved_by_modplug(false);
             f.title.clear();
             return f;
         }, QUIET},
        // A title of 20 characters has no padding: the type bytes tell
        // FastTracker 2 out, and the full empty header or the song message
        // behind the samples tell ModPlug.
        {"20-character title, types differ, full empty header", [] {
             xm_file f = saved_by_modplug(true);
             f.title = "twenty characters!!!";
             return f;
         }, QUIET},
        {"spaced title, types differ, song message behind the samples", [] {
             xm_file f = saved_by_ft2(true);
             f.instruments[1].type = 0;
             f.trailer = std::string("text\x05\0\0\0hello", 13);
             return f;
         }, QUIET},
        // Evidence of ModPlug alone, in a file FastTracker 2 could have
        // written, or something against FastTracker 2 alone, is not enough.
        {"spaced title, one type byte, full empty header", [] {
             xm_file f = saved_by_ft2(false);
             f.instruments.push_back(modplug_empty_instrument());
             f.instruments[1].type = FT2_TYPE;
             return f;
         }, USUAL},
        {"spaced title, one type byte, song message", [] {
             xm_file f = saved_by_ft2(false);
             f.trailer = std::string("text\x05\0\0\0hello", 13);
             return f;
         }, USUAL},
        {"spaced title, types differ", [] {
             xm_file f = saved_by_ft2(true);
             f.instruments[1].type = 0;
             return f;
         }, USUAL},
        {"spaced title, types differ, unknown bytes behind the samples", [] {
             xm_file f = saved_by_ft2(true);
             f.instruments[1].type = 0;
             f.trailer = std::string(16, '\x01');
             return f;
         }, USUAL},
        // Marks that early ModPlug never wrote, against the evidence.
        {"NUL-padded title, a sample's reserved byte set", [] {
             xm_file f = saved_by_modplug(false);
             f.instruments[0].samples[0].reserved = 4;
             return f;
         }, USUAL},
        {"a sample's reserved byte set, full empty header", [] {
             xm_file f = saved_by_modplug(true);
             f.instruments[0].samples[0].reserved = 4;
             return f;
         }, QUIET},
        {"empty instrument in a full header with a sample header size", [] {
             xm_file f = saved_by_modplug(true);
             f.instruments[1].sample_header_size = 40;
             return f;
         }, USUAL},
        {"empty instrument in a 29-byte header", [] {
             xm_file f = saved_by_modplug(true);
             f.instruments[1].header_size = 29;
             return f;
         }, USUAL},
        {"tracker name padded with NULs", [] {
             xm_file f = saved_by_modplug(true);
             f.tracker = "FastTracker v2.00";
             return f;
         }, USUAL},
        {"format 1.03", [] {
             xm_file f = saved_by_modplug(true);
             f.version = 0x0103;
             return f;
         }, USUAL},
    };
    for (const mix_case& t : cases) {
        ASSERT_NE(load(t.file().bytes()), nullptr) << t.what << ": " << ML_strerror(c, load_error);
        EXPECT_EQ(m->mix_volume, t.mix_volume) << t.what;
    }
}

// Early ModPlug saved IT files as made with 2.17 for 2.00 or with 2.14
// for 2.02, leaving the four bytes after the message offset clear, which
// Impulse Tracker fills.
TEST_F(ModplugMixTest, ItFilesGetTheQuieterMixOnlyFromEarlyModplug) {
    struct it_case {
        uint16_t created, compatible;
        uint32_t reserved;
        int mix_volume;
    };
    const it_case cases[] = {
        {0x217, 0x200, 0, QUIET},
        {0x214, 0x202, 0, QUIET},
        {0x217, 0x200, 0xe40f541e, USUAL},
        {0x214, 0x202, 0x01000000, USUAL},
        {0x214, 0x200, 0, USUAL},
        {0x217, 0x202, 0, USUAL},
        {0x215, 0x214, 0, USUAL},
    };
    for (const it_case& t : cases) {
        it_file f;
        f.created_with = t.created;
        f.compatible_with = t.compatible;
        f.reserved = t.reserved;
        f.orders = {0};
        f.samples.resize(1);
        f.samples[0].values.assign(64, 16);
        f.cell(0, 0, 3).note = 60;
        f.cell(0, 0, 3).instrument = 1;
        ASSERT_NE(load(f.bytes()), nullptr) << std::hex << t.created << "/" << t.compatible;
        EXPECT_EQ(m->mix_volume, t.mix_volume) << std::hex << t.created << "/" << t.compatible << " reserved " << t.reserved;
    }
}

// openmpt123's tracker line for a file; empty without the tool.
std::string openmpt_tracker(const std::string& path) {
    std::istringstream out(run_command("openmpt123 --info '" + path + "' 2>/dev/null"));
    for (std::string line; std::getline(out, line);)
        if (line.rfind("Tracker", 0) == 0) {
            const size_t at = line.find(": ");
            return at == std::string::npos ? "" : line.substr(at + 2);
        }
    return "";
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Every real XM and IT file plays with the quieter mix exactly when
// openmpt123 takes it for one saved by ModPlug Tracker.
TEST_F(ModplugMixTest, RealFilesFollowTheReferenceIdentification) {
    const auto& mods = real_modules();
    if (mods.empty()) GTEST_SKIP() << "no real modules: " << real_modules_note();
    if (run_command("command -v openmpt123").empty()) GTEST_SKIP() << "openmpt123 is not installed";
    int checked = 0;
    for (const real_module& rm : mods) {
        const bool xm = ends_with(rm.name, ".xm"), it = ends_with(rm.name, ".it");
        if (!xm && !it) continue;
        SCOPED_TRACE(rm.name);
        const std::string bytes = slurp(rm.path);
        ASSERT_NE(load(bytes), nullptr) << ML_strerror(c, load_error);
        // What the file's own header asks for: XM has no level, IT its mix
        // volume (0 none, at most 128).
        int usual = USUAL;
        if (it && bytes.size() > 0x31) {
            const int mv = static_cast<uint8_t>(bytes[0x31]);
            usual = mv == 0 ? USUAL : mv > 128 ? 128 : mv;
        }
        const std::string tracker = openmpt_tracker(rm.path);
        ASSERT_FALSE(tracker.empty()) << "openmpt123 names no tracker";
        const bool modplug = tracker.rfind("ModPlug Tracker", 0) == 0;
        EXPECT_EQ(m->mix_volume < usual, modplug) << "openmpt123: " << tracker << "; mix volume " << m->mix_volume;
        checked++;
    }
    EXPECT_GT(checked, 0);
}

}  // namespace
