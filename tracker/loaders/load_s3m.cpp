// Scream Tracker 3 modules (S3M), also as other trackers write them: a
// 96-byte header with "SCRM" at offset 44, the order list, paragraph
// pointers to the sample headers and the packed patterns, and the sample
// data at paragraph offsets. Only the channels the patterns use enter the
// module, renumbered from 0 in file order.
#include <cstdlib>
#include <cstring>

#include "tracker/mloader.h"

namespace {

constexpr int S3M_CHANNELS = 32;
constexpr int S3M_ROWS = 64;
constexpr int CELL = 5;  // note, instrument, volume, command, info

struct s3m_header {
    char songname[28];
    uint8_t t1a;
    uint8_t type;
    uint8_t unused1[2];
    uint16_t ordnum;
    uint16_t insnum;
    uint16_t patnum;
    uint16_t flags;
    uint16_t tracker;
    uint16_t fileformat;
    char scrm[4];
    uint8_t globalvol;
    uint8_t initspeed;
    uint8_t inittempo;
    uint8_t mastervol;
    uint8_t ultraclick;
    uint8_t pantable;
    uint8_t unused2[8];
    uint16_t special;
    uint8_t channels[S3M_CHANNELS];
};

struct s3m_sample_header {
    uint8_t type;
    char filename[12];
    uint8_t memsegh;
    uint16_t memsegl;
    uint32_t length;
    uint32_t loopbeg;
    uint32_t loopend;
    uint8_t volume;
    uint8_t dsk;
    uint8_t pack;
    uint8_t flags;
    uint32_t c2spd;
    uint8_t unused[12];
    char sampname[28];
    char scrs[4];
};

s3m_header* mh = nullptr;
uint8_t* s3mbuf = nullptr;  // one pattern: 32 channel slots x 64 rows x 5 bytes
uint16_t* paraptr = nullptr;
uint8_t remap[S3M_CHANNELS];

// The kind names; "x.xx" takes the version digits at the given column.
const char* const S3M_Version[] = {
    "Screamtracker x.xx",
    "Imago Orpheus x.xx (S3M format)",
    "Impulse Tracker x.xx (S3M format)",
    "Unknown tracker x.xx (S3M format)",
    "Impulse Tracker 2.14p3 (S3M format)",
    "Impulse Tracker 2.14p4 (S3M format)",
};
const int numeric[] = {14, 14, 16, 16};

bool pattern_ended(mldn_struct* c) { return ml_eof(c, modreader) != 0; }

// Marks the channels one packed pattern uses. 0, or 1 with the error code
// set when the pattern's data ends before its last row.
int S3M_GetNumChannels(mldn_struct* c) {
    int row = 0;
    while (row < S3M_ROWS) {
        uint8_t flag = ml_read_u8(c, modreader);
        if (pattern_ended(c)) {
            ML_errno = mlerr_pattern;
            return 1;
        }
        if (flag == 0) {
            row++;
            continue;
        }
        int ch = flag & 31;
        if (mh->channels[ch] < 32) remap[ch] = 0;
        long skip = (flag & 0x20 ? 2 : 0) + (flag & 0x40 ? 1 : 0) + (flag & 0x80 ? 2 : 0);
        for (long i = 0; i < skip; i++) ml_read_u8(c, modreader);
    }
    return 0;
}

// Unpacks one pattern into s3mbuf; 1, or 0 with the error code set.
int S3M_ReadPattern(mldn_struct* c) {
    uint8_t dummy[CELL];
    std::memset(s3mbuf, 255, size_t{S3M_CHANNELS} * S3M_ROWS * CELL);
    int row = 0;
    while (row < S3M_ROWS) {
        uint8_t flag = ml_read_u8(c, modreader);
        if (pattern_ended(c)) {
            ML_errno = mlerr_pattern;
            return 0;
        }
        if (flag == 0) {
            row++;
            continue;
        }
        uint8_t ch = remap[flag & 31];
        uint8_t* cell = ch != 255 ? s3mbuf + (size_t{S3M_ROWS} * ch + row) * CELL : dummy;
        if (flag & 0x20) {
            cell[0] = ml_read_u8(c, modreader);
            cell[1] = ml_read_u8(c, modreader);
        }
        if (flag & 0x40) cell[2] = ml_read_u8(c, modreader);
        if (flag & 0x80) {
            cell[3] = ml_read_u8(c, modreader);
            cell[4] = ml_read_u8(c, modreader);
        }
    }
    return 1;
}

uint8_t* S3M_ConvertTrack(mldn_struct* c, const uint8_t* cells) {
    UniReset(c);
    for (int row = 0; row < S3M_ROWS; row++, cells += CELL) {
        uint8_t note = cells[0], ins = cells[1], vol = cells[2], cmd = cells[3], inf = cells[4];
        if (ins != 0 && ins != 255) UniInstrument(c, static_cast<uint8_t>(ins - 1));
        if (note != 255) {
            if (note == 254) {
                // Note cut: the row's volume does not apply.
                UniPTEffect(c, 0xC, 0);
                vol = 255;
            } else {
                UniNote(c, static_cast<uint8_t>((note >> 4) * 12 + (note & 15)));
            }
        }
        if (vol != 255) UniPTEffect(c, 0xC, vol);
        S3MIT_ProcessCmd(c, cmd, inf, 1);
        UniNewline(c);
    }
    return UniDup(c);
}

void read_header(mldn_struct* c) {
    ml_read_block(c, mh->songname, 28, modreader);
    mh->t1a = ml_read_u8(c, modreader);
    mh->type = ml_read_u8(c, modreader);
    ml_read_u8s(c, mh->unused1, 2, modreader);
    mh->ordnum = ml_read_le_u16(c, modreader);
    mh->insnum = ml_read_le_u16(c, modreader);
    mh->patnum = ml_read_le_u16(c, modreader);
    mh->flags = ml_read_le_u16(c, modreader);
    mh->tracker = ml_read_le_u16(c, modreader);
    mh->fileformat = ml_read_le_u16(c, modreader);
    ml_read_block(c, mh->scrm, 4, modreader);
    mh->globalvol = ml_read_u8(c, modreader);
    mh->initspeed = ml_read_u8(c, modreader);
    mh->inittempo = ml_read_u8(c, modreader);
    mh->mastervol = ml_read_u8(c, modreader);
    mh->ultraclick = ml_read_u8(c, modreader);
    mh->pantable = ml_read_u8(c, modreader);
    ml_read_u8s(c, mh->unused2, 8, modreader);
    mh->special = ml_read_le_u16(c, modreader);
    ml_read_u8s(c, mh->channels, S3M_CHANNELS, modreader);
}

void read_sample_header(mldn_struct* c, s3m_sample_header& s) {
    s.type = ml_read_u8(c, modreader);
    ml_read_block(c, s.filename, 12, modreader);
    s.memsegh = ml_read_u8(c, modreader);
    s.memsegl = ml_read_le_u16(c, modreader);
    s.length = ml_read_le_u32(c, modreader);
    s.loopbeg = ml_read_le_u32(c, modreader);
    s.loopend = ml_read_le_u32(c, modreader);
    s.volume = ml_read_u8(c, modreader);
    s.dsk = ml_read_u8(c, modreader);
    s.pack = ml_read_u8(c, modreader);
    s.flags = ml_read_u8(c, modreader);
    s.c2spd = ml_read_le_u32(c, modreader);
    ml_read_u8s(c, s.unused, 12, modreader);
    ml_read_block(c, s.sampname, 28, modreader);
    ml_read_block(c, s.scrs, 4, modreader);
}

char* kind_name(mldn_struct* c, uint16_t v) {
    int family = v >> 12;
    int which;
    if (family == 0 || family > 3)
        which = 3;
    else if (v > 0x3216)
        which = 5;
    else if (v == 0x3216)
        which = 4;
    else
        which = family - 1;
    const char* text = S3M_Version[which];
    const size_t length = std::strlen(text);
    auto* name = static_cast<char*>(ml_malloc(c, length + 1));
    if (name != nullptr) std::memcpy(name, text, length + 1);
    if (name != nullptr && which < 4) {
        int at = numeric[which];
        name[at] = static_cast<char>('0' + ((v >> 8) & 15));
        name[at + 2] = static_cast<char>('0' + ((v >> 4) & 15));
        name[at + 3] = static_cast<char>('0' + (v & 15));
    }
    return name;
}

int S3M_Test(mldn_struct* c) {
    char id[4];
    if (ml_seek(c, modreader, 44, SEEK_SET) != 0) return 0;
    if (ml_read_block(c, id, 4, modreader) != 4) return 0;
    return std::memcmp(id, "SCRM", 4) == 0;
}

int S3M_Init(mldn_struct* c) {
    s3mbuf = static_cast<uint8_t*>(ml_malloc(c, size_t{S3M_CHANNELS} * S3M_ROWS * CELL));
    mh = static_cast<s3m_header*>(ml_calloc(c, 1, sizeof(s3m_header)));
    std::memset(poslookup, 255, sizeof poslookup);
    return s3mbuf != nullptr && mh != nullptr;
}

void S3M_Cleanup(mldn_struct*) {
    std::free(s3mbuf);
    std::free(paraptr);
    std::free(mh);
    std::free(origpositions);
    s3mbuf = nullptr;
    paraptr = nullptr;
    mh = nullptr;
    origpositions = nullptr;
}

int S3M_Load(mldn_struct* c, int extra_orders) {
    // Zxx has no filter meaning in S3M files, whatever a module loaded
    // before left in the filter tables.
    filters = 0;
    activemacro = 0;
    std::memset(filtermacros, 0, sizeof filtermacros);
    std::memset(filtersettings, 0, sizeof filtersettings);
    read_header(c);
    if (ml_eof(c, modreader)) {
        ML_errno = mlerr_header;
        return 0;
    }

    of.song_name = DupStr(c, mh->songname, 28, 0);
    of.pattern_count = mh->patnum;
    of.restart_position = 0;
    of.instrument_count = of.sample_count = mh->insnum;
    of.initial_speed = mh->initspeed;
    of.initial_tempo = mh->inittempo;
    of.initial_volume = static_cast<uint8_t>(mh->globalvol << 1);
    // The master volume: the mixing level in the low seven bits (0 when the
    // file gives none; the tracker takes no less than 16), the stereo switch
    // in bit 7. Mixing in mono, the tracker plays 8/11 as loud.
    int master = mh->mastervol & 0x7F;
    if (master == 0)
        master = MIX_VOLUME_PC;
    else if (master < 16)
        master = 16;
    of.mix_volume = static_cast<uint16_t>(master);
    if (!(mh->mastervol & 0x80)) {
        of.mix_volume = static_cast<uint16_t>(master * 8 / 11);
        of.flags |= modf_mono;
    }
    of.flags |= modf_keep_zero_effects;
    if (mh->tracker == 0x1300 || (mh->flags & 64)) of.flags |= modf_s3m_slides;

    // The orders and both pointer tables follow the header: a count that
    // the file cannot hold is a broken header, not a reason to allocate.
    long tables = long{mh->ordnum} + 2L * (long{mh->insnum} + mh->patnum);
    if (tables > ml_bytes_left(c, modreader)) {
        ML_errno = mlerr_header;
        return 0;
    }
    if (!AllocPositions(c, mh->ordnum)) return 0;
    origpositions = static_cast<uint16_t*>(ml_calloc(c, mh->ordnum, sizeof(uint16_t)));
    if (origpositions == nullptr) return 0;
    for (int t = 0; t < mh->ordnum; t++) {
        uint16_t order = ml_read_u8(c, modreader);
        if (order >= mh->patnum && order < 254) order = 255;
        origpositions[t] = order;
    }
    if (ml_eof(c, modreader)) {
        ML_errno = mlerr_header;
        return 0;
    }
    poslookupcnt = static_cast<uint8_t>(mh->ordnum);
    S3MIT_CreateOrders(c, extra_orders);

    const int pointers = mh->insnum + mh->patnum;
    paraptr = static_cast<uint16_t*>(ml_calloc(c, pointers, sizeof(uint16_t)));
    if (paraptr == nullptr) return 0;
    ml_read_le_u16s(c, paraptr, pointers, modreader);
    uint8_t pan[S3M_CHANNELS] = {};
    if (mh->pantable == 252) ml_read_u8s(c, pan, S3M_CHANNELS, modreader);
    if (ml_eof(c, modreader)) {
        ML_errno = mlerr_header;
        return 0;
    }

    if (!AllocSamples(c)) return 0;
    for (int t = 0; t < of.sample_count; t++) {
        s3m_sample_header s{};
        ml_seek(c, modreader, long{paraptr[t]} << 4, SEEK_SET);
        read_sample_header(c, s);
        if (ml_eof(c, modreader)) {
            ML_errno = mlerr_sample_info;
            return 0;
        }
        uni_sample& q = of.samples[t];
        q.sample_name = DupStr(c, s.sampname, 28, 0);
        q.speed = s.c2spd;
        q.length = s.length;
        q.loop_start = s.loopbeg < s.length ? s.loopbeg : s.length;
        q.loop_end = s.loopend < s.length ? s.loopend : s.length;
        q.volume = s.volume;
        q.seek_position = ((uint32_t{s.memsegh} << 16) + s.memsegl) << 4;
        if (s.flags & 1) q.flags |= smpf_loop;
        if (s.flags & 4) q.flags |= smpf_16bit;
        if (mh->fileformat == 1) q.flags |= smpf_signed;
        if (std::memcmp(s.scrs, "SCRS", 4) != 0) q.length = 0;
    }

    // Which channels the patterns use, then their module numbers.
    of.channel_count = 0;
    std::memset(remap, 255, sizeof remap);
    for (int t = 0; t < of.pattern_count; t++) {
        ml_seek(c, modreader, (long{paraptr[mh->insnum + t]} << 4) + 2, SEEK_SET);
        if (S3M_GetNumChannels(c)) return 0;
    }
    for (int t = 0; t < S3M_CHANNELS; t++)
        if (remap[t] == 0) remap[t] = of.channel_count++;

    for (int t = 0; t < S3M_CHANNELS; t++)
        if (mh->channels[t] < 32 && remap[t] != 255)
            of.channel_panning[remap[t]] = mh->channels[t] < 8 ? 0x20 : 0xd0;
    if (mh->pantable == 252)
        for (int t = 0; t < S3M_CHANNELS; t++)
            if ((pan[t] & 0x20) && mh->channels[t] < 32 && remap[t] != 255)
                of.channel_panning[remap[t]] = static_cast<uint16_t>((pan[t] & 0xf) << 4);

    of.type_name = kind_name(c, mh->tracker);

    // Every track of every pattern must be numbered in 16 bits.
    if (long{of.pattern_count} * of.channel_count > 0xFFFF) {
        ML_errno = mlerr_pattern;
        return 0;
    }
    of.track_count = static_cast<uint16_t>(of.pattern_count * of.channel_count);
    if (!AllocTracks(c) || !AllocPatterns(c)) return 0;

    int track = 0;
    for (int t = 0; t < of.pattern_count; t++) {
        ml_seek(c, modreader, (long{paraptr[mh->insnum + t]} << 4) + 2, SEEK_SET);
        if (!S3M_ReadPattern(c)) return 0;
        for (int u = 0; u < of.channel_count; u++, track++) {
            of.tracks[track] = S3M_ConvertTrack(c, s3mbuf + size_t{S3M_ROWS} * CELL * u);
            if (of.tracks[track] == nullptr) return 0;
        }
    }
    return 1;
}

char* S3M_LoadTitle(mldn_struct* c) {
    char s[28] = {};
    ml_seek(c, modreader, 0, SEEK_SET);
    if (ml_read_block(c, s, 28, modreader) <= 0) return nullptr;
    return DupStr(c, s, 28, 0);
}

}  // namespace

module_loader load_s3m = {
    nullptr, "S3M", "S3M (Scream Tracker 3)", S3M_Init, S3M_Test, S3M_Load, S3M_Cleanup, S3M_LoadTitle,
};
