// The generic stream operations: read limits, byte counting, line and byte
// fallbacks for kinds that lack them, seeking forward by reading, the
// registry of source kinds, and home-directory expansion of names.
#include "core/url.h"

#include <pwd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/common.h"

// Holds either a plain errno value or a URLERR_ code; url_strerror tells the two apart by range.
// It is shared by the whole process, so read it straight after the call that failed.
int url_errno = URLERR_NONE;
// The byte that ends a line for memory_gets and for the fallback loop of url_gets. url_readline
// ignores it and stops at CR or LF.
int url_newline_code = '\n';
int uudecode_unquote_html = 0;

namespace {

const char url_lib_version_text[] = "melodune url 1.0";

// Head of the registry, with the newest entry first. Entries are linked through their own next
// field, so they must outlive their registration.
url_module_entry* url_mod_list = nullptr;

// Doubles as a marker: once an entry is prepared, url_open_from stores this function in its
// url_init slot and compares against it by address.
int url_init_nop(mldn_struct*) { return 1; }

// Indexed by code minus URLERR_NONE, so the order must follow url_error_code. The empty first text
// keeps the index aligned; url_strerror sends 10000 itself to strerror.
const char* const url_strerror_txt[] = {
    "",                          // 10000
    "Unknown URL",               // 10001
    "Operation not permitted",   // 10002
    "Can't open a URL",          // 10003
    "Invalid URL form",          // 10004
    "URL too long",              // 10005
    "No mail address",           // 10006
};

// Sets both error variables, since callers may look at either. The value is a plain errno number,
// not a URLERR_ code.
void set_eperm() {
    errno = EPERM;
    url_errno = EPERM;
}

// A negative readlimit would mean no limit here. The sign test comes first because the cast to
// unsigned would turn a negative limit into a huge one.
bool at_limit(const url_stream* url) {
    return url->readlimit >= 0 && url->nread >= static_cast<unsigned long>(url->readlimit);
}

// Bytes the limit still allows.
long limit_left(const url_stream* url) {
    // Meaningful only after at_limit has returned false; past the limit the unsigned subtraction
    // would wrap.
    return static_cast<long>(static_cast<unsigned long>(url->readlimit) - url->nread);
}

}  // namespace

// size is that of the whole kind-specific struct, which begins with a url_stream. Zeroing leaves
// the operation slots null, which the generic functions take as "not provided" for gets, fgetc,
// seek and tell.
url_stream* alloc_url(mldn_struct* c, int size) {
    auto* url = static_cast<url_stream*>(safe_malloc(c, static_cast<size_t>(size)));
    std::memset(url, 0, static_cast<size_t>(size));
    url->readlimit = URL_NO_READLIMIT;
    return url;
}

// --- registry ----------------------------------------------------------------

void url_add_module(mldn_struct*, url_module_entry* m) {
    if (m == nullptr) return;
    // Adding an entry that is already registered would link it to itself;
    // several contexts of one process may each ask for the same entries.
    for (url_module_entry* p = url_mod_list; p != nullptr; p = p->next)
        if (p == m) return;
    // Pushing at the head means later additions are asked first: adding A, B, C makes lookups try
    // C, then B, then A. Where two name checks accept the same name, registration order decides
    // which kind opens it.
    m->next = url_mod_list;
    url_mod_list = m;
}

void url_add_modules(mldn_struct* c, url_module_entry* m, ...) {
    va_list ap;
    va_start(ap, m);
    for (url_module_entry* p = m; p != nullptr; p = va_arg(ap, url_module_entry*)) url_add_module(c, p);
    va_end(ap);
}

// Uses the same walk as url_open but neither prepares nor opens anything. The pipe kind is
// included, and -1 means that no registered kind accepts the name.
int url_check_type(mldn_struct* c, const char* s) {
    for (url_module_entry* m = url_mod_list; m != nullptr; m = m->next)
        if (m->type != 0 && m->name_check != nullptr && m->name_check(c, s)) return m->type;
    return -1;
}

