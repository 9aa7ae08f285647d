// MultiTracker modules: a 66-byte header, 37-byte sample headers, a
// 128-byte order list, a pool of numbered 64-row single-channel tracks, a
// table naming each pattern's track per channel, a lined comment, and
// unsigned sample data. The file's track pool becomes the module's track
// list as it is; the patterns point into it.
#include <cstdlib>
#include <cstring>

#include "tracker/mloader.h"

namespace {

// Converts a module while reading the stream front to back without a seek, so the steps of
// MTM_Load must keep the order of the file. Each track is read into the one buffer mtmtrk, which
// MTM_Convert turns into a player track. Slot 0 gets an empty track that the file does not store,
// and the pattern table then refers to the slots by number.
constexpr int MTM_ROWS = 64;
constexpr int MTM_CHANNELS = 32;
constexpr int MTM_ORDERS = 128;

struct mtm_header {
    uint8_t id[3];
    uint8_t version;
    char songname[20];
    uint16_t numtracks;
    // Index of the last pattern, not a count: 0 means one pattern. lastorder works the same way.
    uint8_t lastpattern;
    uint8_t lastorder;
    uint16_t commentsize;
    uint8_t numsamples;
    uint8_t attribute;
    uint8_t beatspertrack;
    uint8_t numchannels;
    uint8_t panpos[MTM_CHANNELS];
};

// From the top of a to the bottom of c: six bits of note, six of instrument, four of effect and
// eight of parameter.
struct mtm_cell {
    uint8_t a, b, c;
};

// What one load of this format works on (the context's loader record).
struct mtm_work {
    mtm_header* mh;
    mtm_cell* mtmtrk;
    uint16_t pat[MTM_CHANNELS];
};

int MTM_Test(mldn_struct* c, ml_load_context* lc) {
    uint8_t id[3];
    if (ml_read_block(c, lc, id, 3) != 3) return 0;
    return std::memcmp(id, "MTM", 3) == 0;
}

// Both allocations are tried before the test; if one fails, the other stays in the work record for
// MTM_Cleanup to free.
int MTM_Init(mldn_struct* c, ml_load_context* lc) {
    auto* w = ml_new_work<mtm_work>(c, lc);
    if (w == nullptr) return 0;
    w->mtmtrk = static_cast<mtm_cell*>(ml_calloc(c, lc, MTM_ROWS, sizeof(mtm_cell)));
    w->mh = static_cast<mtm_header*>(ml_calloc(c, lc, 1, sizeof(mtm_header)));
    return w->mtmtrk != nullptr && w->mh != nullptr;
}

void MTM_Cleanup(mldn_struct*, ml_load_context* lc) {
    auto* w = ml_work<mtm_work>(lc);
    if (w == nullptr) return;
    std::free(w->mtmtrk);
    std::free(w->mh);
}

// Works on what mtmtrk holds, so all 64 cells must be filled first. The bytes 61 5A 20 (hex) give
// note 24, instrument 21, effect A and parameter 20 hex; note and instrument go out as 48 and 20.
// A zero in either means the cell has none.
uint8_t* MTM_Convert(mldn_struct* c, ml_load_context* lc) {
    auto* w = ml_work<mtm_work>(lc);
    UniReset(c, lc);
    for (int t = 0; t < MTM_ROWS; t++) {
        const mtm_cell& cell = w->mtmtrk[t];
        uint8_t inst = static_cast<uint8_t>(((cell.a & 0x3) << 4) | (cell.b >> 4));
        uint8_t note = cell.a >> 2;
        uint8_t eff = cell.b & 0xF;
        uint8_t dat = cell.c;

        if (inst != 0) UniInstrument(c, lc, static_cast<uint8_t>(inst - 1));
        if (note != 0) UniNote(c, lc, static_cast<uint8_t>(note + 24));

        // A volume slide with an up nibble slides up only; pattern breaks
        // are two decimal digits.
        if (eff == 0xA) {
            // 35 hex becomes 30 hex: the down nibble is dropped.
            if (dat & 0xF0) dat &= 0xF0;
        } else if (eff == 0xD) {
            // 12 hex, which is 18, becomes 12.
            dat = static_cast<uint8_t>((dat >> 4) * 10 + (dat & 0xF));
        }
        UniPTEffect(c, lc, eff, dat);
        UniNewline(c, lc);
    }
    return UniDup(c, lc);
}

int MTM_Load(mldn_struct* c, ml_load_context* lc, int) {
    auto* w = ml_work<mtm_work>(lc);
    ml_read_u8s(c, lc, w->mh->id, 3);
    w->mh->version = ml_read_u8(c, lc);
    ml_read_block(c, lc, w->mh->songname, 20);
    w->mh->numtracks = ml_read_le_u16(c, lc);
    w->mh->lastpattern = ml_read_u8(c, lc);
    w->mh->lastorder = ml_read_u8(c, lc);
    w->mh->commentsize = ml_read_le_u16(c, lc);
    w->mh->numsamples = ml_read_u8(c, lc);
    w->mh->attribute = ml_read_u8(c, lc);
    w->mh->beatspertrack = ml_read_u8(c, lc);
    w->mh->numchannels = ml_read_u8(c, lc);
    ml_read_u8s(c, lc, w->mh->panpos, MTM_CHANNELS);
    if (ml_eof(c, lc)) {
        lc->error = mlerr_header;
        return 0;
    }
    // The patterns name 32 channels; more than that cannot be held.
    if (w->mh->numchannels > MTM_CHANNELS) {
        lc->error = mlerr_header;
        return 0;
    }

    lc->module.initial_speed = 6;
    lc->module.initial_tempo = 125;
    lc->module.type_name = DupStr(c, lc, "MTM", 3, 1);
    lc->module.channel_count = w->mh->numchannels;
    // One more than the file holds, for the empty track in slot 0.
    lc->module.track_count = static_cast<uint16_t>(w->mh->numtracks + 1);
    lc->module.song_name = DupStr(c, lc, w->mh->songname, 20, 1);
    lc->module.position_count = static_cast<uint16_t>(w->mh->lastorder + 1);
    lc->module.pattern_count = static_cast<uint16_t>(w->mh->lastpattern + 1);
    lc->module.restart_position = 0;
    for (int t = 0; t < MTM_CHANNELS; t++) lc->module.channel_panning[t] = static_cast<uint16_t>(w->mh->panpos[t] * 16);
    lc->module.instrument_count = lc->module.sample_count = w->mh->numsamples;

    if (!AllocSamples(c, lc)) return 0;
    for (int t = 0; t < lc->module.sample_count; t++) {
        ml_reading(lc, mlpart_sample_info, t, lc->module.sample_count);
        uni_sample& q = lc->module.samples[t];
        char name[22];
        // The name need not end in a zero byte, so its length of 22 goes along to DupStr.
        ml_read_block(c, lc, name, 22);
        uint32_t length = ml_read_le_u32(c, lc);
        uint32_t reppos = ml_read_le_u32(c, lc);
        uint32_t repend = ml_read_le_u32(c, lc);
        uint8_t fine = ml_read_u8(c, lc);
        uint8_t volume = ml_read_u8(c, lc);
        uint8_t attribute = ml_read_u8(c, lc);
        if (ml_eof(c, lc)) {
            lc->error = mlerr_sample_info;
            return 0;
        }
        q.sample_name = DupStr(c, lc, name, 22, 1);
        q.seek_position = 0;
        // Finetune bytes above 15 keep their low four bits; each step is an
        // eighth of a semitone.
        q.speed = finetune_step_rate(fine);
        q.length = length;
        q.loop_start = reppos;
        q.loop_end = repend;
        q.volume = volume;
        if (repend - reppos > 2) q.flags |= smpf_loop;
        // The header counts bytes, while a 16-bit sample is measured in two-byte units: length
        // 1000 becomes 500. The loop test above works on bytes, so the halving has to follow it.
        if (attribute & 1) {
            q.flags |= smpf_16bit;
            q.length >>= 1;
            q.loop_start >>= 1;
            q.loop_end >>= 1;
        }
    }

    ml_reading(lc, mlpart_header, 0, 0);
    if (!AllocPositions(c, lc, lc->module.position_count)) return 0;
    for (int t = 0; t < lc->module.position_count; t++) lc->module.positions[t] = ml_read_u8(c, lc);
    // With lastorder 9, ten entries are used and the other 118 are read past here, which brings
    // the stream to the first track.
    for (int t = lc->module.position_count; t < MTM_ORDERS; t++) ml_read_u8(c, lc);
    if (ml_eof(c, lc)) {
        lc->error = mlerr_header;
        return 0;
    }

    if (!AllocTracks(c, lc) || !AllocPatterns(c, lc)) return 0;

    // Zeroed cells carry no note, no instrument and effect 0. Slot 0 is built before the loop
    // below fills the buffer with file data.
    std::memset(w->mtmtrk, 0, sizeof(mtm_cell) * MTM_ROWS);
    lc->module.tracks[0] = MTM_Convert(c, lc);
    if (lc->module.tracks[0] == nullptr) return 0;

    // The first stored track goes to slot 1, so the pattern table's numbers need no shift and a 0
    // there picks the empty track.
    for (int t = 1; t < lc->module.track_count; t++) {
        ml_reading(lc, mlpart_track, t - 1, lc->module.track_count - 1);
        for (int s = 0; s < MTM_ROWS; s++) {
            w->mtmtrk[s].a = ml_read_u8(c, lc);
            w->mtmtrk[s].b = ml_read_u8(c, lc);
            w->mtmtrk[s].c = ml_read_u8(c, lc);
        }
        if (ml_eof(c, lc)) {
            lc->error = mlerr_track;
            return 0;
        }
        lc->module.tracks[t] = MTM_Convert(c, lc);
        if (lc->module.tracks[t] == nullptr) return 0;
    }

    for (int t = 0; t < lc->module.pattern_count; t++) {
        ml_reading(lc, mlpart_pattern, t, lc->module.pattern_count);
        // All 32 numbers are read even when fewer channels play; otherwise the next pattern would
        // be read from the wrong place.
        if (!ml_read_le_u16s(c, lc, w->pat, MTM_CHANNELS)) {
            lc->error = mlerr_pattern;
            return 0;
        }
        for (int s = 0; s < lc->module.channel_count; s++) {
            // A track number the pool does not hold plays the empty track.
            uint16_t track = w->pat[s] < lc->module.track_count ? w->pat[s] : 0;
            // Counting from 0, with 8 channels, channel 2 of pattern 3 is entry 26.
            lc->module.patterns[t * lc->module.channel_count + s] = track;
        }
    }

    // A size of 100 gives two lines of 40, and the last 20 bytes are not asked for. A comment that
    // cannot be read fails the whole load.
    if (w->mh->commentsize != 0)
        if (!ReadLinedComment(c, lc, static_cast<uint16_t>(w->mh->commentsize / 40), 40)) return 0;
    return 1;
}

// Offset 4 is behind the id and the version byte. No work record is needed, and the result is null
// when nothing can be read.
char* MTM_LoadTitle(mldn_struct* c, ml_load_context* lc) {
    char s[20];
    ml_seek(c, lc, 4, SEEK_SET);
    if (ml_read_block(c, lc, s, 20) <= 0) return nullptr;
    return DupStr(c, lc, s, 20, 1);
}

}  // namespace

const module_loader load_mtm = {
    "MTM", "MTM (MultiTracker Module editor)", MTM_Init, MTM_Test, MTM_Load, MTM_Cleanup, MTM_LoadTitle,
};
