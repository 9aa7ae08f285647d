// The SoundFont registry: registered files, exclusion and order rules, the
// start-up build of every file and the lookups that turn a preset into an
// instrument.
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/common.h"
#include "core/controls.h"
#include "core/url.h"
#include "instruments/instrum.h"
#include "instruments/sf_build.h"

namespace {

instrum_module* lib(mldn_struct* c) { return c->instrum; }

// The name alone decides whether an entry counts. The file handle may be null in a live entry,
// because init_sf closes some files once they are parsed.
bool is_live(const SFInsts* sf) { return sf->file_name != nullptr; }

}  // namespace

// Casting to unsigned before the remainder keeps the index in 0..126 even for the keynote -1 of
// melodic presets. Bank 0, preset 5, keynote -1 gives 0xFFFFFFFA, bucket 10; drum bank 128, preset
// 0, key 36 gives 164, bucket 37. Different presets can share a bucket, so a lookup must still
// compare all the fields.
unsigned sf_preset_hash(int bank, int preset, int keynote) {
    return (static_cast<uint32_t>(bank) ^ static_cast<uint32_t>(preset) ^ static_cast<uint32_t>(keynote)) %
           SF_PRESET_HASH_SIZE;
}

// The name is expanded in the same way as new_soundfont does before storing it, so "~" and the
// full path find the same entry. Ended entries are passed over.
SFInsts* find_soundfont(mldn_struct* c, const char* name) {
    name = url_expand_home_dir(c, name);
    for (SFInsts* sf = lib(c)->soundfont_list; sf != nullptr; sf = sf->next)
        if (is_live(sf) && std::strcmp(sf->file_name, name) == 0) return sf;
    return nullptr;
}

// Takes over the first dead entry if there is one, otherwise allocates a new one at the head of
// the list. A font in a new entry is therefore searched before those registered earlier, while a
// reused entry keeps its old place in the search order. It doesn't look for duplicates; callers
// try find_soundfont first.
SFInsts* new_soundfont(mldn_struct* c, const char* name) {
    name = url_expand_home_dir(c, name);
    SFInsts* sf = nullptr;
    for (SFInsts* p = lib(c)->soundfont_list; p != nullptr; p = p->next)
        if (!is_live(p)) {
            sf = p;
            break;
        }
    SFInsts* next;
    if (sf == nullptr) {
        sf = static_cast<SFInsts*>(safe_malloc(c, sizeof(SFInsts)));
        next = lib(c)->soundfont_list;
        lib(c)->soundfont_list = sf;
    } else {
        next = sf->next;  // reused where it stands
    }
    // Wipes what a former font left behind, such as its sample count and default settings. The
    // link was saved above because the wipe clears it too, and the pool must be initialised again
    // before the name is copied into it.
    std::memset(static_cast<void*>(sf), 0, sizeof(SFInsts));
    sf->next = next;
    init_mblock(c, &sf->pool);
    sf->file_name = strdup_mblock(c, &sf->pool, name);
    sf->def_order = 0;
    sf->amp_tune = 1.0;
    return sf;
}

// Turns the entry into a dead one but leaves it linked, so a loop over the list can still follow
// its next pointer afterwards. Everything that points into the pool is cleared before the pool is
// given back.
void end_soundfont(mldn_struct* c, SFInsts* sf) {
    if (sf->file != nullptr) {
        close_file(c, sf->file);
        sf->file = nullptr;
    }
    sf->file_name = nullptr;
    sf->origin = nullptr;
    sf->preset_names = nullptr;
    sf->preset_name_count = 0;
    sf->exclude_list = nullptr;
    sf->order_list = nullptr;
    // The preset entries live in the pool too.
    std::memset(sf->preset_hash, 0, sizeof sf->preset_hash);
    reuse_mblock(c, &sf->pool);
}

// Registers the file or updates the entry it already has, and makes it the target of the exclude
// and order rules that follow. A negative argument leaves that setting as it was. The
// amplification is a percentage: 150 becomes a factor of 1.5.
SFInsts* add_soundfont(mldn_struct* c, const char* sf_file, int sf_order, int sf_cutoff, int sf_resonance,
                       int amp) {
    SFInsts* sf = find_soundfont(c, sf_file);
    if (sf == nullptr) sf = new_soundfont(c, sf_file);
    if (sf_order >= 0) sf->def_order = static_cast<int8_t>(sf_order);
    if (sf_cutoff >= 0) sf->def_cutoff_allowed = static_cast<int8_t>(sf_cutoff);
    if (sf_resonance >= 0) sf->def_resonance_allowed = static_cast<int8_t>(sf_resonance);
    if (amp >= 0) sf->amp_tune = amp * 0.01;
    lib(c)->current_soundfont = sf;
    return sf;
}

void remove_soundfont(mldn_struct* c, const char* sf_file) {
    SFInsts* sf = find_soundfont(c, sf_file);
    if (sf != nullptr) end_soundfont(c, sf);
}

