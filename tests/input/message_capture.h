// Collects the messages of a test context: installs an interface whose cmsg
// records each formatted message with its type, and restores the previous
// one on destruction.
#pragma once
#include <string>
#include <vector>

#include "core/controls.h"

struct captured_message {
    int type;
    int level;
    std::string text;
};

class message_capture {
public:
    explicit message_capture(mldn_struct* c, int verbosity = 4);
    ~message_capture();
    message_capture(const message_capture&) = delete;
    message_capture& operator=(const message_capture&) = delete;

    const std::vector<captured_message>& messages() const { return messages_; }
    // How many messages have exactly this text.
    int count(const std::string& text) const;
    bool contains(const std::string& part) const;
    void clear() { messages_.clear(); }

private:
    mldn_struct* c_;
    control_mode* saved_;
    control_mode mode_;
    std::vector<captured_message> messages_;
    friend int capture_cmsg(mldn_struct*, int, int, const char*, ...);
};
