// Shared by the RCP and MFi tests: reading song bytes into the event list
// (ticks, before grooming) the way song recognition hands them over.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "tests/input/song_test.h"
#include "tests/support/mfi_writer.h"
#include "tests/support/rcp_writer.h"

class RecomposerTest : public SongTest {
protected:
    // Reads the bytes with the reader their first four bytes choose; returns
    // the reader's result. The list stays for list().
    int read_events(const std::string& bytes, const char* name = "song.rcp") {
        data_ = bytes;
        std::snprintf(c->common->open_file_name, FILEPATH_MAX, "%s", name);
        info_ = get_midi_file_info(c, name, 1);
        c->readmidi->current_file_info = info_;
        tf_handle* tf = open_with_mem(c, data_.data(), static_cast<int32_t>(data_.size()), 0);
        char magic[4] = {0, 0, 0, 0};
        int rc = 1;
        if (tf_read(c, magic, 1, 4, tf) == 4) {
            readmidi_read_init(c);
            rc = std::memcmp(magic, "melo", 4) == 0 ? read_mfi_file(c, tf) : read_rcp_file(c, tf, magic, name);
        }
        close_file(c, tf);
        return rc;
    }

    // The events of the list other than the head, the tempo, signatures and
    // string events when only channel events are wanted.
    std::vector<midi_event> events(int type) const { return of_type(list(), type); }

    // The text of a string event.
    std::string text_of(const midi_event& e) const {
        const string_table& st = c->readmidi->event_string_table;
        const uint32_t index = e.a | (e.b << 8);
        uint32_t i = 0;
        for (string_table_node* p = st.head; p != nullptr; p = p->next, i++)
            if (i == index) return std::string(p->string + 1);
        return std::string();
    }

    midi_file_info* info_ = nullptr;
};

inline int tempo_of(const midi_event& e) { return (e.a << 16) | (e.b << 8) | e.channel; }
