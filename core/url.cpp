// Placeholder of the stream layer: only what the memory-buffer stream needs
// until the whole layer is built.
#include "core/url.h"

#include <cstdlib>
#include <cstring>

#include "core/common.h"

int url_errno = URLERR_NONE;
int url_newline_code = '\n';
int uudecode_unquote_html = 0;

url_stream* alloc_url(mldn_struct* c, int size) {
    auto* url = static_cast<url_stream*>(safe_malloc(c, static_cast<size_t>(size)));
    std::memset(url, 0, static_cast<size_t>(size));
    url->readlimit = URL_NO_READLIMIT;
    return url;
}

url_module* new_url() {
    auto* m = static_cast<url_module*>(std::calloc(1, sizeof(url_module)));
    m->alloc_url = alloc_url;
    m->url_errno = &url_errno;
    m->url_newline_code = &url_newline_code;
    m->uudecode_unquote_html = &uudecode_unquote_html;
    return m;
}

void destroy_url(url_module* m) { std::free(m); }
