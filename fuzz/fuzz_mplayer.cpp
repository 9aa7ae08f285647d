// Tracker modules from memory loaded, installed as special patches and
// played by the tracker player into the song's event list, as the song
// reader does with a module file; the events must be ordered in time and
// address only the 32 voice channels.
#include <cstdlib>
#include <cstring>

#include "core/url.h"
#include "fuzz/fuzz_support.h"
#include "input/midi_file_info.h"
#include "input/readmidi.h"
#include "instruments/instrum.h"
#include "tracker/mloader.h"
#include "tracker/mod.h"
#include "tracker/mod2midi.h"
#include "tracker/mplayer.h"

extern "C" int FUZZ_ENTRY_POINT(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    mldn_struct* c = fuzz_support::instrument_context();
    char* mem = static_cast<char*>(std::malloc(size == 0 ? 1 : size));
    if (size != 0) std::memcpy(mem, data, size);
    url_stream* u = url_mem_open(c, mem, static_cast<long>(size), 1);
    if (u == nullptr) return 0;
    uni_module* m = ML_Load(c, u, 32, 0, nullptr);
    url_close(c, u);
    if (m == nullptr) return 0;

    readmidi_read_init(c);
    c->readmidi->current_file_info = get_midi_file_info(c, "fuzz.mod", 1);
    load_module_samples(c, m->samples, m->sample_count, 1);
    for (int i = 1; i < NSPECIAL_PATCH; i++)
        if (special_patch* sp = c->instrum->special_patches[i]) fuzz_support::check_sample(sp->samples[0]);
    mod_do_play(c, m);
    ML_Free(c, m);

    int32_t last = 0;
    for (midi_event_node* n = c->readmidi->event_list_head; n != nullptr; n = n->next) {
        if (n->event.time < last) std::abort();
        last = n->event.time;
        if (n->event.type != ME_NONE && n->event.type != ME_TEMPO && n->event.channel >= 32) std::abort();
    }
    free_special_patch(c, -1);
    free_midi_list(c);
    c->readmidi->current_file_info = nullptr;
    free_all_midi_file_info(c);
    return 0;
}
