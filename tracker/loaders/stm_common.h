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

// The tempo, in beats per minute, at which Scream Tracker 2.21 plays a
// tempo byte: the high nibble is the speed (ticks per row), and the low
// nibble slows the ticks from 50 a second by an amount that shrinks as the
// speed grows. The tracker counts a tick in frames of its mixing rate,
// 23863 Hz; where the slowing passes 50 ticks a second it has no effect.
inline uint16_t st2_tempo(uint8_t tempo) {
    static constexpr uint8_t slowing[16] = {140, 50, 25, 15, 10, 7, 6, 4, 3, 3, 2, 2, 2, 2, 1, 1};
    constexpr int mixing_rate = 23863;
    int ticks_per_second = 50 - ((slowing[tempo >> 4] * (tempo & 0x0F)) >> 4);
    if (ticks_per_second <= 0) ticks_per_second = 50;
    const int frames = mixing_rate / ticks_per_second;
    // A tick lasts 2.5 / tempo seconds.
    return static_cast<uint16_t>(mixing_rate * 5 / (2 * frames));
}

// Commands 0..12 (letters A..L are 1..12); 13 and up write nothing. With
// `st2_tempo_bytes` (Scream Tracker 2.21 and later) command A sets the whole
// tempo byte, speed and tick length; before that only the speed.
inline void stm_command(mldn_struct* c, ml_load_context* lc, uint8_t cmd, uint8_t inf, bool st2_tempo_bytes = false) {
    switch (cmd) {
        case 0:
            if (inf != 0) UniPTEffect(c, lc, 0, inf);
            break;
        case 1:  // set speed
            UniPTEffect(c, lc, 0xF, static_cast<uint8_t>(inf >> 4));
            if (st2_tempo_bytes) UniEffect(c, lc, op_s3m_tempo, st2_tempo(inf));
            break;
        case 2: UniPTEffect(c, lc, 0xB, inf); break;                            // position jump
        case 3:                                                             // pattern break
            UniPTEffect(c, lc, 0xD, static_cast<uint8_t>((inf >> 4) * 10 + (inf & 0xF)));
            break;
        case 4: UniEffect(c, lc, op_s3m_volslide, inf); break;
        case 5: UniEffect(c, lc, op_s3m_porta_down, inf); break;
        case 6: UniEffect(c, lc, op_s3m_porta_up, inf); break;
        case 7: UniPTEffect(c, lc, 0x3, inf); break;  // tone portamento
        case 8: UniPTEffect(c, lc, 0x4, inf); break;  // vibrato
        case 9: UniEffect(c, lc, op_s3m_tremor, inf); break;
        case 10: UniPTEffect(c, lc, 0x0, inf); break;  // arpeggio
        case 11:                                    // vibrato and volume slide
            UniPTEffect(c, lc, 0x4, 0);
            UniEffect(c, lc, op_s3m_volslide, inf);
            break;
        case 12:  // tone portamento and volume slide
            UniPTEffect(c, lc, 0x3, 0);
            UniEffect(c, lc, op_s3m_volslide, inf);
            break;
        default: break;
    }
}