// The first entry whose name check accepts the name decides the result: if its opener fails, later
// entries are not tried. With allow_command false the pipe entry is passed over before its check
// is even asked.
static url_stream* url_open_from(mldn_struct* c, const char* s, bool allow_command) {
    for (url_module_entry* m = url_mod_list; m != nullptr; m = m->next) {
        if (m->type == 0 || m->name_check == nullptr) continue;
        if (!allow_command && m->type == url_type_pipe) continue;
        if (!m->name_check(c, s)) continue;
        // Preparation runs on first use. A negative result leaves url_init in place, so the next
        // open tries again; success, or a null slot, is replaced by the marker and the step is
        // skipped from then on.
        if (m->url_init != url_init_nop) {
            if (m->url_init != nullptr && m->url_init(c) < 0) return nullptr;
            m->url_init = url_init_nop;
        }
        // Cleared after preparation and before the opener, so errors left by earlier calls are not
        // taken for a failure of this open.
        url_errno = URLERR_NONE;
        errno = 0;
        return m->url_open(c, s);
    }
    url_errno = URLERR_NOURL;
    errno = ENOENT;
    return nullptr;
}

url_stream* url_open(mldn_struct* c, const char* s) {
    // Null is turned away here because name checks receive the string as it is; the directory
    // check, for one, reads it at once.
    if (s == nullptr) {
        url_errno = URLERR_NOURL;
        errno = ENOENT;
        return nullptr;
    }
    return url_open_from(c, s, true);
}

url_stream* url_open_no_command(mldn_struct* c, const char* s) {
    if (s == nullptr) {
        url_errno = URLERR_NOURL;
        errno = ENOENT;
        return nullptr;
    }
    return url_open_from(c, s, false);
}

int url_is_command_name(mldn_struct* c, const char* s) {
    // Asks the pipe entry directly rather than walking the registry, so the answer does not depend
    // on whether that entry has been added.
    return s != nullptr && URL_module_pipe.name_check != nullptr && URL_module_pipe.name_check(c, s);
}

void url_close(mldn_struct* c, url_stream* url) {
    // errno is kept across the close, so cleaning up on an error path does not hide the error that
    // led there.
    int save_errno = errno;
    if (url == nullptr) {
        std::fputs("URL stream structure is NULL?\n", stderr);
    } else if (url->url_close == nullptr) {
        std::fprintf(stderr, "URL Error: Already URL is closed (type=%d)\n", url->type);
    } else {
        url->url_close(c, url);
    }
    errno = save_errno;
}

// --- reading -----------------------------------------------------------------

long url_read(mldn_struct* c, url_stream* url, void* buff, long n) {
    // All counted block reads pass through here: the kind's reader sees a request already cut to
    // the limit, and nread grows by what arrived. Returns 0 at the limit and otherwise the
    // reader's own result, negative ones included.
    termination_point(c);
    if (n <= 0) return 0;
    url_errno = URLERR_NONE;
    errno = 0;
    if (at_limit(url)) {
        url->eof = 1;
        return 0;
    }
    // With a limit of 100 and 90 bytes read, a request for 50 becomes 10.
    if (n > limit_left(url)) n = limit_left(url);
    long r = url->url_read(c, url, buff, n);
    // Only positive results are counted; adding -1 to the unsigned counter would corrupt the limit
    // check.
    if (r > 0) url->nread += static_cast<unsigned long>(r);
    return r;
}

long url_safe_read(mldn_struct* c, url_stream* url, void* buff, long n) {
    long r;
    if (n <= 0) return 0;
    do {
        // Repeats a read that a signal interrupted before it gave data. errno must be clear first,
        // or an old EINTR could turn another failure into an endless retry.
        errno = 0;
        r = url_read(c, url, buff, n);
    } while (r == -1 && errno == EINTR);
    return r;
}

// Gathers short reads until n bytes are there or the stream stops. A stop after some data returns
// the partial count, so a result below n means end or error; the reader's own 0 or negative result
// is passed on only when nothing was read.
long url_nread(mldn_struct* c, url_stream* url, void* buff, long n) {
    if (n <= 0) return 0;
    long total = 0;
    auto* p = static_cast<char*>(buff);
    while (total < n) {
        long r = url_safe_read(c, url, p + total, n - total);
        if (r <= 0) return total == 0 ? r : total;
        total += r;
    }
    return total;
}

