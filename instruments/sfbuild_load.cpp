// Making an instrument from a preset entry: one sample per zone, its data
// read from the font file (or shared with an earlier sample of the same
// instrument that reads the same bytes).
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "core/controls.h"
#include "core/url.h"
#include "instruments/instrum.h"
#include "instruments/sf_build.h"
#include "instruments/filter.h"
#include "core/player_record.h"

namespace {

// Such a sample has its buffer reworked by pre_resample for its one note, so load_from_file
// neither lends that buffer to others nor gives the sample a borrowed one.
bool resampled_at_load(const sample* sp) { return sp->fixed_note != 0 && !(sp->modes & smode_looping); }

// Reads the sample's bytes into a guarded buffer. A file shorter than its
// own chunk table says leaves zeros where the data are missing.
int16_t* read_sample_data(mldn_struct* c, SFInsts* sf, const sf_sample_entry* e, uint32_t frames) {
    int16_t* data = alloc_sample_data(c, frames);
    // An empty zone still gets a buffer, so the caller has a valid pointer to work with.
    if (e->data_bytes <= 0) return data;
    // Starting at -1 lets a failed seek end in the same warning as a short read.
    long got = -1;
    if (tf_seek(c, sf->file, e->data_start, SEEK_SET) != -1)
        got = tf_read(c, data, 1, e->data_bytes, sf->file);
    if (got != e->data_bytes)
        cmsg(c, msg_warning, level_normal, "%s: sample data at %d cut short by the end of the file", sf->file_name,
             e->data_start);
    // The file holds little-endian words. The swap works in place because both bytes of a word are
    // read before that word is written: 34 12 becomes 0x1234.
    if constexpr (std::endian::native == std::endian::big) {
        auto* b = reinterpret_cast<uint8_t*>(data);
        for (int32_t i = 0; i < e->data_bytes / 2; i++)
            data[i] = static_cast<int16_t>(b[2 * i] | (b[2 * i + 1] << 8));
    }
    return data;
}

// Turns the stage values into target levels and rates. The targets fall from 0xFFFF over 0xFFFE to
// the sustain level, and the last three stages go to 0 at the release rate. The shift by 14 is the
// scale that to_rate and calc_rate work in.
void copy_envelopes(sample* sp, const sf_sample_entry* e) {
    sp->envelope_offset[0] = 0xFFFF << 14;
    sp->envelope_offset[1] = 0xFFFE << 14;
    sp->envelope_offset[2] = e->vol_sustain << 14;
    sp->envelope_offset[3] = sp->envelope_offset[4] = sp->envelope_offset[5] = 0;
    sp->envelope_rate[0] = e->vol_attack;
    sp->envelope_rate[1] = e->vol_hold;
    sp->envelope_rate[2] = e->vol_decay;
    sp->envelope_rate[3] = sp->envelope_rate[4] = sp->envelope_rate[5] = e->vol_release;
    sp->modenv_offset[0] = 0xFFFF << 14;
    sp->modenv_offset[1] = 0xFFFE << 14;
    sp->modenv_offset[2] = e->mod_sustain << 14;
    sp->modenv_offset[3] = sp->modenv_offset[4] = sp->modenv_offset[5] = 0;
    sp->modenv_rate[0] = e->mod_attack;
    sp->modenv_rate[1] = e->mod_hold;
    sp->modenv_rate[2] = e->mod_decay;
    sp->modenv_rate[3] = sp->modenv_rate[4] = sp->modenv_rate[5] = e->mod_release;
}

}  // namespace

