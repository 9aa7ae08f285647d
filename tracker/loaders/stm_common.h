// What the STM and STX loaders share: the tracker ids with their kind names
// and the conversion of the Scream Tracker 2 commands.
#pragma once
#include <cstdint>
#include <cstring>

#include "tracker/mloader.h"

struct stm_signature {
    char id[9];
    const char* kind;
};

inline constexpr stm_signature stm_signatures[] = {
    {"!Scream!", "Screamtracker 2"},
    {"BMOD2STM", "Converted by MOD2STM (STM format)"},
    {"WUZAMOD!", "Wuzamod (STM format)"},
};

// The kind name of the 8-byte tracker id, or null for an unknown one.
inline const char* stm_kind(const char* id8) {
    for (const stm_signature& s : stm_signatures)
        if (std::memcmp(id8, s.id, 8) == 0) return s.kind;
    return nullptr;
}

// Commands 0..12 (letters A..L are 1..12); 13 and up write nothing.
inline void stm_command(mldn_struct* c, uint8_t cmd, uint8_t inf) {
    switch (cmd) {
        case 0:
            if (inf != 0) UniPTEffect(c, 0, inf);
            break;
        case 1: UniPTEffect(c, 0xF, static_cast<uint8_t>(inf >> 4)); break;  // set speed
        case 2: UniPTEffect(c, 0xB, inf); break;                            // position jump
        case 3:                                                             // pattern break
            UniPTEffect(c, 0xD, static_cast<uint8_t>((inf >> 4) * 10 + (inf & 0xF)));
            break;
        case 4: UniEffect(c, op_s3m_volslide, inf); break;
        case 5: UniEffect(c, op_s3m_porta_down, inf); break;
        case 6: UniEffect(c, op_s3m_porta_up, inf); break;
        case 7: UniPTEffect(c, 0x3, inf); break;  // tone portamento
        case 8: UniPTEffect(c, 0x4, inf); break;  // vibrato
        case 9: UniEffect(c, op_s3m_tremor, inf); break;
        case 10: UniPTEffect(c, 0x0, inf); break;  // arpeggio
        case 11:                                    // vibrato and volume slide
            UniPTEffect(c, 0x4, 0);
            UniEffect(c, op_s3m_volslide, inf);
            break;
        case 12:  // tone portamento and volume slide
            UniPTEffect(c, 0x3, 0);
            UniEffect(c, op_s3m_volslide, inf);
            break;
        default: break;
    }
}
