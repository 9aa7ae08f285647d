// The archive layer's container and member lists: the module objects, the
// member nodes, the parse of one archive through the reader of its type, and
// the process-long registry of parsed archives.
#include "archive/arclib.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/common.h"
#include "core/url.h"

namespace {

// Each node owns its name and its cache, so both go with it. The next pointer is read before the
// node is freed, and the loop keeps the stack flat however many members there are.
void free_entry_list(entry_node* e) {
    while (e != nullptr) {
        entry_node* next = e->next;
        std::free(e->name);
        std::free(e->cache);
        std::free(e);
        e = next;
    }
}

// Frees the registry nodes with their names and member lists. The caller must reset its own head
// pointer if the module lives on, as free_archive_files does.
void free_filelist(arc_filelist_node* a) {
    while (a != nullptr) {
        arc_filelist_node* next = a->next;
        free_entry_list(a->entry_list);
        std::free(a->name);
        std::free(a);
        a = next;
    }
}

// The size of a plain file behind a seekable file stream, else -1. The
// stream is left at the start.
int64_t plain_file_size(mldn_struct* c, url_stream* url) {
    // The size comes from seeking to the end and asking for the position, so a stream of another
    // type, or one that cannot seek, is turned away first. The -1 makes arc_parse_entry treat the
    // archive as a plain stream.
    if (url->type != url_type_file || url->url_seek == nullptr) return -1;
    if (url_seek(c, url, 0, SEEK_END) == -1) return -1;
    long size = url_tell(c, url);
    if (url_seek(c, url, 0, SEEK_SET) == -1 || size < 0) return -1;
    url->nread = 0;
    return size;
}

}  // namespace

// --- module objects ---------------------------------------------------------------

arc_module* new_arc() {
    // The zeroed block leaves every field not set below null or 0. The function slots let code
    // that holds only the module object reach this layer.
    auto* m = static_cast<arc_module*>(std::calloc(1, sizeof(arc_module)));
    m->reserved = 0;
    m->expand_archive_names = expand_archive_names;
    m->url_arc_open = url_arc_open;
    m->free_archive_files = free_archive_files;
    m->skip_gzip_header = skip_gzip_header;
    m->parse_gzip_header_bytes = parse_gzip_header_bytes;
    m->url_gzip_open = url_gzip_open;
    m->get_archive_type = get_archive_type;
    m->arc_compress = arc_compress;
    m->arc_decompress = arc_decompress;
    m->arc_case_wildmat = arc_case_wildmat;
    m->arc_wildmat = arc_wildmat;
    m->arc_error_handler = nullptr;
    m->arc_filelist = nullptr;
    // No archive is being read yet: arc_parse_entry counts a size of 0 or more as a plain file.
    m->arc_handler.size = -1;
    // 0 is a valid descriptor, so the zero from calloc would make destroy_arc close a file it does
    // not own.
    m->store_fd = -1;
    return m;
}

// Archives still registered (a context torn down without the shut-down
// path) go with the object.
void destroy_arc(arc_module* m) {
    if (m == nullptr) return;
    free_filelist(m->arc_filelist);
    if (m->store_fd >= 0) close(m->store_fd);
    std::free(m);
}

namespace {
// These forwarders are what new_arclib puts into the slots of the url module; each passes its
// arguments on unchanged.
url_stream* mx_url_inflate_open(mldn_struct* c, url_stream* u, long n, int a) { return url_inflate_open(c, u, n, a); }
url_stream* mx_url_uudecode_open(mldn_struct* c, url_stream* u, int a) { return url_uudecode_open(c, u, a); }
url_stream* mx_url_b64decode_open(mldn_struct* c, url_stream* u, int a) { return url_b64decode_open(c, u, a); }
url_stream* mx_url_hqxdecode_open(mldn_struct* c, url_stream* u, int d, int a) {
    return url_hqxdecode_open(c, u, d, a);
}
url_stream* mx_url_qsdecode_open(mldn_struct* c, url_stream* u, int a) { return url_qsdecode_open(c, u, a); }
}  // namespace

