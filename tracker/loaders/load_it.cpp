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

#include "tracker/loaders/load_it_macros.h"
#include "tracker/mloader.h"

namespace {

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
    uint16_t cwt;  // created with
    uint16_t cmwt;  // compatible with
    uint16_t flags;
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
    uint8_t samptable[2 * IT_NOTES];
    // old layout
    uint8_t volflg, volbeg, volend, volsusbeg, volsusend, dnc;
    uint8_t oldvoltick[IT_NODES], oldvolval[IT_NODES];
    // new layout
    it_envelope vol, pan, pit;
};

it_header* mh = nullptr;
uint32_t* paraptr = nullptr;  // instruments, samples, patterns
uint8_t* itpat = nullptr;     // one pattern: rows x channel_count cells
size_t itpat_size = 0;
uint8_t* mask = nullptr;  // last mask byte per channel
uint8_t* last = nullptr;  // last cell values per channel
uint8_t remap[IT_CHANNELS];
int numtrk = 0;
int old_effect = 0;

const char* const IT_Version[] = {
    "ImpulseTracker  .  ",
    "Compressed ImpulseTracker  .  ",
    "ImpulseTracker 2.14p3",
    "Compressed ImpulseTracker 2.14p3",
    "ImpulseTracker 2.14p4",
    "Compressed ImpulseTracker 2.14p4",
};

const uint8_t portatable[10] = {0x00, 0x01, 0x04, 0x08, 0x10, 0x20, 0x40, 0x60, 0x80, 0xff};

bool ended(mldn_struct* c) { return ml_eof(c, modreader) != 0; }

// ------------------------------------------------------------- patterns

// Marks the channels of one packed pattern; 0, or 1 with the error code set.
int IT_GetNumChannels(mldn_struct* c, uint16_t patrows) {
    int row = 0;
    do {
        uint8_t flag = ml_read_u8(c, modreader);
        if (ended(c)) {
            ML_errno = mlerr_pattern;
            return 1;
        }
        if (flag == 0) {
            row++;
            continue;
        }
        int ch = (flag - 1) & 63;
        remap[ch] = 0;
        if (flag & 128) mask[ch] = ml_read_u8(c, modreader);
        if (mask[ch] & 1) ml_read_u8(c, modreader);
        if (mask[ch] & 2) ml_read_u8(c, modreader);
        if (mask[ch] & 4) ml_read_u8(c, modreader);
        if (mask[ch] & 8) {
            ml_read_u8(c, modreader);
            ml_read_u8(c, modreader);
        }
    } while (row < patrows);
    return 0;
}

// One channel of the pattern in itpat (every channel_count-th cell from
// `cells`) as a UNI track; none with the error code set for a bad cell.
uint8_t* IT_ConvertTrack(mldn_struct* c, const uint8_t* cells, uint16_t numrows) {
    UniReset(c);
    const size_t stride = size_t{of.channel_count} * CELL;
    for (uint16_t t = 0; t < numrows; t++, cells += stride) {
        uint8_t note = cells[0], ins = cells[1], volpan = cells[2];

        if (note != 255) {
            if (note == 253) {
                UniWriteByte(c, op_key_off);
            } else if (note == 254) {
                // Note cut; the cell's volume does not apply.
                UniPTEffect(c, 0xc, 255);
                volpan = 255;
            } else {
                UniNote(c, note);
            }
        }

        if (ins != 255) {
            if (ins >= 1 && ins <= 99) {
                UniInstrument(c, static_cast<uint8_t>(ins - 1));
            } else if (ins == 253) {
                UniWriteByte(c, op_key_off);
            } else {
                ML_errno = mlerr_pattern;
                return nullptr;
            }
        }

        if (volpan <= 64)
            UniVolEffect(c, vol_volume, volpan);
        else if (volpan <= 74)
            UniVolEffect(c, vol_volslide, static_cast<uint8_t>(0x0f + ((volpan - 65) << 4)));
        else if (volpan <= 84)
            UniVolEffect(c, vol_volslide, static_cast<uint8_t>(0xf0 + (volpan - 75)));
        else if (volpan <= 94)
            UniVolEffect(c, vol_volslide, static_cast<uint8_t>((volpan - 85) << 4));
        else if (volpan <= 104)
            UniVolEffect(c, vol_volslide, static_cast<uint8_t>(volpan - 95));
        else if (volpan <= 114)
            UniVolEffect(c, vol_pitch_slide_down, static_cast<uint8_t>(volpan - 105));
        else if (volpan <= 124)
            UniVolEffect(c, vol_pitch_slide_up, static_cast<uint8_t>(volpan - 115));
        else if (volpan <= 127) {
            ML_errno = mlerr_pattern;
            return nullptr;
        } else if (volpan <= 192)
            UniVolEffect(c, vol_panning, static_cast<uint8_t>(volpan == 192 ? 255 : (volpan - 128) << 2));
        else if (volpan <= 202)
            UniVolEffect(c, vol_porta, portatable[volpan - 193]);
        else if (volpan <= 212)
            UniVolEffect(c, vol_vibrato, static_cast<uint8_t>(volpan - 203));
        else if (volpan != 239 && volpan != 255) {
            ML_errno = mlerr_pattern;
            return nullptr;
        }

        S3MIT_ProcessCmd(c, cells[3], cells[4], static_cast<uint8_t>(2 | old_effect));
        UniNewline(c);
    }
    return UniDup(c);
}

