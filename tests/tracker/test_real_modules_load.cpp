// Every real module loads with the title, channel and sample counts that
// openmpt123 reports for it. Formats whose loader is not built yet are
// skipped by name; a file that claims one format by its name and holds
// another must not be taken for the one its name claims.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/module_writer.h"
#include "tests/support/test_context.h"
#include "tests/tracker/real_modules.h"
#include "tracker/mloader.h"

namespace {

class RealModulesLoad : public ContextTest, public ::testing::WithParamInterface<int> {};

std::string trimmed(std::string s) {
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.pop_back();
    return s;
}

TEST_P(RealModulesLoad, LoadsWithItsFacts) {
    const auto& mods = real_modules();
    size_t idx = static_cast<size_t>(GetParam());
    if (mods.empty()) GTEST_SKIP() << "no real modules: " << real_modules_note();
    if (idx >= mods.size()) GTEST_SKIP() << "fewer real modules than " << idx + 1 << " (" << real_modules_note() << ")";
    const real_module& rm = mods[idx];
    openmpt_info info = openmpt_facts(rm.path);
    std::string bytes = slurp(rm.path);
    ASSERT_FALSE(bytes.empty()) << rm.path;
    int load_error = mlerr_none;
    uni_module* m = load_module_bytes(c, bytes, &load_error);
    const bool mod_kind = info.ok ? (info.type == "mod" || info.type == "stk") : rm.name.size() > 4 && rm.name.substr(rm.name.size() - 4) == ".mod";
    if (m == nullptr) {
        // Synthetic MED instruments are refused by design.
        if (load_error == mlerr_med_synth) GTEST_SKIP() << rm.name << ": " << ML_strerror(c, load_error);
        if (!mod_kind && load_error == mlerr_unknown_format)
            GTEST_SKIP() << rm.name << ": no loader for " << (info.ok ? info.type : "this format") << " yet";
        FAIL() << rm.name << " does not load: " << ML_strerror(c, load_error);
    }
    std::string kind = m->type_name != nullptr ? m->type_name : "";
    if (info.ok) {
        if (!mod_kind) {
            EXPECT_TRUE(kind != "Protracker" && kind != "Soundtracker" && kind != "Ultimate Soundtracker")
                << rm.name << " is " << info.type << " but was read as " << kind;
        }
        EXPECT_EQ(trimmed(m->song_name != nullptr ? m->song_name : ""), trimmed(info.title)) << rm.name;
        // S3M and IT modules keep only the channels their patterns use;
        // openmpt123 counts every enabled (S3M) or up to the last used (IT).
        if (info.type == "s3m" || info.type == "it")
            EXPECT_LE(m->channel_count, info.channels) << rm.name;
        else
            EXPECT_EQ(m->channel_count, info.channels) << rm.name;
        EXPECT_EQ(m->sample_count, info.samples) << rm.name;
    } else {
        std::printf("openmpt123 is not installed: %s loaded without a check of its facts\n", rm.name.c_str());
    }
    for (int s = 0; s < m->sample_count; s++) {
        const uni_sample& sm = m->samples[s];
        EXPECT_LE(sm.loop_end, sm.length) << rm.name << " sample " << s;
        EXPECT_EQ(sm.length != 0, sm.data != nullptr) << rm.name << " sample " << s;
    }
    ML_Free(c, m);
}

INSTANTIATE_TEST_SUITE_P(All, RealModulesLoad, ::testing::Range(0, 64));

}  // namespace
