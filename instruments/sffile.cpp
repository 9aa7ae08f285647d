// The SoundFont file parser: chunk walk, headers, zones and generators.
//
// Chunk sizes come from the file and are trusted for nothing: every chunk's
// data are read into a buffer that grows only as far as the file really
// goes, each record is decoded from that buffer with its offsets checked, and
// a sub-chunk that claims more than its list holds ends the walk as a
// truncated file would.
#include "instruments/sffile.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/controls.h"
#include "instruments/instrum.h"
#include "instruments/sf_layer_items.h"

namespace {

// Byte sizes of the records as stored in the file. They serve both as divisor for the record count
// and as stride, and must not be replaced by sizeof: the structs in memory carry extra fields and
// padding.
constexpr int PHDR_SIZE = 38;
constexpr int BAG_SIZE = 4;
constexpr int GEN_SIZE = 4;
constexpr int INST_SIZE = 22;
constexpr int SHDR_SIZE = 46;
constexpr int SBK_SHDR_SIZE = 16;
constexpr int SNAM_SIZE = 20;
// Data are read in pieces of this size, so that a chunk claiming gigabytes
// of a small file costs no more memory than the file holds.
constexpr size_t READ_PIECE = 1u << 20;

const char* file_name(mldn_struct* c) { return c->common->open_file_name; }

// Built from single bytes, so neither the host's byte order nor the alignment of p matters: the
// bytes 34 12 (hex) give 0x1234.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
    // Each byte is widened before its shift; p[3] << 24 as a plain int would run into the sign bit
    // for bytes of 0x80 and above.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Compares exactly four bytes, because chunk ids carry no terminating NUL. That is also why
// messages print them with %4.4s or four %c.
bool id_is(const char* id, const char* want) { return std::memcmp(id, want, 4) == 0; }

// Reads exactly n bytes, or fails at the end of the file.
bool read_exact(mldn_struct* c, tf_handle* fd, void* buf, size_t n) {
    // An empty read succeeds without touching the handle. Otherwise the item size is 1, so
    // tf_read's result is compared as a byte count and a short read fails.
    if (n == 0) return true;
    return tf_read(c, buf, 1, static_cast<int32_t>(n), fd) == static_cast<long>(n);
}

// Reads n bytes into out; false when the file ends first.
bool read_data(mldn_struct* c, tf_handle* fd, uint32_t n, std::vector<uint8_t>& out) {
    // On failure the buffer already includes the piece that could not be filled, so its size says
    // nothing about how much was read and the contents must be dropped.
    out.clear();
    size_t done = 0;
    while (done < n) {
        // A request for 2,500,000 bytes is read as 1,048,576 + 1,048,576 + 402,848. The buffer
        // grows only after the piece before it has really arrived.
        size_t piece = std::min<size_t>(READ_PIECE, n - done);
        out.resize(done + piece);
        // data() is fetched again for each piece, since the resize above may have moved the
        // buffer.
        if (!read_exact(c, fd, out.data() + done, piece)) return false;
        done += piece;
    }
    return true;
}

struct chunk_head {
    char id[4];
    uint32_t size;
};

bool read_chunk_head(mldn_struct* c, tf_handle* fd, chunk_head* ch) {
    uint8_t b[8];
    if (!read_exact(c, fd, b, 8)) return false;
    std::memcpy(ch->id, b, 4);
    ch->size = le32(b + 4);
    return true;
}

// Reads the head of the next sub-chunk of a list with `size` bytes left. A
// sub-chunk that claims more than the list holds is cut to the list, so the
// lists after it are still found where the file says they are.
bool next_sub_chunk(mldn_struct* c, tf_handle* fd, int64_t* size, chunk_head* ch) {
    if (!read_chunk_head(c, fd, ch)) return false;
    // The 8 bytes are the head just read. With 100 bytes left, a chunk claiming 500 is cut to 92
    // and *size ends at 0. With fewer than 8 left, room is 0 and *size goes negative, which ends
    // the callers' "size > 0" loops.
    int64_t room = std::max<int64_t>(*size - 8, 0);
    if (ch->size > room) {
        cmsg(c, msg_warning, level_essential, "%s: *** chunk %4.4s runs past its list, cut to %lld bytes",
             c->common->open_file_name, ch->id, static_cast<long long>(room));
        ch->size = static_cast<uint32_t>(room);
    }
    *size -= static_cast<int64_t>(ch->size) + 8;
    return true;
}

// A 20-byte name field: cut at 19 characters, trailing spaces removed.
void copy_name(char* dst, const uint8_t* src) {
    // The 20th byte of the field is never used; its place goes to the NUL. Trimming starts at
    // strlen, so anything behind an earlier NUL is ignored, and a name made only of spaces becomes
    // empty.
    std::memcpy(dst, src, SF_NAME_LEN - 1);
    dst[SF_NAME_LEN - 1] = '\0';
    for (int i = static_cast<int>(std::strlen(dst)) - 1; i >= 0 && dst[i] == ' '; i--) dst[i] = '\0';
}

// Returns a zeroed array that is released with std::free. The extra byte keeps the request above
// zero when count is 0, as for an empty chunk. T must be plain data, since memset stands in for
// construction.
template <typename T>
T* alloc_array(mldn_struct* c, size_t count) {
    // Sizes are bounded by what was read from the file, not by a fixed cap,
    // so the large allocator serves them; zero-filled for a clean start.
    auto* p = static_cast<T*>(safe_large_malloc(c, count * sizeof(T) + 1));
    std::memset(static_cast<void*>(p), 0, count * sizeof(T) + 1);
    return p;
}

// Resetting the whole record also clears the have_ flags, so one file's tables can't count as
// present for the next. Calling it on an empty table does nothing, as freeing null is allowed.
void free_scratch(sf_scratch_table* t) {
    std::free(t->bags);
    std::free(t->generators);
    *t = sf_scratch_table{};
}

void print_level(mldn_struct* c, const char* id, const char* indent) {
    cmsg(c, msg_info, level_detail, "%s%c%c%c%c:", indent, id[0], id[1], id[2], id[3]);
}

// Besides choosing what is printed, this decides whether process_info reads the text of other INFO
// chunks or just skips it.
bool verbose_enough(mldn_struct* c) {
    return c->controls != nullptr && c->controls->ctl != nullptr && c->controls->ctl->verbosity >= 3;
}

// ---- INFO ----------------------------------------------------------------

int process_info(mldn_struct* c, soundfont_data* sf, tf_handle* fd, int64_t size) {
    // process_list has already consumed the list's type word, so the position recorded is that of
    // the first sub-chunk, and the size leaves those four bytes out.
    sf->info_position = static_cast<int32_t>(tf_tell(c, fd));
    sf->info_size = static_cast<int32_t>(size);
    std::vector<uint8_t> data;
    while (size > 0) {
        chunk_head ch;
        if (!next_sub_chunk(c, fd, &size, &ch)) return -1;
        print_level(c, ch.id, " ");
        if (id_is(ch.id, "ifil")) {
            if (!read_data(c, fd, ch.size, data)) return -1;
            if (ch.size >= 4) {
                // The version steers the later chunks: process_sdta refuses "snam" above 1,
                // read_sample_headers picks the record layout by it, and correct_samples shifts
                // loops only for 1. It therefore has to be known before those lists are read; a
                // chunk under 4 bytes leaves it as it was.
                sf->version = le16(data.data());
                sf->minor_version = le16(data.data() + 2);
                cmsg(c, msg_info, level_detail, "  version %d, minor %d", sf->version, sf->minor_version);
            }
        } else if (id_is(ch.id, "INAM")) {
            if (!read_data(c, fd, ch.size, data)) return -1;
            // A name longer than any sane one is cut; the rest is ignored.
            std::string name(reinterpret_cast<const char*>(data.data()), std::min<size_t>(data.size(), 255));
            // The constructor above copies embedded NULs too; assigning from c_str() ends the name
            // at the first one and drops the padding.
            name = name.c_str();
            // A second INAM replaces the first, so the old copy is released here. The final one
            // belongs to sf until free_soundfont.
            std::free(sf->name);
            sf->name = safe_strdup(c, name.c_str());
            cmsg(c, msg_info, level_detail, "  name %s", sf->name);
        } else if (verbose_enough(c)) {
            // Up to 98 bytes are shown whole; a longer text shows 96 bytes and "...". For 200
            // bytes, 96 are read and 104 skipped, so the handle still ends up behind the chunk.
            uint32_t shown = ch.size > 98 ? 96 : ch.size;
            if (!read_data(c, fd, shown, data)) return -1;
            std::string text(reinterpret_cast<const char*>(data.data()), data.size());
            text = text.c_str();
            if (ch.size > 98) {
                text += "...";
                skip(c, fd, ch.size - shown);
            }
            cmsg(c, msg_info, level_detail, "  %s", text.c_str());
        } else {
            skip(c, fd, ch.size);
        }
    }
    return 0;
}

// ---- sdta ----------------------------------------------------------------

int process_sdta(mldn_struct* c, soundfont_data* sf, tf_handle* fd, int64_t size) {
    std::vector<uint8_t> data;
    while (size > 0) {
        chunk_head ch;
        if (!next_sub_chunk(c, fd, &size, &ch)) return -1;
        print_level(c, ch.id, " ");
        if (id_is(ch.id, "snam")) {
            // Above version 1 the names come with the "shdr" records, so this list is passed over.
            if (sf->version > 1) {
                cmsg(c, msg_warning, level_essential, "%s: *** version 2 has obsolete format??", file_name(c));
                skip(c, fd, ch.size);
                continue;
            }
            int32_t count = static_cast<int32_t>(ch.size / SNAM_SIZE);
            // If a sample array exists already, names are written into it in place, which works
            // only when both chunks describe the same number of samples.
            if (sf->samples != nullptr && sf->sample_count != count) {
                cmsg(c, msg_warning, level_essential, "%s: *** different # of samples ?? (%d : %d)\n", file_name(c),
                     sf->sample_count, count);
                skip(c, fd, ch.size);
                continue;
            }
            if (!read_data(c, fd, ch.size, data)) return -1;
            if (sf->samples == nullptr) {
                sf->sample_count = count;
                // Only the names are filled at this point. read_sample_headers later builds a new
                // array and carries them over.
                sf->samples = alloc_array<sf_sample_header>(c, static_cast<size_t>(count));
            }
            for (int32_t i = 0; i < count; i++) copy_name(sf->samples[i].name, data.data() + i * SNAM_SIZE);
        } else if (id_is(ch.id, "smpl")) {
            // Only the place and length of the sample data are noted. The length is capped because
            // the field is signed, while the skip uses the full chunk size.
            sf->sample_position = static_cast<int32_t>(tf_tell(c, fd));
            sf->sample_size = static_cast<int32_t>(std::min<uint32_t>(ch.size, INT32_MAX));
            skip(c, fd, ch.size);
        } else {
            skip(c, fd, ch.size);
        }
    }
    return 0;
}

// ---- pdta ----------------------------------------------------------------

void read_bags(const std::vector<uint8_t>& data, sf_scratch_table* t, mldn_struct* c) {
    // A repeated chunk replaces the earlier table instead of adding to it.
    std::free(t->bags);
    t->bag_count = static_cast<int32_t>(data.size() / BAG_SIZE);
    t->bags = alloc_array<uint16_t>(c, static_cast<size_t>(t->bag_count));
    // Only the first word of each 4-byte record is kept, the index of the zone's first generator.
    // The second word, the modulator index in SoundFont 2, is not used.
    for (int32_t i = 0; i < t->bag_count; i++) t->bags[i] = le16(data.data() + i * BAG_SIZE);
    // Set even for an empty chunk: generate_layers asks whether the chunk was there, not whether
    // it held anything.
    t->have_bags = 1;
}

void read_gens(const std::vector<uint8_t>& data, sf_scratch_table* t, mldn_struct* c) {
    std::free(t->generators);
    t->generator_count = static_cast<int32_t>(data.size() / GEN_SIZE);
    t->generators = alloc_array<sf_generator>(c, static_cast<size_t>(t->generator_count));
    for (int32_t i = 0; i < t->generator_count; i++) {
        const uint8_t* p = data.data() + i * GEN_SIZE;
        t->generators[i].oper = le16(p);
        // The 16 bits are kept as they are and merely read as signed: 0xFFFF becomes -1, while a
        // key range of 0 to 127, stored as 0x7F00, still splits into its two bytes.
        t->generators[i].amount = static_cast<int16_t>(le16(p + 2));
    }
    t->have_generators = 1;
}

// count must be the layer_count stored with the array. Zones without generators hold a null
// pointer, which std::free accepts.
void free_layers(sf_layer* layers, int32_t count) {
    if (layers == nullptr) return;
    for (int32_t i = 0; i < count; i++) std::free(layers[i].generators);
    std::free(layers);
}

void read_presets(mldn_struct* c, soundfont_data* sf, const std::vector<uint8_t>& data) {
    // A second "phdr" replaces the first. While parsing, layers are still null, because
    // generate_layers runs only after the last list.
    if (sf->presets != nullptr) {
        for (int32_t i = 0; i < sf->preset_count; i++) free_layers(sf->presets[i].layers, sf->presets[i].layer_count);
        std::free(sf->presets);
    }
    sf->preset_count = static_cast<int32_t>(data.size() / PHDR_SIZE);
    sf->presets = alloc_array<sf_preset_header>(c, static_cast<size_t>(sf->preset_count));
    for (int32_t i = 0; i < sf->preset_count; i++) {
        const uint8_t* p = data.data() + i * PHDR_SIZE;
        sf_preset_header* h = &sf->presets[i];
        copy_name(h->name, p);
        // The name takes bytes 0 to 19, followed by three 16-bit fields; the other 12 bytes of the
        // record are not read.
        h->preset = le16(p + 20);
        h->bank = le16(p + 22);
        h->zone_index = le16(p + 24);
        // progbase is added for the message only; the stored preset number stays as in the file.
        cmsg(c, msg_info, level_detail, "  Preset %d (%s) index=%d bank=%d preset=%d", i, h->name, h->zone_index,
             h->bank, h->preset + c->instrum->progbase);
    }
}

void read_instruments(mldn_struct* c, soundfont_data* sf, const std::vector<uint8_t>& data) {
    if (sf->instruments != nullptr) {
        for (int32_t i = 0; i < sf->instrument_count; i++)
            free_layers(sf->instruments[i].layers, sf->instruments[i].layer_count);
        std::free(sf->instruments);
    }
    sf->instrument_count = static_cast<int32_t>(data.size() / INST_SIZE);
    sf->instruments = alloc_array<sf_instrument_header>(c, static_cast<size_t>(sf->instrument_count));
    for (int32_t i = 0; i < sf->instrument_count; i++) {
        const uint8_t* p = data.data() + i * INST_SIZE;
        sf_instrument_header* h = &sf->instruments[i];
        copy_name(h->name, p);
        h->zone_index = le16(p + 20);
        cmsg(c, msg_info, level_detail, "  InstHdr %d (%s) bagNdx=%d", i, h->name, h->zone_index);
    }
}

void read_sample_headers(mldn_struct* c, soundfont_data* sf, const std::vector<uint8_t>& data) {
    // From version 2 on a record is complete in itself, name included, so whatever array existed
    // is discarded.
    if (sf->version > 1) {
        std::free(sf->samples);
        sf->sample_count = static_cast<int32_t>(data.size() / SHDR_SIZE);
        sf->samples = alloc_array<sf_sample_header>(c, static_cast<size_t>(sf->sample_count));
        for (int32_t i = 0; i < sf->sample_count; i++) {
            const uint8_t* p = data.data() + i * SHDR_SIZE;
            sf_sample_header* h = &sf->samples[i];
            copy_name(h->name, p);
            h->start = le32(p + 20);
            h->end = le32(p + 24);
            h->loop_start = le32(p + 28);
            h->loop_end = le32(p + 32);
            h->sample_rate = le32(p + 36);
            h->original_key = p[40];
            // Stored as one signed byte: 0xFB is a correction of -5.
            h->pitch_correction = static_cast<int8_t>(p[41]);
            h->sample_link = le16(p + 42);
            h->sample_type = le16(p + 44);
        }
        return;
    }
    // SBK: the names came from "snam", if it was there. When the two counts
    // differ the array follows this chunk; names beyond "snam" stay empty.
    int32_t count = static_cast<int32_t>(data.size() / SBK_SHDR_SIZE);
    // The new array is filled with the old names before the old one is freed, so both exist for a
    // moment.
    auto* samples = alloc_array<sf_sample_header>(c, static_cast<size_t>(count));
    if (sf->samples != nullptr) {
        for (int32_t i = 0; i < count && i < sf->sample_count; i++)
            std::memcpy(samples[i].name, sf->samples[i].name, SF_NAME_LEN);
        std::free(sf->samples);
    }
    sf->samples = samples;
    sf->sample_count = count;
    // Samples count as ROM until the first one that starts at 0, and none after it do. Starts of
    // 4096, 8192, 0 and 3000 mark the first two as ROM and the other two as plain mono.
    bool in_rom = true;
    for (int32_t i = 0; i < count; i++) {
        const uint8_t* p = data.data() + i * SBK_SHDR_SIZE;
        sf_sample_header* h = &sf->samples[i];
        h->start = le32(p);
        h->end = le32(p + 4);
        h->loop_start = le32(p + 8);
        h->loop_end = le32(p + 12);
        // The 16-byte record holds nothing but four positions, so the remaining fields get fixed
        // values.
        h->sample_rate = 44100;
        h->original_key = 60;
        h->pitch_correction = 0;
        h->sample_link = 0;
        if (h->start == 0) in_rom = false;
        h->sample_type = in_rom ? (SF_SAMPLE_ROM | SF_SAMPLE_MONO) : SF_SAMPLE_MONO;
    }
}

int process_pdta(mldn_struct* c, soundfont_data* sf, tf_handle* fd, int64_t size) {
    sffile_module* m = c->sffile;
    // One buffer serves all sub-chunks in turn, so each reader must copy what it needs and keep no
    // pointer into it.
    std::vector<uint8_t> data;
    while (size > 0) {
        chunk_head ch;
        if (!next_sub_chunk(c, fd, &size, &ch)) return -1;
        print_level(c, ch.id, " ");
        // The sub-chunks may come in any order, since headers, bags and generators are only joined
        // later by generate_layers. Ids outside this set are skipped without being read into
        // memory.
        bool known = id_is(ch.id, "phdr") || id_is(ch.id, "pbag") || id_is(ch.id, "pgen") || id_is(ch.id, "inst") ||
                     id_is(ch.id, "ibag") || id_is(ch.id, "igen") || id_is(ch.id, "shdr");
        if (!known) {
            skip(c, fd, ch.size);
            continue;
        }
        if (!read_data(c, fd, ch.size, data)) return -1;
        if (id_is(ch.id, "phdr")) {
            read_presets(c, sf, data);
        } else if (id_is(ch.id, "inst")) {
            read_instruments(c, sf, data);
        } else if (id_is(ch.id, "pbag")) {
            read_bags(data, &m->preset_table, c);
        } else if (id_is(ch.id, "ibag")) {
            read_bags(data, &m->instrument_table, c);
        } else if (id_is(ch.id, "pgen")) {
            read_gens(data, &m->preset_table, c);
        } else if (id_is(ch.id, "igen")) {
            read_gens(data, &m->instrument_table, c);
        } else {
            read_sample_headers(c, sf, data);
        }
    }
    return 0;
}

int process_list(mldn_struct* c, soundfont_data* sf, tf_handle* fd, uint32_t size) {
    char type[4];
    // The type word is part of the list's size, so a list under 4 bytes can't be valid. The -1
    // makes load_soundfont stop the walk and mark the font truncated.
    if (size < 4 || !read_exact(c, fd, type, 4)) return -1;
    cmsg(c, msg_info, level_detail, "%c%c%c%c:", type[0], type[1], type[2], type[3]);
    int64_t rest = static_cast<int64_t>(size) - 4;
    if (id_is(type, "INFO")) return process_info(c, sf, fd, rest);
    if (id_is(type, "sdta")) return process_sdta(c, sf, fd, rest);
    if (id_is(type, "pdta")) return process_pdta(c, sf, fd, rest);
    cmsg(c, msg_warning, level_essential, "%s: *** illegal id in level 1: %4.4s", file_name(c), type);
    skip(c, fd, static_cast<size_t>(rest));
    // An unknown list is not a failure: it has been skipped, and the walk goes on with the next
    // one.
    return 0;
}

// Copies the zones [zone_index, next zone_index) of one header out of the
// scratch tables. Ranges the tables do not hold leave the header (or its
// remaining zones) without generators.
void build_layers(mldn_struct* c, const sf_scratch_table* t, uint16_t zone_index, uint16_t next_index,
                  int32_t* layer_count, sf_layer** layers) {
    *layer_count = 0;
    *layers = nullptr;
    // Indices 5 and 8 mean zones 5, 6 and 7, so n is 3. Bag 8 is needed as well, to end zone 7, so
    // the table must hold at least 9 bags. The subtraction is signed so that indices running
    // backwards show up as negative.
    int32_t n = static_cast<int32_t>(next_index) - static_cast<int32_t>(zone_index);
    if (n == 0) return;
    // Each zone needs the bag after it for its generator count.
    if (n < 0 || static_cast<int64_t>(zone_index) + n >= t->bag_count) {
        cmsg(c, msg_warning, level_essential, "%s: illegal layer numbers %d", file_name(c), n);
        return;
    }
    *layer_count = n;
    *layers = alloc_array<sf_layer>(c, static_cast<size_t>(n));
    for (int32_t j = 0; j < n; j++) {
        int32_t z = zone_index + j;
        // Neighbouring bags of 10 and 14 give this zone the 4 generators 10 to 13.
        int32_t first = t->bags[z];
        int32_t gens = static_cast<int32_t>(t->bags[z + 1]) - first;
        if (gens < 0 || first + gens > t->generator_count) {
            cmsg(c, msg_warning, level_essential, "%s: illegal list numbers %d", file_name(c), gens);
            return;  // this zone and the ones after it stay empty
        }
        sf_layer* l = &(*layers)[j];
        // layer_count already covers all n zones. An early return above is therefore sound only
        // because the array was zeroed: the zones left over have a count of 0 and a null pointer.
        l->generator_count = gens;
        if (gens > 0) {
            l->generators = alloc_array<sf_generator>(c, static_cast<size_t>(gens));
            // The generators are copied, not pointed to, because load_soundfont frees the scratch
            // tables as soon as the layers are built.
            std::memcpy(l->generators, t->generators + first, static_cast<size_t>(gens) * sizeof(sf_generator));
        }
    }
}

void generate_layers(mldn_struct* c, soundfont_data* sf) {
    sffile_module* m = c->sffile;
    const sf_scratch_table* pt = &m->preset_table;
    const sf_scratch_table* it = &m->instrument_table;
    // Without all four tables no zone can be resolved. The headers then keep their names and
    // numbers but have no layers.
    if (!pt->have_bags || !pt->have_generators || !it->have_bags || !it->have_generators) {
        cmsg(c, msg_warning, level_essential, "%s: *** illegal bags / gens", file_name(c));
        return;
    }
    // Each header's range ends where the next one's begins, so the last record, the terminal one
    // in SoundFont 2, only supplies an end index and gets no layers itself. The same holds for the
    // instruments below.
    for (int32_t i = 0; i + 1 < sf->preset_count; i++) {
        sf_preset_header* h = &sf->presets[i];
        build_layers(c, pt, h->zone_index, sf->presets[i + 1].zone_index, &h->layer_count, &h->layers);
    }
    for (int32_t i = 0; i + 1 < sf->instrument_count; i++) {
        sf_instrument_header* h = &sf->instruments[i];
        build_layers(c, it, h->zone_index, sf->instruments[i + 1].zone_index, &h->layer_count, &h->layers);
    }
}

// ---- SBK conversions ------------------------------------------------------

int sbk_cutoff(int, int v) { return v == 127 ? 14400 : v * 59 + 4366; }
int sbk_filterQ(int, int v) { return v * 3 / 2; }
int sbk_tenpct(int, int v) { return v * 1000 / 256; }
// Maps 0..127 onto -500..500: 0 gives -500, 127 gives 500, and 64 gives 3 after integer division.
int sbk_panpos(int, int v) { return v * 1000 / 127 - 500; }
// The logarithmic conversions take a negative amount (no real SBK bank has
// one) as 0: its logarithm has no value to convert.
int sbk_atten(int, int v) {
    if (v <= 0) return 1000;
    // 127 is full level and gives 0; smaller amounts give more attenuation, for example 64 gives
    // 595.
    return static_cast<int>(std::log10(v / 127.0) * -200.0 * 10.0);
}
// The amount acts as a flag: any value but 0 gives 50.
int sbk_scale(int, int v) { return v ? 50 : 100; }
int sbk_time(int, int v) {
    // Milliseconds become timecents, 1200 for each doubling: 1000 gives 0 and 2000 gives 1200.
    // Amounts below 1 are raised to 1 because the logarithm needs a positive value.
    if (v < 1) v = 1;
    return static_cast<int>(std::log(v / 1000.0) / std::log(2.0) * 1200.0);
}
int sbk_tm_key(int, int v) { return static_cast<int>(v * 5.55); }
int sbk_freq(int oper, int v) {
    // An amount without a logarithm gets a fixed result, which depends on the generator. Otherwise
    // the result rises by 1200 per doubling, starting from -7925 for an amount of 1.
    if (v <= 0) return oper == SF_freqLfo1 ? -725 : -15600;
    return static_cast<int>(std::log10(static_cast<double>(v)) * 1200.0 / std::log10(2.0) - 7925.0);
}
// Adding 1 before halving rounds positive amounts instead of cutting them: 64 gives 1200, then
// 1201 / 2 = 600.
int sbk_pshift(int, int v) { return ((v * 1200 / 64) + 1) / 2; }
int sbk_cshift(int oper, int v) { return oper == SF_lfo1ToFilterFc ? v * 3600 / 64 : v * 7200 / 64; }
int sbk_tremolo(int, int v) { return v * 120 / 64; }
// Falls evenly from 1000 at 0 through 500 at 48; from 96 on it stays at 0 instead of turning
// negative.
int sbk_modsust(int, int v) { return v > 95 ? 0 : (96 - v) * 1000 / 96; }
// 0 gives 1000 and 95 gives 2. At 96 the formula would drop below zero (2000 - 2016), hence the
// cut at 95.
int sbk_volsust(int, int v) { return v > 95 ? 0 : (2000 - v * 21) / 2; }

using sbk_convertor = int (*)(int oper, int amount);
// Indexed by the item type from sf_layer_items.h, so the order must follow the T_ constants there.
// A null entry means the amount is used unchanged; a type added without an entry at the end of the
// table would silently get the same treatment.
constexpr sbk_convertor sbk_convertors[T_EOT] = {
    nullptr,     nullptr,    nullptr,    nullptr,     nullptr,    sbk_cutoff,  sbk_filterQ,
    sbk_tenpct,  sbk_panpos, sbk_atten,  sbk_scale,   sbk_time,   sbk_tm_key,  sbk_freq,
    sbk_pshift,  sbk_cshift, sbk_tremolo, sbk_modsust, sbk_volsust,
};

// These stand behind the function pointers set in new_sffile, so a call through the module and a
// direct call run the same code.
int mx_load_soundfont(mldn_struct* c, soundfont_data* sf, tf_handle* fd) { return load_soundfont(c, sf, fd); }
void mx_free_soundfont(mldn_struct* c, soundfont_data* sf) { free_soundfont(c, sf); }
void mx_correct_samples(mldn_struct* c, soundfont_data* sf) { correct_samples(c, sf); }

}  // namespace

