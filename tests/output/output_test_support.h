// Helpers for the audio-output tests: a play-mode record restored after the
// test, temporary directories, whole-file reads and generated blocks.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/context.h"
#include "output/aq.h"
#include "output/output.h"
#include "tests/support/test_context.h"

namespace output_test {

// Makes a process-wide play mode current for one test and puts the record
// back as it was afterwards.
class use_play_mode {
public:
    use_play_mode(mldn_struct* c, play_mode* pm) : c_(c), pm_(pm), saved_(*pm) { c->output->play_mode = pm; }
    ~use_play_mode() {
        if (pm_->fd != -1 && pm_->close_output != nullptr) pm_->close_output(c_);
        *pm_ = saved_;
        c_->output->play_mode = nullptr;
    }
    use_play_mode(const use_play_mode&) = delete;
    use_play_mode& operator=(const use_play_mode&) = delete;

private:
    mldn_struct* c_;
    play_mode* pm_;
    play_mode saved_;
};

struct temp_dir {
    std::string path;
    temp_dir() {
        char tmpl[] = "/tmp/mdoutXXXXXX";
        path = mkdtemp(tmpl);
    }
    ~temp_dir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

inline uint32_t le32(const std::string& s, size_t at) {
    auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(s[at + i])); };
    return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}
inline uint16_t le16(const std::string& s, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
}
inline uint32_t be32(const std::string& s, size_t at) {
    auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(s[at + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}
inline uint16_t be16(const std::string& s, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) << 8 | static_cast<uint8_t>(s[at + 1]));
}

// A render block (always room for a whole stereo block) holding a sine of
// the given period in frames, starting at frame `first`.
inline std::vector<int32_t> sine_block(int32_t frames, int64_t first, double period = 100.0,
                                       double amplitude = 0.5 * (1 << 28)) {
    std::vector<int32_t> b(static_cast<size_t>(2) << audio_buffer_bits);
    if (b.size() < static_cast<size_t>(2 * frames)) b.resize(static_cast<size_t>(2 * frames));
    for (int32_t i = 0; i < frames; i++) {
        auto v = static_cast<int32_t>(amplitude * std::sin(2 * M_PI * static_cast<double>(first + i) / period));
        b[2 * i] = v;
        b[2 * i + 1] = -v;
    }
    return b;
}

// Feeds `frames` frames of the sine through aq_add in render-sized blocks.
inline int feed_sine(mldn_struct* c, int64_t frames) {
    const int32_t block = 1 << audio_buffer_bits;
    for (int64_t done = 0; done < frames; done += block) {
        int32_t n = static_cast<int32_t>(frames - done < block ? frames - done : block);
        std::vector<int32_t> b = sine_block(n, done);
        if (aq_add(c, b.data(), n) == -1) return -1;
    }
    return 0;
}

}  // namespace output_test