// Decodes one packed pattern of `patrows` rows and stores its tracks.
int IT_ReadPattern(mldn_struct* c, uint16_t patrows) {
    const size_t stride = size_t{of.channel_count} * CELL;
    std::memset(itpat, 255, itpat_size);
    uint8_t* row_cells = itpat;
    int row = 0;
    do {
        uint8_t flag = ml_read_u8(c, modreader);
        if (ended(c)) {
            ML_errno = mlerr_pattern;
            return 0;
        }
        if (flag == 0) {
            row_cells += stride;
            row++;
            continue;
        }
        uint8_t ch = remap[(flag - 1) & 63];
        // The rows past the declared count are never stored; a pattern
        // of no rows has no cells at all.
        if (ch == 255 || row >= patrows) {
            // Read and dropped without touching what the channel remembers.
            uint8_t m = (flag & 128) ? ml_read_u8(c, modreader) : (ch != 255 ? mask[ch] : 0);
            int skip = (m & 1) + ((m >> 1) & 1) + ((m >> 2) & 1) + ((m & 8) ? 2 : 0);
            for (int i = 0; i < skip; i++) ml_read_u8(c, modreader);
            continue;
        }
        uint8_t* n = row_cells + size_t{ch} * CELL;
        uint8_t* l = last + size_t{ch} * CELL;
        if (flag & 128) mask[ch] = ml_read_u8(c, modreader);
        if (mask[ch] & 1) {
            l[0] = n[0] = ml_read_u8(c, modreader);
            if (n[0] == 255) l[0] = n[0] = 253;  // note off
        }
        if (mask[ch] & 2) l[1] = n[1] = ml_read_u8(c, modreader);
        if (mask[ch] & 4) l[2] = n[2] = ml_read_u8(c, modreader);
        if (mask[ch] & 8) {
            l[3] = n[3] = ml_read_u8(c, modreader);
            l[4] = n[4] = ml_read_u8(c, modreader);
        }
        if (mask[ch] & 16) n[0] = l[0];
        if (mask[ch] & 32) n[1] = l[1];
        if (mask[ch] & 64) n[2] = l[2];
        if (mask[ch] & 128) {
            n[3] = l[3];
            n[4] = l[4];
        }
    } while (row < patrows);

    for (int blah = 0; blah < of.channel_count; blah++) {
        if ((of.tracks[numtrk++] = IT_ConvertTrack(c, itpat + static_cast<size_t>(blah) * CELL, patrows)) == nullptr) {
            if (ML_errno == mlerr_none) ML_errno = mlerr_pattern;
            return 0;
        }
    }
    return 1;
}

int store_empty_pattern(mldn_struct* c) {
    for (int u = 0; u < of.channel_count; u++) {
        UniReset(c);
        for (int k = 0; k < 64; k++) UniNewline(c);
        if ((of.tracks[numtrk++] = UniDup(c)) == nullptr) return 0;
    }
    return 1;
}

