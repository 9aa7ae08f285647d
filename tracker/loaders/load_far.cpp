// Farandole Composer modules: 16 channels, a header with the song text,
// the order list and a table of stored pattern sizes; patterns of up to 255
// rows of 16 four-byte cells; a 64-bit map of the stored samples, each a
// 48-byte header followed by its data.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "tracker/mloader.h"

namespace {

// Reads a module front to back: fixed header, song text, order and size tables, patterns, then
// samples. These parts follow one another without stored offsets, so each read or skip has to
// consume the right number of bytes for the next to line up, and the stream must stand at the
// start of the file when FAR_Load begins. Each stored pattern is read whole into a buffer, from
// which FAR_ConvertTrack picks out one channel at a time. Sample data are skipped and their
// position recorded. FAR_Init supplies the headers and the buffer, and FAR_Cleanup frees them.
constexpr uint8_t FARSIG[] = {'F', 'A', 'R', 0xFE, 13, 10, 26};
constexpr int FAR_CHANNELS = 16;
// The first header part takes 98 bytes, and the orders, three single bytes and size table take 256
// + 3 + 512 = 771. The song text between them is not included.
constexpr int FAR_FIXED_HEADER = 869;
constexpr size_t FAR_PATTERN_BYTES = 65536;
const char FAR_Version[] = "Farandole";

struct far_header1 {
    uint8_t id[4];
    char songname[40];
    uint8_t blah[3];
    uint16_t headerlen;
    uint8_t version;
    uint8_t onoff[16];
    uint8_t edit1[9];
    uint8_t speed;
    uint8_t panning[16];
    uint8_t edit2[4];
    uint16_t stlen;
};

struct far_header2 {
    uint8_t orders[256];
    uint8_t numpat;
    uint8_t snglen;
    uint8_t loopto;
    // Stored bytes of each pattern, counting the two bytes before its cells. Zero means the file
    // holds no such pattern.
    uint16_t patsiz[256];
};

// What one load of this format works on (the context's loader record).
struct far_work {
    far_header1* mh1;
    far_header2* mh2;
    uint8_t* pat;
};

int FAR_Test(mldn_struct* c, ml_load_context* lc) {
    uint8_t id[47];
    if (ml_read_block(c, lc, id, 47) != 47) return 0;
    // The signature is split around the 40-byte song name: four bytes at 0 and three at 4 + 40 =
    // 44.
    return std::memcmp(id, FARSIG, 4) == 0 && std::memcmp(id + 44, FARSIG + 4, 3) == 0;
}

int FAR_Init(mldn_struct* c, ml_load_context* lc) {
    auto* w = ml_new_work<far_work>(c, lc);
    if (w == nullptr) return 0;
    w->mh1 = static_cast<far_header1*>(ml_calloc(c, lc, 1, sizeof(far_header1)));
    if (w->mh1 == nullptr) return 0;
    w->mh2 = static_cast<far_header2*>(ml_calloc(c, lc, 1, sizeof(far_header2)));
    if (w->mh2 == nullptr) return 0;
    w->pat = static_cast<uint8_t*>(ml_malloc(c, lc, FAR_PATTERN_BYTES));
    return w->pat != nullptr;
}

void FAR_Cleanup(mldn_struct*, ml_load_context* lc) {
    auto* w = ml_work<far_work>(lc);
    if (w == nullptr) return;
    std::free(w->mh1);
    std::free(w->mh2);
    std::free(w->pat);
}

// One channel: every 16th cell of the pattern.
uint8_t* FAR_ConvertTrack(mldn_struct* c, ml_load_context* lc, const uint8_t* cell, int rows) {
    // Effect 5 sets this depth and effect 6 uses it on later rows, so it must outlive a single
    // row. It starts again at 1 for each converted track.
    int vibdepth = 1;
    UniReset(c, lc);
    for (int t = 0; t < rows; t++, cell += FAR_CHANNELS * 4) {
        // Note 0 means no note, and the instrument byte is then ignored. Note 1 becomes 36. The
        // instrument already counts from 0 and is passed on unchanged.
        if (cell[0] != 0) {
            UniInstrument(c, lc, cell[1]);
            UniNote(c, lc, static_cast<uint8_t>(cell[0] + 35));
        }
        // The low nibble is scaled by four, so 1 gives 4 and 15 gives 60. Zero means no volume is
        // given, not silence.
        if (cell[2] & 0x0F) UniPTEffect(c, lc, 0xC, static_cast<uint8_t>((cell[2] & 0x0F) << 2));
        uint8_t x = cell[3] & 0x0F;
        switch (cell[3] >> 4) {
            case 0x3: UniPTEffect(c, lc, 3, static_cast<uint8_t>(x << 4)); break;
            case 0x5: vibdepth = x; break;
            // The speed goes in the high nibble and the remembered depth in the low one: 0x53
            // followed by 0x64 yields vibrato 0x43.
            case 0x6: UniPTEffect(c, lc, 4, static_cast<uint8_t>((x << 4) + vibdepth)); break;
            // ProTracker's volume slide takes the upward amount in the high nibble and the
            // downward amount in the low one, hence the shift here and none in the next case.
            case 0x7: UniPTEffect(c, lc, 0xA, static_cast<uint8_t>(x << 4)); break;
            case 0x8: UniPTEffect(c, lc, 0xA, x); break;
            case 0xF: UniPTEffect(c, lc, 0xF, x); break;
            default: break;
        }
        UniNewline(c, lc);
    }
    return UniDup(c, lc);
}

int FAR_Load(mldn_struct* c, ml_load_context* lc, int) {
    auto* w = ml_work<far_work>(lc);
    ml_read_block(c, lc, w->mh1->id, 4);
    ml_read_block(c, lc, w->mh1->songname, 40);
    ml_read_block(c, lc, w->mh1->blah, 3);
    w->mh1->headerlen = ml_read_le_u16(c, lc);
    w->mh1->version = ml_read_u8(c, lc);
    ml_read_block(c, lc, w->mh1->onoff, 16);
    ml_read_block(c, lc, w->mh1->edit1, 9);
    w->mh1->speed = ml_read_u8(c, lc);
    ml_read_block(c, lc, w->mh1->panning, 16);
    ml_read_block(c, lc, w->mh1->edit2, 4);
    w->mh1->stlen = ml_read_le_u16(c, lc);

    lc->module.type_name = DupStr(c, lc, FAR_Version, static_cast<uint16_t>(std::strlen(FAR_Version)), 1);
    lc->module.song_name = DupStr(c, lc, w->mh1->songname, 40, 1);
    lc->module.channel_count = FAR_CHANNELS;
    // Sixteen channels, each mixed at half the level most trackers give one.
    lc->module.mix_volume = MIX_VOLUME_PC / 2;
    lc->module.initial_speed = w->mh1->speed;
    lc->module.initial_tempo = 80;
    lc->module.restart_position = 0;
    // Spreads a nibble over the byte range: 8 gives 128 and 15 gives 240.
    for (int t = 0; t < FAR_CHANNELS; t++) lc->module.channel_panning[t] = static_cast<uint16_t>(w->mh1->panning[t] << 4);

    // The text lies between the two header parts, so it has to be consumed before the orders can
    // be read.
    if (w->mh1->stlen != 0 && !ReadComment(c, lc, w->mh1->stlen)) return 0;

    ml_read_block(c, lc, w->mh2->orders, 256);
    w->mh2->numpat = ml_read_u8(c, lc);
    w->mh2->snglen = ml_read_u8(c, lc);
    w->mh2->loopto = ml_read_u8(c, lc);
    ml_read_le_u16s(c, lc, w->mh2->patsiz, 256);
    // The reads above are not checked one by one; this test catches a header that was cut short.
    if (ml_eof(c, lc)) {
        lc->error = mlerr_header;
        return 0;
    }

    lc->module.position_count = w->mh2->snglen;
    if (!AllocPositions(c, lc, lc->module.position_count)) return 0;
    for (int t = 0; t < lc->module.position_count; t++) {
        if (w->mh2->orders[t] == 0xFF) break;
        lc->module.positions[t] = w->mh2->orders[t];
    }

    lc->module.pattern_count = 0;
    // Counts up to the last stored pattern and keeps the gaps, so that order numbers still index
    // patterns directly. Sizes at 0 and 5 alone give a count of 6.
    for (int t = 0; t < 256; t++)
        if (w->mh2->patsiz[t] != 0) lc->module.pattern_count = static_cast<uint16_t>(t + 1);
    lc->module.track_count = static_cast<uint16_t>(lc->module.pattern_count * FAR_CHANNELS);

    // A header length shorter than what was read skips nothing.
    long extra = long{w->mh1->headerlen} - FAR_FIXED_HEADER - w->mh1->stlen;
    // Skips whatever a longer header adds: a length of 1000 with 100 bytes of text leaves 1000 -
    // 869 - 100 = 31 bytes. The sum is done in long so that it can go negative.
    if (extra > 0) ml_seek(c, lc, extra, SEEK_CUR);

    if (!AllocTracks(c, lc) || !AllocPatterns(c, lc)) return 0;

    for (int t = 0; t < lc->module.pattern_count; t++) {
        // An absent pattern has no bytes in the file, but its 16 track slots stay reserved.
        if (w->mh2->patsiz[t] == 0) continue;
        ml_reading(lc, mlpart_pattern, t, lc->module.pattern_count);
        std::memset(w->pat, 0, FAR_PATTERN_BYTES);
        uint8_t breakrow = ml_read_u8(c, lc);
        ml_read_u8(c, lc);  // the pattern's tempo, not used
        // Passing this also means the size is at least 2, so the unsigned subtraction below cannot
        // wrap.
        if (w->mh2->patsiz[t] < breakrow * 64 + 2) {
            lc->error = mlerr_pattern;
            return 0;
        }
        // (65535 - 2) / 4 cells fill at most 65532 bytes of `w->pat`.
        size_t cells = (w->mh2->patsiz[t] - 2u) / 4u;
        // The byte counts the pattern's rows less two: the files store that
        // many rows more than it, and play them.
        int rows = std::min<int>(breakrow + 2, static_cast<int>(cells / FAR_CHANNELS));
        // All stored cells are read, even those past the last row played, to leave the stream at
        // the next pattern. A size of 4098 gives 1024 cells, or 64 rows.
        ml_read_block(c, lc, w->pat, static_cast<int>(cells * 4));
        if (ml_eof(c, lc)) {
            lc->error = mlerr_pattern;
            return 0;
        }
        lc->module.pattern_rows[t] = static_cast<uint16_t>(rows);
        for (int u = 0; u < FAR_CHANNELS; u++) {
            uint8_t* track = FAR_ConvertTrack(c, lc, w->pat + u * 4, rows);
            lc->module.tracks[t * FAR_CHANNELS + u] = track;
            if (track == nullptr) {
                lc->error = mlerr_pattern;
                return 0;
            }
        }
    }

    uint8_t smap[8];
    ml_reading(lc, mlpart_sample_info, -1, 0);
    if (ml_read_block(c, lc, smap, 8) != 8) {
        lc->error = mlerr_header;
        return 0;
    }
    lc->module.sample_count = 0;
    // The map's lowest bit comes first: sample 10 is bit 2 of byte 1. As with patterns, gaps are
    // counted so that instrument numbers in the cells stay valid.
    for (int t = 0; t < 64; t++)
        if (smap[t >> 3] & (1 << (t & 7))) lc->module.sample_count = static_cast<uint16_t>(t + 1);
    lc->module.instrument_count = lc->module.sample_count;
    if (!AllocSamples(c, lc)) return 0;

    for (int t = 0; t < lc->module.sample_count; t++) {
        uni_sample& s = lc->module.samples[t];
        s.speed = 8363;
        s.flags = smpf_signed;
        // A sample missing from the map has neither header nor data in the file, so nothing may be
        // read for it.
        if (!(smap[t >> 3] & (1 << (t & 7)))) continue;
        ml_reading(lc, mlpart_sample_info, t, lc->module.sample_count);
        char name[32] = {};
        ml_read_block(c, lc, name, 32);
        uint32_t length = ml_read_le_u32(c, lc);
        ml_read_u8(c, lc);  // finetune, not used
        uint8_t volume = ml_read_u8(c, lc);
        uint32_t reppos = ml_read_le_u32(c, lc);
        uint32_t repend = ml_read_le_u32(c, lc);
        uint8_t type = ml_read_u8(c, lc);
        uint8_t loop = ml_read_u8(c, lc);
        if (ml_eof(c, lc)) {
            lc->error = mlerr_sample_info;
            return 0;
        }
        s.sample_name = DupStr(c, lc, name, 32, 1);
        s.length = length;
        s.loop_start = reppos;
        s.loop_end = repend;
        // The volume is a nibble; a larger byte still stays within 0..64.
        s.volume = static_cast<uint8_t>(volume < 16 ? volume * 4 : 64);
        if (type & 1) {
            // The length and the loop count bytes; the record counts frames.
            s.flags |= smpf_16bit;
            s.length >>= 1;
            s.loop_start >>= 1;
            s.loop_end >>= 1;
        }
        // Looping is taken from bit 3 of the loop byte; the loop points are stored whether it is
        // set or not.
        if (loop & 8) s.flags |= smpf_loop;
        s.seek_position = static_cast<uint32_t>(ml_tell(c, lc));
        // Skips by the byte length from the file, not by s.length, which has been halved for
        // 16-bit samples. A length of 2000 is then 1000 frames but still 2000 bytes to pass.
        ml_seek(c, lc, static_cast<long>(length), SEEK_CUR);
    }
    return 1;
}

char* FAR_LoadTitle(mldn_struct* c, ml_load_context* lc) {
    char s[40] = {};
    // The name follows the four signature bytes.
    ml_seek(c, lc, 4, SEEK_SET);
    if (ml_read_block(c, lc, s, 40) <= 0) return nullptr;
    return DupStr(c, lc, s, 40, 1);
}

}  // namespace

const module_loader load_far = {
    "FAR", "FAR (Farandole Composer)", FAR_Init, FAR_Test, FAR_Load, FAR_Cleanup, FAR_LoadTitle,
};
