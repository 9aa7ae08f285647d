// Instrument loading for the tone banks and drum sets: picking the source of
// an entry, its options and per-sample overrides, filling banks before a
// song with the bank-0 fallback, the default instrument, and freeing.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

#include "core/common.h"
#include "core/controls.h"
#include "instruments/gus_patch.h"
#include "instruments/instrum.h"
#include "instruments/instrument.h"
#include "instruments/instrum_load_params.h"
#include "core/player_record.h"
#include "core/tables.h"

namespace {

tone_bank* bank_of(mldn_struct* c, int dr, int b) {
    if (b < 0 || b >= MAX_BANKS) return nullptr;
    return dr ? c->instrum->drumset[b] : c->instrum->tonebank[b];
}

void replace_comment(mldn_struct* c, tone_bank_element* e, const instrument* ip) {
    if (ip == nullptr || ip->name == nullptr) return;
    std::free(e->comment);
    e->comment = safe_strdup(c, ip->name);
}

// Applies an entry's options to an instrument read from a SoundFont preset
// or a sample file.
void apply_entry_options(mldn_struct*, instrument* ip, const tone_bank_element* e) {
    // The loudest sample gets amp percent and the ratio between samples stays: volumes 0.5 and
    // 0.25 with amp 200 have a peak of 0.5 and become 2.0 and 1.0. A peak of 0 is skipped, as it
    // would divide by zero.
    if (e->amp != -1) {
        double peak = 0.0;
        for (int i = 0; i < ip->sample_count; i++) peak = std::max(peak, ip->samples[i].volume);
        if (peak != 0.0)
            for (int i = 0; i < ip->sample_count; i++)
                ip->samples[i].volume = ip->samples[i].volume * e->amp * 0.01 / peak;
    }
    // 64 is the centre and changes nothing; other values shift each sample by their distance from
    // it. A sample at 100 with pan 100 gives 136, clamped to 127.
    if (e->pan != -1) {
        for (int i = 0; i < ip->sample_count; i++) {
            int p = ip->samples[i].panning + (e->pan & 0x7F) - 64;
            ip->samples[i].panning = static_cast<int8_t>(std::clamp(p, 0, 127));
        }
    }
    if (e->note != -1)
        for (int i = 0; i < ip->sample_count; i++) ip->samples[i].root_freq = freq_table[e->note & 0x7F];
    if (e->strip_tail == 1)
        for (int i = 0; i < ip->sample_count; i++) ip->samples[i].data_length = ip->samples[i].loop_end;
}

}  // namespace

