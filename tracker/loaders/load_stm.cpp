// Scream Tracker 2 modules (and the two converters that write the same
// layout): a 48-byte header with the tracker id at offset 20, 31 instrument
// records, a 128-byte order list, four-channel patterns of 64 rows, and
// signed 8-bit sample data aligned to 16 bytes.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "tracker/loaders/stm_common.h"
#include "tracker/mloader.h"

namespace {

constexpr int STM_SAMPLES = 31;
constexpr int STM_ORDERS = 128;
constexpr int STM_CELLS = 64 * 4;

struct stm_sample {
    char filename[12];
    uint16_t length;
    uint16_t loopbeg;
    uint16_t loopend;
    uint8_t volume;
    uint16_t c2spd;
};

struct stm_header {
    char songname[20];
    char trackername[8];
    uint8_t unused;
    uint8_t filetype;
    uint8_t ver_major;
    uint8_t ver_minor;
    uint8_t inittempo;
    uint8_t numpat;
    uint8_t globalvol;
    stm_sample sample[STM_SAMPLES];
    uint8_t patorder[STM_ORDERS];
};

struct stm_cell {
    uint8_t note, insvol, volcmd, cmdinf;
};

// What one load of this format works on (the context's loader record).
struct stm_work {
    stm_header* mh;
    stm_cell* stmbuf;
};

// Scream Tracker 2.21 and later read both nibbles of a tempo byte; files of
// earlier versions play at the speed of its high nibble alone.
bool st2_tempo_bytes(const stm_header* h) { return h->ver_major > 2 || (h->ver_major == 2 && h->ver_minor >= 21); }

int STM_Test(mldn_struct* c, ml_load_context* lc) {
    uint8_t str[44];
    ml_seek(c, lc, 20, SEEK_SET);
    if (ml_read_block(c, lc, str, 44) != 44) return 0;
    // File type 2 is a module; "SCRM" at 60 marks the STX form.
    if (str[9] != 2) return 0;
    if (std::memcmp(str + 40, "SCRM", 4) == 0) return 0;
    return stm_kind(reinterpret_cast<const char*>(str)) != nullptr;
}

int STM_Init(mldn_struct* c, ml_load_context* lc) {
    auto* w = ml_new_work<stm_work>(c, lc);
    if (w == nullptr) return 0;
    w->mh = static_cast<stm_header*>(ml_calloc(c, lc, 1, sizeof(stm_header)));
    w->stmbuf = static_cast<stm_cell*>(ml_calloc(c, lc, STM_CELLS, sizeof(stm_cell)));
    return w->mh != nullptr && w->stmbuf != nullptr;
}

void STM_Cleanup(mldn_struct*, ml_load_context* lc) {
    auto* w = ml_work<stm_work>(lc);
    if (w == nullptr) return;
    std::free(w->mh);
    std::free(w->stmbuf);
}

void STM_ConvertNote(mldn_struct* c, ml_load_context* lc, const stm_cell* n) {
    auto* w = ml_work<stm_work>(lc);
    uint8_t note = n->note;
    uint8_t ins = n->insvol >> 3;
    uint8_t vol = static_cast<uint8_t>((n->insvol & 7) + ((n->volcmd & 0x70) >> 1));
    uint8_t cmd = n->volcmd & 15;
    uint8_t inf = n->cmdinf;

    if (ins > 0 && ins < 32) UniInstrument(c, lc, static_cast<uint8_t>(ins - 1));

    bool cut = false;
    if (note == 254 || note == 252) {
        UniPTEffect(c, lc, 0xC, 0);
        cut = true;
    } else if (note < 251) {
        UniNote(c, lc, static_cast<uint8_t>((note >> 4) * 12 + (note & 0xF) + 24));
    }
    // Bit 7 of the volume byte marks 64 and above, among them 65 for "no
    // volume".
    if (!(n->volcmd & 0x80) && !cut) UniPTEffect(c, lc, 0xC, vol);

    stm_command(c, lc, cmd, inf, st2_tempo_bytes(w->mh));
}

uint8_t* STM_ConvertTrack(mldn_struct* c, ml_load_context* lc, const stm_cell* n) {
    UniReset(c, lc);
    for (int t = 0; t < 64; t++) {
        STM_ConvertNote(c, lc, n);
        UniNewline(c, lc);
        n += 4;
    }
    return UniDup(c, lc);
}

int STM_LoadPatterns(mldn_struct* c, ml_load_context* lc) {
    auto* w = ml_work<stm_work>(lc);
    if (!AllocPatterns(c, lc) || !AllocTracks(c, lc)) return 0;
    int tracks = 0;
    for (int t = 0; t < lc->module.pattern_count; t++) {
        ml_reading(lc, mlpart_pattern, t, lc->module.pattern_count);
        for (int s = 0; s < STM_CELLS; s++) {
            w->stmbuf[s].note = ml_read_u8(c, lc);
            w->stmbuf[s].insvol = ml_read_u8(c, lc);
            w->stmbuf[s].volcmd = ml_read_u8(c, lc);
            w->stmbuf[s].cmdinf = ml_read_u8(c, lc);
        }
        if (ml_eof(c, lc)) {
            lc->error = mlerr_pattern;
            return 0;
        }
        for (int s = 0; s < 4; s++) {
            lc->module.tracks[tracks] = STM_ConvertTrack(c, lc, w->stmbuf + s);
            if (lc->module.tracks[tracks++] == nullptr) return 0;
        }
    }
    return 1;
}

int STM_Load(mldn_struct* c, ml_load_context* lc, int) {
    auto* w = ml_work<stm_work>(lc);
    ml_read_block(c, lc, w->mh->songname, 20);
    ml_read_block(c, lc, w->mh->trackername, 8);
    w->mh->unused = ml_read_u8(c, lc);
    w->mh->filetype = ml_read_u8(c, lc);
    w->mh->ver_major = ml_read_u8(c, lc);
    w->mh->ver_minor = ml_read_u8(c, lc);
    w->mh->inittempo = ml_read_u8(c, lc);
    if (w->mh->inittempo == 0) {
        lc->error = mlerr_unknown_format;
        return 0;
    }
    w->mh->numpat = ml_read_u8(c, lc);
    w->mh->globalvol = ml_read_u8(c, lc);
    uint8_t reserved[13];
    ml_read_u8s(c, lc, reserved, 13);

    for (stm_sample& s : w->mh->sample) {
        ml_read_block(c, lc, s.filename, 12);
        ml_read_u8(c, lc);    // reserved
        ml_read_u8(c, lc);    // instrument disk
        ml_read_le_u16(c, lc);  // reserved
        s.length = ml_read_le_u16(c, lc);
        s.loopbeg = ml_read_le_u16(c, lc);
        s.loopend = ml_read_le_u16(c, lc);
        s.volume = ml_read_u8(c, lc);
        ml_read_u8(c, lc);  // reserved
        s.c2spd = ml_read_le_u16(c, lc);
        ml_read_le_u32(c, lc);  // reserved
        ml_read_le_u16(c, lc);  // paragraph
    }
    ml_read_u8s(c, lc, w->mh->patorder, STM_ORDERS);
    if (ml_eof(c, lc)) {
        lc->error = mlerr_header;
        return 0;
    }

    const char* kind = stm_kind(w->mh->trackername);
    if (kind == nullptr) kind = "";
    lc->module.type_name = DupStr(c, lc, kind, static_cast<uint16_t>(std::strlen(kind)), 1);
    lc->module.song_name = DupStr(c, lc, w->mh->songname, 20, 1);
    lc->module.pattern_count = w->mh->numpat;
    lc->module.initial_tempo = st2_tempo_bytes(w->mh) ? st2_tempo(w->mh->inittempo) : 125;
    lc->module.flags |= modf_s3m_slides;
    lc->module.channel_count = 4;
    lc->module.initial_speed = w->mh->inittempo >> 4;
    // The global volume, 0..64; 0 is a file that gives none.
    if (w->mh->globalvol != 0) lc->module.initial_volume = static_cast<uint8_t>(std::min<int>(w->mh->globalvol, 64) << 1);
    lc->module.restart_position = 0;

    if (!AllocPositions(c, lc, STM_ORDERS)) return 0;
    // The list ends at 99 or at a pattern that does not exist; such a
    // pattern gets one more position, which plays pattern 0.
    int t = 0;
    bool ended = false;
    while (t < STM_ORDERS) {
        uint8_t order = w->mh->patorder[t];
        if (order == 99 || order >= w->mh->numpat) {
            lc->module.position_count = static_cast<uint16_t>(order == 99 ? t : t + 1);
            ended = true;
            break;
        }
        lc->module.positions[t] = order;
        t++;
    }
    if (!ended) lc->module.position_count = STM_ORDERS;

    lc->module.instrument_count = lc->module.sample_count = STM_SAMPLES;
    lc->module.track_count = static_cast<uint16_t>(lc->module.pattern_count * 4);
    if (!AllocSamples(c, lc) || !STM_LoadPatterns(c, lc)) return 0;

    uint32_t where = (static_cast<uint32_t>(ml_tell(c, lc)) + 15) & ~15u;
    for (int i = 0; i < STM_SAMPLES; i++) {
        const stm_sample& h = w->mh->sample[i];
        uni_sample& q = lc->module.samples[i];
        q.sample_name = DupStr(c, lc, h.filename, 12, 1);
        // The C2 rate is the rate of the middle C (C-2 in the tracker's own
        // octaves), which the whole periods below then round as in S3M files.
        q.speed = h.c2spd;
        q.volume = h.volume;
        q.length = h.length == 1 ? 0 : h.length;
        q.loop_start = h.loopbeg;
        q.loop_end = h.loopend;
        q.seek_position = where;
        where = (where + q.length + 15) & ~15u;
        q.flags = smpf_signed;
        if (q.loop_start >= q.length) q.loop_start = q.loop_end = 0;
        if (q.loop_end != 0 && q.loop_end != 0xFFFF && q.loop_end != q.loop_start) q.flags |= smpf_loop;
        if (q.loop_end > q.length) q.loop_end = q.length;
    }
    return 1;
}

char* STM_LoadTitle(mldn_struct* c, ml_load_context* lc) {
    char s[20];
    ml_seek(c, lc, 0, SEEK_SET);
    if (ml_read_block(c, lc, s, 20) <= 0) return nullptr;
    return DupStr(c, lc, s, 20, 1);
}

}  // namespace

const module_loader load_stm = {
    "STM", "STM (Scream Tracker)", STM_Init, STM_Test, STM_Load, STM_Cleanup, STM_LoadTitle,
};