// Seeks to a pattern and reads its row count; 0 for a bad one.
int start_pattern(mldn_struct* c, uint32_t offset, uint16_t* rows) {
    ml_seek(c, modreader, static_cast<long>(offset), SEEK_SET);
    ml_read_le_u16(c, modreader);  // packed length
    *rows = ml_read_le_u16(c, modreader);
    if (*rows > IT_MAX_ROWS || ended(c)) {
        ML_errno = mlerr_pattern;
        return 0;
    }
    ml_seek(c, modreader, 4, SEEK_CUR);
    return 1;
}

int load_patterns(mldn_struct* c) {
    const uint32_t* patptr = paraptr + mh->insnum + mh->smpnum;

    // Which channels the patterns use, numbered in file order.
    std::memset(remap, 255, sizeof remap);
    for (int t = 0; t < mh->patnum; t++) {
        if (patptr[t] == 0) continue;
        uint16_t rows;
        if (!start_pattern(c, patptr[t], &rows) || IT_GetNumChannels(c, rows)) return 0;
    }
    of.channel_count = 0;
    for (int t = 0; t < IT_CHANNELS; t++)
        if (remap[t] == 0) remap[t] = of.channel_count++;

    if (long{of.pattern_count} * of.channel_count > 0xFFFF) {
        ML_errno = mlerr_pattern;
        return 0;
    }
    of.track_count = static_cast<uint16_t>(of.pattern_count * of.channel_count);
    if (of.voice_count != 0 && of.voice_count < of.channel_count) of.voice_count = of.channel_count;
    if (!AllocPatterns(c) || !AllocTracks(c)) return 0;

    // Room for the longest pattern on every channel the module has.
    itpat_size = size_t{IT_MAX_ROWS} * of.channel_count * CELL;
    std::free(itpat);
    itpat = static_cast<uint8_t*>(ml_malloc(c, itpat_size));
    if (itpat == nullptr) return 0;

    for (int t = 0; t < of.pattern_count; t++) {
        if (patptr[t] == 0) {
            of.pattern_rows[t] = 64;
            if (!store_empty_pattern(c)) return 0;
            continue;
        }
        uint16_t rows;
        if (!start_pattern(c, patptr[t], &rows)) return 0;
        of.pattern_rows[t] = rows;
        if (!IT_ReadPattern(c, rows)) return 0;
    }
    return 1;
}

// ----------------------------------------------------------- header parts

void read_header(mldn_struct* c) {
    ml_read_le_u32(c, modreader);  // "IMPM"
    ml_read_block(c, mh->songname, 26, modreader);
    ml_read_u8s(c, mh->blank01, 2, modreader);
    mh->ordnum = ml_read_le_u16(c, modreader);
    mh->insnum = ml_read_le_u16(c, modreader);
    mh->smpnum = ml_read_le_u16(c, modreader);
    mh->patnum = ml_read_le_u16(c, modreader);
    mh->cwt = ml_read_le_u16(c, modreader);
    mh->cmwt = ml_read_le_u16(c, modreader);
    mh->flags = ml_read_le_u16(c, modreader);
    mh->special = ml_read_le_u16(c, modreader);
    mh->globvol = ml_read_u8(c, modreader);
    mh->mixvol = ml_read_u8(c, modreader);
    mh->initspeed = ml_read_u8(c, modreader);
    mh->inittempo = ml_read_u8(c, modreader);
    mh->pansep = ml_read_u8(c, modreader);
    mh->zerobyte = ml_read_u8(c, modreader);
    mh->msglength = ml_read_le_u16(c, modreader);
    mh->msgoffset = ml_read_le_u32(c, modreader);
    ml_read_u8s(c, mh->blank02, 4, modreader);
    ml_read_u8s(c, mh->pantable, IT_CHANNELS, modreader);
    ml_read_u8s(c, mh->voltable, IT_CHANNELS, modreader);
}

