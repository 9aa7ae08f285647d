// Song files from memory through recognition, the Standard MIDI File reader
// (also inside RIFF RMID and MacBinary wrappers) and grooming into the played
// event array.
#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "fuzz/fuzz_support.h"
#include "input/midi_file_info.h"
#include "input/readmidi.h"

extern "C" int FUZZ_ENTRY_POINT(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    mldn_struct* c = fuzz_support::context();
    // An exact-size copy, so that a read past the end is caught.
    char* mem = static_cast<char*>(std::malloc(size == 0 ? 1 : size));
    if (size != 0) std::memcpy(mem, data, size);

    const char* name = "fuzz.mid";
    std::snprintf(c->common->open_file_name, FILEPATH_MAX, "%s", name);
    tf_handle* tf = open_with_mem(c, mem, static_cast<int32_t>(size), 0);
    if (tf != nullptr) {
        fuzz_support::read_song_checked(c, tf, name);
        close_file(c, tf);
    }
    c->readmidi->current_file_info = nullptr;
    free_all_midi_file_info(c);
    std::free(mem);
    return 0;
}