// Builds a newly allocated instrument from the entry's sorted zone list. Its name points into the
// font's preset_names and is not a copy, so it is valid just as long as that list.
instrument* load_from_file(mldn_struct* c, SFInsts* sf, sf_preset_entry* pe) {
    instrum_module* lib = c->instrum;
    const char* name = pe->name_index >= 0 && pe->name_index < sf->preset_name_count ? sf->preset_names[pe->name_index]
                                                                                     : nullptr;
    if (pe->bank == SF_DRUM_BANK)
        cmsg(c, msg_info, level_verbose, "Loading SF Drumset %d %d: %s", pe->preset + lib->progbase, pe->keynote,
             name != nullptr ? name : "");
    else
        cmsg(c, msg_info, level_verbose, "Loading SF Tonebank %d %d: %s", pe->bank, pe->preset + lib->progbase,
             name != nullptr ? name : "");

    auto* ip = static_cast<instrument*>(safe_malloc(c, sizeof(instrument)));
    ip->type = instrument_soundfont;
    ip->name = const_cast<char*>(name);
    ip->sample_count = pe->sample_count;
    size_t bytes = sizeof(sample) * static_cast<size_t>(pe->sample_count);
    ip->samples = static_cast<sample*>(safe_large_malloc(c, bytes));
    std::memset(static_cast<void*>(ip->samples), 0, bytes);
    const int32_t out_rate = loader_output_rate(c);

    // Entries of the samples made so far, for sharing.
    const sf_sample_entry** made = static_cast<const sf_sample_entry**>(
        safe_large_malloc(c, sizeof(sf_sample_entry*) * static_cast<size_t>(pe->sample_count + 1)));
    int i = 0;
    int run_begin = 0;  // first sample of the run with this data_start (the list is sorted by it)
    for (const sf_sample_entry* e = pe->sample_list; e != nullptr && i < pe->sample_count; e = e->next, i++) {
        sample* sp = &ip->samples[i];
        made[i] = e;
        // For data starts 100, 100, 500 run_begin is 0, 0, 2. Earlier runs cannot match, so the
        // search below skips them.
        if (i > 0 && made[i - 1]->data_start != e->data_start) run_begin = i;
        cmsg(c, msg_info, level_detail, "[%d] Rate=%d LV=%d HV=%d Low=%d Hi=%d Root=%d Pan=%d", e->data_start,
             e->v.sample_rate, e->v.low_velocity, e->v.high_velocity, e->v.low_freq, e->v.high_freq,
             e->v.root_freq, e->v.panning);
        // The whole prepared sample is copied first; envelopes, data pointer and filter values are
        // then written over the copy.
        std::memcpy(static_cast<void*>(sp), &e->v, sizeof(sample));
        copy_envelopes(sp, e);

        if (i > 0 && !resampled_at_load(sp)) {
            int j = run_begin;
            // The filter settings must agree as well as the bytes. With antialiasing on, length
            // and rate must also match, because the buffer was filtered in place using those two
            // values.
            for (; j < i; j++) {
                const sf_sample_entry* o = made[j];
                const sample* os = &ip->samples[j];
                // The earlier buffer holds o's bytes and its guard: share
                // only data that lie inside it.
                if (o->data_start == e->data_start && o->cutoff_freq == e->cutoff_freq &&
                    o->resonance == e->resonance && !resampled_at_load(os) && e->data_bytes <= o->data_bytes &&
                    (!lib->antialiasing_allowed ||
                     (os->data_length == sp->data_length && os->sample_rate == sp->sample_rate)))
                    break;
            }
            if (j < i) {
                sp->data = ip->samples[j].data;
                // The buffer belongs to another sample of this instrument; the mark keeps this one
                // from counting as its owner.
                sp->data_owned = 0;
                sp->cutoff_freq = e->cutoff_freq > 0 ? e->cutoff_freq : 0;
                sp->resonance = e->resonance > 0 ? e->resonance : 0;
                cmsg(c, msg_info, level_detail, " * Cached");
                continue;
            }
        }

        cmsg(c, msg_info, level_debug, "Data: %d %d V=%g, envofs: %d %d %d %d %d %d", e->data_start,
             e->data_start + e->data_bytes, sp->volume, sp->envelope_offset[0] >> 22, sp->envelope_offset[1] >> 22,
             sp->envelope_offset[2] >> 22, sp->envelope_offset[3] >> 22, sp->envelope_offset[4] >> 22,
             sp->envelope_offset[5] >> 22);
        // One frame is added for the position after the last one read from the file. The next line
        // enlarges the buffer if data_length reaches further, since antialiasing works over that
        // length.
        uint32_t frames = static_cast<uint32_t>(e->data_bytes / 2) + 1;
        if ((sp->data_length >> FRACTION_BITS) > frames) frames = sp->data_length >> FRACTION_BITS;
        sp->data = read_sample_data(c, sf, e, frames);
        sp->data_owned = 1;
        sp->cutoff_freq = e->cutoff_freq > 0 ? e->cutoff_freq : 0;
        sp->resonance = e->resonance > 0 ? e->resonance : 0;
        if (lib->antialiasing_allowed)
            antialiasing(c, sp->data, static_cast<int32_t>(sp->data_length >> FRACTION_BITS), sp->sample_rate,
                         out_rate);
        // This comes last, so that resampling starts from data that are already filtered.
        if (resampled_at_load(sp)) c->playmidi->pre_resample(c, sp);
    }
    // Just the lookup array is released; the entries it points to belong to the font's pool.
    std::free(made);
    return ip;
}

// Opens the font file on first use and keeps it open for later calls. An order of -1 accepts any
// order. The keynote is part of the hash, so -1 finds entries in the bucket for -1, where melodic
// presets are stored.
instrument* try_load_soundfont(mldn_struct* c, SFInsts* sf, int order, int bank, int preset, int keynote) {
    if (sf->file == nullptr) {
        sf->file = open_file(c, sf->file_name, 1, 2);
        if (sf->file == nullptr) {
            cmsg(c, msg_error, level_essential, "Can't open soundfont file %s", sf->file_name);
            end_soundfont(c, sf);
            return nullptr;
        }
        url_stream* u = sf->file->url;
        // read_sample_data seeks to the start of each sample, so a stream that cannot seek is
        // replaced by a cached one. If no cache can be made, the original stream stays in place.
        if (u->url_seek == nullptr || u->type == url_type_buff) {
            url_stream* cached = url_cache_open(c, u, 1);
            if (cached != nullptr) sf->file->url = cached;
        }
    }
    for (sf_preset_entry* p = sf->preset_hash[sf_preset_hash(bank, preset, keynote)]; p != nullptr; p = p->next) {
        // Different presets can share a hash bucket, so the bank and preset are compared again.
        if (p->bank != bank || p->preset != preset) continue;
        if (keynote != -1 && p->keynote != keynote) continue;
        if (order != -1 && p->order != order) continue;
        // The first matching entry decides: if it has no samples, the result is null and the rest
        // of the chain is not searched.
        if (p->sample_count > 0) return load_from_file(c, sf, p);
        return nullptr;
    }
    return nullptr;
}
