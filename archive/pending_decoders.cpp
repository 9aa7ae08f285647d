// Decoders and readers of the archive layer that are not built yet. Each is
// a weak stand-in that refuses, so that callers take their failure paths. Whoever builds the real one deletes its stand-in here
// (a weak definition left behind could be linked in its place).
#include <cstdlib>

#include "archive/arclib.h"
#include "core/url.h"

#define ARC_PENDING __attribute__((weak))

namespace {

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


// Not built yet: the tar and zip readers.
ARC_PENDING entry_node* next_tar_entry(mldn_struct*) { return nullptr; }
ARC_PENDING entry_node* next_zip_entry(mldn_struct*) { return nullptr; }
