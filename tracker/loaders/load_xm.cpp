// FastTracker 2 extended modules (XM), format versions 1.02 to 1.04: a
// 336-byte header, packed patterns, and instruments with envelopes, a note
// map and up to 96 delta-coded samples each. Version 1.04 keeps each
// instrument's sample data right behind its sample headers; the older
// versions keep the instruments first and all sample data after the
// patterns.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "core/common.h"
#include "tracker/mloader.h"

namespace {

constexpr int XM_ENV_POINTS = 12;
constexpr int XM_NOTES = 96;
constexpr int XM_MAX_SAMPLES = 96;  // per instrument
constexpr int XM_CELL = 5;          // note, instrument, volume column, effect, parameter

struct xm_header {
    char id[17];
    char songname[21];  // the name and the 0x1A mark
    char trackername[20];
    uint16_t version;
    uint32_t headersize;
    uint16_t songlength;
    uint16_t restart;
    uint16_t numchn;
    uint16_t numpat;
    uint16_t numins;
    uint16_t flags;
    uint16_t tempo;  // ticks per row
    uint16_t bpm;
    uint8_t orders[256];
};

// One sample header, with the vibrato of its instrument and where its data is.
struct xm_wave {
    uint32_t length;
    uint32_t loopstart;
    uint32_t looplength;
    uint8_t volume;
    int8_t finetune;
    uint8_t type;
    uint8_t panning;
    int8_t relnote;
    uint8_t reserved;
    char samplename[22];
    uint8_t vibtype, vibsweep, vibdepth, vibrate;
    uint32_t data_position;
};

// What one load of this format works on (the context's loader record).
struct xm_work {
    xm_header* mh;
    // What tells a file saved by early ModPlug Tracker from one saved by
    // FastTracker 2 (see modplug_made).
    bool not_modplug;          // a mark that early ModPlug never wrote
    bool sample_reserved_set;  // a sample header's reserved byte is set
    bool full_empty_header;    // an instrument without samples in a full 263-byte header
    bool type_seen;            // first_type holds the first instrument's type byte
    uint8_t first_type;
    bool types_differ;    // the instruments' type bytes are not all the same
    bool chunks_follow;   // song chunks follow the last sample's data
};

bool ended(mldn_struct* c, ml_load_context* lc) { return ml_eof(c, lc) != 0; }

// Where an absolute offset lies: behind the reading position (-1), between
// it and the end of the data (0), or beyond the end (1).
int place_of(mldn_struct* c, ml_load_context* lc, long offset) {
    long here = ml_tell(c, lc);
    if (offset < here) return -1;
    return offset - here > ml_bytes_left(c, lc, static_cast<uint64_t>(offset - here)) ? 1 : 0;
}

// Reads one packed cell into `cell` (cleared first); gives the bytes read.
int XM_ReadNote(mldn_struct* c, ml_load_context* lc, uint8_t* cell) {
    std::memset(cell, 0, XM_CELL);
    uint8_t cmp = ml_read_u8(c, lc);
    if (!(cmp & 0x80)) {
        cell[0] = cmp;
        for (int i = 1; i < XM_CELL; i++) cell[i] = ml_read_u8(c, lc);
        return XM_CELL;
    }
    int result = 1;
    for (int i = 0; i < XM_CELL; i++)
        if (cmp & (1 << i)) {
            cell[i] = ml_read_u8(c, lc);
            result++;
        }
    return result;
}

void convert_volume_column(mldn_struct* c, ml_load_context* lc, uint8_t vol) {
    uint8_t x = vol & 0xf;
    switch (vol >> 4) {
        case 0x6:
            if (x) UniEffect(c, lc, op_xm_volslide, x);
            break;
        case 0x7:
            if (x) UniEffect(c, lc, op_xm_volslide, static_cast<uint16_t>(x << 4));
            break;
        case 0x8: UniPTEffect(c, lc, 0xe, static_cast<uint8_t>(0xb0 | x)); break;
        case 0x9: UniPTEffect(c, lc, 0xe, static_cast<uint8_t>(0xa0 | x)); break;
        case 0xa: UniPTEffect(c, lc, 0x4, static_cast<uint8_t>(x << 4)); break;
        case 0xb: UniPTEffect(c, lc, 0x4, x); break;
        case 0xc: UniPTEffect(c, lc, 0x8, static_cast<uint8_t>(x << 4)); break;
        case 0xd:
            if (x) UniEffect(c, lc, op_xm_panslide, x);
            break;
        case 0xe:
            if (x) UniEffect(c, lc, op_xm_panslide, static_cast<uint16_t>(x << 4));
            break;
        case 0xf: UniPTEffect(c, lc, 0x3, static_cast<uint8_t>(x << 4)); break;
        default:
            if (vol >= 0x10 && vol <= 0x50) UniPTEffect(c, lc, 0xc, static_cast<uint8_t>(vol - 0x10));
            break;
    }
}

void convert_effect(mldn_struct* c, ml_load_context* lc, uint8_t eff, uint8_t dat) {
    switch (eff) {
        case 0x4: UniEffect(c, lc, op_xm_vibrato, dat); break;
        case 0xa: UniEffect(c, lc, op_xm_volslide, dat); break;
        case 0xd:
            // Pattern break rows are two decimal digits when they can be.
            if ((dat >> 4) <= 9 && (dat & 0xf) <= 9) dat = static_cast<uint8_t>((dat >> 4) * 10 + (dat & 0xf));
            UniPTEffect(c, lc, 0xd, dat);
            break;
        case 0xe:
            switch (dat >> 4) {
                case 0x1: UniEffect(c, lc, op_xm_fine_porta_up, dat & 0xf); break;
                case 0x2: UniEffect(c, lc, op_xm_fine_porta_down, dat & 0xf); break;
                case 0xa: UniEffect(c, lc, op_xm_fine_volslide_up, dat & 0xf); break;
                case 0xb: UniEffect(c, lc, op_xm_fine_volslide_down, dat & 0xf); break;
                default: UniPTEffect(c, lc, 0xe, dat); break;
            }
            break;
        case 'G' - 55: UniEffect(c, lc, op_xm_global_volume, dat > 64 ? 64 : dat); break;
        case 'H' - 55: UniEffect(c, lc, op_xm_global_volslide, dat); break;
        case 'K' - 55: UniEffect(c, lc, op_key_fade, dat); break;
        case 'L' - 55: UniEffect(c, lc, op_xm_envelope_pos, dat); break;
        case 'P' - 55: UniEffect(c, lc, op_xm_panslide, dat); break;
        case 'R' - 55: UniEffect(c, lc, op_s3m_retrig, dat); break;
        case 'T' - 55: UniEffect(c, lc, op_s3m_tremor, dat); break;
        case 'X' - 55:
            if ((dat >> 4) == 1)
                UniEffect(c, lc, op_xm_extra_fine_porta_up, dat & 0xf);
            else if ((dat >> 4) == 2)
                UniEffect(c, lc, op_xm_extra_fine_porta_down, dat & 0xf);
            break;
        default:
            if (eff <= 0xf) UniPTEffect(c, lc, eff, dat);
            break;
    }
}

// One channel's track from `rows` consecutive cells.
uint8_t* XM_Convert(mldn_struct* c, ml_load_context* lc, const uint8_t* cells, int rows) {
    UniReset(c, lc);
    for (int t = 0; t < rows; t++, cells += XM_CELL) {
        uint8_t note = cells[0], ins = cells[1], vol = cells[2], eff = cells[3], dat = cells[4];
        if (note) {
            if (note > XM_NOTES)
                UniEffect(c, lc, op_key_fade, 0);
            else
                UniNote(c, lc, static_cast<uint8_t>(note - 1));
        }
        if (ins) UniInstrument(c, lc, static_cast<uint8_t>(ins - 1));
        convert_volume_column(c, lc, vol);
        convert_effect(c, lc, eff, dat);
        UniNewline(c, lc);
    }
    return UniDup(c, lc);
}

int LoadPatterns(mldn_struct* c, ml_load_context* lc, bool dummy) {
    auto* w = ml_work<xm_work>(lc);
    if (!AllocTracks(c, lc) || !AllocPatterns(c, lc)) return 0;
    // A pattern header takes at least eight bytes.
    if (long{w->mh->numpat} * 8 > ml_bytes_left(c, lc, uint64_t{w->mh->numpat} * 8)) {
        lc->error = mlerr_pattern;
        return 0;
    }
    const int channels = lc->module.channel_count;
    int numtrk = 0;
    std::vector<uint8_t> xmpat;
    for (int t = 0; t < w->mh->numpat; t++) {
        ml_reading(lc, mlpart_pattern, t, w->mh->numpat);
        uint32_t headerlength = ml_read_le_u32(c, lc);
        uint8_t packing = ml_read_u8(c, lc);
        const bool v102 = w->mh->version == 0x0102;
        if (headerlength <= (v102 ? 7u : 8u) || packing != 0) {
            lc->error = mlerr_pattern;
            return 0;
        }
        int rows = v102 ? ml_read_u8(c, lc) + 1 : ml_read_le_u16(c, lc);
        uint16_t packsize = ml_read_le_u16(c, lc);
        uint32_t rest = headerlength - (v102 ? 8u : 9u);
        if (rest > static_cast<unsigned long>(ml_bytes_left(c, lc, rest))) {
            lc->error = mlerr_pattern;
            return 0;
        }
        if (rest) ml_seek(c, lc, static_cast<long>(rest), SEEK_CUR);
        lc->module.pattern_rows[t] = static_cast<uint16_t>(rows);

        if (rows == 0) {
            for (int u = 0; u < channels; u++) {
                lc->module.tracks[numtrk++] = XM_Convert(c, lc, nullptr, 0);
                if (lc->module.tracks[numtrk - 1] == nullptr) return 0;
            }
            continue;
        }
        xmpat.assign(static_cast<size_t>(rows) * channels * XM_CELL, 0);
        if (packsize) {
            int left = packsize;
            for (int u = 0; u < rows && left > 0; u++)
                for (int v = 0; v < channels && left > 0; v++) {
                    left -= XM_ReadNote(c, lc, &xmpat[(static_cast<size_t>(v) * rows + u) * XM_CELL]);
                    if (left < 0) {
                        lc->error = mlerr_pattern;
                        return 0;
                    }
                }
            if (left > 0) ml_seek(c, lc, left, SEEK_CUR);
        }
        if (ended(c, lc)) {
            lc->error = mlerr_pattern;
            return 0;
        }
        for (int v = 0; v < channels; v++) {
            lc->module.tracks[numtrk++] = XM_Convert(c, lc, &xmpat[static_cast<size_t>(v) * rows * XM_CELL], rows);
            if (lc->module.tracks[numtrk - 1] == nullptr) return 0;
        }
    }
    if (dummy) {
        std::vector<uint8_t> empty(size_t{64} * XM_CELL, 0);
        lc->module.pattern_rows[w->mh->numpat] = 64;
        for (int v = 0; v < channels; v++) {
            lc->module.tracks[numtrk++] = XM_Convert(c, lc, empty.data(), 64);
            if (lc->module.tracks[numtrk - 1] == nullptr) return 0;
        }
    }
    return 1;
}

void set_envelope(uni_envelope& env, const uint16_t* points, uint8_t count, uint8_t type, uint8_t sustain,
                  uint8_t loop_begin, uint8_t loop_end) {
    env.flags = 0;
    if (type & 1) env.flags |= envf_on;
    if (type & 2) env.flags |= envf_sustain;
    if (type & 4) env.flags |= envf_loop;
    env.sustain_begin = env.sustain_end = sustain;
    env.loop_begin = loop_begin;
    env.loop_end = loop_end;
    env.point_count = count;
    for (int u = 0; u < XM_ENV_POINTS; u++) {
        env.points[u].pos = static_cast<int16_t>(points[2 * u]);
        env.points[u].val = static_cast<int16_t>(points[2 * u + 1] << 2);
    }
    if ((env.flags & envf_on) && env.point_count < 2) env.flags &= static_cast<uint8_t>(~envf_on);
}

int LoadInstruments(mldn_struct* c, ml_load_context* lc, std::vector<xm_wave>& waves) {
    auto* w = ml_work<xm_work>(lc);
    if (!AllocInstruments(c, lc)) return 0;
    uint32_t next = 0;  // running data offset
    long numsmp_total = 0;
    for (int t = 0; t < lc->module.instrument_count; t++) {
        ml_reading(lc, mlpart_instrument, t, lc->module.instrument_count);
        uni_instrument& d = lc->module.instruments[t];
        for (uint16_t& s : d.sample_number) s = 0xFFFF;
        long headstart = ml_tell(c, lc);
        uint32_t size = ml_read_le_u32(c, lc);
        char name[22];
        ml_read_block(c, lc, name, 22);
        const uint8_t type = ml_read_u8(c, lc);
        uint16_t numsmp = ml_read_le_u16(c, lc);
        // A file that ends inside the instrument headers keeps the
        // instruments read so far; the others stay empty.
        if (ended(c, lc)) {
            lc->samples_cut = true;
            break;
        }
        d.instrument_name = DupStr(c, lc, name, 22, 1);
        // FastTracker 2 writes one value, whatever it is, into every
        // instrument's type byte.
        if (!w->type_seen) {
            w->type_seen = true;
            w->first_type = type;
        } else if (type != w->first_type) {
            w->types_differ = true;
        }

        if (static_cast<int16_t>(size & 0xFFFF) <= 29) {
            w->not_modplug = true;
            continue;
        }
        const uint32_t sample_header_size = ml_read_le_u32(c, lc);  // always 40
        if (numsmp == 0) {
            if (size == 263 && sample_header_size == 0)
                w->full_empty_header = true;
            else if (size != 33)
                w->not_modplug = true;
        }
        // A header that ends behind what it holds is broken; one that ends
        // beyond the file is where a truncated file ends.
        const long headend = headstart + static_cast<long>(size);
        if (place_of(c, lc, headend) > 0) {
            lc->samples_cut = true;
            break;
        }
        if (numsmp == 0 || numsmp > XM_MAX_SAMPLES) {
            if (place_of(c, lc, headend) < 0) {
                lc->error = mlerr_sample_info;
                return 0;
            }
            ml_seek(c, lc, headend, SEEK_SET);
            if (ended(c, lc)) {
                lc->error = mlerr_sample_info;
                return 0;
            }
            continue;
        }

        uint8_t what[XM_NOTES];
        uint16_t volenv[2 * XM_ENV_POINTS], panenv[2 * XM_ENV_POINTS];
        ml_read_u8s(c, lc, what, XM_NOTES);
        ml_read_le_u16s(c, lc, volenv, 2 * XM_ENV_POINTS);
        ml_read_le_u16s(c, lc, panenv, 2 * XM_ENV_POINTS);
        uint8_t volpts = ml_read_u8(c, lc);
        uint8_t panpts = ml_read_u8(c, lc);
        uint8_t volsus = ml_read_u8(c, lc);
        uint8_t volbeg = ml_read_u8(c, lc);
        uint8_t volend = ml_read_u8(c, lc);
        uint8_t pansus = ml_read_u8(c, lc);
        uint8_t panbeg = ml_read_u8(c, lc);
        uint8_t panend = ml_read_u8(c, lc);
        uint8_t volflg = ml_read_u8(c, lc);
        uint8_t panflg = ml_read_u8(c, lc);
        uint8_t vibflg = ml_read_u8(c, lc);
        uint8_t vibsweep = ml_read_u8(c, lc);
        uint8_t vibdepth = ml_read_u8(c, lc);
        uint8_t vibrate = ml_read_u8(c, lc);
        uint16_t volfade = ml_read_le_u16(c, lc);
        // Of the seven bytes after the fade-out (where the header has them)
        // early ModPlug leaves all but the fifth and sixth clear.
        const long tail = std::min<long>(headend - ml_tell(c, lc), 7);
        for (long i = 0; i < tail; i++)
            if (ml_read_u8(c, lc) != 0 && i != 4 && i != 5) w->not_modplug = true;
        if (place_of(c, lc, headend) < 0) {
            lc->error = mlerr_sample_info;
            return 0;
        }
        ml_seek(c, lc, headend, SEEK_SET);
        if (volpts > XM_ENV_POINTS) volpts = XM_ENV_POINTS;
        if (panpts > XM_ENV_POINTS) panpts = XM_ENV_POINTS;
        if (ended(c, lc)) {
            lc->error = mlerr_sample_info;
            return 0;
        }

        for (int u = 0; u < XM_NOTES; u++) {
            long n = what[u] + numsmp_total;
            d.sample_number[u] = static_cast<uint16_t>(n > 0xFFFF ? 0xFFFF : n);
        }
        d.fadeout = volfade;
        set_envelope(d.volume_envelope, volenv, volpts, volflg, volsus, volbeg, volend);
        set_envelope(d.panning_envelope, panenv, panpts, panflg, pansus, panbeg, panend);

        if (w->mh->version > 0x0103) next = 0;
        const size_t first = waves.size();
        for (int u = 0; u < numsmp; u++) {
            xm_wave wave{};
            wave.length = ml_read_le_u32(c, lc);
            wave.loopstart = ml_read_le_u32(c, lc);
            wave.looplength = ml_read_le_u32(c, lc);
            wave.volume = ml_read_u8(c, lc);
            wave.finetune = ml_read_s8(c, lc);
            wave.type = ml_read_u8(c, lc);
            wave.panning = ml_read_u8(c, lc);
            wave.relnote = ml_read_s8(c, lc);
            wave.reserved = ml_read_u8(c, lc);
            if (wave.reserved != 0) w->sample_reserved_set = true;
            ml_read_block(c, lc, wave.samplename, 22);
            wave.vibtype = vibflg;
            wave.vibsweep = vibsweep;
            wave.vibdepth = static_cast<uint8_t>(vibdepth << 2);
            wave.vibrate = vibrate;
            wave.data_position = next;
            next += wave.length;
            if (ended(c, lc)) {
                lc->error = mlerr_sample_info;
                return 0;
            }
            waves.push_back(wave);
        }
        numsmp_total += numsmp;
        if (numsmp_total > 0xFFFF) {
            lc->error = mlerr_sample_info;
            return 0;
        }
        if (w->mh->version > 0x0103) {
            const uint32_t here = static_cast<uint32_t>(ml_tell(c, lc));
            for (size_t u = first; u < waves.size(); u++) waves[u].data_position += here;
            // The data may run past a truncated file's end: the sample
            // loader reads what is there.
            ml_seek(c, lc, static_cast<long>(next), SEEK_CUR);
        }
    }
    if (numsmp_total == 0) {
        lc->error = mlerr_sample_info;
        return 0;
    }
    lc->module.sample_count = static_cast<uint16_t>(numsmp_total);
    // Early ModPlug keeps the song message, the MIDI macros and the pattern
    // and channel names in chunks behind the last sample's data, where
    // FastTracker 2 ends the file.
    if (w->mh->version > 0x0103 && ml_bytes_left(c, lc, 8) >= 8) {
        static const char* const chunks[] = {"text", "MIDI", "PNAM", "CNAM"};
        char id[4];
        if (ml_read_block(c, lc, id, 4) == 4)
            w->chunks_follow = std::any_of(std::begin(chunks), std::end(chunks), [&](const char* k) { return std::memcmp(id, k, 4) == 0; });
    }
    return 1;
}

// Whether the file is taken for one saved by early ModPlug Tracker, which
// names itself as FastTracker 2.00 does (padded with spaces), in format
// 1.04 with the usual header. It takes positive evidence, as FastTracker 2
// files without empty instruments hold nothing ModPlug would not write:
// something FastTracker 2 never writes (a NUL in the song name, which it
// pads with spaces; instruments of different type bytes), and something
// ModPlug wrote (empty instruments in full headers, its chunks behind the
// samples, or that song name when no sample header has its reserved byte
// set); and nothing that ModPlug leaves clear or never wrote.
bool modplug_made(const xm_work* w) {
    if (std::memcmp(w->mh->trackername, "FastTracker v2.00   ", 20) != 0 || w->mh->version != 0x0104 ||
        w->mh->headersize != 276 || w->not_modplug)
        return false;
    const bool nul_in_name = std::memchr(w->mh->songname, 0, 20) != nullptr;
    if (!nul_in_name && !w->types_differ) return false;
    return w->full_empty_header || w->chunks_follow || (nul_in_name && !w->sample_reserved_set);
}

void read_header(mldn_struct* c, ml_load_context* lc) {
    auto* w = ml_work<xm_work>(lc);
    ml_read_block(c, lc, w->mh->id, 17);
    ml_read_block(c, lc, w->mh->songname, 21);
    ml_read_block(c, lc, w->mh->trackername, 20);
    w->mh->version = ml_read_le_u16(c, lc);
}

int XM_Test(mldn_struct* c, ml_load_context* lc) {
    uint8_t id[38];
    if (ml_read_block(c, lc, id, 38) != 38) return 0;
    return std::memcmp(id, "Extended Module: ", 17) == 0 && id[37] == 0x1a;
}

int XM_Init(mldn_struct* c, ml_load_context* lc) {
    auto* w = ml_new_work<xm_work>(c, lc);
    if (w == nullptr) return 0;
    w->mh = static_cast<xm_header*>(ml_calloc(c, lc, 1, sizeof(xm_header)));
    return w->mh != nullptr;
}

void XM_Cleanup(mldn_struct*, ml_load_context* lc) {
    auto* w = ml_work<xm_work>(lc);
    if (w == nullptr) return;
    std::free(w->mh);
}

int XM_Load(mldn_struct* c, ml_load_context* lc, int) {
    auto* w = ml_work<xm_work>(lc);
    read_header(c, lc);
    if (w->mh->version < 0x0102 || w->mh->version > 0x0104) {
        lc->error = mlerr_unknown_format;
        return 0;
    }
    w->mh->headersize = ml_read_le_u32(c, lc);
    w->mh->songlength = ml_read_le_u16(c, lc);
    w->mh->restart = ml_read_le_u16(c, lc);
    w->mh->numchn = ml_read_le_u16(c, lc);
    w->mh->numpat = ml_read_le_u16(c, lc);
    w->mh->numins = ml_read_le_u16(c, lc);
    w->mh->flags = ml_read_le_u16(c, lc);
    w->mh->tempo = ml_read_le_u16(c, lc);
    w->mh->bpm = ml_read_le_u16(c, lc);
    if (w->mh->bpm == 0) {
        lc->error = mlerr_unknown_format;
        return 0;
    }
    ml_read_u8s(c, lc, w->mh->orders, 256);
    if (ended(c, lc)) {
        lc->error = mlerr_header;
        return 0;
    }

    lc->module.initial_speed = static_cast<uint8_t>(w->mh->tempo);
    lc->module.initial_tempo = w->mh->bpm;
    char tracker[21];
    std::memcpy(tracker, w->mh->trackername, 20);
    tracker[20] = '\0';
    for (int t = 19; t >= 0; t--) {
        unsigned char ch = static_cast<unsigned char>(tracker[t]);
        if (ch > ' ' && ch < 0x80) break;
        tracker[t] = '\0';
    }
    char kind[60];
    std::snprintf(kind, sizeof kind, "%s (XM format %d.%02d)", tracker[0] ? tracker : "Unknown tracker",
                  w->mh->version >> 8, w->mh->version & 0xff);
    lc->module.type_name = safe_strdup(c, kind);

    lc->module.channel_count = static_cast<uint8_t>(w->mh->numchn);
    lc->module.pattern_count = w->mh->numpat;
    if (lc->module.channel_count > UF_MAXCHAN) {
        lc->error = mlerr_header;
        return 0;
    }
    lc->module.song_name = DupStr(c, lc, w->mh->songname, 20, 1);
    // The order table holds 256 positions; a longer song has no more.
    const int songlength = w->mh->songlength > 256 ? 256 : w->mh->songlength;
    lc->module.position_count = static_cast<uint16_t>(songlength);
    lc->module.restart_position = w->mh->restart < songlength ? w->mh->restart : 0;
    lc->module.flags |= modf_xm_periods | modf_instruments | modf_bg_slides | modf_no_wrap | modf_ft2_quirks;
    if (w->mh->flags & 1) lc->module.flags |= modf_linear;
    lc->module.instrument_count = w->mh->numins;
    for (int t = 0; t < lc->module.channel_count; t++) lc->module.channel_volume[t] = 64;

    if (!AllocPositions(c, lc, songlength + 1)) return 0;
    bool dummy = false;
    for (int t = 0; t < songlength; t++) {
        lc->module.positions[t] = w->mh->orders[t];
        if (lc->module.positions[t] >= w->mh->numpat) {
            lc->module.positions[t] = w->mh->numpat;
            dummy = true;
        }
    }
    long patterns = long{w->mh->numpat} + (dummy ? 1 : 0);
    if (patterns * lc->module.channel_count > 0xFFFF || patterns > 0xFFFF) {
        lc->error = mlerr_pattern;
        return 0;
    }
    lc->module.pattern_count = static_cast<uint16_t>(patterns);
    lc->module.track_count = static_cast<uint16_t>(patterns * lc->module.channel_count);

    std::vector<xm_wave> waves;
    if (w->mh->version < 0x0104) {
        if (!LoadInstruments(c, lc, waves) || !LoadPatterns(c, lc, dummy)) return 0;
        const uint32_t here = static_cast<uint32_t>(ml_tell(c, lc));
        for (xm_wave& w : waves) w.data_position += here;
    } else {
        if (!LoadPatterns(c, lc, dummy) || !LoadInstruments(c, lc, waves)) return 0;
    }

    // Early ModPlug mixes each voice more quietly the more channels the
    // song has.
    if (modplug_made(w)) lc->module.mix_volume = modplug_mix_volume(lc->module.mix_volume, lc->module.channel_count);

    if (!AllocSamples(c, lc)) return 0;
    for (int u = 0; u < lc->module.sample_count; u++) {
        const xm_wave& w = waves[static_cast<size_t>(u)];
        uni_sample& q = lc->module.samples[u];
        q.sample_name = DupStr(c, lc, w.samplename, 22, 1);
        q.length = w.length;
        q.loop_start = w.loopstart;
        q.loop_end = w.loopstart + w.looplength;
        q.volume = w.volume;
        q.speed = static_cast<uint32_t>(w.finetune + 128);
        q.panning = w.panning;
        q.seek_position = w.data_position;
        q.vibrato_type = w.vibtype;
        q.vibrato_sweep = w.vibsweep;
        q.vibrato_depth = w.vibdepth;
        q.vibrato_rate = w.vibrate;
        if (w.type & 0x10) {
            q.length >>= 1;
            q.loop_start >>= 1;
            q.loop_end >>= 1;
        }
        q.flags = smpf_own_pan;
        if (w.type & 0x3) q.flags |= smpf_loop;
        if (w.type & 0x2) q.flags |= smpf_bidi;
        if (w.type & 0x10) q.flags |= smpf_16bit;
        q.flags |= smpf_delta | smpf_signed;
    }

    for (int t = 0; t < lc->module.instrument_count; t++) {
        termination_point(c);
        uni_instrument& d = lc->module.instruments[t];
        for (int u = 0; u < XM_NOTES; u++) {
            if (d.sample_number[u] < lc->module.sample_count) {
                int note = u + waves[d.sample_number[u]].relnote;
                d.sample_note[u] = static_cast<uint8_t>(note < 0 ? 0 : note);
            } else {
                d.sample_note[u] = 255;
            }
        }
    }
    return 1;
}

char* XM_LoadTitle(mldn_struct* c, ml_load_context* lc) {
    char s[21] = {};
    ml_seek(c, lc, 17, SEEK_SET);
    if (ml_read_block(c, lc, s, 21) <= 0) return nullptr;
    return DupStr(c, lc, s, 21, 1);
}

}  // namespace

const module_loader load_xm = {
    "XM", "XM (FastTracker 2)", XM_Init, XM_Test, XM_Load, XM_Cleanup, XM_LoadTitle,
};
