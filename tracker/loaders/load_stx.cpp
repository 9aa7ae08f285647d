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

// Turns a packed four-channel module into the player's module record. The test tries the tracker
// id first and falls back on the mark at the header's end. A load reads the header, the two
// paragraph tables, the order list and the sample headers, and last the patterns: each is unpacked
// into one shared grid and converted from there, channel by channel, into tracks. The init step
// allocates the grid and the header, so it must succeed before a load, while the load allocates
// the paragraph table itself; the cleanup frees all three.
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

// One cell of the grid. A byte of 255 stands for a value the file did not give; a note or
// instrument of 0 counts as none too. inf has a meaning only when cmd is set.
struct stx_note {
    uint8_t note, ins, vol, cmd, inf;
};

// What one load of this format works on (the context's loader record).
struct stx_work {
    stx_header* mh;
    stx_note* stxbuf;  // 4 channels x 64 rows
    // Allocated in STX_Load, once the header has given both counts. The entry at sample_count + t
    // belongs to pattern t.
    uint16_t* paraptr;  // sample pointers, then pattern pointers
};

int STX_Test(mldn_struct* c, ml_load_context* lc) {
    char id[8] = {};
    ml_seek(c, lc, 20, SEEK_SET);
    if (ml_read_block(c, lc, id, 8) <= 0) return 0;
    if (stm_kind(id) != nullptr) return 1;
    char scrm[4];
    ml_seek(c, lc, 60, SEEK_SET);
    if (ml_read_block(c, lc, scrm, 4) != 4) return 0;
    return std::memcmp(scrm, "SCRM", 4) == 0;
}

int STX_Init(mldn_struct* c, ml_load_context* lc) {
    auto* w = ml_new_work<stx_work>(c, lc);
    if (w == nullptr) return 0;
    w->stxbuf = static_cast<stx_note*>(ml_calloc(c, lc, STX_CHANNELS * STX_ROWS, sizeof(stx_note)));
    w->mh = static_cast<stx_header*>(ml_calloc(c, lc, 1, sizeof(stx_header)));
    return w->stxbuf != nullptr && w->mh != nullptr;
}

// Fields that a load did not reach have to be null here, for which free does nothing. The record
// itself is not freed in this function.
void STX_Cleanup(mldn_struct*, ml_load_context* lc) {
    auto* w = ml_work<stx_work>(lc);
    if (w == nullptr) return;
    std::free(w->stxbuf);
    std::free(w->paraptr);
    std::free(w->mh);
}

// Unpacks 64 rows into the grid. A zero byte ends a row; another byte holds the channel in its low
// five bits and in the upper three tells which operands follow. 0x61 is channel 1 with note,
// instrument and volume, so three bytes come after it.
int STX_ReadPattern(mldn_struct* c, ml_load_context* lc) {
    auto* w = ml_work<stx_work>(lc);
    // Cells the file does not mention must read as empty, or notes of the pattern before would
    // sound again.
    std::memset(w->stxbuf, 255, STX_CHANNELS * STX_ROWS * sizeof(stx_note));
    stx_note dummy{};
    int row = 0;
    while (row < STX_ROWS) {
        uint8_t flag = ml_read_u8(c, lc);
        // Testing after the flag byte is enough: operands never end a row, so another flag is read
        // after them and finds the end of the data.
        if (ml_eof(c, lc)) {
            lc->error = mlerr_pattern;
            return 0;
        }
        if (flag == 0) {
            row++;
            continue;
        }
        int ch = flag & 31;
        // The grid is laid out by channel, so that a channel's 64 rows lie together for
        // STX_ConvertTrack. Channels 4 to 31 go to the dummy, as their operands must still be read
        // to stay in step with the stream.
        stx_note* n = ch < STX_CHANNELS ? &w->stxbuf[64 * ch + row] : &dummy;
        if (flag & 32) {
            n->note = ml_read_u8(c, lc);
            n->ins = ml_read_u8(c, lc);
        }
        if (flag & 64) {
            n->vol = ml_read_u8(c, lc);
            // This also turns a stored 255 into 64, so a volume that was given is not mistaken for
            // an empty one.
            if (n->vol > 64) n->vol = 64;
        }
        if (flag & 128) {
            n->cmd = ml_read_u8(c, lc);
            n->inf = ml_read_u8(c, lc);
        }
    }
    return 1;
}

