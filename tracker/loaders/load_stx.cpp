// STMIK modules (Scream Tracker 2 files converted to the Music Interface
// Kit's format): a 64-byte header with an STM tracker id at 20 and "SCRM"
// at 60, paragraph pointers to packed four-channel patterns and to
// S3M-style sample headers, and an order list of 5-byte entries.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tracker/loaders/stm_common.h"
#include "tracker/mloader.h"

namespace {

constexpr int STX_ROWS = 64;
constexpr int STX_CHANNELS = 4;

struct stx_header {
    char songname[20];
    char trackername[8];
    uint16_t patsize;
    uint16_t patptr;
    uint16_t insptr;
    uint16_t chnptr;
    uint8_t mastermult;
    uint8_t initspeed;
    uint16_t patnum;
    uint16_t insnum;
    uint16_t ordnum;
    char scrm[4];
};

struct stx_note {
    uint8_t note, ins, vol, cmd, inf;
};

stx_header* mh = nullptr;
stx_note* stxbuf = nullptr;  // 4 channels x 64 rows
uint16_t* paraptr = nullptr;  // sample pointers, then pattern pointers

int STX_Test(mldn_struct* c) {
    char id[8] = {};
    ml_seek(c, modreader, 20, SEEK_SET);
    if (ml_read_block(c, id, 8, modreader) <= 0) return 0;
    if (stm_kind(id) != nullptr) return 1;
    char scrm[4];
    ml_seek(c, modreader, 60, SEEK_SET);
    if (ml_read_block(c, scrm, 4, modreader) != 4) return 0;
    return std::memcmp(scrm, "SCRM", 4) == 0;
}

int STX_Init(mldn_struct* c) {
    stxbuf = static_cast<stx_note*>(ml_calloc(c, STX_CHANNELS * STX_ROWS, sizeof(stx_note)));
    mh = static_cast<stx_header*>(ml_calloc(c, 1, sizeof(stx_header)));
    return stxbuf != nullptr && mh != nullptr;
}

void STX_Cleanup(mldn_struct*) {
    std::free(stxbuf);
    std::free(paraptr);
    std::free(mh);
    stxbuf = nullptr;
    paraptr = nullptr;
    mh = nullptr;
}

int STX_ReadPattern(mldn_struct* c) {
    std::memset(stxbuf, 255, STX_CHANNELS * STX_ROWS * sizeof(stx_note));
    stx_note dummy{};
    int row = 0;
    while (row < STX_ROWS) {
        uint8_t flag = ml_read_u8(c, modreader);
        if (ml_eof(c, modreader)) {
            ML_errno = mlerr_pattern;
            return 0;
        }
        if (flag == 0) {
            row++;
            continue;
        }
        int ch = flag & 31;
        stx_note* n = ch < STX_CHANNELS ? &stxbuf[64 * ch + row] : &dummy;
        if (flag & 32) {
            n->note = ml_read_u8(c, modreader);
            n->ins = ml_read_u8(c, modreader);
        }
        if (flag & 64) {
            n->vol = ml_read_u8(c, modreader);
            if (n->vol > 64) n->vol = 64;
        }
        if (flag & 128) {
            n->cmd = ml_read_u8(c, modreader);
            n->inf = ml_read_u8(c, modreader);
        }
    }
    return 1;
}

uint8_t* STX_ConvertTrack(mldn_struct* c, const stx_note* tr) {
    UniReset(c);
    for (int t = 0; t < STX_ROWS; t++) {
        const stx_note& n = tr[t];
        if (n.ins != 0 && n.ins != 255) UniInstrument(c, static_cast<uint8_t>(n.ins - 1));
        bool cut = false;
        if (n.note != 0 && n.note != 255) {
            if (n.note == 254) {
                UniPTEffect(c, 0xC, 0);
                cut = true;
            } else {
                UniNote(c, static_cast<uint8_t>((n.note >> 4) * 12 + (n.note & 0xF) + 24));
            }
        }
        if (n.vol != 255 && !cut) UniPTEffect(c, 0xC, n.vol);
        if (n.cmd != 255) {
            if (n.cmd == 24)
                UniPTEffect(c, 0x8, n.inf);  // set panning
            else
                stm_command(c, n.cmd, n.inf);
        }
        UniNewline(c);
    }
    return UniDup(c);
}

int STX_Load(mldn_struct* c, int extra_orders) {
    ml_read_block(c, mh->songname, 20, modreader);
    ml_read_block(c, mh->trackername, 8, modreader);
    mh->patsize = ml_read_le_u16(c, modreader);
    ml_read_le_u16(c, modreader);
    mh->patptr = ml_read_le_u16(c, modreader);
    mh->insptr = ml_read_le_u16(c, modreader);
    mh->chnptr = ml_read_le_u16(c, modreader);
    ml_read_le_u16(c, modreader);
    ml_read_le_u16(c, modreader);
    mh->mastermult = ml_read_u8(c, modreader);
    mh->initspeed = static_cast<uint8_t>(ml_read_u8(c, modreader) >> 4);
    ml_read_le_u16(c, modreader);
    ml_read_le_u16(c, modreader);
    mh->patnum = ml_read_le_u16(c, modreader);
    mh->insnum = ml_read_le_u16(c, modreader);
    mh->ordnum = ml_read_le_u16(c, modreader);
    ml_read_le_u16(c, modreader);
    ml_read_le_u16(c, modreader);
    ml_read_le_u16(c, modreader);
    ml_read_u8s(c, mh->scrm, 4, modreader);
    if (ml_eof(c, modreader)) {
        ML_errno = mlerr_header;
        return 0;
    }

    const char* kind = stm_kind(mh->trackername);
    if (kind == nullptr) kind = "unknown tracker";
    char type[80];
    std::snprintf(type, sizeof type, "STM2STX 1.x (%s)", kind);

    of.song_name = DupStr(c, mh->songname, 20, 1);
    of.restart_position = 0;
    of.pattern_count = mh->patnum;
    of.instrument_count = of.sample_count = mh->insnum;
    of.initial_speed = mh->initspeed;
    of.initial_tempo = 125;
    // The master multiplier is a volume of the mix, 0..64 (0 when the file
    // gives none), on the level of the Scream Tracker 2 files it comes from.
    if (mh->mastermult != 0) of.mix_volume = static_cast<uint16_t>(std::max(1, MIX_VOLUME_PC * mh->mastermult / 64));
    of.channel_count = 4;
    of.flags |= modf_s3m_slides;

    paraptr = static_cast<uint16_t*>(ml_malloc(c, (size_t{of.sample_count} + of.pattern_count + 1) * sizeof(uint16_t)));
    if (paraptr == nullptr) return 0;
    ml_seek(c, modreader, mh->insptr << 4, SEEK_SET);
    ml_read_le_u16s(c, paraptr, of.sample_count, modreader);
    ml_seek(c, modreader, mh->patptr << 4, SEEK_SET);
    ml_read_le_u16s(c, paraptr + of.sample_count, of.pattern_count, modreader);

    // Revision 1.0 starts each pattern with its size.
    int version = 1;
    if (of.pattern_count > 0) {
        ml_seek(c, modreader, paraptr[of.sample_count] << 4, SEEK_SET);
        if (ml_read_le_u16(c, modreader) == mh->patsize) version = 0;
    }
    char* x = std::strchr(type, 'x');
    *x = version == 0 ? '0' : '1';
    of.type_name = DupStr(c, type, static_cast<uint16_t>(std::strlen(type)), 1);

    ml_seek(c, modreader, (mh->chnptr << 4) + 32, SEEK_SET);
    if (!AllocPositions(c, mh->ordnum)) return 0;
    for (int t = 0; t < mh->ordnum; t++) {
        of.positions[t] = ml_read_u8(c, modreader);
        uint8_t skip[4];
        ml_read_u8s(c, skip, 4, modreader);
    }

    int kept = 0;
    for (int t = 0; t < mh->ordnum; t++) {
        uint16_t order = of.positions[t];
        if (order == 255 && !extra_orders) break;
        if (order <= 253) of.positions[kept++] = order;
    }
    of.position_count = static_cast<uint16_t>(kept);

    if (ml_eof(c, modreader)) {
        ML_errno = mlerr_header;
        return 0;
    }

    if (!AllocSamples(c)) return 0;
    for (int t = 0; t < of.sample_count; t++) {
        uni_sample& q = of.samples[t];
        ml_seek(c, modreader, paraptr[t] << 4, SEEK_SET);
        ml_read_u8(c, modreader);  // type
        char filename[12];
        ml_read_block(c, filename, 12, modreader);
        uint8_t memsegh = ml_read_u8(c, modreader);
        uint16_t memsegl = ml_read_le_u16(c, modreader);
        uint32_t length = ml_read_le_u32(c, modreader);
        uint32_t loopbeg = ml_read_le_u32(c, modreader);
        uint32_t loopend = ml_read_le_u32(c, modreader);
        uint8_t volume = ml_read_u8(c, modreader);
        ml_read_u8(c, modreader);  // reserved
        ml_read_u8(c, modreader);  // packing
        uint8_t flags = ml_read_u8(c, modreader);
        uint32_t c2spd = ml_read_le_u32(c, modreader);
        uint8_t reserved[12];
        ml_read_u8s(c, reserved, 12, modreader);
        char sampname[28];
        ml_read_block(c, sampname, 28, modreader);
        char mark[4];
        ml_read_block(c, mark, 4, modreader);
        if (ml_eof(c, modreader)) {
            ML_errno = mlerr_sample_info;
            return 0;
        }

        q.sample_name = DupStr(c, sampname, 28, 1);
        q.speed = static_cast<uint32_t>(static_cast<uint64_t>(c2spd) * 8363 / 8448);
        q.length = length;
        q.loop_start = loopbeg;
        q.loop_end = loopend;
        q.volume = volume;
        q.seek_position = ((static_cast<uint32_t>(memsegh) << 16) + memsegl) << 4;
        q.flags = smpf_signed;
        if (q.loop_start >= q.length) q.loop_start = q.loop_end = 0;
        if ((flags & 1) && q.loop_start != q.loop_end) {
            q.flags |= smpf_loop;
            if (q.loop_end > q.length) q.loop_end = q.length;
        }
        if (flags & 4) q.flags |= smpf_16bit;
    }

    of.track_count = static_cast<uint16_t>(of.pattern_count * 4);
    if (!AllocTracks(c) || !AllocPatterns(c)) return 0;

    int track = 0;
    for (int t = 0; t < of.pattern_count; t++) {
        ml_seek(c, modreader, (paraptr[of.sample_count + t] << 4) + (version == 0 ? 2 : 0), SEEK_SET);
        if (!STX_ReadPattern(c)) return 0;
        for (int u = 0; u < 4; u++) {
            of.tracks[track] = STX_ConvertTrack(c, &stxbuf[u * 64]);
            if (of.tracks[track++] == nullptr) return 0;
        }
    }
    return 1;
}

char* STX_LoadTitle(mldn_struct* c) {
    char s[20];
    ml_seek(c, modreader, 0, SEEK_SET);
    if (ml_read_block(c, s, 20, modreader) <= 0) return nullptr;
    return DupStr(c, s, 20, 1);
}

}  // namespace

module_loader load_stx = {
    nullptr, "STX", "STX (Scream Tracker Music Interface Kit)", STX_Init, STX_Test, STX_Load, STX_Cleanup, STX_LoadTitle,
};