arclib_module* new_arclib() {
    auto* a = static_cast<arclib_module*>(std::calloc(1, sizeof(arclib_module)));
    a->zip = new_zip();
    a->explode = new_explode();
    a->unlzh = new_unlzh();
    a->url = new_url();
    // The stream layer below knows the layered kinds of this floor only
    // through its slots.
    a->url->url_inflate_open = mx_url_inflate_open;
    a->url->url_uudecode_open = mx_url_uudecode_open;
    a->url->url_b64decode_open = mx_url_b64decode_open;
    a->url->url_hqxdecode_open = mx_url_hqxdecode_open;
    a->url->url_qsdecode_open = mx_url_qsdecode_open;
    a->arc = new_arc();
    return a;
}

// Destroyed in the order they were built.
void destroy_arclib(arclib_module* a) {
    destroy_zip(a->zip);
    destroy_explode(a->explode);
    destroy_unlzh(a->unlzh);
    destroy_url(a->url);
    destroy_arc(a->arc);
    std::free(a);
}

// --- messages ---------------------------------------------------------------------

void arc_report(mldn_struct* c, const char* fmt, ...) {
    // Without a handler the message is dropped. new_arc leaves the handler null, so nothing is
    // told until someone sets one.
    if (c->arclib == nullptr || c->arclib->arc == nullptr || c->arclib->arc->arc_error_handler == nullptr) return;
    char buff[1024];
    va_list ap;
    va_start(ap, fmt);
    // Longer messages are cut to 1023 characters and the NUL; names taken from an archive can be
    // long.
    std::vsnprintf(buff, sizeof(buff), fmt, ap);
    va_end(ap);
    c->arclib->arc->arc_error_handler(c, buff);
}

void arc_cant_open(mldn_struct* c, const char* name) { arc_report(c, "%s: Can't open", name); }

// --- member nodes -------------------------------------------------------------------

entry_node* new_entry_node(mldn_struct* c, const char* name, int len) {
    // A negative length gives an empty name. The name need not be NUL-terminated, since exactly
    // len bytes are copied and the NUL is added here.
    if (len < 0) len = 0;
    auto* e = static_cast<entry_node*>(safe_malloc(c, sizeof(entry_node)));
    // The zeroed node has a null next and cache, so it can be given to free_entry_node or linked
    // into a list at once.
    std::memset(e, 0, sizeof(*e));
    e->name = static_cast<char*>(safe_malloc(c, static_cast<size_t>(len) + 1));
    std::memcpy(e->name, name, static_cast<size_t>(len));
    e->name[len] = '\0';
    return e;
}

// Frees this one node and not what follows it in a list. The readers use it for a member that
// failed before it was returned.
void free_entry_node(mldn_struct*, entry_node* entry) {
    if (entry == nullptr) return;
    std::free(entry->name);
    std::free(entry->cache);
    std::free(entry);
}

// --- parsing one archive ---------------------------------------------------------------