namespace {

// Reads the instrument for one entry without storing it there. A font or sample entry has only its
// named file to try. A patch entry tries the fonts of order 0, then the GUS patch, then the fonts
// of order 1, and the first hit wins. Null means that nothing was found.
instrument* load_entry(mldn_struct* c, int dr, int b, int prog) {
    instrum_module* im = c->instrum;
    if (b < 0 || b >= MAX_BANKS || prog < 0 || prog > 127) return nullptr;
    // Has to come before the bank lookup: the hook brings user entries up to date, and a bank
    // pointer fetched earlier could miss what it sets up.
    if (im->refresh_user_entry != nullptr) im->refresh_user_entry(c, dr, b, prog);
    tone_bank* bank = bank_of(c, dr, b);
    if (bank == nullptr) return nullptr;
    tone_bank_element* e = &bank->tone[prog];
    instrument* ip = nullptr;

    if (e->source == source_font || e->source == source_sample) {
        if (e->name == nullptr) return nullptr;
        if (e->source == source_font)
            ip = im->extract_soundfont(c, e->name, e->font_bank, e->font_preset, e->font_keynote);
        else
            ip = im->extract_sample_file(c, e->name);
        if (ip == nullptr) return nullptr;
        apply_entry_options(c, ip, e);
        replace_comment(c, &bank->tone[dr ? 0 : prog], ip);
    } else {
        // SoundFonts keep drum sets in bank 128, with the set as preset and the drum as key. Drum
        // set 8, key 38 becomes bank 128, preset 8, key 38; tone bank 8, program 38 becomes bank
        // 8, preset 38, with -1 for no key.
        const int font_bank = dr ? 128 : b;
        const int font_preset = dr ? b : prog;
        const int font_keynote = dr ? prog : -1;
        ip = im->load_soundfont_inst(c, 0, font_bank, font_preset, font_keynote);
        if (ip != nullptr) {
            replace_comment(c, e, ip);
        } else {
            // progbase shifts the set number for drums but the program number for tones: with
            // progbase 1, drum set 2 is shown as 3 and its key 38 stays 38.
            char infomsg[256];
            if (dr)
                std::snprintf(infomsg, sizeof infomsg, "Drumset %d %d(%s)", b + im->progbase, prog,
                              c->common->note_name[prog % 12]);
            else
                std::snprintf(infomsg, sizeof infomsg, "Tonebank %d %d", b, prog + im->progbase);
            ip = load_gus_instrument(c, e->name, bank, dr, prog, infomsg);
            if (ip == nullptr) {
                ip = im->load_soundfont_inst(c, 1, font_bank, font_preset, font_keynote);
                if (ip == nullptr) return nullptr;
                replace_comment(c, &bank->tone[dr ? 0 : prog], ip);
            }
        }
    }
    apply_bank_parameter(c, ip, e);
    return ip;
}

// An entry that names a file whose instrument could not be loaded: the file
// and the configuration line that named it, and a count for the song flow.
void report_named_failure(mldn_struct* c, int dr, int b, int prog, const tone_bank_element* e) {
    instrum_module* im = c->instrum;
    im->named_load_failures++;
    const char* kind = dr ? "drum set" : "tone bank";
    int bank = dr ? b + im->progbase : b, program = dr ? prog : prog + im->progbase;
    if (e->origin != nullptr)
        cmsg(c, msg_error, level_essential, "Couldn't load instrument %s (%s %d, program %d; %s)", e->name, kind, bank,
             program, e->origin);
    else
        cmsg(c, msg_error, level_essential, "Couldn't load instrument %s (%s %d, program %d)", e->name, kind, bank,
             program);
}

}  // namespace

// Adds the failure report to load_entry. An entry without a name fails silently here, and
// fill_bank warns about it instead. Storing the result in the bank is left to the caller.
instrument* load_instrument(mldn_struct* c, int dr, int b, int prog) {
    instrument* ip = load_entry(c, dr, b, prog);
    if (ip != nullptr || prog < 0 || prog > 127) return ip;
    const tone_bank* bank = bank_of(c, dr, b);
    if (bank != nullptr && bank->tone[prog].name != nullptr) report_named_failure(c, dr, b, prog, &bank->tone[prog]);
    return ip;
}

// Loads every pending entry of one bank. Entries of a bank other than 0
// that have no name fall back to the same entry of bank 0, which is marked
// pending for the caller's next pass.
static int fill_bank(mldn_struct* c, int dr, int b, int* rc) {
    instrum_module* im = c->instrum;
    tone_bank* bank = bank_of(c, dr, b);
    if (rc != nullptr) *rc = RC_NONE;
    if (bank == nullptr) return 0;
    int errors = 0;
    for (int i = 0; i < 128; i++) {
        tone_bank_element* e = &bank->tone[i];
        // Only the pending mark asks for work: null was not requested, the error mark was already
        // given up, and other values are loaded instruments.
        if (e->instrument != magic_instrument_pending) continue;
        if (e->name != nullptr) {
            if (rc != nullptr) {
                *rc = c->playmidi->check_apply_control(c);
                // Entries not reached keep their pending mark, for a later call to load or
                // clear_magic_instruments to drop.
                if (rc_ends_song(*rc)) return errors;
            }
            // A failure names the file (load_instrument).
            e->instrument = load_instrument(c, dr, b, i);
            // A named entry that fails goes back to null and gets no bank-0 fallback.
            if (e->instrument == nullptr) errors++;
        } else {
            // An entry without a name can still succeed, because a SoundFont may supply the preset
            // without a configuration line.
            e->instrument = load_instrument(c, dr, b, i);
            if (e->instrument == nullptr) {
                errors++;
                cmsg(c, msg_warning, b == 0 ? level_essential : level_normal, "No instrument mapped to %s %d, program %d%s",
                     dr ? "drum set" : "tone bank", dr ? b + im->progbase : b, dr ? i : i + im->progbase,
                     b == 0 ? " - this instrument will not be heard" : "");
                if (b == 0) {
                    // The fallback below replaces only null, so the error mark stops other banks
                    // from making this entry pending again.
                    e->instrument = magic_instrument_error;
                } else {
                    e->instrument = nullptr;
                    tone_bank* bank0 = bank_of(c, dr, 0);
                    // Slot 0 is built in, hence no null test on bank0. An entry already loaded or
                    // failed there stays as it is. The miss has been counted in errors, even if
                    // bank 0 then delivers.
                    if (bank0->tone[i].instrument == nullptr) bank0->tone[i].instrument = magic_instrument_pending;
                }
            }
        }
    }
    return errors;
}

