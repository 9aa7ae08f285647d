// OctaMED modules in the MMD0 and MMD1 layouts: a 52-byte header whose
// absolute offsets lead to the song record, the block (pattern) table, the
// sample table and an optional expansion record with sample extensions,
// instrument names, the song name and an annotation. Only sampled
// instruments can be played.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "tracker/mloader.h"

namespace {

constexpr int MED_SAMPLES = 63;  // sample settings the song record holds

struct med_header {
    char id[4];
    uint32_t modlen;
    uint32_t song_offset;
    uint32_t blockarr_offset;
    uint32_t smplarr_offset;
    uint32_t expdata_offset;
};

struct med_sample_setting {
    uint16_t rep, replen;  // words
    uint8_t volume;        // 0..64
};

struct med_song {
    med_sample_setting sample[MED_SAMPLES];
    uint16_t numblocks;
    uint16_t songlen;
    uint8_t playseq[256];
    uint16_t deftempo;
    int8_t playtransp;
    uint8_t flags;
    uint8_t flags2;
    uint8_t tempo2;
    uint8_t trkvol[16];
    uint8_t mastervol;  // 0..64
    uint8_t numsamples;
};

struct med_exp {
    uint32_t iinfo, jumpmask, rgbtable, annotxt, annolen, iinfo_offset, songname, songnamelen;
    uint32_t exp_smp;
    uint16_t s_ext_entries, s_ext_entrsz;
    uint16_t i_ext_entries, i_ext_entrsz;
};

// What one load of this format works on (the context's loader record).
struct med_work {
    med_header* mh;
    med_song* ms;
    med_exp* me;
    uint32_t* ba;
    uint8_t* mmd0pat;  // 3-byte cells: (longest line + 1) rows x channels
    uint8_t* mmd1pat;  // 4-byte cells
    bool decimalvolumes;
    bool bpmtempos;
};

constexpr char MED_Version[] = "OctaMED (MMDx)";

// Outside beats-per-minute mode the tempos 1..10 are SoundTracker's: a line
// of the usual six ticks lasts that many vertical blanks of a PAL Amiga,
// so the smaller the number, the faster the song (tempo 6 is about 122 BPM).
uint16_t compat_tempo(int d) { return static_cast<uint16_t>(6 * 1773447 / (14500 * d)); }

int MED_Test(mldn_struct* c, ml_load_context* lc) {
    char id[4];
    if (ml_read_block(c, lc, id, 4) != 4) return 0;
    return std::memcmp(id, "MMD0", 4) == 0 || std::memcmp(id, "MMD1", 4) == 0;
}

int MED_Init(mldn_struct* c, ml_load_context* lc) {
    auto* w = ml_new_work<med_work>(c, lc);
    if (w == nullptr) return 0;
    w->me = static_cast<med_exp*>(ml_calloc(c, lc, 1, sizeof(med_exp)));
    w->mh = static_cast<med_header*>(ml_calloc(c, lc, 1, sizeof(med_header)));
    w->ms = static_cast<med_song*>(ml_calloc(c, lc, 1, sizeof(med_song)));
    return w->me != nullptr && w->mh != nullptr && w->ms != nullptr;
}

void MED_Cleanup(mldn_struct*, ml_load_context* lc) {
    auto* w = ml_work<med_work>(lc);
    if (w == nullptr) return;
    std::free(w->me);
    std::free(w->mh);
    std::free(w->ms);
    std::free(w->ba);
    std::free(w->mmd0pat);
    std::free(w->mmd1pat);
    w->mmd0pat = w->mmd1pat = nullptr;
}

void EffectCvt(mldn_struct* c, ml_load_context* lc, uint8_t eff, uint8_t dat) {
    auto* w = ml_work<med_work>(lc);
    switch (eff) {
        case 0x0:
        case 0x1:
        case 0x2:
        case 0x3:
        case 0x4:
        case 0xA:
        case 0xB: UniPTEffect(c, lc, eff, dat); break;
        case 0x5:  // the old vibrato has its nibbles the other way round
            UniPTEffect(c, lc, 0x4, static_cast<uint8_t>((dat >> 4) | (dat << 4)));
            break;
        case 0x9:  // secondary tempo
            if (w->bpmtempos)
                UniEffect(c, lc, op_s3m_speed, dat != 0 ? dat : lc->module.initial_speed);
            else if (dat == 0)
                UniPTEffect(c, lc, 0xF, lc->module.initial_speed);
            else if (dat <= 0x20)
                UniPTEffect(c, lc, 0xF, static_cast<uint8_t>(dat / 4));
            else
                UniEffect(c, lc, op_med_speed, static_cast<uint16_t>(dat * 125 / 132));
            break;
        case 0xC:  // set volume
            if (w->decimalvolumes) dat = static_cast<uint8_t>((dat >> 4) * 10 + (dat & 0xF));
            UniPTEffect(c, lc, 0xC, dat);
            break;
        case 0xD: UniPTEffect(c, lc, 0xA, dat); break;  // volume slide
        case 0xF:
            if (dat == 0)
                UniPTEffect(c, lc, 0xD, 0);  // pattern break
            else if (dat <= 0xA) {
                if (w->bpmtempos)
                    UniPTEffect(c, lc, 0xF, dat);
                else
                    UniEffect(c, lc, op_med_speed, compat_tempo(dat));
            }
            else if (dat <= 0xF0) {
                if (w->bpmtempos)
                    UniPTEffect(c, lc, 0xF, dat < 32 ? 32 : dat);
                else
                    UniEffect(c, lc, op_med_speed, static_cast<uint16_t>(dat * 125 / 33));
            } else if (dat == 0xF1)
                UniEffect(c, lc, op_med_f1, 0);
            else if (dat == 0xF2)
                UniEffect(c, lc, op_med_f2, 0);
            else if (dat == 0xF3)
                UniEffect(c, lc, op_med_f3, 0);
            else if (dat == 0xFE)
                UniPTEffect(c, lc, 0xB, static_cast<uint8_t>(lc->module.pattern_count));
            else if (dat == 0xFF)
                UniPTEffect(c, lc, 0xC, 0);
            break;
        default: break;  // 6, 7, 8, E: nothing
    }
}

uint8_t* MED_Convert(mldn_struct* c, ml_load_context* lc, int rows, int col, bool mmd1) {
    auto* w = ml_work<med_work>(lc);
    UniReset(c, lc);
    const int cell_size = mmd1 ? 4 : 3;
    const uint8_t* pat = mmd1 ? w->mmd1pat : w->mmd0pat;
    for (int t = 0; t < rows; t++) {
        const uint8_t* cell = pat + (static_cast<size_t>(t) * lc->module.channel_count + col) * cell_size;
        uint8_t note, inst, eff, dat;
        if (mmd1) {
            note = cell[0] & 0x7F;
            inst = cell[1] & 0x3F;
            eff = cell[2] & 0xF;
            dat = cell[3];
        } else {
            note = cell[0] & 0x3F;
            inst = static_cast<uint8_t>((cell[1] >> 4) | ((cell[0] & 0x80) >> 3) | ((cell[0] & 0x40) >> 1));
            eff = cell[1] & 0xF;
            dat = cell[2];
        }
        if (inst != 0) UniInstrument(c, lc, static_cast<uint8_t>(inst - 1));
        if (note != 0) UniNote(c, lc, static_cast<uint8_t>(note + 3 * 12 - 1));
        EffectCvt(c, lc, eff, dat);
        UniNewline(c, lc);
    }
    return UniDup(c, lc);
}

// Reads every block of one layout and builds its tracks. A block's track
// and line counts are taken against the bytes its cells need, so a broken
// count neither allocates beyond the file nor reads past it.
int LoadMEDPatterns(mldn_struct* c, ml_load_context* lc, bool mmd1) {
    auto* w = ml_work<med_work>(lc);
    const int cell_size = mmd1 ? 4 : 3;
    int maxlines = 0;
    lc->module.channel_count = 0;
    for (int block = 0; block < lc->module.pattern_count; block++) {
        ml_reading(lc, mlpart_pattern, block, lc->module.pattern_count);
        if (ml_seek(c, lc, static_cast<long>(w->ba[block]), SEEK_SET) != 0) return 0;
        int tracks = mmd1 ? ml_read_be_u16(c, lc) : ml_read_u8(c, lc);
        int lines = mmd1 ? ml_read_be_u16(c, lc) : ml_read_u8(c, lc);
        if (ml_eof(c, lc)) return 0;
        // Rows are counted in 16 bits and a pattern has at most 64 channels.
        if (tracks > UF_MAXCHAN || lines >= 0xFFFF) return 0;
        // A block without tracks still counts its lines against the data, so
        // no line count reaches beyond what the file could hold.
        long long need = static_cast<long long>(lines + 1) * std::max(tracks, 1) * cell_size + (mmd1 ? 4 : 0);
        if (need > ml_bytes_left(c, lc, static_cast<uint64_t>(std::max(need, 0LL)))) return 0;
        lc->module.channel_count = static_cast<uint8_t>(std::max<int>(lc->module.channel_count, tracks));
        maxlines = std::max(maxlines, lines);
    }

    lc->module.track_count = static_cast<uint16_t>(lc->module.pattern_count * lc->module.channel_count);
    if (!AllocTracks(c, lc) || !AllocPatterns(c, lc)) return 0;
    const size_t grid = static_cast<size_t>(maxlines + 1) * lc->module.channel_count * cell_size;
    uint8_t*& pat = mmd1 ? w->mmd1pat : w->mmd0pat;
    std::free(pat);
    pat = static_cast<uint8_t*>(ml_calloc(c, lc, grid, 1));
    if (pat == nullptr) return 0;

    int tracks_done = 0;
    for (int block = 0; block < lc->module.pattern_count; block++) {
        ml_reading(lc, mlpart_pattern, block, lc->module.pattern_count);
        ml_seek(c, lc, static_cast<long>(w->ba[block]), SEEK_SET);
        int numtracks = mmd1 ? ml_read_be_u16(c, lc) : ml_read_u8(c, lc);
        int lines = mmd1 ? ml_read_be_u16(c, lc) : ml_read_u8(c, lc);
        if (mmd1) ml_read_be_u32(c, lc);  // block info offset
        lc->module.pattern_rows[block] = static_cast<uint16_t>(lines + 1);
        std::memset(pat, 0, grid);
        for (int row = 0; row <= lines; row++)
            for (int col = 0; col < numtracks; col++)
                ml_read_block(c, lc, pat + (static_cast<size_t>(row) * lc->module.channel_count + col) * cell_size, cell_size);
        for (int col = 0; col < lc->module.channel_count; col++) {
            lc->module.tracks[tracks_done] = MED_Convert(c, lc, lines + 1, col, mmd1);
            if (lc->module.tracks[tracks_done++] == nullptr) return 0;
        }
    }
    return 1;
}

int MED_Load(mldn_struct* c, ml_load_context* lc, int extra_orders) {
    auto* w = ml_work<med_work>(lc);
    // header
    ml_read_block(c, lc, w->mh->id, 4);
    w->mh->modlen = ml_read_be_u32(c, lc);
    w->mh->song_offset = ml_read_be_u32(c, lc);
    ml_read_be_u16(c, lc);
    ml_read_be_u16(c, lc);
    w->mh->blockarr_offset = ml_read_be_u32(c, lc);
    ml_read_be_u32(c, lc);  // flags
    w->mh->smplarr_offset = ml_read_be_u32(c, lc);
    ml_read_be_u32(c, lc);
    w->mh->expdata_offset = ml_read_be_u32(c, lc);
    ml_read_be_u32(c, lc);
    for (int i = 0; i < 4; i++) ml_read_be_u16(c, lc);
    ml_read_be_u16(c, lc);
    ml_read_u8(c, lc);
    ml_read_u8(c, lc);

    // song record
    ml_seek(c, lc, static_cast<long>(w->mh->song_offset), SEEK_SET);
    for (med_sample_setting& s : w->ms->sample) {
        s.rep = ml_read_be_u16(c, lc);
        s.replen = ml_read_be_u16(c, lc);
        ml_read_u8(c, lc);  // MIDI channel
        ml_read_u8(c, lc);  // MIDI preset
        s.volume = ml_read_u8(c, lc);
        ml_read_s8(c, lc);  // transpose
    }
    w->ms->numblocks = ml_read_be_u16(c, lc);
    w->ms->songlen = ml_read_be_u16(c, lc);
    ml_read_block(c, lc, w->ms->playseq, 256);
    w->ms->deftempo = ml_read_be_u16(c, lc);
    w->ms->playtransp = ml_read_s8(c, lc);
    w->ms->flags = ml_read_u8(c, lc);
    w->ms->flags2 = ml_read_u8(c, lc);
    w->ms->tempo2 = ml_read_u8(c, lc);
    ml_read_block(c, lc, w->ms->trkvol, 16);
    w->ms->mastervol = ml_read_u8(c, lc);
    w->ms->numsamples = ml_read_u8(c, lc);
    if (ml_eof(c, lc)) {
        lc->error = mlerr_header;
        return 0;
    }
    // The song record describes 63 samples; a count beyond names settings
    // and offsets no table holds.
    if (w->ms->numsamples > MED_SAMPLES) {
        lc->error = mlerr_header;
        return 0;
    }
    // The play sequence holds 256 positions.
    if (w->ms->songlen > 256) {
        lc->error = mlerr_header;
        return 0;
    }

    // expansion record
    *w->me = med_exp{};
    if (w->mh->expdata_offset != 0) {
        ml_seek(c, lc, static_cast<long>(w->mh->expdata_offset), SEEK_SET);
        ml_read_be_u32(c, lc);  // next module
        w->me->exp_smp = ml_read_be_u32(c, lc);
        w->me->s_ext_entries = ml_read_be_u16(c, lc);
        w->me->s_ext_entrsz = ml_read_be_u16(c, lc);
        w->me->annotxt = ml_read_be_u32(c, lc);
        w->me->annolen = ml_read_be_u32(c, lc);
        w->me->iinfo = ml_read_be_u32(c, lc);
        w->me->i_ext_entries = ml_read_be_u16(c, lc);
        w->me->i_ext_entrsz = ml_read_be_u16(c, lc);
        w->me->jumpmask = ml_read_be_u32(c, lc);
        w->me->rgbtable = ml_read_be_u32(c, lc);
        ml_read_be_u32(c, lc);  // channel split
        ml_read_be_u32(c, lc);  // notation info
        w->me->songname = ml_read_be_u32(c, lc);
        w->me->songnamelen = ml_read_be_u32(c, lc);
        ml_read_be_u32(c, lc);  // dumps
    }

    // sample table
    uint32_t sa[MED_SAMPLES + 1] = {};
    ml_seek(c, lc, static_cast<long>(w->mh->smplarr_offset), SEEK_SET);
    for (int t = 0; t < w->ms->numsamples; t++) sa[t] = ml_read_be_u32(c, lc);
    if (ml_eof(c, lc)) {
        lc->error = mlerr_header;
        return 0;
    }

    // block table: four bytes a block must be there
    ml_seek(c, lc, static_cast<long>(w->mh->blockarr_offset), SEEK_SET);
    if (static_cast<long long>(w->ms->numblocks) * 4 > ml_bytes_left(c, lc, uint64_t{w->ms->numblocks} * 4)) {
        lc->error = mlerr_header;
        return 0;
    }
    std::free(w->ba);
    w->ba = static_cast<uint32_t*>(ml_calloc(c, lc, w->ms->numblocks + 1u, sizeof(uint32_t)));
    if (w->ba == nullptr) return 0;
    ml_seek(c, lc, static_cast<long>(w->mh->blockarr_offset), SEEK_SET);
    for (int t = 0; t < w->ms->numblocks; t++) w->ba[t] = ml_read_be_u32(c, lc);
    if (ml_eof(c, lc)) {
        lc->error = mlerr_header;
        return 0;
    }

    if (!AllocPositions(c, lc, w->ms->songlen)) return 0;
    for (int t = 0; t < w->ms->songlen; t++) lc->module.positions[t] = w->ms->playseq[t];

    // The song's volumes: the master volume (0 in a file that gives none),
    // those of the first 16 tracks and of each sample.
    if (w->ms->mastervol != 0) lc->module.initial_volume = static_cast<uint8_t>(std::min<int>(w->ms->mastervol, 64) << 1);
    for (int t = 0; t < 16; t++) lc->module.channel_volume[t] = std::min<uint8_t>(w->ms->trkvol[t], 64);

    w->decimalvolumes = !(w->ms->flags & 0x10);
    w->bpmtempos = (w->ms->flags2 & 0x20) != 0;

    if (!w->bpmtempos) {
        uint16_t tempo = w->ms->deftempo == 0 ? 128 : static_cast<uint16_t>(w->ms->deftempo * 125 / 33);
        if (w->ms->deftempo >= 1 && w->ms->deftempo <= 10) tempo = compat_tempo(w->ms->deftempo);
        lc->module.initial_speed = w->ms->tempo2;
        lc->module.initial_tempo = tempo;
        lc->module.flags |= modf_high_bpm;
    } else {
        int lpb = (w->ms->flags2 & 0x1F) + 1;
        lc->module.initial_speed = w->ms->tempo2;
        lc->module.initial_tempo = static_cast<uint16_t>(w->ms->deftempo * lpb / 4);
        if (lpb != 4) {
            int g = w->ms->tempo2 != 0 ? std::gcd(lpb, static_cast<int>(w->ms->tempo2)) : lpb;
            // Fewer ticks at a lower tempo keep the line's length, but only
            // while the tempo stays within the player's range (32 and up):
            // below it the song would play faster.
            while (g > 1 && w->ms->deftempo * lpb / (4 * g) < 32) {
                int d = g - 1;
                while (g % d != 0) d--;
                g = d;
            }
            lc->module.initial_speed = static_cast<uint8_t>(w->ms->tempo2 / g);
            lc->module.initial_tempo = static_cast<uint16_t>(w->ms->deftempo * lpb / (4 * g));
        }
    }

    char kind[sizeof MED_Version];
    std::memcpy(kind, MED_Version, sizeof kind);
    kind[12] = w->mh->id[3];
    lc->module.type_name = DupStr(c, lc, kind, static_cast<uint16_t>(std::strlen(kind)), 1);
    lc->module.channel_count = 0;
    // Each channel at half the level of a four-channel Amiga module, as the
    // tracker mixes for eight.
    lc->module.mix_volume = MIX_VOLUME_AMIGA / 2;
    lc->module.flags |= modf_amiga_clock;
    lc->module.pattern_count = w->ms->numblocks;
    lc->module.position_count = w->ms->songlen;
    lc->module.instrument_count = lc->module.sample_count = w->ms->numsamples;
    lc->module.restart_position = 0;

    if (w->mh->expdata_offset != 0 && w->me->songname != 0 && w->me->songnamelen != 0) {
        uint16_t len = static_cast<uint16_t>(w->me->songnamelen);
        ml_seek(c, lc, static_cast<long>(w->me->songname), SEEK_SET);
        // Only what the file holds is read.
        long left = ml_bytes_left(c, lc, len);
        if (left < len) len = static_cast<uint16_t>(std::max(0L, left));
        char* name = static_cast<char*>(ml_malloc(c, lc, size_t{len} + 1));
        if (name != nullptr) {
            ml_read_block(c, lc, name, len);
            lc->module.song_name = DupStr(c, lc, name, len, 1);
            std::free(name);
        }
    }
    if (lc->module.song_name == nullptr) lc->module.song_name = DupStr(c, lc, "", 0, 1);

    if (w->mh->expdata_offset != 0 && w->me->annotxt != 0 && w->me->annolen != 0) {
        ml_seek(c, lc, static_cast<long>(w->me->annotxt), SEEK_SET);
        uint16_t len = static_cast<uint16_t>(w->me->annolen);
        long left = ml_bytes_left(c, lc, len);
        if (left < len) len = static_cast<uint16_t>(std::max(0L, left));
        ReadComment(c, lc, len);
    }

    if (!AllocSamples(c, lc)) return 0;
    for (int t = 0; t < lc->module.sample_count; t++) {
        uni_sample& q = lc->module.samples[t];
        q.flags = smpf_signed;
        q.volume = t < MED_SAMPLES ? std::min<uint8_t>(w->ms->sample[t].volume, 64) : 64;
        if (sa[t] != 0) {
            ml_reading(lc, mlpart_sample_info, t, lc->module.sample_count);
            ml_seek(c, lc, static_cast<long>(sa[t]), SEEK_SET);
            uint32_t length = ml_read_be_u32(c, lc);
            int16_t type = ml_read_be_s16(c, lc);
            // A type read past the end of the data is no synthetic sound.
            if (ml_eof(c, lc)) {
                lc->error = mlerr_sample_info;
                return 0;
            }
            if (type != 0) {
                if (!extra_orders) {
                    lc->error = mlerr_med_synth;
                    return 0;
                }
                length = 0;
            }
            q.length = length;
            q.seek_position = static_cast<uint32_t>(ml_tell(c, lc));
            q.loop_start = w->ms->sample[t].rep << 1;
            q.loop_end = q.loop_start + (w->ms->sample[t].replen << 1);
            if (w->ms->sample[t].replen > 1) q.flags |= smpf_loop;
            // A length that reads as "MMD0" or more is another module's id.
            if (q.length >= 0x4D4D4430u) q.length = 0;
        } else {
            q.length = 0;
        }

        q.speed = 8363;
        if (w->mh->expdata_offset != 0 && w->me->exp_smp != 0 && t < w->me->s_ext_entries && w->me->s_ext_entrsz > 3) {
            ml_seek(c, lc, static_cast<long>(w->me->exp_smp + static_cast<uint32_t>(t) * w->me->s_ext_entrsz), SEEK_SET);
            ml_read_u8(c, lc);  // hold
            ml_read_u8(c, lc);  // decay
            ml_read_u8(c, lc);  // MIDI-off suppression
            q.speed = finetune_rate(ml_read_u8(c, lc));
        }
        if (w->mh->expdata_offset != 0 && w->me->iinfo != 0 && t < w->me->i_ext_entries && w->me->i_ext_entrsz > 39) {
            ml_seek(c, lc, static_cast<long>(w->me->iinfo + static_cast<uint32_t>(t) * w->me->i_ext_entrsz), SEEK_SET);
            char name[40];
            if (ml_read_block(c, lc, name, 40) == 40) q.sample_name = DupStr(c, lc, name, 40, 1);
        }
    }

    int ok;
    if (std::memcmp(w->mh->id, "MMD0", 4) == 0)
        ok = LoadMEDPatterns(c, lc, false);
    else if (std::memcmp(w->mh->id, "MMD1", 4) == 0)
        ok = LoadMEDPatterns(c, lc, true);
    else {
        lc->error = mlerr_unknown_format;
        return 0;
    }
    if (!ok) {
        lc->error = mlerr_pattern;
        return 0;
    }
    return 1;
}

}  // namespace

const module_loader load_med = {
    "MED", "MED (OctaMED)", MED_Init, MED_Test, MED_Load, MED_Cleanup, nullptr,
};
