// The directory stream kind: the names of a directory, one per line read,
// from a process-wide cache of listings refreshed when the directory's
// modification time changes.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/common.h"
#include "core/strtab.h"
#include "core/url.h"

namespace {

// One listing. A re-scan of the directory replaces the listing of its
// cache entry; streams still reading the old one keep it alive by their
// reference, so an open stream never reads freed names.
struct dir_listing {
    char** files;  // null-terminated; files[0] holds all texts
    // One reference for the cache entry plus one for each open stream.
    int refs;
};

// A null dirname marks an entry whose re-listing failed; the lookup passes over it.
struct dir_cache_entry {
    dir_listing* listing;
    char* dirname;
    long mtime;
    dir_cache_entry* next;
};

// Shared by the whole process; new entries go in at the head.
dir_cache_entry* dir_cache = nullptr;

// common must stay the first member: the stream functions cast between url_stream and url_dir.
struct url_dir {
    url_stream common;
    // Moves along the listing's array as names are used up, so the array must be freed through
    // listing, not through this pointer.
    char** files;
    // The unread rest of the current name, len bytes long. It points into the listing's text,
    // which is why the stream holds a reference.
    const char* ptr;
    int len;
    long total;
    char* dirname;
    int endp;
    dir_listing* listing;
};

void release_listing(dir_listing* l) {
    // Drops one reference and frees on the last. All names share the block at files[0], so that
    // goes first, while the array can still be read; for an empty listing it is null, which free
    // accepts.
    if (l == nullptr || --l->refs > 0) return;
    if (l->files != nullptr) {
        std::free(l->files[0]);
        std::free(l->files);
    }
    std::free(l);
}

// Reads the names of a directory; none (errno set) on failure.
dir_listing* scan_directory(mldn_struct* c, const char* path) {
    DIR* d = opendir(path);
    if (d == nullptr) return nullptr;
    string_table stab;
    init_string_table(c, &stab);
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    struct dirent* e;
    while ((e = readdir(d)) != nullptr) {
        size_t n = std::strlen(e->d_name);
        if (n > 0) put_string_table(c, &stab, e->d_name, static_cast<int>(n));
    }
    int err = errno;
    // closedir may change errno, so the scan's result was saved just before.
    closedir(d);
    if (err != 0) {
        delete_string_table(c, &stab);
        errno = err;
        return nullptr;
    }
    char** files = make_string_array(c, &stab);
    if (files == nullptr) {
        // An empty listing: just the terminating none.
        files = static_cast<char**>(safe_malloc(c, sizeof(char*)));
        files[0] = nullptr;
    }
    auto* l = static_cast<dir_listing*>(safe_malloc(c, sizeof(dir_listing)));
    l->files = files;
    l->refs = 1;
    return l;
}

// Accepts a "dir:" prefix in any letter case or a name ending in a slash. The length test keeps an
// empty name from reading before the string.
int name_dir_check(mldn_struct*, const char* s) {
    if (strncasecmp(s, "dir:", 4) == 0) return 1;
    size_t n = std::strlen(s);
    return n > 0 && s[n - 1] == '/';
}

// Hands out one name, or part of one, per call, with no newline added. The end is remembered in
// endp, so later calls return null at once.
char* url_dir_gets(mldn_struct*, url_stream* url, char* buff, int n) {
    auto* u = reinterpret_cast<url_dir*>(url);
    if (u->endp) return nullptr;
    if (n <= 0) return buff;
    if (n == 1) {
        *buff = '\0';
        return buff;
    }
    while (u->len == 0) {
        if (u->files == nullptr || *u->files == nullptr) {
            u->endp = 1;
            return nullptr;
        }
        u->ptr = *u->files++;
        u->len = static_cast<int>(std::strlen(u->ptr));
    }
    // A name longer than the buffer is continued by the next call: 10 characters with n of 8 come
    // out as 7 and then 3.
    int k = std::min(u->len, n - 1);
    std::memcpy(buff, u->ptr, static_cast<size_t>(k));
    buff[k] = '\0';
    u->ptr += k;
    u->len -= k;
    u->total += k;
    return buff;
}

long url_dir_read(mldn_struct* c, url_stream* url, void* buff, long n) {
    // Cut to the largest int, since the line reader takes an int and a larger value could turn
    // negative in the cast.
    if (n > 0x7fffffffL) n = 0x7fffffffL;
    char* s = url_dir_gets(c, url, static_cast<char*>(buff), static_cast<int>(n));
    if (s == nullptr) return 0;
    return static_cast<long>(std::strlen(s));
}

long url_dir_tell(mldn_struct*, url_stream* url) { return reinterpret_cast<url_dir*>(url)->total; }

void url_dir_close(mldn_struct*, url_stream* url) {
    auto* u = reinterpret_cast<url_dir*>(url);
    // The frees must not disturb the caller's errno.
    int save_errno = errno;
    std::free(u->dirname);
    release_listing(u->listing);
    std::free(u);
    errno = save_errno;
}

}  // namespace

