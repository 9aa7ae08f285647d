// Composer 669 ("if") and Extended 669 ("JN") modules: 8 channels, a
// 497-byte header with the song message, the order, tempo and break lists
// and the sample headers; then 1536-byte patterns of 64 rows and the
// unsigned 8-bit sample data.
#include <cstdlib>
#include <cstring>
#include <string>

#include "tracker/mloader.h"

namespace {

constexpr int S69_SAMPLES = 64;
constexpr int S69_PATTERNS = 128;
constexpr int S69_LIST = 128;
// 64 rows of 8 channels with 3 bytes for each cell, which gives 1536 bytes.
constexpr int S69_PATTERN_BYTES = 64 * 8 * 3;
constexpr int S69_MESSAGE_LINE = 36;

struct s69_header {
    char marker[2];
    char message[108];
    uint8_t nos;
    uint8_t nop;
    uint8_t looporder;
    uint8_t orders[S69_LIST];
    uint8_t tempos[S69_LIST];
    uint8_t breaks[S69_LIST];
};

// The file packs these fields into 25 bytes, but the compiler may pad the struct before the 32-bit
// members, so S69_Load reads it field by field and not as one block.
struct s69_sample_header {
    char filename[13];
    int32_t length;
    int32_t loopbeg;
    int32_t loopend;
};

// What one load of this format works on (the context's loader record).
struct s69_work {
    s69_header* mh;
    uint8_t* s69pat;
};

const char* const S69_Version[] = {"Composer 669", "Extended 669"};

// The list checks the test and the load share.
bool lists_valid(const s69_header& h) {
    // A looporder with its top bit set is refused, so the accepted values are 0 to 127, the valid
    // indexes of the order list.
    if (h.nos > S69_SAMPLES || h.nop > S69_PATTERNS || (h.looporder & 0x80)) return false;
    // All 128 entries are checked, including those beyond the patterns and orders in use. An order
    // is below 128 or is the end mark 0xFF, a tempo is 1 to 32, and a break is the index of a
    // pattern's last row, 0 to 63.
    for (int i = 0; i < S69_LIST; i++) {
        if ((h.orders[i] & 0x80) && h.orders[i] != 0xFF) return false;
        if (h.tempos[i] == 0 || h.tempos[i] > 32) return false;
        if (h.breaks[i] > 63) return false;
    }
    return true;
}

bool read_header(mldn_struct* c, ml_load_context* lc, s69_header& h) {
    if (ml_read_block(c, lc, h.marker, 2) != 2) return false;
    // The lengths of the message and of the three count bytes are not checked here, because data
    // that ends inside them leaves the list reads below short.
    ml_read_block(c, lc, h.message, 108);
    h.nos = ml_read_u8(c, lc);
    h.nop = ml_read_u8(c, lc);
    h.looporder = ml_read_u8(c, lc);
    if (ml_read_block(c, lc, h.orders, S69_LIST) != S69_LIST) return false;
    if (ml_read_block(c, lc, h.tempos, S69_LIST) != S69_LIST) return false;
    if (ml_read_block(c, lc, h.breaks, S69_LIST) != S69_LIST) return false;
    return true;
}

bool marker_valid(const s69_header& h) {
    return std::memcmp(h.marker, "if", 2) == 0 || std::memcmp(h.marker, "JN", 2) == 0;
}

int S69_Test(mldn_struct* c, ml_load_context* lc) {
    s69_header h{};
    if (ml_read_block(c, lc, h.marker, 2) != 2 || !marker_valid(h)) return 0;
    // read_header takes the marker again, so the position goes back to the start once the two-byte
    // check has sorted out other formats.
    ml_seek(c, lc, 0, SEEK_SET);
    if (!read_header(c, lc, h)) return 0;
    return lists_valid(h);
}

int S69_Init(mldn_struct* c, ml_load_context* lc) {
    auto* w = ml_new_work<s69_work>(c, lc);
    if (w == nullptr) return 0;
    w->s69pat = static_cast<uint8_t*>(ml_malloc(c, lc, S69_PATTERN_BYTES));
    if (w->s69pat == nullptr) return 0;
    w->mh = static_cast<s69_header*>(ml_calloc(c, lc, 1, sizeof(s69_header)));
    return w->mh != nullptr;
}

// Releases the two buffers that hang from the work record; the record itself is not freed here.
void S69_Cleanup(mldn_struct*, ml_load_context* lc) {
    auto* w = ml_work<s69_work>(lc);
    if (w == nullptr) return;
    std::free(w->s69pat);
    std::free(w->mh);
}

// The effect memory: a slide or vibrato goes on in the following rows of
// the channel that carry no command, until the next note.
struct effect_memory {
    uint8_t command = 0xFF;
    uint8_t parameter = 0;
};

// Writes one 3-byte cell into the current track. The first byte holds the note in its upper six
// bits and the top two bits of the instrument; the second holds the instrument's low four bits and
// the volume. With a = 0x32 and b = 0x5A the instrument is 37, the note is 12 + 24 = 36 and the
// volume is 10 * 4 = 40.
void convert_cell(mldn_struct* c, ml_load_context* lc, const uint8_t* cell, effect_memory& mem) {
    uint8_t a = cell[0], b = cell[1], cmd = cell[2];
    if (a <= 0xFD) {
        UniInstrument(c, lc, static_cast<uint8_t>(((a & 3) << 4) | (b >> 4)));
        UniNote(c, lc, static_cast<uint8_t>((a >> 2) + 24));
        // Cleared before the command byte is looked at, so a slide from the previous note cannot
        // run on into this one, while a command in this same cell can still start a new one.
        mem = effect_memory{};
    }
    // A first byte of 0xFE changes only the volume, and 0xFF leaves note, instrument and volume
    // alone. The four volume bits reach 60 at most.
    if (a <= 0xFE) UniPTEffect(c, lc, 0xC, static_cast<uint8_t>((b & 0x0F) << 2));

    uint8_t command, parameter;
    if (cmd != 0xFF) {
        command = cmd;
        parameter = cmd & 0x0F;
    } else if (mem.command != 0xFF) {
        command = mem.command;
        parameter = mem.parameter;
    } else {
        return;
    }
    // Commands that clear this flag act on their own row and leave the memory untouched. After
    // 0x05, 0x32 and 0xFF in three successive rows, the third row therefore takes up the slide
    // 0x05 again.
    bool remember = true;
    switch (command >> 4) {
        case 0: UniPTEffect(c, lc, 1, parameter); break;
        case 1: UniPTEffect(c, lc, 2, parameter); break;
        case 2: UniPTEffect(c, lc, 3, parameter); break;
        case 3:
            // 0xF0 and above is the fine form of the S3M slide, which moves the pitch once in a
            // row and not on every tick: 0x32 becomes 0xF2.
            UniEffect(c, lc, op_s3m_porta_up, static_cast<uint8_t>(0xF0 + parameter));
            remember = false;
            break;
        case 4: UniPTEffect(c, lc, 4, parameter); break;
        case 5:
            if (parameter != 0) UniPTEffect(c, lc, 0xF, parameter);
            remember = false;
            break;
        default: remember = false; break;
    }
    if (remember) {
        mem.command = command;
        mem.parameter = parameter;
    }
}

// Converts the patterns into one track for each channel. The pattern and track counts and the
// header lists must be set before, since the allocations and loops here depend on them.
int S69_LoadPatterns(mldn_struct* c, ml_load_context* lc) {
    auto* w = ml_work<s69_work>(lc);
    if (!AllocPatterns(c, lc) || !AllocTracks(c, lc)) return 0;
    int track = 0;
    for (int p = 0; p < lc->module.pattern_count; p++) {
        ml_reading(lc, mlpart_pattern, p, lc->module.pattern_count);
        // The break is the index of the last row played, so a break of 31 makes a pattern of 32
        // rows.
        lc->module.pattern_rows[p] = static_cast<uint16_t>(w->mh->breaks[p] + 1);
        // The full 1536 bytes are read even when the break ends the pattern early; otherwise the
        // next pattern would start at the wrong place.
        for (int i = 0; i < S69_PATTERN_BYTES; i++) w->s69pat[i] = ml_read_u8(c, lc);
        if (ml_eof(c, lc)) {
            lc->error = mlerr_pattern;
            return 0;
        }
        for (int ch = 0; ch < 8; ch++, track++) {
            UniReset(c, lc);
            // The pattern's speed, with the tempo every 669 player uses.
            UniPTEffect(c, lc, 0xF, 78);
            UniPTEffect(c, lc, 0xF, w->mh->tempos[p]);
            // A fresh memory for each track keeps a slide from going on into another channel or
            // pattern.
            effect_memory mem;
            for (int row = 0; row <= w->mh->breaks[p]; row++) {
                // Cells are stored row by row: row 2 of channel 3 starts at byte (2 * 8 + 3) * 3 =
                // 57.
                convert_cell(c, lc, w->s69pat + (row * 8 + ch) * 3, mem);
                UniNewline(c, lc);
            }
            lc->module.tracks[track] = UniDup(c, lc);
            if (lc->module.tracks[track] == nullptr) return 0;
        }
    }
    return 1;
}

// The message line without its trailing blanks.
std::string message_line(const char* line) {
    // A line that fills all 36 characters has no terminator, so the search must stop at the line's
    // width.
    size_t n = strnlen(line, S69_MESSAGE_LINE);
    while (n > 0 && line[n - 1] == ' ') n--;
    return std::string(line, n);
}

int S69_Load(mldn_struct* c, ml_load_context* lc, int) {
    auto* w = ml_work<s69_work>(lc);
    // The header is read afresh into the work record, because the one S69_Test checked was a local
    // variable. The checks must pass before the counts and lists are used as sizes and indexes
    // below.
    if (!read_header(c, lc, *w->mh) || !marker_valid(*w->mh) || !lists_valid(*w->mh)) {
        lc->error = mlerr_unknown_format;
        return 0;
    }

    lc->module.initial_speed = 4;
    lc->module.initial_tempo = 78;
    lc->module.song_name = DupStr(c, lc, w->mh->message, S69_MESSAGE_LINE, 1);
    const char* kind = S69_Version[std::memcmp(w->mh->marker, "JN", 2) == 0 ? 1 : 0];
    lc->module.type_name = DupStr(c, lc, kind, static_cast<uint16_t>(std::strlen(kind)), 1);
    lc->module.channel_count = 8;
    lc->module.pattern_count = w->mh->nop;
    lc->module.track_count = static_cast<uint16_t>(lc->module.pattern_count * 8);
    lc->module.instrument_count = lc->module.sample_count = w->mh->nos;
    lc->module.flags = modf_xm_periods | modf_linear;

    std::string lines[3];
    for (int i = 0; i < 3; i++) lines[i] = message_line(w->mh->message + i * S69_MESSAGE_LINE);
    // A message of three blank lines leaves the comment unset. Otherwise all three lines are kept,
    // each closed by a carriage return, so an empty line in the middle keeps its place.
    if (!lines[0].empty() || !lines[1].empty() || !lines[2].empty()) {
        std::string text = lines[0] + "\r" + lines[1] + "\r" + lines[2] + "\r";
        // Without memory for it the module goes on without a comment.
        lc->module.comment = static_cast<char*>(ml_malloc(c, lc, text.size() + 1));
        if (lc->module.comment != nullptr) std::memcpy(lc->module.comment, text.c_str(), text.size() + 1);
    }

    if (!AllocPositions(c, lc, S69_LIST)) return 0;
    // The song ends at the first order that names no stored pattern.
    int t = 0;
    // The end mark 0xFF also stops this loop, as the pattern count is at most 128.
    while (t < S69_LIST && w->mh->orders[t] < lc->module.pattern_count) {
        lc->module.positions[t] = w->mh->orders[t];
        t++;
    }
    lc->module.position_count = static_cast<uint16_t>(t);
    // A loop order at or beyond the end of the song falls back to the first position: with 20
    // positions, 25 becomes 0.
    lc->module.restart_position = w->mh->looporder < lc->module.position_count ? w->mh->looporder : 0;

    if (!AllocSamples(c, lc)) return 0;
    for (int i = 0; i < lc->module.sample_count; i++) {
        ml_reading(lc, mlpart_sample_info, i, lc->module.sample_count);
        s69_sample_header s{};
        ml_read_block(c, lc, s.filename, 13);
        s.length = ml_read_le_s32(c, lc);
        s.loopbeg = ml_read_le_s32(c, lc);
        s.loopend = ml_read_le_s32(c, lc);
        // One check after the last field is enough, because data running out in an earlier field
        // also shows here.
        if (ml_eof(c, lc)) {
            lc->error = mlerr_sample_info;
            return 0;
        }
        // An end of 0xFFFFF is taken as no loop; with a start of 0 the sample then gets no loop
        // flag.
        if (s.loopend == 0xFFFFF) s.loopend = 0;
        if (s.length < 0 || s.loopbeg < -1 || s.loopend < -1) {
            lc->error = mlerr_header;
            return 0;
        }
        uni_sample& d = lc->module.samples[i];
        d.sample_name = DupStr(c, lc, s.filename, 13, 1);
        d.seek_position = 0;
        // No finetune (128 is none on the linear scale): note 24 is C-4 and
        // plays the sample at 8363 Hz.
        d.speed = 128;
        d.length = static_cast<uint32_t>(s.length);
        d.loop_start = static_cast<uint32_t>(s.loopbeg);
        // The loop end is held within the sample: a length of 1000 with a loop end of 1200 gives
        // 1000.
        d.loop_end = static_cast<uint32_t>(s.loopend < s.length ? s.loopend : s.length);
        d.volume = 64;
        d.flags = s.loopbeg < s.loopend ? smpf_loop : 0;
    }
    // The patterns follow the sample headers in the file, so they can only be read now, from the
    // position the loop above left.
    return S69_LoadPatterns(c, lc);
}

char* S69_LoadTitle(mldn_struct* c, ml_load_context* lc) {
    char s[S69_MESSAGE_LINE] = {};
    // The title is the first message line, which begins right after the two marker bytes.
    ml_seek(c, lc, 2, SEEK_SET);
    if (ml_read_block(c, lc, s, S69_MESSAGE_LINE) <= 0) return nullptr;
    return DupStr(c, lc, s, S69_MESSAGE_LINE, 1);
}

}  // namespace

const module_loader load_669 = {
    "669", "669 (Composer 669, Unis 669)", S69_Init, S69_Test, S69_Load, S69_Cleanup, S69_LoadTitle,
};