char* url_gets(mldn_struct* c, url_stream* url, char* buff, int n) {
    termination_point(c);
    // Reads one line, keeping its newline, through the kind's own line reader or else byte by
    // byte. Returns null at the end or at the limit.
    if (at_limit(url)) return nullptr;
    if (url->url_gets != nullptr) {
        url_errno = URLERR_NONE;
        errno = 0;
        long left = limit_left(url);
        // The extra 1 is room for the terminator: with 10 bytes left and n of 256, the reader gets
        // n = 11 and can store 10 characters.
        if (static_cast<long>(n) > left) n = static_cast<int>(left + 1);
        char* r = url->url_gets(c, url, buff, n);
        // Kind readers do not count here, so the line's length is added after the call. The
        // fallback below needs no such step, as mc_url_getc counts as it goes.
        if (r == buff) url->nread += std::strlen(buff);
        return r;
    }
    if (n == 1) {
        *buff = '\0';
        return buff;
    }
    if (n <= 0) return buff;
    int i = 0, ch;
    // Reserves the last byte for the terminator; a longer line comes back in pieces over several
    // calls.
    n--;
    while (i < n && (ch = mc_url_getc(c, url)) != -1) {
        buff[i++] = static_cast<char>(ch);
        if (ch == url_newline_code) break;
    }
    if (i == 0) return nullptr;
    buff[i] = '\0';
    return buff;
}

// Returns the length of the next non-empty line without its line end, or 0 at the end of the
// stream, in which case buff may hold no terminated text. Lines longer than n - 1 are split across
// calls.
int url_readline(mldn_struct* c, url_stream* url, char* buff, int n) {
    if (n == 1) {
        *buff = '\0';
        return 0;
    }
    if (n <= 0) return 0;
    n--;
    for (;;) {
        int i = 0, ch;
        while (i < n && (ch = mc_url_getc(c, url)) != -1) {
            buff[i++] = static_cast<char>(ch);
            if (ch == 13 || ch == 10) break;
        }
        if (i == 0) return 0;
        // Skips blank lines, which also makes CR LF work: for "ab\r\ncd" the first call stops at
        // CR and returns 2, and the next meets the lone LF, skips it and reads "cd".
        if (i == 1 && (buff[0] == 13 || buff[0] == 10)) continue;
        if (buff[i - 1] == 13 || buff[i - 1] == 10) i--;
        buff[i] = '\0';
        return i;
    }
}

int url_fgetc(mldn_struct* c, url_stream* url) {
    termination_point(c);
    if (at_limit(url)) return -1;
    if (url->url_fgetc != nullptr) {
        // The kind's own byte reader bypasses url_read, so the count is advanced here. The path
        // below must not do so, since url_read already counts.
        url->nread++;
        url_errno = URLERR_NONE;
        errno = 0;
        return url->url_fgetc(c, url);
    }
    // Unsigned, so byte values 128 to 255 stay positive and cannot be mistaken for the -1 that
    // marks the end.
    unsigned char ch;
    if (url_read(c, url, &ch, 1) <= 0) return -1;
    return ch;
}

// The per-byte reader used by the loops above. Unlike url_fgetc it sets eof when the limit is
// reached, and with a kind's own byte reader it leaves url_errno and errno untouched.
int mc_url_getc(mldn_struct* c, url_stream* url) {
    termination_point(c);
    if (at_limit(url)) {
        url->eof = 1;
        return -1;
    }
    if (url->url_fgetc != nullptr) {
        url->nread++;
        return url->url_fgetc(c, url);
    }
    return url_fgetc(c, url);
}

// Reports a stored flag without trying a read. The generic code sets it when a read meets the
// limit.
int mc_url_eof(mldn_struct*, url_stream* url) { return url->eof; }

// --- positioning ---------------------------------------------------------------

long url_tell(mldn_struct* c, url_stream* url) {
    url_errno = URLERR_NONE;
    errno = 0;
    // Kinds without their own tell fall back on the byte counter, which restarts whenever a seek,
    // a rewind or a new limit clears it.
    if (url->url_tell != nullptr) return url->url_tell(c, url);
    return static_cast<long>(url->nread);
}

