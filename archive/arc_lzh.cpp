// The LHa member reader: header levels 0, 1 and 2 with their extended
// headers, the first header found behind a self-extracting program or a
// MacBinary header, directory and file names joined and converted to "/"
// form, methods mapped to comptypes. Every field is read from the bytes of
// its own header: a header, an extended header or a member's data that does
// not fit what was read (or the file) ends the list quietly.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/arclib.h"
#include "core/url.h"

namespace {

constexpr int HEADER_BUFFER = 4096;
constexpr int NAME_MAX_BYTES = 1022;
constexpr int FIXED_PART = 22;  // the bytes every level has before its own fields
constexpr int SEARCH_LIMIT = 1024;

unsigned get_word(const uint8_t* p) { return p[0] | static_cast<unsigned>(p[1]) << 8; }
uint32_t get_longword(const uint8_t* p) {
    return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Reads n bytes into buf; false when fewer come.
bool read_exact(mldn_struct* c, url_stream* url, uint8_t* buf, long n) {
    return n <= 0 || url_nread(c, url, buf, n) == n;
}

// Finds the first header within the first SEARCH_LIMIT bytes: the method
// field "-lh?-" (or "-lz?-") lies two bytes into it. Leaves the header's
// first seven bytes in buf and returns the header's offset, -1 when none.
long find_first_header(mldn_struct* c, url_stream* url, uint8_t* buf) {
    uint8_t seen[SEARCH_LIMIT];
    for (long j = 0; j < SEARCH_LIMIT; j++) {
        int ch = mc_url_getc(c, url);
        if (ch < 0) return -1;
        seen[j] = static_cast<uint8_t>(ch);
        if (j >= 6 && seen[j] == '-' && seen[j - 4] == '-' && seen[j - 3] == 'l' &&
            (seen[j - 2] == 'h' || seen[j - 2] == 'z')) {
            std::memcpy(buf, seen + j - 6, 7);
            return j - 6;
        }
    }
    return -1;
}

void convdelim(char* text, char c) {
    for (; *text != '\0'; text++)
        if (*text == '/' || *text == '\\' || static_cast<unsigned char>(*text) == 0xFF) *text = c;
}

void msdos_to_unix_filename(char* name, size_t n) {
    for (size_t i = 0; i < n; i++) {
        if (name[i] == '\\') name[i] = '/';
        else if (name[i] >= 'A' && name[i] <= 'Z') name[i] = static_cast<char>(name[i] - 'A' + 'a');
    }
}

void generic_to_unix_filename(char* name, size_t n) {
    bool lower = false;
    for (size_t i = 0; i < n; i++)
        if (name[i] >= 'a' && name[i] <= 'z') lower = true;
    for (size_t i = 0; i < n; i++) {
        if (name[i] == '\\') name[i] = '/';
        else if (!lower && name[i] >= 'A' && name[i] <= 'Z') name[i] = static_cast<char>(name[i] - 'A' + 'a');
    }
}

void macos_to_unix_filename(char* name, size_t n) {
    for (size_t i = 0; i < n; i++) {
        if (name[i] == ':') name[i] = '/';
        else if (name[i] == '/') name[i] = ':';
    }
}

// What one header says about its member.
struct lzh_header {
    char method[6];
    int64_t compsize;
    int64_t origsize;
    int level;
    int os_id;
    std::string name;
    std::string dir;
    long length;  // bytes of the header in the archive, extended headers included
};

// Applies one extended header (type, data of len bytes); false on damage.
bool apply_extended(lzh_header& hd, const uint8_t* data, size_t len, int type) {
    if (type == 0x01 || type == 0x02) {
        if (len > static_cast<size_t>(NAME_MAX_BYTES)) return false;
        std::string text(reinterpret_cast<const char*>(data), len);
        text = text.substr(0, std::strlen(text.c_str()));
        if (type == 0x01) {
            hd.name = text;
        } else {
            convdelim(text.data(), '/');
            hd.dir = text;
        }
    }
    // Attributes, permissions, owners and times are not needed to read a
    // member; every other type is passed over by its size.
    return true;
}

// Walks the chain of extended headers in buf[first .. end): first is the
// offset of the first size word. Level 1 reads each one from the stream
// behind the last (growing *end); level 2 finds them in what was read.
bool walk_extended(mldn_struct* c, url_stream* url, lzh_header& hd, uint8_t* buf, long first, long* end,
                   int64_t* ext_total) {
    long q = first;
    *ext_total = 0;
    for (;;) {
        if (q + 2 > *end) return false;
        long size = static_cast<long>(get_word(buf + q));
        if (size == 0) return true;
        // A type byte and the next size word at the least.
        if (size < 3) return false;
        if (hd.level == 1) {
            if (*end + size > HEADER_BUFFER || !read_exact(c, url, buf + *end, size)) return false;
            *end += size;
        } else if (q + 2 + size > *end) {
            return false;
        }
        *ext_total += size;
        if (!apply_extended(hd, buf + q + 3, static_cast<size_t>(size - 3), buf[q + 2])) return false;
        q += size;
    }
}

// Reads and checks one header whose first `have` bytes are in buf already.
bool read_header(mldn_struct* c, url_stream* url, uint8_t* buf, long have, lzh_header& hd) {
    if (!read_exact(c, url, buf + have, FIXED_PART - have)) return false;
    hd.level = buf[20];
    std::memcpy(hd.method, buf + 2, 5);
    hd.method[5] = '\0';
    hd.compsize = get_longword(buf + 7);
    hd.origsize = get_longword(buf + 11);
    hd.os_id = 0;
    hd.name.clear();
    hd.dir.clear();
    long end;
    int64_t ext_total = 0;
    if (hd.level == 2) {
        long total = static_cast<long>(get_word(buf));
        // The fixed fields run to the first extended size word at 24.
        if (total < 26 || total > HEADER_BUFFER) return false;
        if (!read_exact(c, url, buf + FIXED_PART, total - FIXED_PART)) return false;
        end = total;
        hd.os_id = buf[23];
        if (!walk_extended(c, url, hd, buf, 24, &end, &ext_total)) return false;
        hd.length = total;
    } else {
        // Levels 0 and 1 (and unknown levels, read the same way): the size
        // byte counts what follows the first two bytes.
        long s = buf[0];
        long n = buf[21];
        long diff = s - n;
        if (s < 20 || diff < 20 || diff == 21 || (hd.level == 1 && diff < 25)) return false;
        if (!read_exact(c, url, buf + FIXED_PART, s + 2 - FIXED_PART)) return false;
        hd.name.assign(reinterpret_cast<const char*>(buf + 22), static_cast<size_t>(n));
        hd.name = hd.name.substr(0, std::strlen(hd.name.c_str()));
        if (diff >= 23) hd.os_id = buf[24 + n];
        end = s + 2;
        if (hd.level == 1) {
            if (!walk_extended(c, url, hd, buf, s, &end, &ext_total)) return false;
            // The compressed size of level 1 counts the extended headers.
            if (ext_total > hd.compsize) return false;
            hd.compsize -= ext_total;
        }
        hd.length = end;
    }
    if (hd.level == 0 && hd.os_id == 'U') return true;  // names of UNIX level 0 stay as they are
    if (!hd.dir.empty()) {
        if (hd.dir.size() + hd.name.size() > static_cast<size_t>(NAME_MAX_BYTES)) return false;
        hd.name = hd.dir + hd.name;
    }
    char* p = hd.name.data();
    switch (hd.os_id) {
        case 'M': msdos_to_unix_filename(p, hd.name.size()); break;
        case 'H':
        case 'U': break;
        case 'm': macos_to_unix_filename(p, hd.name.size()); break;
        default: generic_to_unix_filename(p, hd.name.size()); break;
    }
    return true;
}

int method_index(mldn_struct* c, const char* method) {
    const char* const* names = c->arclib->unlzh->lzh_methods;
    for (int i = 0; names != nullptr && names[i] != nullptr; i++)
        if (std::strcmp(names[i], method) == 0) return i;
    return -1;
}

}  // namespace

entry_node* next_lzh_entry(mldn_struct* c) {
    arc_handler_t& h = c->arclib->arc->arc_handler;
    url_stream* url = h.url;
    uint8_t buf[HEADER_BUFFER];
    long have;
    if (h.counter == 0) {
        long at = find_first_header(c, url, buf);
        if (at < 0) return nullptr;
        if (h.isfile) h.pos += at;
        have = 7;
    } else {
        int ch = mc_url_getc(c, url);
        if (ch <= 0) return nullptr;
        buf[0] = static_cast<uint8_t>(ch);
        have = 1;
    }
    for (;;) {
        if (buf[0] == 0) return nullptr;
        lzh_header hd;
        if (!read_header(c, url, buf, have, hd)) return nullptr;
        if (h.isfile) h.pos += hd.length;
        if (std::strcmp(hd.method, "-lhd-") == 0) {
            // A directory: its name never prefixes the members that follow.
            url_skip(c, url, static_cast<long>(hd.compsize));
            if (h.isfile) h.pos += hd.compsize;
            int ch = mc_url_getc(c, url);
            if (ch <= 0) return nullptr;
            buf[0] = static_cast<uint8_t>(ch);
            have = 1;
            continue;
        }
        int index = method_index(c, hd.method);
        if (index < 0) return nullptr;
        entry_node* e = new_entry_node(c, hd.name.c_str(), static_cast<int>(hd.name.size()));
        e->comptype = comp_lzh_first + index;
        e->origsize = hd.origsize;
        e->compsize = hd.compsize;
        if (h.isfile) {
            // The member's data must lie in the file.
            if (h.size >= 0 && h.pos + hd.compsize > h.size) {
                free_entry_node(c, e);
                return nullptr;
            }
            e->start = h.pos;
            url_skip(c, url, static_cast<long>(hd.compsize));
            h.pos += hd.compsize;
        } else {
            e->start = 0;
            long got = 0;
            e->cache = hd.compsize > 0
                           ? static_cast<uint8_t*>(url_dump(c, url, static_cast<long>(hd.compsize), &got))
                           : nullptr;
            if (got != hd.compsize) {
                free_entry_node(c, e);
                return nullptr;
            }
        }
        return e;
    }
}
