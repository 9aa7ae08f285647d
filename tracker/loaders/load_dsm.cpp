// DSIK modules: a RIFF file of type "DSMF" whose "SONG" chunk holds the
// song header and whose "INST" and "PATT" chunks hold one sample and one
// packed pattern each, in any order after the song. Up to 16 channels of
// 64-row patterns with ProTracker effects.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "tracker/mloader.h"

namespace {

// Recognises a chunked module and turns its song header, samples and patterns into the player's
// module record. DSM_Load asks GetBlockHeader for one chunk at a time; the chunk's id, data start
// and length stay in the work record, and the next search begins from them. A pattern is first
// unpacked into a grid of 16 channels by DSM_ReadPattern, then DSM_ConvertTrack turns each channel
// in use into a track. DSM_Init must have made the work record and its buffers before loading, and
// DSM_Cleanup frees the buffers. Sample data are not read here; their file position is recorded
// instead.
constexpr int DSM_CHANNELS = 16;
constexpr int DSM_ROWS = 64;
constexpr int DSM_CELL = 5;
constexpr int DSM_ORDERS = 128;
constexpr int DSM_SONG_BYTES = 192;

// The arrays have room for a terminator, but the ids in the file have none, so comparisons take
// exactly four bytes.
const char DSMSIG[2][5] = {"RIFF", "DSMF"};
const char SONGID[] = "SONG";
const char INSTID[] = "INST";
const char PATTID[] = "PATT";
const char DSM_Version[] = "DSIK DSM-format";

struct dsm_song {
    char songname[28];
    uint16_t version;
    uint16_t flags;
    uint32_t reserved;
    uint16_t numord;
    uint16_t numsmp;
    uint16_t numpat;
    uint16_t numtrk;
    uint8_t globalvol;
    uint8_t mastervol;
    uint8_t speed;
    uint8_t bpm;
    uint8_t panpos[DSM_CHANNELS];
    uint8_t orders[DSM_ORDERS];
};

// What one load of this format works on (the context's loader record).
struct dsm_work {
    dsm_song* mh;
    // One pattern, channel after channel, so that a track is a single run of 64 * 5 = 320 bytes.
    uint8_t* dsmbuf;
    char blockid[4];
    // Length of the current chunk's data without its 8-byte header. Added to blocklp, where those
    // data start, it gives the next chunk's header.
    uint32_t blockln;
    // File positions are kept in 64 bits: a chunk length near 4 GiB must
    // not wrap the walk back to an earlier chunk.
    int64_t blocklp;
};

// The 12 bytes are the RIFF id, a four-byte size that is not checked, and the form type at offset
// 8.
int DSM_Test(mldn_struct* c, ml_load_context* lc) {
    uint8_t id[12];
    if (ml_read_block(c, lc, id, 12) != 12) return 0;
    return std::memcmp(id, DSMSIG[0], 4) == 0 && std::memcmp(id + 8, DSMSIG[1], 4) == 0;
}

int DSM_Init(mldn_struct* c, ml_load_context* lc) {
    auto* w = ml_new_work<dsm_work>(c, lc);
    if (w == nullptr) return 0;
    w->dsmbuf = static_cast<uint8_t*>(ml_malloc(c, lc, DSM_CHANNELS * DSM_ROWS * DSM_CELL));
    if (w->dsmbuf == nullptr) return 0;
    w->mh = static_cast<dsm_song*>(ml_calloc(c, lc, 1, sizeof(dsm_song)));
    return w->mh != nullptr;
}

void DSM_Cleanup(mldn_struct*, ml_load_context* lc) {
    auto* w = ml_work<dsm_work>(lc);
    if (w == nullptr) return;
    std::free(w->dsmbuf);
    std::free(w->mh);
}

// Whether the data reach as far as `end` (true when the stream cannot tell).
bool data_reaches(mldn_struct* c, ml_load_context* lc, int64_t end) {
    long pos = ml_tell(c, lc);
    // An unknown position, or an end already behind the stream, counts as reached. The subtraction
    // below is therefore positive.
    if (pos < 0 || end <= pos) return true;
    uint64_t need = static_cast<uint64_t>(end - pos);
    long left = ml_bytes_left(c, lc, need);
    // LONG_MAX is taken as "no known limit" and passes even if the need is larger, which is
    // possible where long has 32 bits.
    return left == LONG_MAX || static_cast<uint64_t>(left) >= need;
}

// Moves to the next chunk the loader knows, starting where the previous
// chunk's data end. Every step moves forward by at least a chunk header,
// and a chunk reaching past the end of the data ends the walk.
int GetBlockHeader(mldn_struct* c, ml_load_context* lc) {
    auto* w = ml_work<dsm_work>(lc);
    // A song chunk with its header at 12 and 192 bytes of data has blocklp 20, so the search goes
    // on at 212. Because this uses stored numbers and not the stream position, a caller may leave
    // a chunk partly read, as the sample branch of DSM_Load does.
    int64_t next = w->blocklp + w->blockln;
    for (;;) {
        // The first test keeps next + 8 within a long, so the cast for the seek loses nothing. The
        // reach is tested before seeking because a seek past the end of an ordinary file can
        // succeed.
        if (next > LONG_MAX - 8 || !data_reaches(c, lc, next + 8) || ml_seek(c, lc, static_cast<long>(next), SEEK_SET) != 0) {
            lc->error = mlerr_header;
            return 0;
        }
        if (ml_read_block(c, lc, w->blockid, 4) != 4) {
            lc->error = mlerr_header;
            return 0;
        }
        w->blockln = ml_read_le_u32(c, lc);
        // The integer read returns no status, so this is how a cut-off length is told from a real
        // one.
        if (ml_eof(c, lc)) {
            lc->error = mlerr_header;
            return 0;
        }
        if (std::memcmp(w->blockid, SONGID, 4) == 0 || std::memcmp(w->blockid, INSTID, 4) == 0 ||
            std::memcmp(w->blockid, PATTID, 4) == 0)
            break;
        next += 8 + int64_t{w->blockln};
    }
    w->blocklp = next + 8;
    return 1;
}

int DSM_ReadPattern(mldn_struct* c, ml_load_context* lc) {
    auto* w = ml_work<dsm_work>(lc);
    // 255 marks a field the pattern does not give, and DSM_ConvertTrack tests for it. The refill
    // also clears the previous pattern's cells.
    std::memset(w->dsmbuf, 255, DSM_CHANNELS * DSM_ROWS * DSM_CELL);
    int length = ml_read_le_s16(c, lc);
    int row = 0;
    while (row < DSM_ROWS) {
        uint8_t flag = ml_read_u8(c, lc);
        // The length drops by one for each flag byte, not for the data bytes behind it, so it caps
        // the number of flags. A pattern of 64 empty rows needs a length of at least 64.
        if (ml_eof(c, lc) || --length < 0) {
            lc->error = mlerr_pattern;
            return 0;
        }
        // A zero flag ends the row. Any other flag adds a cell to the current row, and a channel
        // named twice keeps the later values.
        if (flag == 0) {
            row++;
            continue;
        }
        // Channel 2, row 3 starts at (2 * 64 + 3) * 5 = 655. Channel 15, row 63 ends at byte 5119,
        // the last of the buffer.
        uint8_t* cell = w->dsmbuf + ((flag & 0x0F) * DSM_ROWS + row) * DSM_CELL;
        if (flag & 0x80) cell[0] = ml_read_u8(c, lc);
        if (flag & 0x40) cell[1] = ml_read_u8(c, lc);
        if (flag & 0x20) cell[2] = ml_read_u8(c, lc);
        if (flag & 0x10) {
            cell[3] = ml_read_u8(c, lc);
            cell[4] = ml_read_u8(c, lc);
        }
    }
    return 1;
}

uint8_t* DSM_ConvertTrack(mldn_struct* c, ml_load_context* lc, const uint8_t* tr) {
    UniReset(c, lc);
    for (int t = 0; t < DSM_ROWS; t++, tr += DSM_CELL) {
        uint8_t note = tr[0], ins = tr[1], vol = tr[2], cmd = tr[3], inf = tr[4];
        // The file counts instruments from 1 and the player from 0; both 0 and the 255 filler mean
        // no change.
        if (ins != 0 && ins != 255) UniInstrument(c, lc, static_cast<uint8_t>(ins - 1));
        if (note != 255) UniNote(c, lc, static_cast<uint8_t>(note - 1));
        // Volumes run from 0 to 64, so this test also rejects the 255 filler.
        if (vol < 65) UniPTEffect(c, lc, 0xC, vol);
        if (cmd != 255) {
            // Panning 0xA4 means surround. Values 0 to 0x80 are doubled: 0x40 gives 128, while
            // 0x80 would give 256 and is held at 255 to fit a byte. Other values are dropped.
            if (cmd == 0x8) {
                if (inf == 0xA4)
                    UniEffect(c, lc, op_it_special, 0x91);
                else if (inf <= 0x80)
                    UniPTEffect(c, lc, 0x8, static_cast<uint8_t>(inf < 0x80 ? inf << 1 : 255));
            } else if (cmd == 0xB) {
                if (inf <= 0x7F) UniPTEffect(c, lc, 0xB, inf);
            } else if (cmd == 0xD) {
                // The target row is stored as two decimal digits: 0x12 means row 12, not 18.
                UniPTEffect(c, lc, 0xD, static_cast<uint8_t>((inf >> 4) * 10 + (inf & 0x0F)));
            } else {
                UniPTEffect(c, lc, cmd, inf);
            }
        }
        // Empty rows are closed too, which keeps the track at 64 rows.
        UniNewline(c, lc);
    }
    return UniDup(c, lc);
}

int DSM_Load(mldn_struct* c, ml_load_context* lc, int) {
    auto* w = ml_work<dsm_work>(lc);
    // Pretends that a 12-byte chunk starts at 0, so the first search begins just past the RIFF
    // header.
    w->blocklp = 0;
    w->blockln = 12;
    if (!GetBlockHeader(c, lc)) return 0;
    // The song has to come first because its counts size the arrays that the other chunks fill.
    if (std::memcmp(w->blockid, SONGID, 4) != 0) {
        lc->error = mlerr_header;
        return 0;
    }

    ml_read_block(c, lc, w->mh->songname, 28);
    w->mh->version = ml_read_le_u16(c, lc);
    w->mh->flags = ml_read_le_u16(c, lc);
    w->mh->reserved = ml_read_le_u32(c, lc);
    w->mh->numord = ml_read_le_u16(c, lc);
    w->mh->numsmp = ml_read_le_u16(c, lc);
    w->mh->numpat = ml_read_le_u16(c, lc);
    w->mh->numtrk = ml_read_le_u16(c, lc);
    w->mh->globalvol = ml_read_u8(c, lc);
    w->mh->mastervol = ml_read_u8(c, lc);
    w->mh->speed = ml_read_u8(c, lc);
    w->mh->bpm = ml_read_u8(c, lc);
    ml_read_u8s(c, lc, w->mh->panpos, DSM_CHANNELS);
    ml_read_u8s(c, lc, w->mh->orders, DSM_ORDERS);

    lc->module.initial_speed = w->mh->speed;
    lc->module.initial_tempo = w->mh->bpm;
    // Global volume 0..64 and master volume 0..127, the mixing level, at
    // which 64 plays a voice as loud as a four-channel Amiga module does;
    // 0 in either is a file that gives none.
    if (w->mh->globalvol != 0) lc->module.initial_volume = static_cast<uint8_t>(std::min<int>(w->mh->globalvol, 64) << 1);
    // The top bit is not part of the level: 0xB0 gives 48, and 0x80 counts as no level.
    lc->module.mix_volume = (w->mh->mastervol & 0x7F) != 0 ? (w->mh->mastervol & 0x7F) : MIX_VOLUME_AMIGA;
    lc->module.type_name = DupStr(c, lc, DSM_Version, static_cast<uint16_t>(std::strlen(DSM_Version)), 1);
    // The patterns hold 16 channels: a larger count has no data for the rest.
    uint8_t channels = static_cast<uint8_t>(w->mh->numtrk & 0xFF);
    lc->module.channel_count = channels > DSM_CHANNELS ? DSM_CHANNELS : channels;
    lc->module.pattern_count = w->mh->numpat;
    // The track count has 16 bits. With 16 channels, 4095 patterns make 65520 tracks and fit; 4096
    // make 65536 and are refused.
    if (uint32_t{lc->module.channel_count} * lc->module.pattern_count > 0xFFFF) {
        lc->error = mlerr_header;
        return 0;
    }
    lc->module.track_count = static_cast<uint16_t>(lc->module.channel_count * lc->module.pattern_count);
    lc->module.song_name = DupStr(c, lc, w->mh->songname, 28, 1);
    lc->module.restart_position = 0;

    for (int t = 0; t < DSM_CHANNELS; t++) {
        uint8_t v = w->mh->panpos[t];
        lc->module.channel_panning[t] = v == 0xA4 ? PAN_SURROUND : v < 0x80 ? static_cast<uint16_t>(v << 1) : 255;
    }

    // The song chunk holds 128 orders.
    int numord = w->mh->numord > DSM_ORDERS ? DSM_ORDERS : w->mh->numord;
    if (!AllocPositions(c, lc, numord)) return 0;
    // The count restarts as the write index, since orders 254 and 255 are left out. Orders 0, 254,
    // 1, 255 become positions 0, 1 with a count of 2, never more than was allocated.
    lc->module.position_count = 0;
    for (int t = 0; t < numord; t++) {
        if (w->mh->orders[t] == 254 || w->mh->orders[t] == 255) continue;
        lc->module.positions[lc->module.position_count++] = w->mh->orders[t];
    }

    lc->module.instrument_count = lc->module.sample_count = w->mh->numsmp;
    if (!AllocSamples(c, lc) || !AllocTracks(c, lc) || !AllocPatterns(c, lc)) return 0;

    int cursmp = 0, curpat = 0, track = 0;
    // Runs until both announced counts are met, in whatever order the chunks come. Surplus chunks
    // of a finished kind and further song chunks are passed over; if one is missing,
    // GetBlockHeader runs out of data and the load fails.
    while (cursmp < lc->module.sample_count || curpat < lc->module.pattern_count) {
        if (curpat < lc->module.pattern_count)
            ml_reading(lc, mlpart_pattern, curpat, lc->module.pattern_count);
        else
            ml_reading(lc, mlpart_sample_info, cursmp, lc->module.sample_count);
        if (!GetBlockHeader(c, lc)) return 0;
        if (std::memcmp(w->blockid, INSTID, 4) == 0 && cursmp < lc->module.sample_count) {
            char filename[13], name[28];
            ml_read_block(c, lc, filename, 13);
            uint16_t flags = ml_read_le_u16(c, lc);
            uint8_t volume = ml_read_u8(c, lc);
            uint32_t length = ml_read_le_u32(c, lc);
            uint32_t reppos = ml_read_le_u32(c, lc);
            uint32_t repend = ml_read_le_u32(c, lc);
            ml_read_le_u32(c, lc);  // reserved
            uint16_t c2spd = ml_read_le_u16(c, lc);
            ml_read_le_u16(c, lc);  // period, not used
            std::memset(name, 0, sizeof name);
            ml_read_block(c, lc, name, 28);
            uni_sample& s = lc->module.samples[cursmp];
            s.sample_name = DupStr(c, lc, name, 28, 1);
            // The fields read above take 64 bytes, and the sample data follow them directly. The
            // next GetBlockHeader call skips those data by the chunk length.
            s.seek_position = static_cast<uint32_t>(ml_tell(c, lc));
            s.speed = c2spd;
            s.length = length;
            s.loop_start = reppos;
            s.loop_end = repend;
            s.volume = volume;
            s.flags = 0;
            if (flags & 1) s.flags |= smpf_loop;
            if (flags & 2) s.flags |= smpf_signed;
            cursmp++;
        } else if (std::memcmp(w->blockid, PATTID, 4) == 0 && curpat < lc->module.pattern_count) {
            ml_reading(lc, mlpart_pattern, curpat, lc->module.pattern_count);
            if (!DSM_ReadPattern(c, lc)) return 0;
            // DSM_ReadPattern unpacks all 16 channels, but those beyond the song's count are
            // dropped here. Tracks are numbered straight through: with 8 channels, pattern 2,
            // channel 3 is track 19.
            for (int t = 0; t < lc->module.channel_count; t++) {
                lc->module.tracks[track] = DSM_ConvertTrack(c, lc, w->dsmbuf + t * DSM_ROWS * DSM_CELL);
                if (lc->module.tracks[track++] == nullptr) return 0;
            }
            curpat++;
        }
    }
    return 1;
}

char* DSM_LoadTitle(mldn_struct* c, ml_load_context* lc) {
    char s[28] = {};
    // The song name is the first field of a song chunk placed right after the RIFF header: 12 + 8
    // = 20.
    ml_seek(c, lc, 20, SEEK_SET);
    if (ml_read_block(c, lc, s, 28) <= 0) return nullptr;
    return DupStr(c, lc, s, 28, 1);
}

}  // namespace

// The entries are positional. The init and test functions share a signature, so swapping them
// would still compile.
const module_loader load_dsm = {
    "DSM", "DSM (DSIK internal format)", DSM_Init, DSM_Test, DSM_Load, DSM_Cleanup, DSM_LoadTitle,
};
