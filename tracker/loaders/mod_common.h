// What the 31- and 15-instrument MOD loaders share: the 30-byte sample
// header, the Amiga period table and the ProTracker parameter fixes.
#pragma once
#include <cstdint>

#include "tracker/mloader.h"

struct mod_sample_header {
    char samplename[23];  // 22 characters and a terminating zero
    uint16_t length;      // words
    uint8_t finetune;
    uint8_t volume;
    uint16_t reppos;  // words (bytes in Ultimate Soundtracker files)
    uint16_t replen;  // words
};

inline void mod_read_sample_header(mldn_struct* c, ml_load_context* lc, mod_sample_header& s) {
    ml_read_block(c, lc, s.samplename, 22);
    s.samplename[22] = '\0';
    s.length = ml_read_be_u16(c, lc);
    s.finetune = ml_read_u8(c, lc);
    s.volume = ml_read_u8(c, lc);
    s.reppos = ml_read_be_u16(c, lc);
    s.replen = ml_read_be_u16(c, lc);
}

// Seven octaves of Amiga periods from C up.
inline constexpr uint16_t npertab[84] = {
    1712, 1616, 1524, 1440, 1356, 1280, 1208, 1140, 1076, 1016, 960, 906,
    856,  808,  762,  720,  678,  640,  604,  570,  538,  508,  480, 453,
    428,  404,  381,  360,  339,  320,  302,  285,  269,  254,  240, 226,
    214,  202,  190,  180,  170,  160,  151,  143,  135,  127,  120, 113,
    107,  101,  95,   90,   85,   80,   75,   71,   67,   63,   60,  56,
    53,   50,   47,   45,   42,   40,   37,   35,   33,   31,   30,  28,
    27,   25,   24,   22,   21,   20,   19,   18,   17,   16,   15,  14};

// 1..84 for the first table entry the period reaches, 0 for no note.
inline int mod_period_to_note(uint16_t period) {
    if (period == 0) return 0;
    for (int i = 0; i < 84; i++)
        if (period >= npertab[i]) return i + 1;
    return 0;
}

// Pattern break parameters are two decimal digits; a volume slide with both
// nibbles set slides up; volumes stop at 64.
inline void mod_fix_effect(uint8_t& effect, uint8_t& param) {
    switch (effect) {
        case 0xD: param = static_cast<uint8_t>((param >> 4) * 10 + (param & 15)); break;
        case 0xA:
            if ((param & 0xF0) && (param & 0x0F)) param &= 0xF0;
            break;
        case 0xC:
            if (param > 64) param = 64;
            break;
        case 1:
        case 2:
        case 3:
            if (param == 0) effect = 0;
            break;
        default: break;
    }
}
