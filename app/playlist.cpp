#include "app/playlist.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "archive/arclib.h"
#include "core/controls.h"
#include "core/main_module.h"
#include "core/fileio.h"
#include "core/strtab.h"
#include "core/tables.h"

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

// --- random numbers, shuffling, sorting ---------------------------------------

int int_rand(mldn_struct*, int n) {
    if (n >= 0) {
        double r = static_cast<double>(std::rand()) * (1.0 / 2147483648.0);
        return static_cast<int>(n * r);
    }
    if (n == -1)
        std::srand(static_cast<unsigned>(std::time(nullptr)));
    else
        std::srand(static_cast<unsigned>(-static_cast<long long>(n)));
    return n;
}

void randomize_string_list(mldn_struct* c, char** strlist, int nstr) {
    for (int i = 0; i < nstr; i++) {
        int j = c->common->int_rand(c, nstr - i);
        char* tmp = strlist[j];
        strlist[j] = strlist[nstr - i - 1];
        strlist[nstr - i - 1] = tmp;
    }
}

int pathcmp(mldn_struct*, const char* p1, const char* p2, int ignore_case) {
    const auto* a = reinterpret_cast<const unsigned char*>(p1);
    const auto* b = reinterpret_cast<const unsigned char*>(p2);
    int c1, c2;
    do {
        c1 = *a++;
        c2 = *b++;
        if (ignore_case) {
            if (c1 >= 'A' && c1 <= 'Z') c1 += 'a' - 'A';
            if (c2 >= 'A' && c2 <= 'Z') c2 += 'a' - 'A';
        }
        // A separator sorts after every other byte; a trailing one is the end.
        if (c1 == '/') c1 = *a ? 0x100 : 0;
        if (c2 == '/') c2 = *b ? 0x100 : 0;
    } while (c1 == c2 && c1 != 0);
    return c1 - c2;
}

namespace {
int pathcmp_qsort(const void* a, const void* b) {
    return pathcmp(nullptr, *static_cast<char* const*>(a), *static_cast<char* const*>(b), 1);
}
}  // namespace

void sort_pathname(mldn_struct*, char** files, int nfiles) {
    if (nfiles > 1) std::qsort(files, static_cast<size_t>(nfiles), sizeof(char*), pathcmp_qsort);
}

const char* pathsep_strrchr(mldn_struct*, const char* path) { return std::strrchr(path, '/'); }
const char* pathsep_strchr(mldn_struct*, const char* path) { return std::strchr(path, '/'); }

// --- manufacturer ids -------------------------------------------------------

int str2mID(mldn_struct*, const char* str) {
    if (str == nullptr) return 0;
    auto lower = [](char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + 'a' - 'A') : ch; };
    if (str[0] != '\0') {
        char a = lower(str[0]), b = lower(str[1]);
        if (a == 'g' && b == 's') return 0x41;
        if (a == 'x' && b == 'g') return 0x43;
        if (a == 'g' && b == 'm') return 0x7e;
    }
    auto hex = [](char ch) -> int {
        if (ch >= '0' && ch <= '9') return ch - '0';
        if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
        if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
        return -1;
    };
    int h = hex(str[0]);
    if (h < 0) return 0;
    int l = hex(str[1]);
    if (l < 0) return 0;
    return h * 16 + l;
}

// --- frequency table (-Z) -----------------------------------------------------

int load_table(mldn_struct* c, const char* file) {
    FILE* fp = std::fopen(file, "r");
    if (fp == nullptr) {
        cmsg(c, msg_error, level_essential, "Can't read %s %s\n", file, std::strerror(errno));
        return -1;
    }
    // Read into a scratch table: a table with a bad entry changes nothing.
    int32_t table[128];
    int count = 0;
    char* line = nullptr;
    size_t cap = 0;
    int result = 0;
    while (count < 128 && getline(&line, &cap, fp) != -1) {
        if (std::strchr(line, '#') != nullptr) continue;
        for (char* tok = std::strtok(line, ", \t\r\n\f\v"); tok != nullptr && count < 128;
             tok = std::strtok(nullptr, ", \t\r\n\f\v")) {
            long long v = std::strtoll(tok, nullptr, 10);
            if (v <= 0 || v > INT32_MAX) {
                cmsg(c, msg_error, level_essential, "%s: invalid frequency %s (entry %d)", file, tok, count);
                result = -1;
                break;
            }
            table[count++] = static_cast<int32_t>(v);
        }
        if (result != 0) break;
    }
    std::free(line);
    std::fclose(fp);
    if (result != 0) return result;
    std::memcpy(freq_table, table, static_cast<size_t>(count) * sizeof(int32_t));
    return 0;
}