// Writes one channel's 64 rows as a UNI track. UniReset begins it, UniNewline closes each row,
// empty ones included, and UniDup hands back the finished track, or null on failure.
uint8_t* STX_ConvertTrack(mldn_struct* c, ml_load_context* lc, const stx_note* tr) {
    UniReset(c, lc);
    for (int t = 0; t < STX_ROWS; t++) {
        const stx_note& n = tr[t];
        if (n.ins != 0 && n.ins != 255) UniInstrument(c, lc, static_cast<uint8_t>(n.ins - 1));
        bool cut = false;
        if (n.note != 0 && n.note != 255) {
            if (n.note == 254) {
                // Note 254 silences the channel by volume 0. The row's own volume is then left out
                // below, since it would undo the cut.
                UniPTEffect(c, lc, 0xC, 0);
                cut = true;
            } else {
                // The octave is in the high four bits and the semitone in the low four: 0x42 gives
                // 4 * 12 + 2 + 24 = 74.
                UniNote(c, lc, static_cast<uint8_t>((n.note >> 4) * 12 + (n.note & 0xF) + 24));
            }
        }
        if (n.vol != 255 && !cut) UniPTEffect(c, lc, 0xC, n.vol);
        if (n.cmd != 255) {
            if (n.cmd == 24)
                UniPTEffect(c, lc, 0x8, n.inf);  // set panning
            else
                stm_command(c, lc, n.cmd, n.inf);
        }
        UniNewline(c, lc);
    }
    return UniDup(c, lc);
}

