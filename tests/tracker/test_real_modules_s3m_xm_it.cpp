// The real S3M, XM and IT modules (pingus-data, the XM that tecnoballz-data
// ships under a .mod name, and the development set) load with the facts
// openmpt123 --info gives for them. (Their playing times are checked with
// every other real module's in the player's tests.)
//
// The channel counts differ by design where a file leaves channels unused:
// the module keeps only the channels its patterns use, numbered without
// gaps, while openmpt123 counts up to the last channel used (IT) or every
// channel the header enables (S3M). The table gives both.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/module_writer.h"
#include "tests/support/test_context.h"
#include "tests/tracker/real_modules.h"
#include "tracker/mloader.h"

namespace {

struct module_facts {
    const char* name;
    const char* title;
    int channels;          // used by the patterns
    int openmpt_channels;  // as openmpt123 counts them
    int orders;
    int patterns;
    int instruments;  // 0 for a module played from its samples
    int samples;
};

// From openmpt123 --info (libopenmpt 0.6.9).
const module_facts facts[] = {
    {"gd-cancn.it", "pingus cancan", 3, 3, 5, 5, 7, 10},
    {"gd-giirm.s3m", "Goose in Israel", 12, 32, 9, 12, 0, 24},
    {"gd-ite.it", "I think.. engh.", 5, 5, 3, 3, 7, 24},
    {"gd-matth.it", "Matthias", 4, 4, 12, 6, 0, 10},
    {"gd-myla.it", "my la", 8, 8, 13, 10, 16, 14},
    {"goin_march.it", "Goin' march", 4, 4, 29, 14, 0, 6},
    {"pingus-1.it", "pingus - menus", 8, 9, 8, 7, 7, 8},
    {"pingus-2.it", "pingus - game over", 17, 17, 3, 3, 12, 11},
    {"pingus-3.it", "pingus - level", 13, 15, 22, 12, 9, 9},
    {"pingus-4.it", "pingus - level (snow)", 11, 12, 39, 19, 5, 8},
    {"pingus-5.it", "pingus - level", 15, 15, 19, 11, 10, 10},
    {"pingus-6.it", "pingus - level", 9, 9, 12, 9, 8, 8},
    {"pingus-7.it", "pingus - level", 9, 9, 14, 13, 6, 8},
    {"pingus-8.it", "pingus - level", 10, 10, 16, 16, 8, 8},
    {"pingus-9.it", "pingus - level (desert)", 14, 14, 9, 8, 9, 9},
    {"rough_journey.it", "Rough journey", 7, 7, 48, 10, 6, 6},
    {"sorcerer.it", "The Sorcerer's Apprentice", 15, 15, 9, 8, 26, 12},
    {"success_1.it", "success 1", 4, 4, 2, 2, 0, 4},
    {"success_2.it", "success 2", 5, 5, 2, 2, 0, 6},
    {"the_big_march_in_space.it", "The big march in space", 4, 4, 15, 7, 0, 3},
    {"area1-game2.mod", "area1-game", 4, 4, 31, 28, 30, 7},
    {"dontyou.xm", "Dont you... voguemix", 8, 8, 32, 21, 21, 20},
    {"juho-ihana-paiva.xm", "ihana paiva", 4, 4, 19, 14, 31, 5},
    {"rhino-sting.xm", "rhino sting", 6, 6, 14, 16, 8, 1},
    {"another-life.it", "Another Life", 16, 16, 35, 26, 7, 11},
    {"mm2flash.s3m", "", 7, 16, 8, 7, 0, 29},
};
constexpr int FACT_COUNT = sizeof facts / sizeof facts[0];

const real_module* find_module(const std::string& name) {
    for (const real_module& rm : real_modules())
        if (rm.name == name) return &rm;
    return nullptr;
}

// The instruments the file itself has: XM modules always, IT modules in
// instrument mode (they alone have new-note actions), S3M modules never.
int file_instruments(const uni_module* m) {
    return (m->flags & (modf_ft2_quirks | modf_nna)) ? m->instrument_count : 0;
}

class RealS3mXmItLoad : public ContextTest, public ::testing::WithParamInterface<int> {};

TEST_P(RealS3mXmItLoad, LoadsWithOpenmptFacts) {
    const module_facts& f = facts[GetParam()];
    const real_module* rm = find_module(f.name);
    if (rm == nullptr) GTEST_SKIP() << f.name << " is not at hand: " << real_modules_note();
    std::string bytes = slurp(rm->path);
    int load_error = mlerr_none;
    uni_module* m = load_module_bytes(c, bytes, &load_error);
    ASSERT_NE(m, nullptr) << f.name << ": " << ML_strerror(c, load_error);
    EXPECT_STREQ(m->song_name != nullptr ? m->song_name : "", f.title) << f.name;
    EXPECT_EQ(m->channel_count, f.channels) << f.name;
    EXPECT_LE(m->channel_count, f.openmpt_channels) << f.name;
    EXPECT_EQ(m->position_count, f.orders) << f.name;
    EXPECT_EQ(m->pattern_count, f.patterns) << f.name;
    EXPECT_EQ(file_instruments(m), f.instruments) << f.name;
    EXPECT_EQ(m->sample_count, f.samples) << f.name;
    for (int s = 0; s < m->sample_count; s++) {
        const uni_sample& sm = m->samples[s];
        EXPECT_EQ(sm.length != 0, sm.data != nullptr) << f.name << " sample " << s;
    }
    ML_Free(c, m);
}

INSTANTIATE_TEST_SUITE_P(Files, RealS3mXmItLoad, ::testing::Range(0, FACT_COUNT));

}  // namespace
