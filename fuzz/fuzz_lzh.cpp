// LHa archives: the member list read from a plain file and from a memory
// stream (members then held in memory), and every member opened through the
// archive member stream and read with its decoder.
#include <cstdlib>

#include "fuzz/fuzz_archive.h"

extern "C" int FUZZ_ENTRY_POINT(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    mldn_struct* c = fuzz_support::instrument_context();
    const auto limit = static_cast<int64_t>(size);
    fuzz_archive::round(c, data, size, ".lzh", archive_lzh, [limit](entry_node* e, bool in_memory) {
        for (; e != nullptr; e = e->next) {
            if (e->compsize < 0) std::abort();
            // Members of a file lie in it; members of other streams are held.
            if (!in_memory && (e->start < 0 || e->start + e->compsize > limit)) std::abort();
            if (in_memory && e->compsize > 0 && e->cache == nullptr) std::abort();
        }
    });
    return 0;
}