// Skips forward by reading, with the read limit lifted for the distance.
static void skip_unlimited(mldn_struct* c, url_stream* url, long n) {
    // The old limit is put back with the counter at zero, so it counts afresh from the new
    // position, as it does after a kind's own seek.
    long save = url->readlimit;
    url->readlimit = URL_NO_READLIMIT;
    url_skip(c, url, n);
    url->nread = 0;
    url->readlimit = save;
}

// Uses the kind's own seek when there is one. Otherwise only forward moves work, by reading data
// away: whence 1 with a non-negative offset, or whence 0 at or beyond the current position. Other
// requests fail with EPERM. These fallback moves return the position before the skip, not the new
// one.
long url_seek(mldn_struct* c, url_stream* url, long offset, int whence) {
    if (url->url_seek != nullptr) {
        url_errno = URLERR_NONE;
        errno = 0;
        url->nread = 0;
        return url->url_seek(c, url, offset, whence);
    }
    if (whence == 1 && offset >= 0) {
        long p = url_tell(c, url);
        if (offset == 0) return p;
        skip_unlimited(c, url, offset);
        return p;
    }
    if (whence == 0) {
        long p = url_tell(c, url);
        if (p == -1 || p > offset) {
            set_eperm();
            return -1;
        }
        if (p == offset) return offset;
        // An absolute target becomes a distance: at position 40, a seek to 100 skips 60 bytes and
        // returns 40.
        skip_unlimited(c, url, offset - p);
        return p;
    }
    set_eperm();
    return -1;
}

void url_skip(mldn_struct* c, url_stream* url, long n) {
    if (n <= 0) return;  // skipping never moves back
    if (url->url_seek != nullptr) {
        if (at_limit(url)) return;
        // A skip is bounded by the read limit and uses it up just as reading would, so skipping
        // cannot carry a reader past the part it was given.
        if (n > limit_left(url)) n = limit_left(url);
        // Calls the slot directly rather than url_seek, which would clear nread. If the seek
        // fails, the count is restored and the loop below reads the bytes away instead.
        unsigned long save = url->nread;
        if (url->url_seek(c, url, n, 1) != -1) {
            url->nread = save + static_cast<unsigned long>(n);
            return;
        }
        url->nread = save;
    }
    char tmp[1024];
    while (n > 0) {
        long r = url_read(c, url, tmp, n > 1024 ? 1024 : n);
        // Stops quietly at the end, at the limit or on an error; a caller that must know how far
        // it came has to check the position.
        if (r <= 0) break;
        n -= r;
    }
}

// Clearing the count gives the read limit its full allowance again. A kind without its own seek
// keeps its place in the data.
void url_rewind(mldn_struct* c, url_stream* url) {
    if (url->url_seek != nullptr) url->url_seek(c, url, 0, 0);
    url->nread = 0;
}

void url_set_readlimit(mldn_struct*, url_stream* url, long readlimit) {
    url->readlimit = readlimit < 0 ? URL_NO_READLIMIT : readlimit;
    // The limit counts from the moment it is set, not from the start of the stream: after 500
    // bytes, setting 100 allows 100 more.
    url->nread = 0;
}

