// The MIME mail reader: every body part of a mail becomes a member, nested
// multiparts included. Parts in base64, quoted-printable, uuencode or BinHex
// are decoded as they are read and kept deflated (a gzip body as it is) in
// the member store; a part that is itself a tar, zip or LHa archive by its
// name contributes the archive's members. The whole list is read in the
// first call.
//
// Header names, encoding names and parameters are compared without regard
// to case, as mail programs write them either way; parameters are found in
// any order.
#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/arclib.h"
#include "core/common.h"
#include "core/url.h"

namespace {

constexpr int LINE_SIZE = 8192;
constexpr int SCAN_LINES = 1024;

// A line without its line end; -1 at the end of the data. A line longer
// than the buffer is cut and the rest of it passed over.
int whole_read_line(mldn_struct* c, url_stream* url, char* buff, int size) {
    if (url_gets(c, url, buff, size) == nullptr) return -1;
    int n = static_cast<int>(std::strlen(buff));
    if (n > 0 && buff[n - 1] == '\n') {
        n--;
        if (n > 0 && buff[n - 1] == '\r') n--;
        buff[n] = '\0';
        return n;
    }
    if (n == size - 1) {
        char rest[1024];
        while (url_gets(c, url, rest, sizeof rest) != nullptr) {
            size_t k = std::strlen(rest);
            if (k > 0 && rest[k - 1] == '\n') break;
        }
    }
    return n;
}

// The header reader over the mail: one header at a time, continuation lines
// joined, the line after it read ahead.
struct mime_stream {
    url_stream* url;
    std::string header;  // the current header, continuation lines joined
    std::string name;
    std::string value;
    std::vector<char> line;  // the line read ahead
    int line_len = -1;  // -1: nothing read yet
    bool end = false;  // the end of the data was met
};

void init_mime_stream(mime_stream& ms, url_stream* url) {
    ms.url = url;
    ms.line.assign(LINE_SIZE, '\0');
    ms.line_len = -1;
    ms.end = false;
}

// 1 with ms.name and ms.value set; 0 at the end of the header block.
int next_mime_header(mldn_struct* c, mime_stream& ms) {
    if (ms.end) return 0;
    if (ms.line_len < 0) {
        ms.line_len = whole_read_line(c, ms.url, ms.line.data(), LINE_SIZE);
        if (ms.line_len <= 0) {
            if (ms.line_len < 0) ms.end = true;
            ms.line_len = 0;
            return 0;
        }
    }
    if (ms.line_len == 0) return 0;  // the blank line that ends the block
    ms.header.assign(ms.line.data(), static_cast<size_t>(ms.line_len));
    for (;;) {
        int n = whole_read_line(c, ms.url, ms.line.data(), LINE_SIZE);
        if (n <= 0) {
            if (n < 0) ms.end = true;
            ms.line_len = 0;
            break;
        }
        char first = ms.line[0];
        if (first == ' ' || first == '\t') {
            for (int i = 0; i < n; i++)
                if (ms.line[i] == '\t') ms.line[i] = ' ';
            size_t room = LINE_SIZE - 1 - ms.header.size();
            ms.header.append(ms.line.data(), std::min(room, static_cast<size_t>(n)));
            continue;
        }
        ms.line_len = n;
        if ((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z') || first == '>') break;
        // Anything else ends the block at once.
        ms.line_len = 0;
        return 0;
    }
    size_t colon = ms.header.find(':');
    if (colon == std::string::npos) {
        ms.line_len = 0;
        return 0;
    }
    ms.name = ms.header.substr(0, colon);
    size_t v = colon + 1;
    while (v < ms.header.size() && ms.header[v] == ' ') v++;
    ms.value = ms.header.substr(v);
    return 1;
}

bool starts_nocase(const std::string& s, size_t at, const char* prefix) {
    size_t n = std::strlen(prefix);
    return s.size() >= at + n && strncasecmp(s.c_str() + at, prefix, n) == 0;
}

struct mime_param {
    bool found = false;
    bool quoted = false;
    bool closed = false;  // a quoted value had its closing quote
    std::string value;
};

// Parameter `key` ("name", "boundary", "filename") among the ";"-separated
// parameters of a header value: quoted, or a bare token.
mime_param parameter(const std::string& value, const char* key) {
    mime_param r;
    size_t klen = std::strlen(key);
    bool quoted = false;
    for (size_t i = 0; i < value.size(); i++) {
        char ch = value[i];
        if (ch == '"') quoted = !quoted;
        if (quoted || ch != ';') continue;
        size_t p = i + 1;
        while (p < value.size() && (value[p] == ' ' || value[p] == '\t')) p++;
        if (!starts_nocase(value, p, key) || p + klen >= value.size() || value[p + klen] != '=') continue;
        p += klen + 1;
        r.found = true;
        if (p < value.size() && value[p] == '"') {
            size_t close = value.find('"', p + 1);
            r.quoted = true;
            r.closed = close != std::string::npos;
            r.value = value.substr(p + 1, r.closed ? close - p - 1 : std::string::npos);
            return r;
        }
        size_t e = p;
        while (e < value.size() && value[e] != ';' && value[e] != ' ' && value[e] != '\t') e++;
        r.value = value.substr(p, e - p);
        return r;
    }
    return r;
}

// A boundary written without quotes: the printable run "#" to "~".
std::string bare_boundary(const std::string& s) {
    size_t e = 0;
    while (e < s.size() && s[e] >= 0x23 && s[e] <= 0x7E) e++;
    return s.substr(0, e);
}

// Seeks the next line "--boundary"; *end gets the offset where the part
// before it ends: where the boundary line begins, less the line end in front
// of it, which belongs to the boundary (the end of the data when there is no
// boundary). True for a closing boundary.
bool seek_next_boundary(mldn_struct* c, url_stream* url, const std::string* boundary, long* end) {
    if (boundary == nullptr) {
        url_seek(c, url, 0, SEEK_END);
        *end = url_tell(c, url);
        return false;
    }
    std::vector<char> buff(LINE_SIZE);
    const size_t blen = boundary->size();
    long line_end = 0;  // bytes of the line end of the line before
    for (;;) {
        long at = url_tell(c, url);
        int n = whole_read_line(c, url, buff.data(), LINE_SIZE);
        if (n < 0) {
            *end = at;
            return false;
        }
        if (static_cast<size_t>(n) >= blen + 2 && buff[0] == '-' && buff[1] == '-' &&
            std::memcmp(buff.data() + 2, boundary->data(), blen) == 0) {
            *end = at - line_end;
            return static_cast<size_t>(n) >= blen + 4 && buff[blen + 2] == '-' && buff[blen + 3] == '-';
        }
        long read = url_tell(c, url) - at;
        line_end = n < LINE_SIZE - 1 && read > n ? read - n : 0;
    }
}

// One part of the mail, the bytes [start, end), as a stream of its own: the
// decoders and the archive readers pull it piece by piece, so a part is
// never copied whole. It reads the mail at its current position (the
// opener puts it at start); closing it leaves the mail open.
struct part_window {
    url_stream common;
    url_stream* mail;
    long left;
    long pos;
};

long part_window_read(mldn_struct* c, url_stream* url, void* buff, long n) {
    auto* w = reinterpret_cast<part_window*>(url);
    if (w->left <= 0 || n <= 0) return 0;
    if (n > w->left) n = w->left;
    long r = url_read(c, w->mail, buff, n);
    if (r <= 0) {
        w->left = 0;
        return 0;
    }
    w->left -= r;
    w->pos += r;
    return r;
}

long part_window_tell(mldn_struct*, url_stream* url) { return reinterpret_cast<part_window*>(url)->pos; }

void part_window_close(mldn_struct*, url_stream* url) { std::free(url); }

url_stream* open_part_window(mldn_struct* c, url_stream* mail, long start, long end) {
    if (url_seek(c, mail, start, SEEK_SET) == -1) return nullptr;
    auto* w = reinterpret_cast<part_window*>(alloc_url(c, sizeof(part_window)));
    w->common.type = url_type_mem;
    w->common.url_read = part_window_read;
    w->common.url_tell = part_window_tell;
    w->common.url_close = part_window_close;
    w->mail = mail;
    w->left = end - start;
    w->pos = 0;
    return &w->common;
}

// The decoded bytes of a part [start, end) of the mail as a stream, by the
// part's encoding code (0: as they stand); none when it cannot be opened.
url_stream* open_part(mldn_struct* c, url_stream* mail, long start, long end, int code) {
    url_stream* w = open_part_window(c, mail, start, end);
    if (w == nullptr || code == 0) return w;
    url_stream* dec = nullptr;
    switch (code) {
        case comp_uuencoded: dec = url_uudecode_open(c, w, 1); break;
        case comp_base64: dec = url_b64decode_open(c, w, 1); break;
        case comp_quoted_printable: dec = url_qsdecode_open(c, w, 1); break;
        case comp_binhex: dec = url_hqxdecode_open(c, w, 1, 1); break;
        default: break;
    }
    if (dec == nullptr) url_close(c, w);
    return dec;
}

// Only the run lengths of BinHex make a part longer than its text. Parts
// that are kept as they decode (gzip data) or that an archive reader copies
// (the members of a zip or LHa part) are cut where they pass this many times
// their text, which no real archive comes near; a tar part is deflated as it
// is read and needs no bound.
constexpr int64_t MAX_EXPANSION = 8;
constexpr int64_t EXPANSION_SLACK = 1 << 20;

struct limited_part {
    url_stream common;
    url_stream* in;
    int64_t left;
    int64_t limit;
    long encoded;
    bool over;
    char* label;  // "mail: part" for the message
};

long limited_part_read(mldn_struct* c, url_stream* url, void* buff, long n) {
    auto* p = reinterpret_cast<limited_part*>(url);
    if (p->over || n <= 0) return 0;
    if (p->left == 0) {
        char probe;
        if (url_read(c, p->in, &probe, 1) == 1) {
            p->over = true;
            arc_report(c, "%s: decodes to more than %lld bytes from %ld bytes of text: not read further", p->label,
                       static_cast<long long>(p->limit), p->encoded);
        }
        return 0;
    }
    if (n > p->left) n = static_cast<long>(p->left);
    long r = url_read(c, p->in, buff, n);
    if (r > 0) p->left -= r;
    return r;
}

long limited_part_tell(mldn_struct*, url_stream* url) {
    auto* p = reinterpret_cast<limited_part*>(url);
    return static_cast<long>(p->limit - p->left);
}

void limited_part_close(mldn_struct* c, url_stream* url) {
    auto* p = reinterpret_cast<limited_part*>(url);
    url_close(c, p->in);
    std::free(p->label);
    std::free(p);
}

// The decoded part cut at its bound; takes over `in`.
limited_part* limit_part(mldn_struct* c, url_stream* in, long encoded, const std::string& label) {
    auto* p = reinterpret_cast<limited_part*>(alloc_url(c, sizeof(limited_part)));
    p->common.type = url_type_mem;
    p->common.url_read = limited_part_read;
    p->common.url_tell = limited_part_tell;
    p->common.url_close = limited_part_close;
    p->in = in;
    p->limit = static_cast<int64_t>(encoded) * MAX_EXPANSION + EXPANSION_SLACK;
    p->left = p->limit;
    p->encoded = encoded;
    p->over = false;
    p->label = safe_strdup(c, label.c_str());
    return p;
}

// The decoded bytes pulled by the deflater, counted.
struct part_source {
    url_stream* url;
    int64_t got;
};

long part_source_read(mldn_struct* c, char* buf, long n, void* user_val) {
    auto* s = static_cast<part_source*>(user_val);
    long r = url_read(c, s->url, buf, n);
    if (r <= 0) return 0;
    s->got += r;
    return r;
}

bool ends_nocase(const std::string& s, const char* suffix) {
    size_t n = std::strlen(suffix);
    return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, suffix) == 0;
}

// Scans the first lines of a part (up to end) for a uuencode "begin" line or
// the BinHex notice; moves *start behind what it found and returns the
// encoding code (0 for none). For a begin line, its file name goes to *name.
int scan_part(mldn_struct* c, url_stream* url, long* start, long end, bool uu_only, std::string* name) {
    char line[1024];
    url_seek(c, url, *start, SEEK_SET);
    for (int lines = 0; lines < SCAN_LINES && url_tell(c, url) < end; lines++) {
        int n = whole_read_line(c, url, line, sizeof line);
        if (n < 0) break;
        if (std::strncmp(line, "begin ", 6) == 0) {
            const char* sp = std::strchr(line + 6, ' ');
            if (sp != nullptr && sp[1] != '\0') *name = sp + 1;
            *start = url_tell(c, url);
            return comp_uuencoded;
        }
        if (uu_only) continue;
        if (std::strncmp(line, "(This file", 10) == 0 || std::strncmp(line, "(Convert with", 13) == 0) {
            // The data follow the next ":".
            for (;;) {
                if (url_tell(c, url) >= end) return 0;
                int ch = mc_url_getc(c, url);
                if (ch < 0) return 0;
                if (ch == ':') break;
                if (ch == '\n' && ++lines >= SCAN_LINES) return 0;
            }
            *start = url_tell(c, url);
            return comp_binhex;
        }
    }
    return 0;
}

void append(entry_node*& first, entry_node*& last, entry_node* e) {
    if (e == nullptr) return;
    if (last == nullptr)
        first = e;
    else
        last->next = e;
    last = e;
    while (last->next != nullptr) last = last->next;
}

const char* mail_name(mldn_struct* c) {
    const char* n = c->arclib->arc->arc_handler.archive_name;
    return n != nullptr ? n : "(mail)";
}

// Makes the members of one part from its decoded stream (which it closes);
// encoded is the length of the part as it stands in the mail.
entry_node* part_members(mldn_struct* c, std::string name, int archive, url_stream* part, long encoded) {
    const std::string label = std::string(mail_name(c)) + ": " + name;
    if (archive >= 0) {
        if (archive != archive_tar && archive != archive_tgz) part = &limit_part(c, part, encoded, label)->common;
        arc_handler_t saved = c->arclib->arc->arc_handler;
        entry_node* list = arc_parse_entry(c, part, archive);
        c->arclib->arc->arc_handler = saved;
        return list;
    }
    if (name.size() >= 3 && ends_nocase(name, ".gz")) {
        // Gzip data are kept as they are; cut short, they would be damaged,
        // so a part past its bound is left out.
        limited_part* lp = limit_part(c, part, encoded, label);
        long n = 0;
        char* data = static_cast<char*>(url_dump(c, &lp->common, -1, &n));
        bool over = lp->over;
        url_close(c, &lp->common);
        if (over || data == nullptr || n <= 0) {
            std::free(data);
            return nullptr;
        }
        std::string plain = name.substr(0, name.size() - 3);
        int hdr = 0;
        if (parse_gzip_header_bytes(c, data, n, &hdr) == ARC_DEFLATE_CODE && hdr >= 0 && hdr <= n) {
            entry_node* e = new_entry_node(c, plain.c_str(), static_cast<int>(plain.size()));
            e->comptype = comp_deflated;
            e->origsize = -1;
            arc_keeper k;
            arc_keep_start(c, &k, e);
            bool ok = arc_keep_write(c, &k, data + hdr, n - hdr);
            std::free(data);
            if (!ok) {
                arc_report(c, "%s: cannot keep the part's data: %s", label.c_str(), std::strerror(k.error));
                arc_keep_abandon(c, &k);
                free_entry_node(c, e);
                return nullptr;
            }
            arc_keep_finish(c, &k);
            return e;
        }
        // Not gzip data after all: an ordinary part, read from what was
        // decoded.
        name = plain;
        part = url_mem_open(c, data, n, 1);
    }
    // Deflated as it is decoded into the member store: however much the
    // part expands, only its compressed form is kept, and not in memory.
    part_source src{part, 0};
    entry_node* e = new_entry_node(c, name.c_str(), static_cast<int>(name.size()));
    int kept = arc_keep_deflated_from(c, part_source_read, &src, e);
    url_close(c, part);
    if (kept != keep_ok) {
        free_entry_node(c, e);
        return nullptr;
    }
    return e;
}

}  // namespace

entry_node* next_mime_entry(mldn_struct* c) {
    arc_handler_t& h = c->arclib->arc->arc_handler;
    if (h.counter != 0) return nullptr;
    url_stream* url = h.url;
    url_rewind(c, url);
    if (mc_url_getc(c, url) == 0)
        url_seek(c, url, 128, SEEK_SET);  // a MacBinary header
    else
        url_rewind(c, url);

    std::vector<std::string> boundaries;  // innermost last
    entry_node* first = nullptr;
    entry_node* last = nullptr;
    for (int part = 1;; part++) {
        mime_stream ms;
        init_mime_stream(ms, url);
        std::string filename, typename_, encoding, boundary;
        bool have_boundary = false;
        while (next_mime_header(c, ms)) {
            if (strncasecmp(ms.name.c_str(), "Content-", 8) != 0) continue;
            const char* rest = ms.name.c_str() + 8;
            if (strcasecmp(rest, "Type") == 0) {
                if (starts_nocase(ms.value, 0, "multipart/")) {
                    // A quoted boundary without its closing quote is not taken;
                    // a bare one is the printable run "#" to "~".
                    mime_param b = parameter(ms.value, "boundary");
                    if (b.found && (!b.quoted || b.closed)) {
                        boundary = b.quoted ? b.value : bare_boundary(b.value);
                        have_boundary = !boundary.empty();
                    }
                } else {
                    mime_param n = parameter(ms.value, "name");
                    if (n.found) typename_ = n.value;
                }
            } else if (strcasecmp(rest, "Disposition") == 0) {
                mime_param n = parameter(ms.value, "filename");
                if (n.found) filename = n.value;
            } else if (strcasecmp(rest, "Transfer-Encoding") == 0) {
                encoding = ms.value;
                while (!encoding.empty() && (encoding.back() == ' ' || encoding.back() == '\t')) encoding.pop_back();
            }
        }
        if (ms.end) break;

        std::string name = !filename.empty() ? filename : typename_;
        if (have_boundary) boundaries.push_back(boundary);
        long start = url_tell(c, url);
        long end = 0;
        bool closing = seek_next_boundary(c, url, boundaries.empty() ? nullptr : &boundaries.back(), &end);
        long after = url_tell(c, url);

        int code = 0;
        if (strcasecmp(encoding.c_str(), "base64") == 0) {
            code = comp_base64;
        } else if (strcasecmp(encoding.c_str(), "quoted-printable") == 0) {
            code = comp_quoted_printable;
        } else {
            bool uu = strcasecmp(encoding.c_str(), "x-uuencode") == 0;
            std::string begin_name;
            code = scan_part(c, url, &start, end, uu, &begin_name);
            if (code == comp_uuencoded && !begin_name.empty()) name = begin_name;
            if (uu) code = comp_uuencoded;
        }

        int archive = -1;
        if (name.empty()) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "part%d", part);
            name = buf;
        } else {
            int t = get_archive_type(c, name.c_str());
            if (t >= archive_tar && t <= archive_lzh) archive = t;
        }

        if (start >= end) {
            // Nothing but the line end before the boundary, or nothing at all.
            entry_node* e = new_entry_node(c, name.c_str(), static_cast<int>(name.size()));
            e->comptype = comp_stored;
            e->cache = static_cast<uint8_t*>(safe_malloc(c, 1));
            e->cache[0] = 0;
            append(first, last, e);
        } else {
            url_stream* p = open_part(c, url, start, end, code);
            if (p != nullptr) append(first, last, part_members(c, name, archive, p, end - start));
        }
        url_seek(c, url, after, SEEK_SET);

        if (closing) {
            boundaries.pop_back();
            if (boundaries.empty()) break;
        }
    }
    return first;
}
