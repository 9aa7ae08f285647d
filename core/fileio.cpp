// File services: open_file with the search path and decompression, the tf_
// readers over the opened stream, and the search path itself.
#include "core/fileio.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <strings.h>
#include <vector>

#include "archive/arclib.h"
#include "core/common.h"
#include "core/controls.h"
#include "core/url.h"

namespace {

// One row ties a name suffix to the program that unpacks it. Rows are tried in order and the first
// matching suffix decides.
struct decompressor {
    const char* ext;
    const char* command;  // words separated by blanks; "%s" is the copy's name
};

// Tried when decompress is nonzero. The ".gz" row is reached only when the gzip header check in
// try_to_open did not lead to the built-in inflater.
const decompressor general_decompressors[] = {
    {".gz", "gunzip -c %s"},  {".bz2", "bunzip2 -c %s"}, {".Z", "zcat %s"},          {".zip", "unzip -p %s"},
    {".lha", "lha -pq %s"},   {".lzh", "lha -pq %s"},    {".shn", "shorten -x %s -"},
};

// Tried only when decompress is 2, after the general list, and matched against the same full name:
// "a.wav" is converted, while "a.wav.gz" does not match here.
const decompressor instrument_decompressors[] = {
    {".wav", "smplconv %s"},
};

// The same suffixes as in general_decompressors. check_file_extension uses them to look behind a
// compression suffix, so a format added to one list belongs in the other too.
const char* const compress_exts[] = {".gz", ".bz2", ".Z", ".zip", ".lha", ".lzh", ".shn"};

bool ends_with_nocase(const char* s, size_t len, const char* suffix) {
    size_t n = std::strlen(suffix);
    // The length test must come first, or the pointer would start before the name.
    return n <= len && strcasecmp(s + len - n, suffix) == 0;
}

// The argument vector of a decompressor command: each blank-separated word,
// "%s" replaced by the file name as one whole argument. No shell sees it.
std::vector<std::string> command_words(const char* command, const char* fname) {
    std::vector<std::string> words;
    const char* p = command;
    while (*p != '\0') {
        while (*p == ' ') p++;
        // Trailing blanks bring p to the terminator here; without this exit an empty last argument
        // would be added.
        if (*p == '\0') break;
        const char* q = p;
        while (*q != '\0' && *q != ' ') q++;
        std::string w(p, static_cast<size_t>(q - p));
        // Only a word that is exactly "%s" is replaced. With "gunzip -c %s" and the file "a b.gz"
        // the result is three arguments, the blank staying inside the last one.
        words.push_back(w == "%s" ? std::string(fname) : w);
        p = q;
    }
    return words;
}

url_stream* run_decompressor(mldn_struct* c, const char* command, const char* fname) {
    std::vector<std::string> words = command_words(command, fname);
    // argv only borrows the characters held by words, so it is filled after words is complete, and
    // words must live until the call below returns. The null pointer ends the vector.
    std::vector<const char*> argv;
    for (const auto& w : words) argv.push_back(w.c_str());
    argv.push_back(nullptr);
    return url_pipe_exec(c, argv.data());
}

// Replaces the handle's stream by the output of the decompressor run over a
// temporary copy of the rest of it. False (handle's stream gone) on failure.
bool pipe_through(mldn_struct* c, tf_handle* tf, const decompressor& d) {
    char* tmp = url_dumpfile(c, tf->url, d.ext);
    // The source is closed whether or not the copy worked, and the pointer is cleared so that
    // free_handle does not close it a second time.
    url_close(c, tf->url);
    tf->url = nullptr;
    if (tmp == nullptr) return false;
    // Recorded before the program starts, so that free_handle removes the copy even when the start
    // fails.
    tf->tmpname = tmp;
    tf->url = run_decompressor(c, d.command, tmp);
    return tf->url != nullptr;
}

// Releases the stream, the temporary copy and the handle. errno is kept across the cleanup because
// open_file_impl reads it afterwards to choose between searching on and giving up.
void free_handle(mldn_struct* c, tf_handle* tf) {
    int save_errno = errno;
    if (tf->url != nullptr) url_close(c, tf->url);
    if (tf->tmpname != nullptr) {
        unlink(tf->tmpname);
        std::free(tf->tmpname);
    }
    std::free(tf);
    errno = save_errno;
}

// After url_arc_open gave none: the name was a member of an archive that
// was found (missing, or not decodable).
bool member_of_found_archive(mldn_struct* c) {
    const arc_module* arc = c->arclib != nullptr ? c->arclib->arc : nullptr;
    return arc != nullptr && (arc->member_state == member_missing || arc->member_state == member_unsupported ||
                              arc->member_state == member_unreadable);
}

// One attempt at one exact name: archive member first, then plain stream, then unpacking by gzip
// header or by suffix. On failure everything acquired is released and errno is left for the caller
// to judge.
tf_handle* try_to_open(mldn_struct* c, const char* name, int decompress, bool allow_command) {
    url_stream* url = c->arclib->arc->url_arc_open(c, name);
    // A member of an archive that was found is that archive's to give: the
    // whole name is no other file.
    if (url == nullptr && member_of_found_archive(c)) return nullptr;
    if (url == nullptr) url = allow_command ? url_open(c, name) : url_open_no_command(c, name);
    if (url == nullptr) return nullptr;

    auto* tf = static_cast<tf_handle*>(safe_malloc(c, sizeof(tf_handle)));
    tf->url = url;
    tf->tmpname = nullptr;

    // gzip data are found by the name, or by their first bytes where the
    // name says nothing of the data: a pipe and the standard input.
    size_t len = std::strlen(name);
    bool gz_name = len > 2 && strcasecmp(name + len - 3, ".gz") == 0;
    bool unnamed_data = tf->url->type == url_type_pipe || std::strcmp(name, "-") == 0;
    if (decompress != 0 && (gz_name || unnamed_data)) {
        // The header check consumes bytes that may have to be read again, so a stream that cannot
        // seek, or is of the buffer type, is wrapped in a cache first.
        if (tf->url->url_seek == nullptr || tf->url->type == url_type_buff) {
            url_stream* cache = url_cache_open(c, tf->url, 1);
            tf->url = cache;  // the cache closed its reader if it failed
            if (cache == nullptr) {
                free_handle(c, tf);
                return nullptr;
            }
        }
        // Only a result of 4 leads to the inflater, and the return below then keeps the suffix
        // lists from unpacking the data again.
        if (c->arclib->arc->skip_gzip_header(c, tf->url) == 4) {
            url_cache_disable(c, tf->url);
            url_stream* z = c->arclib->arc->url_gzip_open(c, tf->url, name, 1);
            tf->url = z;  // closed with the failed inflater otherwise
            if (z == nullptr) {
                free_handle(c, tf);
                return nullptr;
            }
            return tf;
        }
        // Not taken as gzip: the bytes used by the check are given back. The rewind comes before
        // the cache is disabled, since a wrapped stream goes back through its cache.
        url_rewind(c, tf->url);
        url_cache_disable(c, tf->url);
    }

    // Through the first decompressor of a list whose suffix the name has.
    auto decompress_by = [&](std::span<const decompressor> list) {
        for (const decompressor& d : list)
            if (check_file_extension(c, name, d.ext, 0)) return pipe_through(c, tf, d);
        // No suffix matched, which is a success: the data are read as they are.
        return true;
    };
    // With decompress 0 neither list is used, with 1 the general list, with 2 both. A failure in
    // the first list skips the second, because the handle has no stream left by then.
    if ((decompress != 0 && !decompress_by(general_decompressors)) ||
        (decompress == 2 && !decompress_by(instrument_decompressors))) {
        free_handle(c, tf);
        return nullptr;
    }
    return tf;
}

void report_error(mldn_struct* c, int noise_mode, const char* name, int err) {
    if (noise_mode >= 1) cmsg(c, msg_error, level_essential, "%s: %s", name, std::strerror(err));
}

// A member of an archive that was found and could not be opened: reported,
// and final, so that no directory of the search path is tried for it.
bool member_refused(mldn_struct* c, int noise_mode, const char* name) {
    if (!member_of_found_archive(c)) return false;
    const arc_module* arc = c->arclib->arc;
    int e = errno;
    if (arc->member_state == member_unsupported) {
        if (noise_mode >= 1)
            cmsg(c, msg_error, level_essential, "%s: compression method %s is not supported", name,
                 arc->member_method != nullptr ? arc->member_method : "unknown");
        e = ENOTSUP;
    } else if (arc->member_state == member_missing) {
        // A missing member is reported from noise mode 2 on, as for an ordinary file that is not
        // found; the other two states are reported from mode 1.
        e = ENOENT;
        if (noise_mode >= 2) report_error(c, noise_mode, name, e);
    } else {
        // An errno of 0 or ENOENT would look to the caller like a plain missing file, so it
        // becomes EIO.
        if (e == 0 || e == ENOENT) e = EIO;
        report_error(c, noise_mode, name, e);
    }
    c->common->open_file_name[0] = '\0';
    errno = e;
    return true;
}

// Tries the name itself, then each search path entry from the head of the list, and returns the
// first that opens. open_file_name then holds the name that worked; after a failed search it is
// empty.
tf_handle* open_file_impl(mldn_struct* c, const char* name, int decompress, int noise_mode, bool allow_command) {
    common_module* cm = c->common;
    char* ofn = cm->open_file_name;
    cm->open_noise_mode = noise_mode;
    if (name == nullptr || *name == '\0') {
        if (noise_mode >= 1) cmsg(c, msg_error, level_essential, "Attempted to open nameless file.");
        return nullptr;
    }

    // A name that does not fit is refused: cutting it would name another file.
    const char* shown = url_unexpand_home_dir(c, name);
    // FILEPATH_MAX counts the terminator, so a name of exactly that length is already too long for
    // the copy below.
    if (std::strlen(shown) >= FILEPATH_MAX) {
        ofn[0] = '\0';
        url_errno = URLERR_URLTOOLONG;
        errno = ENAMETOOLONG;
        report_error(c, noise_mode, name, ENAMETOOLONG);
        return nullptr;
    }
    std::strcpy(ofn, shown);

    if (noise_mode >= 1) cmsg(c, msg_info, level_detail, "Trying to open %s", ofn);
    tf_handle* tf = try_to_open(c, ofn, decompress, allow_command);
    if (tf != nullptr) return tf;
    // Asked before errno is looked at, because a refused member ends the search even where errno
    // says ENOENT.
    if (member_refused(c, noise_mode, ofn)) return nullptr;

    // Only "not found" lets the search go on. Any other error, such as a denied permission, means
    // the name led somewhere, and it is reported instead of being hidden by a later directory.
    if (errno != 0 && errno != ENOENT) {
        // Held in a local because the message call may change errno, which the caller still needs.
        int e = errno;
        report_error(c, noise_mode, ofn, e);
        errno = e;
        return nullptr;
    }

    // Absolute names and "file:" or "mime:" names are complete, so putting a directory before them
    // would make no sense.
    if (name[0] != '/' && !is_url_prefix(c, name)) {
        size_t nlen = std::strlen(name);
        for (path_node* p = cm->path_list; p != nullptr; p = p->next) {
            const char* dir = p->path;
            size_t dl = std::strlen(dir);
            // "/songs" and "a.mid" need a slash between them; "/songs/" does not. A "#" at the end
            // of the entry or the start of the name separates an archive from its member, so
            // nothing goes between there either. An empty entry tries the bare name.
            bool slash = dl > 0 && dir[dl - 1] != '/' && dir[dl - 1] != '#' && name[0] != '#';
            if (dl + (slash ? 1 : 0) + nlen >= FILEPATH_MAX) continue;  // cannot be this directory's file
            ofn[0] = '\0';
            if (dl > 0) {
                std::memcpy(ofn, dir, dl);
                if (slash) ofn[dl++] = '/';
            }
            // dl includes the added slash by now, and the extra byte copies the terminator.
            // "/songs" and "a.mid" fill 6 + 1 + 5 characters plus that byte.
            std::memcpy(ofn + dl, name, nlen + 1);
            if (noise_mode >= 1) cmsg(c, msg_info, level_detail, "Trying to open %s", ofn);
            tf = try_to_open(c, ofn, decompress, allow_command);
            if (tf != nullptr) return tf;
            if (member_refused(c, noise_mode, ofn)) return nullptr;
            if (errno != 0 && errno != ENOENT) {
                int e = errno;
                report_error(c, noise_mode, ofn, e);
                errno = e;
                return nullptr;
            }
        }
    }

    // This is the errno of the last attempt, saved before the message below can change it.
    int e = errno;
    ofn[0] = '\0';
    if (noise_mode >= 2) {
        if (e != 0)
            cmsg(c, msg_error, level_essential, "%s: %s", name, std::strerror(e));
        else
            cmsg(c, msg_error, level_essential, "%s: %s", name, "Can't open file");
    }
    errno = e;
    return nullptr;
}

}  // namespace