entry_node* arc_parse_entry(mldn_struct* c, url_stream* url, int archive_type) {
    // Takes over url: it is closed on every path, failures included. What distinguishes the
    // archive types is only the reader and the stream stacked on top; the loop below serves them
    // all.
    arc_module* arc = c->arclib->arc;
    entry_node* (*reader)(mldn_struct*) = nullptr;
    url_stream* under = nullptr;  // the archive stream below a stacked one
    url_stream* packed = nullptr;  // the same when the stacked one decompresses
    switch (archive_type) {
        case archive_tar: reader = next_tar_entry; break;
        case archive_tgz: {
            // Reads past the gzip header, so that the stream stands at the compressed data when
            // the decompressor is stacked on it. Any other compression method ends the parse.
            if (skip_gzip_header(c, url) != ARC_DEFLATE_CODE) {
                url_close(c, url);
                return nullptr;
            }
            under = packed = url;
            url = url_gzip_open(c, under, arc->arc_handler.archive_name, 0);
            reader = next_tar_entry;
            break;
        }
        case archive_zip: reader = next_zip_entry; break;
        case archive_lzh: reader = next_lzh_entry; break;
        case archive_mime:
            // The mail reader seeks.
            if (url->url_seek == nullptr || url->type == url_type_buff) {
                // The cache only adds seeking and expands nothing, so packed stays null and
                // keep_chunk sets no bound for this type.
                under = url;
                url = url_cache_open(c, under, 0);
            }
            reader = next_mime_entry;
            break;
        default: url_close(c, url); return nullptr;
    }
    // Only a stacked open can give null here, and under is then still open and ours to close.
    if (url == nullptr) {
        url_close(c, under);
        return nullptr;
    }

    arc_handler_t& h = arc->arc_handler;
    // This choice decides how members are held: in a plain file they are noted by offset, from any
    // other stream their data are kept. It also leaves the stream at the start, which matches the
    // pos of 0 below.
    h.size = plain_file_size(c, url);
    h.isfile = h.size >= 0;
    h.url = url;
    h.counter = 0;
    h.pos = 0;
    h.back = nullptr;
    h.back_len = h.back_pos = 0;
    h.packed = packed;
    // Where the compressed stream stands before the first member is read; keep_chunk measures the
    // compressed bytes used from here.
    h.packed_start = packed != nullptr ? url_tell(c, packed) : 0;
    h.kept = 0;

    entry_node* first = nullptr;
    entry_node* last = nullptr;
    for (;;) {
        entry_node* e = reader(c);
        // The end of the archive and a damaged member both give null, so the members read before
        // the damage stay in the list.
        if (e == nullptr) break;
        if (last == nullptr)
            first = e;
        else
            last->next = e;
        // A reader may return several linked members at once, so last is moved on to the true tail
        // before the next one is appended.
        last = e;
        while (last->next != nullptr) last = last->next;
        // Counts successful reader calls, not members. The tar and zip readers look for a
        // MacBinary header only while it is 0.
        h.counter++;
    }
    // The stacked stream reads from the one under it, so it is closed first.
    url_close(c, url);
    if (under != nullptr) url_close(c, under);
    h.url = nullptr;
    h.packed = nullptr;
    std::free(h.back);
    h.back = nullptr;
    h.back_len = h.back_pos = 0;
    return first;
}

// --- reading for the member readers -------------------------------------------------

long arc_read(mldn_struct* c, void* buf, long n) {
    arc_handler_t& h = c->arclib->arc->arc_handler;
    auto* p = static_cast<uint8_t*>(buf);
    long got = 0;
    // Bytes given back by arc_unread come before the stream. With 10 of them left and n = 30, 10
    // are copied and the stream is asked for 20.
    if (h.back_pos < h.back_len && n > 0) {
        long k = h.back_len - h.back_pos;
        if (k > n) k = n;
        std::memcpy(p, h.back + h.back_pos, static_cast<size_t>(k));
        h.back_pos += k;
        got = k;
    }
    if (got < n) {
        long r = url_nread(c, h.url, p + got, n - got);
        // A read error adds nothing, so callers see it as a short count or 0, the same as the end
        // of the data.
        if (r > 0) got += r;
    }
    h.pos += got;
    return got;
}

bool arc_skip(mldn_struct* c, int64_t n) {
    arc_handler_t& h = c->arclib->arc->arc_handler;
    // Skipping nothing succeeds; a negative count fails.
    if (n <= 0) return n == 0;
    // The stream already stands behind the given-back bytes, so these are used up first and only
    // the rest is sought. With 30 of them and n = 100, the seek is 70.
    long k = h.back_len - h.back_pos;
    if (k > 0) {
        if (k > n) k = static_cast<long>(n);
        h.back_pos += k;
        h.pos += k;
        n -= k;
    }
    if (n == 0) return true;
    if (h.isfile) {
        // Seeking past the end of a file can succeed, so the remaining size is checked first.
        if (arc_left(c) < n) return false;
        if (url_seek(c, h.url, static_cast<long>(n), SEEK_CUR) == -1) return false;
        h.pos += n;
        return true;
    }
    // A stream that is not a plain file is skipped by reading and discarding, which keeps pos
    // right through arc_read.
    char tmp[8192];
    while (n > 0) {
        long want = n > static_cast<int64_t>(sizeof tmp) ? static_cast<long>(sizeof tmp) : static_cast<long>(n);
        long r = arc_read(c, tmp, want);
        if (r <= 0) return false;
        n -= r;
    }
    return true;
}

