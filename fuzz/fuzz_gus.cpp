// GUS patch files through load_gus_instrument, as a melodic program and as
// a drum key (which strips loops and envelopes unless the entry says
// otherwise). The loader reads by file name, so each input is written to a
// temporary file first; the instrument cache that owns the result is
// emptied after each input.
//
// Input: one control byte (bit 0: load as drum key 60 of drum set 0), then
// the patch file.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "app/config.h"
#include "fuzz/fuzz_support.h"
#include "instruments/gus_patch.h"
#include "instruments/instrum.h"
#include "instruments/instrument.h"

extern "C" int FUZZ_ENTRY_POINT(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    mldn_struct* c = fuzz_support::instrument_context();
    const bool drum = data[0] & 1;
    const std::string path = fuzz_support::write_input_file(".pat", data + 1, size - 1);
    if (path.empty()) return 0;

    tone_bank* bank = nullptr;
    int prog = 0;
    if (drum) {
        alloc_instrument_bank(c, 1, 0);
        bank = c->instrum->drumset[0];
        prog = 60;
        reinit_tone_bank_element(c, &bank->tone[prog]);
    }
    instrument* ip = load_gus_instrument(c, path.c_str(), bank, drum ? 1 : 0, prog, nullptr);
    if (ip != nullptr) {
        // A patch of no samples is an instrument of no samples.
        if (ip->sample_count < 0 || (ip->sample_count > 0 && ip->samples == nullptr)) std::abort();
        for (int i = 0; i < ip->sample_count; i++) fuzz_support::check_sample(ip->samples[i]);
    }
    free_instruments(c, 0);
    mldn_free_config(c);
    unlink(path.c_str());
    return 0;
}
