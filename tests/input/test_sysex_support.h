// Helpers shared by the System Exclusive and user drum set tests: message
// builders, a fixture with a song being read, and message capture.
#pragma once
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "core/controls.h"
#include "input/midi_event.h"
#include "input/midi_file_info.h"
#include "input/readmidi.h"
#include "tests/support/test_context.h"

namespace sysex_test {

using bytes = std::vector<uint8_t>;

// A GS data set (41 10 42 12) with address and data, its checksum and F7.
inline bytes gs(std::initializer_list<int> addr_and_data, int checksum_delta = 0) {
    bytes m{0x41, 0x10, 0x42, 0x12};
    unsigned sum = 0;
    for (int b : addr_and_data) {
        m.push_back(static_cast<uint8_t>(b));
        sum += static_cast<unsigned>(b);
    }
    m.push_back(static_cast<uint8_t>(((128 - sum % 128) % 128 + checksum_delta) & 0x7F));
    m.push_back(0xF7);
    return m;
}

// An XG bulk dump (43 0n 4C, count, address, data, checksum, F7).
inline bytes xg_bulk(int count_lsb, int hh, int mm, int ll, const bytes& data) {
    bytes m{0x43, 0x00, 0x4C, 0x00, static_cast<uint8_t>(count_lsb), static_cast<uint8_t>(hh),
            static_cast<uint8_t>(mm), static_cast<uint8_t>(ll)};
    for (uint8_t b : data) m.push_back(b);
    m.push_back(0x00);  // checksum (not checked)
    m.push_back(0xF7);
    return m;
}

using ev_tuple = std::tuple<int, int, int, int>;  // type, channel, a, b
inline ev_tuple T(const midi_event& e) { return {e.type, e.channel, e.a, e.b}; }

// Every message shown while a test runs, whatever its level.
class message_capture {
public:
    explicit message_capture(mldn_struct* c) : c_(c), saved_(c->controls->ctl) {
        mode_ = *saved_;
        mode_.verbosity = 4;
        mode_.cmsg = &capture;
        current_ = this;
        c->controls->ctl = &mode_;
    }
    ~message_capture() {
        c_->controls->ctl = saved_;
        current_ = nullptr;
    }
    const std::vector<std::string>& lines() const { return lines_; }
    bool has(const std::string& s) const {
        for (const auto& l : lines_)
            if (l == s) return true;
        return false;
    }
    void clear() { lines_.clear(); }

private:
    static int capture(mldn_struct*, int, int, const char* fmt, ...) {
        char buf[1024];
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(buf, sizeof buf, fmt, ap);
        va_end(ap);
        if (current_ != nullptr) current_->lines_.emplace_back(buf);
        return 0;
    }
    mldn_struct* c_;
    control_mode* saved_;
    control_mode mode_;
    std::vector<std::string> lines_;
    static inline message_capture* current_ = nullptr;
};

// A context with a song being read: the event list, the effect-status
// records and the user drum sets reset, a song record for the
// manufacturer id.
class SongReadTest : public ContextTest {
protected:
    void SetUp() override {
        ContextTest::SetUp();
        std::memset(static_cast<void*>(&info), 0, sizeof info);
        c->readmidi->current_file_info = &info;
        readmidi_read_init(c);
    }
    void TearDown() override {
        c->readmidi->current_file_info = nullptr;
        ContextTest::TearDown();
    }
    midi_file_info info;
};

}  // namespace sysex_test
