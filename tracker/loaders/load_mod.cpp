// 31-instrument MOD (ProTracker and its relatives): a 1084-byte header whose
// signature at offset 1080 names the tracker and the channel count, then
// the patterns, then the 8-bit sample data.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "tracker/loaders/mod_common.h"
#include "tracker/mloader.h"

namespace {

// Recognises a module by its four-byte signature and turns it into the player's order list,
// samples and tracks. MOD_Init finds the matching row of modtypes and keeps its index, which
// decides the channel count, the reported tracker and some playback details. MOD_Load then reads
// the header from the start of the stream and works out how many patterns are stored. It ends in
// ML_LoadPatterns, which needs those counts and the sample headers, and splits each pattern into
// one track per channel.
struct mod_type_row {
    char id[5];
    uint8_t channels;
    const char* name;
};

// Shared arrays, because MOD_Load compares a row's name with fasttracker by address; a second
// literal with the same text need not match.
const char protracker[] = "Protracker";
const char startracker[] = "Startracker";
const char fasttracker[] = "Fasttracker";
const char oktalyzer[] = "Oktalyzer";
const char taketracker[] = "TakeTracker";
const char orpheus[] = "Imago Orpheus (MOD format)";

// The order of the first three rows matters: ConvertNote treats indexes 0 to 2 differently from
// the rest.
const mod_type_row modtypes[] = {
    {"M.K.", 4, protracker},   {"M!K!", 4, protracker},   {"FLT4", 4, startracker},  {"2CHN", 2, fasttracker},
    {"4CHN", 4, fasttracker},  {"6CHN", 6, fasttracker},  {"8CHN", 8, fasttracker},  {"10CH", 10, fasttracker},
    {"12CH", 12, fasttracker}, {"14CH", 14, fasttracker}, {"15CH", 15, fasttracker}, {"16CH", 16, fasttracker},
    {"18CH", 18, fasttracker}, {"20CH", 20, fasttracker}, {"22CH", 22, fasttracker}, {"24CH", 24, fasttracker},
    {"26CH", 26, fasttracker}, {"28CH", 28, fasttracker}, {"30CH", 30, fasttracker}, {"32CH", 32, fasttracker},
    {"CD81", 8, oktalyzer},    {"OKTA", 8, oktalyzer},    {"16CN", 16, taketracker}, {"32CN", 32, taketracker},
};
constexpr int MODTYPE_COUNT = sizeof modtypes / sizeof modtypes[0];

constexpr int MOD_SAMPLES = 31;
constexpr int MOD_ORDERS = 128;

struct mod_header {
    char songname[21];
    mod_sample_header samples[MOD_SAMPLES];
    uint8_t songlength;
    uint8_t magic1;  // restart byte, ignored
    uint8_t positions[MOD_ORDERS];
    uint8_t magic2[4];
};

// What one load of this format works on (the context's loader record).
struct mod_work {
    mod_header* mh;
    uint8_t* patbuf;
    int modtype;
};

// Unpacks one cell: the bytes 11 AC 20 00 (hex) give period 1AC, which is 428, and instrument 12,
// which is 18. At most 31 can come out, so instrument - 1 stays within the sample headers. A cell
// may write two effects, a volume for its instrument and then its own.
void ConvertNote(mldn_struct* c, ml_load_context* lc, const uint8_t* cell) {
    auto* w = ml_work<mod_work>(lc);
    uint16_t period = static_cast<uint16_t>((cell[0] & 15) << 8 | cell[1]);
    uint8_t instrument = static_cast<uint8_t>((cell[0] & 0x10) | (cell[2] >> 4));
    uint8_t effect = cell[2] & 15;
    uint8_t param = cell[3];
    int note = mod_period_to_note(period);

    if (instrument != 0) {
        const mod_sample_header& s = w->mh->samples[instrument - 1];
        if (s.length == 0) {
            // A sample that holds nothing silences the channel.
            UniPTEffect(c, lc, 0xC, 0);
            // The cell's own volume command is written later and would undo the silence, so it is
            // dropped.
            if (effect == 0xC) effect = param = 0;
        } else if (w->modtype <= 2 && note == 0 && effect == 0 && param == 0) {
            // A sample number alone only resets the volume.
            UniPTEffect(c, lc, 0xC, s.volume & 0x7F);
        } else {
            UniInstrument(c, lc, static_cast<uint8_t>(instrument - 1));
        }
    }
    if (note != 0) UniNote(c, lc, static_cast<uint8_t>(note + 23));
    // The tests above must see the effect as the file stores it, so this comes after them.
    mod_fix_effect(effect, param);
    UniPTEffect(c, lc, effect, param);
}

// Follows one channel down the interleaved rows, starting from its cell in row 0; with four
// channels each step is 16 bytes.
uint8_t* ConvertTrack(mldn_struct* c, ml_load_context* lc, const uint8_t* cell) {
    UniReset(c, lc);
    for (int row = 0; row < 64; row++) {
        ConvertNote(c, lc, cell);
        UniNewline(c, lc);
        cell += lc->module.channel_count * 4;
    }
    return UniDup(c, lc);
}

// Expects the stream right behind the header, since it does not seek. Tracks are numbered pattern
// by pattern, all counts from 0: with four channels, channel 2 of pattern 3 becomes track 14.
int ML_LoadPatterns(mldn_struct* c, ml_load_context* lc) {
    auto* w = ml_work<mod_work>(lc);
    if (!AllocPatterns(c, lc) || !AllocTracks(c, lc)) return 0;
    const size_t cells = size_t{64} * lc->module.channel_count;
    std::free(w->patbuf);
    w->patbuf = static_cast<uint8_t*>(ml_calloc(c, lc, cells, 4));
    if (w->patbuf == nullptr) return 0;
    int track = 0;
    for (int p = 0; p < lc->module.pattern_count; p++) {
        ml_reading(lc, mlpart_pattern, p, lc->module.pattern_count);
        for (size_t b = 0; b < cells * 4; b++) w->patbuf[b] = ml_read_u8(c, lc);
        // Tested before any cell of the pattern is converted, so a pattern cut short fails the
        // load.
        if (ml_eof(c, lc)) {
            lc->error = mlerr_pattern;
            return 0;
        }
        for (int ch = 0; ch < lc->module.channel_count; ch++, track++) {
            lc->module.tracks[track] = ConvertTrack(c, lc, w->patbuf + ch * 4);
            if (lc->module.tracks[track] == nullptr) return 0;
        }
    }
    return 1;
}

// The row of modtypes for the stream's signature, or -1.
int MOD_Type(mldn_struct* c, ml_load_context* lc) {
    uint8_t id[4];
    if (ml_seek(c, lc, 1080, SEEK_SET) != 0) return -1;
    if (ml_read_block(c, lc, id, 4) != 4) return -1;
    for (int t = 0; t < MODTYPE_COUNT; t++)
        if (std::memcmp(id, modtypes[t].id, 4) == 0) return t;
    return -1;
}

int MOD_Test(mldn_struct* c, ml_load_context* lc) { return MOD_Type(c, lc) >= 0; }

// Looks the signature up again, as MOD_Test keeps nothing. That leaves the stream behind the
// header, so it has to be rewound before MOD_Load.
int MOD_Init(mldn_struct* c, ml_load_context* lc) {
    auto* w = ml_new_work<mod_work>(c, lc);
    if (w == nullptr) return 0;
    w->modtype = MOD_Type(c, lc);
    if (w->modtype < 0) return 0;
    w->mh = static_cast<mod_header*>(ml_calloc(c, lc, 1, sizeof(mod_header)));
    return w->mh != nullptr;
}

void MOD_Cleanup(mldn_struct*, ml_load_context* lc) {
    auto* w = ml_work<mod_work>(lc);
    if (w == nullptr) return;
    std::free(w->mh);
    std::free(w->patbuf);
}

int MOD_Load(mldn_struct* c, ml_load_context* lc, int extra_orders) {
    auto* w = ml_work<mod_work>(lc);
    ml_read_block(c, lc, w->mh->songname, 20);
    w->mh->songname[20] = '\0';
    for (mod_sample_header& s : w->mh->samples) mod_read_sample_header(c, lc, s);
    w->mh->songlength = ml_read_u8(c, lc);
    w->mh->magic1 = ml_read_u8(c, lc);
    ml_read_u8s(c, lc, w->mh->positions, MOD_ORDERS);
    ml_read_u8s(c, lc, w->mh->magic2, 4);
    if (ml_eof(c, lc)) {
        lc->error = mlerr_header;
        return 0;
    }

    lc->module.initial_speed = 6;
    lc->module.initial_tempo = 125;
    lc->module.flags |= modf_amiga_clock;
    lc->module.channel_count = modtypes[w->modtype].channels;
    // Four channels play each at full level, two to a side, as on the
    // Amiga; a module of other width shares that room among its channels,
    // with no voice quieter than at eight.
    lc->module.mix_volume = static_cast<uint16_t>(MIX_VOLUME_AMIGA * 4 / std::clamp<int>(lc->module.channel_count, 2, 8));
    lc->module.song_name = DupStr(c, lc, w->mh->songname, 21, 1);
    // The order list holds 128 positions; a longer song has no more.
    int songlength = w->mh->songlength > MOD_ORDERS ? MOD_ORDERS : w->mh->songlength;
    lc->module.position_count = static_cast<uint16_t>(songlength);
    lc->module.restart_position = 0;

    // The highest number in the list gives the pattern count. A song of 2 positions naming
    // patterns 0 and 1, with a 5 behind its end, has 6 stored patterns; counting fewer would take
    // the rest for sample data.
    int maxpattern = 0;
    for (int t = 0; t < songlength; t++)
        if (w->mh->positions[t] > maxpattern) maxpattern = w->mh->positions[t];
    // The file stores every pattern the whole list names, also behind the
    // song's end, unless a byte there has bit 7 set.
    bool tail_valid = true;
    for (int t = songlength; t < MOD_ORDERS; t++)
        if (w->mh->positions[t] & 0x80) tail_valid = false;
    if (tail_valid)
        for (int t = songlength; t < MOD_ORDERS; t++) {
            if (w->mh->positions[t] > maxpattern) maxpattern = w->mh->positions[t];
            // The song grows to the last nonzero entry: with 2 positions and such an entry at
            // index 9 it gets 10, zeros in between included.
            if (extra_orders && w->mh->positions[t] != 0) lc->module.position_count = static_cast<uint16_t>(t + 1);
        }
    lc->module.pattern_count = static_cast<uint16_t>(maxpattern + 1);
    lc->module.track_count = static_cast<uint16_t>(lc->module.pattern_count * lc->module.channel_count);

    if (!AllocPositions(c, lc, lc->module.position_count)) return 0;
    for (int t = 0; t < lc->module.position_count; t++) lc->module.positions[t] = w->mh->positions[t];

    lc->module.instrument_count = lc->module.sample_count = MOD_SAMPLES;
    if (!AllocSamples(c, lc)) return 0;
    const char* kind = modtypes[w->modtype].name;
    for (int i = 0; i < MOD_SAMPLES; i++) {
        const mod_sample_header& h = w->mh->samples[i];
        uni_sample& s = lc->module.samples[i];
        s.sample_name = DupStr(c, lc, h.samplename, 23, 1);
        s.speed = finetune_rate(h.finetune);
        s.volume = h.volume & 0x7F;
        // The header counts in two-byte words, so 1000 becomes 2000 bytes; doubling a 16-bit value
        // cannot overflow here.
        s.length = 2u * h.length;
        s.loop_start = 2u * h.reppos;
        s.loop_end = s.loop_start + 2u * h.replen;
        s.flags = smpf_signed;
        // Bit 7 of the volume, masked off above, marks 16-bit data in the Fasttracker rows. One
        // such sample also changes the reported tracker, so type_name is set after the loop.
        if (modtypes[w->modtype].name == fasttracker && (h.volume & 0x80)) {
            s.flags |= smpf_16bit;
            kind = orpheus;
        }
        if (h.replen > 1) s.flags |= smpf_loop;
        // A loop from 1800 to 2200 in a sample of 2000 bytes is cut to end at 2000.
        if (s.loop_end > s.length) s.loop_end = s.length;
    }
    lc->module.type_name = DupStr(c, lc, kind, static_cast<uint16_t>(std::strlen(kind)), 1);

    return ML_LoadPatterns(c, lc);
}

// Uses no work record, so it does not depend on MOD_Init. The zeroed buffer turns a short read
// into a shorter title; reading nothing gives null.
char* MOD_LoadTitle(mldn_struct* c, ml_load_context* lc) {
    char s[21] = {};
    ml_seek(c, lc, 0, SEEK_SET);
    if (ml_read_block(c, lc, s, 20) <= 0) return nullptr;
    s[20] = '\0';
    return DupStr(c, lc, s, 21, 1);
}

}  // namespace

const module_loader load_mod = {
    "Standard module", "MOD (31 instruments)", MOD_Init, MOD_Test, MOD_Load, MOD_Cleanup, MOD_LoadTitle,
};