char* kind_name(mldn_struct* c) {
    const uint16_t cwt = mh->cwt;
    const int compressed = mh->cmwt >= 0x214 ? 1 : 0;
    int which;
    if (cwt >= 0x217 && cwt <= 0x219)
        which = 4 + compressed;
    else if (cwt > 0x214)
        which = 2 + compressed;
    else
        which = compressed;
    const char* text = IT_Version[which];
    const size_t length = std::strlen(text);
    auto* name = static_cast<char*>(ml_malloc(c, length + 1));
    if (name != nullptr) std::memcpy(name, text, length + 1);
    if (name != nullptr && which < 2) {
        int at = compressed ? 26 : 15;
        name[at] = static_cast<char>('0' + (cwt >> 8));
        name[at + 2] = static_cast<char>('0' + ((cwt >> 4) & 0xf));
        name[at + 3] = static_cast<char>('0' + (cwt & 0xf));
    }
    return name;
}

void read_sample_header(mldn_struct* c, it_sample_header& s) {
    ml_read_block(c, s.filename, 12, modreader);
    s.zerobyte = ml_read_u8(c, modreader);
    s.globvol = ml_read_u8(c, modreader);
    s.flag = ml_read_u8(c, modreader);
    s.volume = ml_read_u8(c, modreader);
    ml_read_block(c, s.sampname, 26, modreader);
    s.convert = ml_read_u8(c, modreader);
    s.panning = ml_read_u8(c, modreader);
    s.length = ml_read_le_u32(c, modreader);
    s.loopbeg = ml_read_le_u32(c, modreader);
    s.loopend = ml_read_le_u32(c, modreader);
    s.c5spd = ml_read_le_u32(c, modreader);
    s.susbegin = ml_read_le_u32(c, modreader);
    s.susend = ml_read_le_u32(c, modreader);
    s.sampoffset = ml_read_le_u32(c, modreader);
    s.vibspeed = ml_read_u8(c, modreader);
    s.vibdepth = ml_read_u8(c, modreader);
    s.vibrate = ml_read_u8(c, modreader);
    s.vibwave = ml_read_u8(c, modreader);
}

uint8_t it_panning(uint8_t pan) {
    uint8_t p = pan & 0x7f;
    return p == 64 ? 255 : static_cast<uint8_t>(p << 2);
}

int load_samples(mldn_struct* c) {
    const uint32_t* smpptr = paraptr + mh->insnum;
    for (int t = 0; t < mh->smpnum; t++) {
        it_sample_header s{};
        ml_seek(c, modreader, static_cast<long>(smpptr[t]) + 4, SEEK_SET);
        read_sample_header(c, s);
        if (!(s.flag & 0x50)) s.loopbeg = s.loopend = 0;
        if (ended(c) || s.c5spd > 0x7ffff || s.length > 0xfffffff || s.loopbeg > 0xfffffff ||
            s.loopend > 0xfffffff) {
            ML_errno = mlerr_sample_info;
            return 0;
        }
        uni_sample& q = of.samples[t];
        q.sample_name = DupStr(c, s.sampname, 26, 0);
        q.speed = s.c5spd / 2;
        q.panning = it_panning(s.panning);
        q.length = s.length;
        q.loop_start = s.loopbeg;
        q.loop_end = s.loopend;
        q.volume = s.volume;
        q.global_volume = s.globvol;
        q.seek_position = s.sampoffset;
        if (s.vibrate) {
            q.vibrato_flags |= 1;
            q.vibrato_type = s.vibwave;
            q.vibrato_sweep = static_cast<uint8_t>(s.vibrate << 1);
            q.vibrato_depth = s.vibdepth;
            q.vibrato_rate = s.vibspeed;
        }
        if (s.panning & 128) q.flags |= smpf_own_pan;
        if (s.flag & 2) q.flags |= smpf_16bit;
        if ((s.flag & 8) && mh->cwt >= 0x214) q.flags |= smpf_it_packed;
        if (s.flag & 16) q.flags |= smpf_loop;
        if (s.flag & 64) q.flags |= smpf_bidi;
        if (mh->cwt >= 0x200) {
            if (s.convert & 1) q.flags |= smpf_signed;
            if (s.convert & 4) q.flags |= smpf_delta;
        }
        if (of.flags & modf_linear) q.speed = static_cast<uint32_t>(speed_to_finetune(c, s.c5spd, t));
    }
    return 1;
}

