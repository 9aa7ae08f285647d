// Imago Orpheus modules ("IM10" at 60): up to 32 channels with their own
// panning and status, packed patterns of up to 256 rows with two effects per
// cell, and instruments with three envelopes that carry their own samples.
// With linear slides the samples' rates become note offsets and finetunes
// on the linear period scale.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/common.h"
#include "tracker/mloader.h"

namespace {

// Turns an Imago Orpheus file into the player's module record. IMF_Init allocates the buffers of
// the work record, IMF_Load walks the file from front to back, and IMF_Cleanup frees the buffers.
// Each pattern is unpacked by IMF_ReadPattern into one shared cell buffer, which IMF_ConvertTrack
// then turns into a UNI track for each channel, handing both effects of a cell to IMF_ProcessCmd.
// The channel table must be read before the patterns, because it decides through remap which
// channels get tracks. Sample headers lie inside the instruments, so they are collected first and
// become module samples once their number is known.
constexpr int IMF_CHANNELS = 32;
constexpr int IMF_ROWS = 256;
constexpr int IMF_ORDERS = 256;
// Byte 0 is the note, 1 the instrument, 2 and 3 the first effect with its parameter, 4 and 5 the
// second. A byte of 255 means nothing was stored there.
constexpr int IMF_CELL = 6;
constexpr int IMF_ENVPOINTS = 16;
constexpr int IMF_MAX_SAMPLES = 16;

struct imf_channel {
    char name[12];
    // A status of 0 plays, 2 drops the channel from the module, and other values keep it at volume
    // 0.
    uint8_t chorus, reverb, pan, status;
};

struct imf_header {
    char songname[32];
    uint16_t ordnum;
    uint16_t patnum;
    uint16_t insnum;
    uint16_t flags;
    uint8_t initspeed;
    uint8_t inittempo;
    uint8_t mastervol;
    uint8_t mastermult;
    uint8_t orders[IMF_ORDERS];
};

// Filled field by field, so the padding of the struct does not matter. The length and loop points
// stay in bytes, as the file gives them, until IMF_Load halves them for 16-bit samples.
struct imf_sample_header {
    char samplename[13];
    uint32_t length;
    uint32_t loopstart;
    uint32_t loopend;
    uint32_t samplerate;
    uint8_t volume;
    uint8_t pan;
    uint8_t flags;
};

// What one load of this format works on (the context's loader record).
struct imf_work {
    imf_header* mh;
    uint8_t* imfpat;  // 32 channels of 256 cells, channel after channel
    // From the file's channel number to the module's; 255 stands for a dropped channel.
    uint8_t remap[IMF_CHANNELS];
};

const char IMF_Version[] = "Imago Orpheus";

// The id fills bytes 60 to 63, the last four before the channel table at 64. A file too short to
// hold it fails the read and is not taken.
int IMF_Test(mldn_struct* c, ml_load_context* lc) {
    uint8_t id[4];
    ml_seek(c, lc, 0x3C, SEEK_SET);
    if (ml_read_block(c, lc, id, 4) != 4) return 0;
    return std::memcmp(id, "IM10", 4) == 0;
}

// The cell buffer takes 32 * 256 * 6 = 49152 bytes, enough for the largest pattern, so it is
// allocated once and used again for each one. What was allocated before a failure stays in the
// work record, where IMF_Cleanup finds it.
int IMF_Init(mldn_struct* c, ml_load_context* lc) {
    auto* w = ml_new_work<imf_work>(c, lc);
    if (w == nullptr) return 0;
    w->imfpat = static_cast<uint8_t*>(ml_malloc(c, lc, IMF_CHANNELS * IMF_ROWS * IMF_CELL));
    if (w->imfpat == nullptr) return 0;
    w->mh = static_cast<imf_header*>(ml_calloc(c, lc, 1, sizeof(imf_header)));
    return w->mh != nullptr;
}

// Frees the two buffers but not the work record itself. A null buffer needs no check, since free
// accepts it.
void IMF_Cleanup(mldn_struct*, ml_load_context* lc) {
    auto* w = ml_work<imf_work>(lc);
    if (w == nullptr) return;
    std::free(w->imfpat);
    std::free(w->mh);
}

// Unpacks rows of mixed channels into the channel-by-channel buffer. Each entry starts with a flag
// byte: the low five bits give the channel, 32 announces note and instrument, 64 the second
// effect, 128 the first, and a zero byte ends the row. `size` is the number of packed bytes
// without the pattern's own 4-byte header.
int IMF_ReadPattern(mldn_struct* c, ml_load_context* lc, int32_t size, uint16_t rows) {
    auto* w = ml_work<imf_work>(lc);
    // Only the rows the pattern has are read back.
    for (int ch = 0; ch < IMF_CHANNELS; ch++) std::memset(&w->imfpat[ch * IMF_ROWS * IMF_CELL], 255, size_t{rows} * IMF_CELL);
    int row = 0;
    while (size > 0 && row < rows) {
        uint8_t flag = ml_read_u8(c, lc);
        size--;
        if (ml_eof(c, lc)) {
            lc->error = mlerr_pattern;
            return 0;
        }
        if (flag == 0) {
            row++;
            continue;
        }
        uint8_t ch = w->remap[flag & 31];
        uint8_t scratch[IMF_CELL];
        // A dropped channel's bytes still have to be read to reach the next flag, so they go to a
        // scratch cell. For a kept one the offset is by channel, then row: channel 2, row 3 is at
        // 6 * (256 * 2 + 3) = 3090.
        uint8_t* cell = ch < IMF_CHANNELS ? &w->imfpat[IMF_CELL * (IMF_ROWS * ch + row)] : scratch;
        if (flag & 32) {
            cell[0] = ml_read_u8(c, lc);
            // Folding 0xA0 to 0xFF into one value also keeps a stored 255 from looking like an
            // empty note.
            if (cell[0] >= 0xA0) cell[0] = 0xA0;  // note off
            cell[1] = ml_read_u8(c, lc);
            // This may take size below zero when an entry runs over the declared length; the loop
            // then ends and the test after it refuses the pattern.
            size -= 2;
        }
        if (flag & 64) {
            cell[4] = ml_read_u8(c, lc);
            cell[5] = ml_read_u8(c, lc);
            size -= 2;
        }
        if (flag & 128) {
            cell[2] = ml_read_u8(c, lc);
            cell[3] = ml_read_u8(c, lc);
            size -= 2;
        }
    }
    // Bytes and rows must run out together: bytes left after the last row are refused just like
    // rows that are missing.
    if (size != 0 || row != rows) {
        lc->error = mlerr_pattern;
        return 0;
    }
    return 1;
}

// Writes one effect of a cell as UNI commands. 0 and the 255 of an empty cell write nothing, and
// neither does a number the switch does not know.
void IMF_ProcessCmd(mldn_struct* c, ml_load_context* lc, uint8_t eff, uint8_t inf) {
    if (eff == 0 || eff == 255) return;
    switch (eff) {
        case 0x01: UniEffect(c, lc, op_s3m_speed, inf); break;
        case 0x02:
            // Tempos below 0x20 are dropped rather than passed on.
            if (inf >= 0x20) UniEffect(c, lc, op_s3m_tempo, inf);
            break;
        case 0x03: UniEffect(c, lc, op_it_porta, inf); break;
        case 0x04:
            // The parameter goes to the portamento alone; the volume slide that comes with it gets
            // 0.
            UniEffect(c, lc, op_it_porta, inf);
            UniEffect(c, lc, op_s3m_volslide, 0);
            break;
        case 0x05: UniPTEffect(c, lc, 0x4, inf); break;
        case 0x06:
            UniPTEffect(c, lc, 0x4, inf);
            UniEffect(c, lc, op_s3m_volslide, 0);
            break;
        case 0x07: UniEffect(c, lc, op_it_fine_vibrato, inf); break;
        case 0x08: UniEffect(c, lc, op_s3m_tremolo, inf); break;
        case 0x09: UniPTEffect(c, lc, 0x0, inf); break;
        // Doubles the panning to the 0 to 255 scale: 64 gives 128. From 128 up the doubled value
        // would no longer fit a byte (128 would wrap to 0), so it is held at 255.
        case 0x0A: UniPTEffect(c, lc, 0x8, static_cast<uint8_t>(inf >= 128 ? 255 : inf << 1)); break;
        case 0x0B: UniEffect(c, lc, op_xm_panslide, inf); break;
        case 0x0C:
            if (inf <= 64) UniPTEffect(c, lc, 0xC, inf);
            break;
        case 0x0D: UniEffect(c, lc, op_s3m_volslide, inf); break;
        case 0x0E:
            // Builds S3M's fine slides, which carry an F in the unused nibble: 0x03 becomes 0xF3,
            // a slide down, and 0x40 becomes 0x4F, a slide up. With both nibbles set the upper one
            // wins, as 0x25 becomes 0x2F.
            if (inf == 0)
                UniEffect(c, lc, op_s3m_volslide, 0);
            else if (inf < 16)
                UniEffect(c, lc, op_s3m_volslide, 0xF0 | inf);
            else
                UniEffect(c, lc, op_s3m_volslide, inf | 0x0F);
            break;
        // Only the upper nibble survives, as the value of ProTracker's E5x: 0x80 gives 0x58.
        case 0x0F: UniPTEffect(c, lc, 0xE, static_cast<uint8_t>(0x50 | (inf >> 4))); break;
        case 0x12: UniEffect(c, lc, op_s3m_porta_up, inf); break;
        case 0x13: UniEffect(c, lc, op_s3m_porta_down, inf); break;
        case 0x14:
        case 0x15: {
            // S3M has extra fine slides (Ex) and fine slides (Fx) four times as large, each with
            // one nibble of amount. Below 0x40 a quarter of the parameter fits the extra fine
            // form, so 0x20 gives 0xE8. From 0x40 on it would not fit, so a sixteenth goes to the
            // fine form: 0x40 gives 0xF4, the same distance as 16 extra fine steps.
            uint16_t op = eff == 0x14 ? op_s3m_porta_up : op_s3m_porta_down;
            if (inf == 0)
                UniEffect(c, lc, op, 0);
            else if (inf < 0x40)
                UniEffect(c, lc, op, static_cast<uint8_t>(0xE0 | (inf >> 2)));
            else
                UniEffect(c, lc, op, static_cast<uint8_t>(0xF0 | (inf >> 4)));
            break;
        }
        case 0x18: UniPTEffect(c, lc, 0x9, inf); break;
        case 0x1A: UniWriteByte(c, lc, op_key_off); break;
        case 0x1B: UniEffect(c, lc, op_s3m_retrig, inf); break;
        case 0x1C: UniEffect(c, lc, op_s3m_tremor, inf); break;
        case 0x1D: UniPTEffect(c, lc, 0xB, inf); break;
        // The parameter holds two decimal digits, one in each nibble: 0x32 means row 32.
        case 0x1E: UniPTEffect(c, lc, 0xD, static_cast<uint8_t>((inf >> 4) * 10 + (inf & 0x0F))); break;
        case 0x1F:
            // A global volume above 64 is ignored, not clamped.
            if (inf <= 64) UniEffect(c, lc, op_xm_global_volume, inf);
            break;
        case 0x20: UniEffect(c, lc, op_xm_global_volslide, inf); break;
        case 0x21:
            // The upper nibble picks a sub-command and the lower one is its value. The first group
            // lies one above ProTracker's E numbers, so 0x52 is passed as 0x42; the second has the
            // same numbers.
            switch (inf >> 4) {
                case 0x1:
                case 0x5:
                case 0x8: UniPTEffect(c, lc, 0xE, static_cast<uint8_t>(inf - 0x10)); break;
                case 0x3:
                case 0xC:
                case 0xD:
                case 0xF: UniPTEffect(c, lc, 0xE, inf); break;
                // These two need another command number but keep their value: 0xA3 becomes 0x63,
                // and 0xB3 becomes 0xE3.
                case 0xA: UniPTEffect(c, lc, 0xE, static_cast<uint8_t>(0x60 | (inf & 0x0F))); break;
                case 0xB: UniPTEffect(c, lc, 0xE, static_cast<uint8_t>(0xE0 | (inf & 0x0F))); break;
                case 0xE:
                    // In IT's S7x numbering these three switch off the volume, panning and pitch
                    // envelopes. The lower nibble plays no part.
                    UniEffect(c, lc, op_it_special, 0x77);
                    UniEffect(c, lc, op_it_special, 0x79);
                    UniEffect(c, lc, op_it_special, 0x7B);
                    break;
                default: break;
            }
            break;
        default: break;
    }
}

// Converts one channel's rows, in each row the instrument first, then the note, then the two
// effects. It may clear effect bytes in the buffer, so a track is to be converted once after each
// unpacking. The result is null when UniDup gives none, which the caller checks.
uint8_t* IMF_ConvertTrack(mldn_struct* c, ml_load_context* lc, uint8_t* tr, uint16_t rows) {
    UniReset(c, lc);
    for (int t = 0; t < rows; t++, tr += IMF_CELL) {
        uint8_t note = tr[0], ins = tr[1];
        // The file counts instruments from 1, the module from 0. Both 0 and the 255 of an unfilled
        // cell mean no instrument.
        if (ins != 0 && ins != 255) UniInstrument(c, lc, static_cast<uint8_t>(ins - 1));
        if (note != 255) {
            if (note == 0xA0) {
                // A note off is played as volume 0. A set-volume effect in the same cell is
                // removed, or it would raise the volume again right after.
                UniPTEffect(c, lc, 0xC, 0);
                if (tr[2] == 0x0C) tr[2] = 0;
                if (tr[4] == 0x0C) tr[4] = 0;
            } else {
                // A semitone nibble above 11 reaches past the top note.
                int n = (note >> 4) * 12 + (note & 0x0F);
                // The octave is in the upper nibble: 0x45 is 4 * 12 + 5 = 53. The highest proper
                // note, 0x9B, gives 119, while 0x9F would give 123 and is left out.
                if (n < 120) UniNote(c, lc, static_cast<uint8_t>(n));
            }
        }
        IMF_ProcessCmd(c, lc, tr[2], tr[3]);
        IMF_ProcessCmd(c, lc, tr[4], tr[5]);
        UniNewline(c, lc);
    }
    return UniDup(c, lc);
}

// The file stores 16 position and value pairs whatever the envelope's point count is, so all 32
// numbers must be read to stay in step.
void read_envelope_points(mldn_struct* c, ml_load_context* lc, uint16_t numbers[2 * IMF_ENVPOINTS]) {
    for (int i = 0; i < 2 * IMF_ENVPOINTS; i++) numbers[i] = ml_read_le_u16(c, lc);
}

// The file keeps these apart from the points: three point tables come first, then three of these
// records.
struct envelope_settings {
    uint8_t points, sustain, loopbeg, loopend, flags;
};

// Copies all 16 points, also those past the count, and keeps only the on, sustain and loop bits.
// The file has a single sustain point, which becomes both ends of the sustain range. The caller
// must already have checked that the count is at most 16.
void fill_envelope(uni_envelope& e, const uint16_t numbers[2 * IMF_ENVPOINTS], const envelope_settings& s) {
    for (int u = 0; u < IMF_ENVPOINTS; u++) {
        e.points[u].pos = static_cast<int16_t>(numbers[2 * u]);
        e.points[u].val = static_cast<int16_t>(numbers[2 * u + 1]);
    }
    e.flags = s.flags & (envf_on | envf_sustain | envf_loop);
    e.sustain_begin = e.sustain_end = s.sustain;
    e.loop_begin = s.loopbeg;
    e.loop_end = s.loopend;
    e.point_count = s.points;
    // An envelope needs two points to have a line to follow.
    if (e.point_count <= 1) e.flags &= static_cast<uint8_t>(~envf_on);
}

int IMF_Load(mldn_struct* c, ml_load_context* lc, int) {
    auto* w = ml_work<imf_work>(lc);
    ml_read_block(c, lc, w->mh->songname, 32);
    w->mh->ordnum = ml_read_le_u16(c, lc);
    w->mh->patnum = ml_read_le_u16(c, lc);
    w->mh->insnum = ml_read_le_u16(c, lc);
    w->mh->flags = ml_read_le_u16(c, lc);
    ml_seek(c, lc, 8, SEEK_CUR);
    w->mh->initspeed = ml_read_u8(c, lc);
    w->mh->inittempo = ml_read_u8(c, lc);
    w->mh->mastervol = ml_read_u8(c, lc);
    w->mh->mastermult = ml_read_u8(c, lc);
    // The fields so far end at byte 52; the jump passes the rest of the header with the id that
    // IMF_Test compares. The position check catches files that end before the channel table.
    ml_seek(c, lc, 64, SEEK_SET);
    if (ml_eof(c, lc) || ml_tell(c, lc) != 64) {
        lc->error = mlerr_header;
        return 0;
    }

    lc->module.song_name = DupStr(c, lc, w->mh->songname, 31, 1);
    lc->module.type_name = DupStr(c, lc, IMF_Version, static_cast<uint16_t>(std::strlen(IMF_Version)), 1);
    lc->module.flags |= modf_instruments;
    // Linear slides use the linear period scale, which the player takes
    // from the XM/IT scales.
    if (w->mh->flags & 1) lc->module.flags |= modf_xm_periods | modf_linear;
    lc->module.pattern_count = w->mh->patnum;
    lc->module.instrument_count = w->mh->insnum;
    lc->module.restart_position = 0;
    lc->module.initial_speed = w->mh->initspeed;
    lc->module.initial_tempo = w->mh->inittempo;
    // Doubled to the module's scale, so 64 becomes 128.
    lc->module.initial_volume = static_cast<uint8_t>(w->mh->mastervol << 1);
    // The amplification is the mixing level, on the scale of IT's mix volume.
    lc->module.mix_volume = w->mh->mastermult != 0 ? w->mh->mastermult : MIX_VOLUME_PC;

    imf_channel channels[IMF_CHANNELS];
    for (imf_channel& ch : channels) {
        ml_read_block(c, lc, ch.name, 12);
        ch.chorus = ml_read_u8(c, lc);
        ch.reverb = ml_read_u8(c, lc);
        ch.pan = ml_read_u8(c, lc);
        ch.status = ml_read_u8(c, lc);
    }
    // A file whose channels after the first are all muted was written with
    // them meant to play.
    if (channels[0].status == 0) {
        bool muted = true;
        // Only channels 1 to 15 are looked at and changed; the upper sixteen keep their status.
        // One channel among the fifteen with a status other than 1 leaves them all as they are.
        for (int t = 1; t < 16; t++)
            if (channels[t].status != 1) muted = false;
        if (muted)
            for (int t = 1; t < 16; t++) channels[t].status = 0;
    }
    lc->module.channel_count = 0;
    std::memset(w->remap, 255, sizeof w->remap);
    // Kept channels are numbered without gaps: if only channel 1 is dropped, channels 0 and 2
    // become 0 and 1. Panning and volume are stored under the new number, which is also the one
    // the tracks follow.
    for (int t = 0; t < IMF_CHANNELS; t++) {
        if (channels[t].status == 2) continue;
        w->remap[t] = lc->module.channel_count;
        lc->module.channel_panning[lc->module.channel_count] = channels[t].pan;
        lc->module.channel_volume[lc->module.channel_count] = channels[t].status == 0 ? 64 : 0;
        lc->module.channel_count++;
    }
    if (ml_eof(c, lc)) {
        lc->error = mlerr_header;
        return 0;
    }

    // All 256 bytes are read even for a shorter song, because the first pattern starts right
    // behind them.
    ml_read_u8s(c, lc, w->mh->orders, IMF_ORDERS);
    if (ml_eof(c, lc)) {
        lc->error = mlerr_header;
        return 0;
    }
    // The file holds 256 orders.
    int ordnum = w->mh->ordnum > IMF_ORDERS ? IMF_ORDERS : w->mh->ordnum;
    // The 0xFF entries are left out, so the list is counted first and then copied with the same
    // test: 0, 1, 0xFF, 2 makes three positions.
    int positions = 0;
    for (int t = 0; t < ordnum; t++)
        if (w->mh->orders[t] != 0xFF) positions++;
    lc->module.position_count = static_cast<uint16_t>(positions);
    if (!AllocPositions(c, lc, positions)) return 0;
    for (int t = 0, u = 0; t < ordnum; t++)
        if (w->mh->orders[t] != 0xFF) lc->module.positions[u++] = w->mh->orders[t];

    // The track count has 16 bits: 3000 patterns of 32 channels would need 96000 and are refused
    // before anything is allocated.
    if (uint32_t{lc->module.pattern_count} * lc->module.channel_count > 0xFFFF) {
        lc->error = mlerr_pattern;
        return 0;
    }
    lc->module.track_count = static_cast<uint16_t>(lc->module.pattern_count * lc->module.channel_count);
    if (!AllocTracks(c, lc) || !AllocPatterns(c, lc)) return 0;

    // The track index runs on from pattern to pattern, so channel u of pattern t gets track t *
    // channel_count + u.
    for (int t = 0, track = 0; t < lc->module.pattern_count; t++) {
        ml_reading(lc, mlpart_pattern, t, lc->module.pattern_count);
        // The size includes the four bytes of these two fields, hence the lower limit of 4 and the
        // subtraction below.
        int32_t size = ml_read_le_u16(c, lc);
        uint16_t rows = ml_read_le_u16(c, lc);
        if (rows > IMF_ROWS || size < 4) {
            lc->error = mlerr_pattern;
            return 0;
        }
        lc->module.pattern_rows[t] = rows;
        if (!IMF_ReadPattern(c, lc, size - 4, rows)) return 0;
        for (int u = 0; u < lc->module.channel_count; u++) {
            lc->module.tracks[track] = IMF_ConvertTrack(c, lc, &w->imfpat[u * IMF_ROWS * IMF_CELL], rows);
            if (lc->module.tracks[track++] == nullptr) return 0;
        }
    }

    if (!AllocInstruments(c, lc)) return 0;
    // The number of samples is not known until the last instrument has been read. Both vectors are
    // indexed by the module's sample number.
    std::vector<imf_sample_header> headers;
    std::vector<uint32_t> positions_of_data;
    // Samples in the instruments read so far. Added to the numbers of a note map, it makes them
    // count through the whole module: 2 in an instrument that follows 5 samples becomes 7.
    uint32_t total = 0;
    for (int t = 0; t < lc->module.instrument_count; t++) {
        ml_reading(lc, mlpart_instrument, t, lc->module.instrument_count);
        uni_instrument& d = lc->module.instruments[t];
        // 0xFFFF marks a note without a sample; the last pass turns it into a sample_note of 255.
        for (uint16_t& n : d.sample_number) n = 0xFFFF;
        char name[32];
        uint8_t what[INSTRUMENT_NOTES];
        uint16_t volenv[2 * IMF_ENVPOINTS], panenv[2 * IMF_ENVPOINTS], pitenv[2 * IMF_ENVPOINTS];
        envelope_settings settings[3];
        ml_read_block(c, lc, name, 32);
        d.instrument_name = DupStr(c, lc, name, 31, 1);
        ml_read_u8s(c, lc, what, INSTRUMENT_NOTES);
        ml_seek(c, lc, 8, SEEK_CUR);
        read_envelope_points(c, lc, volenv);
        read_envelope_points(c, lc, panenv);
        read_envelope_points(c, lc, pitenv);
        for (envelope_settings& s : settings) {
            s.points = ml_read_u8(c, lc);
            s.sustain = ml_read_u8(c, lc);
            s.loopbeg = ml_read_u8(c, lc);
            s.loopend = ml_read_u8(c, lc);
            s.flags = ml_read_u8(c, lc);
            ml_seek(c, lc, 3, SEEK_CUR);
        }
        uint16_t fadeout = ml_read_le_u16(c, lc);
        uint16_t numsmp = ml_read_le_u16(c, lc);
        char id[4] = {};
        ml_read_block(c, lc, id, 4);
        // The id closes the instrument header, so it can only be compared once everything before
        // it is read. The point counts are limited here because fill_envelope takes them as they
        // are.
        if (std::memcmp(id, "II10", 4) != 0 || numsmp > IMF_MAX_SAMPLES || settings[0].points > IMF_ENVPOINTS ||
            settings[1].points > IMF_ENVPOINTS || settings[2].points > IMF_ENVPOINTS || ml_eof(c, lc)) {
            lc->error = mlerr_sample_info;
            return 0;
        }

        for (int u = 0; u < INSTRUMENT_NOTES; u++)
            d.sample_number[u] = what[u] > numsmp ? 0xFFFF : static_cast<uint16_t>(what[u] + total);
        d.fadeout = fadeout;
        fill_envelope(d.volume_envelope, volenv, settings[0]);
        fill_envelope(d.panning_envelope, panenv, settings[1]);
        fill_envelope(d.pitch_envelope, pitenv, settings[2]);
        // The pitch envelope is never played.
        d.pitch_envelope.flags &= static_cast<uint8_t>(~envf_on);

        for (int u = 0; u < numsmp; u++) {
            imf_sample_header s{};
            ml_read_block(c, lc, s.samplename, 13);
            ml_seek(c, lc, 3, SEEK_CUR);
            s.length = ml_read_le_u32(c, lc);
            s.loopstart = ml_read_le_u32(c, lc);
            s.loopend = ml_read_le_u32(c, lc);
            s.samplerate = ml_read_le_u32(c, lc);
            s.volume = ml_read_u8(c, lc) & 0x7F;
            s.pan = ml_read_u8(c, lc);
            ml_seek(c, lc, 14, SEEK_CUR);
            s.flags = ml_read_u8(c, lc);
            ml_seek(c, lc, 11, SEEK_CUR);
            char sid[4] = {};
            ml_read_block(c, lc, sid, 4);
            if ((std::memcmp(sid, "IS10", 4) != 0 && std::memcmp(sid, "IW10", 4) != 0) || ml_eof(c, lc)) {
                lc->error = mlerr_sample_info;
                return 0;
            }
            headers.push_back(s);
            // The data lies right behind its header. Its place is kept for loading it later, and
            // the length, still in bytes, is skipped to reach the next header.
            positions_of_data.push_back(static_cast<uint32_t>(ml_tell(c, lc)));
            ml_seek(c, lc, static_cast<long>(s.length), SEEK_CUR);
        }
        total += numsmp;
        // The module counts its samples in 16 bits.
        if (total > 0xFFFF) {
            lc->error = mlerr_sample_info;
            return 0;
        }
    }
    if (total == 0) {
        lc->error = mlerr_sample_info;
        return 0;
    }

    lc->module.sample_count = static_cast<uint16_t>(total);
    if (!AllocSamples(c, lc)) return 0;
    if (!AllocLinear(c, lc)) return 0;
    for (int u = 0; u < lc->module.sample_count; u++) {
        const imf_sample_header& s = headers[u];
        uni_sample& d = lc->module.samples[u];
        d.sample_name = DupStr(c, lc, s.samplename, 12, 1);
        d.length = s.length;
        d.loop_start = s.loopstart;
        d.loop_end = s.loopend;
        d.volume = s.volume;
        d.speed = s.samplerate;
        // With linear slides the rate gives way to a finetune. The function gets twice the rate
        // that is stored otherwise, the same proportion the IT loader uses.
        if (lc->module.flags & modf_linear) d.speed = static_cast<uint32_t>(speed_to_finetune(c, lc, s.samplerate << 1, u));
        d.panning = s.pan;
        d.seek_position = positions_of_data[u];
        d.flags = smpf_signed;
        if (s.flags & 1) d.flags |= smpf_loop;
        if (s.flags & 2) d.flags |= smpf_bidi;
        if (s.flags & 8) d.flags |= smpf_own_pan;
        if (s.flags & 4) {
            d.flags |= smpf_16bit;
            // From bytes to 16-bit frames: 1000 bytes are 500 frames.
            d.length >>= 1;
            d.loop_start >>= 1;
            d.loop_end >>= 1;
        }
    }

    // This waits for the samples, because it needs their final count and the note offsets that go
    // with their rates. Only linear slides shift the notes; the sum is held within a byte, so note
    // 5 with an offset of -12 becomes 0.
    for (int u = 0; u < lc->module.instrument_count; u++) {
        termination_point(c);
        uni_instrument& d = lc->module.instruments[u];
        for (int t = 0; t < INSTRUMENT_NOTES; t++) {
            uint16_t smp = d.sample_number[t];
            if (smp >= lc->module.sample_count) {
                d.sample_note[t] = 255;
            } else if (lc->module.flags & modf_linear) {
                int note = t + lc->noteindex[smp];
                d.sample_note[t] = static_cast<uint8_t>(note < 0 ? 0 : note > 255 ? 255 : note);
            } else {
                d.sample_note[t] = static_cast<uint8_t>(t);
            }
        }
    }
    return 1;
}

// Reads the name from the start of the file by itself, without the work record. Null means that
// nothing could be read.
char* IMF_LoadTitle(mldn_struct* c, ml_load_context* lc) {
    char s[31] = {};
    ml_seek(c, lc, 0, SEEK_SET);
    if (ml_read_block(c, lc, s, 31) <= 0) return nullptr;
    return DupStr(c, lc, s, 31, 1);
}

}  // namespace

const module_loader load_imf = {
    "IMF", "IMF (Imago Orpheus)", IMF_Init, IMF_Test, IMF_Load, IMF_Cleanup, IMF_LoadTitle,
};