int STX_Load(mldn_struct* c, ml_load_context* lc, int extra_orders) {
    auto* w = ml_work<stx_work>(lc);
    // The header is read in sequence from the start of the file, without a seek. The reads whose
    // results are dropped keep the later fields in place and make up the 64 bytes.
    ml_read_block(c, lc, w->mh->songname, 20);
    ml_read_block(c, lc, w->mh->trackername, 8);
    w->mh->patsize = ml_read_le_u16(c, lc);
    ml_read_le_u16(c, lc);
    w->mh->patptr = ml_read_le_u16(c, lc);
    w->mh->insptr = ml_read_le_u16(c, lc);
    w->mh->chnptr = ml_read_le_u16(c, lc);
    ml_read_le_u16(c, lc);
    ml_read_le_u16(c, lc);
    w->mh->mastermult = ml_read_u8(c, lc);
    // The speed is in the upper four bits: 0x60 gives 6.
    w->mh->initspeed = static_cast<uint8_t>(ml_read_u8(c, lc) >> 4);
    ml_read_le_u16(c, lc);
    ml_read_le_u16(c, lc);
    w->mh->patnum = ml_read_le_u16(c, lc);
    w->mh->insnum = ml_read_le_u16(c, lc);
    w->mh->ordnum = ml_read_le_u16(c, lc);
    ml_read_le_u16(c, lc);
    ml_read_le_u16(c, lc);
    ml_read_le_u16(c, lc);
    ml_read_u8s(c, lc, w->mh->scrm, 4);
    if (ml_eof(c, lc)) {
        lc->error = mlerr_header;
        return 0;
    }

    const char* kind = stm_kind(w->mh->trackername);
    if (kind == nullptr) kind = "unknown tracker";
    char type[80];
    std::snprintf(type, sizeof type, "STM2STX 1.x (%s)", kind);

    lc->module.song_name = DupStr(c, lc, w->mh->songname, 20, 1);
    lc->module.restart_position = 0;
    lc->module.pattern_count = w->mh->patnum;
    lc->module.instrument_count = lc->module.sample_count = w->mh->insnum;
    lc->module.initial_speed = w->mh->initspeed;
    lc->module.initial_tempo = 125;
    // The master multiplier is a volume of the mix, 0..64 (0 when the file
    // gives none), on the level of the Scream Tracker 2 files it comes from.
    if (w->mh->mastermult != 0) lc->module.mix_volume = static_cast<uint16_t>(std::max(1, MIX_VOLUME_PC * w->mh->mastermult / 64));
    lc->module.channel_count = 4;
    lc->module.flags |= modf_s3m_slides;

    // Sample pointers come first, then pattern pointers. The extra entry keeps the size above zero
    // when both counts are 0.
    w->paraptr = static_cast<uint16_t*>(ml_malloc(c, lc, (size_t{lc->module.sample_count} + lc->module.pattern_count + 1) * sizeof(uint16_t)));
    if (w->paraptr == nullptr) return 0;
    // Pointers count paragraphs of 16 bytes, so 0x0123 is file offset 0x1230.
    ml_seek(c, lc, w->mh->insptr << 4, SEEK_SET);
    ml_read_le_u16s(c, lc, w->paraptr, lc->module.sample_count);
    ml_seek(c, lc, w->mh->patptr << 4, SEEK_SET);
    ml_read_le_u16s(c, lc, w->paraptr + lc->module.sample_count, lc->module.pattern_count);

    // Revision 1.0 starts each pattern with its size.
    int version = 1;
    if (lc->module.pattern_count > 0) {
        ml_seek(c, lc, w->paraptr[lc->module.sample_count] << 4, SEEK_SET);
        // A first word equal to the header's pattern size is taken as the size prefix, and the
        // pattern loop below then skips two bytes in front of each pattern.
        if (ml_read_le_u16(c, lc) == w->mh->patsize) version = 0;
    }
    // The search is case-sensitive, so it passes the X of "STX" and finds the one in "1.x".
    char* x = std::strchr(type, 'x');
    *x = version == 0 ? '0' : '1';
    lc->module.type_name = DupStr(c, lc, type, static_cast<uint16_t>(std::strlen(type)), 1);

    // The order entries begin 32 bytes after the channel pointer's paragraph; only the first of an
    // entry's five bytes is kept.
    ml_seek(c, lc, (w->mh->chnptr << 4) + 32, SEEK_SET);
    if (!AllocPositions(c, lc, w->mh->ordnum)) return 0;
    for (int t = 0; t < w->mh->ordnum; t++) {
        lc->module.positions[t] = ml_read_u8(c, lc);
        uint8_t skip[4];
        ml_read_u8s(c, lc, skip, 4);
    }

    // Closes the gaps in place; kept never passes t, so no order is overwritten before it is read.
    // The list 0, 254, 1, 255, 2 becomes 0, 1, or 0, 1, 2 when extra_orders is set.
    int kept = 0;
    for (int t = 0; t < w->mh->ordnum; t++) {
        uint16_t order = lc->module.positions[t];
        if (order == 255 && !extra_orders) break;
        if (order <= 253) lc->module.positions[kept++] = order;
    }
    lc->module.position_count = static_cast<uint16_t>(kept);

    if (ml_eof(c, lc)) {
        lc->error = mlerr_header;
        return 0;
    }

    if (!AllocSamples(c, lc)) return 0;
    for (int t = 0; t < lc->module.sample_count; t++) {
        ml_reading(lc, mlpart_sample_info, t, lc->module.sample_count);
        uni_sample& q = lc->module.samples[t];
        ml_seek(c, lc, w->paraptr[t] << 4, SEEK_SET);
        ml_read_u8(c, lc);  // type
        char filename[12];
        ml_read_block(c, lc, filename, 12);
        uint8_t memsegh = ml_read_u8(c, lc);
        uint16_t memsegl = ml_read_le_u16(c, lc);
        uint32_t length = ml_read_le_u32(c, lc);
        uint32_t loopbeg = ml_read_le_u32(c, lc);
        uint32_t loopend = ml_read_le_u32(c, lc);
        uint8_t volume = ml_read_u8(c, lc);
        ml_read_u8(c, lc);  // reserved
        ml_read_u8(c, lc);  // packing
        uint8_t flags = ml_read_u8(c, lc);
        uint32_t c2spd = ml_read_le_u32(c, lc);
        uint8_t reserved[12];
        ml_read_u8s(c, lc, reserved, 12);
        char sampname[28];
        ml_read_block(c, lc, sampname, 28);
        char mark[4];
        ml_read_block(c, lc, mark, 4);
        if (ml_eof(c, lc)) {
            lc->error = mlerr_sample_info;
            return 0;
        }

        q.sample_name = DupStr(c, lc, sampname, 28, 1);
        // The middle C's rate, as in STM files.
        q.speed = c2spd;
        q.length = length;
        q.loop_start = loopbeg;
        q.loop_end = loopend;
        q.volume = volume;
        // The data's paragraph number has 24 bits, with the high byte stored first: 0x01 and
        // 0x0234 give 0x10234, which is offset 0x102340.
        q.seek_position = ((static_cast<uint32_t>(memsegh) << 16) + memsegl) << 4;
        q.flags = smpf_signed;
        // A loop that starts at or past the end is dropped; equal bounds then keep the loop flag
        // off below. With length 1000, a loop of 200 to 1200 is kept and ends at 1000.
        if (q.loop_start >= q.length) q.loop_start = q.loop_end = 0;
        if ((flags & 1) && q.loop_start != q.loop_end) {
            q.flags |= smpf_loop;
            if (q.loop_end > q.length) q.loop_end = q.length;
        }
        if (flags & 4) q.flags |= smpf_16bit;
    }

    lc->module.track_count = static_cast<uint16_t>(lc->module.pattern_count * 4);
    if (!AllocTracks(c, lc) || !AllocPatterns(c, lc)) return 0;

    int track = 0;
    for (int t = 0; t < lc->module.pattern_count; t++) {
        ml_reading(lc, mlpart_pattern, t, lc->module.pattern_count);
        ml_seek(c, lc, (w->paraptr[lc->module.sample_count + t] << 4) + (version == 0 ? 2 : 0), SEEK_SET);
        if (!STX_ReadPattern(c, lc)) return 0;
        for (int u = 0; u < 4; u++) {
            // Tracks are numbered pattern by pattern, four to each, so channel 1 of pattern 2 is
            // track 9.
            lc->module.tracks[track] = STX_ConvertTrack(c, lc, &w->stxbuf[u * 64]);
            if (lc->module.tracks[track++] == nullptr) return 0;
        }
    }
    return 1;
}

char* STX_LoadTitle(mldn_struct* c, ml_load_context* lc) {
    char s[20];
    ml_seek(c, lc, 0, SEEK_SET);
    if (ml_read_block(c, lc, s, 20) <= 0) return nullptr;
    return DupStr(c, lc, s, 20, 1);
}

}  // namespace

const module_loader load_stx = {
    "STX", "STX (Scream Tracker Music Interface Kit)", STX_Init, STX_Test, STX_Load, STX_Cleanup, STX_LoadTitle,
};
