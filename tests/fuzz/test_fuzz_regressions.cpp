// Replays every input under tests/data/fuzz/<harness>/ through the fuzz
// harness of that reader, compiled into the test binary: the seed-* files
// (small valid inputs written by fuzz/make_seeds.py, so that each harness
// runs on every build) and every input that once crashed, leaked, hung or
// tripped a sanitizer. Under the sanitizer build a regression fails the
// test; elsewhere a crash or an abort from the harness's own checks does.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

// Each harness source is compiled into this one translation unit, and the macro gives its entry
// function a name of its own, so that the entry points do not collide at link or compile time. The
// #undef after each include lets the next #define set a different value without a redefinition.
// Other file-scope names in the harnesses still share this unit and must differ too.
#define FUZZ_ENTRY_POINT fuzz_smf_entry
#include "fuzz/fuzz_smf.cpp"
#undef FUZZ_ENTRY_POINT
#define FUZZ_ENTRY_POINT fuzz_smf_list_entry
#include "fuzz/fuzz_smf_list.cpp"
#undef FUZZ_ENTRY_POINT
#define FUZZ_ENTRY_POINT fuzz_rcp_entry
#include "fuzz/fuzz_rcp.cpp"
#undef FUZZ_ENTRY_POINT
#define FUZZ_ENTRY_POINT fuzz_mfi_entry
#include "fuzz/fuzz_mfi.cpp"
#undef FUZZ_ENTRY_POINT
#define FUZZ_ENTRY_POINT fuzz_sysex_entry
#include "fuzz/fuzz_sysex.cpp"
#undef FUZZ_ENTRY_POINT
#define FUZZ_ENTRY_POINT fuzz_config_entry
#include "fuzz/fuzz_config.cpp"
#undef FUZZ_ENTRY_POINT
#define FUZZ_ENTRY_POINT fuzz_sffile_entry
#include "fuzz/fuzz_sffile.cpp"
#undef FUZZ_ENTRY_POINT
#define FUZZ_ENTRY_POINT fuzz_sfbuild_entry
#include "fuzz/fuzz_sfbuild.cpp"
#undef FUZZ_ENTRY_POINT
#define FUZZ_ENTRY_POINT fuzz_gus_entry
#include "fuzz/fuzz_gus.cpp"
#undef FUZZ_ENTRY_POINT
#define FUZZ_ENTRY_POINT fuzz_sample_file_entry
#include "fuzz/fuzz_sample_file.cpp"
#undef FUZZ_ENTRY_POINT
#define FUZZ_ENTRY_POINT fuzz_codeconv_entry
#include "fuzz/fuzz_codeconv.cpp"
#undef FUZZ_ENTRY_POINT
#define FUZZ_ENTRY_POINT fuzz_gzip_header_entry
#include "fuzz/fuzz_gzip_header.cpp"
#undef FUZZ_ENTRY_POINT
#define FUZZ_ENTRY_POINT fuzz_tar_entry
#include "fuzz/fuzz_tar.cpp"
#undef FUZZ_ENTRY_POINT
#define FUZZ_ENTRY_POINT fuzz_zip_entry
#include "fuzz/fuzz_zip.cpp"
#undef FUZZ_ENTRY_POINT
#define FUZZ_ENTRY_POINT fuzz_deflate_entry
#include "fuzz/fuzz_deflate.cpp"
#undef FUZZ_ENTRY_POINT
#define FUZZ_ENTRY_POINT fuzz_inflate_entry
#include "fuzz/fuzz_inflate.cpp"
#undef FUZZ_ENTRY_POINT
#define FUZZ_ENTRY_POINT fuzz_playlist_entry
#include "fuzz/fuzz_playlist.cpp"
#undef FUZZ_ENTRY_POINT
#define FUZZ_ENTRY_POINT fuzz_render_entry
#include "fuzz/fuzz_render.cpp"
#undef FUZZ_ENTRY_POINT
#define FUZZ_ENTRY_POINT fuzz_play_entry
#include "fuzz/fuzz_play.cpp"
#undef FUZZ_ENTRY_POINT
#define FUZZ_ENTRY_POINT fuzz_decode_entry
#include "fuzz/fuzz_decode.cpp"
#undef FUZZ_ENTRY_POINT
#define FUZZ_ENTRY_POINT fuzz_mloader_entry
#include "fuzz/fuzz_mloader.cpp"
#undef FUZZ_ENTRY_POINT
#define FUZZ_ENTRY_POINT fuzz_unlzh_entry
#include "fuzz/fuzz_unlzh.cpp"
#undef FUZZ_ENTRY_POINT
#define FUZZ_ENTRY_POINT fuzz_wrd_entry
#include "fuzz/fuzz_wrd.cpp"
#undef FUZZ_ENTRY_POINT
#define FUZZ_ENTRY_POINT fuzz_lzh_entry
#include "fuzz/fuzz_lzh.cpp"
#undef FUZZ_ENTRY_POINT
#define FUZZ_ENTRY_POINT fuzz_mime_entry
#include "fuzz/fuzz_mime.cpp"
#undef FUZZ_ENTRY_POINT
#define FUZZ_ENTRY_POINT fuzz_explode_entry
#include "fuzz/fuzz_explode.cpp"
#undef FUZZ_ENTRY_POINT
#define FUZZ_ENTRY_POINT fuzz_mplayer_entry
#include "fuzz/fuzz_mplayer.cpp"
#undef FUZZ_ENTRY_POINT
#define FUZZ_ENTRY_POINT fuzz_m2m_entry
#include "fuzz/fuzz_m2m.cpp"
#undef FUZZ_ENTRY_POINT