// Gives back the last n bytes read, so that the next arc_read delivers them again. They must be
// the most recent ones, as they go in front of what is still waiting from an earlier call.
void arc_unread(mldn_struct* c, const void* data, long n) {
    if (n <= 0) return;
    arc_handler_t& h = c->arclib->arc->arc_handler;
    long rest = h.back_len - h.back_pos;
    auto* nb = static_cast<uint8_t*>(safe_large_malloc(c, static_cast<size_t>(n + rest)));
    std::memcpy(nb, data, static_cast<size_t>(n));
    if (rest > 0) std::memcpy(nb + n, h.back + h.back_pos, static_cast<size_t>(rest));
    // Freed only after both copies are made, since the waiting bytes live in the old buffer.
    std::free(h.back);
    h.back = nb;
    h.back_len = n + rest;
    h.back_pos = 0;
    // pos is the offset of the next byte to be delivered: after reading up to 5000 and giving back
    // 96, it is 4904.
    h.pos -= n;
}

int64_t arc_left(mldn_struct* c) {
    const arc_handler_t& h = c->arclib->arc->arc_handler;
    // For a stream the remaining size is unknown, so callers test isfile before they compare with
    // the result.
    if (!h.isfile) return -1;
    return h.size - h.pos;
}

uint8_t* arc_dump(mldn_struct* c, int64_t n) {
    if (n <= 0) return nullptr;
    // The buffer starts at 64 KiB at most and doubles as data arrive, so a false size in a header
    // cannot claim much memory by itself. For n = 150000 it grows from 65536 to 131072 to 150000.
    int64_t cap = n < (1 << 16) ? n : (1 << 16);
    auto* buf = static_cast<uint8_t*>(safe_large_malloc(c, static_cast<size_t>(cap)));
    int64_t got = 0;
    while (got < n) {
        if (got == cap) {
            int64_t ncap = cap * 2 < n ? cap * 2 : n;
            auto* nb = static_cast<uint8_t*>(safe_large_malloc(c, static_cast<size_t>(ncap)));
            std::memcpy(nb, buf, static_cast<size_t>(got));
            std::free(buf);
            buf = nb;
            cap = ncap;
        }
        long r = arc_read(c, buf + got, static_cast<long>(cap - got));
        if (r <= 0) break;
        got += r;
    }
    // All or nothing: a short read gives null. A complete buffer belongs to the caller, who
    // releases it with free.
    if (got < n) {
        std::free(buf);
        return nullptr;
    }
    return buf;
}

