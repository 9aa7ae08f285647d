// SoundFont 2 / SBK files from memory through the chunk parser and the
// sample-size correction, then freed.
#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "fuzz/fuzz_support.h"
#include "instruments/sffile.h"

// Parses one in-memory font, then walks the presets, instruments and samples to check that their
// counts match what can be read. Correction and the walk need a load result of 0. Inputs above 1
// MiB are skipped, so the size fits the int32_t cast.
extern "C" int FUZZ_ENTRY_POINT(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    mldn_struct* c = fuzz_support::context();
    // One byte is asked for on empty input because malloc(0) may return null.
    char* mem = static_cast<char*>(std::malloc(size == 0 ? 1 : size));
    if (size != 0) std::memcpy(mem, data, size);
    std::snprintf(c->common->open_file_name, FILEPATH_MAX, "%s", "fuzz.sf2");

    tf_handle* tf = open_with_mem(c, mem, static_cast<int32_t>(size), 0);
    if (tf != nullptr) {
        soundfont_data sf{};
        if (c->sffile->load_soundfont(c, &sf, tf) == 0) {
            c->sffile->correct_samples(c, &sf);
            // Every counted record must be there to be read.
            for (int32_t i = 0; i < sf.preset_count; i++)
                for (int32_t j = 0; j < sf.presets[i].layer_count; j++) {
                    const sf_layer& l = sf.presets[i].layers[j];
                    // The volatile access keeps the compiler from dropping a read whose value is
                    // unused; a count of 3 touches generators 0 to 2.
                    for (int32_t k = 0; k < l.generator_count; k++) (void)*(volatile uint16_t*)&l.generators[k].oper;
                }
            for (int32_t i = 0; i < sf.instrument_count; i++)
                for (int32_t j = 0; j < sf.instruments[i].layer_count; j++) {
                    const sf_layer& l = sf.instruments[i].layers[j];
                    for (int32_t k = 0; k < l.generator_count; k++) (void)*(volatile uint16_t*)&l.generators[k].oper;
                }
            for (int32_t i = 0; i < sf.sample_count; i++) (void)*(volatile uint32_t*)&sf.samples[i].start;
        }
        // Also reached when loading fails, so sf starts zeroed.
        c->sffile->free_soundfont(c, &sf);
        close_file(c, tf);
    }
    std::free(mem);
    return 0;
}
