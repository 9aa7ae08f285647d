// Stream skipping until the stream layer lands; remove this file then (the
// duplicate symbol shows when).
#include "core/url.h"

void url_skip(mldn_struct* c, url_stream* url, long n) {
    char buf[1024];
    while (n > 0) {
        long r = url->url_read(c, url, buf, n < 1024 ? n : 1024);
        if (r <= 0) break;
        n -= r;
    }
}
