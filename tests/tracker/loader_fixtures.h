// What the ULT, UNI, 669, AMF, DSM, FAR, GDM and IMF loader tests share:
// rows of any track, and the facts openmpt123 reports for fixture bytes.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/module_writer.h"
#include "tests/support/test_context.h"
#include "tests/tracker/loader_test.h"
#include "tests/tracker/real_modules.h"
#include "tracker/mloader.h"

// The loader fixture with rows of any pattern and channel; a track number
// outside the track table reads as no track.
class ModuleLoaderTest : public LoaderTest {
protected:
    std::vector<std::string> rows(int p, int ch, int count) {
        uint16_t t = m->patterns[p * m->channel_count + ch];
        return track_rows(c, t < m->track_count ? m->tracks[t] : nullptr, count);
    }
    std::string row(int r, int ch = 0, int p = 0) { return rows(p, ch, r + 1)[static_cast<size_t>(r)]; }
};

// openmpt123's facts about the bytes, written to a temporary file whose
// name ends in `ext` (".ult", ...). ok is false without the tool.
inline openmpt_info openmpt_facts_of(const std::string& bytes, const std::string& ext) {
    char name[] = "/tmp/melodune-fixture-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) return {};
    close(fd);
    std::string path = std::string(name) + ext;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f != nullptr) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    openmpt_info i = openmpt_facts(path);
    std::remove(path.c_str());
    std::remove(name);
    return i;
}

// The counts of a loaded fixture against openmpt123's; skips the test when
// the tool is missing.
#define EXPECT_OPENMPT_AGREES(bytes, ext, module, check_orders)                                    \
    do {                                                                                           \
        openmpt_info info_ = openmpt_facts_of((bytes), (ext));                                     \
        if (run_command("command -v openmpt123").empty()) {                                     \
            GTEST_SKIP() << "openmpt123 is not installed";                                     \
        }                                                                                      \
        ASSERT_TRUE(info_.ok) << "openmpt123 does not open the fixture";                           \
        EXPECT_EQ((module)->channel_count, info_.channels);                                        \
        EXPECT_EQ((module)->sample_count, info_.samples);                                          \
        if (check_orders) {                                                                        \
            EXPECT_EQ((module)->position_count, info_.orders);                                     \
        }                                                                                          \
        EXPECT_EQ(((module)->flags & modf_instruments) ? (module)->instrument_count : 0, info_.instruments); \
    } while (0)
