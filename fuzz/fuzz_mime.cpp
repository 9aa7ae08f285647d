// MIME mail: the member list read from a memory stream and from a plain
// file, and every member opened through the archive member stream and read.
#include <cstdlib>

#include "fuzz/fuzz_archive.h"

extern "C" int FUZZ_ENTRY_POINT(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    mldn_struct* c = fuzz_support::instrument_context();
    fuzz_archive::round(c, data, size, ".mime", archive_mime, [](entry_node* e, bool) {
        // Every member of a mail is held in memory.
        for (; e != nullptr; e = e->next)
            if ((e->cache == nullptr && !e->in_store && e->compsize > 0) || e->compsize < 0 || e->start < 0 || e->name == nullptr)
                std::abort();
    });
    return 0;
}