int sbk_to_sf2(int oper, int amount) {
    // Checked before the lookup, since oper is the index into layer_items. A generator outside the
    // table keeps its amount.
    if (oper < 0 || oper >= SF_GENERATOR_COUNT) return amount;
    int type = layer_items[oper].type;
    if (type >= T_EOT) {
        std::fprintf(stderr, "illegal gen item type %d\n", type);
        return amount;
    }
    if (sbk_convertors[type] == nullptr) return amount;
    return sbk_convertors[type](oper, amount);
}

int load_soundfont(mldn_struct* c, soundfont_data* sf, tf_handle* fd) {
    sffile_module* m = c->sffile;
    // The pointers are overwritten, not freed: a record that was loaded before must go through
    // free_soundfont first, or its arrays are lost.
    sf->name = nullptr;
    sf->version = sf->minor_version = 0;
    sf->presets = nullptr;
    sf->preset_count = 0;
    sf->samples = nullptr;
    sf->sample_count = 0;
    sf->instruments = nullptr;
    sf->instrument_count = 0;
    sf->sample_position = sf->sample_size = 0;
    sf->info_position = sf->info_size = 0;
    sf->truncated = 0;
    // The scratch tables live in the context's module, not in sf, so only one load per context can
    // be under way at a time.
    free_scratch(&m->preset_table);
    free_scratch(&m->instrument_table);

    chunk_head ch;
    if (!read_chunk_head(c, fd, &ch) || !id_is(ch.id, "RIFF")) {
        cmsg(c, msg_error, level_essential, "%s: *** not a RIFF file", file_name(c));
        return -1;
    }
    // Kept aside because ch is reused for every chunk that follows.
    const uint32_t riff_size = ch.size;
    char form[4];
    if (!read_exact(c, fd, form, 4) || !id_is(form, "sfbk")) {
        cmsg(c, msg_error, level_essential, "%s: *** not a SoundFont file", file_name(c));
        return -1;
    }
    // What the RIFF chunk still holds by its size: a file that ends first is
    // truncated (a whole list may be missing without any read failing).
    int64_t riff_left = static_cast<int64_t>(riff_size) - 4;
    while (read_chunk_head(c, fd, &ch)) {
        // Counted by claimed size, before the contents are read. A RIFF size of 1000 leaves 996
        // after the form word; lists of 200 and 300 bytes take 208 and 308, and if the file ends
        // there, 480 remain and the font is marked truncated.
        riff_left -= 8 + static_cast<int64_t>(ch.size);
        if (!id_is(ch.id, "LIST")) {
            cmsg(c, msg_warning, level_essential, "%s: *** illegal id in level 0: %4.4s %4d", file_name(c), ch.id,
                 static_cast<int>(ch.size));
            skip(c, fd, ch.size);
            continue;
        }
        if (process_list(c, sf, fd, ch.size) != 0) {
            sf->truncated = 1;
            // After a failed read the handle is no longer at a chunk boundary, so no further head
            // can be looked for. What was read so far still goes through generate_layers.
            break;
        }
    }
    if (riff_left > 0) sf->truncated = 1;
    // Has to wait until all lists are read, and must come before the scratch tables are freed.
    generate_layers(c, sf);
    free_scratch(&m->preset_table);
    free_scratch(&m->instrument_table);
    return 0;
}