// --- opening and closing ------------------------------------------------------

tf_handle* open_file(mldn_struct* c, const char* name, int decompress, int noise_mode) {
    return open_file_impl(c, name, decompress, noise_mode, true);
}

tf_handle* open_file_untrusted(mldn_struct* c, const char* name, int decompress, int noise_mode) {
    // The false reaches both the direct attempt and those along the search path.
    return open_file_impl(c, name, decompress, noise_mode, false);
}

int name_is_command(mldn_struct* c, const char* name) { return url_is_command_name(c, name); }

char* untrusted_name_dup(mldn_struct* c, const char* name) {
    if (name == nullptr) name = "";
    if (!name_is_command(c, name)) return safe_strdup(c, name);
    size_t n = std::strlen(name);
    // Five bytes for "file:" and one for the terminator: "ls |" has 4 characters and needs 10
    // bytes.
    auto* s = static_cast<char*>(safe_large_malloc(c, n + 6));
    std::memcpy(s, "file:", 5);
    std::memcpy(s + 5, name, n + 1);
    return s;
}

int is_url_prefix(mldn_struct*, const char* name) {
    // Letter case is ignored, so "FILE:x" counts as well.
    return strncasecmp(name, "file:", 5) == 0 || strncasecmp(name, "mime:", 5) == 0;
}

