// Text-code conversion of song texts (titles, lyrics, names) for display.
// code_convert itself is declared in core/common.h.
#pragma once
#include "core/context.h"

// The output-code argument that asks for the resolved kana-keeping code.
inline const char* const code_convert_kana_code = reinterpret_cast<const char*>(static_cast<intptr_t>(-1));

// Each writes at most len bytes and a zero (so len + 1 bytes in all) into
// out, or back into in when out is null.
void code_convert_dump(mldn_struct* c, char* in, char* out, int len, const char* code);
void code_convert_cp1251(mldn_struct* c, char* in, char* out, int len);
void code_convert_japan(mldn_struct* c, char* in, char* out, int len, const char* icode, const char* ocode);