void free_soundfont(mldn_struct*, soundfont_data* sf) {
    if (sf->presets != nullptr) {
        // The nested arrays can be reached only through the counts, so these must still be intact
        // here; they are cleared at the very end.
        for (int32_t i = 0; i < sf->preset_count; i++) free_layers(sf->presets[i].layers, sf->presets[i].layer_count);
        std::free(sf->presets);
        sf->presets = nullptr;
    }
    if (sf->instruments != nullptr) {
        for (int32_t i = 0; i < sf->instrument_count; i++)
            free_layers(sf->instruments[i].layers, sf->instruments[i].layer_count);
        std::free(sf->instruments);
        sf->instruments = nullptr;
    }
    std::free(sf->samples);
    sf->samples = nullptr;
    std::free(sf->name);
    sf->name = nullptr;
    // With the pointers null and the counts 0, the record is empty and may be freed again or
    // loaded anew.
    sf->preset_count = sf->instrument_count = sf->sample_count = 0;
}

void correct_samples(mldn_struct*, soundfont_data* sf) {
    // Run this once per load: the version 1 shift below is added to the stored loop points, so a
    // second pass would move them again.
    int64_t prev_end = 0;
    for (int32_t i = 0; i < sf->sample_count; i++) {
        sf_sample_header* s = &sf->samples[i];
        bool last = i + 1 == sf->sample_count;
        if (sf->version == 1) {
            s->loop_start += 1;
            s->loop_end += 2;
        }
        if (s->sample_type & SF_SAMPLE_ROM) {
            // ROM samples have no data in the file, so there is nothing to read.
            s->size = 0;
        } else if (s->start < prev_end && s->start != 0) {
            s->size = 0;  // overlaps the sample before
        } else {
            int64_t sz = -1;
            // Normally a sample reaches up to the start of the next, gap included: starts of 1000
            // and 5046 give 4046. For the last sample, or when the next one starts earlier, the
            // end plus 48 is used: 1000 to 5000 gives 4048.
            if (!last) sz = static_cast<int64_t>(sf->samples[i + 1].start) - s->start;
            if (sz < 0) sz = static_cast<int64_t>(s->end) - s->start + 48;
            s->size = static_cast<int32_t>(sz);
        }
        prev_end = s->end;
        if (last) {
            s->loop_shot = 48;
        } else {
            // An end of 5000 with the next start at 5046 gives 46. A next start of 4990 wraps to a
            // huge unsigned value and is capped at 48.
            uint32_t shot = sf->samples[i + 1].start - s->end;  // a negative gap counts as large
            s->loop_shot = shot > 48 ? 48 : static_cast<int32_t>(shot);
        }
    }
}

sffile_module* new_sffile(mldn_struct* c) {
    auto* m = static_cast<sffile_module*>(safe_malloc(c, sizeof(sffile_module)));
    *m = sffile_module{};
    // The assignment above must come first: the memory is raw, and the first load frees the
    // scratch pointers, which have to be null by then.
    m->load_soundfont = mx_load_soundfont;
    m->free_soundfont = mx_free_soundfont;
    m->correct_samples = mx_correct_samples;
    return m;
}

// Frees the module and its scratch tables only; fonts loaded through it belong to their holders
// and need free_soundfont.
void destroy_sffile(mldn_struct*, sffile_module* m) {
    if (m == nullptr) return;
    free_scratch(&m->preset_table);
    free_scratch(&m->instrument_table);
    std::free(m);
}
