/*
 * Builds and tears down the module object that gives access to the instrument library. The
 * adapters forward to the library's free functions, and new_instrum stores their addresses in the
 * module's function pointers, so callers can work through c->instrum alone. The freeing functions
 * look the module up in c while destroy_instrum also receives it as m, so c->instrum has to be
 * that same module until the teardown ends. Teardown goes from instruments and fonts to bank
 * entries, maps and last the origin texts that the entries point to.
 */
#include "instruments/instrum.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/common.h"
#include "instruments/instmap.h"
#include "instruments/sffile.h"

namespace {

SFInsts* mx_add_soundfont(mldn_struct* c, const char* f, int order, int cutoff, int reso, int amp) {
    return add_soundfont(c, f, order, cutoff, reso, amp);
}
void mx_remove_soundfont(mldn_struct* c, const char* f) { remove_soundfont(c, f); }
int mx_init_load_soundfont(mldn_struct* c) { return init_load_soundfont(c); }
// The order comes first here but last in order_soundfont; both are plain ints, so a swapped call
// would still compile.
instrument* mx_load_soundfont_inst(mldn_struct* c, int order, int bank, int preset, int key) {
    return load_soundfont_inst(c, order, bank, preset, key);
}
instrument* mx_extract_soundfont(mldn_struct* c, const char* f, int bank, int preset, int key) {
    return extract_soundfont(c, f, bank, preset, key);
}
int mx_exclude_soundfont(mldn_struct* c, int bank, int preset, int key) {
    return exclude_soundfont(c, bank, preset, key);
}
int mx_order_soundfont(mldn_struct* c, int bank, int preset, int key, int order) {
    return order_soundfont(c, bank, preset, key, order);
}
char* mx_soundfont_preset_name(mldn_struct* c, int bank, int preset, int key, char** f) {
    return soundfont_preset_name(c, bank, preset, key, f);
}
int mx_load_missing_instruments(mldn_struct* c, int* rc) { return load_missing_instruments(c, rc); }
// A nonzero r also drops the default instrument and loads it again by its remembered name; zero
// keeps its cache entry.
void mx_free_instruments(mldn_struct* c, int r) { free_instruments(c, r); }
void mx_free_special_patch(mldn_struct* c, int id) { free_special_patch(c, id); }
int mx_set_default_instrument(mldn_struct* c, const char* name) { return set_default_instrument(c, name); }
void mx_clear_magic_instruments(mldn_struct* c) { clear_magic_instruments(c); }
instrument* mx_load_instrument(mldn_struct* c, int dr, int b, int prog) { return load_instrument(c, dr, b, prog); }
void mx_alloc_instrument_bank(mldn_struct* c, int dr, int bk) { alloc_instrument_bank(c, dr, bk); }
int mx_instrument_map(mldn_struct* c, int id, int* bank, int* prog) { return instrument_map(c, id, bank, prog); }
void mx_set_instrument_map(mldn_struct* c, int id, int sf, int ef, int st, int et) {
    set_instrument_map(c, id, sf, ef, st, et);
}
void mx_free_instrument_map(mldn_struct* c) { free_instrument_map(c); }
// The result is the new head and has to replace old: groups go in front, and a first word "clear"
// frees the groups old pointed to.
alternate_assign* mx_add_altassign_string(mldn_struct* c, alternate_assign* old, char** params, int n) {
    return add_altassign_string(c, old, params, n);
}
alternate_assign* mx_find_altassign(mldn_struct* c, alternate_assign* a, int note) {
    return find_altassign(c, a, note);
}
void mx_free_instrument(mldn_struct* c, instrument* ip) { free_instrument(c, ip); }
instrument* mx_extract_sample_file(mldn_struct* c, const char* f) { return extract_sample_file(c, f); }

}  // namespace

