// SoundFont files through the instrument builder: the font is registered,
// built (every preset zone combined with its instrument zones) and every
// preset it offers is made into an instrument with its sample data read from
// the file. The builder reads by file name, so each input is written to a
// temporary file first.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/common.h"
#include "app/config.h"
#include "core/url.h"
#include "fuzz/fuzz_support.h"
#include "instruments/instrum.h"
#include "instruments/instrument.h"
#include "instruments/sf_build.h"
#include "core/tables.h"


extern "C" int FUZZ_ENTRY_POINT(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    mldn_struct* c = fuzz_support::instrument_context();
    const std::string path = fuzz_support::write_input_file(".sf2", data, size);
    if (path.empty()) return 0;

    SFInsts* sf = add_soundfont(c, path.c_str(), -1, -1, -1, -1);
    init_load_soundfont(c);
    if (sf != nullptr && sf->file_name != nullptr) {
        std::vector<sf_preset_entry> wanted;
        for (sf_preset_entry* head : sf->preset_hash)
            for (sf_preset_entry* p = head; p != nullptr; p = p->next) wanted.push_back(*p);
        for (const sf_preset_entry& p : wanted) {
            instrument* ip = load_soundfont_inst(c, p.order, p.bank, p.preset, p.keynote);
            if (ip == nullptr) continue;
            for (int i = 0; i < ip->sample_count; i++) fuzz_support::check_sample(ip->samples[i]);
            free_instrument_samples(ip);
            std::free(ip);
        }
        soundfont_preset_name(c, 0, 0, -1, nullptr);
    }
    free_soundfonts(c);
    mldn_free_config(c);
    unlink(path.c_str());
    return 0;
}
