// The zip reader over a plain file and over a stream, and every member it
// lists opened and read.
#include "fuzz/fuzz_archive_support.h"

extern "C" int FUZZ_ENTRY_POINT(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    archive_fuzz::run(data, size, ".zip", archive_zip);
    return 0;
}