void read_envelope(mldn_struct* c, it_envelope& e) {
    e.flags = ml_read_u8(c, modreader);
    e.points = ml_read_u8(c, modreader);
    e.loop_begin = ml_read_u8(c, modreader);
    e.loop_end = ml_read_u8(c, modreader);
    e.sustain_begin = ml_read_u8(c, modreader);
    e.sustain_end = ml_read_u8(c, modreader);
    for (int l = 0; l < IT_NODES; l++) {
        e.value[l] = ml_read_s8(c, modreader);
        e.tick[l] = ml_read_le_u16(c, modreader);
    }
    ml_read_u8(c, modreader);
}

void read_instrument_header(mldn_struct* c, it_instrument_header& ih) {
    const bool old = mh->cwt < 0x200;
    char dos_name[13];  // and its zero byte
    ml_read_block(c, dos_name, 13, modreader);
    if (old) {
        ih.volflg = ml_read_u8(c, modreader);
        ih.volbeg = ml_read_u8(c, modreader);
        ih.volend = ml_read_u8(c, modreader);
        ih.volsusbeg = ml_read_u8(c, modreader);
        ih.volsusend = ml_read_u8(c, modreader);
        ml_read_le_u16(c, modreader);
        ih.fadeout = ml_read_le_u16(c, modreader);
        ih.nna = ml_read_u8(c, modreader);
        ih.dnc = ml_read_u8(c, modreader);
    } else {
        ih.nna = ml_read_u8(c, modreader);
        ih.dct = ml_read_u8(c, modreader);
        ih.dca = ml_read_u8(c, modreader);
        ih.fadeout = ml_read_le_u16(c, modreader);
        ih.pps = ml_read_s8(c, modreader);
        ih.ppc = ml_read_u8(c, modreader);
        ih.globvol = ml_read_u8(c, modreader);
        ih.dfp = ml_read_u8(c, modreader);
        ih.rvolvar = ml_read_u8(c, modreader);
        ih.rpanvar = ml_read_u8(c, modreader);
    }
    ml_read_le_u16(c, modreader);  // tracker version
    ml_read_u8(c, modreader);    // sample count
    ml_read_u8(c, modreader);
    ml_read_block(c, ih.name, 26, modreader);
    uint8_t reserved[6];
    ml_read_u8s(c, reserved, 6, modreader);
    ml_read_u8s(c, ih.samptable, 2 * IT_NOTES, modreader);
    if (old) {
        uint8_t table[200];
        ml_read_u8s(c, table, 200, modreader);
        for (int l = 0; l < IT_NODES; l++) {
            ih.oldvoltick[l] = ml_read_u8(c, modreader);
            ih.oldvolval[l] = ml_read_u8(c, modreader);
        }
    } else {
        read_envelope(c, ih.vol);
        read_envelope(c, ih.pan);
        read_envelope(c, ih.pit);
    }
}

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
        d.points[u].pos = static_cast<int16_t>(e.tick[u]);
        d.points[u].val = static_cast<int16_t>(value(e.value[u]));
    }
    if (d.point_count < 2) d.flags &= static_cast<uint8_t>(~envf_on);
}

uint8_t linear_note(int note, int sample) {
    int n = note + noteindex[sample];
    return static_cast<uint8_t>(n < 0 ? 0 : n > 255 ? 255 : n);
}

