// The zip reader: one member per call from the local file headers, read in
// order from the start (the central directory ends the list). Members of a
// plain-file archive keep their offset; members read from another stream are
// kept in the member store as stored (stored data deflated as they are read).
//
// A member whose sizes follow its data in a data descriptor (flag bit 3,
// zero sizes in the header: what a zip writer on a pipe makes) is found by
// its data: deflated data end by themselves, stored data end where a
// descriptor whose size matches begins.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/arclib.h"
#include "core/common.h"

namespace {

constexpr uint32_t LOCAL_SIG = 0x04034b50;
constexpr uint32_t DESCRIPTOR_SIG = 0x08074b50;
constexpr int MAX_NAME = 1022;
constexpr int NO_METHOD = -100;

uint16_t get_short(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t get_long(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
uint64_t get_long64(const uint8_t* p) { return get_long(p) | static_cast<uint64_t>(get_long(p + 4)) << 32; }

bool read_exact(mldn_struct* c, void* buf, long n) { return arc_read(c, buf, n) == n; }

const char* archive_name(mldn_struct* c) {
    const char* n = c->arclib->arc->arc_handler.archive_name;
    return n != nullptr ? n : "(zip archive)";
}

// zip method to comptype; NO_METHOD for a method not known.
int method_comptype(int method, int flags) {
    switch (method) {
        case 0: return comp_stored;
        case 1: return comp_shrunk;
        case 2:
        case 3:
        case 4:
        case 5: return comp_reduced1 + method - 2;
        case 6:
            // Flag 4: a literal tree; flag 2: the 8 KiB window.
            if (flags & 4) return (flags & 2) ? comp_imploded_lit8 : comp_imploded_lit4;
            return (flags & 2) ? comp_imploded_nolit8 : comp_imploded_nolit4;
        case 7: return comp_tokenized;
        case 8: return comp_deflated;
        default: return NO_METHOD;
    }
}

// The Zip64 sizes of an extra field, where the header's sizes are 0xFFFFFFFF.
void zip64_sizes(const uint8_t* extra, int elen, uint64_t* usize, uint64_t* csize, bool* zip64) {
    int pos = 0;
    while (pos + 4 <= elen) {
        int id = get_short(extra + pos), len = get_short(extra + pos + 2);
        if (pos + 4 + len > elen) return;
        if (id == 0x0001) {
            *zip64 = true;
            int q = pos + 4;
            if (*usize == 0xFFFFFFFFu && q + 8 <= pos + 4 + len) {
                *usize = get_long64(extra + q);
                q += 8;
            }
            if (*csize == 0xFFFFFFFFu && q + 8 <= pos + 4 + len) *csize = get_long64(extra + q);
            return;
        }
        pos += 4 + len;
    }
}

// A growing copy of the bytes taken from the archive while the end of a
// member's data is looked for.
struct data_copy {
    mldn_struct* c;
    bool keep;
    uint8_t* buf;
    int64_t len, cap;
    void append(const uint8_t* p, long n) {
        if (!keep || n <= 0) return;
        if (len + n > cap) {
            int64_t ncap = cap == 0 ? 65536 : cap;
            while (ncap < len + n) ncap *= 2;
            auto* nb = static_cast<uint8_t*>(safe_large_malloc(c, static_cast<size_t>(ncap)));
            if (len > 0) std::memcpy(nb, buf, static_cast<size_t>(len));
            std::free(buf);
            buf = nb;
            cap = ncap;
        }
        std::memcpy(buf + len, p, static_cast<size_t>(n));
        len += n;
    }
};

long copying_read(mldn_struct* c, char* buf, long n, void* user_val) {
    auto* d = static_cast<data_copy*>(user_val);
    long r = arc_read(c, buf, n);
    if (r > 0) d->append(reinterpret_cast<uint8_t*>(buf), r);
    return r;
}

// Deflated data of unknown length: inflated to their end. Gives the
// compressed and decoded lengths (and the data in *copy when kept), false
// when the data are damaged.
bool find_deflated_end(mldn_struct* c, data_copy* copy, int64_t* csize, int64_t* usize) {
    inflate_handler* h = open_inflate_handler(c, copying_read, copy);
    if (h == nullptr) return false;
    std::vector<char> scratch(65536);  // what is decoded only to be counted
    int64_t out = 0;
    long n;
    while ((n = zip_inflate(c, h, scratch.data(), static_cast<long>(scratch.size()))) > 0) out += n;
    bool ok = n == 0;
    if (ok) {
        const uint8_t* rest;
        long rest_len;
        inflate_unused_input(h, &rest, &rest_len);
        *csize = inflate_consumed(h);
        *usize = out;
        arc_unread(c, rest, rest_len);
        if (copy->keep) copy->len = *csize;
    }
    close_inflate_handler(c, h);
    return ok;
}

// Stored data of unknown length: they end where a data descriptor stands
// whose compressed size is the length read so far.
bool find_stored_end(mldn_struct* c, data_copy* copy, int64_t* csize, int64_t* usize) {
    data_copy seen{c, true, nullptr, 0, 0};
    uint8_t buf[4096];
    int64_t scanned = 0;  // positions before this one hold no descriptor
    for (;;) {
        long r = arc_read(c, buf, sizeof buf);
        if (r <= 0) break;
        seen.append(buf, r);
        for (; scanned + 16 <= seen.len; scanned++) {
            const uint8_t* p = seen.buf + scanned;
            if (get_long(p) == DESCRIPTOR_SIG && get_long(p + 8) == static_cast<uint32_t>(scanned)) {
                *csize = scanned;
                *usize = get_long(p + 12);
                // The descriptor and what follows it are read again.
                arc_unread(c, p, static_cast<long>(seen.len - scanned));
                if (copy->keep) copy->append(seen.buf, static_cast<long>(scanned));
                std::free(seen.buf);
                return true;
            }
        }
    }
    std::free(seen.buf);
    return false;
}

// Passes the data descriptor behind a member's data, if there is one.
void skip_descriptor(mldn_struct* c, bool zip64) {
    uint8_t b[4];
    if (!read_exact(c, b, 4)) return;
    uint32_t v = get_long(b);
    long sizes = zip64 ? 16 : 8;
    if (v == DESCRIPTOR_SIG) {
        arc_skip(c, 4 + sizes);
    } else if (v == LOCAL_SIG || v == 0x02014b50 || v == 0x06054b50) {
        arc_unread(c, b, 4);  // no descriptor: the next header
    } else {
        arc_skip(c, sizes);  // a descriptor without its signature: these were its CRC
    }
}

}  // namespace

entry_node* next_zip_entry(mldn_struct* c) {
    arc_handler_t& h = c->arclib->arc->arc_handler;
    for (;;) {
        uint8_t b[26];
        if (!read_exact(c, b, 4)) return nullptr;
        uint32_t sig = get_long(b);
        if (sig == DESCRIPTOR_SIG) {
            // A data descriptor in front of the header.
            if (!arc_skip(c, 12) || !read_exact(c, b, 4)) return nullptr;
            sig = get_long(b);
        } else if (sig != LOCAL_SIG && h.counter == 0 && h.pos == 4 && b[0] == 0) {
            // A MacBinary header in front of the archive.
            if (!arc_skip(c, 124) || !read_exact(c, b, 4)) return nullptr;
            sig = get_long(b);
        }
        if (sig != LOCAL_SIG) return nullptr;
        if (!read_exact(c, b, 26)) return nullptr;
        int flags = get_short(b + 2);
        int method = get_short(b + 4);
        uint64_t csize = get_long(b + 14);
        uint64_t usize = get_long(b + 18);
        int nlen = get_short(b + 22);
        int elen = get_short(b + 24);
        if (nlen > MAX_NAME) return nullptr;
        char name[MAX_NAME + 2];
        if (!read_exact(c, name, nlen)) return nullptr;
        name[nlen] = '\0';
        int comptype = method_comptype(method, flags);
        if (comptype == NO_METHOD) return nullptr;
        uint8_t extra[65536];
        if (!read_exact(c, extra, elen)) return nullptr;
        bool zip64 = false;
        if (csize == 0xFFFFFFFFu || usize == 0xFFFFFFFFu) zip64_sizes(extra, elen, &usize, &csize, &zip64);

        bool is_dir = csize == 0 && nlen > 0 && (name[nlen - 1] == '/' || name[nlen - 1] == '\\');
        bool sizes_after = (flags & 8) != 0 && csize == 0 && !is_dir;
        if (is_dir) continue;

        entry_node* e = new_entry_node(c, name, nlen);
        e->comptype = comptype;
        e->start = h.isfile ? h.pos : 0;
        if (sizes_after && (comptype == comp_deflated || comptype == comp_stored)) {
            data_copy copy{c, !h.isfile, nullptr, 0, 0};
            int64_t cs = 0, us = 0;
            bool ok = comptype == comp_deflated ? find_deflated_end(c, &copy, &cs, &us)
                                                : find_stored_end(c, &copy, &cs, &us);
            if (!ok) {
                std::free(copy.buf);
                free_entry_node(c, e);
                arc_report(c, "%s: %s: member data damaged or cut short", archive_name(c), name);
                return nullptr;
            }
            e->compsize = cs;
            e->origsize = us;
            if (!h.isfile) {
                e->cache = copy.buf;
                if (e->cache == nullptr) e->compsize = 0;
            }
            skip_descriptor(c, zip64);
            return e;
        }
        e->compsize = static_cast<int64_t>(csize);
        e->origsize = static_cast<int64_t>(usize);
        // Sizes from the header are checked against what the file still has.
        if (csize > 0x7fffffffffffffffull || (h.isfile && static_cast<int64_t>(csize) > arc_left(c))) {
            arc_report(c, "%s: %s: member data past the end of the archive", archive_name(c), name);
            free_entry_node(c, e);
            return nullptr;
        }
        if (h.isfile) {
            arc_skip(c, e->compsize);
        } else if (e->compsize > 0) {
            // Kept in the member store; stored data deflated as they are
            // read, as a stream's tar members are: a stored member may be
            // anything but small.
            int kept =
                comptype == comp_stored ? arc_keep_deflated(c, e->compsize, e) : arc_keep_copy(c, e->compsize, e);
            if (kept != keep_ok) {
                if (kept == keep_short)
                    arc_report(c, "%s: %s: member data past the end of the archive", archive_name(c), name);
                free_entry_node(c, e);
                return nullptr;
            }
        }
        if (flags & 8) skip_descriptor(c, zip64);
        return e;
    }
}
