// Decoders of the archive layer that are not built yet: each refuses to
// open (closing its source when it owns it) so callers take their failure
// paths.
#include <cerrno>
#include <cstdlib>

#include "archive/arclib.h"
#include "core/url.h"

namespace {

url_stream* refuse(mldn_struct* c, url_stream* reader, int autoclose) {
    if (autoclose && reader != nullptr) url_close(c, reader);
    errno = ENOSYS;
    url_errno = ENOSYS;
    return nullptr;
}

}  // namespace

url_stream* url_inflate_open(mldn_struct* c, url_stream* instream, long, int autoclose) {
    return refuse(c, instream, autoclose);
}
url_stream* url_uudecode_open(mldn_struct* c, url_stream* reader, int autoclose) {
    return refuse(c, reader, autoclose);
}
url_stream* url_b64decode_open(mldn_struct* c, url_stream* reader, int autoclose) {
    return refuse(c, reader, autoclose);
}
url_stream* url_hqxdecode_open(mldn_struct* c, url_stream* reader, int, int autoclose) {
    return refuse(c, reader, autoclose);
}
url_stream* url_qsdecode_open(mldn_struct* c, url_stream* reader, int autoclose) {
    return refuse(c, reader, autoclose);
}

void* arc_compress(mldn_struct*, void*, long, int, long* compressed_size) {
    if (compressed_size != nullptr) *compressed_size = 0;
    return nullptr;
}
void* arc_decompress(mldn_struct*, void*, long, long* decompressed_size) {
    if (decompressed_size != nullptr) *decompressed_size = 0;
    return nullptr;
}