int load_instruments(mldn_struct* c) {
    if (!AllocInstruments(c)) return 0;
    of.flags |= modf_nna | modf_instruments;
    const bool old = mh->cwt < 0x200;
    for (int t = 0; t < mh->insnum; t++) {
        it_instrument_header ih{};
        ml_seek(c, modreader, static_cast<long>(paraptr[t]) + 4, SEEK_SET);
        read_instrument_header(c, ih);
        if (ended(c)) {
            ML_errno = mlerr_sample_info;
            return 0;
        }
        uni_instrument& d = of.instruments[t];
        d.volume_envelope.flags |= envf_volume_end;
        d.instrument_name = DupStr(c, ih.name, 26, 0);
        d.nna_type = ih.nna;
        if (old) {
            d.fadeout = static_cast<uint16_t>(ih.fadeout << 6);
            if (ih.dnc) {
                d.dct = dct_note;
                d.dca = dca_cut;
            }
            set_envelope_flags(d.volume_envelope, ih.volflg);
            d.volume_envelope.loop_begin = ih.volbeg;
            d.volume_envelope.loop_end = ih.volend;
            d.volume_envelope.sustain_begin = ih.volsusbeg;
            d.volume_envelope.sustain_end = ih.volsusend;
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
            if (!(ih.dfp & 0x80)) d.flags |= instf_own_pan;
            if (!(ih.pps & 0x80)) {
                d.pitch_pan_separation = static_cast<uint8_t>(ih.pps << 2);
                d.pitch_pan_center = ih.ppc;
                d.flags |= instf_pitch_pan;
            }
            d.global_volume = ih.globvol >> 1;
            d.fadeout = static_cast<uint16_t>(ih.fadeout << 5);
            d.dct = ih.dct;
            d.dca = ih.dca;
            if (mh->cwt >= 0x204) {
                d.random_volume = ih.rvolvar;
                d.random_panning = ih.rpanvar;
            }
            copy_envelope(d.volume_envelope, ih.vol, [](int8_t v) { return static_cast<uint8_t>(v) << 2; });
            copy_envelope(d.panning_envelope, ih.pan, [](int8_t v) { return v == 32 ? 255 : (v + 32) * 4; });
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
            d.sample_number[u] = smp ? static_cast<uint16_t>(smp - 1) : 0xffff;
            if (d.sample_number[u] >= of.sample_count)
                d.sample_note[u] = 255;
            else if (of.flags & modf_linear)
                d.sample_note[u] = linear_note(d.sample_note[u], d.sample_number[u]);
        }
    }
    return 1;
}

// ----------------------------------------------------------------- loader

int IT_Test(mldn_struct* c) {
    char id[4];
    if (ml_read_block(c, id, 4, modreader) != 4) return 0;
    return std::memcmp(id, "IMPM", 4) == 0;
}

int IT_Init(mldn_struct* c) {
    if ((mh = static_cast<it_header*>(ml_calloc(c, 1, sizeof(it_header)))) == nullptr) return 0;
    std::memset(poslookup, 255, sizeof poslookup);
    if ((mask = static_cast<uint8_t*>(ml_calloc(c, IT_CHANNELS, 1))) == nullptr) return 0;
    if ((last = static_cast<uint8_t*>(ml_calloc(c, IT_CHANNELS, CELL))) == nullptr) return 0;
    return 1;
}

void IT_Cleanup(mldn_struct* c) {
    FreeLinear(c);
    std::free(mh);
    std::free(itpat);
    std::free(mask);
    std::free(last);
    std::free(paraptr);
    std::free(origpositions);
    mh = nullptr;
    itpat = nullptr;
    itpat_size = 0;
    mask = nullptr;
    last = nullptr;
    paraptr = nullptr;
    origpositions = nullptr;
}

