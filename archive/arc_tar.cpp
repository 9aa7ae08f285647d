// The tar reader: one member per call from 512-byte headers (old and ustar
// headers; the long names of GNU and pax extended headers are applied to the
// member they precede). Members of a plain-file archive keep their offset;
// members read from another stream (a gzip-compressed tar) are deflated as
// they are read into the member store.
#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/arclib.h"
#include "core/common.h"

namespace {

constexpr int BLOCK = 512;

// An octal number field: leading blanks, digits 0..7, then a blank, a NUL
// or the end of the field. -1 for anything else (a bad digit, another
// encoding, an empty field when empty_is_bad).
int64_t octal_field(const uint8_t* p, int n, bool empty_is_bad = false) {
    int i = 0;
    while (i < n && p[i] == ' ') i++;
    int64_t v = 0;
    int digits = 0;
    for (; i < n && p[i] >= '0' && p[i] <= '7'; i++, digits++) v = (v << 3) | (p[i] - '0');
    if (digits == 0 && empty_is_bad) return -1;
    for (; i < n; i++)
        if (p[i] != ' ' && p[i] != '\0') return -1;
    return v;
}

// The checksum counts the checksum field as blanks; old writers summed
// signed bytes.
bool tar_checksum(const uint8_t* block) {
    int64_t stored = octal_field(block + 148, 8, true);
    if (stored < 0) return false;
    int64_t usum = 0, ssum = 0;
    for (int i = 0; i < BLOCK; i++) {
        uint8_t b = (i >= 148 && i < 156) ? ' ' : block[i];
        usum += b;
        ssum += static_cast<int8_t>(b);
    }
    return stored == usum || stored == ssum;
}

std::string bounded(const uint8_t* p, size_t n) {
    size_t len = 0;
    while (len < n && p[len] != '\0') len++;
    return std::string(reinterpret_cast<const char*>(p), len);
}

// The member name of a header: a ustar prefix, then the name field.
std::string header_name(const uint8_t* block) {
    std::string name = bounded(block, 100);
    if (std::memcmp(block + 257, "ustar", 5) == 0) {
        std::string prefix = bounded(block + 345, 155);
        if (!prefix.empty()) name = prefix + "/" + name;
    }
    return name;
}

// The "path" record of pax extended header data ("LEN path=NAME\n").
std::string pax_path(const uint8_t* data, int64_t n) {
    int64_t pos = 0;
    while (pos < n) {
        int64_t len = 0, i = pos;
        while (i < n && data[i] >= '0' && data[i] <= '9' && len < n) len = len * 10 + (data[i++] - '0');
        if (len <= 0 || pos + len > n || i >= n || data[i] != ' ') break;
        std::string rec(reinterpret_cast<const char*>(data + i + 1), static_cast<size_t>(pos + len - i - 1));
        if (!rec.empty() && rec.back() == '\n') rec.pop_back();
        if (rec.compare(0, 5, "path=") == 0) return rec.substr(5);
        pos += len;
    }
    return std::string();
}

const char* archive_name(mldn_struct* c) {
    const char* n = c->arclib->arc->arc_handler.archive_name;
    return n != nullptr ? n : "(tar archive)";
}

// The first header may stand behind a 128-byte MacBinary header.
bool read_header(mldn_struct* c, uint8_t* block) {
    arc_handler_t& h = c->arclib->arc->arc_handler;
    if (h.counter == 0 && h.pos == 0) {
        if (arc_read(c, block, 1) != 1) return false;
        if (block[0] == 0) {
            if (!arc_skip(c, 127)) return false;
            return arc_read(c, block, BLOCK) == BLOCK;
        }
        return arc_read(c, block + 1, BLOCK - 1) == BLOCK - 1;
    }
    return arc_read(c, block, BLOCK) == BLOCK;
}

// The data of a header whose contents are read (a long name, pax records).
uint8_t* read_meta_data(mldn_struct* c, int64_t size) {
    if (size > (1 << 20)) return nullptr;  // no name is that long
    uint8_t* data = arc_dump(c, size);
    if (data == nullptr) return nullptr;
    int64_t padded = (size + BLOCK - 1) / BLOCK * BLOCK;
    if (!arc_skip(c, padded - size)) {
        std::free(data);
        return nullptr;
    }
    return data;
}

}  // namespace

entry_node* next_tar_entry(mldn_struct* c) {
    arc_handler_t& h = c->arclib->arc->arc_handler;
    uint8_t block[BLOCK];
    std::string long_name;  // from a GNU or pax header before the member
    for (;;) {
        if (!read_header(c, block) || block[0] == 0 || !tar_checksum(block)) return nullptr;
        int64_t size = octal_field(block + 124, 12);
        std::string name = header_name(block);
        if (size < 0) {
            arc_report(c, "%s: %s: bad size field in the tar header", archive_name(c), name.c_str());
            return nullptr;
        }
        // Sizes from the header are checked against what the file still has.
        int64_t padded = (size + BLOCK - 1) / BLOCK * BLOCK;
        if (h.isfile && size > arc_left(c)) {
            arc_report(c, "%s: %s: member data past the end of the archive", archive_name(c), name.c_str());
            return nullptr;
        }
        char type = static_cast<char>(block[156]);
        if (type == 'L' || type == 'x') {
            uint8_t* data = read_meta_data(c, size);
            if (data == nullptr) return nullptr;
            long_name = type == 'L' ? bounded(data, static_cast<size_t>(size)) : pax_path(data, size);
            std::free(data);
            continue;
        }
        if (type == 'g' || type == 'K') {
            if (!arc_skip(c, padded)) return nullptr;
            continue;
        }
        if (!long_name.empty()) name = long_name;
        long_name.clear();
        if (type == '5' || (size == 0 && !name.empty() && name.back() == '/')) {
            if (!arc_skip(c, padded)) return nullptr;
            continue;  // a directory
        }

        entry_node* e = new_entry_node(c, name.data(), static_cast<int>(name.size()));
        e->origsize = size;
        if (h.isfile) {
            e->comptype = comp_stored;
            e->compsize = size;
            e->start = h.pos;
            // The last member may lack its padding.
            arc_skip(c, padded < arc_left(c) ? padded : arc_left(c));
            return e;
        }
        e->start = 0;
        if (size == 0) {
            e->comptype = comp_stored;
            e->compsize = 0;
            return e;
        }
        // Deflated as it is read into the member store: a member never
        // stands whole in memory, however it expands from the archive.
        int kept = arc_keep_deflated(c, size, e);
        if (kept != keep_ok) {
            if (kept == keep_short)
                arc_report(c, "%s: %s: member data past the end of the archive", archive_name(c), name.c_str());
            free_entry_node(c, e);
            return nullptr;
        }
        arc_skip(c, padded - size);
        return e;
    }
}
