// Decoders and readers of the archive layer that are not built yet. Each is
// a weak stand-in: it refuses (closing a source it owns) so that callers take
// their failure paths. Whoever builds the real one deletes its stand-in here
// (a weak definition left behind could be linked in its place).
#include <cerrno>
#include <cstdlib>

#include "archive/arclib.h"
#include "core/url.h"

#define ARC_PENDING __attribute__((weak))

namespace {

url_stream* refuse(mldn_struct* c, url_stream* reader, int autoclose) {
    if (autoclose && reader != nullptr) url_close(c, reader);
    errno = ENOSYS;
    url_errno = ENOSYS;
    return nullptr;
}

explode_handler* no_explode_handler(mldn_struct*, arc_read_func, int, long, long, void*) { return nullptr; }
long no_explode(mldn_struct*, explode_handler*, char*, long) { return -1; }
void no_close_explode(mldn_struct*, explode_handler*) {}


}  // namespace

// Explode (zip method 6): no handler opens, so imploded members are listed
// but cannot be read.
ARC_PENDING explode_module* new_explode() {
    auto* m = static_cast<explode_module*>(std::calloc(1, sizeof(explode_module)));
    m->open_explode_handler = no_explode_handler;
    m->explode = no_explode;
    m->close_explode_handler = no_close_explode;
    return m;
}
ARC_PENDING void destroy_explode(explode_module* m) { std::free(m); }

// The LHa and MIME member readers: every such archive has no members.
ARC_PENDING entry_node* next_lzh_entry(mldn_struct*) { return nullptr; }
ARC_PENDING entry_node* next_mime_entry(mldn_struct*) { return nullptr; }

// Not built yet: the inflate stream and whole-block compression.
url_stream* url_inflate_open(mldn_struct* c, url_stream* instream, long, int autoclose) {
    return refuse(c, instream, autoclose);
}
void* arc_compress(mldn_struct*, void*, long, int, long* compressed_size) {
    if (compressed_size != nullptr) *compressed_size = 0;
    return nullptr;
}
void* arc_decompress(mldn_struct*, void*, long, long* decompressed_size) {
    if (decompressed_size != nullptr) *decompressed_size = 0;
    return nullptr;
}

// Not built yet: the tar and zip readers, the gzip data stream.
ARC_PENDING entry_node* next_tar_entry(mldn_struct*) { return nullptr; }
ARC_PENDING entry_node* next_zip_entry(mldn_struct*) { return nullptr; }
ARC_PENDING url_stream* url_gzip_open(mldn_struct* c, url_stream* instream, const char*, int autoclose) {
    return refuse(c, instream, autoclose);
}
