// Impulse Tracker modules (IT): the song header with the order list and the
// offsets of the instruments, samples and patterns; samples (plain or in
// IT's block compression, which the sample loader decodes); instruments in
// the old layout (before format 2.00) or the new one, with note maps,
// new-note actions and three envelopes; packed patterns with their volume
// column; and the MIDI macros the resonant filter commands stand on.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/common.h"
#include "tracker/loaders/load_it_macros.h"
#include "tracker/mloader.h"

namespace {

// Turns an Impulse Tracker file into the player's module record. IT_Load reads the header, the
// orders and one table of file offsets, then seeks by those offsets to the samples, the
// instruments and at last the patterns. Samples come before instruments because with linear slides
// the note maps need the samples' note offsets. The patterns are gone through twice:
// IT_GetNumChannels finds the channels in use, then IT_ReadPattern unpacks the cells and
// IT_ConvertTrack writes one UNI track per channel. Masks, last values and the next track number
// are kept in the work record from pattern to pattern.
constexpr int IT_CHANNELS = 64;
constexpr int IT_MAX_ROWS = 256;
constexpr int IT_NODES = 25;  // envelope nodes stored per envelope
constexpr int CELL = 5;       // note, instrument, volume/panning, command, parameter
constexpr int IT_NOTES = 120;

struct it_header {
    char songname[26];
    uint8_t blank01[2];
    uint16_t ordnum;
    uint16_t insnum;
    uint16_t smpnum;
    uint16_t patnum;
    // The digits are read as hexadecimal, so 0x214 is 2.14. Below 0x200 the instruments have the
    // old layout and the samples' convert bits are ignored; from 0x214 on samples may be packed.
    uint16_t cwt;  // created with
    // From 0x214 the type name says compressed, and from 0x216 the MIDI configuration is handled.
    uint16_t cmwt;  // compatible with
    // Bits used here: 1 stereo, 4 instruments, 8 linear slides, 16 old effects.
    uint16_t flags;
    // Bits used here: 1 song message, 2 edit history, 8 MIDI configuration.
    uint16_t special;
    uint8_t globvol;
    uint8_t mixvol;
    uint8_t initspeed;
    uint8_t inittempo;
    uint8_t pansep;
    uint8_t zerobyte;
    uint16_t msglength;
    uint32_t msgoffset;
    uint8_t blank02[4];
    uint8_t pantable[IT_CHANNELS];
    uint8_t voltable[IT_CHANNELS];
};

struct it_sample_header {
    char filename[12];
    uint8_t zerobyte;
    uint8_t globvol;
    // Bits used here: 2 for 16-bit data, 8 packed, 16 loop, 64 loop in both directions. Bit 4 only
    // matters for telling 4-bit data apart.
    uint8_t flag;
    uint8_t volume;
    char sampname[26];
    uint8_t convert;
    uint8_t panning;
    uint32_t length;
    uint32_t loopbeg;
    uint32_t loopend;
    uint32_t c5spd;
    uint32_t susbegin;
    uint32_t susend;
    uint32_t sampoffset;
    uint8_t vibspeed;
    uint8_t vibdepth;
    uint8_t vibrate;
    uint8_t vibwave;
};

struct it_envelope {
    uint8_t flags, points, loop_begin, loop_end, sustain_begin, sustain_end;
    // Signed for panning and pitch, which lie around 0; the volume envelope takes the same bytes
    // as unsigned.
    int8_t value[IT_NODES];
    uint16_t tick[IT_NODES];
};

// Both instrument layouts, read into one record.
struct it_instrument_header {
    uint8_t nna, dct, dca;
    uint16_t fadeout;
    int8_t pps;
    uint8_t ppc, globvol, dfp, rvolvar, rpanvar;
    char name[26];
    // For each of the 120 notes a pair: the note to play, then the sample counted from 1, with 0
    // for none.
    uint8_t samptable[2 * IT_NOTES];
    // old layout
    uint8_t volflg, volbeg, volend, volsusbeg, volsusend, dnc;
    // A tick of 0xff ends the old list before its 25th node.
    uint8_t oldvoltick[IT_NODES], oldvolval[IT_NODES];
    // new layout
    it_envelope vol, pan, pit;
};

// What one load of this format works on (the context's loader record).
struct it_work {
    it_header* mh;
    uint32_t* paraptr;  // instruments, samples, patterns
    uint8_t* itpat;     // one pattern: rows x channel_count cells
    size_t itpat_size;
    // An entry whose flag lacks bit 128 uses its channel's mask again, so this must live on
    // between rows.
    uint8_t* mask;  // last mask byte per channel
    // Five bytes per channel, laid out like a cell, for the mask bits that repeat a value.
    uint8_t* last;  // last cell values per channel
    // 255 for an unused channel. The first pass writes 0 for a used one, and load_patterns then
    // replaces that with the module's channel number.
    uint8_t remap[IT_CHANNELS];
    int last_channel;  // 1 + the highest channel given a value in any pattern; 0 for none
    // The next free place in the module's track list, moved on with each stored track through all
    // patterns.
    int numtrk;
    int old_effect;
};

// Pairs of a plain and a compressed name. The first pair has blanks around the point, into which
// kind_name writes the version digits.
const char* const IT_Version[] = {
    "ImpulseTracker  .  ",
    "Compressed ImpulseTracker  .  ",
    "ImpulseTracker 2.14p3",
    "Compressed ImpulseTracker 2.14p3",
    "ImpulseTracker 2.14p4",
    "Compressed ImpulseTracker 2.14p4",
};

// Portamento speeds for the ten volume column values 193 to 202: 193 gives 0x00, 197 gives 0x10.
const uint8_t portatable[10] = {0x00, 0x01, 0x04, 0x08, 0x10, 0x20, 0x40, 0x60, 0x80, 0xff};

bool ended(mldn_struct* c, ml_load_context* lc) { return ml_eof(c, lc) != 0; }

// ------------------------------------------------------------- patterns

// Marks the channels of one packed pattern; 0, or 1 with the error code set.
int IT_GetNumChannels(mldn_struct* c, ml_load_context* lc, uint16_t patrows) {
    auto* w = ml_work<it_work>(lc);
    // Walks the packed bytes without keeping the cells. The loop tests the row count only after an
    // entry, so a pattern of no rows is still read up to its first row end, just as in
    // IT_ReadPattern.
    int row = 0;
    do {
        uint8_t flag = ml_read_u8(c, lc);
        if (ended(c, lc)) {
            lc->error = mlerr_pattern;
            return 1;
        }
        if (flag == 0) {
            row++;
            continue;
        }
        // The file counts channels from 1 in the low six bits: 0x81 is channel 0 with a new mask
        // to follow.
        int ch = (flag - 1) & 63;
        w->remap[ch] = 0;
        // Without bit 128 the channel's earlier mask stays in force. In this pass the mask is
        // indexed by the file's channel, in IT_ReadPattern by the module's.
        if (flag & 128) w->mask[ch] = ml_read_u8(c, lc);
        // Only the four low bits bring new values. Bits that merely repeat earlier ones do not
        // move last_channel.
        if ((w->mask[ch] & 15) != 0 && ch >= w->last_channel) w->last_channel = ch + 1;
        // The values are of no use here but must be read to land on the next flag byte; a command
        // takes two, itself and its parameter.
        if (w->mask[ch] & 1) ml_read_u8(c, lc);
        if (w->mask[ch] & 2) ml_read_u8(c, lc);
        if (w->mask[ch] & 4) ml_read_u8(c, lc);
        if (w->mask[ch] & 8) {
            ml_read_u8(c, lc);
            ml_read_u8(c, lc);
        }
    } while (row < patrows);
    return 0;
}

// One channel of the pattern in itpat (every channel_count-th cell from
// `cells`) as a UNI track; none with the error code set for a bad cell.
uint8_t* IT_ConvertTrack(mldn_struct* c, ml_load_context* lc, const uint8_t* cells, uint16_t numrows) {
    auto* w = ml_work<it_work>(lc);
    UniReset(c, lc);
    // The cells lie row after row, so one channel's next cell is a whole row further: with 8
    // channels, 40 bytes.
    const size_t stride = size_t{lc->module.channel_count} * CELL;
    for (uint16_t t = 0; t < numrows; t++, cells += stride) {
        uint8_t note = cells[0], ins = cells[1], volpan = cells[2];

        // Within a row the note goes out first, then the instrument, the volume column and the
        // command. 255 is an empty field.
        if (note != 255) {
            // The note off arrives as 253, because IT_ReadPattern moves the stored 255 there to
            // keep 255 for empty cells.
            if (note == 253) {
                UniWriteByte(c, lc, op_key_off);
            } else if (note == 254) {
                // Note cut; the cell's volume does not apply.
                UniPTEffect(c, lc, 0xc, 255);
                volpan = 255;
            } else {
                UniNote(c, lc, note);
            }
        }

        if (ins != 255) {
            // Instruments count from 1 in the file and from 0 in the track. 253 is taken as a key
            // off; 0 and the other numbers above 99 refuse the pattern.
            if (ins >= 1 && ins <= 99) {
                UniInstrument(c, lc, static_cast<uint8_t>(ins - 1));
            } else if (ins == 253) {
                UniWriteByte(c, lc, op_key_off);
            } else {
                lc->error = mlerr_pattern;
                return nullptr;
            }
        }

        // The volume column packs several effects into one byte, ten values for each slide. 65 to
        // 74 are fine slides up (67 gives 0x2f), 75 to 84 fine slides down (78 gives 0xf3), 85 to
        // 94 slides up (87 gives 0x20) and 95 to 104 slides down (98 gives 0x03). The ranges are
        // tested in rising order, so each test relies on the ones before it having failed.
        if (volpan <= 64)
            UniVolEffect(c, lc, vol_volume, volpan);
        else if (volpan <= 74)
            UniVolEffect(c, lc, vol_volslide, static_cast<uint8_t>(0x0f + ((volpan - 65) << 4)));
        else if (volpan <= 84)
            UniVolEffect(c, lc, vol_volslide, static_cast<uint8_t>(0xf0 + (volpan - 75)));
        else if (volpan <= 94)
            UniVolEffect(c, lc, vol_volslide, static_cast<uint8_t>((volpan - 85) << 4));
        else if (volpan <= 104)
            UniVolEffect(c, lc, vol_volslide, static_cast<uint8_t>(volpan - 95));
        else if (volpan <= 114)
            UniVolEffect(c, lc, vol_pitch_slide_down, static_cast<uint8_t>(volpan - 105));
        else if (volpan <= 124)
            UniVolEffect(c, lc, vol_pitch_slide_up, static_cast<uint8_t>(volpan - 115));
        else if (volpan <= 127) {
            // 125 to 127 have no meaning, and the pattern is refused. From 128 on come 65 panning
            // steps: 160 gives 32 << 2 = 128, while 192 would give 256 and is held at 255.
            lc->error = mlerr_pattern;
            return nullptr;
        } else if (volpan <= 192)
            UniVolEffect(c, lc, vol_panning, static_cast<uint8_t>(volpan == 192 ? 255 : (volpan - 128) << 2));
        else if (volpan <= 202)
            UniVolEffect(c, lc, vol_porta, portatable[volpan - 193]);
        else if (volpan <= 212)
            UniVolEffect(c, lc, vol_vibrato, static_cast<uint8_t>(volpan - 203));
        else if (volpan != 239 && volpan != 255) {
            // Above the vibrato range only 239 and the empty 255 are let through, both without an
            // effect.
            lc->error = mlerr_pattern;
            return nullptr;
        }

        // Called on every row, so an empty cell passes command 255. The last argument is 2, or 3
        // with old effects.
        S3MIT_ProcessCmd(c, lc, cells[3], cells[4], static_cast<uint8_t>(2 | w->old_effect));
        UniNewline(c, lc);
    }
    return UniDup(c, lc);
}

// Decodes one packed pattern of `patrows` rows and stores its tracks.
int IT_ReadPattern(mldn_struct* c, ml_load_context* lc, uint16_t patrows) {
    auto* w = ml_work<it_work>(lc);
    const size_t stride = size_t{lc->module.channel_count} * CELL;
    // 255 in every byte makes all cells empty, so the packed data only has to fill what it names.
    std::memset(w->itpat, 255, w->itpat_size);
    uint8_t* row_cells = w->itpat;
    int row = 0;
    do {
        uint8_t flag = ml_read_u8(c, lc);
        if (ended(c, lc)) {
            lc->error = mlerr_pattern;
            return 0;
        }
        if (flag == 0) {
            row_cells += stride;
            row++;
            continue;
        }
        // From here on the channel is the module's number, which indexes the cells, the masks and
        // the last values alike.
        uint8_t ch = w->remap[(flag - 1) & 63];
        // The rows past the declared count are never stored; a pattern
        // of no rows has no cells at all.
        if (ch == 255 || row >= patrows) {
            // Read and dropped without touching what the channel remembers.
            uint8_t m = (flag & 128) ? ml_read_u8(c, lc) : (ch != 255 ? w->mask[ch] : 0);
            // One byte for each of the bits 1, 2 and 4, and two for bit 8: a mask of 0x0B skips 1
            // + 1 + 2 = 4 bytes.
            int skip = (m & 1) + ((m >> 1) & 1) + ((m >> 2) & 1) + ((m & 8) ? 2 : 0);
            for (int i = 0; i < skip; i++) ml_read_u8(c, lc);
            continue;
        }
        uint8_t* n = row_cells + size_t{ch} * CELL;
        // What is read goes into the cell and into the last values together, so that a later row
        // can repeat it.
        uint8_t* l = w->last + size_t{ch} * CELL;
        if (flag & 128) w->mask[ch] = ml_read_u8(c, lc);
        if (w->mask[ch] & 1) {
            l[0] = n[0] = ml_read_u8(c, lc);
            // 255 already means an empty note, so the note off becomes 253. The last value is
            // changed too, or a repeated note off would come out empty.
            if (n[0] == 255) l[0] = n[0] = 253;  // note off
        }
        if (w->mask[ch] & 2) l[1] = n[1] = ml_read_u8(c, lc);
        if (w->mask[ch] & 4) l[2] = n[2] = ml_read_u8(c, lc);
        if (w->mask[ch] & 8) {
            l[3] = n[3] = ml_read_u8(c, lc);
            l[4] = n[4] = ml_read_u8(c, lc);
        }
        // The four high bits copy the channel's last values without any bytes in the file. IT_Init
        // clears these values, and they are not reset at the start of a pattern.
        if (w->mask[ch] & 16) n[0] = l[0];
        if (w->mask[ch] & 32) n[1] = l[1];
        if (w->mask[ch] & 64) n[2] = l[2];
        if (w->mask[ch] & 128) {
            n[3] = l[3];
            n[4] = l[4];
        }
    } while (row < patrows);

    // Tracks are written only when the whole pattern is unpacked, because the packed rows mix the
    // channels.
    for (int blah = 0; blah < lc->module.channel_count; blah++) {
        if ((lc->module.tracks[w->numtrk++] = IT_ConvertTrack(c, lc, w->itpat + static_cast<size_t>(blah) * CELL, patrows)) == nullptr) {
            // A bad cell has already set its own code. This covers a track that is null for
            // another reason.
            if (lc->error == mlerr_none) lc->error = mlerr_pattern;
            return 0;
        }
    }
    return 1;
}

// Gives a pattern the file does not store 64 rows of nothing on each channel, to match the row
// count load_patterns sets. The tracks are needed even so, as each pattern takes channel_count
// places in the list.
int store_empty_pattern(mldn_struct* c, ml_load_context* lc) {
    auto* w = ml_work<it_work>(lc);
    for (int u = 0; u < lc->module.channel_count; u++) {
        UniReset(c, lc);
        for (int k = 0; k < 64; k++) UniNewline(c, lc);
        if ((lc->module.tracks[w->numtrk++] = UniDup(c, lc)) == nullptr) return 0;
    }
    return 1;
}

// Seeks to a pattern and reads its row count; 0 for a bad one.
int start_pattern(mldn_struct* c, ml_load_context* lc, uint32_t offset, uint16_t* rows) {
    // The pattern header is 8 bytes: packed length, row count and four bytes that are passed over.
    // The packed length is not used, because the row ends tell where the pattern stops.
    ml_seek(c, lc, static_cast<long>(offset), SEEK_SET);
    ml_read_le_u16(c, lc);  // packed length
    *rows = ml_read_le_u16(c, lc);
    // itpat has room for 256 rows, so no longer pattern may reach IT_ReadPattern.
    if (*rows > IT_MAX_ROWS || ended(c, lc)) {
        lc->error = mlerr_pattern;
        return 0;
    }
    ml_seek(c, lc, 4, SEEK_CUR);
    return 1;
}

// Early ModPlug Tracker versions saved IT files as created with 2.17 and
// compatible with 2.00, or as 2.14 and 2.02, with the four bytes after the
// message offset clear (later Impulse Tracker versions fill them).
bool saved_by_early_modplug(const it_header* mh) {
    const bool reserved_clear = mh->blank02[0] == 0 && mh->blank02[1] == 0 && mh->blank02[2] == 0 && mh->blank02[3] == 0;
    return reserved_clear && ((mh->cwt == 0x217 && mh->cmwt == 0x200) || (mh->cwt == 0x214 && mh->cmwt == 0x202));
}

int load_patterns(mldn_struct* c, ml_load_context* lc) {
    auto* w = ml_work<it_work>(lc);
    // The pattern offsets are the last part of the table, behind those of the instruments and
    // samples.
    const uint32_t* patptr = w->paraptr + w->mh->insnum + w->mh->smpnum;

    // Which channels the patterns use, numbered in file order.
    std::memset(w->remap, 255, sizeof w->remap);
    for (int t = 0; t < w->mh->patnum; t++) {
        // An offset of 0 is a pattern without data. It uses no channels here and becomes an empty
        // one in the second pass.
        if (patptr[t] == 0) continue;
        ml_reading(lc, mlpart_pattern, t, w->mh->patnum);
        uint16_t rows;
        if (!start_pattern(c, lc, patptr[t], &rows) || IT_GetNumChannels(c, lc, rows)) return 0;
    }
    // Used channels are numbered without gaps: if the patterns use 0, 2 and 5, these become 0, 1
    // and 2. Each pattern must have been scanned by now, since the track count follows from this.
    lc->module.channel_count = 0;
    for (int t = 0; t < IT_CHANNELS; t++)
        if (w->remap[t] == 0) w->remap[t] = lc->module.channel_count++;
    // Early ModPlug's level goes by the song's channels in file order, up
    // to the last one that holds anything, used or not in between.
    if (saved_by_early_modplug(w->mh)) lc->module.mix_volume = modplug_mix_volume(lc->module.mix_volume, w->last_channel);

    // The track count has 16 bits: 1100 patterns of 64 channels would need 70400 and are refused.
    if (long{lc->module.pattern_count} * lc->module.channel_count > 0xFFFF) {
        lc->error = mlerr_pattern;
        return 0;
    }
    lc->module.track_count = static_cast<uint16_t>(lc->module.pattern_count * lc->module.channel_count);
    // A voice count given by the song is raised to one voice per channel at least; 0 means none
    // was given and stays.
    if (lc->module.voice_count != 0 && lc->module.voice_count < lc->module.channel_count) lc->module.voice_count = lc->module.channel_count;
    if (!AllocPatterns(c, lc) || !AllocTracks(c, lc)) return 0;

    // Room for the longest pattern on every channel the module has.
    w->itpat_size = size_t{IT_MAX_ROWS} * lc->module.channel_count * CELL;
    std::free(w->itpat);
    w->itpat = static_cast<uint8_t*>(ml_malloc(c, lc, w->itpat_size));
    if (w->itpat == nullptr) return 0;

    // Patterns are taken in order and none is left out, so channel u of pattern t ends up at track
    // t * channel_count + u.
    for (int t = 0; t < lc->module.pattern_count; t++) {
        if (patptr[t] == 0) {
            lc->module.pattern_rows[t] = 64;
            if (!store_empty_pattern(c, lc)) return 0;
            continue;
        }
        ml_reading(lc, mlpart_pattern, t, lc->module.pattern_count);
        uint16_t rows;
        if (!start_pattern(c, lc, patptr[t], &rows)) return 0;
        lc->module.pattern_rows[t] = rows;
        if (!IT_ReadPattern(c, lc, rows)) return 0;
    }
    return 1;
}

// ----------------------------------------------------------- header parts

void read_header(mldn_struct* c, ml_load_context* lc) {
    // Reads 192 bytes in file order and expects to begin at the id. Afterwards the position is at
    // the order list, where IT_Load goes on reading.
    auto* w = ml_work<it_work>(lc);
    ml_read_le_u32(c, lc);  // "IMPM"
    ml_read_block(c, lc, w->mh->songname, 26);
    ml_read_u8s(c, lc, w->mh->blank01, 2);
    w->mh->ordnum = ml_read_le_u16(c, lc);
    w->mh->insnum = ml_read_le_u16(c, lc);
    w->mh->smpnum = ml_read_le_u16(c, lc);
    w->mh->patnum = ml_read_le_u16(c, lc);
    w->mh->cwt = ml_read_le_u16(c, lc);
    w->mh->cmwt = ml_read_le_u16(c, lc);
    w->mh->flags = ml_read_le_u16(c, lc);
    w->mh->special = ml_read_le_u16(c, lc);
    w->mh->globvol = ml_read_u8(c, lc);
    w->mh->mixvol = ml_read_u8(c, lc);
    w->mh->initspeed = ml_read_u8(c, lc);
    w->mh->inittempo = ml_read_u8(c, lc);
    w->mh->pansep = ml_read_u8(c, lc);
    w->mh->zerobyte = ml_read_u8(c, lc);
    w->mh->msglength = ml_read_le_u16(c, lc);
    w->mh->msgoffset = ml_read_le_u32(c, lc);
    ml_read_u8s(c, lc, w->mh->blank02, 4);
    ml_read_u8s(c, lc, w->mh->pantable, IT_CHANNELS);
    ml_read_u8s(c, lc, w->mh->voltable, IT_CHANNELS);
}

char* kind_name(mldn_struct* c, ml_load_context* lc) {
    auto* w = ml_work<it_work>(lc);
    // Up to 2.14 the name shows the version itself, 2.17 to 2.19 take the last pair of names, and
    // other versions above 2.14 the middle one.
    const uint16_t cwt = w->mh->cwt;
    const int compressed = w->mh->cmwt >= 0x214 ? 1 : 0;
    int which;
    if (cwt >= 0x217 && cwt <= 0x219)
        which = 4 + compressed;
    else if (cwt > 0x214)
        which = 2 + compressed;
    else
        which = compressed;
    const char* text = IT_Version[which];
    const size_t length = std::strlen(text);
    auto* name = static_cast<char*>(ml_malloc(c, lc, length + 1));
    if (name != nullptr) std::memcpy(name, text, length + 1);
    // Only the first pair has room for digits, and they go into the copy, as the table is
    // constant. 0x207 writes 2, 0 and 7 around the point; the longer compressed name has them 11
    // places further on. The version is at most 0x214 here, so its upper byte is a single digit.
    if (name != nullptr && which < 2) {
        int at = compressed ? 26 : 15;
        name[at] = static_cast<char>('0' + (cwt >> 8));
        name[at + 2] = static_cast<char>('0' + ((cwt >> 4) & 0xf));
        name[at + 3] = static_cast<char>('0' + (cwt & 0xf));
    }
    return name;
}

// Expects the position just behind the 4-byte id and reads the other 76 bytes of the header.
void read_sample_header(mldn_struct* c, ml_load_context* lc, it_sample_header& s) {
    ml_read_block(c, lc, s.filename, 12);
    s.zerobyte = ml_read_u8(c, lc);
    s.globvol = ml_read_u8(c, lc);
    s.flag = ml_read_u8(c, lc);
    s.volume = ml_read_u8(c, lc);
    ml_read_block(c, lc, s.sampname, 26);
    s.convert = ml_read_u8(c, lc);
    s.panning = ml_read_u8(c, lc);
    s.length = ml_read_le_u32(c, lc);
    s.loopbeg = ml_read_le_u32(c, lc);
    s.loopend = ml_read_le_u32(c, lc);
    s.c5spd = ml_read_le_u32(c, lc);
    s.susbegin = ml_read_le_u32(c, lc);
    s.susend = ml_read_le_u32(c, lc);
    s.sampoffset = ml_read_le_u32(c, lc);
    s.vibspeed = ml_read_u8(c, lc);
    s.vibdepth = ml_read_u8(c, lc);
    s.vibrate = ml_read_u8(c, lc);
    s.vibwave = ml_read_u8(c, lc);
}

// Scales 0 to 64 up to 0 to 255: 32 gives 128, and 64 gives 255 since 256 does not fit a byte. The
// high bit is a switch with its own meaning, which the callers test themselves.
uint8_t it_panning(uint8_t pan) {
    uint8_t p = pan & 0x7f;
    return p == 64 ? 255 : static_cast<uint8_t>(p << 2);
}

int load_samples(mldn_struct* c, ml_load_context* lc) {
    auto* w = ml_work<it_work>(lc);
    const uint32_t* smpptr = w->paraptr + w->mh->insnum;
    for (int t = 0; t < w->mh->smpnum; t++) {
        ml_reading(lc, mlpart_sample_info, t, w->mh->smpnum);
        it_sample_header s{};
        // The 4 steps over the id in front of the header.
        ml_seek(c, lc, static_cast<long>(smpptr[t]) + 4, SEEK_SET);
        read_sample_header(c, lc, s);
        // Without a loop bit the loop points may hold anything, so they are cleared before the
        // range check can refuse the sample for them.
        if (!(s.flag & 0x50)) s.loopbeg = s.loopend = 0;
        if (ended(c, lc) || s.c5spd > 0x7ffff || s.length > 0xfffffff || s.loopbeg > 0xfffffff ||
            s.loopend > 0xfffffff) {
            lc->error = mlerr_sample_info;
            return 0;
        }
        uni_sample& q = lc->module.samples[t];
        q.sample_name = DupStr(c, lc, s.sampname, 26, 0);
        // Half the rate is kept as the speed. With linear slides the last step of this loop
        // replaces it with a finetune made from the full rate.
        q.speed = s.c5spd / 2;
        q.panning = it_panning(s.panning);
        q.length = s.length;
        q.loop_start = s.loopbeg;
        q.loop_end = s.loopend;
        q.volume = s.volume;
        q.global_volume = s.globvol;
        q.seek_position = s.sampoffset;
        // The vibrato fields are filled in only when the rate is not 0. The sweep is twice that
        // rate: 0x20 gives 0x40.
        if (s.vibrate) {
            q.vibrato_flags |= 1;
            q.vibrato_type = s.vibwave;
            q.vibrato_sweep = static_cast<uint8_t>(s.vibrate << 1);
            q.vibrato_depth = s.vibdepth;
            q.vibrato_rate = s.vibspeed;
        }
        // Here a set high bit means the sample has a panning of its own; for instruments it means
        // the opposite.
        if (s.panning & 128) q.flags |= smpf_own_pan;
        if (s.flag & 2) q.flags |= smpf_16bit;
        // Files created with versions before 2.14 have the packed bit ignored and are read as
        // plain data.
        if ((s.flag & 8) && w->mh->cwt >= 0x214) q.flags |= smpf_it_packed;
        if (s.flag & 16) q.flags |= smpf_loop;
        if (s.flag & 64) q.flags |= smpf_bidi;
        if (w->mh->cwt >= 0x200) {
            if (s.convert == 0xFF && !(s.flag & (2 | 4 | 8))) {
                // All convert bits set marks 8-bit mono data stored as 4-bit
                // table differences (files of ModPlug's editors): half a
                // byte a frame, which read as delta bytes would run into the
                // next sample's data.
                q.flags |= smpf_adpcm4 | smpf_signed;
            } else {
                if (s.convert & 1) q.flags |= smpf_signed;
                if (s.convert & 4) q.flags |= smpf_delta;
            }
        }
        // This goes with the note offset that linear_note reads for the same sample number, which
        // is why the samples have to be loaded before the instruments.
        if (lc->module.flags & modf_linear) q.speed = static_cast<uint32_t>(speed_to_finetune(c, lc, s.c5spd, t));
    }
    return 1;
}

// Takes 82 bytes: six settings, 25 nodes of three bytes and one byte at the end. All nodes are
// read whatever the point count says, to stay in step with the next envelope.
void read_envelope(mldn_struct* c, ml_load_context* lc, it_envelope& e) {
    e.flags = ml_read_u8(c, lc);
    e.points = ml_read_u8(c, lc);
    e.loop_begin = ml_read_u8(c, lc);
    e.loop_end = ml_read_u8(c, lc);
    e.sustain_begin = ml_read_u8(c, lc);
    e.sustain_end = ml_read_u8(c, lc);
    for (int l = 0; l < IT_NODES; l++) {
        e.value[l] = ml_read_s8(c, lc);
        e.tick[l] = ml_read_le_u16(c, lc);
    }
    ml_read_u8(c, lc);
}

// Expects the position behind the 4-byte id. The version-dependent fields take 11 bytes in both
// layouts, so the name and the note map that follow are read by the same code. After the map the
// old layout has one volume envelope, the new one three envelopes.
void read_instrument_header(mldn_struct* c, ml_load_context* lc, it_instrument_header& ih) {
    auto* w = ml_work<it_work>(lc);
    const bool old = w->mh->cwt < 0x200;
    char dos_name[13];  // and its zero byte
    ml_read_block(c, lc, dos_name, 13);
    if (old) {
        ih.volflg = ml_read_u8(c, lc);
        ih.volbeg = ml_read_u8(c, lc);
        ih.volend = ml_read_u8(c, lc);
        ih.volsusbeg = ml_read_u8(c, lc);
        ih.volsusend = ml_read_u8(c, lc);
        ml_read_le_u16(c, lc);
        ih.fadeout = ml_read_le_u16(c, lc);
        ih.nna = ml_read_u8(c, lc);
        ih.dnc = ml_read_u8(c, lc);
    } else {
        ih.nna = ml_read_u8(c, lc);
        ih.dct = ml_read_u8(c, lc);
        ih.dca = ml_read_u8(c, lc);
        ih.fadeout = ml_read_le_u16(c, lc);
        ih.pps = ml_read_s8(c, lc);
        ih.ppc = ml_read_u8(c, lc);
        ih.globvol = ml_read_u8(c, lc);
        ih.dfp = ml_read_u8(c, lc);
        ih.rvolvar = ml_read_u8(c, lc);
        ih.rpanvar = ml_read_u8(c, lc);
    }
    ml_read_le_u16(c, lc);  // tracker version
    ml_read_u8(c, lc);    // sample count
    ml_read_u8(c, lc);
    ml_read_block(c, lc, ih.name, 26);
    uint8_t reserved[6];
    ml_read_u8s(c, lc, reserved, 6);
    ml_read_u8s(c, lc, ih.samptable, 2 * IT_NOTES);
    if (old) {
        // The old layout has 200 bytes between the note map and the nodes; they are read only to
        // get past them.
        uint8_t table[200];
        ml_read_u8s(c, lc, table, 200);
        for (int l = 0; l < IT_NODES; l++) {
            ih.oldvoltick[l] = ml_read_u8(c, lc);
            ih.oldvolval[l] = ml_read_u8(c, lc);
        }
    } else {
        read_envelope(c, lc, ih.vol);
        read_envelope(c, lc, ih.pan);
        read_envelope(c, lc, ih.pit);
    }
}

// Only adds flags, so envf_volume_end, which load_instruments sets beforehand, is kept.
void set_envelope_flags(uni_envelope& e, uint8_t flags) {
    if (flags & 1) e.flags |= envf_on;
    if (flags & 2) e.flags |= envf_loop;
    if (flags & 4) e.flags |= envf_sustain;
}

// A new-layout envelope; `value` turns a stored node value into the point's.
template <typename F>
void copy_envelope(uni_envelope& d, const it_envelope& e, F value) {
    set_envelope_flags(d, e.flags);
    // The file holds 25 nodes whatever count it gives.
    d.point_count = e.points > IT_NODES ? IT_NODES : e.points;
    d.loop_begin = e.loop_begin;
    d.loop_end = e.loop_end;
    d.sustain_begin = e.sustain_begin;
    d.sustain_end = e.sustain_end;
    for (int u = 0; u < d.point_count; u++) {
        // Only the points that count are copied; the rest stay as AllocInstruments left them.
        d.points[u].pos = static_cast<int16_t>(e.tick[u]);
        d.points[u].val = static_cast<int16_t>(value(e.value[u]));
    }
    // With fewer than two points there is no line to follow, so the envelope is switched off.
    if (d.point_count < 2) d.flags &= static_cast<uint8_t>(~envf_on);
}

// Moves a note by the offset of its sample and holds it within a byte: 60 with an offset of 12
// becomes 72. The sample number must be valid, as it indexes the table directly.
uint8_t linear_note(const ml_load_context* lc, int note, int sample) {
    int n = note + lc->noteindex[sample];
    return static_cast<uint8_t>(n < 0 ? 0 : n > 255 ? 255 : n);
}

// Reads either layout into a cleared record and fills the module's instruments from it. The
// samples must be loaded first, since the note map is checked against their count and shifted by
// their offsets.
int load_instruments(mldn_struct* c, ml_load_context* lc) {
    auto* w = ml_work<it_work>(lc);
    if (!AllocInstruments(c, lc)) return 0;
    lc->module.flags |= modf_nna | modf_instruments;
    const bool old = w->mh->cwt < 0x200;
    for (int t = 0; t < w->mh->insnum; t++) {
        ml_reading(lc, mlpart_instrument, t, w->mh->insnum);
        it_instrument_header ih{};
        ml_seek(c, lc, static_cast<long>(w->paraptr[t]) + 4, SEEK_SET);
        read_instrument_header(c, lc, ih);
        if (ended(c, lc)) {
            lc->error = mlerr_sample_info;
            return 0;
        }
        uni_instrument& d = lc->module.instruments[t];
        d.volume_envelope.flags |= envf_volume_end;
        d.instrument_name = DupStr(c, lc, ih.name, 26, 0);
        d.nna_type = ih.nna;
        if (old) {
            // The old fadeout is scaled by 64, the new one by 32: 32 in an old file and 64 in a
            // new one both give 2048.
            d.fadeout = static_cast<uint16_t>(ih.fadeout << 6);
            // The old layout has a single switch for duplicate notes, which becomes a check by
            // note that cuts the earlier one.
            if (ih.dnc) {
                d.dct = dct_note;
                d.dca = dca_cut;
            }
            set_envelope_flags(d.volume_envelope, ih.volflg);
            d.volume_envelope.loop_begin = ih.volbeg;
            d.volume_envelope.loop_end = ih.volend;
            d.volume_envelope.sustain_begin = ih.volsusbeg;
            d.volume_envelope.sustain_end = ih.volsusend;
            // Nodes are taken only for an envelope that is on, up to the 0xff mark or all 25.
            // Values are scaled by 4, so 64 becomes 256.
            if (ih.volflg & 1) {
                int u = 0;
                for (; u < IT_NODES && ih.oldvoltick[u] != 0xff; u++) {
                    d.volume_envelope.points[u].pos = ih.oldvoltick[u];
                    d.volume_envelope.points[u].val = static_cast<int16_t>(ih.oldvolval[u] << 2);
                }
                d.volume_envelope.point_count = static_cast<uint8_t>(u);
            }
        } else {
            d.panning = it_panning(ih.dfp);
            // A set high bit turns the instrument's panning off, the reverse of the samples' bit.
            if (!(ih.dfp & 0x80)) d.flags |= instf_own_pan;
            // Only a separation that is not negative is taken over, times 4: 8 becomes 32.
            if (!(ih.pps & 0x80)) {
                d.pitch_pan_separation = static_cast<uint8_t>(ih.pps << 2);
                d.pitch_pan_center = ih.ppc;
                d.flags |= instf_pitch_pan;
            }
            // From 0 to 128 in the file to 0 to 64 in the module.
            d.global_volume = ih.globvol >> 1;
            d.fadeout = static_cast<uint16_t>(ih.fadeout << 5);
            d.dct = ih.dct;
            d.dca = ih.dca;
            // Files created with versions before 2.04 do not have their random variation read.
            if (w->mh->cwt >= 0x204) {
                d.random_volume = ih.rvolvar;
                d.random_panning = ih.rpanvar;
            }
            // Volume nodes are taken as unsigned and scaled by 4, so 64 becomes 256.
            copy_envelope(d.volume_envelope, ih.vol, [](int8_t v) { return static_cast<uint8_t>(v) << 2; });
            // Panning runs from -32 to 32 around the middle: 0 gives 128, and 32 gives 255 instead
            // of 256.
            copy_envelope(d.panning_envelope, ih.pan, [](int8_t v) { return v == 32 ? 255 : (v + 32) * 4; });
            // Pitch nodes are shifted so that no change, a stored 0, lies at 32.
            copy_envelope(d.pitch_envelope, ih.pit, [](int8_t v) { return v + 32; });
            if (ih.pit.flags & 0x80) {
                // A filter envelope: the player has no use for it.
                d.pitch_envelope.flags &= static_cast<uint8_t>(~envf_on);
                d.pitch_envelope.point_count = 0;
                d.pitch_envelope.loop_begin = d.pitch_envelope.loop_end = 0;
            }
        }

        for (int u = 0; u < IT_NOTES; u++) {
            d.sample_note[u] = ih.samptable[2 * u];
            uint8_t smp = ih.samptable[2 * u + 1];
            // Samples count from 1 in the map, so 3 becomes 2. A 0 becomes 0xffff, which the
            // comparison with the sample count catches along with numbers past the last sample;
            // such notes get 255.
            d.sample_number[u] = smp ? static_cast<uint16_t>(smp - 1) : 0xffff;
            if (d.sample_number[u] >= lc->module.sample_count)
                d.sample_note[u] = 255;
            else if (lc->module.flags & modf_linear)
                d.sample_note[u] = linear_note(lc, d.sample_note[u], d.sample_number[u]);
        }
    }
    return 1;
}

// ----------------------------------------------------------------- loader

int IT_Test(mldn_struct* c, ml_load_context* lc) {
    // Compares at the current position without seeking, so the file must stand at its start.
    char id[4];
    if (ml_read_block(c, lc, id, 4) != 4) return 0;
    return std::memcmp(id, "IMPM", 4) == 0;
}

// The masks and last values have to start at zero, because a packed entry may refer to them before
// any were stored. itpat and paraptr are allocated later, when their sizes are known from the
// file.
int IT_Init(mldn_struct* c, ml_load_context* lc) {
    auto* w = ml_new_work<it_work>(c, lc);
    if (w == nullptr) return 0;
    if ((w->mh = static_cast<it_header*>(ml_calloc(c, lc, 1, sizeof(it_header)))) == nullptr) return 0;
    std::memset(lc->poslookup, 255, sizeof lc->poslookup);
    if ((w->mask = static_cast<uint8_t*>(ml_calloc(c, lc, IT_CHANNELS, 1))) == nullptr) return 0;
    if ((w->last = static_cast<uint8_t*>(ml_calloc(c, lc, IT_CHANNELS, CELL))) == nullptr) return 0;
    return 1;
}

// A load that stopped early may not have reached the allocation of itpat or paraptr; free accepts
// the null pointers.
void IT_Cleanup(mldn_struct*, ml_load_context* lc) {
    auto* w = ml_work<it_work>(lc);
    if (w == nullptr) return;
    std::free(w->mh);
    std::free(w->itpat);
    std::free(w->mask);
    std::free(w->last);
    std::free(w->paraptr);
}

// The header, orders, offset table and MIDI configuration follow one another and must be read in
// this order. The message, samples, instruments and patterns are reached by offset, so only what
// they need from each other sets their order.
int IT_Load(mldn_struct* c, ml_load_context* lc, int extra_orders) {
    auto* w = ml_work<it_work>(lc);
    read_header(c, lc);
    if (ended(c, lc)) {
        lc->error = mlerr_header;
        return 0;
    }

    lc->module.song_name = DupStr(c, lc, w->mh->songname, 26, 0);
    lc->module.restart_position = 0;
    lc->module.pattern_count = w->mh->patnum;
    lc->module.instrument_count = w->mh->insnum;
    lc->module.sample_count = w->mh->smpnum;
    lc->module.initial_speed = w->mh->initspeed;
    lc->module.initial_tempo = w->mh->inittempo;
    lc->module.initial_volume = w->mh->globvol;
    // The mix volume (0..128) is the mixing level; 0 is a file that gives none.
    lc->module.mix_volume = w->mh->mixvol != 0 ? std::min<uint16_t>(w->mh->mixvol, 128) : MIX_VOLUME_PC;
    lc->module.flags |= modf_bg_slides | modf_keep_zero_effects;
    if (!(w->mh->flags & 1)) lc->module.flags |= modf_mono;
    // When the last of the 26 name bytes is not 0, it is taken as the number of voices less one:
    // 63 gives 64.
    if (w->mh->songname[25]) lc->module.voice_count = static_cast<uint8_t>(w->mh->songname[25] + 1);
    lc->module.type_name = kind_name(c, lc);

    if (w->mh->flags & 8) lc->module.flags |= modf_xm_periods | modf_linear;
    // Amiga slides too keep each note's pitch exact.
    lc->module.flags |= modf_unrounded_periods;
    w->old_effect = (w->mh->cwt >= 0x106 && (w->mh->flags & 16)) ? 1 : 0;

    for (int t = 0; t < IT_CHANNELS; t++) {
        // The high bit is dropped before the value is judged. 0 to 64 are scaled as in it_panning,
        // 100 is surround and 127 the middle; 65 to 99 and the others refuse the file.
        uint8_t pan = w->mh->pantable[t] & 0x7f;
        if (pan <= 63)
            lc->module.channel_panning[t] = static_cast<uint16_t>(pan << 2);
        else if (pan == 64)
            lc->module.channel_panning[t] = 255;
        else if (pan == 100)
            lc->module.channel_panning[t] = PAN_SURROUND;
        else if (pan == 127)
            lc->module.channel_panning[t] = 128;
        else {
            lc->error = mlerr_header;
            return 0;
        }
        lc->module.channel_volume[t] = w->mh->voltable[t];
    }

    // The order list and the three offset tables follow the header: counts
    // the file cannot hold are a broken header.
    long tables = long{w->mh->ordnum} + 4L * (long{w->mh->insnum} + w->mh->smpnum + w->mh->patnum);
    if (tables > ml_bytes_left(c, lc, static_cast<uint64_t>(tables))) {
        lc->error = mlerr_header;
        return 0;
    }
    if (!AllocPositions(c, lc, w->mh->ordnum)) return 0;
    if ((lc->origpositions = static_cast<uint16_t*>(ml_calloc(c, lc, w->mh->ordnum, sizeof(uint16_t)))) == nullptr) return 0;
    for (int t = 0; t < w->mh->ordnum; t++) {
        lc->origpositions[t] = ml_read_u8(c, lc);
        // Numbers above the pattern count become 255, IT's end mark. 254, its skip mark, is kept.
        // The list must be complete before S3MIT_CreateOrders makes the positions from it.
        if (lc->origpositions[t] > w->mh->patnum && lc->origpositions[t] < 254) lc->origpositions[t] = 255;
    }
    if (ended(c, lc)) {
        lc->error = mlerr_header;
        return 0;
    }
    lc->poslookupcnt = static_cast<uint8_t>(w->mh->ordnum);
    S3MIT_CreateOrders(c, lc, extra_orders);

    const int offsets = w->mh->insnum + w->mh->smpnum + w->mh->patnum;
    if ((w->paraptr = static_cast<uint32_t*>(ml_calloc(c, lc, offsets, sizeof(uint32_t)))) == nullptr) return 0;
    // One table holds instruments, samples and patterns in this order. With 2 instruments and 3
    // samples, the first sample's offset is entry 2 and the first pattern's entry 5.
    ml_read_le_u32s(c, lc, w->paraptr, offsets);
    if (ended(c, lc)) {
        lc->error = mlerr_header;
        return 0;
    }

    // The configuration lies right behind the offset table, so this has to come before the first
    // seek.
    if (w->mh->cmwt >= 0x216) {
        if (w->mh->special & 8) {
            // The edit history lies before the configuration only when the
            // file says it has one.
            IT_LoadMidiConfiguration(c, lc, true, (w->mh->special & 2) != 0);
            if (ended(c, lc)) {
                lc->error = mlerr_header;
                return 0;
            }
        } else {
            IT_LoadMidiConfiguration(c, lc, false);
        }
        lc->filters = 1;
    }

    if ((w->mh->special & 1) && w->mh->cwt >= 0x104 && w->mh->msglength) {
        // Moving away is no problem from here on, as each later part seeks to its own offset.
        ml_seek(c, lc, static_cast<long>(w->mh->msgoffset), SEEK_SET);
        if (!ReadComment(c, lc, w->mh->msglength)) return 0;
    }

    // Without instruments each sample counts as one. This must precede AllocInstruments below,
    // while the offset table is still divided by the header's own count.
    if (!(w->mh->flags & 4)) lc->module.instrument_count = lc->module.sample_count;

    if (!AllocSamples(c, lc)) return 0;
    if (!AllocLinear(c, lc)) return 0;
    if (!load_samples(c, lc)) return 0;

    if (w->mh->flags & 4) {
        if (!load_instruments(c, lc)) return 0;
    } else if (lc->module.flags & modf_linear) {
        // Linear slides need a note offset for each sample, and the note map of an instrument is
        // where it is kept. So a song without instruments gets one per sample, starting from the
        // notes and sample numbers AllocInstruments sets up.
        if (!AllocInstruments(c, lc)) return 0;
        lc->module.flags |= modf_instruments;
        for (int t = 0; t < lc->module.instrument_count; t++) {
            termination_point(c);
            uni_instrument& d = lc->module.instruments[t];
            for (int u = 0; u < IT_NOTES; u++)
                d.sample_note[u] = d.sample_number[u] >= lc->module.sample_count
                                       ? 255
                                       : linear_note(lc, d.sample_note[u], d.sample_number[u]);
        }
    }

    // Comes last because it corrects the voice count and, for some files, the mix volume that were
    // set above.
    return load_patterns(c, lc);
}

// The name starts behind the 4-byte id. Null means that nothing could be read.
char* IT_LoadTitle(mldn_struct* c, ml_load_context* lc) {
    char s[26] = {};
    ml_seek(c, lc, 4, SEEK_SET);
    if (ml_read_block(c, lc, s, 26) <= 0) return nullptr;
    return DupStr(c, lc, s, 26, 0);
}

}  // namespace

const module_loader load_it = {
    "IT", "IT (Impulse Tracker)", IT_Init, IT_Test, IT_Load, IT_Cleanup, IT_LoadTitle,
};
