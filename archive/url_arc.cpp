// The archive member stream: "archive#member" opened as an input stream
// that decodes the member by its stored method.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "archive/arclib.h"
#include "core/common.h"
#include "core/controls.h"
#include "core/url.h"

namespace {

struct url_arc {
    url_stream common;
    url_stream* instream;  // the member's stored data: its cache, or the archive file at them
    int64_t pos;  // bytes delivered; -1 makes every read give 0
    int64_t origsize;
    int64_t compsize;
    int64_t inread;  // stored bytes taken from instream
    int comptype;
    void* decoder;  // the decoder's handler; none for stored data
    char* name;  // archive#member, for the message on damage
    bool quiet;  // opened without messages: damage is not told
    bool damage_told;
};

// A decoder that fails has met damaged or cut data: what it decoded before
// has been handed out, and the member ends there. Told once per stream.
void tell_damage(mldn_struct* c, url_arc* u) {
    if (u->damage_told || u->quiet) return;
    u->damage_told = true;
    cmsg(c, msg_error, level_essential, "%s: compressed data are damaged or cut short", u->name);
}

bool is_stored(int comptype) { return comptype == comp_stored || comptype == comp_lzh_first || comptype == 24; }
bool is_imploded(int comptype) { return comptype >= comp_imploded_lit8 && comptype <= comp_imploded_nolit4; }
bool is_lzh(int comptype) { return comptype > comp_lzh_first && comptype <= comp_lzh_last && comptype != 24; }

// The read function of every decoder, also the reader of stored data: it
// never takes more than the member's stored bytes from the archive.
long archiver_read_func(mldn_struct* c, char* buf, long n, void* user_val) {
    auto* u = static_cast<url_arc*>(user_val);
    int64_t left = u->compsize - u->inread;
    if (left <= 0 || n <= 0) return 0;
    if (n > left) n = static_cast<long>(left);
    long r = url_read(c, u->instream, buf, n);
    if (r > 0) u->inread += r;
    return r;
}

long url_arc_read(mldn_struct* c, url_stream* url, void* buff, long n) {
    auto* u = reinterpret_cast<url_arc*>(url);
    if (u->pos == -1) return 0;
    auto* buf = static_cast<char*>(buff);
    arclib_module* a = c->arclib;
    long r;
    if (is_stored(u->comptype))
        r = archiver_read_func(c, buf, n, u);
    else if (u->comptype == comp_deflated)
        r = a->zip->zip_inflate(c, static_cast<inflate_handler*>(u->decoder), buf, n);
    else if (is_imploded(u->comptype))
        r = a->explode->explode(c, static_cast<explode_handler*>(u->decoder), buf, n);
    else if (is_lzh(u->comptype))
        r = a->unlzh->unlzh(c, static_cast<unlzh_handler*>(u->decoder), buf, n);
    else
        r = 0;
    if (r > 0) u->pos += r;
    // LHa's decoder names a damaged table itself.
    if (r < 0 && (u->comptype == comp_deflated || is_imploded(u->comptype))) tell_damage(c, u);
    return r;
}

long url_arc_tell(mldn_struct*, url_stream* url) { return static_cast<long>(reinterpret_cast<url_arc*>(url)->pos); }

void url_arc_close(mldn_struct* c, url_stream* url) {
    int save_errno = errno;
    auto* u = reinterpret_cast<url_arc*>(url);
    arclib_module* a = c->arclib;
    if (u->decoder != nullptr) {
        if (u->comptype == comp_deflated)
            a->zip->close_inflate_handler(c, static_cast<inflate_handler*>(u->decoder));
        else if (is_imploded(u->comptype))
            a->explode->close_explode_handler(c, static_cast<explode_handler*>(u->decoder));
        else if (is_lzh(u->comptype))
            a->unlzh->close_unlzh_handler(c, static_cast<unlzh_handler*>(u->decoder));
    }
    if (u->instream != nullptr) url_close(c, u->instream);
    std::free(u->name);
    std::free(u);
    errno = save_errno;
}

// Opens the decoder of the member's comptype; false when it has none or it
// cannot be opened.
bool open_decoder(mldn_struct* c, url_arc* u) {
    arclib_module* a = c->arclib;
    int t = u->comptype;
    if (is_stored(t)) return true;
    if (t == comp_deflated) {
        if (a->zip->open_inflate_handler == nullptr) return false;
        u->decoder = a->zip->open_inflate_handler(c, archiver_read_func, u);
    } else if (is_imploded(t)) {
        u->decoder = a->explode->open_explode_handler(c, archiver_read_func, t - comp_imploded_lit8,
                                                      static_cast<long>(u->compsize), static_cast<long>(u->origsize), u);
    } else if (is_lzh(t)) {
        const char* method = a->unlzh->lzh_methods != nullptr ? a->unlzh->lzh_methods[t - comp_lzh_first] : nullptr;
        if (method == nullptr) return false;
        u->decoder = a->unlzh->open_unlzh_handler(c, archiver_read_func, method, static_cast<long>(u->compsize),
                                                  static_cast<long>(u->origsize), u);
    }
    return u->decoder != nullptr;
}

// The name of a method that no decoder here reads.
const char* method_name(mldn_struct* c, int comptype) {
    switch (comptype) {
        case comp_shrunk: return "zip method 1 (shrink)";
        case comp_reduced1: return "zip method 2 (reduce)";
        case comp_reduced2: return "zip method 3 (reduce)";
        case comp_reduced3: return "zip method 4 (reduce)";
        case comp_reduced4: return "zip method 5 (reduce)";
        case comp_tokenized: return "zip method 7 (tokenize)";
        default: break;
    }
    const char* const* names = c->arclib->unlzh != nullptr ? c->arclib->unlzh->lzh_methods : nullptr;
    if (comptype >= comp_lzh_first && comptype <= comp_lzh_last && names != nullptr) {
        const int index = comptype - comp_lzh_first;
        for (int i = 0; names[i] != nullptr; i++)
            if (i == index) return names[i];
    }
    return "unknown";
}

}  // namespace

