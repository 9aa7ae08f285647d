// Modules stored in the module record's own form: UN04 and UN05 (little-
// endian, instruments with their samples), UN06 and APUN (big-endian,
// samples and instruments apart, with sustain loops, new-note actions and
// three envelopes). The patterns are UNI tracks already; older versions
// number some opcodes differently, and every track is checked and
// renumbered before it is kept.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/common.h"
#include "tracker/mloader.h"

namespace {

// Loads modules whose tracks are UNI opcodes already, so the work lies in the differences between
// versions. UNI_Load takes the version from the id and keeps it in the work record, where the
// helpers look it up for byte order, flag bits and opcode numbers; it has to be set before they
// run. Versions 4 and 5 store samples inside their instruments, so these are gathered in a
// temporary array and moved to the module once their number is known. Later versions read samples
// first, then instruments straight into the module. Pattern tables and tracks come last for both.
constexpr int UNI_ENVPOINTS_5 = 12;

// Holds the fields of both header layouts. What a version does not store stays 0, because UNI_Load
// clears the record first; positions and panning are filled for versions 4 and 5 alone.
struct uni_header {
    char id[4];
    uint8_t numchn;
    uint16_t numpos;
    uint16_t reppos;
    uint16_t numpat;
    uint16_t numtrk;
    uint16_t numins;
    uint16_t numsmp;
    uint8_t initspeed;
    uint8_t inittempo;
    uint8_t initvolume;
    uint16_t flags;
    uint8_t numvoices;
    uint8_t positions[256];
    uint8_t panning[32];
};

// A UN04/UN05 sample header, kept until the instruments are all read.
struct uni_smp05 {
    uint16_t c2spd;
    // Semitones added to the played note when loadsmp5 builds the instruments' note tables.
    int8_t transpose;
    uint8_t volume;
    uint8_t panning;
    uint32_t length;
    uint32_t loopstart;
    uint32_t loopend;
    uint16_t flags;
    // Owned by this record until loadsmp5 hands it to the module and puts null here.
    char* samplename;
    // The file gives these once for an instrument; loadinstr5 copies them to each of its samples.
    uint8_t vibtype, vibsweep, vibdepth, vibrate;
};

// What one load of this format works on (the context's loader record).
struct uni_work {
    // 4, 5 or 6 for the UN0x ids, and the version word, from 0x0101 on, for APUN. Comparisons by
    // size therefore put UN06 below every APUN version.
    uint16_t universion;
    uni_header mh;
    // The UN04/UN05 samples, read with their instruments.
    uni_smp05* wh;
    // Entries in use and entries allocated; the array grows by 64 at a time.
    uint32_t wh_count, wh_room;
};

bool big_endian(const uni_work* w) { return w->universion >= 6; }

uint16_t read_word(mldn_struct* c, ml_load_context* lc) {
    return big_endian(ml_work<uni_work>(lc)) ? ml_read_be_u16(c, lc) : ml_read_le_u16(c, lc);
}

// Frees the names still held as well as the array, then clears the fields, so that a second call,
// as from UNI_Cleanup after a failed load, frees nothing twice.
void free_wh(uni_work* w) {
    for (uint32_t u = 0; u < w->wh_count; u++) std::free(w->wh[u].samplename);
    std::free(w->wh);
    w->wh = nullptr;
    w->wh_count = w->wh_room = 0;
}

// A string: a little-endian length, then that many bytes; none for 0.
char* readstring(mldn_struct* c, ml_load_context* lc) {
    uint16_t len = ml_read_le_u16(c, lc);
    if (len == 0) return nullptr;
    // Only what the file holds is allocated.
    long left = ml_bytes_left(c, lc, len);
    // With a length of 10 and 4 bytes left, four characters and a terminator are kept, in five
    // bytes.
    size_t have = static_cast<size_t>(std::min<long>(len, left));
    char* s = static_cast<char*>(ml_malloc(c, lc, have + 1));
    if (s == nullptr) {
        // The string is lost, but the position still moves past it, so that the next field is read
        // from its proper place.
        ml_seek(c, lc, len, SEEK_CUR);
        return nullptr;
    }
    ml_read_block(c, lc, s, static_cast<int>(have));
    // The read beyond the data lets the caller's ml_eof test notice the cut string, which the
    // shortened block read alone would not show.
    if (have < len) ml_read_u8(c, lc);  // marks the end of the data
    s[have] = '\0';
    return s;
}

// The current number of a track opcode of this file's version; 0 for one
// that the version does not have.
uint8_t renumber(const uni_work* w, uint8_t o) {
    if (o == 0) return 0;
    if (w->universion <= 5) {
        // Numbers up to 24 mean the same in every version; the five after them have moved and are
        // mapped by name.
        if (o <= 24) return o;
        switch (o) {
            case 25: return op_s3m_tempo;
            case 26: return op_xm_volslide;
            case 27: return op_xm_global_volume;
            case 28: return op_xm_global_volslide;
            case 29: return op_xm_panslide;
            default: return 0;
        }
    }
    if (w->universion <= 0x0101) {
        if (o <= 48) return o;
        // Current numbers 49 and 53 have no counterpart in these versions, so later ones move up
        // by one or two: 49 becomes 50, 51 becomes 52, and 52 becomes 54. The sum is an int, so a
        // byte of 255 does not wrap round to a valid opcode.
        int n = o + 1;
        if (n > 52) n++;
        return n < op_last ? static_cast<uint8_t>(n) : 0;
    }
    // This version lacks only the current number 49, so a single step up is enough.
    if (w->universion == 0x0102) {
        if (o <= 48) return o;
        return o + 1 < op_last ? static_cast<uint8_t>(o + 1) : 0;
    }
    return o < op_last ? o : 0;
}

// Checks a track's rows and renumbers its opcodes in place: 1 when every
// row group has a length, its opcodes and operands fill it exactly, and the
// walk ends at a zero byte inside the track.
int check_track(const uni_work* w, uint8_t* t, size_t len) {
    size_t pos = 0;
    for (;;) {
        if (pos >= len) return 0;
        uint8_t h = t[pos];
        if (h == 0) return 1;
        // A group of length 0 would never move the walk on.
        if ((h & 0x1F) == 0) return 0;
        // The low five bits give the group's length with this header byte counted in. For a length
        // of 5, four bytes remain; an opcode with two operands takes three of them and leaves room
        // for one without operands.
        int left = (h & 0x1F) - 1;
        size_t p = pos + 1;
        while (left > 0) {
            if (p >= len) return 0;
            uint8_t o = renumber(w, t[p]);
            if (o == 0) return 0;
            // A track that fails further on is left partly renumbered, which does no harm, as
            // readtrack frees it.
            t[p] = o;
            // The operand table goes by current numbers, so the opcode has to be renumbered before
            // this lookup.
            int n = 1 + unioperands[o];
            // Operands may not reach into the next group. Those that run past the track's end are
            // caught at the top of the outer loop, where pos is then beyond len.
            if (n > left) return 0;
            p += static_cast<size_t>(n);
            left -= n;
        }
        pos += h & 0x1F;
    }
}

// Gives a track the caller owns, or null when it is empty, cut short, malformed or cannot be
// allocated. UNI_Load fails the module on any of these.
uint8_t* readtrack(mldn_struct* c, ml_load_context* lc) {
    uint16_t len = read_word(c, lc);
    if (len == 0) return nullptr;
    // Tested before the allocation, so a length the file cannot fill costs no memory.
    if (static_cast<long>(len) > ml_bytes_left(c, lc, len)) return nullptr;
    auto* t = static_cast<uint8_t*>(ml_malloc(c, lc, len));
    if (t == nullptr) return nullptr;
    ml_read_u8s(c, lc, t, len);
    if (!check_track(ml_work<uni_work>(lc), t, len)) {
        std::free(t);
        return nullptr;
    }
    return t;
}

// Sample flag bits of the file, by version, in the order of the record's
// flags they stand for.
struct flag_map {
    uint16_t file_bit;
    uint16_t flag;
};

const flag_map flags_v5[] = {
    {0x01, smpf_16bit}, {0x02, smpf_signed}, {0x04, smpf_delta},   {0x08, smpf_big_endian},
    {0x10, smpf_loop},  {0x20, smpf_bidi},   {0x40, smpf_sustain}, {0x80, smpf_reverse},
};
const flag_map flags_v6[] = {
    {0x001, smpf_16bit},   {0x002, smpf_signed}, {0x004, smpf_stereo},  {0x008, smpf_delta},
    {0x010, smpf_big_endian}, {0x020, smpf_loop}, {0x040, smpf_bidi},   {0x080, smpf_sustain},
    {0x100, smpf_reverse}, {0x200, smpf_own_pan}, {0x400, smpf_ust_loop},
};
const flag_map flags_apun[] = {
    {0x001, smpf_16bit},   {0x002, smpf_signed},  {0x004, smpf_stereo},  {0x008, smpf_big_endian},
    {0x010, smpf_delta},   {0x020, smpf_it_packed}, {0x040, smpf_loop},  {0x080, smpf_bidi},
    {0x100, smpf_reverse}, {0x200, smpf_sustain}, {0x400, smpf_own_pan}, {0x800, smpf_ust_loop},
};

// Bits without an entry in the table are dropped. The table's length is part of its type, so each
// version's table can have its own size.
template <size_t N>
uint16_t map_flags(uint16_t in, const flag_map (&table)[N]) {
    uint16_t out = 0;
    for (const flag_map& m : table)
        if (in & m.file_bit) out |= m.flag;
    return out;
}

// The same bits differ between versions: 0x0021 is 16-bit and bidirectional up to version 5,
// 16-bit and looped up to 0x0101, and 16-bit and IT-packed after that.
uint16_t sample_flags(const uni_work* w, uint16_t in) {
    if (w->universion <= 5) return map_flags(in, flags_v5);
    if (w->universion <= 0x0101) return map_flags(in, flags_v6);
    return map_flags(in, flags_apun);
}

void read_envelope5(mldn_struct* c, ml_load_context* lc, uni_envelope& e) {
    e.flags = ml_read_u8(c, lc);
    e.point_count = ml_read_u8(c, lc);
    // The file has a single sustain point here, which becomes a range that begins and ends on it.
    e.sustain_begin = e.sustain_end = ml_read_u8(c, lc);
    e.loop_begin = ml_read_u8(c, lc);
    e.loop_end = ml_read_u8(c, lc);
    // Twelve points are stored whatever the point count says, so all are read to stay in step.
    for (int u = 0; u < UNI_ENVPOINTS_5; u++) {
        e.points[u].pos = ml_read_le_s16(c, lc);
        e.points[u].val = ml_read_le_s16(c, lc);
    }
}

// Reads each instrument together with the samples that follow it, collects those samples in the
// work record and sets the module's sample count. Samples are numbered through all instruments in
// file order. Each failure on the way empties the collection again.
int loadinstr5(mldn_struct* c, ml_load_context* lc) {
    auto* w = ml_work<uni_work>(lc);
    uint32_t total = 0;
    free_wh(w);
    for (int t = 0; t < lc->module.instrument_count; t++) {
        ml_reading(lc, mlpart_instrument, t, lc->module.instrument_count);
        uni_instrument& i = lc->module.instruments[t];
        uint8_t numsmp = ml_read_u8(c, lc);
        // The file maps 96 notes; the rest keep 0xFFFF, which loadsmp5 takes as no sample.
        for (uint16_t& n : i.sample_number) n = 0xFFFF;
        // File numbers count from the instrument's own first sample. If the instruments before it
        // held 3 samples, a stored 1 becomes 4.
        for (int u = 0; u < 96; u++) i.sample_number[u] = static_cast<uint16_t>(total + ml_read_u8(c, lc));
        read_envelope5(c, lc, i.volume_envelope);
        read_envelope5(c, lc, i.panning_envelope);
        uint8_t vibtype = ml_read_u8(c, lc);
        uint8_t vibsweep = ml_read_u8(c, lc);
        uint8_t vibdepth = ml_read_u8(c, lc);
        uint8_t vibrate = ml_read_u8(c, lc);
        i.fadeout = ml_read_le_u16(c, lc);
        i.instrument_name = readstring(c, lc);

        for (int u = 0; u < numsmp; u++, total++) {
            // The module counts its samples in 16 bits.
            if (total >= 0xFFFF) {
                free_wh(w);
                lc->error = mlerr_sample_info;
                return 0;
            }
            uni_smp05 s{};
            s.c2spd = ml_read_le_u16(c, lc);
            s.transpose = ml_read_s8(c, lc);
            s.volume = ml_read_u8(c, lc);
            s.panning = ml_read_u8(c, lc);
            s.length = ml_read_le_u32(c, lc);
            s.loopstart = ml_read_le_u32(c, lc);
            s.loopend = ml_read_le_u32(c, lc);
            s.flags = ml_read_le_u16(c, lc);
            s.samplename = readstring(c, lc);
            s.vibtype = vibtype;
            s.vibsweep = vibsweep;
            s.vibdepth = vibdepth;
            s.vibrate = vibrate;
            if (w->wh_count == w->wh_room) {
                // A failed realloc leaves the old block as it was, so free_wh can still release
                // it. The name just read is not in the array yet and needs its own free.
                auto* grown = static_cast<uni_smp05*>(std::realloc(w->wh, (w->wh_room + 64) * sizeof(uni_smp05)));
                if (grown == nullptr) {
                    std::free(s.samplename);
                    free_wh(w);
                    lc->error = mlerr_no_memory;
                    return 0;
                }
                w->wh = grown;
                w->wh_room += 64;
            }
            // Stored before the test for the end of the data, so that free_wh also releases this
            // sample's name when the test fails.
            w->wh[w->wh_count++] = s;
            if (ml_eof(c, lc)) {
                free_wh(w);
                lc->error = mlerr_sample_info;
                return 0;
            }
        }
    }
    if (total == 0) {
        free_wh(w);
        lc->error = mlerr_sample_info;
        return 0;
    }
    lc->module.sample_count = static_cast<uint16_t>(total);
    return 1;
}

// Moves the collected samples into the module, then works out each instrument's note table, which
// needs the transposes. It must run after loadinstr5 has set the sample count and AllocSamples has
// made the records.
int loadsmp5(mldn_struct* c, ml_load_context* lc) {
    auto* w = ml_work<uni_work>(lc);
    for (int u = 0; u < lc->module.sample_count; u++) {
        uni_smp05& s = w->wh[u];
        uni_sample& d = lc->module.samples[u];
        d.sample_name = s.samplename;
        // The module owns the name now; without this, free_wh below would free it as well.
        s.samplename = nullptr;
        d.length = s.length;
        d.loop_start = s.loopstart;
        d.loop_end = s.loopend;
        d.volume = s.volume;
        d.speed = s.c2spd;
        d.panning = s.panning;
        d.vibrato_type = s.vibtype;
        d.vibrato_sweep = s.vibsweep;
        d.vibrato_depth = s.vibdepth;
        d.vibrato_rate = s.vibrate;
        d.flags = sample_flags(w, s.flags);
    }
    for (int t = 0; t < lc->module.instrument_count; t++) {
        termination_point(c);
        uni_instrument& i = lc->module.instruments[t];
        for (int u = 0; u < INSTRUMENT_NOTES; u++) {
            uint16_t smp = i.sample_number[u];
            // The comparison keeps the index inside the array, for the 0xFFFF of unmapped notes
            // and for numbers beyond the last sample. A transpose of -12 turns note 60 into 48.
            i.sample_note[u] = smp < lc->module.sample_count ? static_cast<uint8_t>(u + w->wh[smp].transpose) : 255;
        }
    }
    free_wh(w);
    return 1;
}

// A UN04/UN05 module whose every instrument is one sample played as it is
// becomes a module without instruments.
void fold_instruments(ml_load_context* lc) {
    // Equal counts are needed for the pairing tested below, where instrument t must play sample t
    // on all 96 notes without transposing. One instrument that differs leaves the module
    // unchanged.
    if (lc->module.sample_count != lc->module.instrument_count) return;
    for (int t = 0; t < lc->module.instrument_count; t++) {
        const uni_instrument& i = lc->module.instruments[t];
        if (i.volume_envelope.point_count != 0 || i.panning_envelope.point_count != 0 || i.global_volume != 64) return;
        for (int u = 0; u < 96; u++)
            if (i.sample_number[u] != t || i.sample_note[u] != u) return;
    }
    lc->module.flags &= 0xFF7B;  // no modf_instruments, no modf_no_wrap
    for (int t = 0; t < lc->module.sample_count; t++) {
        // The instrument's name takes the place of the sample's. The pointer is moved, not copied,
        // so the instrument gives it up and the name has a single owner.
        std::free(lc->module.samples[t].sample_name);
        lc->module.samples[t].sample_name = lc->module.instruments[t].instrument_name;
        lc->module.instruments[t].instrument_name = nullptr;
    }
}

int loadsmp6(mldn_struct* c, ml_load_context* lc) {
    const auto* w = ml_work<uni_work>(lc);
    for (int t = 0; t < lc->module.sample_count; t++) {
        ml_reading(lc, mlpart_sample_info, t, lc->module.sample_count);
        uni_sample& s = lc->module.samples[t];
        s.flags = sample_flags(w, ml_read_be_u16(c, lc));
        s.speed = ml_read_be_u32(c, lc);
        s.volume = ml_read_u8(c, lc);
        s.panning = ml_read_be_s16(c, lc);
        s.length = ml_read_be_u32(c, lc);
        s.loop_start = ml_read_be_u32(c, lc);
        s.loop_end = ml_read_be_u32(c, lc);
        s.sustain_start = ml_read_be_u32(c, lc);
        s.sustain_end = ml_read_be_u32(c, lc);
        s.global_volume = ml_read_u8(c, lc);
        s.vibrato_flags = ml_read_u8(c, lc);
        s.vibrato_type = ml_read_u8(c, lc);
        s.vibrato_sweep = ml_read_u8(c, lc);
        s.vibrato_depth = ml_read_u8(c, lc);
        s.vibrato_rate = ml_read_u8(c, lc);
        s.sample_name = readstring(c, lc);
        if (ml_eof(c, lc)) {
            lc->error = mlerr_sample_info;
            return 0;
        }
    }
    return 1;
}

void read_envelope6(mldn_struct* c, ml_load_context* lc, uni_envelope& e) {
    auto* w = ml_work<uni_work>(lc);
    e.flags = ml_read_u8(c, lc);
    e.point_count = ml_read_u8(c, lc);
    e.sustain_begin = ml_read_u8(c, lc);
    e.sustain_end = ml_read_u8(c, lc);
    e.loop_begin = ml_read_u8(c, lc);
    e.loop_end = ml_read_u8(c, lc);
    // APUN always stores 32 points; UN06 as many as it uses, of which the
    // record keeps 32.
    int stored = w->universion == 6 ? e.point_count : ENVELOPE_POINTS;
    // Points beyond the record's room are read and dropped: with 40 stored, 32 are kept and the
    // position still ends up on the next envelope.
    for (int u = 0; u < stored; u++) {
        int16_t pos = ml_read_be_s16(c, lc);
        int16_t val = ml_read_be_s16(c, lc);
        if (u < ENVELOPE_POINTS) e.points[u] = {pos, val};
    }
}

int loadinstr6(mldn_struct* c, ml_load_context* lc) {
    auto* w = ml_work<uni_work>(lc);
    for (int t = 0; t < lc->module.instrument_count; t++) {
        ml_reading(lc, mlpart_instrument, t, lc->module.instrument_count);
        uni_instrument& i = lc->module.instruments[t];
        i.flags = ml_read_u8(c, lc);
        i.nna_type = ml_read_u8(c, lc);
        i.dca = ml_read_u8(c, lc);
        i.dct = ml_read_u8(c, lc);
        i.global_volume = ml_read_u8(c, lc);
        i.panning = ml_read_be_s16(c, lc);
        i.pitch_pan_separation = ml_read_u8(c, lc);
        i.pitch_pan_center = ml_read_u8(c, lc);
        i.random_volume = ml_read_u8(c, lc);
        i.random_panning = ml_read_u8(c, lc);
        i.fadeout = ml_read_be_u16(c, lc);
        read_envelope6(c, lc, i.volume_envelope);
        read_envelope6(c, lc, i.panning_envelope);
        read_envelope6(c, lc, i.pitch_envelope);
        // An entry is a word in version 0x0103 and a byte otherwise. A wrong width would shift
        // everything read after it.
        for (uint16_t& n : i.sample_number)
            n = w->universion == 0x0103 ? ml_read_be_u16(c, lc) : ml_read_u8(c, lc);
        ml_read_u8s(c, lc, i.sample_note, INSTRUMENT_NOTES);
        i.instrument_name = readstring(c, lc);
        if (ml_eof(c, lc)) {
            lc->error = mlerr_sample_info;
            return 0;
        }
    }
    return 1;
}

// Accepts "UN04" to "UN06" and "APUN" with a version word of 0x0101 to 0x0104. UNI_Load relies on
// this when it takes the version from the fourth byte alone.
int UNI_Test(mldn_struct* c, ml_load_context* lc) {
    uint8_t id[6];
    if (ml_read_block(c, lc, id, 6) != 6) return 0;
    if (std::memcmp(id, "UN0", 3) == 0) return id[3] >= '4' && id[3] <= '6';
    return std::memcmp(id, "APUN\01", 5) == 0 && id[5] >= 1 && id[5] <= 4;
}

int UNI_Init(mldn_struct* c, ml_load_context* lc) { return ml_new_work<uni_work>(c, lc) != nullptr; }

// Only the collected samples are released here; a load that finished has already emptied them.
void UNI_Cleanup(mldn_struct*, ml_load_context* lc) {
    auto* w = ml_work<uni_work>(lc);
    if (w != nullptr) free_wh(w);
}

// Bytes the file must still hold for `count` records of at least `size`
// bytes each.
bool room_for(mldn_struct* c, ml_load_context* lc, uint32_t count, uint32_t size) {
    // The product is formed in 64 bits so it cannot wrap. Passing proves room for the smallest
    // records only, so the readers still test for the end of the data.
    return uint64_t{count} * size <= static_cast<uint64_t>(ml_bytes_left(c, lc, uint64_t{count} * size));
}

int UNI_Load(mldn_struct* c, ml_load_context* lc, int) {
    auto* w = ml_work<uni_work>(lc);
    w->mh = uni_header{};
    ml_read_block(c, lc, w->mh.id, 4);
    // A digit gives the version directly, as '5' gives 5. The N of "APUN" gives 0x100, which holds
    // only until the version word is read below.
    w->universion = w->mh.id[3] != 'N' ? static_cast<uint16_t>(w->mh.id[3] - '0') : 0x100;

    if (w->universion >= 6) {
        if (w->universion == 6)
            ml_read_u8(c, lc);
        else
            w->universion = ml_read_be_u16(c, lc);
        w->mh.flags = ml_read_be_u16(c, lc);
        w->mh.numchn = ml_read_u8(c, lc);
        w->mh.numvoices = ml_read_u8(c, lc);
        w->mh.numpos = ml_read_be_u16(c, lc);
        w->mh.numpat = ml_read_be_u16(c, lc);
        w->mh.numtrk = ml_read_be_u16(c, lc);
        w->mh.numins = ml_read_be_u16(c, lc);
        w->mh.numsmp = ml_read_be_u16(c, lc);
        w->mh.reppos = ml_read_be_u16(c, lc);
        w->mh.initspeed = ml_read_u8(c, lc);
        w->mh.inittempo = ml_read_u8(c, lc);
        w->mh.initvolume = ml_read_u8(c, lc);
        w->mh.flags &= 0xFF;
    } else {
        w->mh.numchn = ml_read_u8(c, lc);
        w->mh.numpos = ml_read_le_u16(c, lc);
        // Version 4 has no restart field; reading one would shift the rest of the header by two
        // bytes.
        w->mh.reppos = w->universion == 5 ? ml_read_le_u16(c, lc) : 0;
        w->mh.numpat = ml_read_le_u16(c, lc);
        w->mh.numtrk = ml_read_le_u16(c, lc);
        w->mh.numins = ml_read_le_u16(c, lc);
        w->mh.initspeed = ml_read_u8(c, lc);
        w->mh.inittempo = ml_read_u8(c, lc);
        // Both tables have a fixed size in the file, whatever the counts say. The counts are
        // tested against these sizes before anything is copied out.
        ml_read_u8s(c, lc, w->mh.positions, 256);
        ml_read_u8s(c, lc, w->mh.panning, 32);
        w->mh.flags = ml_read_u8(c, lc);
    }

    // Later versions bring their own flags, cut to the low four bits. Versions 4 and 5 keep two,
    // and the other two are set here because their notes always go through instruments;
    // fold_instruments may clear them again.
    if (w->universion >= 6)
        lc->module.flags = w->mh.flags & 0x0F;
    else
        lc->module.flags = static_cast<uint16_t>((w->mh.flags & 3) | modf_instruments | modf_no_wrap);
    lc->module.channel_count = w->mh.numchn;
    lc->module.position_count = w->mh.numpos;
    lc->module.pattern_count = w->mh.numpat;
    lc->module.track_count = w->mh.numtrk;
    lc->module.instrument_count = w->mh.numins;
    lc->module.restart_position = w->mh.reppos;
    lc->module.initial_speed = w->mh.initspeed;
    lc->module.initial_tempo = w->mh.inittempo;
    lc->module.song_name = readstring(c, lc);
    // Later versions have no such string, and reading one would swallow the comment. The text is
    // needed only for the type name and is freed once that is built.
    char* tracker = w->universion <= 0x0101 ? readstring(c, lc) : nullptr;
    const char* writer = w->universion > 255 ? "APlayer" : tracker != nullptr ? "UniConv2" : "UniConv3";
    std::string kind = writer;
    if (tracker != nullptr) kind += std::string(" (was ") + tracker + ")";
    std::free(tracker);
    lc->module.type_name = static_cast<char*>(ml_malloc(c, lc, kind.size() + 1));
    if (lc->module.type_name == nullptr) return 0;
    std::memcpy(lc->module.type_name, kind.c_str(), kind.size() + 1);
    lc->module.comment = readstring(c, lc);

    if (w->universion >= 6) {
        lc->module.voice_count = w->mh.numvoices;
        lc->module.initial_volume = w->mh.initvolume;
    }

    // One test covers the header and the strings, since readstring reads past the end when a
    // string is cut short.
    if (ml_eof(c, lc)) {
        lc->error = mlerr_header;
        return 0;
    }
    if (w->universion <= 5) {
        // These are the sizes of the header's tables, so the copies below stay inside them.
        if (w->mh.numpos > 256 || w->mh.numchn > 32) {
            lc->error = mlerr_header;
            return 0;
        }
    } else if (w->mh.numchn > UF_MAXCHAN || !room_for(c, lc, w->mh.numpos, w->universion >= 0x100 ? 2 : 1)) {
        // The record keeps pannings and volumes for 64 channels.
        lc->error = mlerr_header;
        return 0;
    }
    if (!AllocPositions(c, lc, lc->module.position_count)) return 0;

    if (w->universion <= 5) {
        for (int t = 0; t < lc->module.position_count; t++) lc->module.positions[t] = w->mh.positions[t];
        for (int t = 0; t < lc->module.channel_count; t++) lc->module.channel_panning[t] = w->mh.panning[t];
    } else {
        if (w->universion >= 0x100)
            ml_read_be_u16s(c, lc, lc->module.positions, lc->module.position_count);
        else
            for (int t = 0; t < lc->module.position_count; t++) lc->module.positions[t] = ml_read_u8(c, lc);
        ml_read_be_u16s(c, lc, lc->module.channel_panning, lc->module.channel_count);
        ml_read_u8s(c, lc, lc->module.channel_volume, lc->module.channel_count);
    }

    if (w->universion <= 5) {
        // An instrument takes at least 211 bytes.
        if (!room_for(c, lc, lc->module.instrument_count, 211)) {
            lc->error = mlerr_sample_info;
            return 0;
        }
        // The sample count is known only after loadinstr5, so the module's samples cannot be
        // allocated before it.
        if (!AllocInstruments(c, lc) || !loadinstr5(c, lc)) return 0;
        if (!AllocSamples(c, lc)) {
            free_wh(w);
            return 0;
        }
        if (!loadsmp5(c, lc)) return 0;
        // Has to follow loadsmp5, which fills the sample notes it compares.
        fold_instruments(lc);
    } else {
        lc->module.sample_count = w->mh.numsmp;
        // A sample header takes at least 37 bytes, an instrument 272.
        if (!room_for(c, lc, lc->module.sample_count, 37)) {
            lc->error = mlerr_sample_info;
            return 0;
        }
        if (!AllocSamples(c, lc) || !loadsmp6(c, lc)) return 0;
        // Without this flag the instrument block is not read, and the patterns are taken to follow
        // the samples directly.
        if (lc->module.flags & modf_instruments) {
            if (!room_for(c, lc, lc->module.instrument_count, 272)) {
                lc->error = mlerr_sample_info;
                return 0;
            }
            if (!AllocInstruments(c, lc) || !loadinstr6(c, lc)) return 0;
        }
    }

    // A pattern needs a word for its rows and one for each channel's track: 10 patterns of 4
    // channels take 100 bytes. A track needs at least its length word. Testing both first keeps
    // false counts from causing large allocations.
    if (!room_for(c, lc, lc->module.pattern_count, 2u + 2u * lc->module.channel_count) || !room_for(c, lc, lc->module.track_count, 2)) {
        lc->error = mlerr_track;
        return 0;
    }
    if (!AllocPatterns(c, lc)) return 0;
    // The row counts of all patterns come first, then all track numbers, pattern by pattern, so
    // the two loops cannot be joined.
    for (int t = 0; t < lc->module.pattern_count; t++) lc->module.pattern_rows[t] = read_word(c, lc);
    for (int t = 0; t < lc->module.pattern_count * lc->module.channel_count; t++) lc->module.patterns[t] = read_word(c, lc);
    if (!AllocTracks(c, lc)) return 0;
    for (int t = 0; t < lc->module.track_count; t++) {
        ml_reading(lc, mlpart_track, t, lc->module.track_count);
        lc->module.tracks[t] = readtrack(c, lc);
        if (lc->module.tracks[t] == nullptr) {
            lc->error = mlerr_track;
            return 0;
        }
    }
    return 1;
}

char* UNI_LoadTitle(mldn_struct* c, ml_load_context* lc) {
    ml_seek(c, lc, 3, SEEK_SET);
    long at;
    // The fourth byte tells the layout, and the offsets are the header sizes that UNI_Load reads
    // before the song name. Version 5 has two bytes more than 4 for the restart position, and APUN
    // one more than UN06 for its version word. readstring does not use the work record, so no
    // version has to be set.
    switch (ml_read_u8(c, lc)) {
        case '4': at = 304; break;
        case '5': at = 306; break;
        case '6': at = 24; break;
        case 'N': at = 25; break;
        default: return nullptr;
    }
    ml_seek(c, lc, at, SEEK_SET);
    return readstring(c, lc);
}

}  // namespace

const module_loader load_uni = {
    "UNI", "APUN (APlayer) and UNI", UNI_Init, UNI_Test, UNI_Load, UNI_Cleanup, UNI_LoadTitle,
};
