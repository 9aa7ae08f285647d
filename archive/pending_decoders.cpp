// Decoders and readers of the archive layer that are not built yet. Each is
// a weak stand-in that refuses, so that callers take their failure paths. Whoever builds the real one deletes its stand-in here
// (a weak definition left behind could be linked in its place).
#include <cstdlib>

#include "archive/arclib.h"
#include "core/url.h"

#define ARC_PENDING __attribute__((weak))

// Not built yet: the tar and zip readers.
ARC_PENDING entry_node* next_tar_entry(mldn_struct*) { return nullptr; }
ARC_PENDING entry_node* next_zip_entry(mldn_struct*) { return nullptr; }
