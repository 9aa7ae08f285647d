// WRD scripts: the input after its first byte is written as the script of a
// small song (3/4 then 4/4) and read into the song's event list; the events
// are then delivered, in list order, to the dumb or the TTY tracer, whose
// terminal output goes to /dev/null. The first byte picks the song's
// divisions (0 included), the MIMPI emulation level and the tracer.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/common.h"
#include "core/url.h"
#include "fuzz/fuzz_support.h"
#include "input/midi_file_info.h"
#include "input/readmidi.h"
#include "input/wrd.h"
#include "output/output.h"

namespace fuzz_wrd {

play_mode& tracing_play_mode() {
    static play_mode pm = [] {
        play_mode p = fuzz_support::null_play_mode();
        p.flag = 0x01 | 0x04;  // PCM stream that can trace
        return p;
    }();
    return pm;
}

void add(mldn_struct* c, int32_t t, int type, int ch, int a, int b) {
    midi_event ev{t, static_cast<uint8_t>(type), static_cast<uint8_t>(ch), static_cast<uint8_t>(a),
                  static_cast<uint8_t>(b)};
    readmidi_add_event(c, &ev);
}

// Runs f with standard output sent to /dev/null.
template <typename F>
void silenced(F f) {
    std::fflush(stdout);
    int saved = dup(1);
    int null = open("/dev/null", O_WRONLY);
    if (saved >= 0 && null >= 0) dup2(null, 1);
    f();
    std::fflush(stdout);
    if (saved >= 0) {
        dup2(saved, 1);
        close(saved);
    }
    if (null >= 0) close(null);
}

}  // namespace fuzz_wrd

extern "C" int FUZZ_ENTRY_POINT(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 16)) return 0;
    static const int32_t divisions[8] = {480, 96, 24, 1, 0, 7, 1920, 32767};
    static const int levels[8] = {0, 1, 2, 8, 9, 1, 1, 2};
    const uint8_t sel = data[0];

    std::string script = fuzz_support::write_input_file(".wrd", data + 1, size - 1);
    if (script.empty()) return 0;
    std::string song = script.substr(0, script.size() - 4) + ".mid";

    mldn_struct* c = fuzz_support::context();
    static bool file_kind = false;
    if (!file_kind) {
        url_add_module(c, &URL_module_file);
        file_kind = true;
    }
    c->output->play_mode = &fuzz_wrd::tracing_play_mode();
    wrd_module* w = c->wrd;
    w->mimpi_bug_level = levels[(sel >> 3) & 7];
    w->current_wrdt = (sel & 0x40) ? &tty_wrdt_mode : &dumb_wrdt_mode;
    w->current_wrdt->open(c, nullptr);

    readmidi_read_init(c);
    midi_file_info* info = get_midi_file_info(c, song.c_str(), 1);
    c->readmidi->current_file_info = info;
    const int32_t div = divisions[sel & 7];
    info->divisions = div;
    if (sel & 0x80) {
        fuzz_wrd::add(c, 0, ME_TIMESIG, 0, 3, 4);
        fuzz_wrd::add(c, 6 * (div > 0 ? div : 1), ME_TIMESIG, 0, 4, 4);
    }
    fuzz_wrd::add(c, 0, ME_NOTEON, 0, 60, 100);
    fuzz_wrd::add(c, 8 * (div > 0 ? div : 1), ME_NOTEOFF, 0, 60, 0);

    int read = import_wrd_file(c, song.c_str());
    unlink(script.c_str());

    readmidi_module* m = c->readmidi;
    // The list stays in time order, at times that ticks can hold.
    for (midi_event_node* e = m->event_list_head; e != nullptr && e->next != nullptr; e = e->next)
        if (e->next->event.time < e->event.time || e->next->event.time < 0) std::abort();

    if (read && m->event_string_table.nstring > 0) {
        m->event_string_count = static_cast<int32_t>(m->event_string_table.nstring);
        m->event_string_array = make_string_array(c, &m->event_string_table);
    }
    fuzz_wrd::silenced([&] {
        wrd_midi_event(c, -1, -1);
        for (midi_event_node* e = m->event_list_head; e != nullptr; e = e->next)
            if (e->event.type == ME_WRD) wrd_midi_event(c, e->event.channel, e->event.a + 256 * e->event.b);
        w->current_wrdt->end(c);
        w->current_wrdt->close(c);
    });

    w->current_wrdt = &null_wrdt_mode;
    readmidi_read_init(c);
    c->readmidi->current_file_info = nullptr;
    free_all_midi_file_info(c);
    return 0;
}
