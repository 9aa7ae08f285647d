// WRD test fixture: a song's event list (divisions, time signatures, its
// last event) in a test context that can trace, a script written beside the
// song in a temporary directory, and the reader's result as whole commands
// (arguments folded into the command that follows them).
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/url.h"
#include "input/midi_file_info.h"
#include "input/readmidi.h"
#include "input/wrd.h"
#include "output/output.h"
#include "tests/support/child_process.h"
#include "tests/support/test_context.h"

namespace wrd_test {

// One command as the tracer receives it: its values in order, its own last.
struct command {
    int32_t time;
    int code;
    std::vector<int> values;
    bool operator==(const command& o) const { return time == o.time && code == o.code && values == o.values; }
};
inline void PrintTo(const command& c, std::ostream* os) {
    *os << "{" << c.time << ", " << c.code << ", {";
    for (size_t i = 0; i < c.values.size(); i++) *os << (i ? "," : "") << c.values[i];
    *os << "}}";
}

struct temp_dir {
    std::string path;
    temp_dir() {
        char tmpl[] = "/tmp/mdwrdXXXXXX";
        path = mkdtemp(tmpl);
    }
    ~temp_dir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

inline void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Standard output of the process while f runs.
inline std::string capture_stdout(const std::function<void()>& f) {
    std::fflush(stdout);
    char tmpl[] = "/tmp/mdwrdoutXXXXXX";
    int fd = mkstemp(tmpl);
    int saved = dup(1);
    dup2(fd, 1);
    f();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(fd);
    std::string out = slurp(tmpl);
    unlink(tmpl);
    return out;
}

class WrdTest : public ContextTest {
protected:
    void SetUp() override {
        ContextTest::SetUp();
        song_.clear();
        url_add_module(c, &URL_module_file);
        mode_ = play_mode{};
        mode_.rate = 44100;
        mode_.encoding = 0x06;
        mode_.flag = 0x01 | 0x04;  // a device that can trace
        mode_.fd = -1;
        mode_.id_name = "tracing test device";
        mode_.id_character = 'T';
        saved_mode_ = c->output->play_mode;
        c->output->play_mode = &mode_;
    }
    void TearDown() override {
        c->output->play_mode = saved_mode_;
        ContextTest::TearDown();
    }

    // A fresh event list for the song dir/name: its divisions, time
    // signatures {tick, numerator, denominator} and a last event at end.
    void make_song(int divisions = 480, const std::vector<std::vector<int>>& timesigs = {}, int32_t end = 0,
                   const std::string& name = "song.mid") {
        song_ = dir / name;
        readmidi_read_init(c);
        midi_file_info* info = get_midi_file_info(c, song_.c_str(), 1);
        info->divisions = divisions;
        c->readmidi->current_file_info = info;
        for (const auto& t : timesigs) {
            midi_event ev{t[0], ME_TIMESIG, 0, static_cast<uint8_t>(t[1]), static_cast<uint8_t>(t[2])};
            readmidi_add_event(c, &ev);
        }
        midi_event last{end, ME_NOTEOFF, 0, 60, 0};
        readmidi_add_event(c, &last);
    }

    // Writes the script beside the song (song.wrd) and reads it.
    int import(const std::string& script) {
        if (song_.empty()) make_song();
        std::string wrd = song_.substr(0, song_.rfind('.')) + ".wrd";
        write_file(wrd, script);
        return import_wrd_file(c, song_.c_str());
    }

    // The reader's events as whole commands, in list order; ME_EOT shows
    // as code -1.
    std::vector<command> commands() const {
        std::vector<command> out;
        std::vector<int> args;
        for (midi_event_node* p = c->readmidi->event_list_head; p != nullptr; p = p->next) {
            const midi_event& e = p->event;
            if (e.type == ME_EOT) out.push_back({e.time, -1, {}});
            if (e.type != ME_WRD) continue;
            args.push_back(e.a + 256 * e.b);
            if (e.channel == WRD_ARGUMENT) continue;
            out.push_back({e.time, e.channel, args});
            args.clear();
        }
        return out;
    }

    // Everything after the script's first command (its @STARTUP).
    std::vector<command> after_startup(const std::vector<command>& v) const {
        return v.empty() ? v : std::vector<command>(v.begin() + 1, v.end());
    }

    // The commands of one code.
    std::vector<command> commands_of(int code) const {
        std::vector<command> out;
        for (const auto& x : commands())
            if (x.code == code) out.push_back(x);
        return out;
    }

    // The text stored for a string value (without its event-type byte).
    std::string text(int index) const {
        int i = 0;
        for (string_table_node* n = c->readmidi->event_string_table.head; n != nullptr; n = n->next, i++)
            if (i == index) return n->string[0] != '\0' ? std::string(n->string + 1) : std::string();
        return "<none>";
    }

    // The lyrics in order, as "time:text".
    std::vector<std::string> lyrics() const {
        std::vector<std::string> out;
        for (const auto& x : commands())
            if (x.code == WRD_LYRIC) out.push_back(std::to_string(x.time) + ":" + text(x.values[0]));
        return out;
    }

    void set_option(const std::string& opt) {
        put_string_table(c, &c->wrd->wrd_option_table, opt.c_str(), static_cast<int>(opt.size()));
    }

    temp_dir dir;
    std::string song_;
    play_mode mode_{};
    play_mode* saved_mode_ = nullptr;
};

}  // namespace wrd_test