url_stream* url_dir_open(mldn_struct* c, const char* dname) {
    if (dname != nullptr && strncasecmp(dname, "dir:", 4) == 0) dname += 4;
    if (dname == nullptr || *dname == '\0')
        dname = ".";
    else
        dname = url_expand_home_dir(c, dname);

    // Copied because the expanded name may sit in a shared buffer. The copy then loses its
    // trailing slashes, so "songs" and "songs//" share one cache entry, while "/" alone is kept.
    char* path = safe_strdup(c, dname);
    size_t n = std::strlen(path);
    while (n > 1 && path[n - 1] == '/') path[--n] = '\0';

    struct stat st;
    if (stat(path, &st) != 0) {
        int e = errno;
        std::free(path);
        errno = e;
        return nullptr;
    }
    if (!S_ISDIR(st.st_mode)) {
        std::free(path);
        url_errno = errno = ENOTDIR;
        return nullptr;
    }

    dir_cache_entry* entry = nullptr;
    for (dir_cache_entry* p = dir_cache; p != nullptr; p = p->next)
        if (p->dirname != nullptr && std::strcmp(p->dirname, path) == 0) {
            entry = p;
            break;
        }
    // Any difference counts, so a modification time that moves backwards also causes a new
    // listing.
    if (entry != nullptr && entry->mtime != static_cast<long>(st.st_mtime)) {
        // Stale: list it again into the same entry.
        release_listing(entry->listing);
        entry->listing = nullptr;
        std::free(entry->dirname);
        // Cleared before the scan, so that if it fails the entry holds no freed pointers and no
        // longer matches a lookup.
        entry->dirname = nullptr;
        dir_listing* l = scan_directory(c, path);
        if (l == nullptr) {
            url_errno = errno;
            std::free(path);
            return nullptr;
        }
        entry->listing = l;
        entry->dirname = safe_strdup(c, path);
        entry->mtime = static_cast<long>(st.st_mtime);
    } else if (entry == nullptr) {
        dir_listing* l = scan_directory(c, path);
        if (l == nullptr) {
            url_errno = errno;
            std::free(path);
            return nullptr;
        }
        // The entry is made and linked only after the scan succeeded, so a failed first listing
        // leaves the cache unchanged.
        entry = static_cast<dir_cache_entry*>(safe_malloc(c, sizeof(dir_cache_entry)));
        entry->listing = l;
        entry->dirname = safe_strdup(c, path);
        entry->mtime = static_cast<long>(st.st_mtime);
        entry->next = dir_cache;
        dir_cache = entry;
    }

    auto* u = reinterpret_cast<url_dir*>(alloc_url(c, sizeof(url_dir)));
    u->common.type = url_type_dir;
    u->common.url_read = url_dir_read;
    u->common.url_gets = url_dir_gets;
    u->common.url_fgetc = nullptr;
    // With no seek of its own, url_seek moves forward by reading and refuses to go back.
    u->common.url_seek = nullptr;
    u->common.url_tell = url_dir_tell;
    u->common.url_close = url_dir_close;
    u->listing = entry->listing;
    // The stream's own reference, given back by url_dir_close; without it a later re-listing would
    // free the names being read.
    u->listing->refs++;
    u->files = u->listing->files;
    u->ptr = nullptr;
    u->len = 0;
    u->total = 0;
    // The stream takes over path and frees it on close.
    u->dirname = path;
    u->endp = 0;
    return &u->common;
}

const char* url_dir_name(mldn_struct*, url_stream* url) {
    // The type test guards the cast, as other kinds have no dirname. The result belongs to the
    // stream and ends with it.
    if (url == nullptr || url->type != url_type_dir) return nullptr;
    return reinterpret_cast<url_dir*>(url)->dirname;
}

// Not const, because registration writes next and the first open replaces the null url_init with
// the "prepared" marker.
url_module_entry URL_module_dir = {url_type_dir, name_dir_check, nullptr, url_dir_open, nullptr};
