// System Exclusive parsing: messages into events and state changes.
#pragma once
#include <cstdint>

#include "core/context.h"
#include "input/midi_event.h"

struct url_stream;

// Reads a message of the given length from the stream at the given tick and
// adds its events. Returns 0, or -1 when the message could not be read whole.
int read_sysex_event(mldn_struct* c, int32_t at, int status, int32_t len, url_stream** stream);

// The single-event parser: at most one event; returns 1 when ev was filled.
int parse_sysex_event(mldn_struct* c, const uint8_t* m, int32_t len, midi_event* ev);
// The multi-event parser: fills up to 260 events; returns how many.
int parse_sysex_event_multi(mldn_struct* c, const uint8_t* m, int32_t len, midi_event* evm);
