// Song file recognition and the Standard MIDI File reader.
#include "core/common.h"
#include "core/controls.h"
#include "input/readmidi.h"

midi_event* read_midi_file(mldn_struct*, tf_handle*, int32_t*, int32_t*, const char*) { return nullptr; }