int IT_Load(mldn_struct* c, int extra_orders) {
    numtrk = 0;
    // The filter tables of an earlier module must not give this one's Zxx
    // commands a meaning its file does not.
    filters = 0;
    activemacro = 0;
    std::memset(filtermacros, 0, sizeof filtermacros);
    std::memset(filtersettings, 0, sizeof filtersettings);

    read_header(c);
    if (ended(c)) {
        ML_errno = mlerr_header;
        return 0;
    }

    of.song_name = DupStr(c, mh->songname, 26, 0);
    of.restart_position = 0;
    of.pattern_count = mh->patnum;
    of.instrument_count = mh->insnum;
    of.sample_count = mh->smpnum;
    of.initial_speed = mh->initspeed;
    of.initial_tempo = mh->inittempo;
    of.initial_volume = mh->globvol;
    // The mix volume (0..128) is the mixing level; 0 is a file that gives none.
    of.mix_volume = mh->mixvol != 0 ? std::min<uint16_t>(mh->mixvol, 128) : MIX_VOLUME_PC;
    of.flags |= modf_bg_slides | modf_keep_zero_effects;
    if (!(mh->flags & 1)) of.flags |= modf_mono;
    if (mh->songname[25]) of.voice_count = static_cast<uint8_t>(mh->songname[25] + 1);
    of.type_name = kind_name(c);

    if (mh->flags & 8) of.flags |= modf_xm_periods | modf_linear;
    old_effect = (mh->cwt >= 0x106 && (mh->flags & 16)) ? 1 : 0;

    for (int t = 0; t < IT_CHANNELS; t++) {
        uint8_t pan = mh->pantable[t] & 0x7f;
        if (pan <= 63)
            of.channel_panning[t] = static_cast<uint16_t>(pan << 2);
        else if (pan == 64)
            of.channel_panning[t] = 255;
        else if (pan == 100)
            of.channel_panning[t] = PAN_SURROUND;
        else if (pan == 127)
            of.channel_panning[t] = 128;
        else {
            ML_errno = mlerr_header;
            return 0;
        }
        of.channel_volume[t] = mh->voltable[t];
    }

    // The order list and the three offset tables follow the header: counts
    // the file cannot hold are a broken header.
    long tables = long{mh->ordnum} + 4L * (long{mh->insnum} + mh->smpnum + mh->patnum);
    if (tables > ml_bytes_left(c, modreader)) {
        ML_errno = mlerr_header;
        return 0;
    }
    if (!AllocPositions(c, mh->ordnum)) return 0;
    if ((origpositions = static_cast<uint16_t*>(ml_calloc(c, mh->ordnum, sizeof(uint16_t)))) == nullptr) return 0;
    for (int t = 0; t < mh->ordnum; t++) {
        origpositions[t] = ml_read_u8(c, modreader);
        if (origpositions[t] > mh->patnum && origpositions[t] < 254) origpositions[t] = 255;
    }
    if (ended(c)) {
        ML_errno = mlerr_header;
        return 0;
    }
    poslookupcnt = static_cast<uint8_t>(mh->ordnum);
    S3MIT_CreateOrders(c, extra_orders);

    const int offsets = mh->insnum + mh->smpnum + mh->patnum;
    if ((paraptr = static_cast<uint32_t*>(ml_calloc(c, offsets, sizeof(uint32_t)))) == nullptr) return 0;
    ml_read_le_u32s(c, paraptr, offsets, modreader);
    if (ended(c)) {
        ML_errno = mlerr_header;
        return 0;
    }

    if (mh->cmwt >= 0x216) {
        if (mh->special & 8) {
            // The edit history lies before the configuration only when the
            // file says it has one.
            IT_LoadMidiConfiguration(c, modreader, (mh->special & 2) != 0);
            if (ended(c)) {
                ML_errno = mlerr_header;
                return 0;
            }
        } else {
            IT_LoadMidiConfiguration(c, nullptr);
        }
        filters = 1;
    }

    if ((mh->special & 1) && mh->cwt >= 0x104 && mh->msglength) {
        ml_seek(c, modreader, static_cast<long>(mh->msgoffset), SEEK_SET);
        if (!ReadComment(c, mh->msglength)) return 0;
    }

    if (!(mh->flags & 4)) of.instrument_count = of.sample_count;

    if (!AllocSamples(c)) return 0;
    if (!AllocLinear(c)) return 0;
    if (!load_samples(c)) return 0;

    if (mh->flags & 4) {
        if (!load_instruments(c)) return 0;
    } else if (of.flags & modf_linear) {
        if (!AllocInstruments(c)) return 0;
        of.flags |= modf_instruments;
        for (int t = 0; t < of.instrument_count; t++) {
            uni_instrument& d = of.instruments[t];
            for (int u = 0; u < IT_NOTES; u++)
                d.sample_note[u] = d.sample_number[u] >= of.sample_count
                                       ? 255
                                       : linear_note(d.sample_note[u], d.sample_number[u]);
        }
    }

    return load_patterns(c);
}

char* IT_LoadTitle(mldn_struct* c) {
    char s[26] = {};
    ml_seek(c, modreader, 4, SEEK_SET);
    if (ml_read_block(c, s, 26, modreader) <= 0) return nullptr;
    return DupStr(c, s, 26, 0);
}

}  // namespace

module_loader load_it = {
    nullptr, "IT", "IT (Impulse Tracker)", IT_Init, IT_Test, IT_Load, IT_Cleanup, IT_LoadTitle,
};
