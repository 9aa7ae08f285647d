// Archive names: classification by suffix, and expansion of the file list,
// where directories are replaced by their entries. Reading archive member
// lists arrives with the archive readers; until then an archive name stays
// in the list as it is, and no member can be opened by name.
#include <fnmatch.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "archive/arclib.h"
#include "core/common.h"
#include "core/fileio.h"
#include "core/strtab.h"
#include "core/url.h"

namespace {

struct archive_ext {
    const char* ext;
    int type;
};

const archive_ext archive_ext_list[] = {
    {".tar", archive_tar}, {".tar.gz", archive_tgz}, {".tgz", archive_tgz}, {".zip", archive_zip},
    {".neo", archive_zip}, {".lzh", archive_lzh},    {".lha", archive_lzh}, {".mime", archive_mime},
    {"/", archive_dir},
};

// Deep enough for any real tree of directories named with a trailing "/";
// stops a chain of such names from recursing without end.
constexpr int MAX_EXPAND_DEPTH = 64;

std::string archive_key(const char* name) {
    const char* hash = std::strrchr(name, '#');
    return hash != nullptr ? std::string(name, static_cast<size_t>(hash - name)) : std::string(name);
}

bool add_name(mldn_struct* c, string_table* stab, const std::string& s) {
    if (s.size() > 0x7ffffff0u) return false;
    put_string_table(c, stab, s.data(), static_cast<int>(s.size()));
    return true;
}

// Expands one name into the table; false on a failure that ends the expansion.
bool expand_one(mldn_struct* c, string_table* stab, const char* given, int depth) {
    std::string name = url_expand_home_dir(c, given);
    std::string key = archive_key(name.c_str());
    int type = get_archive_type(c, key.c_str());
    if (type != archive_dir || depth >= MAX_EXPAND_DEPTH) return add_name(c, stab, name);

    url_stream* dir = url_dir_open(c, key.c_str());
    if (dir == nullptr) {
        arc_cant_open(c, key.c_str());
        return true;
    }
    std::string base = key;
    if (strncasecmp(base.c_str(), "dir:", 4) == 0) base.erase(0, 4);
    char entry[1024];
    bool ok = true;
    while (ok && url_gets(c, dir, entry, sizeof(entry)) != nullptr) {
        if (std::strcmp(entry, ".") == 0 || std::strcmp(entry, "..") == 0) continue;
        std::string child = base;
        if (child.empty() || child.back() != '/') child += '/';
        child += entry;
        // The entry's name is the directory's content, not the user's word:
        // it must never run as a command.
        char* safe = untrusted_name_dup(c, child.c_str());
        ok = expand_one(c, stab, safe, depth + 1);
        std::free(safe);
    }
    url_close(c, dir);
    return ok;
}

}  // namespace

int get_archive_type(mldn_struct* c, const char* archive_name) {
    if (strncasecmp(archive_name, "mail:", 5) == 0 || strncasecmp(archive_name, "mime:", 5) == 0)
        return archive_mime;
    std::string key = archive_key(archive_name);
    for (const archive_ext& e : archive_ext_list) {
        size_t n = std::strlen(e.ext);
        if (n <= key.size() && strcasecmp(key.c_str() + key.size() - n, e.ext) == 0) return e.type;
    }
    if (url_check_type(c, archive_name) == url_type_dir) return archive_dir;
    return archive_none;
}

char** expand_archive_names(mldn_struct* c, int* nfiles_in_out, char** files) {
    string_table stab;
    init_string_table(c, &stab);
    int n = *nfiles_in_out;
    for (int i = 0; i < n; i++) {
        if (files[i] == nullptr) continue;
        if (!expand_one(c, &stab, files[i], 0)) {
            delete_string_table(c, &stab);
            *nfiles_in_out = 0;
            return nullptr;
        }
    }
    int count = static_cast<int>(stab.nstring);
    char** result = make_string_array(c, &stab);
    *nfiles_in_out = result != nullptr ? count : 0;
    return result;
}

void free_archive_files(mldn_struct*) {}

url_stream* url_arc_open(mldn_struct*, const char*) { return nullptr; }

int arc_case_wildmat(mldn_struct*, const char* text, const char* p) {
    if (std::strcmp(p, "*") == 0) return 1;
    return fnmatch(p, text, FNM_CASEFOLD) == 0;
}

int arc_wildmat(mldn_struct*, const char* text, const char* p) {
    if (std::strcmp(p, "*") == 0) return 1;
    return fnmatch(p, text, 0) == 0;
}

void arc_cant_open(mldn_struct* c, const char* name) {
    if (c->arclib == nullptr || c->arclib->arc == nullptr || c->arclib->arc->arc_error_handler == nullptr) return;
    char buff[1024];
    std::snprintf(buff, sizeof(buff), "%s: Can't open", name);
    c->arclib->arc->arc_error_handler(c, buff);
}
