// The tracker front end: a song whose name is a module name is loaded by
// the loader library, its samples become special patches, and the tracker
// player plays it into the song's event list, which the song reader then
// grooms like any other. Also the 'M' play mode, which takes no audio: with
// it the player writes the event list as a Standard MIDI File instead.
#include "tracker/mod.h"

#include <cstdlib>

#include "core/common.h"
#include "core/controls.h"
#include "core/url.h"
#include "input/midi_file_info.h"
#include "input/readmidi.h"
#include "output/output.h"
#include "tracker/mloader.h"
#include "tracker/mod2midi.h"
#include "tracker/modlib.h"

namespace {

// Every extension that the files of a loader carry: NoiseTracker files
// (.nst) are 31-instrument modules, Soundtracker files (.stk, .m15) the
// 15-instrument kind.
const char* const other_extensions[] = {".xm",  ".s3m", ".it",  ".669", ".amf", ".dsm", ".far",
                                        ".gdm", ".imf", ".med", ".mtm", ".okt", ".stm", ".stx",
                                        ".ult", ".uni", ".nst", ".stk", ".m15"};

int mx_get_module_type(mldn_struct* c, const char* fn) { return get_module_type(c, fn); }
int mx_load_module_file(mldn_struct* c, tf_handle* tf, int type) { return load_module_file(c, tf, type); }
char* mx_get_module_title(mldn_struct* c, tf_handle* tf, int type) { return get_module_title(c, tf, type); }

// The 'M' play mode accepts everything and keeps nothing.
int modmidi_open(mldn_struct*) {
    modmidi_play_mode.fd = 0;
    return 0;
}
void modmidi_close(mldn_struct*) { modmidi_play_mode.fd = -1; }
int modmidi_output(mldn_struct*, char*, int32_t bytes) { return bytes; }
int modmidi_acntl(mldn_struct*, int request, void*) { return request == req_discard ? 0 : -1; }

}  // namespace

play_mode modmidi_play_mode = {
    44100, 0x06, 0x01, -1, {0, 0, 0, 0, 0}, "MOD -> MIDI file conversion", 'M', nullptr,
    modmidi_open, modmidi_close, modmidi_output, modmidi_acntl, nullptr};

mod_module* new_mod(mldn_struct* c) {
    auto* m = static_cast<mod_module*>(safe_malloc(c, sizeof(mod_module)));
    *m = mod_module{};
    m->get_module_type = mx_get_module_type;
    m->load_module_file = mx_load_module_file;
    m->get_module_title = mx_get_module_title;
    m->module = nullptr;
    if (c->output != nullptr) {
        play_mode** list = c->output->play_mode_list;
        int i = 0;
        while (i < MAX_PLAY_MODES - 1 && list[i] != nullptr) i++;
        if (i < MAX_PLAY_MODES - 1) {
            list[i] = &modmidi_play_mode;
            list[i + 1] = nullptr;
        }
    }
    if (c->readmidi != nullptr) {
        c->readmidi->get_module_type = mx_get_module_type;
        c->readmidi->load_module_file = mx_load_module_file;
        c->readmidi->get_module_title = mx_get_module_title;
    }
    return m;
}

void destroy_mod(mldn_struct*, mod_module* m) { std::free(m); }

int get_module_type(mldn_struct* c, const char* fn) {
    if (fn == nullptr) return 0;
    if (check_file_extension(c, fn, ".mod", 1)) return MODULE_MOD;
    for (const char* e : other_extensions)
        if (check_file_extension(c, fn, e, 1)) return MODULE_OTHER;
    return 0;
}

int load_module_file(mldn_struct* c, tf_handle* tf, int type) {
    if (tf == nullptr || tf->url == nullptr) return 1;
    // A file that a loader takes for its own and then refuses is no song of
    // another kind either: its loader's reason is what the user needs.
    const bool recognised = c->modlib->ML_Test(c, tf->url) != 0;
    ml_load_report report{};
    uni_module* m = ML_LoadReported(c, tf->url, 32, 0, &report);
    const char* name = c->common->open_file_name;
    if (report.error != mlerr_none || m == nullptr) {
        if (m != nullptr) ML_Free(c, m);
        if (!recognised) return 1;
        cmsg(c, msg_error, level_essential, "%s: %s", name, ML_ReportText(c, report).c_str());
        return 2;
    }
    // The module plays without what it lost: once for the file.
    if (report.samples_cut) cmsg(c, msg_warning, level_essential, "%s: sample data are cut short", name);
    if (report.samples_limited)
        cmsg(c, msg_warning, level_essential, "%s: sample data beyond %u frames are not kept", name,
             static_cast<unsigned>(ML_MAX_SAMPLE_FRAMES));
    if (midi_file_info* fi = c->readmidi->current_file_info) fi->file_type = type;
    c->mod2midi->load_module_samples(c, m->samples, m->sample_count, (m->flags & modf_amiga_clock) != 0);
    mod_do_play(c, m);
    ML_Free(c, m);
    return 0;
}

char* get_module_title(mldn_struct* c, tf_handle* tf, int) {
    if (tf == nullptr || tf->url == nullptr) return nullptr;
    // The loaders seek back and forth: a stream that cannot is cached.
    if (tf->url->url_seek == nullptr || tf->url->type == url_type_buff) {
        url_stream* u = url_cache_open(c, tf->url, 1);
        if (u == nullptr) {
            tf->url = nullptr;
            return nullptr;
        }
        tf->url = u;
    }
    return c->modlib->ML_LoadTitle(c, tf->url, nullptr);
}
