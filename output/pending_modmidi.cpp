// The MOD-to-MIDI conversion play mode belongs to the tracker layer; this
// weak stand-in keeps its place in the play-mode list until it lands.
#include "output/output.h"

namespace {
int open_output(mldn_struct*) {
    modmidi_play_mode.fd = 0;
    return 0;
}
void close_output(mldn_struct*) { modmidi_play_mode.fd = -1; }
int output_data(mldn_struct*, char*, int32_t bytes) { return bytes; }
int acntl(mldn_struct*, int request, void*) { return request == req_discard ? 0 : -1; }
}  // namespace

__attribute__((weak)) play_mode modmidi_play_mode = {
    44100,   0x06,        0x01,         -1,  {0, 0, 0, 0, 0}, "MOD -> MIDI file conversion", 'M', nullptr,
    open_output, close_output, output_data, acntl, nullptr};
