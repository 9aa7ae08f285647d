// The four text-decoding streams. The first byte picks the kind (base64,
// quoted-printable, uuencode, BinHex image, BinHex data fork), the HTML
// unquoting of uuencode lines and the size of the reads; the rest is the encoded text. The whole output is read in
// pieces and again byte by byte: both must agree, and tell must follow.
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/url.h"
#include "archive/arclib.h"
#include "fuzz/fuzz_support.h"

namespace {

url_stream* open_kind(mldn_struct* c, int kind, const uint8_t* data, size_t size) {
    char* mem = static_cast<char*>(std::malloc(size == 0 ? 1 : size));
    if (size != 0) std::memcpy(mem, data, size);
    url_stream* src = url_mem_open(c, mem, static_cast<long>(size), 1);
    switch (kind) {
        case 0: return url_b64decode_open(c, src, 1);
        case 1: return url_qsdecode_open(c, src, 1);
        case 2: return url_uudecode_open(c, src, 1);
        case 3: return url_hqxdecode_open(c, src, 0, 1);
        default: return url_hqxdecode_open(c, src, 1, 1);
    }
}

}  // namespace

extern "C" int FUZZ_ENTRY_POINT(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    mldn_struct* c = fuzz_support::context();
    int kind = (data[0] & 7) % 5;
    uudecode_unquote_html = (data[0] & 8) != 0;
    long piece = 1 + (data[0] >> 4) * 37;
    data++;
    size--;

    std::string whole;
    url_stream* u = open_kind(c, kind, data, size);
    if (u == nullptr) std::abort();
    std::string buf(static_cast<size_t>(piece), '\0');
    long n;
    while ((n = url_read(c, u, buf.data(), piece)) > 0) {
        if (n > piece) std::abort();
        whole.append(buf.data(), static_cast<size_t>(n));
        if (url_tell(c, u) != static_cast<long>(whole.size())) std::abort();
        // base64 and quoted-printable never grow (uuencode lines may ask
        // for more than they hold, BinHex forks may claim 4 GiB).
        if (kind < 2 && whole.size() > size) std::abort();
        if (whole.size() > (1u << 24)) break;
    }
    url_close(c, u);

    u = open_kind(c, kind, data, size);
    std::string bytes;
    int ch;
    while (bytes.size() < whole.size() + 1 && (ch = url_fgetc(c, u)) != -1) bytes.push_back(static_cast<char>(ch));
    url_close(c, u);
    if (whole.size() < (1u << 24) && bytes != whole) std::abort();
    return 0;
}
