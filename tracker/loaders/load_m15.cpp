// 15-instrument MOD (Soundtracker and Ultimate Soundtracker): 15 samples,
// 4 channels and no signature, so the test is a set of sanity checks and
// heuristics, and it runs after every other format's. The same heuristics
// tell Ultimate Soundtracker files (loop starts in bytes, other effect
// meanings) from later Soundtracker files.
#include <cstdlib>
#include <cstring>

#include "tracker/loaders/mod_common.h"
#include "tracker/mloader.h"

namespace {

constexpr int M15_SAMPLES = 15;
constexpr int M15_ORDERS = 128;

// Holds the header field by field, not as a raw image of the file: songname has one byte more than
// the 20 stored, so that LoadModuleHeader can terminate it.
struct m15_header {
    char songname[21];
    mod_sample_header samples[M15_SAMPLES];
    uint8_t songlength;
    uint8_t magic1;  // restart byte
    uint8_t positions[M15_ORDERS];
};

// What one load of this format works on (the context's loader record).
struct m15_work {
    // Both buffers belong to this record and are freed in M15_Cleanup; patbuf holds one pattern at
    // a time and stays null until M15_LoadPatterns runs.
    m15_header* mh;
    uint8_t* patbuf;
    bool ust_loader;
};

// File kinds that the checks below would let through.
const char* const signatures[] = {"CAKEWALK", "SZDD"};
// Must match signatures entry by entry, since M15_Kind compares just this many leading bytes of
// the song name.
const int siglen[] = {8, 4};

// True when no character before the first zero is below `low` and everything after that zero is
// zero too. Characters are compared as signed, so with `low` 32 bytes from 0x80 up fail as well,
// while -128 lets every value through.
bool clean_text(const char* s, int n, int low) {
    bool zero_seen = false;
    for (int i = 0; i < n; i++) {
        signed char ch = static_cast<signed char>(s[i]);
        if (zero_seen) {
            if (ch != 0) return false;
        } else if (ch == 0) {
            zero_seen = true;
        } else if (ch < low) {
            return false;
        }
    }
    return true;
}

// Fills *h from the stream's current position and returns 0 at the first implausible field,
// leaving the rest unread. M15_Kind adds stricter tests; M15_Load relies on these alone.
int LoadModuleHeader(mldn_struct* c, ml_load_context* lc, m15_header* h) {
    ml_read_block(c, lc, h->songname, 20);
    h->songname[20] = '\0';
    if (!clean_text(h->songname, 20, 32)) return 0;
    for (mod_sample_header& s : h->samples) {
        mod_read_sample_header(c, lc, s);
        // Sample names of real files carry disk numbers and other bytes
        // below the printable range, so only their zero tail is checked.
        if (!clean_text(s.samplename, 20, -128)) return 0;
        if (s.finetune > 15) return 0;
    }
    h->songlength = ml_read_u8(c, lc);
    h->magic1 = ml_read_u8(c, lc);
    if (h->songlength == 0 || h->songlength > 128) return 0;
    // A restart byte passes if it is 0x78 to 0x7F, 0x6A, or no greater than the song length.
    if ((h->magic1 & 0xF8) != 0x78 && h->magic1 != 0x6A && h->magic1 > h->songlength) return 0;
    ml_read_u8s(c, lc, h->positions, M15_ORDERS);
    // Entries past the song length are checked too, because M15_Load counts patterns over the
    // whole table.
    for (uint8_t p : h->positions)
        if (p > 63) return 0;
    return !ml_eof(c, lc);
}

// 1 Ultimate Soundtracker, 2 Soundtracker, 0 undecided.
int CheckPatternType(mldn_struct* c, ml_load_context* lc, int pattern_count) {
    // A pattern is 64 rows of 4 cells, hence 256 cells of 4 bytes. The first cell that decides
    // ends the scan: effect byte 1 with parameter 0x37 gives 1, with 0x02 gives 2, and with 0x10
    // leaves the question open.
    for (long t = 0; t < long{pattern_count} * 256; t++) {
        ml_read_u8(c, lc);
        ml_read_u8(c, lc);
        uint8_t e = ml_read_u8(c, lc);
        uint8_t p = ml_read_u8(c, lc);
        switch (e) {
            case 1:
                if (p > 0x1F) return 1;
                if (p < 3) return 2;
                break;
            case 2:
                if (p > 0x1F) return 1;
                return 2;
            case 3:
                if (p != 0) return 2;
                break;
            default: return 2;
        }
    }
    return 0;
}

// 1 when the stream holds a 15-instrument module, with *ust telling whether
// it is an Ultimate Soundtracker file; else 0.
int M15_Kind(mldn_struct* c, ml_load_context* lc, bool* ust) {
    m15_header h{};
    *ust = false;
    if (!LoadModuleHeader(c, lc, &h)) return 0;
    for (int t = 0; t < 2; t++)
        if (std::memcmp(h.songname, signatures[t], static_cast<size_t>(siglen[t])) == 0) return 0;
    // Together with the header's own test, this leaves a restart byte equal to the song length, or
    // one of the special values when it is not below that length.
    if (h.magic1 > 127 || h.songlength > h.magic1) return 0;
    for (const mod_sample_header& s : h.samples) {
        if (s.finetune != 0 || s.volume > 64) return 0;
        const char* n = s.samplename;
        if (n[0] == 's' || n[0] == 'S') {
            if (std::memcmp(n, "st-", 3) != 0 && std::memcmp(n, "ST-", 3) != 0) *ust = true;
        } else if (n[0] < '0' || n[0] > '9') {
            *ust = true;
        }
        // Comes after the name test so that a large sample overrules the guess from its own name.
        // The flag carries over between samples, so a later one can still change it.
        if (s.length > 4999 || s.reppos > 9999) *ust = false;
        if (s.length > 32768) return 0;
        // A loop that is wrong in words but right in bytes.
        uint32_t loop_end = uint32_t{s.reppos} + s.replen;
        // With length 1000, start 900 and loop length 200, the sum 1100 exceeds 1000 words but
        // stays under 2000 bytes. That settles the matter, so the remaining samples and the
        // patterns are not examined.
        if (loop_end > s.length && loop_end < 2u * s.length) {
            *ust = true;
            return 1;
        }
    }
    int maxpattern = 0;
    for (int t = 0; t < h.songlength; t++)
        if (h.positions[t] > maxpattern) maxpattern = h.positions[t];
    // The stream now stands just after the header, where the patterns begin. An undecided scan
    // keeps the guess made from the samples.
    switch (CheckPatternType(c, lc, maxpattern + 1)) {
        case 1: *ust = true; break;
        case 2: *ust = false; break;
        default: break;
    }
    return 1;
}

// Needs no loader record, as M15_Kind works on a header of its own; the Soundtracker variant is
// dropped here and found again by M15_Init.
int M15_Test(mldn_struct* c, ml_load_context* lc) {
    bool ust = false;
    return M15_Kind(c, lc, &ust);
}

int M15_Init(mldn_struct* c, ml_load_context* lc) {
    auto* w = ml_new_work<m15_work>(c, lc);
    if (w == nullptr) return 0;
    // What the test found decides how the samples' loops are read.
    ml_seek(c, lc, 0, SEEK_SET);
    M15_Kind(c, lc, &w->ust_loader);
    w->mh = static_cast<m15_header*>(ml_calloc(c, lc, 1, sizeof(m15_header)));
    return w->mh != nullptr;
}

// Also copes with a load that stopped early: the record may be missing, and either buffer may
// still be null.
void M15_Cleanup(mldn_struct*, ml_load_context* lc) {
    auto* w = ml_work<m15_work>(lc);
    if (w == nullptr) return;
    std::free(w->mh);
    std::free(w->patbuf);
}

void M15_ConvertNote(mldn_struct* c, ml_load_context* lc, const uint8_t* cell) {
    auto* w = ml_work<m15_work>(lc);
    // The period has 12 bits: bytes 0x01 and 0xAC give 0x1AC, or 428.
    uint16_t period = static_cast<uint16_t>((cell[0] & 0x0F) << 8 | cell[1]);
    uint8_t instrument = cell[2] >> 4;
    uint8_t effect = cell[2] & 0x0F;
    uint8_t param = cell[3];
    int note = mod_period_to_note(period);

    if (instrument != 0) {
        // The instrument comes from four bits, so it is 1 to 15 here and the index stays within
        // the 15 samples.
        const mod_sample_header& s = w->mh->samples[instrument - 1];
        if (s.length == 0) {
            UniPTEffect(c, lc, 0xC, 0);
            // Drops the cell's own volume command, which would otherwise follow the zero volume
            // just written and undo it.
            if (effect == 0xC) effect = param = 0;
        } else if (note == 0 && effect == 0 && param == 0) {
            // An instrument number alone only restores the sample's volume, without selecting the
            // instrument.
            UniPTEffect(c, lc, 0xC, s.volume & 0x7F);
        } else {
            UniInstrument(c, lc, static_cast<uint8_t>(instrument - 1));
        }
    }
    if (note != 0) UniNote(c, lc, static_cast<uint8_t>(note + 23));

    if (effect == 0xC || effect == 0xD || effect == 0xA) mod_fix_effect(effect, param);
    if (w->ust_loader) {
        switch (effect) {
            case 0:
            case 3: break;
            // Effect 1 is an arpeggio in these files, so 1 with 0x37 is passed on as ProTracker's
            // effect 0 with 0x37.
            case 1: UniPTEffect(c, lc, 0, param); break;
            case 2:
                if (param & 0x0F) UniPTEffect(c, lc, 1, param & 0x0F);
                if (param >> 2) UniPTEffect(c, lc, 2, static_cast<uint8_t>(param >> 2));
                break;
            default: UniPTEffect(c, lc, effect, param); break;
        }
    } else {
        // With a zero parameter these become effect 0 with parameter 0, which does nothing.
        if (effect >= 1 && effect <= 3 && param == 0) effect = 0;
        UniPTEffect(c, lc, effect, param);
    }
}

// `cells` points at one channel's cell in the first row; the four channels are interleaved, so the
// same channel's next row is 16 bytes on. Returns null if UniDup fails.
uint8_t* M15_ConvertTrack(mldn_struct* c, ml_load_context* lc, const uint8_t* cells) {
    UniReset(c, lc);
    for (int row = 0; row < 64; row++) {
        M15_ConvertNote(c, lc, cells);
        UniNewline(c, lc);
        cells += 16;
    }
    return UniDup(c, lc);
}

// Needs the pattern and track counts set and the sample headers read, since M15_ConvertNote looks
// up lengths and volumes. Tracks are stored pattern by pattern: channel 3 of pattern 2 is track
// 11.
int M15_LoadPatterns(mldn_struct* c, ml_load_context* lc) {
    auto* w = ml_work<m15_work>(lc);
    if (!AllocPatterns(c, lc) || !AllocTracks(c, lc)) return 0;
    std::free(w->patbuf);
    w->patbuf = static_cast<uint8_t*>(ml_calloc(c, lc, 256, 4));
    if (w->patbuf == nullptr) return 0;
    int track = 0;
    for (int p = 0; p < lc->module.pattern_count; p++) {
        ml_reading(lc, mlpart_pattern, p, lc->module.pattern_count);
        for (int b = 0; b < 1024; b++) w->patbuf[b] = ml_read_u8(c, lc);
        // Checked before conversion, so a pattern cut short by the end of the file fails the load.
        if (ml_eof(c, lc)) {
            lc->error = mlerr_pattern;
            return 0;
        }
        for (int ch = 0; ch < 4; ch++, track++) {
            lc->module.tracks[track] = M15_ConvertTrack(c, lc, w->patbuf + ch * 4);
            if (lc->module.tracks[track] == nullptr) return 0;
        }
    }
    return 1;
}

// Expects the stream at the start of the module and M15_Init to have run, as the header is read
// again into the record.
int M15_Load(mldn_struct* c, ml_load_context* lc, int extra_orders) {
    auto* w = ml_work<m15_work>(lc);
    if (!LoadModuleHeader(c, lc, w->mh)) {
        lc->error = mlerr_header;
        return 0;
    }
    const char* kind = w->ust_loader ? "Ultimate Soundtracker" : "Soundtracker";
    lc->module.type_name = DupStr(c, lc, kind, static_cast<uint16_t>(std::strlen(kind)), 1);
    lc->module.initial_speed = 6;
    lc->module.initial_tempo = 125;
    lc->module.flags |= modf_amiga_clock;
    lc->module.channel_count = 4;
    lc->module.mix_volume = MIX_VOLUME_AMIGA;
    lc->module.song_name = DupStr(c, lc, w->mh->songname, 21, 1);
    lc->module.position_count = w->mh->songlength;
    lc->module.restart_position = 0;
    int maxpattern = 0;
    for (int t = 0; t < w->mh->songlength; t++)
        if (w->mh->positions[t] > maxpattern) maxpattern = w->mh->positions[t];
    // Patterns named only past the song length still count. With extra_orders the song also
    // extends to the last non-zero entry: length 20 with a 7 at index 25 gives 26 positions.
    for (int t = w->mh->songlength; t < M15_ORDERS; t++) {
        if (w->mh->positions[t] > maxpattern) maxpattern = w->mh->positions[t];
        if (extra_orders && w->mh->positions[t] != 0) lc->module.position_count = static_cast<uint16_t>(t + 1);
    }
    lc->module.pattern_count = static_cast<uint16_t>(maxpattern + 1);
    lc->module.track_count = static_cast<uint16_t>(lc->module.pattern_count * 4);

    if (!AllocPositions(c, lc, lc->module.position_count)) return 0;
    for (int t = 0; t < lc->module.position_count; t++) lc->module.positions[t] = w->mh->positions[t];

    lc->module.instrument_count = lc->module.sample_count = M15_SAMPLES;
    if (!AllocSamples(c, lc)) return 0;
    for (int i = 0; i < M15_SAMPLES; i++) {
        const mod_sample_header& h = w->mh->samples[i];
        uni_sample& s = lc->module.samples[i];
        s.sample_name = DupStr(c, lc, h.samplename, 23, 1);
        s.speed = finetune_rate(h.finetune);
        s.volume = h.volume;
        // Only the start differs in unit; lengths are in words for both kinds. Start 100 and loop
        // length 50 give 100 to 200 for Ultimate Soundtracker, 200 to 300 otherwise.
        s.loop_start = w->ust_loader ? h.reppos : 2u * h.reppos;
        s.loop_end = s.loop_start + 2u * h.replen;
        s.length = 2u * h.length;
        s.flags = smpf_signed;
        if (w->ust_loader) s.flags |= smpf_ust_loop;
        // A loop length of two words or less means the sample does not loop.
        if (h.replen > 2) s.flags |= smpf_loop;
        if (s.loop_end > s.length) s.loop_end = s.length;
    }
    if (!M15_LoadPatterns(c, lc)) return 0;
    return 1;
}

// Works without a loader record. The zeroed buffer keeps a short read terminated; null is returned
// if nothing could be read.
char* M15_LoadTitle(mldn_struct* c, ml_load_context* lc) {
    char s[21] = {};
    ml_seek(c, lc, 0, SEEK_SET);
    if (ml_read_block(c, lc, s, 20) <= 0) return nullptr;
    s[20] = '\0';
    return DupStr(c, lc, s, 21, 1);
}

}  // namespace

const module_loader load_m15 = {
    "15-instrument module", "MOD (15 instruments)", M15_Init, M15_Test, M15_Load, M15_Cleanup, M15_LoadTitle,
};