// Reads n bytes (n < 0: the whole stream) into a new block. The block grows
// only as data actually arrive, through the large-allocation path, so no
// stream size runs into the single-request cap of safe_malloc.
void* url_dump(mldn_struct* c, url_stream* url, long nbytes, long* real_read) {
    // The count is zeroed first, so it is valid on the null returns too. Null stands for an empty
    // result as well as a failed read. The block is not terminated, and the caller releases it
    // with free.
    if (real_read != nullptr) *real_read = 0;
    if (nbytes == 0) return nullptr;
    constexpr long first_wanted = 1L << 16;
    // For nbytes of 200000 the capacity goes 65536, 131072, 200000, the last doubling being cut to
    // the request. With no size given it starts at 1024 and doubles.
    long cap = nbytes > 0 ? (nbytes < first_wanted ? nbytes : first_wanted) : 1024;
    auto* buf = static_cast<char*>(safe_large_malloc(c, static_cast<size_t>(cap)));
    long total = 0;
    for (;;) {
        long want = cap - total;
        long r = nbytes > 0 ? url_nread(c, url, buf + total, want) : url_read(c, url, buf + total, want);
        if (r <= 0) break;
        total += r;
        // url_nread comes back short only at an end or error, so a short result is final. With a
        // negative nbytes, url_read may be short in mid-stream, and the loop goes on until it
        // gives nothing.
        if (nbytes > 0 && (r < want || total == nbytes)) break;
        if (total == cap) {
            // Keeps the doubling below from overflowing a 64-bit long.
            if (cap > (1L << 61)) break;
            long ncap = cap * 2;
            if (nbytes > 0 && ncap > nbytes) ncap = nbytes;
            auto* nb = static_cast<char*>(safe_large_malloc(c, static_cast<size_t>(ncap)));
            std::memcpy(nb, buf, static_cast<size_t>(total));
            std::free(buf);
            buf = nb;
            cap = ncap;
        }
    }
    if (total <= 0) {
        std::free(buf);
        return nullptr;
    }
    if (real_read != nullptr) *real_read = total;
    return buf;
}

const char* url_strerror(mldn_struct*, int no) {
    // Values up to 10000 are treated as errno numbers, because url_errno can hold those too. Code
    // 10003, for example, gives index 3, "Can't open a URL".
    if (no <= URLERR_NONE) return std::strerror(no);
    if (no <= URLERR_NOMAILADDR) return url_strerror_txt[no - URLERR_NONE];
    return "Internal error";
}

// --- home directories ---------------------------------------------------------

static const char* home_directory() {
    const char* h = std::getenv("HOME");
    if (h == nullptr) h = std::getenv("home");
    return h;
}

// The result is the name itself or a buffer that the next call overwrites.
// The buffer grows with the name, so a long name is never cut into the name
// of another file.
const char* url_expand_home_dir(mldn_struct*, const char* fname) {
    // Allocated once and not destroyed, so a returned pointer does not dangle while static objects
    // are torn down at exit.
    static std::string* buf = new std::string;
    if (fname == nullptr || fname[0] != '~') return fname;
    const char* home;
    const char* rest;
    if (fname[1] == '/') {
        home = home_directory();
        rest = fname + 1;
        if (home == nullptr) return fname + 1;
    } else {
        const char* end = std::strchr(fname + 1, '/');
        // For "~user/a.mid", len is 4, the looked-up name is "user" and rest becomes "/a.mid".
        // Without a slash the whole remainder is the user name and rest is empty.
        size_t len = end != nullptr ? static_cast<size_t>(end - (fname + 1)) : std::strlen(fname + 1);
        if (len > 1023) return fname;
        std::string user(fname + 1, len);
        struct passwd* pw = getpwnam(user.c_str());
        // An unknown user leaves the name as it is, so a file whose name really begins with a
        // tilde can still be reached.
        if (pw == nullptr || pw->pw_dir == nullptr) return fname;
        home = pw->pw_dir;
        rest = fname + 1 + len;
    }
    buf->assign(home);
    buf->append(rest);
    return buf->c_str();
}

// Turns a path below the home directory into its "~/" form. Whatever does not fit or match comes
// back as the same pointer; a converted name sits in a static buffer that the next conversion
// overwrites.
const char* url_unexpand_home_dir(mldn_struct*, const char* fname) {
    static char buf[1024];
    if (fname == nullptr || fname[0] != '/') return fname;
    const char* home = home_directory();
    if (home == nullptr) return fname;
    size_t hl = std::strlen(home);
    // 1021 leaves room in prefix for an added slash and the terminator.
    if (hl == 0 || hl > 1021) return fname;
    char prefix[1024];
    std::memcpy(prefix, home, hl);
    // The closing slash makes the match end at a directory boundary: home "/home/ab" must not
    // match "/home/abc/x".
    if (prefix[hl - 1] != '/') prefix[hl++] = '/';
    prefix[hl] = '\0';
    if (std::strncmp(fname, prefix, hl) != 0) return fname;
    const char* rest = fname + hl;
    // A long remainder is returned unconverted rather than cut; 2 bytes for "~/", 1020 for the
    // rest and the terminator fit in buf.
    if (std::strlen(rest) > 1020) return fname;
    buf[0] = '~';
    buf[1] = '/';
    std::strcpy(buf + 2, rest);
    return buf;
}


