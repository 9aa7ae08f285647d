// UNI tracks: the loaders write every pattern channel as a byte string of
// row groups (header: length in the low five bits, repeats in the high
// three; then opcodes with their operands), folding runs of equal rows into
// one group; the player reads them back through a cursor.
#include <cstdlib>
#include <cstring>

#include "tracker/mloader.h"

const uint16_t unioperands[op_last] = {
    0,           // none
    1, 1,        // note, instrument
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // ProTracker 0..F
    1, 1, 1, 1, 1, 1, 1, 1, 1,  // S3M speed .. fine vibrato
    0,           // key off
    1,           // key fade
    2,           // volume column
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // XM vibrato .. extra-fine down
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // IT porta .. panbrello
    2,           // IT filter
    1,           // IT special
    2,           // ULT fine offset
    2,           // MED speed
    0, 0, 0,     // MED FF1..FF3
};

namespace {

constexpr uint16_t UNI_GROW = 128;
constexpr int MAX_GROUP = 31;

// Room for n more bytes with one to spare; grows the buffer once.
int UniExpand(ml_load_context* lc, int n) {
    uni_writer& w = lc->uni;
    if (w.buf == nullptr) return 0;
    if (w.pc + n < w.max) return 1;
    if (w.max > 0xFFFF - UNI_GROW) return 0;
    auto* grown = static_cast<uint8_t*>(std::realloc(w.buf, size_t{w.max} + UNI_GROW));
    if (grown == nullptr) {
        lc->error = mlerr_no_memory;
        return 0;
    }
    w.buf = grown;
    w.max = static_cast<uint16_t>(w.max + UNI_GROW);
    return w.pc + n < w.max;
}

int MyCmp(const uint8_t* a, const uint8_t* b, int n) { return n <= 0 || std::memcmp(a, b, static_cast<size_t>(n)) == 0; }

}  // namespace

int UniInit(mldn_struct*, ml_load_context* lc) {
    uni_writer& w = lc->uni;
    std::free(w.buf);
    w.max = UNI_GROW;
    w.buf = static_cast<uint8_t*>(std::malloc(w.max));
    if (w.buf == nullptr) {
        w.max = 0;
        lc->error = mlerr_no_memory;
        return 0;
    }
    w.pc = w.row = w.last = 0;
    return 1;
}

void UniCleanup(mldn_struct*, ml_load_context* lc) {
    uni_writer& w = lc->uni;
    std::free(w.buf);
    w.buf = nullptr;
    w.max = w.pc = w.row = w.last = 0;
}

void UniReset(mldn_struct*, ml_load_context* lc) {
    uni_writer& w = lc->uni;
    w.row = 0;
    w.pc = 1;
    w.last = 0;
    if (w.buf != nullptr) w.buf[0] = 0;
}

int UniWriteByte(mldn_struct*, ml_load_context* lc, uint8_t value) {
    uni_writer& w = lc->uni;
    if (!UniExpand(lc, 1)) return 0;
    w.buf[w.pc++] = value;
    return 1;
}

int UniWriteWord(mldn_struct*, ml_load_context* lc, uint16_t value) {
    uni_writer& w = lc->uni;
    if (!UniExpand(lc, 2)) return 0;
    w.buf[w.pc++] = static_cast<uint8_t>(value >> 8);
    w.buf[w.pc++] = static_cast<uint8_t>(value & 0xFF);
    return 1;
}

int UniNewline(mldn_struct*, ml_load_context* lc) {
    uni_writer& w = lc->uni;
    if (w.buf == nullptr) return 0;
    // A group's length has five bits: a row that would not fit is cut.
    if (w.pc - w.row > MAX_GROUP) w.pc = static_cast<uint16_t>(w.row + MAX_GROUP);
    int len = w.pc - w.row;
    int prev_repeat = w.buf[w.last] >> 5;
    int prev_len = w.buf[w.last] & 0x1F;
    if (prev_repeat < 7 && prev_len == len && MyCmp(&w.buf[w.last + 1], &w.buf[w.row + 1], len - 1)) {
        w.buf[w.last] = static_cast<uint8_t>(w.buf[w.last] + 0x20);
        w.pc = static_cast<uint16_t>(w.row + 1);
        return 1;
    }
    if (!UniExpand(lc, 1)) return 0;
    w.buf[w.row] = static_cast<uint8_t>(len);
    w.last = w.row;
    w.row = w.pc++;
    return 1;
}

uint8_t* UniDup(mldn_struct*, ml_load_context* lc) {
    uni_writer& w = lc->uni;
    if (w.buf == nullptr) return nullptr;
    w.buf[w.row] = 0;
    auto* d = static_cast<uint8_t*>(std::malloc(size_t{w.row} + 1));
    if (d == nullptr) {
        lc->error = mlerr_no_memory;
        return nullptr;
    }
    std::memcpy(d, w.buf, size_t{w.row} + 1);
    return d;
}

void UniEffect(mldn_struct* c, ml_load_context* lc, uint16_t opcode, uint16_t value) {
    if (opcode == op_none || opcode >= op_last) return;
    UniWriteByte(c, lc, static_cast<uint8_t>(opcode));
    // An opcode without operands takes none, so the row stays readable.
    if (unioperands[opcode] == 2)
        UniWriteWord(c, lc, value);
    else if (unioperands[opcode] == 1)
        UniWriteByte(c, lc, static_cast<uint8_t>(value));
}

void UniPTEffect(mldn_struct* c, ml_load_context* lc, uint8_t effect, uint8_t value) {
    if (effect > 15) return;
    if (effect != 0 || value != 0 || (lc->module.flags & modf_keep_zero_effects)) UniEffect(c, lc, op_pt_0 + effect, value);
}

void UniVolEffect(mldn_struct* c, ml_load_context* lc, uint16_t kind, uint8_t value) {
    if (kind == 0 && value == 0) return;
    UniWriteByte(c, lc, op_volume_column);
    UniWriteByte(c, lc, static_cast<uint8_t>(kind));
    UniWriteByte(c, lc, value);
}

uint8_t* UniFindRow(mldn_struct*, uint8_t* track, uint16_t row) {
    if (track == nullptr) return nullptr;
    unsigned r = row;
    for (;;) {
        uint8_t h = *track;
        // A group of length 0 can only come from a broken track.
        if (h == 0 || (h & 0x1F) == 0) return nullptr;
        unsigned rows = (h >> 5) + 1u;
        if (r < rows) return track;
        r -= rows;
        track += h & 0x1F;
    }
}

void UniSetRow(mldn_struct*, uni_cursor* u, uint8_t* group) {
    if (group == nullptr) {
        u->pc = u->end = nullptr;
        return;
    }
    u->pc = group + 1;
    u->end = group + (*group & 0x1F);
}

uint8_t UniGetByte(mldn_struct*, uni_cursor* u) { return u->pc < u->end ? *u->pc++ : 0; }

uint16_t UniGetWord(mldn_struct* c, uni_cursor* u) {
    uint16_t hi = UniGetByte(c, u);
    return static_cast<uint16_t>(hi << 8 | UniGetByte(c, u));
}

void UniSkipOpcode(mldn_struct* c, uni_cursor* u, uint8_t opcode) {
    if (opcode >= op_last) return;
    for (uint16_t n = unioperands[opcode]; n > 0; n--) UniGetByte(c, u);
}

int UniCheckTrack(const uint8_t* track, size_t length) {
    size_t pos = 0;
    while (pos < length) {
        uint8_t h = track[pos];
        if (h == 0) return 1;
        if ((h & 0x1F) == 0) return 0;
        pos += h & 0x1F;
    }
    return 0;
}
