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

// Writer.
uint8_t* unibuf = nullptr;
uint16_t unimax = 0;
uint16_t unipc = 0;
uint16_t unitt = 0;
uint16_t lastp = 0;

// Cursor.
const uint8_t* rowstart = nullptr;
const uint8_t* rowpc = nullptr;
const uint8_t* rowend = nullptr;

constexpr uint16_t UNI_GROW = 128;
constexpr int MAX_GROUP = 31;

// Room for n more bytes with one to spare; grows the buffer once.
int UniExpand(int n) {
    if (unibuf == nullptr) return 0;
    if (unipc + n < unimax) return 1;
    if (unimax > 0xFFFF - UNI_GROW) return 0;
    auto* grown = static_cast<uint8_t*>(std::realloc(unibuf, size_t{unimax} + UNI_GROW));
    if (grown == nullptr) {
        ML_errno = mlerr_no_memory;
        return 0;
    }
    unibuf = grown;
    unimax = static_cast<uint16_t>(unimax + UNI_GROW);
    return unipc + n < unimax;
}

int MyCmp(const uint8_t* a, const uint8_t* b, int n) { return n <= 0 || std::memcmp(a, b, static_cast<size_t>(n)) == 0; }

}  // namespace

int UniInit(mldn_struct*) {
    std::free(unibuf);
    unimax = UNI_GROW;
    unibuf = static_cast<uint8_t*>(std::malloc(unimax));
    if (unibuf == nullptr) {
        unimax = 0;
        ML_errno = mlerr_no_memory;
        return 0;
    }
    unipc = unitt = lastp = 0;
    return 1;
}

void UniCleanup(mldn_struct*) {
    std::free(unibuf);
    unibuf = nullptr;
    unimax = unipc = unitt = lastp = 0;
}

void UniReset(mldn_struct*) {
    unitt = 0;
    unipc = 1;
    lastp = 0;
    if (unibuf != nullptr) unibuf[0] = 0;
}

int UniWriteByte(mldn_struct*, uint8_t value) {
    if (!UniExpand(1)) return 0;
    unibuf[unipc++] = value;
    return 1;
}

int UniWriteWord(mldn_struct*, uint16_t value) {
    if (!UniExpand(2)) return 0;
    unibuf[unipc++] = static_cast<uint8_t>(value >> 8);
    unibuf[unipc++] = static_cast<uint8_t>(value & 0xFF);
    return 1;
}

int UniNewline(mldn_struct*) {
    if (unibuf == nullptr) return 0;
    // A group's length has five bits: a row that would not fit is cut.
    if (unipc - unitt > MAX_GROUP) unipc = static_cast<uint16_t>(unitt + MAX_GROUP);
    int len = unipc - unitt;
    int prev_repeat = unibuf[lastp] >> 5;
    int prev_len = unibuf[lastp] & 0x1F;
    if (prev_repeat < 7 && prev_len == len && MyCmp(&unibuf[lastp + 1], &unibuf[unitt + 1], len - 1)) {
        unibuf[lastp] = static_cast<uint8_t>(unibuf[lastp] + 0x20);
        unipc = static_cast<uint16_t>(unitt + 1);
        return 1;
    }
    if (!UniExpand(1)) return 0;
    unibuf[unitt] = static_cast<uint8_t>(len);
    lastp = unitt;
    unitt = unipc++;
    return 1;
}

uint8_t* UniDup(mldn_struct*) {
    if (unibuf == nullptr) return nullptr;
    unibuf[unitt] = 0;
    auto* d = static_cast<uint8_t*>(std::malloc(size_t{unitt} + 1));
    if (d == nullptr) {
        ML_errno = mlerr_no_memory;
        return nullptr;
    }
    std::memcpy(d, unibuf, size_t{unitt} + 1);
    return d;
}

void UniEffect(mldn_struct* c, uint16_t opcode, uint16_t value) {
    if (opcode == op_none || opcode >= op_last) return;
    UniWriteByte(c, static_cast<uint8_t>(opcode));
    // An opcode without operands takes none, so the row stays readable.
    if (unioperands[opcode] == 2)
        UniWriteWord(c, value);
    else if (unioperands[opcode] == 1)
        UniWriteByte(c, static_cast<uint8_t>(value));
}

void UniPTEffect(mldn_struct* c, uint8_t effect, uint8_t value) {
    if (effect > 15) return;
    if (effect != 0 || value != 0 || (of.flags & modf_keep_zero_effects)) UniEffect(c, op_pt_0 + effect, value);
}

void UniVolEffect(mldn_struct* c, uint16_t kind, uint8_t value) {
    if (kind == 0 && value == 0) return;
    UniWriteByte(c, op_volume_column);
    UniWriteByte(c, static_cast<uint8_t>(kind));
    UniWriteByte(c, value);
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

void UniSetRow(mldn_struct*, uint8_t* group) {
    rowstart = group;
    if (group == nullptr) {
        rowpc = rowend = nullptr;
        return;
    }
    rowpc = group + 1;
    rowend = group + (*group & 0x1F);
}

uint8_t UniGetByte(mldn_struct*) { return rowpc < rowend ? *rowpc++ : 0; }

uint16_t UniGetWord(mldn_struct* c) {
    uint16_t hi = UniGetByte(c);
    return static_cast<uint16_t>(hi << 8 | UniGetByte(c));
}

void UniSkipOpcode(mldn_struct* c, uint8_t opcode) {
    if (opcode >= op_last) return;
    for (uint16_t n = unioperands[opcode]; n > 0; n--) UniGetByte(c);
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
