// The WRD module object: the tracer list, the search path for files that a
// script names, and the delivery of played WRD events to the tracer.
#include "input/wrd.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/arclib.h"
#include "core/common.h"
#include "core/fileio.h"
#include "input/midi_file_info.h"
#include "input/readmidi.h"

namespace {

// These forwarders are what new_wrd stores in the module's function pointers; each passes its
// arguments on unchanged.
int mx_import_wrd_file(mldn_struct* c, const char* fn) { return import_wrd_file(c, fn); }
void mx_wrd_init_path(mldn_struct* c) { wrd_init_path(c); }
int mx_wrd_add_path(mldn_struct* c, const char* p, int len) { return wrd_add_path(c, p, len); }
void mx_wrd_add_default_path(mldn_struct* c, const char* p) { wrd_add_default_path(c, p); }
tf_handle* mx_wrd_open_file(mldn_struct* c, const char* name) { return wrd_open_file(c, name); }
void mx_wrd_midi_event(mldn_struct* c, int cmd, int arg) { wrd_midi_event(c, cmd, arg); }
void mx_wrd_sherry_event(mldn_struct* c, int addr) { wrd_sherry_event(c, addr); }

// Appends a path unless exactly that text is listed; 1 when it appended.
int wrd_add_path_one(mldn_struct* c, const char* path, size_t len) {
    string_table* t = &c->wrd->wrd_path_table;
    for (string_table_node* n = t->head; n != nullptr; n = n->next)
        if (std::strlen(n->string) == len && std::memcmp(n->string, path, len) == 0) return 0;
    put_string_table(c, t, path, static_cast<int>(len));
    return 1;
}

// Gives null when there is no song-input module, no current file or no name, so callers test once.
const char* current_song_name(mldn_struct* c) {
    const midi_file_info* info = c->readmidi != nullptr ? c->readmidi->current_file_info : nullptr;
    return info != nullptr ? info->file_name : nullptr;
}

}  // namespace

wrd_module* new_wrd(mldn_struct* c) {
    auto* m = static_cast<wrd_module*>(safe_malloc(c, sizeof(wrd_module)));
    // Zeroing gives each field a defined start. The two file names begin as null, which std::free
    // accepts if destroy_wrd runs before they are set.
    std::memset(static_cast<void*>(m), 0, sizeof *m);
    m->wrdt_list[0] = &tty_wrdt_mode;
    m->wrdt_list[1] = &dumb_wrdt_mode;
    m->wrdt_list[2] = &null_wrdt_mode;
    // The null pointer marks the end of the tracer list.
    m->wrdt_list[3] = nullptr;
    // The null tracer is current from the start, so the pointer is valid before any other tracer
    // is chosen.
    m->current_wrdt = &null_wrdt_mode;
    // Each color and plane maps to itself until something changes the tables.
    for (int i = 0; i < 8; i++) m->color_remap[i] = m->plane_remap[i] = i;
    m->import_wrd_file = mx_import_wrd_file;
    m->wrd_init_path = mx_wrd_init_path;
    m->wrd_add_path = mx_wrd_add_path;
    m->wrd_add_default_path = mx_wrd_add_default_path;
    m->wrd_open_file = mx_wrd_open_file;
    m->wrd_midi_event = mx_wrd_midi_event;
    m->wrd_sherry_event = mx_wrd_sherry_event;
    m->mimpi_bug_level = 1;
    m->startup_value = -1;
    init_string_table(c, &m->wrd_option_table);
    init_string_table(c, &m->wrd_path_table);
    init_string_table(c, &m->wrd_default_path_table);
    init_mblock(c, &m->sherry_pool);
    return m;
}

// Works on m and not on c->wrd, so the object need not be installed in the context. Both file
// names are released with std::free and so must come from the malloc family.
void destroy_wrd(mldn_struct* c, wrd_module* m) {
    delete_string_table(c, &m->wrd_option_table);
    delete_string_table(c, &m->wrd_path_table);
    delete_string_table(c, &m->wrd_default_path_table);
    reuse_mblock(c, &m->sherry_pool);
    std::free(m->fallback_file_name);
    std::free(m->forced_file_name);
    std::free(m);
}

// --- search path ------------------------------------------------------------

