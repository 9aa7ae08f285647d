// Archive names: classification by suffix, and expansion of the file list,
// where archives are replaced by their members (archive#member) and
// directories by their entries.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <strings.h>
#include <utility>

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

// Deeper than any real tree of music; a directory met a second time (a link
// back up the tree) is not entered again either.
constexpr int MAX_EXPAND_DEPTH = 32;

struct expansion {
    string_table stab;
    std::set<std::pair<dev_t, ino_t>> seen_dirs;
};

std::string archive_key(const char* name) {
    const char* hash = std::strrchr(name, '#');
    return hash != nullptr ? std::string(name, static_cast<size_t>(hash - name)) : std::string(name);
}

bool add_name(mldn_struct* c, expansion& x, const std::string& s) {
    if (s.size() > 0x7ffffff0u) return false;
    put_string_table(c, &x.stab, s.data(), static_cast<int>(s.size()));
    return true;
}

// A name made from file data (a member or directory entry), in the form
// that is never run as a command.
bool add_untrusted_name(mldn_struct* c, expansion& x, const std::string& s) {
    char* safe = untrusted_name_dup(c, s.c_str());
    bool ok = add_name(c, x, safe);
    std::free(safe);
    return ok;
}

bool add_members(mldn_struct* c, expansion& x, arc_filelist_node* node, const char* pattern) {
    for (entry_node* e = node->entry_list; e != nullptr; e = e->next) {
        termination_point(c);
        if (!arc_case_wildmat(c, e->name, pattern)) continue;
        std::string name = node->name;
        name += '#';
        name += e->name;
        if (!add_untrusted_name(c, x, name)) return false;
    }
    return true;
}

bool expand_one(mldn_struct* c, expansion& x, const char* given, int depth);

bool expand_dir(mldn_struct* c, expansion& x, const std::string& key, int depth) {
    std::string base = key;
    if (strncasecmp(base.c_str(), "dir:", 4) == 0) base.erase(0, 4);
    struct stat st;
    if (stat(base.empty() ? "." : base.c_str(), &st) == 0 && !x.seen_dirs.insert({st.st_dev, st.st_ino}).second)
        return true;
    if (depth >= MAX_EXPAND_DEPTH) {
        arc_report(c, "%s: directories nested too deep", key.c_str());
        return true;
    }
    url_stream* dir = url_dir_open(c, key.c_str());
    if (dir == nullptr) {
        arc_cant_open(c, key.c_str());
        return true;
    }
    char entry[1024];
    bool ok = true;
    while (ok && url_gets(c, dir, entry, sizeof(entry)) != nullptr) {
        if (std::strcmp(entry, ".") == 0 || std::strcmp(entry, "..") == 0) continue;
        std::string child = base;
        if (!child.empty() && child.back() != '/') child += '/';
        child += entry;
        // Subdirectories are expanded in turn.
        struct stat cst;
        if (stat(child.c_str(), &cst) == 0 && S_ISDIR(cst.st_mode)) {
            ok = expand_dir(c, x, child, depth + 1);
            continue;
        }
        // The entry's name is the directory's content, not the user's word:
        // it must never run as a command.
        char* safe = untrusted_name_dup(c, child.c_str());
        ok = expand_one(c, x, safe, depth + 1);
        std::free(safe);
    }
    url_close(c, dir);
    return ok;
}

// Expands one name into the table; false on a failure that ends the expansion.
bool expand_one(mldn_struct* c, expansion& x, const char* given, int depth) {
    std::string name = url_expand_home_dir(c, given);
    const char* hash = std::strrchr(name.c_str(), '#');
    std::string key = archive_key(name.c_str());
    const char* pattern = hash != nullptr ? hash + 1 : "*";

    // A "file:" mark only says that the name is never run; the archive is
    // registered under its own name.
    std::string plain_key = key;
    if (strncasecmp(plain_key.c_str(), "file:", 5) == 0) plain_key.erase(0, 5);
    if (arc_filelist_node* node = find_arc_filelist(c, plain_key.c_str())) return add_members(c, x, node, pattern);

    int type = get_archive_key_type(c, key.c_str());
    if (type == archive_none) return add_name(c, x, name);
    if (type == archive_dir) return expand_dir(c, x, key, depth);
    arc_filelist_node* node = add_arc_filelist(c, plain_key.c_str(), type);
    if (node == nullptr) return true;
    return add_members(c, x, node, pattern);
}

}  // namespace

int get_archive_key_type(mldn_struct* c, const char* key) {
    if (strncasecmp(key, "mail:", 5) == 0 || strncasecmp(key, "mime:", 5) == 0) return archive_mime;
    size_t len = std::strlen(key);
    for (const archive_ext& e : archive_ext_list) {
        size_t n = std::strlen(e.ext);
        if (n <= len && strcasecmp(key + len - n, e.ext) == 0) return e.type;
    }
    if (url_check_type(c, key) == url_type_dir) return archive_dir;
    return archive_none;
}

int get_archive_type(mldn_struct* c, const char* archive_name) {
    if (strncasecmp(archive_name, "mail:", 5) == 0 || strncasecmp(archive_name, "mime:", 5) == 0)
        return archive_mime;
    return get_archive_key_type(c, archive_key(archive_name).c_str());
}

char** expand_archive_names(mldn_struct* c, int* nfiles_in_out, char** files) {
    expansion x;
    init_string_table(c, &x.stab);
    int n = *nfiles_in_out;
    for (int i = 0; i < n; i++) {
        if (files[i] == nullptr) continue;
        if (!expand_one(c, x, files[i], 0)) {
            delete_string_table(c, &x.stab);
            *nfiles_in_out = 0;
            return nullptr;
        }
    }
    uint32_t count = x.stab.nstring;
    if (count == 0 || count > 0x7fffffffu) {
        delete_string_table(c, &x.stab);
        *nfiles_in_out = 0;
        return nullptr;
    }
    char** result = make_string_array(c, &x.stab);
    *nfiles_in_out = result != nullptr ? static_cast<int>(count) : 0;
    return result;
}
