// System Exclusive messages: the single-event and multi-event parsers on the
// bytes as given, then the message read from a stream with its declared
// length (possibly longer than what the stream holds).
//
// Input: one control byte, then the message (the bytes after 0xF0).
//   bit 0     the status is 0xF7 (an escape) instead of 0xF0
//   bits 1-7  extra bytes the declared length claims beyond the message
#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "core/url.h"
#include "fuzz/fuzz_support.h"
#include "input/midi_file_info.h"
#include "input/readmidi.h"
#include "input/sysex.h"

extern "C" int FUZZ_ENTRY_POINT(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 16)) return 0;
    mldn_struct* c = fuzz_support::context();
    const int control = data[0];
    const int32_t len = static_cast<int32_t>(size - 1);
    // Exact-size copy: a parser that reads past the message is caught.
    auto* m = static_cast<uint8_t*>(std::malloc(len == 0 ? 1 : static_cast<size_t>(len)));
    if (len != 0) std::memcpy(m, data + 1, static_cast<size_t>(len));

    midi_file_info info;
    std::memset(static_cast<void*>(&info), 0, sizeof info);
    c->readmidi->current_file_info = &info;
    readmidi_read_init(c);

    midi_event ev;
    c->readmidi->parse_sysex_event(c, m, len, &ev);
    midi_event evm[SYSEX_EVENT_BUFFER_SIZE];
    int n = c->readmidi->parse_sysex_event_multi(c, m, len, evm);
    if (n < 0 || n > SYSEX_EVENT_BUFFER_SIZE) std::abort();

    url_stream* u = url_mem_open(c, reinterpret_cast<char*>(m), len, 0);
    if (u != nullptr) {
        const int status = (control & 1) ? 0xF7 : 0xF0;
        read_sysex_event(c, 10, status, len + (control >> 1), &u);
        url_close(c, u);
    }

    free_midi_list(c);
    c->readmidi->current_file_info = nullptr;
    std::free(m);
    return 0;
}
