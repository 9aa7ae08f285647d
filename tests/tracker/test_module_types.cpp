// Every module extension the song reader knows reaches a loader: each name
// is a module by get_module_type, and a file of that format loads through
// ML_Load into the loader the name stands for. ".mod" and ".uni" each stand
// for two loaders; ".nst", ".stk" and ".m15" name the MOD kinds again.
#include <gtest/gtest.h>

#include <functional>

#include "input/readmidi.h"
#include "tests/support/module_writer_669.h"
#include "tests/support/module_writer_amf.h"
#include "tests/support/module_writer_dsm.h"
#include "tests/support/module_writer_far.h"
#include "tests/support/module_writer_gdm.h"
#include "tests/support/module_writer_imf.h"
#include "tests/support/module_writer_ult.h"
#include "tests/support/module_writer_uni.h"
#include "tests/tracker/loader_fixtures.h"
#include "tracker/mod.h"

namespace {

// Every builder below writes one small song of its format and returns the file as a string, and
// the table in the test pairs each builder with a file name and a piece of the expected type name.
// A row is checked in two separate steps: the name alone goes to get_module_type, then the bytes
// alone go to load, so a loader has to know its format by content. A builder that returns no bytes
// has its load counted as skipped, while its name is still checked.
class ModuleTypesTest : public ModuleLoaderTest {};

// One flag serves both MOD loaders: true writes the layout of fifteen samples, which the table
// expects to load as Soundtracker, and false the one expected as Protracker.
std::string mod_bytes(bool fifteen) {
    mod_file f;
    f.title = "table";
    f.fifteen_samples = fifteen;
    f.orders = {0};
    f.samples.push_back({"s", ramp_data(64)});
    f.cell(0, 0, 0) = {428, 1, 0, 0};
    return f.bytes();
}

std::string xm_bytes() {
    xm_file f;
    f.title = "table";
    f.orders = {0};
    // XM notes count from 1, so 49 is the C that IT, counting from 0, writes as 48.
    f.cell(0, 0, 0).note = 49;
    f.cell(0, 0, 0).instrument = 1;
    xm_instrument in;
    xm_sample s;
    s.values.assign(40, 10);
    in.samples.push_back(s);
    f.instruments.push_back(in);
    return f.bytes();
}

std::string s3m_bytes() {
    s3m_file f;
    f.title = "table";
    f.orders = {0};
    s3m_sample s;
    s.data = std::string(32, '\x10');
    f.samples.push_back(s);
    // S3M packs the octave in the high four bits and the semitone in the low ones: 0x40 is C of
    // octave 4.
    f.cell(0, 0, 0).note = 0x40;
    f.cell(0, 0, 0).instrument = 1;
    return f.bytes();
}

std::string it_bytes() {
    it_file f;
    f.title = "table";
    f.orders = {0};
    it_sample s;
    s.values.assign(64, 10);
    f.samples.push_back(s);
    f.cell(0, 0, 0) = {48, 1, 64, -1, 0};
    return f.bytes();
}

// 0x80 is the middle of the unsigned 8-bit range. The samples only need the right length here, as
// nothing is played.
std::vector<uint8_t> eight(size_t n) { return std::vector<uint8_t>(n, 0x80); }

std::string s69_bytes() {
    s69_file f;
    f.samples = {{"s", eight(64)}};
    f.cell(0, 0, 0) = s69_note(12, 0, 15);
    return f.bytes();
}

std::string amf_bytes() {
    amf_file f;
    f.channels = 1;
    // The order list, the track map and the single packed track have to agree: with one channel,
    // both tables name track 1.
    f.orders = {{1}};
    f.track_map = {1};
    f.packed_tracks = {amf_track({{0, 48, 0xFF}})};
    f.samples = {{1, "s", 0, eight(64)}};
    return f.bytes();
}

std::string dsm_bytes() {
    dsm_file f;
    f.samples = {{"s", eight(64)}};
    f.cell(0, 0, 0) = {49, 1, 255, 255, 0};
    return f.bytes();
}

std::string far_bytes() {
    far_file f;
    f.patterns[0].cell(0, 0) = {1, 0, 0, 0};
    f.samples[0] = {"s", ramp_data(64)};
    return f.bytes();
}

std::string gdm_bytes() {
    gdm_file f;
    f.patterns = {gdm_pattern({{{0, 0x41, 1, {}}}})};
    f.samples = {{"s", eight(64)}};
    return f.bytes();
}

std::string imf_bytes() {
    imf_file f;
    f.patterns = {{imf_pattern({{{0, 0x40, 1}}}), 64}};
    imf_instrument in;
    in.samples = {{"s", eight(64)}};
    f.instruments = {in};
    return f.bytes();
}

std::string ult_bytes() {
    ult_file f;
    f.samples = {{"s", ramp_data(64)}};
    return f.bytes();
}

// The id and the sample tables change together: APUN goes with samples6, the default id with
// instruments5. The tracks are the same for both.
std::string uni_bytes(bool apun) {
    uni_file f;
    if (apun) {
        f.id = "APUN";
        f.samples6 = {{0x02, 8363, 64, 128, eight(64), 0, 0, 0, 0, 64, ""}};
    } else {
        uni5_instrument in;
        in.samples = {{8363, 0, 64, 128, eight(64), 0, 0, 0, ""}};
        f.instruments5 = {in};
    }
    f.tracks = {uni_track({{1, 48}}), uni_track({{}})};
    return f.bytes();
}

// An Oktalyzer module of one pattern and one sample, chunk by chunk.
std::string okt_bytes() {
    // A chunk is its id, the data length as four big-endian bytes, then the data. SPEE with
    // be16(6) becomes the id, 00 00 00 02, 00 06. The length is taken from the data, so editing a
    // chunk can't leave it stale.
    auto chunk = [](const std::string& id, const std::string& data) {
        return module_bytes().raw(id).be32(static_cast<uint32_t>(data.size())).raw(data).bytes;
    };
    auto be16 = [](uint32_t v) { return module_bytes().be16(v).bytes; };
    // The sample header takes 20 + 4 + 2 + 2 + 1 + 1 + 2 = 32 bytes. Its length of 64 must match
    // the 64 bytes put in SBOD below.
    std::string samp = module_bytes().text("s", 20).be32(64).be16(0).be16(0).u8(0).u8(64).be16(0).bytes;
    // Two bytes of row count, then 4 rows of 4 channels at 4 bytes each. Index 2 is therefore the
    // first byte of the first cell.
    std::string pbod = be16(4) + std::string(4 * 4 * 4, '\0');
    pbod[2] = 13;  // a note on the first channel of row 0, sample 0
    return "OKTASONG" + chunk("CMOD", be16(0) + be16(0) + be16(0) + be16(0)) + chunk("SAMP", samp) +
           chunk("SPEE", be16(6)) + chunk("SLEN", be16(1)) + chunk("PLEN", be16(1)) +
           chunk("PATT", std::string(128, '\0')) + chunk("PBOD", pbod) + chunk("SBOD", std::string(64, '\x10'));
}

// A development module of a format whose writer lives with its own tests.
std::function<std::string()> shared_module(const std::string& name) {
    // The name is captured by value because the search runs only when the table row is reached,
    // after this function has returned.
    return [name] {
        for (const real_module& rm : real_modules())
            if (rm.name == name) return slurp(rm.path);
        // An empty string tells the test that the module is absent, which skips the load instead
        // of failing it.
        return std::string();
    };
}

TEST_F(ModuleTypesTest, EveryExtensionReachesItsLoader) {
    struct tcase {
        // Upper case and a .gz ending are mixed in to exercise the name check; the bytes behind
        // those names are not compressed.
        const char* name;
        int type;
        // A std::function holds plain builders, lambdas that fix an argument and the closures of
        // shared_module in one column.
        std::function<std::string()> bytes;
        const char* kind;  // what the loader's type name holds
    } cases[] = {
        {"song.mod", 701, [] { return mod_bytes(false); }, "Protracker"},
        {"OLD.MOD.gz", 701, [] { return mod_bytes(true); }, "Soundtracker"},
        {"SONG.XM", 705, xm_bytes, "FastTracker"},
        {"a.S3M", 705, s3m_bytes, "Screamtracker 3"},
        {"tune.it.gz", 705, it_bytes, "ImpulseTracker"},
        {"song.669", 705, s69_bytes, "Composer 669"},
        {"song.amf", 705, amf_bytes, "DSMI Module Format"},
        {"song.dsm", 705, dsm_bytes, "DSIK DSM-format"},
        {"song.far", 705, far_bytes, "Farandole"},
        {"song.gdm", 705, gdm_bytes, "General DigiMusic"},
        {"song.imf", 705, imf_bytes, "Imago Orpheus"},
        {"song.med", 705, shared_module("new-dimension.med"), "OctaMED"},
        {"song.mtm", 705, shared_module("tempo.mtm"), "MTM"},
        {"song.okt", 705, okt_bytes, "Oktalyzer"},
        {"SONG.OKT.gz", 705, okt_bytes, "Oktalyzer"},
        {"song.nst", 705, [] { return mod_bytes(false); }, "Protracker"},
        {"song.stk", 705, [] { return mod_bytes(true); }, "Soundtracker"},
        {"song.m15", 705, [] { return mod_bytes(true); }, "Soundtracker"},
        {"song.stm", 705, shared_module("jimmy.stm"), "Screamtracker 2"},
        {"song.stx", 705, shared_module("futurebrain.stx"), "STM2STX"},
        {"song.ult", 705, ult_bytes, "Ultra Tracker"},
        {"song.uni", 705, [] { return uni_bytes(false); }, "UniConv"},
        {"song.UNI", 705, [] { return uni_bytes(true); }, "APlayer"},
    };
    int skipped = 0;
    for (const tcase& t : cases) {
        EXPECT_EQ(get_module_type(c, t.name), t.type) << t.name;
        std::string bytes = t.bytes();
        if (bytes.empty()) {
            std::printf("%s: ../shared/modules is not there; its load is not checked\n", t.name);
            skipped++;
            continue;
        }
        // This has to be an ASSERT: the lines after it read the loaded module.
        ASSERT_NE(load(bytes), nullptr) << t.name << ": " << ML_strerror(c, load_error);
        // A std::string must not be built from a null pointer, so a missing type name becomes
        // empty and fails the search below with a readable message.
        std::string kind = m->type_name != nullptr ? m->type_name : "";
        EXPECT_NE(kind.find(t.kind), std::string::npos) << t.name << " was read as " << kind;
    }
    // A bare extension with no name before it is no module, nor is a known extension with a letter
    // added.
    for (const char* name : {"x.mid", ".mod", ".okt", "x.modx", "x.oktx"}) EXPECT_EQ(get_module_type(c, name), 0) << name;
    // The skip comes last so that every other row is checked first; a failure already recorded
    // still fails the test.
    if (skipped > 0) GTEST_SKIP() << skipped << " formats need ../shared/modules, which is not there";
}

}  // namespace
