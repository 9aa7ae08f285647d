// Stepping over a gzip member header on a stream.
#include <initializer_list>

#include "archive/arclib.h"
#include "core/url.h"

int skip_gzip_header(mldn_struct* c, url_stream* url) {
    int ch = mc_url_getc(c, url);
    if (ch == 0) {
        // A MacBinary header of 128 bytes comes first.
        for (int i = 0; i < 127; i++) mc_url_getc(c, url);
        ch = mc_url_getc(c, url);
    }
    if (ch != 31 || mc_url_getc(c, url) != 139) return -1;
    if (mc_url_getc(c, url) != 8) return -1;
    int flags = mc_url_getc(c, url);
    if (flags == -1 || (flags & 0x20) != 0) return -1;
    for (int i = 0; i < 6; i++) mc_url_getc(c, url);
    if (flags & 0x02) {
        mc_url_getc(c, url);
        mc_url_getc(c, url);
    }
    if (flags & 0x04) {
        int lo = mc_url_getc(c, url);
        int hi = mc_url_getc(c, url);
        if (lo == -1 || hi == -1) return -1;
        for (int n = lo | (hi << 8); n > 0; n--) mc_url_getc(c, url);
    }
    for (int bit : {0x08, 0x10}) {
        if ((flags & bit) == 0) continue;
        int b;
        while ((b = mc_url_getc(c, url)) != 0)
            if (b == -1) return -1;
    }
    return ARC_DEFLATE_CODE;
}

int parse_gzip_header_bytes(mldn_struct* c, char* gz, long maxparse, int* hdrsiz) {
    url_stream* url = url_mem_open(c, gz, maxparse, 0);
    if (url == nullptr) return -1;
    int r = skip_gzip_header(c, url);
    if (hdrsiz != nullptr) *hdrsiz = static_cast<int>(url_tell(c, url));
    url_close(c, url);
    return r;
}
