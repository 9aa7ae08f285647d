// gzip member headers (RFC 1952): ID1 ID2 CM FLG MTIME(4) XFL OS, then the
// optional fields in their order: FEXTRA (length and bytes), FNAME and
// FCOMMENT (each to a zero byte), FHCRC (2 bytes). A first byte of 0 starts a
// 128-byte MacBinary header in front of it.
#include "archive/gzip_header.h"

#include <initializer_list>

#include "archive/arclib.h"
#include "core/url.h"

int gzip_header_parse(int (*next_byte)(void*), void* src, bool allow_macbinary) {
    int ch = next_byte(src);
    if (ch == 0 && allow_macbinary) {
        for (int i = 0; i < 127; i++)
            if (next_byte(src) < 0) return -1;
        ch = next_byte(src);
    }
    if (ch != 31 || next_byte(src) != 139) return -1;
    if (next_byte(src) != 8) return -1;
    int flags = next_byte(src);
    if (flags < 0 || (flags & 0x20) != 0) return -1;
    for (int i = 0; i < 6; i++)
        if (next_byte(src) < 0) return -1;
    if (flags & 0x04) {
        int lo = next_byte(src);
        int hi = next_byte(src);
        if (lo < 0 || hi < 0) return -1;
        for (int n = lo | (hi << 8); n > 0; n--)
            if (next_byte(src) < 0) return -1;
    }
    for (int bit : {0x08, 0x10}) {
        if ((flags & bit) == 0) continue;
        int b;
        while ((b = next_byte(src)) != 0)
            if (b < 0) return -1;
    }
    if (flags & 0x02) {
        if (next_byte(src) < 0 || next_byte(src) < 0) return -1;
    }
    return ARC_DEFLATE_CODE;
}

namespace {

struct url_source {
    mldn_struct* c;
    url_stream* url;
};

int url_next_byte(void* p) {
    auto* s = static_cast<url_source*>(p);
    return mc_url_getc(s->c, s->url);
}

}  // namespace

int skip_gzip_header(mldn_struct* c, url_stream* url) {
    url_source s{c, url};
    return gzip_header_parse(url_next_byte, &s, true);
}

int parse_gzip_header_bytes(mldn_struct* c, char* gz, long maxparse, int* hdrsiz) {
    url_stream* url = url_mem_open(c, gz, maxparse, 0);
    if (url == nullptr) return -1;
    int r = skip_gzip_header(c, url);
    if (hdrsiz != nullptr) *hdrsiz = static_cast<int>(url_tell(c, url));
    url_close(c, url);
    return r;
}