namespace {

// Confines the deflater to one member: size is the member's length, got what has been read of it.
struct dump_source {
    int64_t size;
    int64_t got;
};

long dump_source_read(mldn_struct* c, char* buf, long n, void* user_val) {
    auto* s = static_cast<dump_source*>(user_val);
    int64_t left = s->size - s->got;
    // Reporting the end at the member's last byte keeps the deflater from reading into the next
    // header.
    if (left <= 0 || n <= 0) return 0;
    if (n > left) n = static_cast<long>(left);
    long r = arc_read(c, buf, n);
    if (r <= 0) return 0;
    s->got += r;
    return r;
}

const char* reported_name(mldn_struct* c) {
    const char* n = c->arclib->arc->arc_handler.archive_name;
    return n != nullptr ? n : "(archive)";
}

// False (told) when a write to the store failed, or when the archive is
// read through a decompressor and what is kept of it has passed its bound.
bool keep_chunk(mldn_struct* c, arc_keeper* k, const char* data, long n) {
    if (!arc_keep_write(c, k, data, n)) {
        arc_report(c, "%s: %s: cannot keep the member's data: %s", reported_name(c), k->e->name,
                   std::strerror(k->error));
        return false;
    }
    const arc_handler_t& h = c->arclib->arc->arc_handler;
    // The bound applies only to archives read through a decompressor, where a small file can
    // expand to a huge one.
    if (h.packed == nullptr) return true;
    long at = url_tell(c, h.packed);
    // An unknown or unmoved position counts as 0 compressed bytes, which leaves only the fixed
    // slack.
    int64_t packed = at > h.packed_start ? at - h.packed_start : 0;
    int64_t bound = packed * ARC_KEEP_EXPANSION + ARC_KEEP_SLACK;
    // h.kept holds the finished members and k->len the current one, so the bound covers the
    // archive as a whole, and many small members cannot add up past it.
    if (h.kept + k->len <= bound) return true;
    arc_report(c, "%s: %s: would take more than %lld bytes to keep, from %lld compressed bytes: not read further",
               reported_name(c), k->e->name, static_cast<long long>(bound), static_cast<long long>(packed));
    return false;
}

// Deflates what read_func delivers into a keeper; false when it was told
// that it could not be kept.
bool keep_deflating(mldn_struct* c, arc_keeper* k, arc_read_func read_func, void* user_val) {
    zip_module* z = c->arclib->zip;
    deflate_handler* d = z->open_deflate_handler(c, read_func, user_val, 6);
    if (d == nullptr) return false;
    constexpr long CHUNK = 65536;
    auto* buf = static_cast<char*>(safe_malloc(c, CHUNK));
    bool ok = true;
    long n;
    while (ok && (n = z->zip_deflate(c, d, buf, CHUNK)) > 0) ok = keep_chunk(c, k, buf, n);
    std::free(buf);
    z->close_deflate_handler(c, d);
    return ok;
}

// Only members kept successfully are added to the total; abandoned ones do not count against the
// bound.
void kept(mldn_struct* c, arc_keeper* k) {
    arc_keep_finish(c, k);
    c->arclib->arc->arc_handler.kept += k->len;
}

}  // namespace

int arc_keep_deflated(mldn_struct* c, int64_t n, entry_node* e) {
    if (n <= 0) return keep_short;
    dump_source src{n, 0};
    arc_keeper k;
    arc_keep_start(c, &k, e);
    bool ok = keep_deflating(c, &k, dump_source_read, &src);
    // The deflater sees an archive cut short as a normal end of data, so only the count shows that
    // bytes are missing.
    if (!ok || src.got < n) {
        arc_keep_abandon(c, &k);
        // A refusal comes from keep_deflating, a short member is left for the caller to report;
        // the zip and tar readers print their message only for keep_short.
        return ok ? keep_short : keep_refused;
    }
    kept(c, &k);
    // Set only on success: the data now held are deflated, even if the archive had them stored.
    e->comptype = comp_deflated;
    return keep_ok;
}

// Keeps the bytes as they come and leaves comptype alone, for data that are already compressed.
int arc_keep_copy(mldn_struct* c, int64_t n, entry_node* e) {
    if (n <= 0) return keep_short;
    arc_keeper k;
    arc_keep_start(c, &k, e);
    constexpr long CHUNK = 65536;
    auto* buf = static_cast<char*>(safe_malloc(c, CHUNK));
    int result = keep_ok;
    // k.len grows with each chunk written and so drives the loop: n = 150000 is read as 65536,
    // 65536 and 18928 bytes.
    while (k.len < n) {
        long want = n - k.len < CHUNK ? static_cast<long>(n - k.len) : CHUNK;
        long r = arc_read(c, buf, want);
        if (r <= 0) {
            result = keep_short;
            break;
        }
        if (!keep_chunk(c, &k, buf, r)) {
            result = keep_refused;
            break;
        }
    }
    std::free(buf);
    if (result != keep_ok) {
        arc_keep_abandon(c, &k);
        return result;
    }
    kept(c, &k);
    return keep_ok;
}

