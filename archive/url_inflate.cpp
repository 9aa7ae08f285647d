// Streams of deflate data: the inflate stream over raw deflate data, and the
// gzip stream over the members of a gzip file, with their CRC-32 and length
// checked.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "archive/arclib.h"
#include "archive/gzip_header.h"
#include "core/common.h"
#include "core/controls.h"
#include "core/url.h"

namespace {

// --- raw deflate -----------------------------------------------------------------

struct url_inflate {
    url_stream common;
    inflate_handler* decoder;
    url_stream* reader;
    long compsize;  // compressed bytes still allowed from reader; -1 no limit
    long pos;  // bytes delivered
    int autoclose;
};

long url_inflate_read_func(mldn_struct* c, char* buf, long n, void* user_val) {
    auto* u = static_cast<url_inflate*>(user_val);
    if (u->compsize == -1) return url_read(c, u->reader, buf, n);
    if (u->compsize == 0) return 0;
    if (n > u->compsize) n = u->compsize;
    long r = url_read(c, u->reader, buf, n);
    if (r < 0) return -1;
    u->compsize -= r;
    return r;
}

long url_inflate_read(mldn_struct* c, url_stream* url, void* buff, long n) {
    auto* u = reinterpret_cast<url_inflate*>(url);
    long r = zip_inflate(c, u->decoder, static_cast<char*>(buff), n);
    if (r > 0) u->pos += r;
    return r;
}

long url_inflate_tell(mldn_struct*, url_stream* url) { return reinterpret_cast<url_inflate*>(url)->pos; }

void url_inflate_close(mldn_struct* c, url_stream* url) {
    int save_errno = errno;
    auto* u = reinterpret_cast<url_inflate*>(url);
    if (u->decoder != nullptr) close_inflate_handler(c, u->decoder);
    if (u->autoclose) url_close(c, u->reader);
    std::free(u);
    errno = save_errno;
}

// --- gzip members ------------------------------------------------------------------

struct url_gzip {
    url_stream common;
    inflate_handler* decoder;  // of the current member
    url_stream* reader;
    uint8_t* carry;  // input fetched past the previous member, read before reader
    long carry_len;
    long carry_pos;
    uint32_t crc;  // of the current member's data so far
    uint32_t isize;  // its length modulo 2^32
    long pos;
    bool ended;
    bool failed;  // the deflate data are damaged: every read gives -1
    bool quiet;  // opened without messages: damage is not told
    bool damage_told;
    int autoclose;
    char* name;
};

// Damage is told once for the stream, however many reads meet it.
void tell_damage(mldn_struct* c, url_gzip* u) {
    if (u->damage_told || u->quiet) return;
    u->damage_told = true;
    cmsg(c, msg_error, level_essential, "%s: compressed data are damaged or cut short", u->name);
}

long gzip_source_read(mldn_struct* c, url_gzip* u, char* buf, long n) {
    if (u->carry_pos < u->carry_len) {
        long k = u->carry_len - u->carry_pos;
        if (k > n) k = n;
        std::memcpy(buf, u->carry + u->carry_pos, static_cast<size_t>(k));
        u->carry_pos += k;
        return k;
    }
    return url_read(c, u->reader, buf, n);
}

long gzip_read_func(mldn_struct* c, char* buf, long n, void* user_val) {
    return gzip_source_read(c, static_cast<url_gzip*>(user_val), buf, n);
}

struct gzip_byte_source {
    mldn_struct* c;
    url_gzip* u;
};

int gzip_next_byte(void* p) {
    auto* s = static_cast<gzip_byte_source*>(p);
    unsigned char ch;
    return gzip_source_read(s->c, s->u, reinterpret_cast<char*>(&ch), 1) == 1 ? ch : -1;
}

// What the inflater fetched past its member, followed by the unread rest of
// the old carry, becomes the new carry.
void take_back_unused(mldn_struct* c, url_gzip* u) {
    const uint8_t* rest;
    long rest_len;
    inflate_unused_input(u->decoder, &rest, &rest_len);
    long old = u->carry_len - u->carry_pos;
    long total = rest_len + old;
    auto* buf = static_cast<uint8_t*>(safe_large_malloc(c, static_cast<size_t>(total > 0 ? total : 1)));
    std::memcpy(buf, rest, static_cast<size_t>(rest_len));
    if (old > 0) std::memcpy(buf + rest_len, u->carry + u->carry_pos, static_cast<size_t>(old));
    std::free(u->carry);
    u->carry = buf;
    u->carry_len = total;
    u->carry_pos = 0;
}

uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// At the end of a member: checks its trailer and opens the next member, if
// any. False when the data have ended.
bool next_member(mldn_struct* c, url_gzip* u) {
    take_back_unused(c, u);
    close_inflate_handler(c, u->decoder);
    u->decoder = nullptr;

    uint8_t trailer[8];
    long got = 0;
    while (got < 8) {
        long r = gzip_source_read(c, u, reinterpret_cast<char*>(trailer + got), 8 - got);
        if (r <= 0) break;
        got += r;
    }
    if (got < 8) {
        tell_damage(c, u);
        return false;
    }
    if (le32(trailer) != u->crc || le32(trailer + 4) != u->isize) tell_damage(c, u);

    // Another member may follow; anything else behind the data is ignored.
    unsigned char first;
    bool from_carry = u->carry_pos < u->carry_len;
    if (gzip_source_read(c, u, reinterpret_cast<char*>(&first), 1) != 1 || first != 31) return false;
    if (from_carry) {
        u->carry_pos--;  // read again by the header parser
    } else {
        std::free(u->carry);
        u->carry = static_cast<uint8_t*>(safe_large_malloc(c, 1));
        u->carry[0] = first;
        u->carry_len = 1;
        u->carry_pos = 0;
    }
    gzip_byte_source src{c, u};
    if (gzip_header_parse(gzip_next_byte, &src, false) != ARC_DEFLATE_CODE) {
        cmsg(c, msg_warning, level_essential, "%s: damaged gzip member header", u->name);
        return false;
    }
    u->decoder = open_inflate_handler(c, gzip_read_func, u);
    if (u->decoder == nullptr) return false;
    u->crc = 0;
    u->isize = 0;
    return true;
}

long url_gzip_read(mldn_struct* c, url_stream* url, void* buff, long n) {
    auto* u = reinterpret_cast<url_gzip*>(url);
    if (u->failed) return -1;
    while (!u->ended) {
        long r = zip_inflate(c, u->decoder, static_cast<char*>(buff), n);
        if (r > 0) {
            u->crc = arc_crc32(u->crc, buff, r);
            u->isize += static_cast<uint32_t>(r);
            u->pos += r;
            return r;
        }
        if (r < 0) {
            // The data decoded before the damage have been delivered.
            u->failed = true;
            tell_damage(c, u);
            return -1;
        }
        if (!next_member(c, u)) u->ended = true;
    }
    return 0;
}

long url_gzip_tell(mldn_struct*, url_stream* url) { return reinterpret_cast<url_gzip*>(url)->pos; }

// At most this much is decoded at close only to check the rest.
constexpr long CHECK_REST_LIMIT = 64L << 20;

// A reader that stops before the end (a song reader at its last track) still
// learns whether the file was whole: the rest is decoded for the checks, as
// far as CHECK_REST_LIMIT bytes. Data that go on past that (a module and
// gigabytes of zeros behind it) are not worth the time it would take: the
// check is given up, saying nothing.
void check_rest(mldn_struct* c, url_gzip* u) {
    if (u->quiet || u->damage_told || u->decoder == nullptr) return;
    char scratch[65536];
    long decoded = 0;
    while (!u->ended && !u->failed && decoded < CHECK_REST_LIMIT) {
        termination_point(c);
        long r = url_gzip_read(c, &u->common, scratch, sizeof scratch);
        if (r <= 0) break;
        decoded += r;
    }
}

void url_gzip_close(mldn_struct* c, url_stream* url) {
    int save_errno = errno;
    auto* u = reinterpret_cast<url_gzip*>(url);
    check_rest(c, u);
    if (u->decoder != nullptr) close_inflate_handler(c, u->decoder);
    if (u->autoclose) url_close(c, u->reader);
    std::free(u->carry);
    std::free(u->name);
    std::free(u);
    errno = save_errno;
}

}  // namespace