url_stream* url_arc_open(mldn_struct* c, const char* name) {
    arc_module* arc = c->arclib != nullptr ? c->arclib->arc : nullptr;
    if (arc == nullptr) return nullptr;
    arc->member_state = member_no_archive;
    arc->member_method = nullptr;
    // A "file:" mark only says that the name is never run as a command.
    if (strncasecmp(name, "file:", 5) == 0) name += 5;
    const char* hash = std::strrchr(name, '#');
    if (hash == nullptr) return nullptr;
    std::string archive = url_expand_home_dir(c, std::string(name, static_cast<size_t>(hash - name)).c_str());
    const char* member = hash + 1;

    arc_filelist_node* node = find_arc_filelist(c, archive.c_str());
    if (node == nullptr) node = regist_archive(c, archive.c_str());
    if (node == nullptr) return nullptr;

    arc->member_state = member_missing;
    entry_node* e = node->entry_list;
    while (e != nullptr && strcasecmp(e->name, member) != 0) {
        termination_point(c);
        e = e->next;
    }
    if (e == nullptr) return nullptr;
    bool known = is_stored(e->comptype) || e->comptype == comp_deflated || is_imploded(e->comptype) ||
                 is_lzh(e->comptype);
    if (!known) {
        arc->member_state = member_unsupported;
        arc->member_method = method_name(c, e->comptype);
        return nullptr;
    }
    arc->member_state = member_unreadable;

    url_stream* in;
    if (e->in_store) {
        in = arc_store_open(c, e);
    } else if (e->cache != nullptr) {
        in = url_mem_open(c, reinterpret_cast<char*>(e->cache) + e->start, static_cast<long>(e->compsize), 0);
    } else {
        in = url_file_open(c, node->name);
        if (in != nullptr && url_seek(c, in, static_cast<long>(e->start), SEEK_SET) == -1) {
            url_close(c, in);
            in = nullptr;
        }
    }
    if (in == nullptr) return nullptr;

    auto* u = reinterpret_cast<url_arc*>(alloc_url(c, sizeof(url_arc)));
    u->common.type = url_type_arc;
    u->common.url_read = url_arc_read;
    u->common.url_tell = url_arc_tell;
    u->common.url_close = url_arc_close;
    u->instream = in;
    u->pos = 0;
    u->origsize = e->origsize;
    u->compsize = e->compsize;
    u->inread = 0;
    u->comptype = e->comptype;
    u->decoder = nullptr;
    u->name = safe_strdup(c, name);
    u->quiet = c->common != nullptr && c->common->open_noise_mode == 0;
    u->damage_told = false;
    if (!open_decoder(c, u)) {
        url_arc_close(c, &u->common);
        // An LHa method is listed by name whether or not it has a decoder
        // (-lh7- has none); the handler refuses only such methods.
        if (is_lzh(e->comptype)) {
            arc->member_state = member_unsupported;
            arc->member_method = method_name(c, e->comptype);
        }
        return nullptr;
    }
    arc->member_state = member_opened;
    return &u->common;
}
