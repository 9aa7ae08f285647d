// IT MIDI macros: the SFx macros choose what Zxx parameters below 0x80 set,
// and the fixed Zxx macros give the parameters from 0x80 up their own
// setting. Only the macros that set the resonant filter ("F0F000" cut-off,
// "F0F001" resonance) matter to the player.
#include "tracker/loaders/load_it_macros.h"

#include <cctype>
#include <cstring>

namespace {

constexpr int MACRO_BYTES = 32;
constexpr uint8_t FILTER_CUTOFF = 0x80;
constexpr uint8_t FILTER_RESONANCE = 0x81;

// 0x80 or 0x81 for a filter macro, else 0.
uint8_t filter_kind(const char* text) {
    if (std::strncmp(text, "F0F00", 5) != 0) return 0;
    if (text[5] != '0' && text[5] != '1') return 0;
    return static_cast<uint8_t>(0x80 + (text[5] - '0'));
}

// The value of a hexadecimal digit of the (upper-case) text, or -1.
int hex_digit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

}  // namespace

void LoadMidiString(mldn_struct* c, ml_load_context* lc, char* text) {
    char raw[MACRO_BYTES] = {};
    ml_read_block(c, lc, raw, MACRO_BYTES);
    int kept = 0;
    for (int i = 0; i < MACRO_BYTES && raw[i] != '\0'; i++) {
        unsigned char ch = static_cast<unsigned char>(raw[i]);
        if (std::isalnum(ch)) text[kept++] = static_cast<char>(std::toupper(ch));
    }
    text[kept] = '\0';
}

void IT_LoadMidiConfiguration(mldn_struct* c, ml_load_context* lc, bool embedded, bool history) {
    std::memset(lc->filtermacros, 0, sizeof lc->filtermacros);
    std::memset(lc->filtersettings, 0, sizeof lc->filtersettings);

    if (embedded) {
        char text[MACRO_BYTES + 1];
        // The edit history, then the nine global macros.
        uint16_t count = history ? ml_read_le_u16(c, lc) : 0;
        ml_seek(c, lc, 8L * count + 9 * MACRO_BYTES, SEEK_CUR);
        for (int i = 0; i < 16; i++) {
            LoadMidiString(c, lc, text);
            lc->filtermacros[i] = filter_kind(text);
        }
        for (int z = 0x80; z < 0x100; z++) {
            LoadMidiString(c, lc, text);
            uint8_t kind = filter_kind(text);
            if (kind == 0) continue;
            lc->filtersettings[z].filter = kind;
            // The amount is written in hexadecimal after the kind; it ends
            // at the first character that is not a hexadecimal digit.
            int value = 0;
            for (int i = 6; i < 8; i++) {
                int d = hex_digit(text[i]);
                if (d < 0) break;
                value = value * 16 + d;
            }
            lc->filtersettings[z].inf = static_cast<uint8_t>(value);
        }
    } else {
        lc->filtermacros[0] = FILTER_CUTOFF;
        for (int z = 0x80; z < 0x90; z++) {
            lc->filtersettings[z].filter = FILTER_RESONANCE;
            lc->filtersettings[z].inf = static_cast<uint8_t>((z - 0x80) << 3);
        }
    }
    lc->activemacro = 0;
    for (int z = 0; z < 0x80; z++) {
        lc->filtersettings[z].filter = lc->filtermacros[0];
        lc->filtersettings[z].inf = static_cast<uint8_t>(z);
    }
}
