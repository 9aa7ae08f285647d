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
#include "core/config.h"
#include "core/url.h"
#include "fuzz/fuzz_support.h"
#include "instruments/instrum.h"
#include "instruments/instrument.h"
#include "instruments/sf_build.h"
#include "synth/tables.h"

namespace fuzz_sfbuild {

const std::string& font_path() {
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        std::string p = std::string(dir != nullptr && dir[0] != '\0' ? dir : "/tmp") + "/melodune-fuzz-" +
                        std::to_string(getpid()) + ".sf2";
        return p;
    }();
    return path;
}

mldn_struct* ready_context() {
    static bool tables = false;
    mldn_struct* c = fuzz_support::context();
    if (!tables) {
        init_freq_table(c);
        init_bend_fine(c);
        init_bend_coarse(c);
        url_add_module(c, &URL_module_file);
        std::atexit([] { unlink(font_path().c_str()); });
        tables = true;
    }
    return c;
}

}  // namespace fuzz_sfbuild

extern "C" int FUZZ_ENTRY_POINT(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    mldn_struct* c = fuzz_sfbuild::ready_context();
    const std::string& path = fuzz_sfbuild::font_path();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    if (size != 0 && std::fwrite(data, 1, size, f) != size) {
        std::fclose(f);
        return 0;
    }
    std::fclose(f);

    SFInsts* sf = add_soundfont(c, path.c_str(), -1, -1, -1, -1);
    init_load_soundfont(c);
    if (sf != nullptr && sf->file_name != nullptr) {
        std::vector<sf_preset_entry> wanted;
        for (sf_preset_entry* head : sf->preset_hash)
            for (sf_preset_entry* p = head; p != nullptr; p = p->next) wanted.push_back(*p);
        for (const sf_preset_entry& p : wanted) {
            instrument* ip = load_soundfont_inst(c, p.order, p.bank, p.preset, p.keynote);
            if (ip == nullptr) continue;
            for (int i = 0; i < ip->sample_count; i++) {
                const sample& s = ip->samples[i];
                // What every loader promises the player: ordered loop points
                // and guard frames the interpolators may read after the data.
                if (s.loop_start > s.loop_end || s.loop_end > s.data_length) std::abort();
                if (s.data != nullptr) {
                    uint32_t frames = ((s.data_length + 0xFFFu) >> 12) + SAMPLE_GUARD_FRAMES;
                    volatile int16_t last = s.data[frames - 1];
                    (void)last;
                }
            }
            free_instrument_samples(ip);
            std::free(ip);
        }
        soundfont_preset_name(c, 0, 0, -1, nullptr);
    }
    free_soundfonts(c);
    mldn_free_config(c);
    return 0;
}