// --- the module object ----------------------------------------------------------

namespace {

// Thin forwarders for the module's slots. Behaviour belongs in the generic functions, so that
// calls through the module and direct calls stay the same.
url_stream* mx_url_open(mldn_struct* c, const char* s) { return url_open(c, s); }
void mx_url_close(mldn_struct* c, url_stream* u) { url_close(c, u); }
long mx_url_read(mldn_struct* c, url_stream* u, void* b, long n) { return url_read(c, u, b, n); }
long mx_url_safe_read(mldn_struct* c, url_stream* u, void* b, long n) { return url_safe_read(c, u, b, n); }
long mx_url_nread(mldn_struct* c, url_stream* u, void* b, long n) { return url_nread(c, u, b, n); }
char* mx_url_gets(mldn_struct* c, url_stream* u, char* b, int n) { return url_gets(c, u, b, n); }
int mx_url_readline(mldn_struct* c, url_stream* u, char* b, int n) { return url_readline(c, u, b, n); }
int mx_url_fgetc(mldn_struct* c, url_stream* u) { return url_fgetc(c, u); }
long mx_url_seek(mldn_struct* c, url_stream* u, long o, int w) { return url_seek(c, u, o, w); }
long mx_url_tell(mldn_struct* c, url_stream* u) { return url_tell(c, u); }
void mx_url_skip(mldn_struct* c, url_stream* u, long n) { url_skip(c, u, n); }
void mx_url_rewind(mldn_struct* c, url_stream* u) { url_rewind(c, u); }
void* mx_url_dump(mldn_struct* c, url_stream* u, long n, long* r) { return url_dump(c, u, n, r); }
void mx_url_set_readlimit(mldn_struct* c, url_stream* u, long l) { url_set_readlimit(c, u, l); }
const char* mx_url_strerror(mldn_struct* c, int no) { return url_strerror(c, no); }
url_stream* mx_alloc_url(mldn_struct* c, int size) { return alloc_url(c, size); }
int mx_url_check_type(mldn_struct* c, const char* s) { return url_check_type(c, s); }
const char* mx_url_expand_home_dir(mldn_struct* c, const char* s) { return url_expand_home_dir(c, s); }
const char* mx_url_unexpand_home_dir(mldn_struct* c, const char* s) { return url_unexpand_home_dir(c, s); }
void mx_url_add_module(mldn_struct* c, url_module_entry* m) { url_add_module(c, m); }
void mx_url_add_modules(mldn_struct* c, url_module_entry* m, ...) {
    va_list ap;
    va_start(ap, m);
    // Repeats the walk of url_add_modules, because a received argument list cannot be handed on to
    // another variadic function. Keep the two loops alike.
    for (url_module_entry* p = m; p != nullptr; p = va_arg(ap, url_module_entry*)) url_add_module(c, p);
    va_end(ap);
}
url_stream* mx_url_file_open(mldn_struct* c, const char* s) { return url_file_open(c, s); }
url_stream* mx_url_dir_open(mldn_struct* c, const char* s) { return url_dir_open(c, s); }
url_stream* mx_url_pipe_open(mldn_struct* c, const char* s) { return url_pipe_open(c, s); }
url_stream* mx_url_mem_open(mldn_struct* c, char* m, long n, int a) { return url_mem_open(c, m, n, a); }
url_stream* mx_url_buff_open(mldn_struct* c, url_stream* u, int a) { return url_buff_open(c, u, a); }
url_stream* mx_url_cache_open(mldn_struct* c, url_stream* u, int a) { return url_cache_open(c, u, a); }
void mx_url_cache_detach(mldn_struct* c, url_stream* u) { url_cache_detach(c, u); }
void mx_url_cache_disable(mldn_struct* c, url_stream* u) { url_cache_disable(c, u); }
const char* mx_url_dir_name(mldn_struct* c, url_stream* u) { return url_dir_name(c, u); }

}  // namespace

