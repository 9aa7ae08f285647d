// Stand-ins for the format loaders not written yet: each keeps its place in
// the loader list and recognises nothing. A loader file that defines the
// real record deletes its line here.
#include "tracker/mloader.h"

namespace {
int recognises_nothing(mldn_struct*) { return 0; }
int loads_nothing(mldn_struct*, int) { return 0; }
}  // namespace

#define PENDING_LOADER(rec, type, version) \
    __attribute__((weak)) module_loader rec = {nullptr, type, version, nullptr, recognises_nothing, loads_nothing, nullptr, nullptr};

PENDING_LOADER(load_669, "669", "669 (Composer 669, Unis 669)")
PENDING_LOADER(load_amf, "AMF", "AMF (DSMI Advanced Module Format)")
PENDING_LOADER(load_dsm, "DSM", "DSM (DSIK internal format)")
PENDING_LOADER(load_far, "FAR", "FAR (Farandole Composer)")
PENDING_LOADER(load_gdm, "GDM", "GDM (General DigiMusic)")
PENDING_LOADER(load_imf, "IMF", "IMF (Imago Orpheus)")
PENDING_LOADER(load_ult, "ULT", "ULT (UltraTracker)")
PENDING_LOADER(load_uni, "UNI", "APUN (APlayer) and UNI")