tf_handle* open_with_mem(mldn_struct* c, char* mem, int32_t memlen, int noise_mode) {
    // Cleared so that a nonzero errno after a failure comes from this open and not from earlier
    // work.
    errno = 0;
    url_stream* url = url_mem_open(c, mem, memlen, 0);
    if (url == nullptr) {
        if (noise_mode >= 2) cmsg(c, msg_error, level_essential, "Can't open.");
        return nullptr;
    }
    auto* tf = static_cast<tf_handle*>(safe_malloc(c, sizeof(tf_handle)));
    tf->url = url;
    tf->tmpname = nullptr;
    return tf;
}

void close_file(mldn_struct* c, tf_handle* tf) {
    if (tf == nullptr) return;
    int save_errno = errno;
    if (tf->url != nullptr) {
        // A temporary copy means that the stream is a decompressor's output. The draining stops
        // after 65536 bytes, so closing early in a very long output does not read all of it.
        if (tf->tmpname != nullptr) {
            // Let the decompressor finish writing before its pipe closes.
            for (int i = 0; i < 65536; i++)
                if (tf_getc(c, tf) == -1) break;
        }
        url_close(c, tf->url);
        // Cleared so that free_handle, which still has to remove the temporary copy, does not
        // close the stream again.
        tf->url = nullptr;
    }
    free_handle(c, tf);
    errno = save_errno;
}

