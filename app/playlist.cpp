#include "app/playlist.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/arclib.h"
#include "core/controls.h"
#include "core/main_module.h"
#include "core/fileio.h"
#include "core/strtab.h"
#include "output/file_output.h"

// --- playlists --------------------------------------------------------------

int is_playlist_name(const char* name) {
    static const char* const suffixes[] = {".m3u", ".pls", ".asx", ".M3U", ".PLS", ".ASX"};
    size_t n = std::strlen(name);
    for (const char* s : suffixes) {
        size_t k = std::strlen(s);
        if (n > k && std::strcmp(name + n - k, s) == 0) return 1;
    }
    return 0;
}

namespace {

void expand_names(mldn_struct* c, char** files, int nfiles, bool trusted);

// Reads one whole line, whatever its length; false at the end.
bool read_line(mldn_struct* c, tf_handle* tf, std::string& line) {
    char buf[1024];
    line.clear();
    while (c->common->tf_gets(c, buf, sizeof buf, tf) != nullptr) {
        line += buf;
        if (!line.empty() && line.back() == '\n') return true;
    }
    return !line.empty();
}

void expand_playlist(mldn_struct* c, const char* name, bool trusted) {
    common_module* cm = c->common;
    // A playlist named inside another playlist is as untrusted as any of its
    // lines: it is opened so that it can never run a command.
    // A playlist that cannot be read is reported, also when it is missing,
    // and fails the run: none of its songs can be played.
    tf_handle* tf = trusted ? cm->open_file(c, name, 1, 2) : open_file_untrusted(c, name, 1, 2);
    if (tf == nullptr) {
        if (c->melodune_main != nullptr) c->melodune_main->play_failures++;
        return;
    }
    // The list is an input of the run too: no output is written over it.
    note_input_file(c, cm->open_file_name[0] != '\0' ? cm->open_file_name : name);
    std::string line;
    while (read_line(c, tf, line)) {
        if (line[0] == '\n' || line[0] == '\r') continue;
        size_t cut = line.find_first_of("\r\n");
        if (cut != std::string::npos) line.resize(cut);
        // A name is kept whole whatever its length, up to what a string
        // table entry can count.
        if (line.empty() || line.size() > static_cast<size_t>(INT_MAX) - 16) continue;
        char* one = line.data();
        cm->playlist_depth++;
        expand_names(c, &one, 1, false);
        cm->playlist_depth--;
    }
    cm->close_file(c, tf);
}

void expand_names(mldn_struct* c, char** files, int nfiles, bool trusted) {
    common_module* cm = c->common;
    if (cm->playlist_depth >= PLAYLIST_MAX_DEPTH) {
        if (!cm->playlist_loop_reported)
            cmsg(c, msg_error, level_essential, "Probable loop in playlist files");
        cm->playlist_loop_reported = 1;
        return;
    }
    for (int i = 0; i < nfiles; i++) {
        const char* name = files[i];
        // Once a loop has been found, playlists named inside playlists are
        // no longer opened: a list that names itself twice would otherwise
        // be read 2^16 times, three times 3^16 times.
        if (!trusted && cm->playlist_loop_reported && (name[0] == '@' || is_playlist_name(name))) continue;
        if (name[0] == '@') {
            expand_playlist(c, name + 1, trusted);
        } else if (is_playlist_name(name)) {
            expand_playlist(c, name, trusted);
        } else if (trusted) {
            put_string_table(c, &cm->playlist_names, name, static_cast<int>(std::strlen(name)));
        } else {
            char* safe = untrusted_name_dup(c, name);
            put_string_table(c, &cm->playlist_names, safe, static_cast<int>(std::strlen(safe)));
            std::free(safe);
        }
    }
}

}  // namespace

char** expand_file_lists(mldn_struct* c, char** files, int* nfiles_in_out) {
    common_module* cm = c->common;
    cm->playlist_depth = 0;
    cm->playlist_loop_reported = 0;
    delete_string_table(c, &cm->playlist_names);
    expand_names(c, files, *nfiles_in_out, true);
    // The count is an int; a table that could not be counted in one is
    // refused rather than truncated.
    if (cm->playlist_names.nstring > static_cast<uint32_t>(INT_MAX)) {
        delete_string_table(c, &cm->playlist_names);
        *nfiles_in_out = 0;
        return nullptr;
    }
    *nfiles_in_out = static_cast<int>(cm->playlist_names.nstring);
    char** list = make_string_array(c, &cm->playlist_names);
    if (list == nullptr) *nfiles_in_out = 0;
    return list;
}

char** expand_file_archives(mldn_struct* c, char** files, int* nfiles_in_out) {
    char** lists = expand_file_lists(c, files, nfiles_in_out);
    if (lists == nullptr) {
        *nfiles_in_out = 0;
        return nullptr;
    }
    c->common->open_noise_mode = 1;
    char** expanded = c->arclib->arc->expand_archive_names(c, nfiles_in_out, lists);
    std::free(lists[0]);
    std::free(lists);
    if (expanded == nullptr) *nfiles_in_out = 0;
    return expanded;
}

char** mx_expand_file_archives(mldn_struct* c, char** files, int* nfiles_in_out) {
    return expand_file_archives(c, files, nfiles_in_out);
}
