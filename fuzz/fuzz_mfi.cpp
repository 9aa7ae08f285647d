// MFi melodies from memory through recognition, the MFi reader and grooming
// into the played event array, and through the title probe. The first input
// byte chooses debug verbosity (bit 0: every message formatted); "melo" is
// put in front of the rest.
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/common.h"
#include "fuzz/fuzz_support.h"
#include "input/midi_file_info.h"
#include "input/readmidi.h"

extern "C" int FUZZ_ENTRY_POINT(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    mldn_struct* c = fuzz_support::context();
    std::string bytes = "melo";
    bytes.append(reinterpret_cast<const char*>(data + 1), size - 1);
    // An exact-size copy, so that a read past the end is caught.
    char* mem = static_cast<char*>(std::malloc(bytes.size()));
    std::memcpy(mem, bytes.data(), bytes.size());
    if (data[0] & 1) c->controls->ctl->verbosity = 4;

    const char* name = "fuzz.mld";
    std::snprintf(c->common->open_file_name, FILEPATH_MAX, "%s", name);
    tf_handle* tf = open_with_mem(c, mem, static_cast<int32_t>(bytes.size()), 0);
    if (tf != nullptr) {
        fuzz_support::read_song_checked(c, tf, name);
        close_file(c, tf);
    }
    tf = open_with_mem(c, mem, static_cast<int32_t>(bytes.size()), 0);
    if (tf != nullptr) {
        char magic[4];
        if (tf_read(c, magic, 1, 4, tf) == 4) std::free(get_mfi_file_title(c, tf));
        close_file(c, tf);
    }
    c->controls->ctl->verbosity = -1;
    c->readmidi->current_file_info = nullptr;
    free_all_midi_file_info(c);
    std::free(mem);
    return 0;
}