instrum_module* new_instrum(mldn_struct* c) {
    auto* m = static_cast<instrum_module*>(safe_malloc(c, sizeof(instrum_module)));
    // Hooks and table slots not filled below have to be null: refresh_user_entry is tested before
    // it is called, and the importer table ends at a null extension.
    std::memset(static_cast<void*>(m), 0, sizeof(instrum_module));
    // Slot 0 points into the module itself, so bank 0 needs no allocation and the module must not
    // be copied or moved in memory.
    m->tonebank[0] = &m->builtin_tonebank;
    m->drumset[0] = &m->builtin_drumset;

    m->add_soundfont = mx_add_soundfont;
    m->remove_soundfont = mx_remove_soundfont;
    m->init_load_soundfont = mx_init_load_soundfont;
    m->load_soundfont_inst = mx_load_soundfont_inst;
    m->extract_soundfont = mx_extract_soundfont;
    m->exclude_soundfont = mx_exclude_soundfont;
    m->order_soundfont = mx_order_soundfont;
    m->soundfont_preset_name = mx_soundfont_preset_name;
    m->load_missing_instruments = mx_load_missing_instruments;
    m->free_instruments = mx_free_instruments;
    m->free_special_patch = mx_free_special_patch;
    m->set_default_instrument = mx_set_default_instrument;
    m->clear_magic_instruments = mx_clear_magic_instruments;
    m->load_instrument = mx_load_instrument;
    m->alloc_instrument_bank = mx_alloc_instrument_bank;
    m->instrument_map = mx_instrument_map;
    m->set_instrument_map = mx_set_instrument_map;
    m->free_instrument_map = mx_free_instrument_map;
    m->add_altassign_string = mx_add_altassign_string;
    m->find_altassign = mx_find_altassign;
    m->free_instrument = mx_free_instrument;
    m->extract_sample_file = mx_extract_sample_file;

    // The extensions are heap copies because destroy_instrum passes them to free.
    m->sample_importers[0].extension = safe_strdup(c, "wav");
    m->sample_importers[0].discriminant = import_wave_discriminant;
    m->sample_importers[0].load = import_wave_load;
    m->sample_importers[1].extension = safe_strdup(c, "aiff");
    m->sample_importers[1].discriminant = import_aiff_discriminant;
    m->sample_importers[1].load = import_aiff_load;
    // sample_importers[2] stays all zero: the end of the table.

    // The SoundFont builder keeps its state in soundfont_list and
    // current_soundfont; its hook has nothing to set up.
    new_init_sndfont(c);
    return m;
}

void destroy_instrum(mldn_struct* c, instrum_module* m) {
    if (m == nullptr) return;
    // Whatever the shutdown left: instruments, fonts, the banks' entries and
    // groups, the banks themselves (bank 0 is part of the module) and the maps.
    free_all_instruments(c);
    free_soundfonts(c);
    for (tone_bank** table : {m->tonebank, m->drumset}) {
        for (int b = 0; b < MAX_BANKS; b++) {
            tone_bank* bank = table[b];
            if (bank == nullptr) continue;
            // Leaves the entry's instrument pointer alone; free_all_instruments above has already
            // dealt with the instruments, which it could do only while the banks existed.
            for (auto& e : bank->tone) free_tone_bank_element(c, &e);
            free_altassign(c, bank->alternate_assign_list);
            bank->alternate_assign_list = nullptr;
            if (b != 0) std::free(bank);
            table[b] = nullptr;
        }
    }
    free_instrument_map(c);
    // The entries' origin pointers lead into this pool, so it goes only after the entries have
    // been zeroed.
    reuse_mblock(c, &m->origin_pool);
    for (auto& imp : m->sample_importers) std::free(imp.extension);
    std::free(m);
}

void free_tone_bank_element(mldn_struct*, tone_bank_element* elm) {
    if (elm == nullptr) return;
    std::free(elm->name);
    std::free(elm->comment);
    std::free(elm->tune_values);
    // Frees n arrays and then the table of pointers, for both int32_t and quantity_value sets. A
    // null table is skipped whatever its count says.
    auto free_sets = [](auto** sets, int32_t n) {
        if (sets == nullptr) return;
        for (int32_t i = 0; i < n; i++) std::free(sets[i]);
        std::free(sets);
    };
    free_sets(elm->envelope_rate_sets, elm->envelope_rate_count);
    free_sets(elm->envelope_offset_sets, elm->envelope_offset_count);
    free_sets(elm->tremolo_sets, elm->tremolo_count);
    free_sets(elm->vibrato_sets, elm->vibrato_count);
    ::instrument* keep = elm->instrument;
    // Zero is a real value for amp, pan and note, whose unset mark is -1, so code that fills the
    // entry again has to set them. The instrument pointer is put back because releasing
    // instruments is the work of free_instruments.
    std::memset(static_cast<void*>(elm), 0, sizeof(*elm));
    elm->instrument = keep;
}
