// Amiga Oktalyzer modules: "OKTASONG", then IFF-style chunks (a 4-letter
// id, a big-endian length, the data). Each of the four Amiga channels may
// be split in two, so a module has 4 to 8 channels.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "tracker/mloader.h"

namespace {

constexpr int OKT_MAX_CHANNELS = 8;
constexpr int OKT_ORDERS = 128;

// The cells of one channel of the pattern being converted, 4 bytes a row:
// note, sample, effect, data.

int OKT_Test(mldn_struct* c, ml_load_context* lc) {
    char id[8];
    if (ml_read_block(c, lc, id, 8) != 8) return 0;
    return std::memcmp(id, "OKTASONG", 8) == 0;
}

uint8_t* OKT_ConvertTrack(mldn_struct* c, ml_load_context* lc, const uint8_t* okttrk, uint16_t rows) {
    UniReset(c, lc);
    for (int t = 0; t < rows; t++) {
        const uint8_t* cell = okttrk + 4 * t;
        uint8_t note = cell[0], ins = cell[1], eff = cell[2], dat = cell[3];

        if (note != 0) {
            UniNote(c, lc, static_cast<uint8_t>(note + 3 * 12 - 1));
            UniInstrument(c, lc, ins);
        }
        switch (eff) {
            case 1: UniPTEffect(c, lc, 0x1, dat); break;   // portamento up
            case 2: UniPTEffect(c, lc, 0x2, dat); break;   // portamento down
            case 10: UniPTEffect(c, lc, 0x0, dat); break;  // arpeggio
            case 25: UniPTEffect(c, lc, 0xB, dat); break;  // position jump
            case 27: UniEffect(c, lc, op_key_off, 0); break;
            case 28: UniPTEffect(c, lc, 0xF, dat); break;  // speed
            case 31:                                   // volume
                if (dat <= 0x40)
                    UniPTEffect(c, lc, 0xC, dat);
                else if (dat <= 0x50)
                    UniEffect(c, lc, op_xm_volslide, static_cast<uint16_t>(dat - 0x40));
                else if (dat <= 0x60)
                    UniEffect(c, lc, op_xm_volslide, static_cast<uint8_t>((dat - 0x50) << 4));
                else if (dat <= 0x70)
                    UniEffect(c, lc, op_xm_fine_volslide_down, static_cast<uint16_t>(dat - 0x60));
                else if (dat <= 0x80)
                    UniEffect(c, lc, op_xm_fine_volslide_up, static_cast<uint16_t>(dat - 0x70));
                break;
            default: break;
        }
        UniNewline(c, lc);
    }
    return UniDup(c, lc);
}

void OKT_doCMOD(mldn_struct* c, ml_load_context* lc) {
    // The right-hand Amiga channels are 1 and 2.
    static const uint16_t amiga_pan[4] = {0, 255, 255, 0};
    lc->module.channel_count = 0;
    for (uint16_t pan : amiga_pan) {
        if (ml_read_be_u16(c, lc) != 0) lc->module.channel_panning[lc->module.channel_count++] = pan;
        lc->module.channel_panning[lc->module.channel_count++] = pan;
    }
}

int OKT_doSAMP(mldn_struct* c, ml_load_context* lc, uint32_t len) {
    lc->module.instrument_count = lc->module.sample_count = static_cast<uint16_t>(len / 32 > 0xFFFF ? 0xFFFF : len / 32);
    if (!AllocSamples(c, lc)) return 0;
    for (int t = 0; t < lc->module.sample_count; t++) {
        uni_sample& q = lc->module.samples[t];
        char name[20];
        ml_read_block(c, lc, name, 20);
        uint32_t stored = ml_read_be_u32(c, lc);
        uint16_t s = ml_read_be_u16(c, lc);
        uint16_t l = ml_read_be_u16(c, lc);
        ml_read_u8(c, lc);
        uint8_t volume = ml_read_u8(c, lc);
        ml_read_be_u16(c, lc);
        if (ml_eof(c, lc)) return 0;

        if (stored == 0) {
            q.seek_position = q.length = q.loop_start = q.loop_end = q.flags = 0;
        } else {
            uint32_t n = stored - 1;
            if (s > n) s = static_cast<uint16_t>(n);
            if (s + l > n) l = static_cast<uint16_t>(n - s);
            if (l < 2) l = 0;
            q.length = n;
            q.loop_start = s;
            q.loop_end = static_cast<uint32_t>(s) + l;
            q.volume = volume;
            q.flags = smpf_signed;
            if (l != 0) q.flags |= smpf_loop;
        }
        q.sample_name = DupStr(c, lc, name, 20, 1);
        q.speed = 8363;
    }
    return 1;
}

int OKT_doPATT(mldn_struct* c, ml_load_context* lc) {
    if (lc->module.position_count == 0 || !AllocPositions(c, lc, lc->module.position_count)) return 0;
    // Positions past the 128 the chunk can hold stay at pattern 0.
    int count = lc->module.position_count > OKT_ORDERS ? OKT_ORDERS : lc->module.position_count;
    for (int t = 0; t < count; t++) lc->module.positions[t] = ml_read_u8(c, lc);
    return 1;
}

int OKT_doPBOD(mldn_struct* c, ml_load_context* lc, int patnum) {
    if (patnum == 0) {
        lc->module.track_count = static_cast<uint16_t>(lc->module.pattern_count * lc->module.channel_count);
        if (!AllocTracks(c, lc) || !AllocPatterns(c, lc)) return 0;
    }

    uint16_t rows = ml_read_be_u16(c, lc);
    lc->module.pattern_rows[patnum] = rows;
    const size_t cells = size_t{rows} * lc->module.channel_count;
    if (static_cast<long long>(cells) * 4 > ml_bytes_left(c, lc, uint64_t{cells} * 4)) {
        lc->error = mlerr_pattern;
        return 0;
    }
    uint8_t* okttrk = static_cast<uint8_t*>(ml_calloc(c, lc, rows + 1u, 4));
    uint8_t* patbuf = static_cast<uint8_t*>(ml_calloc(c, lc, cells + 1, 4));
    int ok = okttrk != nullptr && patbuf != nullptr;
    if (ok) {
        ml_read_u8s(c, lc, patbuf, static_cast<int>(cells * 4));
        if (ml_eof(c, lc)) {
            lc->error = mlerr_pattern;
            ok = 0;
        }
    }
    for (int ch = 0; ok && ch < lc->module.channel_count; ch++) {
        for (size_t r = 0; r < rows; r++) std::memcpy(okttrk + 4 * r, patbuf + 4 * (r * lc->module.channel_count + ch), 4);
        uint8_t*& track = lc->module.tracks[patnum * lc->module.channel_count + ch];
        track = OKT_ConvertTrack(c, lc, okttrk, rows);
        if (track == nullptr) ok = 0;
    }
    std::free(patbuf);
    std::free(okttrk);
    return ok;
}

void OKT_doSBOD(mldn_struct* c, ml_load_context* lc, int insnum) { lc->module.samples[insnum].seek_position = static_cast<uint32_t>(ml_tell(c, lc)); }

bool known_chunk(const char* id) {
    for (const char* k : {"CMOD", "SAMP", "SPEE", "SLEN", "PLEN", "PATT", "PBOD", "SBOD"})
        if (std::memcmp(id, k, 4) == 0) return true;
    return false;
}

int OKT_Load(mldn_struct* c, ml_load_context* lc, int) {
    bool seen_cmod = false, seen_samp = false, seen_spee = false, seen_slen = false, seen_plen = false,
         seen_patt = false;
    int patnum = 0, insnum = 0;
    bool complete = false;

    ml_seek(c, lc, 8, SEEK_SET);
    lc->module.song_name = DupStr(c, lc, "", 0, 1);
    lc->module.type_name = DupStr(c, lc, "Amiga Oktalyzer", 15, 1);
    lc->module.initial_speed = 6;
    lc->module.initial_tempo = 125;
    lc->module.flags |= modf_amiga_clock;
    lc->module.restart_position = 0;
    lc->module.position_count = 0;

    for (;;) {
        char id[4];
        // The walk ends where the data do: a file ending between chunks is
        // not cut inside one.
        const bool ended_before = lc->data_ended;
        const long got = ml_read_block(c, lc, id, 4);
        if (got <= 0) lc->data_ended = ended_before;
        if (got < 4) break;
        uint32_t len = ml_read_be_u32(c, lc);
        if (ml_eof(c, lc)) break;
        // Once every part the module uses is found, only a chunk of its own
        // kind (which is then one too many) is looked at: anything else
        // after the module is not walked, which on a stream that records
        // what it reads would hold a long run of it whole.
        if (complete && !known_chunk(id)) break;
        const long start = ml_tell(c, lc);
        if (std::memcmp(id, "PBOD", 4) == 0) ml_reading(lc, mlpart_pattern, patnum, lc->module.pattern_count);
        // A chunk longer than what is left of the file is where the file
        // ends: sample data are read as far as they go, and nothing after
        // them is there; any other chunk is missing.
        if (static_cast<long long>(len) > ml_bytes_left(c, lc, len)) {
            if (std::memcmp(id, "SBOD", 4) != 0 || !seen_samp) {
                lc->error = mlerr_header;
                return 0;
            }
            while (insnum < lc->module.sample_count && lc->module.samples[insnum].length == 0) insnum++;
            if (insnum < lc->module.sample_count) OKT_doSBOD(c, lc, insnum++);
            break;
        }
        bool fail = false;
        if (std::memcmp(id, "CMOD", 4) == 0) {
            if (seen_cmod)
                fail = true;
            else {
                OKT_doCMOD(c, lc);
                seen_cmod = true;
            }
        } else if (std::memcmp(id, "SAMP", 4) == 0) {
            if (seen_samp || !OKT_doSAMP(c, lc, len))
                fail = true;
            else
                seen_samp = true;
        } else if (std::memcmp(id, "SPEE", 4) == 0) {
            if (seen_spee)
                fail = true;
            else {
                lc->module.initial_speed = static_cast<uint8_t>(ml_read_be_u16(c, lc));
                seen_spee = true;
            }
        } else if (std::memcmp(id, "SLEN", 4) == 0) {
            if (seen_slen)
                fail = true;
            else {
                lc->module.pattern_count = ml_read_be_u16(c, lc);
                seen_slen = true;
            }
        } else if (std::memcmp(id, "PLEN", 4) == 0) {
            if (seen_plen)
                fail = true;
            else {
                lc->module.position_count = ml_read_be_u16(c, lc);
                seen_plen = true;
            }
        } else if (std::memcmp(id, "PATT", 4) == 0) {
            if (!seen_plen || seen_patt || !OKT_doPATT(c, lc))
                fail = true;
            else
                seen_patt = true;
        } else if (std::memcmp(id, "PBOD", 4) == 0) {
            if (!seen_slen || !seen_cmod || patnum >= lc->module.pattern_count)
                fail = true;
            else if (!OKT_doPBOD(c, lc, patnum++)) {
                lc->error = mlerr_pattern;
                return 0;
            }
        } else if (std::memcmp(id, "SBOD", 4) == 0) {
            if (!seen_samp)
                fail = true;
            else {
                while (insnum < lc->module.sample_count && lc->module.samples[insnum].length == 0) insnum++;
                if (insnum >= lc->module.sample_count)
                    fail = true;
                else
                    OKT_doSBOD(c, lc, insnum++);
            }
        }
        if (fail) {
            lc->error = mlerr_header;
            return 0;
        }
        // The next chunk starts right after this one's data, whatever was
        // read of it; the offset is taken in 64 bits so that the walk always
        // moves forward.
        const long long next = static_cast<long long>(start) + len;
        if (next > LONG_MAX || ml_seek(c, lc, static_cast<long>(next), SEEK_SET) != 0) break;
        if (seen_cmod && seen_samp && seen_spee && seen_slen && seen_plen && seen_patt &&
            patnum == lc->module.pattern_count) {
            while (insnum < lc->module.sample_count && lc->module.samples[insnum].length == 0) insnum++;
            complete = insnum >= lc->module.sample_count;
        }
    }

    if (!seen_cmod || !seen_samp || !seen_patt || !seen_slen || !seen_plen) {
        lc->error = mlerr_header;
        return 0;
    }
    // Patterns are stored last but for the sample data: a file ending
    // before them all is cut short.
    if (patnum != lc->module.pattern_count) {
        ml_reading(lc, mlpart_pattern, patnum, lc->module.pattern_count);
        lc->data_ended = true;
        lc->error = mlerr_pattern;
        return 0;
    }
    return 1;
}

char* OKT_LoadTitle(mldn_struct* c, ml_load_context* lc) { return DupStr(c, lc, "", 0, 1); }

}  // namespace

const module_loader load_okt = {
    "OKT", "OKT (Amiga Oktalyzer)", nullptr, OKT_Test, OKT_Load, nullptr, OKT_LoadTitle,
};
