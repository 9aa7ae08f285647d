// WAV and AIFF sample files through extract_sample_file, which picks the
// importer by the name's suffix and then by content, and filters and
// pre-resamples the result. The importers read by file name, so each input
// is written to a temporary file first.
//
// Input: one control byte choosing the suffix (.wav, .aiff, .aif, or none
// so that the importers are tried by content alone) in bits 0-1 and the
// anti-aliasing filter in bit 2, then the file.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "instruments/instrum.h"
#include "instruments/instrument.h"

extern "C" int FUZZ_ENTRY_POINT(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    mldn_struct* c = fuzz_support::instrument_context();
    static const char* const suffixes[] = {".wav", ".aiff", ".aif", ".smp"};
    const std::string path = fuzz_support::write_input_file(suffixes[data[0] & 3], data + 1, size - 1);
    if (path.empty()) return 0;

    c->instrum->antialiasing_allowed = (data[0] >> 2) & 1;
    instrument* ip = extract_sample_file(c, path.c_str());
    if (ip != nullptr) {
        if (ip->type != instrument_sample_file) std::abort();
        for (int i = 0; i < ip->sample_count; i++) fuzz_support::check_sample(ip->samples[i]);
        free_instrument(c, ip);
    }
    unlink(path.c_str());
    return 0;
}
