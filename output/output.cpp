// Until the writers and the device exist, every play mode opens nothing.
#include "output/output.h"

#include <cstdlib>

namespace {
int pending_open(mldn_struct*) { return -1; }
void pending_close(mldn_struct*) {}
int pending_output(mldn_struct*, char*, int32_t bytes) { return bytes; }
int pending_acntl(mldn_struct*, int request, void*) { return request == PM_REQ_DISCARD ? 0 : -1; }

#define PENDING_MODE(rate, enc, flag, name, ch, fname) \
    {rate, enc, flag, -1, {0, 0, 0, 0, 0}, name, ch, (char*)(fname), \
     pending_open, pending_close, pending_output, pending_acntl, nullptr}

play_mode darwin_play_mode = PENDING_MODE(44100, 0x06, 0x05, "Mac OS X pcm device", 'd', "");
play_mode wave_play_mode = PENDING_MODE(44100, 0x26, 0x01, "RIFF WAVE file", 'w', nullptr);
play_mode raw_play_mode = PENDING_MODE(44100, 0x06, 0x01, "Raw waveform data", 'r', nullptr);
play_mode au_play_mode = PENDING_MODE(8000, 0x09, 0x01, "Sun audio file", 'u', nullptr);
play_mode aiff_play_mode = PENDING_MODE(44100, 0x06, 0x01, "AIFF file", 'a', nullptr);
play_mode list_play_mode = PENDING_MODE(44100, 0, 0x02, "List MIDI event", 'l', "-");
play_mode modmidi_play_mode = PENDING_MODE(44100, 0x06, 0x01, "MOD -> MIDI file conversion", 'M', nullptr);
#undef PENDING_MODE
}  // namespace

output_module* new_output() {
    auto* m = static_cast<output_module*>(std::calloc(1, sizeof(output_module)));
    play_mode* list[] = {&darwin_play_mode, &wave_play_mode, &raw_play_mode, &au_play_mode,
                         &aiff_play_mode,   &list_play_mode, &modmidi_play_mode};
    int i = 0;
    for (play_mode* p : list) m->play_mode_list[i++] = p;
    m->play_mode_list[i] = nullptr;
    m->play_mode = nullptr;
    m->pending_play_mode = nullptr;
    return m;
}

void destroy_output(output_module* m) { std::free(m); }
