// DSMI Advanced Module Format, versions 0.9 to 1.4: every order names one
// track per channel through a track map into separately packed tracks, so
// the module has one pattern per order and orders share tracks. Packed
// tracks are lists of (row, command, argument) triplets; the unsigned 8-bit
// sample data follow in the order of the samples' data indexes.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/common.h"
#include "tracker/mloader.h"

namespace {

constexpr int AMF_ROWS = 64;
constexpr int AMF_EFFECTS = 3;

struct amf_header {
    char id[3];
    uint8_t version;
    char songname[32];
    uint8_t numsamples;
    uint8_t numorders;
    uint16_t numtracks;
    uint8_t numchannels;
    int8_t panpos[32];
    uint8_t songbpm;
    uint8_t songspd;
};

// One unpacked row. Zero means absent, so instr and volume are stored one higher than their
// values: a volume of 1 sets silence, while 0 sets nothing. The parameters are signed because the
// sign of a slide gives its direction.
struct amf_note {
    uint8_t note, instr, volume, fxcnt;
    uint8_t effect[AMF_EFFECTS];
    int8_t parameter[AMF_EFFECTS];
};

// What one load of this format works on (the context's loader record).
struct amf_work {
    amf_header* mh;
    // Room for a single track of 64 rows, used again for each one: AMF_UnpackTrack fills it and
    // AMF_ConvertTrack turns it into a playable track before the next is unpacked.
    amf_note* track;
};

// Its two version digits are filled in for each file.
constexpr char AMF_Version[] = "DSMI Module Format 0.0";

int AMF_Test(mldn_struct* c, ml_load_context* lc) {
    uint8_t id[4];
    if (ml_read_block(c, lc, id, 4) != 4) return 0;
    if (std::memcmp(id, "AMF", 3) != 0) return 0;
    // The version byte holds both digits as one number, so 9 is 0.9 and 14 is 1.4.
    return id[3] >= 9 && id[3] <= 14;
}

int AMF_Init(mldn_struct* c, ml_load_context* lc) {
    auto* w = ml_new_work<amf_work>(c, lc);
    if (w == nullptr) return 0;
    w->mh = static_cast<amf_header*>(ml_calloc(c, lc, 1, sizeof(amf_header)));
    if (w->mh == nullptr) return 0;
    w->track = static_cast<amf_note*>(ml_calloc(c, lc, AMF_ROWS, sizeof(amf_note)));
    return w->track != nullptr;
}

void AMF_Cleanup(mldn_struct*, ml_load_context* lc) {
    auto* w = ml_work<amf_work>(lc);
    if (w == nullptr) return;
    std::free(w->mh);
    std::free(w->track);
}

// Reads the next packed track into the work buffer and returns 0 when it is broken. Rows without a
// triplet stay empty because the buffer is cleared first.
int AMF_UnpackTrack(mldn_struct* c, ml_load_context* lc) {
    auto* w = ml_work<amf_work>(lc);
    std::memset(w->track, 0, AMF_ROWS * sizeof(amf_note));
    // The triplet count has 24 bits, the low 16 first. The bytes 0x40, 0x00, 0x00 announce 64
    // triplets, or 192 bytes of data.
    uint32_t tracksize = ml_read_le_u16(c, lc);
    tracksize += static_cast<uint32_t>(ml_read_u8(c, lc)) << 16;
    // A count the data cannot hold is a truncated or broken w->track.
    long left = ml_bytes_left(c, lc, uint64_t{tracksize} * 3);
    if (ml_eof(c, lc) || static_cast<uint64_t>(tracksize) * 3 > static_cast<uint64_t>(left)) return 0;
    for (uint32_t n = 0; n < tracksize; n++) {
        uint8_t row = ml_read_u8(c, lc);
        uint8_t cmd = ml_read_u8(c, lc);
        int8_t arg = ml_read_s8(c, lc);
        // An end marker as the last triplet ends the w->track early.
        if (n + 1 == tracksize && row == 0xFF && cmd == 0xFF && arg == -1) return 1;
        // This also refuses an end marker that comes before the last triplet, since its row is
        // 0xFF. The check must precede the use of row as an index.
        if (row >= AMF_ROWS) return 0;
        amf_note& cell = w->track[row];
        if (cmd < 0x7F) {
            cell.note = cmd;
            // The argument of a note is its volume. An argument of 64 is stored as 65, while 0xFF
            // wraps to 0 and so leaves the volume unset.
            cell.volume = static_cast<uint8_t>(static_cast<uint8_t>(arg) + 1);
        } else if (cmd == 0x7F) {
            // Copies an earlier row of the w->track.
            if (arg < 0 && row + arg >= 0) std::memcpy(&cell, &w->track[row + arg], sizeof(amf_note));
        } else if (cmd == 0x80) {
            cell.instr = static_cast<uint8_t>(static_cast<uint8_t>(arg) + 1);
        } else if (cmd == 0x83) {
            cell.volume = static_cast<uint8_t>(static_cast<uint8_t>(arg) + 1);
        } else if (cmd > 0x97 || cell.fxcnt >= AMF_EFFECTS) {
            return 0;
        } else {
            // Dropping the top bit gives the numbers AMF_ConvertTrack switches on, for example
            // 0x84 becomes 4.
            cell.effect[cell.fxcnt] = cmd & 0x7F;
            cell.parameter[cell.fxcnt] = arg;
            cell.fxcnt++;
        }
    }
    return !ml_eof(c, lc);
}

void amf_volslide(mldn_struct* c, ml_load_context* lc, int inf) {
    if (inf == 0) return;
    // The S3M slide has the upward step in the high nibble and the downward step in the low one: 3
    // becomes 0x30 and -3 becomes 0x03.
    UniEffect(c, lc, op_s3m_volslide, static_cast<uint8_t>(inf > 0 ? (inf & 0x0F) << 4 : (-inf) & 0x0F));
}

// Encodes the unpacked rows in the work buffer as one track and returns the copy made by UniDup,
// which the caller must check for null.
uint8_t* AMF_ConvertTrack(mldn_struct* c, ml_load_context* lc) {
    auto* w = ml_work<amf_work>(lc);
    // The last portamento, which an argument of 0 repeats.
    uint16_t fx_porta = op_none;
    UniReset(c, lc);
    for (int row = 0; row < AMF_ROWS; row++) {
        amf_note& cell = w->track[row];
        if (cell.instr) UniInstrument(c, lc, static_cast<uint8_t>(cell.instr - 1));
        // Notes are moved down by 12, so 60 becomes 48. Values up to 12, which include the 0 of an
        // empty cell, write no note.
        if (cell.note > 12) UniNote(c, lc, static_cast<uint8_t>(cell.note - 12));

        // Effects are written from the last stored to the first, and the portamento memory follows
        // that same order within a row.
        for (int i = cell.fxcnt - 1; i >= 0; i--) {
            int inf = cell.parameter[i];
            // A positive argument slides down and a negative one up. The caller passes both
            // encodings because the normal, fine and extra fine slides each build their value
            // differently. An argument of 0 before the first slide of the track writes nothing.
            auto porta = [&](uint8_t down_value, uint8_t up_value) {
                if (inf > 0) {
                    UniEffect(c, lc, op_s3m_porta_down, down_value);
                    fx_porta = op_s3m_porta_down;
                } else if (inf < 0) {
                    UniEffect(c, lc, op_s3m_porta_up, up_value);
                    fx_porta = op_s3m_porta_up;
                } else if (fx_porta != op_none) {
                    UniEffect(c, lc, fx_porta, 0);
                }
            };
            switch (cell.effect[i]) {
                case 1: UniEffect(c, lc, op_s3m_speed, static_cast<uint8_t>(inf)); break;
                case 2: amf_volslide(c, lc, inf); break;
                case 4: porta(static_cast<uint8_t>(inf), static_cast<uint8_t>(-inf)); break;
                case 6: UniEffect(c, lc, op_it_porta, static_cast<uint8_t>(inf)); break;
                case 7: UniEffect(c, lc, op_s3m_tremor, static_cast<uint8_t>(inf)); break;
                case 8: UniPTEffect(c, lc, 0x0, static_cast<uint8_t>(inf)); break;
                case 9: UniPTEffect(c, lc, 0x4, static_cast<uint8_t>(inf)); break;
                case 0xA:
                    // A tone portamento with parameter 0 continues the one already running, so
                    // this pair acts as the combined portamento and volume slide; the next case
                    // does the same for vibrato.
                    UniPTEffect(c, lc, 0x3, 0);
                    amf_volslide(c, lc, inf);
                    break;
                case 0xB:
                    UniPTEffect(c, lc, 0x4, 0);
                    amf_volslide(c, lc, inf);
                    break;
                case 0xC: UniPTEffect(c, lc, 0xD, static_cast<uint8_t>(inf)); break;
                case 0xD: UniPTEffect(c, lc, 0xB, static_cast<uint8_t>(inf)); break;
                case 0xF: UniEffect(c, lc, op_s3m_retrig, static_cast<uint8_t>(inf & 0x0F)); break;
                case 0x10: UniPTEffect(c, lc, 0x9, static_cast<uint8_t>(inf)); break;
                case 0x11:
                    if (inf != 0)
                        UniEffect(c, lc, op_s3m_volslide,
                                  static_cast<uint8_t>(inf > 0 ? ((inf & 0x0F) << 4) | 0x0F : 0xF0 | ((-inf) & 0x0F)));
                    break;
                case 0x12:
                    porta(static_cast<uint8_t>(0xF0 | (inf & 0x0F)), static_cast<uint8_t>(0xF0 | ((-inf) & 0x0F)));
                    break;
                case 0x13: UniPTEffect(c, lc, 0xE, static_cast<uint8_t>(0xD0 | (inf & 0x0F))); break;
                case 0x14:
                    UniPTEffect(c, lc, 0xC, 0);
                    // The row's own volume is written after the effects and would undo the cut, so
                    // it is dropped here.
                    cell.volume = 0;
                    break;
                case 0x15: UniEffect(c, lc, op_s3m_tempo, static_cast<uint8_t>(inf)); break;
                case 0x16:
                    // The extra fine slide counts in quarters of the argument: 8 gives a step of 2
                    // and so 0xE2.
                    porta(static_cast<uint8_t>(0xE0 | ((inf >> 2) & 0x0F)), static_cast<uint8_t>(0xE0 | (((-inf) >> 2) & 0x0F)));
                    break;
                case 0x17:
                    // Uses the same scale as the header's pan bytes: -64 becomes 0, 0 becomes 128,
                    // 64 becomes 255, and above that the channel goes to surround.
                    if (inf > 64)
                        UniEffect(c, lc, op_it_special, 0x91);
                    else
                        UniPTEffect(c, lc, 0x8, static_cast<uint8_t>(inf == 64 ? 255 : ((inf + 64) << 1) & 0xFF));
                    break;
                default: break;
            }
        }
        if (cell.volume) UniVolEffect(c, lc, vol_volume, static_cast<uint8_t>(cell.volume - 1));
        UniNewline(c, lc);
    }
    return UniDup(c, lc);
}

int AMF_Load(mldn_struct* c, ml_load_context* lc, int) {
    auto* w = ml_work<amf_work>(lc);
    ml_read_block(c, lc, w->mh->id, 3);
    w->mh->version = ml_read_u8(c, lc);
    ml_read_block(c, lc, w->mh->songname, 32);
    w->mh->numsamples = ml_read_u8(c, lc);
    w->mh->numorders = ml_read_u8(c, lc);
    w->mh->numtracks = ml_read_le_u16(c, lc);
    w->mh->numchannels = ml_read_u8(c, lc);
    // Versions below 1.2 allow 16 channels, later ones 32. This must hold before the count is used
    // to size the tracks and patterns.
    if (w->mh->numchannels == 0 || w->mh->numchannels > (w->mh->version < 12 ? 16 : 32)) {
        lc->error = mlerr_unknown_format;
        return 0;
    }

    // Channels without a stored pan byte keep 0, which the scaling further down turns into 128,
    // the middle.
    std::memset(w->mh->panpos, 0, sizeof w->mh->panpos);
    if (w->mh->version < 11) {
        // Version 1.0 keeps a channel table that panning does not use.
        uint8_t skip[16];
        ml_read_block(c, lc, skip, 16);
    } else {
        // Versions 1.1 and 1.2 store 16 pan bytes and later ones 32; reading the wrong number
        // would shift every field that follows.
        ml_read_block(c, lc, w->mh->panpos, w->mh->version >= 13 ? 32 : 16);
    }

    // Files before version 1.3 have no tempo and speed bytes, so the usual 125 and 6 are put in.
    if (w->mh->version < 13) {
        w->mh->songbpm = 125;
        w->mh->songspd = 6;
    } else {
        w->mh->songbpm = ml_read_u8(c, lc);
        if (w->mh->songbpm < 32) {
            lc->error = mlerr_unknown_format;
            return 0;
        }
        w->mh->songspd = ml_read_u8(c, lc);
        if (w->mh->songspd > 32) {
            lc->error = mlerr_unknown_format;
            return 0;
        }
    }
    if (ml_eof(c, lc)) {
        lc->error = mlerr_header;
        return 0;
    }

    lc->module.initial_speed = w->mh->songspd;
    lc->module.initial_tempo = w->mh->songbpm;
    char kind[sizeof AMF_Version];
    std::memcpy(kind, AMF_Version, sizeof kind);
    // These are the places of the two zeros in the template, so version 14 turns 0.0 into 1.4.
    kind[19] = static_cast<char>('0' + w->mh->version / 10);
    kind[21] = static_cast<char>('0' + w->mh->version % 10);
    lc->module.type_name = DupStr(c, lc, kind, static_cast<uint16_t>(std::strlen(kind)), 1);
    lc->module.channel_count = w->mh->numchannels;
    // Starts from the larger of the tracks the orders can name and the tracks the header counts;
    // the map read further down may still raise it.
    lc->module.track_count = static_cast<uint16_t>(std::max<int>(w->mh->numorders * lc->module.channel_count, w->mh->numtracks));
    lc->module.song_name = DupStr(c, lc, w->mh->songname, 32, 1);
    lc->module.position_count = lc->module.pattern_count = w->mh->numorders;
    lc->module.restart_position = 0;
    lc->module.flags |= modf_s3m_slides;
    for (int t = 0; t < 32; t++) {
        int p = w->mh->panpos[t];
        if (p > 64)
            lc->module.channel_panning[t] = PAN_SURROUND;
        else if (p == 64)
            lc->module.channel_panning[t] = 255;
        else
            // Bytes below -64 do not occur in the format; they stay left.
            lc->module.channel_panning[t] = static_cast<uint16_t>(std::max(0, (p + 64) * 2));
    }

    lc->module.instrument_count = lc->module.sample_count = w->mh->numsamples;
    if (!AllocPositions(c, lc, lc->module.position_count)) return 0;
    // Every order has its own pattern, so position t simply plays pattern t.
    for (int t = 0; t < lc->module.position_count; t++) lc->module.positions[t] = static_cast<uint16_t>(t);
    if (!AllocTracks(c, lc) || !AllocPatterns(c, lc)) return 0;

    for (int t = 0; t < lc->module.pattern_count; t++) {
        if (w->mh->version >= 14) lc->module.pattern_rows[t] = ml_read_le_u16(c, lc);
        // These are still the file's own track numbers. They can be translated only after the
        // track map, which comes behind the sample headers.
        for (int u = 0; u < lc->module.channel_count; u++) lc->module.patterns[t * lc->module.channel_count + u] = ml_read_le_u16(c, lc);
    }
    if (ml_eof(c, lc)) {
        lc->error = mlerr_header;
        return 0;
    }

    if (!AllocSamples(c, lc)) return 0;
    for (int t = 0; t < lc->module.sample_count; t++) {
        ml_reading(lc, mlpart_sample_info, t, lc->module.sample_count);
        uni_sample& s = lc->module.samples[t];
        uint8_t type = ml_read_u8(c, lc);
        char name[32], filename[13];
        ml_read_block(c, lc, name, 32);
        ml_read_block(c, lc, filename, 13);
        uint32_t index = ml_read_le_u32(c, lc);
        // Version 0.9 keeps the length in 16 bits and a 16-bit loop end,
        // 0xFFFF for a sample without loop.
        uint32_t length = w->mh->version == 9 ? ml_read_le_u16(c, lc) : ml_read_le_u32(c, lc);
        uint16_t c2spd = ml_read_le_u16(c, lc);
        // 8368 is treated as the common 8363 Hz, so such samples play without a slight detuning.
        if (c2spd == 8368) c2spd = 8363;
        uint8_t volume = ml_read_u8(c, lc);
        uint32_t reppos, repend;
        if (w->mh->version >= 11) {
            reppos = ml_read_le_u32(c, lc);
            repend = ml_read_le_u32(c, lc);
        } else if (w->mh->version == 9) {
            reppos = ml_read_le_u16(c, lc);
            repend = ml_read_le_u16(c, lc);
            if (repend == 0xFFFF) reppos = repend = 0;
        } else {
            reppos = ml_read_le_u16(c, lc);
            // Version 1.0 stores only a loop start, and the loop runs to the end of the sample.
            repend = length;
        }
        if (ml_eof(c, lc)) {
            lc->error = mlerr_sample_info;
            return 0;
        }
        s.sample_name = DupStr(c, lc, name, 32, 1);
        s.speed = c2spd;
        s.volume = volume;
        if (type != 0) {
            // For now this holds the data index from the header; the end of the load replaces it
            // with a real file position. A sample of type 0 takes neither index nor length from
            // its header.
            s.seek_position = index;
            s.length = length;
            s.loop_start = reppos;
            s.loop_end = repend;
            if (repend - reppos > 2) s.flags |= smpf_loop;
        }
    }

    // The w->track map, with an entry 0 of value 0 in front: w->track number 0
    // names no w->track.
    std::vector<uint16_t> track_remap(size_t{w->mh->numtracks} + 1, 0);
    for (int t = 1; t <= w->mh->numtracks; t++) track_remap[t] = ml_read_le_u16(c, lc);
    if (ml_eof(c, lc)) {
        lc->error = mlerr_track;
        return 0;
    }
    // The highest number in the map is taken as the number of packed tracks stored in the file.
    uint16_t realtrackcnt = 0;
    for (int t = 1; t <= w->mh->numtracks; t++) {
        termination_point(c);
        realtrackcnt = std::max(realtrackcnt, track_remap[t]);
    }
    // Each packed w->track takes at least its three count bytes.
    if (static_cast<uint64_t>(realtrackcnt) * 3 > static_cast<uint64_t>(ml_bytes_left(c, lc, uint64_t{realtrackcnt} * 3))) {
        lc->error = mlerr_track;
        return 0;
    }
    // The packed tracks and the empty one after them must fit the w->track
    // array; a map naming more tracks than the header counts enlarges it.
    if (realtrackcnt >= lc->module.track_count) {
        if (realtrackcnt == 0xFFFF) {
            lc->error = mlerr_track;
            return 0;
        }
        lc->module.track_count = static_cast<uint16_t>(realtrackcnt + 1);
        if (!AllocTracks(c, lc)) return 0;
    }
    for (int t = 0; t < lc->module.pattern_count * lc->module.channel_count; t++) {
        termination_point(c);
        uint16_t n = lc->module.patterns[t];
        // Map values count from 1 and track indexes from 0, so a value of 5 becomes 4, and 0
        // becomes 0xFFFF for no track. Numbers beyond the map get the empty track.
        lc->module.patterns[t] = n <= w->mh->numtracks ? static_cast<uint16_t>(track_remap[n] - 1) : realtrackcnt;
    }

    // The packed tracks lie in the file in the order of their numbers, so reading them in sequence
    // gives each one the index used in the patterns.
    for (int t = 0; t < realtrackcnt; t++) {
        ml_reading(lc, mlpart_track, t, realtrackcnt);
        if (ml_eof(c, lc) || !AMF_UnpackTrack(c, lc)) {
            lc->error = mlerr_track;
            return 0;
        }
        lc->module.tracks[t] = AMF_ConvertTrack(c, lc);
        if (lc->module.tracks[t] == nullptr) return 0;
    }
    // The empty w->track that w->track numbers beyond the map play.
    UniReset(c, lc);
    for (int t = 0; t < AMF_ROWS; t++) UniNewline(c, lc);
    lc->module.tracks[realtrackcnt] = UniDup(c, lc);
    if (lc->module.tracks[realtrackcnt] == nullptr) return 0;

    // The data blocks lie one after another in the order of the samples'
    // data indexes, whatever the order of the headers; an index no sample
    // carries takes no room. Samples sharing an index share its block.
    std::vector<uni_sample*> order;
    for (int t = 0; t < lc->module.sample_count; t++)
        if (lc->module.samples[t].seek_position != 0) order.push_back(&lc->module.samples[t]);
    // Sorts pointers and leaves the samples themselves in header order, which instruments refer
    // to. The stable sort keeps samples with equal indexes in that order too.
    std::stable_sort(order.begin(), order.end(),
                     [](const uni_sample* a, const uni_sample* b) { return a->seek_position < b->seek_position; });
    int64_t pos = ml_tell(c, lc);
    uint32_t last_index = 0;
    int64_t last_pos = pos;
    for (uni_sample* s : order) {
        // The first sample with a new index opens a block, and its length moves the position on.
        // From 5000, index 1 with 100 bytes gets 5000, index 2 with 300 bytes gets 5100, and a
        // second sample of index 2 also gets 5100. Starting from 0 is possible because samples
        // with index 0 were left out.
        if (s->seek_position != last_index) {
            last_index = s->seek_position;
            last_pos = pos;
            pos += s->length;
        }
        s->seek_position = static_cast<uint32_t>(std::min<int64_t>(last_pos, UINT32_MAX));
    }
    return 1;
}

char* AMF_LoadTitle(mldn_struct* c, ml_load_context* lc) {
    char s[32] = {};
    // Skips the three identifier bytes and the version byte to reach the song name.
    ml_seek(c, lc, 4, SEEK_SET);
    if (ml_read_block(c, lc, s, 32) <= 0) return nullptr;
    return DupStr(c, lc, s, 32, 1);
}

}  // namespace

const module_loader load_amf = {
    "AMF", "AMF (DSMI Advanced Module Format)", AMF_Init, AMF_Test, AMF_Load, AMF_Cleanup, AMF_LoadTitle,
};