url_module* new_url() {
    // Zeroed memory leaves the slots that are not assigned below, those of the inflate kind and
    // the decoders, null until they are filled.
    auto* m = static_cast<url_module*>(std::calloc(1, sizeof(url_module)));
    m->reserved = 0;
    m->mc_url_eof = mc_url_eof;
    m->mc_url_getc = mc_url_getc;
    m->url_open = mx_url_open;
    m->url_close = mx_url_close;
    m->url_read = mx_url_read;
    m->url_safe_read = mx_url_safe_read;
    m->url_nread = mx_url_nread;
    m->url_gets = mx_url_gets;
    m->url_readline = mx_url_readline;
    m->url_fgetc = mx_url_fgetc;
    m->url_seek = mx_url_seek;
    m->url_tell = mx_url_tell;
    m->url_skip = mx_url_skip;
    m->url_rewind = mx_url_rewind;
    m->url_dump = mx_url_dump;
    m->url_set_readlimit = mx_url_set_readlimit;
    m->url_strerror = mx_url_strerror;
    m->alloc_url = mx_alloc_url;
    m->url_check_type = mx_url_check_type;
    m->url_expand_home_dir = mx_url_expand_home_dir;
    m->url_unexpand_home_dir = mx_url_unexpand_home_dir;
    // The slot holds the address of the process-wide variable, so all module objects see and
    // change the same value. The newline and uudecode slots work the same way.
    m->url_errno = &url_errno;
    m->url_add_module = mx_url_add_module;
    m->url_add_modules = mx_url_add_modules;
    m->url_file_open = mx_url_file_open;
    m->url_dir_open = mx_url_dir_open;
    m->url_pipe_open = mx_url_pipe_open;
    m->url_mem_open = mx_url_mem_open;
    m->url_buff_open = mx_url_buff_open;
    m->url_cache_open = mx_url_cache_open;
    m->url_cache_detach = mx_url_cache_detach;
    m->url_cache_disable = mx_url_cache_disable;
    m->url_dir_name = mx_url_dir_name;
    m->url_lib_version = url_lib_version_text;
    m->user_mailaddr = nullptr;
    m->url_user_agent = nullptr;
    m->url_newline_code = &url_newline_code;
    m->uudecode_unquote_html = &uudecode_unquote_html;
    m->URL_module_file = &URL_module_file;
    m->URL_module_dir = &URL_module_dir;
    m->URL_module_pipe = &URL_module_pipe;
    return m;
}

// Frees just the table of slots; the registry and the process-wide values it points to remain.
void destroy_url(url_module* m) { std::free(m); }

long memory_read(const char* mem, long size, long* pos, void* buff, long n) {
    // With size 100 and *pos at 90, a request for 50 copies 10. A position at or past size leaves
    // nothing to copy, so the result is 0 and *pos stays put.
    long left = size - *pos;
    if (n > left) n = left;
    if (n <= 0) return 0;
    std::memcpy(buff, mem + *pos, static_cast<size_t>(n));
    *pos += n;
    return n;
}

char* memory_gets(const char* mem, long size, long* pos, char* buff, int n) {
    if (*pos >= size) return nullptr;
    if (n <= 0) return buff;
    if (n == 1) {
        *buff = '\0';
        return buff;
    }
    // The search for the newline covers no more than fits in buff, so a long line is cut at n - 1
    // bytes and continues on the next call.
    long len = std::min<long>(n - 1, size - *pos);
    const char* src = mem + *pos;
    const void* nl = std::memchr(src, url_newline_code, static_cast<size_t>(len));
    // Includes the newline in the copy. From "ab\ncd" with a large n, the calls give "ab\n" with
    // *pos at 3, then "cd" with *pos at 5, then null.
    if (nl != nullptr) len = static_cast<const char*>(nl) - src + 1;
    std::memcpy(buff, src, static_cast<size_t>(len));
    buff[len] = '\0';
    *pos += len;
    return buff;
}