namespace {

using entry_fn = int (*)(const uint8_t*, size_t);

// The name serves twice: as the directory of inputs below fuzz/ and as the suffix of the generated
// test. It must therefore be unique in the table and hold only letters, digits and underscores,
// which GoogleTest requires of parameter names.
struct harness {
    const char* name;
    entry_fn entry;
};

// Including a harness above only compiles it; a row here is what makes its inputs run. The order
// of the rows has no meaning beyond the order of the tests.
const harness harnesses[] = {
    {"smf", fuzz_smf_entry},       {"smf_list", fuzz_smf_list_entry}, {"sysex", fuzz_sysex_entry},
    {"rcp", fuzz_rcp_entry},       {"mfi", fuzz_mfi_entry},
    {"config", fuzz_config_entry}, {"sffile", fuzz_sffile_entry},     {"sfbuild", fuzz_sfbuild_entry},
    {"gus", fuzz_gus_entry},       {"sample_file", fuzz_sample_file_entry}, {"playlist", fuzz_playlist_entry},
    {"codeconv", fuzz_codeconv_entry},     {"gzip_header", fuzz_gzip_header_entry},
    {"render", fuzz_render_entry},         {"play", fuzz_play_entry},
    {"decode", fuzz_decode_entry},
    {"mloader", fuzz_mloader_entry},
    {"unlzh", fuzz_unlzh_entry},
    {"inflate", fuzz_inflate_entry},
    {"wrd", fuzz_wrd_entry},
    {"deflate", fuzz_deflate_entry},
    {"lzh", fuzz_lzh_entry},
    {"mime", fuzz_mime_entry},
    {"explode", fuzz_explode_entry},
    {"mplayer", fuzz_mplayer_entry},
    {"tar", fuzz_tar_entry},
    {"zip", fuzz_zip_entry},
    {"m2m", fuzz_m2m_entry},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// harness. Without it a parameter would be printed as raw bytes, which are pointer values.
void PrintTo(const harness& h, std::ostream* os) { *os << h.name; }

class FuzzRegression : public ::testing::TestWithParam<harness> {};

TEST_P(FuzzRegression, EveryKeptInputIsHandled) {
    namespace fs = std::filesystem;
    // For the row "gus" this is fuzz/gus under the test data directory.
    const fs::path dir = fs::path(MELODUNE_TEST_DATA) / "fuzz" / GetParam().name;
    // A missing directory skips the test instead of letting directory_iterator throw. A directory
    // that exists but is empty passes without a call to the harness.
    if (!fs::is_directory(dir)) GTEST_SKIP() << "no inputs kept for " << GetParam().name;
    std::vector<fs::path> files;
    // Only the top level is read; subdirectories are not entered.
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) files.push_back(e.path());
    // Directory order is unspecified, and the inputs share one process, so sorting makes any state
    // carried from one to the next repeatable.
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        SCOPED_TRACE(f.string());
        std::ifstream in(f, std::ios::binary);
        // The extra parentheses keep this from being parsed as a function declaration. An empty
        // file gives a valid pointer with size 0.
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // EXPECT rather than ASSERT, so that the remaining inputs still run after a nonzero
        // return.
        EXPECT_EQ(GetParam().entry(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
    }
}

// The generator turns a row into a readable test name, for instance
// Readers/FuzzRegression.EveryKeptInputIsHandled/gus, which can be used in a filter.
INSTANTIATE_TEST_SUITE_P(Readers, FuzzRegression, ::testing::ValuesIn(harnesses),
                         [](const ::testing::TestParamInfo<harness>& i) { return std::string(i.param.name); });

}  // namespace
