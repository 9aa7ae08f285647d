// What the format loader tests share: loading fixture bytes into a module
// the test owns, and the facts openmpt123 reports for the same bytes.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/module_writer.h"
#include "tests/support/test_context.h"
#include "tests/tracker/real_modules.h"
#include "tracker/mloader.h"

class LoaderTest : public ContextTest {
protected:
    void TearDown() override {
        ML_Free(c, m);
        m = nullptr;
        ContextTest::TearDown();
    }
    uni_module* load(const std::string& bytes) {
        ML_Free(c, m);
        m = load_module_bytes(c, bytes);
        return m;
    }
    // Rows 0..rows-1 of channel ch in pattern p.
    std::vector<std::string> rows(int p, int ch, int count) {
        uint16_t t = m->patterns[p * m->channel_count + ch];
        return track_rows(c, t < m->track_count ? m->tracks[t] : nullptr, count);
    }
    std::string row(int r, int ch = 0, int p = 0) { return rows(p, ch, r + 1)[static_cast<size_t>(r)]; }
    uni_module* m = nullptr;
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
