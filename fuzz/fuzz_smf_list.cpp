// The Standard MIDI File reader alone: the bytes after "MThd" read into the
// event list, without grooming. Much faster per input than fuzz_smf, whose
// beat markers make long songs slow, so it reaches deeper into the track
// parser in the same time.
#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "fuzz/fuzz_support.h"
#include "input/midi_file_info.h"
#include "input/readmidi.h"

extern "C" int FUZZ_ENTRY_POINT(const uint8_t* data, size_t size) {
    if (size < 4 || size > (1u << 20) || std::memcmp(data, "MThd", 4) != 0) return 0;
    mldn_struct* c = fuzz_support::context();
    char* mem = static_cast<char*>(std::malloc(size));
    std::memcpy(mem, data, size);

    const char* name = "list.mid";
    std::snprintf(c->common->open_file_name, FILEPATH_MAX, "%s", name);
    c->readmidi->current_file_info = get_midi_file_info(c, name, 1);
    tf_handle* tf = open_with_mem(c, mem, static_cast<int32_t>(size), 0);
    if (tf != nullptr) {
        char magic[4];
        if (tf_read(c, magic, 1, 4, tf) == 4) {
            readmidi_read_init(c);
            read_smf_file(c, tf);
            // The list stays sorted by time whatever the file held, and the
            // merge of its tracks leaves it whole: every node counted, every
            // back link in place.
            int32_t last = 0, nodes = 0;
            const midi_event_node* prev = nullptr;
            for (midi_event_node* p = c->readmidi->event_list_head; p != nullptr; p = p->next) {
                if (p->event.time < last || p->prev != prev) std::abort();
                last = p->event.time;
                prev = p;
                nodes++;
            }
            if (nodes != c->readmidi->event_count || c->readmidi->last_run != nullptr) std::abort();
            free_midi_list(c);
            if (c->readmidi->event_string_table.nstring > 0)
                delete_string_table(c, &c->readmidi->event_string_table);
        }
        close_file(c, tf);
    }
    c->readmidi->current_file_info = nullptr;
    free_all_midi_file_info(c);
    std::free(mem);
    return 0;
}