// Runs from bank 127 down to 0 so that bank 0 comes last and picks up what the fallbacks marked: a
// miss at bank 8, program 5 marks bank 0, program 5, which this same call then tries. Returns the
// number of failed entries. A null rc turns off the polling of controls.
int load_missing_instruments(mldn_struct* c, int* rc) {
    instrum_module* im = c->instrum;
    int errors = 0;
    if (rc != nullptr) *rc = RC_NONE;
    for (int b = MAX_BANKS - 1; b >= 0; b--) {
        if (im->tonebank[b] != nullptr) errors += fill_bank(c, 0, b, rc);
        // Tested after each fill_bank, because the next one sets *rc back to RC_NONE and would
        // lose the request to stop.
        if (rc != nullptr && rc_ends_song(*rc)) return errors;
        if (im->drumset[b] != nullptr) errors += fill_bank(c, 1, b, rc);
        if (rc != nullptr && rc_ends_song(*rc)) return errors;
    }
    return errors;
}

// The marks are not addresses, so they have to become null before any code follows the entries'
// instrument pointers.
void clear_magic_instruments(mldn_struct* c) {
    instrum_module* im = c->instrum;
    for (int b = 0; b < MAX_BANKS; b++) {
        for (tone_bank* bank : {im->tonebank[b], im->drumset[b]}) {
            if (bank == nullptr) continue;
            for (auto& e : bank->tone)
                if (is_magic_instrument(e.instrument)) e.instrument = nullptr;
        }
    }
}

void free_instrument(mldn_struct*, instrument* ip) {
    if (ip == nullptr || is_magic_instrument(ip)) return;
    free_instrument_samples(ip);
    // A sample file's name is the loader's own copy; a SoundFont preset's
    // name stays with the font.
    if (ip->type == instrument_sample_file) std::free(ip->name);
    std::free(ip);
}

