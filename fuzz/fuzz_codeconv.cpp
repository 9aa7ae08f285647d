// Text-code conversion of song texts: code_convert to every output code,
// into a buffer of exactly the stated room and in place, and the Japanese
// converter with its own room rules.
//
// Input: two control bytes, then the text (cut at its first zero).
//   byte 0: bits 0-3 output code, bits 4-6 input code
//   byte 1: the room given for the result, 1..256
#include <cstdlib>
#include <cstring>

#include "core/codeconv.h"
#include "core/common.h"
#include "core/kanjilib.h"
#include "fuzz/fuzz_support.h"

extern "C" int FUZZ_ENTRY_POINT(const uint8_t* data, size_t size) {
    if (size < 2 || size > 4096) return 0;
    mldn_struct* c = fuzz_support::context();
    static const char* const out_codes[] = {"EUC",   "SJIS",  "JIS",   "EUCK",  "SJISK", "JISK",
                                            "ascii", "1251",  "nocnv", "AUTO",  nullptr, "UTF-8"};
    static const char* const in_codes[] = {nullptr, "JIS", "SJIS", "EUC", "ASCII", "bogus"};
    const int oc = data[0] & 0x0F;
    const char* ocode = oc < 12 ? out_codes[oc] : code_convert_kana_code;
    const char* icode = in_codes[((data[0] >> 4) & 7) % 6];
    const int room = data[1] + 1;

    const size_t n = size - 2;
    char* text = static_cast<char*>(std::malloc(n + 1));
    std::memcpy(text, data + 2, n);
    text[n] = '\0';
    const size_t len = std::strlen(text);

    char* out = static_cast<char*>(std::malloc(static_cast<size_t>(room)));
    code_convert(c, text, out, room, icode, ocode);
    if (std::memchr(out, '\0', static_cast<size_t>(room)) == nullptr) std::abort();

    char* in_place = static_cast<char*>(std::malloc(len + 1));
    std::memcpy(in_place, text, len + 1);
    code_convert(c, in_place, nullptr, static_cast<int>(len + 1), icode, ocode);

    if (ocode != nullptr && ocode != code_convert_kana_code) {
        char* wide = static_cast<char*>(std::malloc(6 * len + 1));
        kanji_convert(c, text, wide, -1, icode, ocode);
        kanji_convert(c, text, out, room, icode, ocode);
        std::memcpy(in_place, text, len + 1);
        kanji_convert(c, in_place, nullptr, static_cast<int>(len + 1), icode, ocode);
        std::free(wide);
    }
    check_kanji_code(c, text);

    std::free(in_place);
    std::free(out);
    std::free(text);
    return 0;
}