// --- reading -----------------------------------------------------------------

void skip(mldn_struct* c, tf_handle* tf, size_t len) { url_skip(c, tf->url, static_cast<long>(len)); }

int tf_getc(mldn_struct* c, tf_handle* tf) { return mc_url_getc(c, tf->url); }

char* tf_gets(mldn_struct* c, char* buff, int n, tf_handle* tf) { return url_gets(c, tf->url, buff, n); }

long tf_read(mldn_struct* c, void* buff, int32_t size, int32_t nitems, tf_handle* tf) {
    if (size <= 0 || nitems <= 0) return 0;
    long n = url_nread(c, tf->url, buff, static_cast<long>(size) * nitems);
    // Counts whole items only: 10 bytes read with size 4 give 2, and the 2 bytes left over have
    // been consumed.
    return n / size;
}

long tf_seek(mldn_struct* c, tf_handle* tf, long offset, int whence) {
    long r = url_seek(c, tf->url, offset, whence);
    if (r == -1) {
        cmsg(c, msg_warning, level_essential, "Warning: Can't seek file position");
        return -1;
    }
    return r;
}

long tf_tell(mldn_struct* c, tf_handle* tf) {
    long r = tf->url->url_tell != nullptr ? url_tell(c, tf->url) : -1;
    if (r == -1) {
        cmsg(c, msg_warning, level_essential, "Warning: Can't get current file position");
        // When the stream cannot tell its position, the caller gets its nread count instead of -1.
        return static_cast<long>(tf->url->nread);
    }
    return r;
}

