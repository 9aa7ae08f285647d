// A context whose interface records every message, for the configuration
// tests.
#pragma once
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "core/controls.h"
#include "tests/support/test_context.h"

struct recorded_message {
    int type;
    int level;
    std::string text;
};

// The callback has no argument to carry the running test's list, so a function-local static holds
// the pointer. It is null outside a test, and messages are then dropped.
inline std::vector<recorded_message>*& recorded_messages() {
    static std::vector<recorded_message>* v = nullptr;
    return v;
}

inline int record_cmsg(mldn_struct*, int type, int level, const char* fmt, ...) {
    char buf[4096];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (recorded_messages() != nullptr) recorded_messages()->push_back({type, level, buf});
    return 0;
}

class RecordingTest : public ContextTest {
protected:
    void SetUp() override {
        ContextTest::SetUp();
        saved_ = c->controls->ctl;
        // A copy, so that swapping cmsg and verbosity leaves the original interface untouched.
        mode_ = *saved_;
        mode_.cmsg = record_cmsg;
        mode_.verbosity = level_verbose;  // the opening attempts (detail) stay out
        c->controls->ctl = &mode_;
        recorded_messages() = &messages;
    }
    void TearDown() override {
        // Cleared first, since the list dies with the fixture. The original interface is back
        // before the base class tears the context down, so no pointer to mode_ is left in use
        // there.
        recorded_messages() = nullptr;
        c->controls->ctl = saved_;
        ContextTest::TearDown();
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> t;
        for (const auto& m : messages) t.push_back(m.text);
        return t;
    }
    std::vector<recorded_message> messages;
    control_mode mode_{};
    control_mode* saved_ = nullptr;
};
