// Japanese text-code converter: reads JIS (ISO-2022-JP), Shift_JIS or EUC-JP
// (or detects which), optionally widens half-width katakana, and writes
// EUC-JP, Shift_JIS or JIS.
#pragma once
#include <cstdint>

#include "core/context.h"

struct kanjilib_module {
    int32_t reserved;
    char* (*kanji_convert)(mldn_struct* c, char* in, char* out, int size, const char* icode, const char* ocode);
    char* (*kanji_conv)(mldn_struct* c, char* in, char* out, const char* ocode);
};

kanjilib_module* new_kanjilib();
void destroy_kanjilib(kanjilib_module* m);

// Converts the zero-terminated text in. size is the room of out in bytes
// (-1: six times the input length plus one; 0: no conversion); at most size
// bytes are stored, the terminating zero only when there is room for it.
// With out null the result replaces in: at most size - 1 bytes and a zero
// (with size -1, at most the input's own length). icode null (or unknown)
// means detect. ocode: "EUC", "SJIS", "JIS", or the kana-keeping "EUCK",
// "SJISK", "JISK". Returns out, or in when out is null or size is 0.
char* kanji_convert(mldn_struct* c, char* in, char* out, int size, const char* icode, const char* ocode);
char* kanji_conv(mldn_struct* c, char* in, char* out, const char* ocode);

// 0 plain ASCII, 4 JIS, 5 Shift_JIS, 8 EUC, -1 undecided.
int check_kanji_code(mldn_struct* c, const char* text);
