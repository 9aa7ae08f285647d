// A context ready for reading songs: a 44100 Hz play mode that cannot trace,
// and helpers that read SMF bytes from memory into the event list or into
// the groomed array.
#pragma once
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/url.h"
#include "input/midi_file_info.h"
#include "input/readmidi.h"
#include "output/output.h"
#include "tests/support/smf_writer.h"
#include "tests/support/test_context.h"

class SongTest : public ContextTest {
protected:
    void SetUp() override {
        ContextTest::SetUp();
        mode_ = play_mode{};
        mode_.rate = 44100;
        mode_.encoding = 0x06;
        mode_.flag = 0x01;
        mode_.fd = -1;
        mode_.id_name = "test";
        mode_.id_character = 't';
        saved_mode_ = c->output->play_mode;
        c->output->play_mode = &mode_;
    }
    void TearDown() override {
        c->output->play_mode = saved_mode_;
        ContextTest::TearDown();
    }

    // Reads the bytes as the player would, under the given name. The array
    // is copied out and freed; ok tells whether a song came back.
    struct song {
        bool ok = false;
        std::vector<midi_event> events;
        int32_t total = 0;
    };
    song read_song(const std::string& bytes, const char* name = "test.mid") {
        data_ = bytes;
        std::snprintf(c->common->open_file_name, FILEPATH_MAX, "%s", name);
        tf_handle* tf = open_with_mem(c, data_.data(), static_cast<int32_t>(data_.size()), 0);
        song s;
        if (tf == nullptr) return s;
        int32_t n = 0, total = 0;
        midi_event* ev = c->readmidi->read_midi_file(c, tf, &n, &total, name);
        close_file(c, tf);
        if (ev == nullptr) return s;
        s.ok = true;
        s.events.assign(ev, ev + n);
        s.total = total;
        std::free(ev);
        return s;
    }

    // Reads the bytes into the event list only (ticks, before grooming).
    // Returns the reader's result.
    int read_list(const std::string& bytes, const char* name = "list.mid") {
        data_ = bytes;
        std::snprintf(c->common->open_file_name, FILEPATH_MAX, "%s", name);
        c->readmidi->current_file_info = get_midi_file_info(c, name, 1);
        tf_handle* tf = open_with_mem(c, data_.data(), static_cast<int32_t>(data_.size()), 0);
        char magic[4];
        int rc = 1;
        if (tf_read(c, magic, 1, 4, tf) == 4 && std::memcmp(magic, "MThd", 4) == 0) {
            readmidi_read_init(c);
            rc = read_smf_file(c, tf);
        }
        close_file(c, tf);
        return rc;
    }

    std::vector<midi_event> list() const {
        std::vector<midi_event> v;
        for (midi_event_node* p = c->readmidi->event_list_head; p != nullptr; p = p->next) v.push_back(p->event);
        return v;
    }

    static std::vector<midi_event> of_type(const std::vector<midi_event>& v, int type) {
        std::vector<midi_event> out;
        for (const auto& e : v)
            if (e.type == type) out.push_back(e);
        return out;
    }

    play_mode mode_{};
    play_mode* saved_mode_ = nullptr;
    std::string data_;
};
