// Placeholder until the System Exclusive parsers are built: messages are
// skipped.
#include "input/sysex.h"

#include "core/url.h"

int read_sysex_event(mldn_struct* c, int32_t, int, int32_t len, url_stream** stream) {
    if (len > 0) url_skip(c, *stream, len);
    return 0;
}

int parse_sysex_event(mldn_struct*, const uint8_t*, int32_t, midi_event*) { return 0; }
int parse_sysex_event_multi(mldn_struct*, const uint8_t*, int32_t, midi_event*) { return 0; }
