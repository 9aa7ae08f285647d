// General DigiMusic modules, the container that other trackers' modules
// are converted into: a header that points at the order list, the packed
// patterns (64 rows, up to four effects per cell), the sample headers and
// the unsigned sample data.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "tracker/mloader.h"

namespace {

// Reads a fixed header, then seeks to the order list, the sample headers and the patterns it
// points at. GDM_ReadPattern unpacks one pattern at a time into a grid in the work record, and
// GDM_ConvertTrack rewrites each channel of that grid as player commands, handing the E effects to
// extended_effect. The two agree that 255 in the grid means "not given". Sample data are not read;
// their positions are worked out by adding up lengths. GDM_Load reads from where the stream
// stands, which must be the start of the file, and needs the buffers made by GDM_Init.
constexpr int GDM_CHANNELS = 32;
constexpr int GDM_ROWS = 64;
constexpr int GDM_SLOTS = 4;

// One unpacked cell. A field holding 255 was not given in the pattern.
struct gdm_cell {
    uint8_t note, sample;
    struct {
        uint8_t effect, param;
    } slot[GDM_SLOTS];
};

// The fields follow the file's order, but the struct cannot be read in one piece: the compiler may
// pad it, for example between ordernum and patternloc. GDM_Load therefore reads field by field.
struct gdm_header {
    char id1[4];
    char songname[32];
    char author[32];
    char eofmarker[3];
    char id2[4];
    uint8_t majorver, minorver;
    uint16_t trackerid;
    uint8_t t_majorver, t_minorver;
    uint8_t pantable[32];
    uint8_t mastervol;
    uint8_t mastertempo;
    uint8_t masterbpm;
    uint16_t flags;
    uint32_t orderloc;
    uint8_t ordernum;
    uint32_t patternloc;
    uint8_t patternnum;
    uint32_t samhead;
    uint32_t samdata;
    uint8_t samnum;
    uint32_t messageloc;
    uint32_t messagelen;
    uint32_t scrollyloc;
    uint16_t scrollylen;
    uint32_t graphicloc;
    uint16_t graphiclen;
};

// What one load of this format works on (the context's loader record).
struct gdm_work {
    gdm_header* mh;
    gdm_cell* gdmbuf;  // 32 channels of 64 cells, channel after channel
};

const char GDM_Version[] = "General DigiMusic 1.xx";

int GDM_Test(mldn_struct* c, ml_load_context* lc) {
    uint8_t id[4];
    ml_seek(c, lc, 0, SEEK_SET);
    if (ml_read_block(c, lc, id, 4) != 4 || std::memcmp(id, "GDM\xFE", 4) != 0) return 0;
    // The second signature follows the first one, the song name, the author and the marker: 4 + 32
    // + 32 + 3 = 71.
    ml_seek(c, lc, 71, SEEK_SET);
    if (ml_read_block(c, lc, id, 4) != 4) return 0;
    return std::memcmp(id, "GMFS", 4) == 0;
}

// On failure the buffers already obtained stay in the work record, where GDM_Cleanup finds them.
int GDM_Init(mldn_struct* c, ml_load_context* lc) {
    auto* w = ml_new_work<gdm_work>(c, lc);
    if (w == nullptr) return 0;
    w->gdmbuf = static_cast<gdm_cell*>(ml_calloc(c, lc, GDM_CHANNELS * GDM_ROWS, sizeof(gdm_cell)));
    if (w->gdmbuf == nullptr) return 0;
    w->mh = static_cast<gdm_header*>(ml_calloc(c, lc, 1, sizeof(gdm_header)));
    return w->mh != nullptr;
}

void GDM_Cleanup(mldn_struct*, ml_load_context* lc) {
    auto* w = ml_work<gdm_work>(lc);
    if (w == nullptr) return;
    std::free(w->mh);
    std::free(w->gdmbuf);
}

int GDM_ReadPattern(mldn_struct* c, ml_load_context* lc) {
    auto* w = ml_work<gdm_work>(lc);
    uint16_t length = ml_read_le_u16(c, lc);
    std::memset(w->gdmbuf, 255, GDM_CHANNELS * GDM_ROWS * sizeof(gdm_cell));
    int row = 0;
    uint16_t count = 0;
    // The stored length includes its own two bytes, hence the subtraction. The loop is driven by
    // bytes consumed, not by rows, so each read below has to be added to count for the stream to
    // end at the next pattern.
    while (count < static_cast<uint16_t>(length - 2)) {
        gdm_cell cell;
        std::memset(&cell, 255, sizeof cell);
        uint8_t flag = ml_read_u8(c, lc);
        count++;
        if (ml_eof(c, lc)) {
            lc->error = mlerr_pattern;
            return 0;
        }
        // A zero byte ends the row. Further zero bytes after row 63 do no harm, as nothing is
        // stored for them.
        if (flag == 0) {
            row++;
            continue;
        }
        // The flag's low five bits give the channel, 0x20 announces a note and sample, and 0x40
        // announces effects.
        if (flag & 0x20) {
            // Dropping the top bit also keeps a stored note from ever equalling the 255 that
            // stands for no note.
            cell.note = ml_read_u8(c, lc) & 0x7F;
            cell.sample = ml_read_u8(c, lc);
            count = static_cast<uint16_t>(count + 2);
        }
        if (flag & 0x40) {
            uint8_t effect;
            do {
                effect = ml_read_u8(c, lc);
                uint8_t param = ml_read_u8(c, lc);
                count = static_cast<uint16_t>(count + 2);
                // The top two bits of the effect byte choose the slot, 0x20 says another effect
                // follows and the low five bits are the effect. For example, 0x63 puts effect 3 in
                // slot 1 and continues.
                cell.slot[(effect >> 6) & 3].effect = effect & 0x1F;
                cell.slot[(effect >> 6) & 3].param = param;
            } while ((effect & 0x20) && !ml_eof(c, lc));
        }
        // A flag with neither bit set carries no data and leaves the grid alone.
        if (flag & 0x60) {
            // A pattern holds 64 rows; cells beyond them are a broken file.
            if (row >= GDM_ROWS) {
                lc->error = mlerr_pattern;
                return 0;
            }
            // The largest index is 31 * 64 + 63 = 2047, the last cell of the grid. The whole cell
            // is replaced, so a channel repeated in a row keeps its last entry.
            w->gdmbuf[(flag & 0x1F) * GDM_ROWS + row] = cell;
        }
    }
    return 1;
}

// Translates a ProTracker-style E effect, with the command in the high nibble and the amount in
// the low one. Scream Tracker slides mark fine steps with F and extra fine steps with E in the
// high nibble, so command 1 with amount 3 becomes 0xF3 and command 8 with amount 3 becomes 0xE3.
void extended_effect(mldn_struct* c, ml_load_context* lc, uint8_t x) {
    uint8_t n = x & 0x0F;
    switch (x >> 4) {
        case 0x1: UniEffect(c, lc, op_s3m_porta_up, 0xF0 | n); break;
        case 0x2: UniEffect(c, lc, op_s3m_porta_down, 0xF0 | n); break;
        // Glissando, vibrato waveform, finetune and tremolo waveform keep
        // their ProTracker form.
        case 0x3:
        case 0x4:
        case 0x5:
        case 0x7: UniPTEffect(c, lc, 0xE, x); break;
        // The pattern loop goes out as special effect B: 0x62 becomes 0xB2.
        case 0x6: UniEffect(c, lc, op_it_special, 0xB0 | n); break;
        case 0x8: UniEffect(c, lc, op_s3m_porta_up, 0xE0 | n); break;
        case 0x9: UniEffect(c, lc, op_s3m_porta_down, 0xE0 | n); break;
        // Fine volume slides up and down.
        case 0xA: UniEffect(c, lc, op_s3m_volslide, static_cast<uint8_t>((n << 4) | 0x0F)); break;
        case 0xB: UniEffect(c, lc, op_s3m_volslide, 0xF0 | n); break;
        case 0xC:
        case 0xD:
        case 0xE: UniPTEffect(c, lc, 0xE, x); break;
        default: break;
    }
}

// Rewrites 64 consecutive cells, which are one channel of the grid, as a track. The result is null
// if UniDup fails, and GDM_Load checks for that.
uint8_t* GDM_ConvertTrack(mldn_struct* c, ml_load_context* lc, const gdm_cell* tr) {
    UniReset(c, lc);
    for (int t = 0; t < GDM_ROWS; t++, tr++) {
        // Samples count from 1 in the file and from 0 in the player; 0 and 255 both leave the
        // instrument as it is.
        if (tr->sample != 0 && tr->sample != 255) UniInstrument(c, lc, static_cast<uint8_t>(tr->sample - 1));
        if (tr->note != 255) {
            // Semitones count from 1; a note byte outside the scale is no note.
            int note = (tr->note >> 4) * 12 + (tr->note & 0x0F) - 1;
            // The high nibble is the octave and the low one the semitone: 0x41 gives 4 * 12 + 1 -
            // 1 = 48. A zero byte gives -1 and is dropped here.
            if (note >= 0 && note < 120) UniNote(c, lc, static_cast<uint8_t>(note));
        }
        // The slots are emitted in order, so a row can carry several effects. An unused slot holds
        // 255, which no stored effect can equal after the five-bit mask, and falls to the default
        // case.
        for (int i = 0; i < GDM_SLOTS; i++) {
            uint8_t x = tr->slot[i].param;
            switch (tr->slot[i].effect) {
                case 0x01: UniEffect(c, lc, op_s3m_porta_up, x); break;
                case 0x02: UniEffect(c, lc, op_s3m_porta_down, x); break;
                case 0x03: UniEffect(c, lc, op_it_porta, x); break;
                case 0x04: UniEffect(c, lc, op_it_vibrato, x); break;
                // Combined effects become two commands. The parameter belongs to the volume slide,
                // so the portamento gets 0; the vibrato in the next case is handled alike.
                case 0x05:
                    UniEffect(c, lc, op_it_porta, 0);
                    UniEffect(c, lc, op_s3m_volslide, x);
                    break;
                case 0x06:
                    UniEffect(c, lc, op_it_vibrato, 0);
                    UniEffect(c, lc, op_s3m_volslide, x);
                    break;
                case 0x07: UniEffect(c, lc, op_s3m_tremolo, x); break;
                case 0x08: UniEffect(c, lc, op_s3m_tremor, x); break;
                case 0x09: UniPTEffect(c, lc, 0x9, x); break;
                case 0x0A: UniEffect(c, lc, op_s3m_volslide, x); break;
                case 0x0B: UniPTEffect(c, lc, 0xB, x); break;
                case 0x0C: UniPTEffect(c, lc, 0xC, x); break;
                case 0x0D: UniPTEffect(c, lc, 0xD, x); break;
                case 0x0E: extended_effect(c, lc, x); break;
                case 0x0F: UniEffect(c, lc, op_s3m_speed, x); break;
                // Arpeggio has its own number here and maps to ProTracker effect 0. Effect 0 in a
                // slot therefore does nothing.
                case 0x10: UniPTEffect(c, lc, 0x0, x); break;
                case 0x12: UniEffect(c, lc, op_s3m_retrig, x); break;
                case 0x13: UniEffect(c, lc, op_xm_global_volume, x); break;
                case 0x14: UniEffect(c, lc, op_it_fine_vibrato, x); break;
                case 0x1F:
                    // Tempos below 0x20 are ignored.
                    if (x >= 0x20) UniEffect(c, lc, op_s3m_tempo, x);
                    break;
                default: break;
            }
        }
        UniNewline(c, lc);
    }
    return UniDup(c, lc);
}

int GDM_Load(mldn_struct* c, ml_load_context* lc, int) {
    auto* w = ml_work<gdm_work>(lc);
    ml_read_block(c, lc, w->mh->id1, 4);
    ml_read_block(c, lc, w->mh->songname, 32);
    ml_read_block(c, lc, w->mh->author, 32);
    ml_read_block(c, lc, w->mh->eofmarker, 3);
    ml_read_block(c, lc, w->mh->id2, 4);
    w->mh->majorver = ml_read_u8(c, lc);
    w->mh->minorver = ml_read_u8(c, lc);
    w->mh->trackerid = ml_read_le_u16(c, lc);
    w->mh->t_majorver = ml_read_u8(c, lc);
    w->mh->t_minorver = ml_read_u8(c, lc);
    ml_read_u8s(c, lc, w->mh->pantable, 32);
    w->mh->mastervol = ml_read_u8(c, lc);
    w->mh->mastertempo = ml_read_u8(c, lc);
    w->mh->masterbpm = ml_read_u8(c, lc);
    w->mh->flags = ml_read_le_u16(c, lc);
    w->mh->orderloc = ml_read_le_u32(c, lc);
    w->mh->ordernum = ml_read_u8(c, lc);
    w->mh->patternloc = ml_read_le_u32(c, lc);
    w->mh->patternnum = ml_read_u8(c, lc);
    w->mh->samhead = ml_read_le_u32(c, lc);
    w->mh->samdata = ml_read_le_u32(c, lc);
    w->mh->samnum = ml_read_u8(c, lc);
    w->mh->messageloc = ml_read_le_u32(c, lc);
    w->mh->messagelen = ml_read_le_u32(c, lc);
    w->mh->scrollyloc = ml_read_le_u32(c, lc);
    w->mh->scrollylen = ml_read_le_u16(c, lc);
    w->mh->graphicloc = ml_read_le_u32(c, lc);
    w->mh->graphiclen = ml_read_le_u16(c, lc);
    if (ml_eof(c, lc)) {
        lc->error = mlerr_header;
        return 0;
    }
    // The order count is stored less one, so 255 would stand for 256 orders; it is refused.
    if (w->mh->ordernum == 255) {
        lc->error = mlerr_pattern;
        return 0;
    }

    char kind[sizeof GDM_Version];
    std::memcpy(kind, GDM_Version, sizeof GDM_Version);
    // Overwrites the digits of "1.xx" in a local copy of the text. Version 1, minor 5 gives
    // "1.05".
    kind[18] = static_cast<char>(w->mh->majorver + '0');
    kind[20] = static_cast<char>(w->mh->minorver / 10 + '0');
    kind[21] = static_cast<char>(w->mh->minorver % 10 + '0');
    lc->module.type_name = DupStr(c, lc, kind, static_cast<uint16_t>(std::strlen(kind)), 0);
    lc->module.song_name = DupStr(c, lc, w->mh->songname, 32, 0);
    lc->module.restart_position = 0;
    lc->module.flags |= modf_s3m_slides;
    // The field after the tempo names the format the song came from; one
    // converted from a MOD file keeps the Amiga's pitch.
    if (w->mh->flags == 1) lc->module.flags |= modf_amiga_clock;
    // The pattern and sample counts are also stored less one: 0 means one and 255 means 256. The
    // sum needs more than the byte it came from.
    lc->module.pattern_count = static_cast<uint16_t>(w->mh->patternnum + 1);
    lc->module.instrument_count = lc->module.sample_count = static_cast<uint16_t>(w->mh->samnum + 1);
    lc->module.initial_speed = w->mh->mastertempo;
    lc->module.initial_tempo = w->mh->masterbpm;
    // Doubles the file's scale, so that 64 becomes 128.
    lc->module.initial_volume = static_cast<uint8_t>(w->mh->mastervol << 1);

    int orders = w->mh->ordernum + 1;
    if (!AllocPositions(c, lc, orders)) {
        lc->error = mlerr_no_memory;
        return 0;
    }
    ml_seek(c, lc, static_cast<long>(w->mh->orderloc), SEEK_SET);
    lc->module.position_count = 0;
    for (int t = 0; t < orders; t++) {
        uint8_t order = ml_read_u8(c, lc);
        // Orders 254 and 255 are markers, not patterns, and are left out, so the final count can
        // be lower than the number of orders read.
        if (order <= 253) lc->module.positions[lc->module.position_count++] = order;
    }
    if (ml_eof(c, lc)) {
        lc->error = mlerr_header;
        return 0;
    }

    if (!AllocSamples(c, lc)) {
        lc->error = mlerr_no_memory;
        return 0;
    }
    ml_seek(c, lc, static_cast<long>(w->mh->samhead), SEEK_SET);
    // The sample headers give no data offset. The data lie end to end from this point, so each
    // position is the sum of the lengths before it. 64 bits keep large lengths from wrapping the
    // sum.
    int64_t position = w->mh->samdata;
    for (int i = 0; i < lc->module.sample_count; i++) {
        ml_reading(lc, mlpart_sample_info, i, lc->module.sample_count);
        char name[32], filename[12];
        ml_read_block(c, lc, name, 32);
        ml_read_block(c, lc, filename, 12);
        ml_read_u8(c, lc);  // EMS handle
        uint32_t length = ml_read_le_u32(c, lc);
        uint32_t loopbeg = ml_read_le_u32(c, lc);
        uint32_t loopend = ml_read_le_u32(c, lc);
        uint8_t flags = ml_read_u8(c, lc);
        uint16_t c4spd = ml_read_le_u16(c, lc);
        uint8_t vol = ml_read_u8(c, lc);
        uint8_t pan = ml_read_u8(c, lc);
        if (ml_eof(c, lc)) {
            lc->error = mlerr_sample_info;
            return 0;
        }
        uni_sample& s = lc->module.samples[i];
        s.sample_name = DupStr(c, lc, name, 32, 0);
        s.speed = c4spd;
        s.length = length;
        s.loop_start = loopbeg;
        s.loop_end = loopend;
        s.volume = vol;
        s.panning = pan;
        s.seek_position = static_cast<uint32_t>(std::min<int64_t>(position, UINT32_MAX));
        // Adds the length in bytes, before it is turned into frames. With data at 5000 and lengths
        // of 300 and 200, the samples start at 5000 and 5300.
        position += length;
        if (flags & 0x01) s.flags |= smpf_loop;
        if (flags & 0x02) s.flags |= smpf_16bit;
        if (flags & 0x10) s.flags |= smpf_stereo;
        // The header counts bytes; the record counts frames.
        uint32_t frame_bytes = ((flags & 0x02) ? 2u : 1u) * ((flags & 0x10) ? 2u : 1u);
        // For 16-bit stereo a frame takes 4 bytes, so 4000 bytes become 1000 frames. The loop
        // points are scaled alike to stay in step with the length.
        s.length /= frame_bytes;
        s.loop_start /= frame_bytes;
        s.loop_end /= frame_bytes;
    }

    // Every channel starts in the centre; the header's panning table is used just below to find
    // the channels in use.
    for (int i = 0; i < GDM_CHANNELS; i++) lc->module.channel_panning[i] = 128;
    // Counts up to the last channel whose table entry is not 255, including unused ones before it,
    // because tracks are indexed by channel. With none in use the count stays 1.
    lc->module.channel_count = 1;
    for (int i = 0; i < GDM_CHANNELS; i++)
        if (w->mh->pantable[i] != 255) lc->module.channel_count = static_cast<uint8_t>(i + 1);

    // At most 32 * 256 = 8192, so the 16-bit count cannot overflow.
    lc->module.track_count = static_cast<uint16_t>(lc->module.channel_count * lc->module.pattern_count);
    // A single seek is enough: the patterns follow one another, and GDM_ReadPattern leaves the
    // stream at the next one.
    ml_seek(c, lc, static_cast<long>(w->mh->patternloc), SEEK_SET);
    if (!AllocTracks(c, lc) || !AllocPatterns(c, lc)) {
        lc->error = mlerr_no_memory;
        return 0;
    }

    int track = 0;
    for (int i = 0; i < lc->module.pattern_count; i++) {
        ml_reading(lc, mlpart_pattern, i, lc->module.pattern_count);
        if (!GDM_ReadPattern(c, lc)) {
            lc->error = mlerr_pattern;
            return 0;
        }
        for (int u = 0; u < lc->module.channel_count; u++, track++) {
            // GDM_ReadPattern reuses the same grid for the next pattern, so all channels in use
            // have to be converted before it is called again.
            lc->module.tracks[track] = GDM_ConvertTrack(c, lc, &w->gdmbuf[u * GDM_ROWS]);
            if (lc->module.tracks[track] == nullptr) {
                lc->error = mlerr_track;
                return 0;
            }
        }
    }
    return 1;
}

char* GDM_LoadTitle(mldn_struct* c, ml_load_context* lc) {
    char s[32] = {};
    // The name follows the four-byte signature, so the rest of the header need not be read.
    ml_seek(c, lc, 4, SEEK_SET);
    if (ml_read_block(c, lc, s, 32) <= 0) return nullptr;
    return DupStr(c, lc, s, 32, 0);
}

}  // namespace

// The order of the entries matters: the init function comes before the test function, and both
// have the same signature.
const module_loader load_gdm = {
    "GDM", "GDM (General DigiMusic)", GDM_Init, GDM_Test, GDM_Load, GDM_Cleanup, GDM_LoadTitle,
};
