// A test fixture for format loaders: loads module bytes through ML_Load and
// frees the last module; rows of tracks come back as opcode text.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/module_writer.h"
#include "tests/support/test_context.h"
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
        m = load_module_bytes(c, bytes, &load_error);
        return m;
    }
    // Row r of the track that pattern p plays on channel ch.
    std::string row(int r, int ch = 0, int p = 0) {
        uint8_t* t = m->tracks[m->patterns[p * m->channel_count + ch]];
        return track_rows(c, t, r + 1)[static_cast<size_t>(r)];
    }
    uni_module* m = nullptr;
    int load_error = mlerr_none;  // the reason of the last load's failure
};
