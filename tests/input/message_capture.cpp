/*
 * Puts an altered copy of the control mode into the context for the capture's lifetime, so that
 * messages sent through its cmsg are stored for later searching. The hook finds its capture
 * through one static pointer, so only the latest one receives messages.
 */
#include "tests/input/message_capture.h"

#include <cstdarg>
#include <cstdio>

static message_capture* active_capture = nullptr;

__attribute__((format(printf, 4, 5))) int capture_cmsg(mldn_struct*, int type, int level, const char* fmt, ...) {
    // Longer messages are cut to 8191 characters.
    char buf[8192];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (active_capture != nullptr) active_capture->messages_.push_back({type, level, buf});
    return 0;
}

message_capture::message_capture(mldn_struct* c, int verbosity) : c_(c), saved_(c->controls->ctl) {
    mode_ = *saved_;
    mode_.verbosity = verbosity;
    mode_.cmsg = capture_cmsg;
    c_->controls->ctl = &mode_;
    active_capture = this;
}

message_capture::~message_capture() {
    c_->controls->ctl = saved_;
    active_capture = nullptr;
}

int message_capture::count(const std::string& text) const {
    int n = 0;
    for (const auto& m : messages_) n += m.text == text;
    return n;
}

bool message_capture::contains(const std::string& part) const {
    for (const auto& m : messages_)
        if (m.text.find(part) != std::string::npos) return true;
    return false;
}
