// MultiTracker modules: a 66-byte header, 37-byte sample headers, a
// 128-byte order list, a pool of numbered 64-row single-channel tracks, a
// table naming each pattern's track per channel, a lined comment, and
// unsigned sample data. The file's track pool becomes the module's track
// list as it is; the patterns point into it.
#include <cstdlib>
#include <cstring>

#include "tracker/mloader.h"

namespace {

constexpr int MTM_ROWS = 64;
constexpr int MTM_CHANNELS = 32;
constexpr int MTM_ORDERS = 128;

struct mtm_header {
    uint8_t id[3];
    uint8_t version;
    char songname[20];
    uint16_t numtracks;
    uint8_t lastpattern;
    uint8_t lastorder;
    uint16_t commentsize;
    uint8_t numsamples;
    uint8_t attribute;
    uint8_t beatspertrack;
    uint8_t numchannels;
    uint8_t panpos[MTM_CHANNELS];
};

struct mtm_cell {
    uint8_t a, b, c;
};

mtm_header* mh = nullptr;
mtm_cell* mtmtrk = nullptr;
uint16_t pat[MTM_CHANNELS];

int MTM_Test(mldn_struct* c) {
    uint8_t id[3];
    if (ml_read_block(c, id, 3, modreader) != 3) return 0;
    return std::memcmp(id, "MTM", 3) == 0;
}

int MTM_Init(mldn_struct* c) {
    mtmtrk = static_cast<mtm_cell*>(ml_calloc(c, MTM_ROWS, sizeof(mtm_cell)));
    mh = static_cast<mtm_header*>(ml_calloc(c, 1, sizeof(mtm_header)));
    return mtmtrk != nullptr && mh != nullptr;
}

void MTM_Cleanup(mldn_struct*) {
    std::free(mtmtrk);
    std::free(mh);
    mtmtrk = nullptr;
    mh = nullptr;
}

uint8_t* MTM_Convert(mldn_struct* c) {
    UniReset(c);
    for (int t = 0; t < MTM_ROWS; t++) {
        const mtm_cell& cell = mtmtrk[t];
        uint8_t inst = static_cast<uint8_t>(((cell.a & 0x3) << 4) | (cell.b >> 4));
        uint8_t note = cell.a >> 2;
        uint8_t eff = cell.b & 0xF;
        uint8_t dat = cell.c;

        if (inst != 0) UniInstrument(c, static_cast<uint8_t>(inst - 1));
        if (note != 0) UniNote(c, static_cast<uint8_t>(note + 24));

        // A volume slide with an up nibble slides up only; pattern breaks
        // are two decimal digits.
        if (eff == 0xA) {
            if (dat & 0xF0) dat &= 0xF0;
        } else if (eff == 0xD) {
            dat = static_cast<uint8_t>((dat >> 4) * 10 + (dat & 0xF));
        }
        UniPTEffect(c, eff, dat);
        UniNewline(c);
    }
    return UniDup(c);
}

int MTM_Load(mldn_struct* c, int) {
    ml_read_u8s(c, mh->id, 3, modreader);
    mh->version = ml_read_u8(c, modreader);
    ml_read_block(c, mh->songname, 20, modreader);
    mh->numtracks = ml_read_le_u16(c, modreader);
    mh->lastpattern = ml_read_u8(c, modreader);
    mh->lastorder = ml_read_u8(c, modreader);
    mh->commentsize = ml_read_le_u16(c, modreader);
    mh->numsamples = ml_read_u8(c, modreader);
    mh->attribute = ml_read_u8(c, modreader);
    mh->beatspertrack = ml_read_u8(c, modreader);
    mh->numchannels = ml_read_u8(c, modreader);
    ml_read_u8s(c, mh->panpos, MTM_CHANNELS, modreader);
    if (ml_eof(c, modreader)) {
        ML_errno = mlerr_header;
        return 0;
    }
    // The patterns name 32 channels; more than that cannot be held.
    if (mh->numchannels > MTM_CHANNELS) {
        ML_errno = mlerr_header;
        return 0;
    }

    of.initial_speed = 6;
    of.initial_tempo = 125;
    of.type_name = DupStr(c, "MTM", 3, 1);
    of.channel_count = mh->numchannels;
    of.track_count = static_cast<uint16_t>(mh->numtracks + 1);
    of.song_name = DupStr(c, mh->songname, 20, 1);
    of.position_count = static_cast<uint16_t>(mh->lastorder + 1);
    of.pattern_count = static_cast<uint16_t>(mh->lastpattern + 1);
    of.restart_position = 0;
    for (int t = 0; t < MTM_CHANNELS; t++) of.channel_panning[t] = static_cast<uint16_t>(mh->panpos[t] * 16);
    of.instrument_count = of.sample_count = mh->numsamples;

    if (!AllocSamples(c)) return 0;
    for (int t = 0; t < of.sample_count; t++) {
        uni_sample& q = of.samples[t];
        char name[22];
        ml_read_block(c, name, 22, modreader);
        uint32_t length = ml_read_le_u32(c, modreader);
        uint32_t reppos = ml_read_le_u32(c, modreader);
        uint32_t repend = ml_read_le_u32(c, modreader);
        uint8_t fine = ml_read_u8(c, modreader);
        uint8_t volume = ml_read_u8(c, modreader);
        uint8_t attribute = ml_read_u8(c, modreader);
        if (ml_eof(c, modreader)) {
            ML_errno = mlerr_sample_info;
            return 0;
        }
        q.sample_name = DupStr(c, name, 22, 1);
        q.seek_position = 0;
        // Finetune bytes above 15 keep their low four bits.
        q.speed = finetune_rate(fine);
        q.length = length;
        q.loop_start = reppos;
        q.loop_end = repend;
        q.volume = volume;
        if (repend - reppos > 2) q.flags |= smpf_loop;
        if (attribute & 1) {
            q.flags |= smpf_16bit;
            q.length >>= 1;
            q.loop_start >>= 1;
            q.loop_end >>= 1;
        }
    }

    if (!AllocPositions(c, of.position_count)) return 0;
    for (int t = 0; t < of.position_count; t++) of.positions[t] = ml_read_u8(c, modreader);
    for (int t = of.position_count; t < MTM_ORDERS; t++) ml_read_u8(c, modreader);
    if (ml_eof(c, modreader)) {
        ML_errno = mlerr_header;
        return 0;
    }

    if (!AllocTracks(c) || !AllocPatterns(c)) return 0;

    std::memset(mtmtrk, 0, sizeof(mtm_cell) * MTM_ROWS);
    of.tracks[0] = MTM_Convert(c);
    if (of.tracks[0] == nullptr) return 0;

    for (int t = 1; t < of.track_count; t++) {
        for (int s = 0; s < MTM_ROWS; s++) {
            mtmtrk[s].a = ml_read_u8(c, modreader);
            mtmtrk[s].b = ml_read_u8(c, modreader);
            mtmtrk[s].c = ml_read_u8(c, modreader);
        }
        if (ml_eof(c, modreader)) {
            ML_errno = mlerr_track;
            return 0;
        }
        of.tracks[t] = MTM_Convert(c);
        if (of.tracks[t] == nullptr) return 0;
    }

    for (int t = 0; t < of.pattern_count; t++) {
        ml_read_le_u16s(c, pat, MTM_CHANNELS, modreader);
        for (int s = 0; s < of.channel_count; s++) {
            // A track number the pool does not hold plays the empty track.
            uint16_t track = pat[s] < of.track_count ? pat[s] : 0;
            of.patterns[t * of.channel_count + s] = track;
        }
    }

    if (mh->commentsize != 0)
        if (!ReadLinedComment(c, static_cast<uint16_t>(mh->commentsize / 40), 40)) return 0;
    return 1;
}

char* MTM_LoadTitle(mldn_struct* c) {
    char s[20];
    ml_seek(c, modreader, 4, SEEK_SET);
    if (ml_read_block(c, s, 20, modreader) <= 0) return nullptr;
    return DupStr(c, s, 20, 1);
}

}  // namespace

module_loader load_mtm = {
    nullptr, "MTM", "MTM (MultiTracker Module editor)", MTM_Init, MTM_Test, MTM_Load, MTM_Cleanup, MTM_LoadTitle,
};
