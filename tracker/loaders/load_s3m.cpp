// Scream Tracker 3 modules (S3M), also as other trackers write them: a
// 96-byte header with "SCRM" at offset 44, the order list, paragraph
// pointers to the sample headers and the packed patterns, and the sample
// data at paragraph offsets. Only the channels the patterns use enter the
// module, renumbered from 0 in file order.
#include <cstdlib>
#include <cstring>

#include "tracker/mloader.h"

namespace {

// Turns a Scream Tracker 3 file into the player's module in two passes over its patterns. S3M_Load
// reads the header, orders, pointers and sample headers, then scans the packed patterns to learn
// which channels occur. Only then can it number the channels and size the track table, so the
// second pass unpacks each pattern into one shared buffer and converts it channel by channel. The
// header, buffer, pointer table and channel map live in the loader's work record, which S3M_Init
// must set up before loading and whose buffers S3M_Cleanup frees.
constexpr int S3M_CHANNELS = 32;
constexpr int S3M_ROWS = 64;
constexpr int CELL = 5;  // note, instrument, volume, command, info

// Filled field by field in file order, so neither compiler padding nor the machine's byte order
// matters. The struct must not be read as one block.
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

// Several fields, such as filename, dsk and pack, are read only to keep the stream in step;
// S3M_Load does not use them.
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

// What one load of this format works on (the context's loader record).
struct s3m_work {
    s3m_header* mh;
    uint8_t* s3mbuf;  // one pattern: 32 channel slots x 64 rows x 5 bytes
    // Paragraph numbers in units of 16 bytes: insnum sample headers first, then patnum patterns,
    // so pattern t is at index insnum + t.
    uint16_t* paraptr;
    // Indexed by file channel. 255 means unused; the scan writes 0 for used, and S3M_Load then
    // replaces that mark with the module channel number.
    uint8_t remap[S3M_CHANNELS];
};

// The kind names; "x.xx" takes the version digits at the given column.
const char* const S3M_Version[] = {
    "Screamtracker x.xx",
    "Imago Orpheus x.xx (S3M format)",
    "Impulse Tracker x.xx (S3M format)",
    "Unknown tracker x.xx (S3M format)",
    "Impulse Tracker 2.14p3 (S3M format)",
    "Impulse Tracker 2.14p4 (S3M format)",
};
// Column of the major digit in each of the first four names. The last two names have fixed text
// and no entry here, so they must not be looked up.
const int numeric[] = {14, 14, 16, 16};

bool pattern_ended(mldn_struct* c, ml_load_context* lc) { return ml_eof(c, lc) != 0; }

// Marks the channels one packed pattern uses. 0, or 1 with the error code
// set when the pattern's data ends before its last row.
int S3M_GetNumChannels(mldn_struct* c, ml_load_context* lc) {
    // Nothing is counted here despite the name, and the result has the opposite sense to
    // S3M_ReadPattern: nonzero is failure.
    auto* w = ml_work<s3m_work>(lc);
    int row = 0;
    while (row < S3M_ROWS) {
        uint8_t flag = ml_read_u8(c, lc);
        // Testing after the flag byte alone is enough: a pattern cut inside a cell still needs
        // another flag before row 64, and that read meets the end.
        if (pattern_ended(c, lc)) {
            lc->error = mlerr_pattern;
            return 1;
        }
        if (flag == 0) {
            row++;
            continue;
        }
        int ch = flag & 31;
        // Channels whose header setting is 32 or more stay at 255, so their cells are dropped
        // later even when the pattern holds data for them.
        if (w->mh->channels[ch] < 32) w->remap[ch] = 0;
        // The flag's top three bits announce note and instrument, volume, then command and info.
        // Flag 0xE3 is channel 3 with 2 + 1 + 2 = 5 bytes to step over.
        long skip = (flag & 0x20 ? 2 : 0) + (flag & 0x40 ? 1 : 0) + (flag & 0x80 ? 2 : 0);
        for (long i = 0; i < skip; i++) ml_read_u8(c, lc);
    }
    return 0;
}

// Unpacks one pattern into s3mbuf; 1, or 0 with the error code set.
int S3M_ReadPattern(mldn_struct* c, ml_load_context* lc) {
    auto* w = ml_work<s3m_work>(lc);
    uint8_t dummy[CELL];
    // Packed patterns leave out empty cells and fields, so whatever is not written below must read
    // as 255, which S3M_ConvertTrack takes as no note, instrument or volume. It also clears the
    // previous pattern.
    std::memset(w->s3mbuf, 255, size_t{S3M_CHANNELS} * S3M_ROWS * CELL);
    int row = 0;
    while (row < S3M_ROWS) {
        uint8_t flag = ml_read_u8(c, lc);
        if (pattern_ended(c, lc)) {
            lc->error = mlerr_pattern;
            return 0;
        }
        if (flag == 0) {
            row++;
            continue;
        }
        uint8_t ch = w->remap[flag & 31];
        // Slots are laid out channel by channel: channel 2, row 10 starts at (64 * 2 + 10) * 5 =
        // 690. Bytes of a dropped channel go to the dummy cell, since they must still be consumed
        // to reach the next flag.
        uint8_t* cell = ch != 255 ? w->s3mbuf + (size_t{S3M_ROWS} * ch + row) * CELL : dummy;
        if (flag & 0x20) {
            cell[0] = ml_read_u8(c, lc);
            cell[1] = ml_read_u8(c, lc);
        }
        if (flag & 0x40) cell[2] = ml_read_u8(c, lc);
        if (flag & 0x80) {
            cell[3] = ml_read_u8(c, lc);
            cell[4] = ml_read_u8(c, lc);
        }
    }
    return 1;
}

// Encodes the 64 consecutive cells of one channel slot and returns the copy made by UniDup;
// S3M_Load treats null as failure.
uint8_t* S3M_ConvertTrack(mldn_struct* c, ml_load_context* lc, const uint8_t* cells) {
    UniReset(c, lc);
    for (int row = 0; row < S3M_ROWS; row++, cells += CELL) {
        uint8_t note = cells[0], ins = cells[1], vol = cells[2], cmd = cells[3], inf = cells[4];
        // Instruments count from 1 in the file and from 0 in the module; both 0 and 255 mean that
        // none is given.
        if (ins != 0 && ins != 255) UniInstrument(c, lc, static_cast<uint8_t>(ins - 1));
        if (note != 255) {
            if (note == 254) {
                // Note cut: the row's volume does not apply.
                UniPTEffect(c, lc, 0xC, 0);
                vol = 255;
            } else {
                // The high nibble is the octave and the low one the semitone: 0x4A becomes 4 * 12
                // + 10 = 58.
                UniNote(c, lc, static_cast<uint8_t>((note >> 4) * 12 + (note & 15)));
            }
        }
        if (vol != 255) UniPTEffect(c, lc, 0xC, vol);
        S3MIT_ProcessCmd(c, lc, cmd, inf, 1);
        UniNewline(c, lc);
    }
    return UniDup(c, lc);
}

// Reads 96 bytes from the current position, which must be the start of the file. Short input is
// not noticed here; the caller tests for it once afterwards.
void read_header(mldn_struct* c, ml_load_context* lc) {
    auto* w = ml_work<s3m_work>(lc);
    ml_read_block(c, lc, w->mh->songname, 28);
    w->mh->t1a = ml_read_u8(c, lc);
    w->mh->type = ml_read_u8(c, lc);
    ml_read_u8s(c, lc, w->mh->unused1, 2);
    w->mh->ordnum = ml_read_le_u16(c, lc);
    w->mh->insnum = ml_read_le_u16(c, lc);
    w->mh->patnum = ml_read_le_u16(c, lc);
    w->mh->flags = ml_read_le_u16(c, lc);
    w->mh->tracker = ml_read_le_u16(c, lc);
    w->mh->fileformat = ml_read_le_u16(c, lc);
    ml_read_block(c, lc, w->mh->scrm, 4);
    w->mh->globalvol = ml_read_u8(c, lc);
    w->mh->initspeed = ml_read_u8(c, lc);
    w->mh->inittempo = ml_read_u8(c, lc);
    w->mh->mastervol = ml_read_u8(c, lc);
    w->mh->ultraclick = ml_read_u8(c, lc);
    w->mh->pantable = ml_read_u8(c, lc);
    ml_read_u8s(c, lc, w->mh->unused2, 8);
    w->mh->special = ml_read_le_u16(c, lc);
    ml_read_u8s(c, lc, w->mh->channels, S3M_CHANNELS);
}

// Takes 80 bytes from the current position and, like read_header, leaves the end-of-file test to
// the caller.
void read_sample_header(mldn_struct* c, ml_load_context* lc, s3m_sample_header& s) {
    s.type = ml_read_u8(c, lc);
    ml_read_block(c, lc, s.filename, 12);
    s.memsegh = ml_read_u8(c, lc);
    s.memsegl = ml_read_le_u16(c, lc);
    s.length = ml_read_le_u32(c, lc);
    s.loopbeg = ml_read_le_u32(c, lc);
    s.loopend = ml_read_le_u32(c, lc);
    s.volume = ml_read_u8(c, lc);
    s.dsk = ml_read_u8(c, lc);
    s.pack = ml_read_u8(c, lc);
    s.flags = ml_read_u8(c, lc);
    s.c2spd = ml_read_le_u32(c, lc);
    ml_read_u8s(c, lc, s.unused, 12);
    ml_read_block(c, lc, s.sampname, 28);
    ml_read_block(c, lc, s.scrs, 4);
}

char* kind_name(mldn_struct* c, ml_load_context* lc, uint16_t v) {
    // The top nibble picks the family and the other three are the version: 0x1320 gives
    // "Screamtracker 3.20". The family is checked first because values such as 0x4100 also exceed
    // 0x3216 but must be named as unknown.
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
    auto* name = static_cast<char*>(ml_malloc(c, lc, length + 1));
    if (name != nullptr) std::memcpy(name, text, length + 1);
    // The digits are written into the allocated copy, as the table's strings are constant. Column
    // at + 1 is skipped because it already holds the point.
    if (name != nullptr && which < 4) {
        int at = numeric[which];
        name[at] = static_cast<char>('0' + ((v >> 8) & 15));
        name[at + 2] = static_cast<char>('0' + ((v >> 4) & 15));
        name[at + 3] = static_cast<char>('0' + (v & 15));
    }
    return name;
}

int S3M_Test(mldn_struct* c, ml_load_context* lc) {
    char id[4];
    if (ml_seek(c, lc, 44, SEEK_SET) != 0) return 0;
    if (ml_read_block(c, lc, id, 4) != 4) return 0;
    return std::memcmp(id, "SCRM", 4) == 0;
}

int S3M_Init(mldn_struct* c, ml_load_context* lc) {
    auto* w = ml_new_work<s3m_work>(c, lc);
    if (w == nullptr) return 0;
    w->s3mbuf = static_cast<uint8_t*>(ml_malloc(c, lc, size_t{S3M_CHANNELS} * S3M_ROWS * CELL));
    w->mh = static_cast<s3m_header*>(ml_calloc(c, lc, 1, sizeof(s3m_header)));
    std::memset(lc->poslookup, 255, sizeof lc->poslookup);
    return w->s3mbuf != nullptr && w->mh != nullptr;
}

// Frees what the record points to, not the record itself.
void S3M_Cleanup(mldn_struct*, ml_load_context* lc) {
    auto* w = ml_work<s3m_work>(lc);
    if (w == nullptr) return;
    std::free(w->s3mbuf);
    std::free(w->paraptr);
    std::free(w->mh);
}

int S3M_Load(mldn_struct* c, ml_load_context* lc, int extra_orders) {
    auto* w = ml_work<s3m_work>(lc);
    read_header(c, lc);
    if (ml_eof(c, lc)) {
        lc->error = mlerr_header;
        return 0;
    }

    lc->module.song_name = DupStr(c, lc, w->mh->songname, 28, 0);
    lc->module.pattern_count = w->mh->patnum;
    lc->module.restart_position = 0;
    lc->module.instrument_count = lc->module.sample_count = w->mh->insnum;
    lc->module.initial_speed = w->mh->initspeed;
    lc->module.initial_tempo = w->mh->inittempo;
    lc->module.initial_volume = static_cast<uint8_t>(w->mh->globalvol << 1);
    // The master volume: the mixing level in the low seven bits (0 when the
    // file gives none; the tracker takes no less than 16), the stereo switch
    // in bit 7. Mixing in mono, the tracker plays 8/11 as loud.
    int master = w->mh->mastervol & 0x7F;
    if (master == 0)
        master = MIX_VOLUME_PC;
    else if (master < 16)
        master = 16;
    lc->module.mix_volume = static_cast<uint16_t>(master);
    if (!(w->mh->mastervol & 0x80)) {
        // Integer division after the lower limit was applied: a level of 48 becomes 384 / 11 = 34,
        // and a level of 5 is first raised to 16 and then becomes 11.
        lc->module.mix_volume = static_cast<uint16_t>(master * 8 / 11);
        lc->module.flags |= modf_mono;
    }
    lc->module.flags |= modf_keep_zero_effects;
    if (w->mh->tracker == 0x1300 || (w->mh->flags & 64)) lc->module.flags |= modf_s3m_slides;

    // The orders and both pointer tables follow the header: a count that
    // the file cannot hold is a broken header, not a reason to allocate.
    long tables = long{w->mh->ordnum} + 2L * (long{w->mh->insnum} + w->mh->patnum);
    // An order takes one byte and a pointer two: 20 orders, 10 samples and 5 patterns need 20 + 2
    // * 15 = 50 bytes.
    if (tables > ml_bytes_left(c, lc, static_cast<uint64_t>(tables))) {
        lc->error = mlerr_header;
        return 0;
    }
    if (!AllocPositions(c, lc, w->mh->ordnum)) return 0;
    lc->origpositions = static_cast<uint16_t*>(ml_calloc(c, lc, w->mh->ordnum, sizeof(uint16_t)));
    if (lc->origpositions == nullptr) return 0;
    for (int t = 0; t < w->mh->ordnum; t++) {
        uint16_t order = ml_read_u8(c, lc);
        // An order naming a pattern that does not exist becomes 255, the end mark. With 5
        // patterns, 7 turns into 255, while the marks 254 and 255 pass unchanged.
        if (order >= w->mh->patnum && order < 254) order = 255;
        lc->origpositions[t] = order;
    }
    if (ml_eof(c, lc)) {
        lc->error = mlerr_header;
        return 0;
    }
    lc->poslookupcnt = static_cast<uint8_t>(w->mh->ordnum);
    // Needs the cleaned order list complete, so it comes after the loop and its end-of-file test.
    S3MIT_CreateOrders(c, lc, extra_orders);

    const int pointers = w->mh->insnum + w->mh->patnum;
    w->paraptr = static_cast<uint16_t*>(ml_calloc(c, lc, pointers, sizeof(uint16_t)));
    if (w->paraptr == nullptr) return 0;
    ml_read_le_u16s(c, lc, w->paraptr, pointers);
    uint8_t pan[S3M_CHANNELS] = {};
    // The panning table directly follows the pointers, so it has to be read before the first seek
    // to a sample header.
    if (w->mh->pantable == 252) ml_read_u8s(c, lc, pan, S3M_CHANNELS);
    if (ml_eof(c, lc)) {
        lc->error = mlerr_header;
        return 0;
    }

    if (!AllocSamples(c, lc)) return 0;
    for (int t = 0; t < lc->module.sample_count; t++) {
        ml_reading(lc, mlpart_sample_info, t, lc->module.sample_count);
        s3m_sample_header s{};
        // Shifting by 4 turns a paragraph into a byte offset: 0x0123 is 0x1230.
        ml_seek(c, lc, long{w->paraptr[t]} << 4, SEEK_SET);
        read_sample_header(c, lc, s);
        if (ml_eof(c, lc)) {
            lc->error = mlerr_sample_info;
            return 0;
        }
        uni_sample& q = lc->module.samples[t];
        q.sample_name = DupStr(c, lc, s.sampname, 28, 0);
        q.speed = s.c2spd;
        q.length = s.length;
        // Both loop points are held within the sample: a start of 900 in a sample of length 500
        // becomes 500.
        q.loop_start = s.loopbeg < s.length ? s.loopbeg : s.length;
        q.loop_end = s.loopend < s.length ? s.loopend : s.length;
        q.volume = s.volume;
        // The data's paragraph has 24 bits, split into a high byte and a low word: 1 and 0x0234
        // give 0x10234, hence offset 0x102340.
        q.seek_position = ((uint32_t{s.memsegh} << 16) + s.memsegl) << 4;
        if (s.flags & 1) q.flags |= smpf_loop;
        if (s.flags & 4) q.flags |= smpf_16bit;
        if (w->mh->fileformat == 1) q.flags |= smpf_signed;
        // An entry without its signature is emptied but keeps its place, so the instrument numbers
        // in the patterns still match.
        if (std::memcmp(s.scrs, "SCRS", 4) != 0) q.length = 0;
    }

    // Which channels the patterns use, then their module numbers.
    lc->module.channel_count = 0;
    // Must precede the scan, which only ever writes zeros: a channel it never meets has to be 255
    // already.
    std::memset(w->remap, 255, sizeof w->remap);
    for (int t = 0; t < lc->module.pattern_count; t++) {
        ml_reading(lc, mlpart_pattern, t, lc->module.pattern_count);
        // The two bytes stepped over are the packed length, which is not used: both passes stop
        // after 64 row ends instead.
        ml_seek(c, lc, (long{w->paraptr[w->mh->insnum + t]} << 4) + 2, SEEK_SET);
        if (S3M_GetNumChannels(c, lc)) return 0;
    }
    // File channels 0, 2 and 5 in use become 0, 1 and 2. Each slot is tested once before it is
    // written, so the number 0 given to the first is not mistaken for a mark.
    for (int t = 0; t < S3M_CHANNELS; t++)
        if (w->remap[t] == 0) w->remap[t] = lc->module.channel_count++;

    // Settings 0 to 7 are placed left and 8 to 31 right, stored under the module's channel number.
    for (int t = 0; t < S3M_CHANNELS; t++)
        if (w->mh->channels[t] < 32 && w->remap[t] != 255)
            lc->module.channel_panning[w->remap[t]] = w->mh->channels[t] < 8 ? 0x20 : 0xd0;
    // Entries with bit 5 set override those defaults, the low nibble giving the position: 0x2C
    // becomes 0xC0. Other entries leave the default alone.
    if (w->mh->pantable == 252)
        for (int t = 0; t < S3M_CHANNELS; t++)
            if ((pan[t] & 0x20) && w->mh->channels[t] < 32 && w->remap[t] != 255)
                lc->module.channel_panning[w->remap[t]] = static_cast<uint16_t>((pan[t] & 0xf) << 4);

    lc->module.type_name = kind_name(c, lc, w->mh->tracker);

    // Every track of every pattern must be numbered in 16 bits.
    if (long{lc->module.pattern_count} * lc->module.channel_count > 0xFFFF) {
        // For example, 2048 patterns of 32 channels make 65536 tracks, one more than fits.
        lc->error = mlerr_pattern;
        return 0;
    }
    lc->module.track_count = static_cast<uint16_t>(lc->module.pattern_count * lc->module.channel_count);
    if (!AllocTracks(c, lc) || !AllocPatterns(c, lc)) return 0;

    // Runs on across patterns, so channel u of pattern t is track t * channel_count + u: with 8
    // channels, channel 2 of pattern 3 is track 26.
    int track = 0;
    for (int t = 0; t < lc->module.pattern_count; t++) {
        ml_reading(lc, mlpart_pattern, t, lc->module.pattern_count);
        ml_seek(c, lc, (long{w->paraptr[w->mh->insnum + t]} << 4) + 2, SEEK_SET);
        if (!S3M_ReadPattern(c, lc)) return 0;
        for (int u = 0; u < lc->module.channel_count; u++, track++) {
            lc->module.tracks[track] = S3M_ConvertTrack(c, lc, w->s3mbuf + size_t{S3M_ROWS} * CELL * u);
            if (lc->module.tracks[track] == nullptr) return 0;
        }
    }
    return 1;
}

char* S3M_LoadTitle(mldn_struct* c, ml_load_context* lc) {
    // Zeroed so that a file shorter than 28 bytes yields a title padded with zeros; one with
    // nothing to read yields null.
    char s[28] = {};
    ml_seek(c, lc, 0, SEEK_SET);
    if (ml_read_block(c, lc, s, 28) <= 0) return nullptr;
    return DupStr(c, lc, s, 28, 0);
}

}  // namespace

const module_loader load_s3m = {
    "S3M", "S3M (Scream Tracker 3)", S3M_Init, S3M_Test, S3M_Load, S3M_Cleanup, S3M_LoadTitle,
};