// The rules go to the current font; a font that has been removed or failed
// takes none (its pool is gone).
int exclude_soundfont(mldn_struct* c, int bank, int preset, int keynote) {
    SFInsts* sf = lib(c)->current_soundfont;
    if (sf == nullptr || !is_live(sf)) return 1;
    auto* e = static_cast<sf_exclude_entry*>(new_segment(c, &sf->pool, sizeof(sf_exclude_entry)));
    e->bank = bank;
    e->preset = preset;
    e->keynote = keynote;
    e->next = sf->exclude_list;
    // Rules are pushed at the front, so the newest is tested first.
    sf->exclude_list = e;
    return 0;
}

int order_soundfont(mldn_struct* c, int bank, int preset, int keynote, int order) {
    SFInsts* sf = lib(c)->current_soundfont;
    if (sf == nullptr || !is_live(sf)) return 1;
    auto* e = static_cast<sf_order_entry*>(new_segment(c, &sf->pool, sizeof(sf_order_entry)));
    e->bank = bank;
    e->preset = preset;
    e->keynote = keynote;
    e->order = order;
    e->next = sf->order_list;
    sf->order_list = e;
    return 0;
}

// The bank must match exactly; -1 in a rule matches any preset or key. A query with keynote -1
// matches only rules whose keynote is -1 as well, so a rule for key 60 alone doesn't exclude the
// whole preset.
bool is_excluded(const SFInsts* sf, int bank, int preset, int keynote) {
    for (const sf_exclude_entry* e = sf->exclude_list; e != nullptr; e = e->next)
        if (e->bank == bank && (e->preset == -1 || e->preset == preset) &&
            (e->keynote == -1 || e->keynote == keynote))
            return true;
    return false;
}

// When several rules match, the one added last wins; -1 means that no rule applies.
int is_ordered(const SFInsts* sf, int bank, int preset, int keynote) {
    for (const sf_order_entry* e = sf->order_list; e != nullptr; e = e->next)
        if (e->bank == bank && (e->preset == -1 || e->preset == preset) &&
            (e->keynote == -1 || e->keynote == keynote))
            return e->order;
    return -1;
}

// init_sf sets the names only after the presets have been loaded and accepted, so they double as
// the mark of a finished build.
bool is_built(const SFInsts* sf) { return sf->preset_names != nullptr; }

void set_soundfont_origin(mldn_struct* c, SFInsts* sf, const char* origin) {
    if (sf == nullptr || !is_live(sf)) return;
    sf->origin = origin != nullptr ? strdup_mblock(c, &sf->pool, origin) : nullptr;
}

namespace {

// " (ORIGIN)" for the messages about a font, or nothing.
std::string origin_note(const SFInsts* sf) {
    return sf->origin != nullptr ? std::string(" (") + sf->origin + ")" : std::string();
}

}  // namespace

bool init_sf(mldn_struct* c, SFInsts* sf) {
    cmsg(c, msg_info, level_verbose, "Init soundfonts `%s'", url_unexpand_home_dir(c, sf->file_name));
    // The messages name the file after the entry has ended (and its pool
    // with the name has gone).
    const std::string name = sf->file_name;
    const std::string origin = origin_note(sf);
    sf->file = open_file(c, sf->file_name, 1, 2);
    if (sf->file == nullptr) {
        cmsg(c, msg_error, level_essential, "Can't open soundfont file %s%s", name.c_str(), origin.c_str());
        end_soundfont(c, sf);
        return false;
    }
    // Zeroed first, because the failure path below hands it to free_soundfont even when loading
    // stopped early.
    soundfont_data data{};
    if (c->sffile->load_soundfont(c, &data, sf->file) != 0) {
        cmsg(c, msg_error, level_essential, "Can't use soundfont file %s: not a SoundFont%s", name.c_str(),
             origin.c_str());
        free_soundfont(c, &data);
        end_soundfont(c, sf);
        return false;
    }
    c->sffile->correct_samples(c, &data);
    // Rules added after the build go to this font until another one becomes current.
    lib(c)->current_soundfont = sf;
    sf->version = data.version;
    sf->minor_version = data.minor_version;
    sf->sample_position = data.sample_position;
    sf->sample_size = data.sample_size;

    for (int i = 0; i < data.preset_count; i++) {
        int bank = data.presets[i].bank;
        int preset = data.presets[i].preset;
        // Banks, drum sets and programs are 0..127: presets outside the
        // tables could never be found and are left out.
        if (bank > SF_DRUM_BANK || preset >= MAX_BANKS) {
            if (data.presets[i].layer_count > 0)
                cmsg(c, msg_warning, level_verbose, "%s: preset %d (%s): bank %d, program %d out of range, skipped",
                     sf->file_name, i, data.presets[i].name, bank, preset);
            continue;
        }
        // For the drum bank the preset number selects the drum set, so bank 128, preset 8
        // allocates drum set 8. For melodic presets the bank number is used, and a preset excluded
        // as a whole is dropped before its bank is allocated.
        if (bank == SF_DRUM_BANK) {
            alloc_instrument_bank(c, 1, preset);
        } else {
            if (is_excluded(sf, bank, preset, -1)) continue;
            alloc_instrument_bank(c, 0, bank);
        }
        load_font(c, sf, &data, i);
    }
    // A file that gives not one sample (a truncated file, or a RIFF file of
    // another kind) would play silence: unless rules left its presets out on
    // purpose, it is refused.
    if (sf->sample_entry_count == 0 && sf->exclude_list == nullptr) {
        cmsg(c, msg_error, level_essential, "Can't use soundfont file %s: %s%s", name.c_str(),
             data.truncated ? "the file is truncated, no preset can be played" : "no preset can be played",
             origin.c_str());
        free_soundfont(c, &data);
        end_soundfont(c, sf);
        return false;
    }

    sf->preset_name_count = data.preset_count;
    // The extra element keeps the request above zero bytes for a file without presets. Skipped
    // presets get their names copied too, so an index into the file's presets is valid here
    // unchanged.
    sf->preset_names =
        static_cast<char**>(new_segment(c, &sf->pool, sizeof(char*) * static_cast<size_t>(data.preset_count + 1)));
    for (int i = 0; i < data.preset_count; i++)
        sf->preset_names[i] = strdup_mblock(c, &sf->pool, data.presets[i].name);
    free_soundfont(c, &data);

    url_stream* u = sf->file->url;
    // The handle is kept open for later reading only if the stream can seek and isn't a buffered
    // one.
    if (u->url_seek == nullptr || u->type == url_type_buff) {
        close_file(c, sf->file);
        sf->file = nullptr;
    }
    return true;
}