// Empties two owners in turn: the bank entries for font and sample instruments, then the cache for
// GUS patches. The freed set spans both passes, so an instrument reachable from both is released
// once.
void free_instruments(mldn_struct* c, int reload_default_inst) {
    instrum_module* im = c->instrum;
    clear_magic_instruments(c);

    // Instruments that bank entries own: SoundFont presets and sample files.
    // An entry may hold a copy of another entry's pointer (bank-0 fallbacks,
    // user drum sets), so each instrument is freed once.
    std::unordered_set<instrument*> freed;
    for (int b = MAX_BANKS - 1; b >= 0; b--) {
        for (tone_bank* bank : {im->tonebank[b], im->drumset[b]}) {
            if (bank == nullptr) continue;
            for (int i = 127; i >= 0; i--) {
                instrument* ip = bank->tone[i].instrument;
                bank->tone[i].instrument = nullptr;
                // A pointer already freed through another entry is never
                // looked at again, not even for its type.
                if (ip == nullptr || freed.count(ip)) continue;
                // GUS patches are passed over here, though their slot is already cleared; the
                // cache loop below releases them.
                if (ip->type != instrument_soundfont && ip->type != instrument_sample_file) continue;
                freed.insert(ip);
                if (ip == im->default_instrument) im->default_instrument = nullptr;
                free_instrument(c, ip);
            }
        }
    }

    // The GUS patches, which the cache owns. Without reloading, the default
    // instrument's entry stays so that the default instrument stays usable.
    instrument_cache_entry* kept = nullptr;
    for (auto& head : im->instrument_cache) {
        instrument_cache_entry* p = head;
        head = nullptr;
        while (p != nullptr) {
            instrument_cache_entry* next = p->next;
            if (reload_default_inst == 0 && p->instrument == im->default_instrument && kept == nullptr &&
                p->instrument != nullptr) {
                kept = p;
                kept->next = nullptr;
            } else {
                if (p->instrument == im->default_instrument) im->default_instrument = nullptr;
                if (!freed.count(p->instrument)) free_instrument(c, p->instrument);
                std::free(p->name);
                std::free(p);
            }
            p = next;
        }
    }
    // The buckets are all empty by now, so the kept entry can become a head without losing a
    // chain. The bucket is the byte sum of the name modulo 128: "ab" gives 97 + 98 = 195, so 67.
    if (kept != nullptr) im->instrument_cache[name_hash(c, kept->name)] = kept;

    // Null makes set_default_instrument read the remembered name again, since the cached patch is
    // gone.
    if (reload_default_inst) set_default_instrument(c, nullptr);
}

void free_all_instruments(mldn_struct* c) {
    instrum_module* im = c->instrum;
    free_instruments(c, 0);
    // What free_instruments keeps for the next song: the default
    // instrument's cache entry.
    for (auto& head : im->instrument_cache) {
        while (head != nullptr) {
            instrument_cache_entry* next = head->next;
            free_instrument(c, head->instrument);
            std::free(head->name);
            std::free(head);
            head = next;
        }
    }
    im->default_instrument = nullptr;
    free_special_patch(c, -1);
}

// A negative id frees all slots, and one of 256 or more does nothing. Sample data is freed only
// where data_owned is set. Slots are set to null, so a repeated call finds nothing to free.
void free_special_patch(mldn_struct* c, int id) {
    instrum_module* im = c->instrum;
    int first = id, last = id;
    if (id < 0) {
        first = 0;
        last = NSPECIAL_PATCH - 1;
    } else if (id >= NSPECIAL_PATCH) {
        return;
    }
    for (int i = first; i <= last; i++) {
        special_patch* sp = im->special_patches[i];
        if (sp == nullptr) continue;
        std::free(sp->name);
        if (sp->samples != nullptr) {
            for (int j = 0; j < sp->sample_count; j++)
                if (sp->samples[j].data_owned) std::free(sp->samples[j].data);
            std::free(sp->samples);
        }
        std::free(sp);
        im->special_patches[i] = nullptr;
    }
}

// Null reuses the name of the last success; with none remembered, nothing changes and the result
// is 0. The name is kept as a pointer, so the caller's text has to stay valid. On -1 the previous
// default and its name remain. A replaced instrument is not freed here.
int set_default_instrument(mldn_struct* c, const char* name) {
    instrum_module* im = c->instrum;
    if (name == nullptr) name = im->default_instrument_name;
    if (name == nullptr) return 0;
    instrument* ip = load_gus_instrument(c, name, nullptr, 0, 0, nullptr);
    if (ip == nullptr) return -1;
    im->default_instrument = ip;
    for (int32_t& p : im->default_program) p = -1;
    im->default_instrument_name = name;
    return 0;
}

// Does nothing for a number out of range or a bank that exists, so it can be called before each
// use. A new bank is all zero: its entries have no name, no instrument and source_patch as their
// source.
void alloc_instrument_bank(mldn_struct* c, int dr, int bk) {
    if (bk < 0 || bk >= MAX_BANKS) return;
    tone_bank** table = dr ? c->instrum->drumset : c->instrum->tonebank;
    if (table[bk] != nullptr) return;
    auto* b = static_cast<tone_bank*>(safe_malloc(c, sizeof(tone_bank)));
    std::memset(static_cast<void*>(b), 0, sizeof(tone_bank));
    table[bk] = b;
}
