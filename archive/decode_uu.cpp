// uuencode decoding stream: one encoded line per refill. The caller stands
// the reader behind the "begin" line; a line of length 0 (or the end of the
// input) ends the data.
#include <cstring>

#include "archive/decode_stream.h"

namespace {

struct uu_stream {
    decode_stream d;
    unsigned char decodebuf[128];  // one line holds at most 63 bytes
};

constexpr int LINE_SIZE = 1024;

int uu_value(unsigned char ch) { return (ch - 32) & 63; }

// Mail programs that took the text for HTML wrote "&lt;", "&gt;" and
// "&amp;" for "<", ">" and "&". None of those letters belongs to the
// encoding, so a line whose length does not fit its count is mended.
void unquote_html(char* line, size_t len) {
    size_t w = 0;
    for (size_t r = 0; r < len;) {
        if (line[r] == '&' && r + 3 < len) {
            if (std::strncmp(line + r + 1, "lt;", 3) == 0) {
                line[w++] = '<';
                r += 4;
                continue;
            }
            if (std::strncmp(line + r + 1, "gt;", 3) == 0) {
                line[w++] = '>';
                r += 4;
                continue;
            }
            if (std::strncmp(line + r + 1, "amp;", 4) == 0) {
                line[w++] = '&';
                r += 5;
                continue;
            }
        }
        line[w++] = line[r++];
    }
    line[w] = '\0';
}

int uudecodeline(mldn_struct* c, decode_stream* d) {
    char line[LINE_SIZE];
    if (url_gets(c, d->reader, line, LINE_SIZE) == nullptr) return 0;
    size_t len = std::strlen(line);
    while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) len--;
    if (uudecode_unquote_html) {
        while (len > 0 && (line[len - 1] == '\t' || line[len - 1] == ' ')) len--;
    }
    line[len] = '\0';
    if (len == 0) return 0;
    int n = uu_value(static_cast<unsigned char>(line[0]));
    if (n == 0) return 0;
    if (uudecode_unquote_html && 4 * static_cast<size_t>(n) != 3 * (len - 1)) {
        unquote_html(line, len);
        len = std::strlen(line);
    }
    // Characters missing from a short line count as zeros (a space), so a
    // line never shows what the one before it held.
    const auto* p = reinterpret_cast<const unsigned char*>(line + 1);
    size_t have = len - 1;
    auto value = [&](size_t i) { return i < have ? uu_value(p[i]) : 0; };
    unsigned char* out = d->buf;
    int k = 0;
    for (size_t i = 0; k < n; i += 4) {
        int v0 = value(i), v1 = value(i + 1), v2 = value(i + 2), v3 = value(i + 3);
        out[k++] = static_cast<unsigned char>(v0 << 2 | v1 >> 4);
        if (k < n) out[k++] = static_cast<unsigned char>(v1 << 4 | v2 >> 2);
        if (k < n) out[k++] = static_cast<unsigned char>(v2 << 6 | v3);
    }
    return n;
}

}  // namespace

url_stream* url_uudecode_open(mldn_struct* c, url_stream* reader, int autoclose) {
    auto* s = reinterpret_cast<uu_stream*>(alloc_url(c, sizeof(uu_stream)));
    decode_stream_init(&s->d, url_type_uudecode, reader, autoclose, uudecodeline, s->decodebuf,
                       static_cast<int>(sizeof s->decodebuf));
    return &s->d.common;
}