// Builds the live fonts not built yet and returns how many failed. A failed font stays in the list
// as a dead entry, so the walk goes on past it.
int init_load_soundfont(mldn_struct* c) {
    int failed = 0;
    for (SFInsts* sf = lib(c)->soundfont_list; sf != nullptr; sf = sf->next)
        if (is_live(sf) && !is_built(sf) && !init_sf(c, sf)) failed++;
    return failed;
}

instrument* load_soundfont_inst(mldn_struct* c, int order, int bank, int preset, int keynote) {
    for (SFInsts* sf = lib(c)->soundfont_list; sf != nullptr; sf = sf->next) {
        if (!is_live(sf)) continue;
        instrument* ip = try_load_soundfont(c, sf, order, bank, preset, keynote);
        if (ip != nullptr) return ip;
        // A positive order rises by one for each live font that had no match: starting from 1, the
        // third live font is asked with 3. Zero and negative orders stay the same for all fonts.
        if (order > 0) order++;
    }
    return nullptr;
}

// Builds the font on demand, registering it first if needed. After a failed build the entry is
// dead, so the next call registers the file again and retries.
instrument* extract_soundfont(mldn_struct* c, const char* sf_file, int bank, int preset, int keynote) {
    SFInsts* sf = find_soundfont(c, sf_file);
    if (sf == nullptr) {
        sf = new_soundfont(c, sf_file);
        sf->def_order = 2;
    }
    if (!is_built(sf) && !init_sf(c, sf)) return nullptr;
    return try_load_soundfont(c, sf, -1, bank, preset, keynote);
}

// The returned name and file name belong to the font's pool and last only until the font is ended.
// Fonts not built yet have empty buckets and are passed over.
char* soundfont_preset_name(mldn_struct* c, int bank, int preset, int keynote, char** sndfile) {
    if (sndfile != nullptr) *sndfile = nullptr;
    for (SFInsts* sf = lib(c)->soundfont_list; sf != nullptr; sf = sf->next) {
        if (!is_live(sf)) continue;
        for (sf_preset_entry* p = sf->preset_hash[sf_preset_hash(bank, preset, keynote)]; p != nullptr; p = p->next) {
            if (p->bank != bank || p->preset != preset || (keynote != -1 && p->keynote != keynote)) continue;
            if (p->name_index < 0 || p->name_index >= sf->preset_name_count) return nullptr;
            if (sndfile != nullptr) *sndfile = sf->file_name;
            return sf->preset_names[p->name_index];
        }
    }
    return nullptr;
}

void free_soundfonts(mldn_struct* c) {
    SFInsts* sf = lib(c)->soundfont_list;
    while (sf != nullptr) {
        // Read before the entry is freed. The entries come from the heap and not from their own
        // pools, so each needs its own free.
        SFInsts* next = sf->next;
        if (is_live(sf) || sf->file != nullptr) end_soundfont(c, sf);
        reuse_mblock(c, &sf->pool);
        std::free(sf);
        sf = next;
    }
    lib(c)->soundfont_list = nullptr;
    lib(c)->current_soundfont = nullptr;
}

// The builder's state lives in the instrument module's soundfont_list and
// current_soundfont; nothing else to set up.
void new_init_sndfont(mldn_struct*) {}