url_stream* url_inflate_open(mldn_struct* c, url_stream* instream, long compsize, int autoclose) {
    auto* u = reinterpret_cast<url_inflate*>(alloc_url(c, sizeof(url_inflate)));
    u->common.type = url_type_inflate;
    u->common.url_read = url_inflate_read;
    u->common.url_tell = url_inflate_tell;
    u->common.url_close = url_inflate_close;
    u->reader = instream;
    u->compsize = compsize < 0 ? -1 : compsize;
    u->pos = 0;
    u->autoclose = autoclose;
    errno = 0;
    u->decoder = open_inflate_handler(c, url_inflate_read_func, u);
    if (u->decoder == nullptr) {
        url_errno = errno != 0 ? errno : ENOMEM;
        url_inflate_close(c, &u->common);
        return nullptr;
    }
    return &u->common;
}

url_stream* url_gzip_open(mldn_struct* c, url_stream* instream, const char* name, int autoclose) {
    auto* u = reinterpret_cast<url_gzip*>(alloc_url(c, sizeof(url_gzip)));
    u->common.type = url_type_inflate;
    u->common.url_read = url_gzip_read;
    u->common.url_tell = url_gzip_tell;
    u->common.url_close = url_gzip_close;
    u->reader = instream;
    u->autoclose = autoclose;
    u->name = safe_strdup(c, name != nullptr ? name : "(gzip data)");
    u->quiet = c->common != nullptr && c->common->open_noise_mode == 0;
    errno = 0;
    u->decoder = open_inflate_handler(c, gzip_read_func, u);
    if (u->decoder == nullptr) {
        url_errno = errno != 0 ? errno : ENOMEM;
        url_gzip_close(c, &u->common);
        return nullptr;
    }
    return &u->common;
}