// --- temporary copies ----------------------------------------------------------

int mldn_mkstemp(mldn_struct* c, char* tmpl) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    char* x = std::strstr(tmpl, "XXXXXX");
    if (x == nullptr) {
        errno = EINVAL;
        return -1;
    }
    int save_errno = errno;
    common_module* cm = c->common;
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    // Added to the kept counter rather than assigned, so that earlier calls also influence the
    // next name; the process id helps to separate processes started at the same moment.
    cm->tempname_counter += (static_cast<uint32_t>(tv.tv_usec) << 16) ^ static_cast<uint32_t>(tv.tv_sec) ^
                            static_cast<uint32_t>(getpid());
    for (uint32_t attempt = 0; attempt < 308915776u; attempt++) {
        uint32_t v = cm->tempname_counter;
        // Base 62 digits of the counter, lowest first (3844 is 62 * 62). A counter of 100 gives
        // 38, 1, 0, or "Mba"; the second three come from w, which mixes the higher part back in.
        x[0] = letters[v % 62];
        x[1] = letters[(v / 62) % 62];
        x[2] = letters[(v / 3844) % 62];
        uint32_t w = ((v / 3844) << 16) ^ v;
        x[3] = letters[w % 62];
        x[4] = letters[(w / 62) % 62];
        x[5] = letters[(w / 3844) % 62];
        // O_EXCL makes the call fail on an existing name, so the check and the creation are one
        // step and no other file is ever reused.
        int fd = open(tmpl, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            // Failed tries may have left EEXIST behind; a success gives the caller's errno back.
            errno = save_errno;
            return fd;
        }
        // Only a taken name is worth another try; a missing or unwritable directory would fail for
        // the next name too.
        if (errno != EEXIST) return -1;
        cm->tempname_counter += 7777;
    }
    errno = EEXIST;
    return -1;
}