void wrd_init_path(mldn_struct* c) {
    wrd_module* w = c->wrd;
    // Rebuilds the list for the current song: default paths first, then the song's archive, then
    // its directory. wrd_open_file tries them in this order, so a default path wins over the
    // song's own place.
    delete_string_table(c, &w->wrd_path_table);
    init_string_table(c, &w->wrd_path_table);
    for (string_table_node* n = w->wrd_default_path_table.head; n != nullptr; n = n->next)
        wrd_add_path_one(c, n->string, std::strlen(n->string));
    const char* song = current_song_name(c);
    if (song == nullptr) return;
    // For a song inside an archive, such as x.zip#a.mid, this adds x.zip# with the mark kept.
    // Keeping the last character also tells wrd_open_file that no slash is needed.
    if (const char* hash = std::strchr(song, '#'); hash != nullptr)
        wrd_add_path_one(c, song, static_cast<size_t>(hash - song) + 1);
    if (const char* sep = pathsep_strrchr(c, song); sep != nullptr)
        wrd_add_path_one(c, song, static_cast<size_t>(sep - song) + 1);
}

// A len of 0 or less means the whole string. Returns 1 when the path was new and 0 when it was
// null or already listed; in the latter case the archive form is not tried again.
int wrd_add_path(mldn_struct* c, const char* path, int len) {
    if (path == nullptr) return 0;
    size_t n = len > 0 ? static_cast<size_t>(len) : std::strlen(path);
    if (!wrd_add_path_one(c, path, n)) return 0;
    // Inside an archive the path is also tried as a member directory.
    const char* song = current_song_name(c);
    if (song != nullptr && get_archive_type(c, song) != -1) {
        if (const char* hash = std::strrchr(song, '#'); hash != nullptr) {
            // With the song x.zip#d/a.mid and the path pics, the extra entry is x.zip#pics,
            // counted from the archive's root and not from the song's directory.
            std::string member(song, static_cast<size_t>(hash - song) + 1);
            member.append(path, n);
            wrd_add_path_one(c, member.data(), member.size());
        }
    }
    return 1;
}

void wrd_add_default_path(mldn_struct* c, const char* path) {
    if (path == nullptr) return;
    // Takes effect at the next wrd_init_path, which copies this table into the search path.
    // Duplicates are not tested here, as that copy leaves them out.
    put_string_table(c, &c->wrd->wrd_default_path_table, path, static_cast<int>(std::strlen(path)));
}

// A script names pictures and other files; they are opened as files only,
// never run as commands.
tf_handle* wrd_open_file(mldn_struct* c, const char* name) {
    if (name == nullptr || name[0] == '\0') return nullptr;
    // A name that already points into an archive is complete, so the search path is not applied to
    // it.
    if (get_archive_type(c, name) != -1) return open_file_untrusted(c, name, 0, 0);
    for (string_table_node* n = c->wrd->wrd_path_table.head; n != nullptr; n = n->next) {
        std::string full(n->string);
        // The path pics and the name a.mag give pics/a.mag, while x.zip# is joined without a
        // slash. The first candidate that opens ends the search.
        if (!full.empty() && full.back() != '/' && full.back() != '#') full.push_back('/');
        full.append(name);
        if (tf_handle* tf = open_file_untrusted(c, full.c_str(), 0, 0); tf != nullptr) return tf;
    }
    // After the whole list has failed, the name is tried exactly as the script gives it.
    return open_file_untrusted(c, name, 0, 0);
}

// --- delivery ---------------------------------------------------------------

void wrd_midi_event(mldn_struct* c, int cmd, int arg) {
    wrd_module* w = c->wrd;
    if (w == nullptr || w->current_wrdt == nullptr || !w->current_wrdt->opened) return;
    // Command -1 throws away arguments gathered so far without running anything.
    if (cmd == -1) {
        w->wrd_argc = 0;
        return;
    }
    if (cmd == WRD_ARGUMENT) {
        // Arguments beyond the longest command are dropped; the command's
        // own value always has its place.
        if (w->wrd_argc < WRD_MAX_ARGS) w->wrd_args[w->wrd_argc++] = arg;
        return;
    }
    w->wrd_args[w->wrd_argc++] = arg;
    w->current_wrdt->apply(c, cmd, w->wrd_argc, w->wrd_args);
    // The count must return to 0 here, or the next command would receive these arguments again.
    w->wrd_argc = 0;
}

void wrd_sherry_event(mldn_struct* c, int addr) {
    wrd_module* w = c->wrd;
    // The sherry handler is optional, and a tracer without one ignores these events.
    if (w == nullptr || w->current_wrdt == nullptr || !w->current_wrdt->opened || w->current_wrdt->sherry == nullptr)
        return;
    // The table holds two values per address, and sherry_count counts pairs, not single values.
    // Address 3 reads elements 7 and 6, passed in that order.
    if (w->sherry_table == nullptr || addr < 0 || addr >= w->sherry_count) return;
    w->current_wrdt->sherry(c, w->sherry_table[2 * addr + 1], w->sherry_table[2 * addr]);
}