namespace {

// Wraps a caller's read function to count the bytes it delivers, for data whose length is not
// known beforehand.
struct counted_source {
    arc_read_func read_func;
    void* user_val;
    int64_t got;
};

long counted_read(mldn_struct* c, char* buf, long n, void* user_val) {
    auto* s = static_cast<counted_source*>(user_val);
    long r = s->read_func(c, buf, n, s->user_val);
    if (r <= 0) return 0;
    s->got += r;
    return r;
}

}  // namespace

int arc_keep_deflated_from(mldn_struct* c, arc_read_func read_func, void* user_val, entry_node* e) {
    counted_source src{read_func, user_val, 0};
    arc_keeper k;
    arc_keep_start(c, &k, e);
    bool ok = keep_deflating(c, &k, counted_read, &src);
    // Deflating nothing still gives a few bytes of output, so an empty source is recognised by
    // src.got and not by k.len alone.
    if (!ok || src.got == 0 || k.len == 0) {
        arc_keep_abandon(c, &k);
        return ok ? keep_short : keep_refused;
    }
    kept(c, &k);
    e->comptype = comp_deflated;
    // The decoded length is known only now, from the count of what the source delivered.
    e->origsize = src.got;
    return keep_ok;
}

// --- the registry -----------------------------------------------------------------------

arc_filelist_node* find_arc_filelist(mldn_struct* c, const char* name) {
    // The comparison is exact, so the name must be in the form it was registered in;
    // regist_archive expands the home directory first.
    for (arc_filelist_node* a = c->arclib->arc->arc_filelist; a != nullptr; a = a->next) {
        termination_point(c);
        if (std::strcmp(a->name, name) == 0) return a;
    }
    return nullptr;
}

arc_filelist_node* add_arc_filelist(mldn_struct* c, const char* name, int archive_type) {
    // Types without a reader are turned away before anything is opened.
    switch (archive_type) {
        case archive_tar:
        case archive_tgz:
        case archive_zip:
        case archive_lzh:
        case archive_mime: break;
        default: return nullptr;
    }
    // An archive name never ends in "|", but one taken from a directory
    // listing is file data all the same: it is never run.
    // A mail named with its "mail:" or "mime:" mark is the file behind it.
    const char* file = name;
    if (archive_type == archive_mime && (strncasecmp(name, "mail:", 5) == 0 || strncasecmp(name, "mime:", 5) == 0))
        file = name + 5;
    url_stream* url = url_open_no_command(c, file);
    if (url == nullptr) {
        arc_cant_open(c, name);
        return nullptr;
    }
    arc_module* arc = c->arclib->arc;
    // This copy serves as the archive's name in messages during the parse and then passes to the
    // node, which frees it.
    char* own = safe_strdup(c, name);
    arc->arc_handler.archive_name = own;
    entry_node* list = arc_parse_entry(c, url, archive_type);
    arc->arc_handler.archive_name = nullptr;

    auto* node = static_cast<arc_filelist_node*>(safe_malloc(c, sizeof(arc_filelist_node)));
    // The node is registered even when the list is empty, so an archive without readable members
    // is not parsed again by regist_archive.
    node->name = own;
    node->entry_list = list;
    node->next = arc->arc_filelist;
    arc->arc_filelist = node;
    return node;
}

arc_filelist_node* regist_archive(mldn_struct* c, const char* name) {
    int type = get_archive_key_type(c, name);
    // Null has three meanings for the caller: not an archive, already registered, or not opened.
    if (type == archive_none) return nullptr;
    const char* expanded = url_expand_home_dir(c, name);
    if (find_arc_filelist(c, expanded) != nullptr) return nullptr;
    char* copy = safe_strdup(c, expanded);  // the expansion buffer is shared
    arc_filelist_node* node = add_arc_filelist(c, copy, type);
    std::free(copy);
    return node;
}

void free_archive_files(mldn_struct* c) {
    arc_module* arc = c->arclib->arc;
    free_filelist(arc->arc_filelist);
    // Without this reset, destroy_arc would free the same nodes again, and a later search would
    // walk freed memory.
    arc->arc_filelist = nullptr;
    arc_store_close(c);
}