char* url_dumpfile(mldn_struct* c, url_stream* url, const char* ext) {
    const char* dir = std::getenv("TMPDIR");
    if (dir == nullptr || *dir == '\0') dir = "/tmp/";
    std::string tmpl(dir);
    if (tmpl.back() != '/') tmpl += '/';
    tmpl += "XXXXXX.";
    // The suffixes passed by pipe_through carry their own dot, so ".gz" gives "/tmp/XXXXXX..gz" by
    // default. The name still ends in ".gz", as gunzip expects.
    tmpl += ext;
    if (tmpl.size() >= FILEPATH_MAX) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    // mldn_mkstemp writes the chosen letters into the template, so it gets a writable, terminated
    // buffer, which afterwards holds the real name.
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = mldn_mkstemp(c, name.data());
    if (fd < 0) return nullptr;
    FILE* fp = fdopen(fd, "wb");
    if (fp == nullptr) {
        int e = errno;
        // fdopen takes over the descriptor only when it succeeds, so here it must be closed by
        // hand.
        close(fd);
        unlink(name.data());
        errno = e;
        return nullptr;
    }
    // A copy cut short by a read or write error is no copy at all.
    bool ok = true;
    char buff[1024];
    long n;
    while ((n = url_read(c, url, buff, sizeof(buff))) > 0)
        if (std::fwrite(buff, 1, static_cast<size_t>(n), fp) != static_cast<size_t>(n)) {
            ok = false;
            break;
        }
    // The loop ends with 0 at the end of the data and with a negative count on a read error.
    if (n < 0) ok = false;
    int e = errno;
    // Closing flushes the last buffered bytes, so a full disk may show only here. The file is
    // closed in any case, but an earlier error keeps its errno.
    if (std::fclose(fp) != 0 && ok) {
        ok = false;
        e = errno;
    }
    if (!ok) {
        unlink(name.data());
        errno = e != 0 ? e : EIO;
        return nullptr;
    }
    return safe_strdup(c, name.data());
}

// --- the search path -----------------------------------------------------------

void add_to_pathlist(mldn_struct* c, const char* s) {
    common_module* cm = c->common;
    path_node* prev = nullptr;
    for (path_node* p = cm->path_list; p != nullptr; prev = p, p = p->next) {
        // An entry already in the list is moved to the head instead of being added twice, so the
        // latest addition is searched first. Without a prev it is at the head already.
        if (pathcmp(c, s, p->path, 0) == 0) {
            if (prev != nullptr) {
                prev->next = p->next;
                p->next = cm->path_list;
                cm->path_list = p;
            }
            return;
        }
    }
    auto* p = static_cast<path_node*>(safe_malloc(c, sizeof(path_node)));
    // The list keeps its own copy of the string, which clean_up_pathlist frees.
    p->path = safe_strdup(c, s);
    p->next = cm->path_list;
    cm->path_list = p;
}

void clean_up_pathlist(mldn_struct* c) {
    common_module* cm = c->common;
    path_node* p = cm->path_list;
    while (p != nullptr) {
        path_node* next = p->next;
        // The built-in node lies inside the common module and was not allocated, so it must not be
        // freed.
        if (p != &cm->builtin_path_node) {
            std::free(p->path);
            std::free(p);
        }
        p = next;
    }
    // Its link may still point to a node freed above, so it is cut before the node becomes the
    // whole list again.
    cm->builtin_path_node.next = nullptr;
    cm->path_list = &cm->builtin_path_node;
}

int check_file_extension(mldn_struct*, const char* filename, const char* ext, int decompress) {
    size_t len = std::strlen(filename);
    size_t elen = std::strlen(ext);
    // The name must be longer than the extension: ".mid" alone does not have the extension ".mid".
    if (elen < len && strcasecmp(filename + len - elen, ext) == 0) return 1;
    if (decompress == 0) return 0;
    for (const char* cext : compress_exts) {
        size_t cl = std::strlen(cext);
        // For "song.mid.gz" and ".mid" the lengths are 11, 3 and 4, so the comparison starts at
        // index 4 and covers just the 4 characters before ".gz".
        if (elen + cl < len && ends_with_nocase(filename, len, cext) &&
            strncasecmp(filename + len - cl - elen, ext, elen) == 0)
            return 1;
    }
    return 0;
}
