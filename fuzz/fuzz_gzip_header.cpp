// gzip member headers (optionally behind a MacBinary header) as the stream
// layer steps over them before inflating: from bytes and from a stream.
#include <cstdlib>
#include <cstring>

#include "archive/arclib.h"
#include "core/url.h"
#include "fuzz/fuzz_support.h"

extern "C" int FUZZ_ENTRY_POINT(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    mldn_struct* c = fuzz_support::context();
    char* mem = static_cast<char*>(std::malloc(size == 0 ? 1 : size));
    if (size != 0) std::memcpy(mem, data, size);

    int header_size = -1;
    int code = parse_gzip_header_bytes(c, mem, static_cast<long>(size), &header_size);
    if (code >= 0 && (header_size < 0 || static_cast<size_t>(header_size) > size)) std::abort();

    url_stream* u = url_mem_open(c, mem, static_cast<long>(size), 0);
    if (u != nullptr) {
        skip_gzip_header(c, u);
        url_close(c, u);
    }
    std::free(mem);
    return 0;
}
