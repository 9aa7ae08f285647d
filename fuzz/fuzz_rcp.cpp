// Recomposer songs from memory through recognition, the RCP reader (both
// command forms) and grooming into the played event array. The first input
// byte chooses: bit 0 the G18/G36 layout, bit 1 a stream that cannot seek
// (so the reader stacks a cache stream), bit 2 debug verbosity (every
// message formatted), bits 3..4 the file name's suffix. The identification
// is put in front of the rest, which is the file from offset 32 on.
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/common.h"
#include "core/url.h"
#include "fuzz/fuzz_support.h"
#include "input/midi_file_info.h"
#include "input/readmidi.h"

extern "C" int FUZZ_ENTRY_POINT(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    mldn_struct* c = fuzz_support::context();
    const uint8_t flags = data[0];
    std::string bytes = (flags & 1) ? std::string("COME ON MUSIC RECOMPOSER RCP3.0", 32)
                                    : std::string("RCM-PC98V2.0(C)COME ON MUSIC\r\n\0\0", 32);
    bytes.append(reinterpret_cast<const char*>(data + 1), size - 1);
    // An exact-size copy, so that a read past the end is caught.
    char* mem = static_cast<char*>(std::malloc(bytes.size()));
    std::memcpy(mem, bytes.data(), bytes.size());

    static const char* const names[] = {"fuzz.rcp", "fuzz.r36", "fuzz.g18", "fuzz.g36"};
    const char* name = names[(flags >> 3) & 3];
    if (flags & 4) c->controls->ctl->verbosity = 4;
    std::snprintf(c->common->open_file_name, FILEPATH_MAX, "%s", name);
    tf_handle* tf = open_with_mem(c, mem, static_cast<int32_t>(bytes.size()), 0);
    if (tf != nullptr && (flags & 2)) tf->url = url_buff_open(c, tf->url, 1);
    if (tf != nullptr && tf->url != nullptr) fuzz_support::read_song_checked(c, tf, name);
    close_file(c, tf);
    c->controls->ctl->verbosity = -1;
    c->readmidi->current_file_info = nullptr;
    free_all_midi_file_info(c);
    std::free(mem);
    return 0;
}
