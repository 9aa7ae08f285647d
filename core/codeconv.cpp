/*
 * Converts song text from one character code to another, into a separate buffer or in place when
 * out is null. code_convert is the entry point: printable ASCII is copied straight through, and
 * other text goes, by the requested output code, to a byte-for-byte routine or to the Japanese
 * converter. When the caller names no code or passes the kana marker, the code is worked out from
 * output_text_code or LANG and kept in the common module.
 */
#include "core/codeconv.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "core/kanjilib.h"
#include "core/utils.h"

namespace {

// Windows-1251 letters 0xC0..0xFF in KOI8-R.
constexpr unsigned char cp1251_to_koi8r[64] = {
    0xE1, 0xE2, 0xF7, 0xE7, 0xE4, 0xE5, 0xF6, 0xFA, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF, 0xF0,
    0xF2, 0xF3, 0xF4, 0xF5, 0xE6, 0xE8, 0xE3, 0xFE, 0xFB, 0xFD, 0xFF, 0xF9, 0xF8, 0xFC, 0xE0, 0xF1,
    0xC1, 0xC2, 0xD7, 0xC7, 0xC4, 0xC5, 0xD6, 0xDA, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF, 0xD0,
    0xD2, 0xD3, 0xD4, 0xD5, 0xC6, 0xC8, 0xC3, 0xDE, 0xDB, 0xDD, 0xDF, 0xD9, 0xD8, 0xDC, 0xC0, 0xD1,
};

// The kana marker is the address -1, not a string, so it must be recognised by pointer before
// anything reads through code.
bool is_text_code(const char* code) { return code != nullptr && code != code_convert_kana_code; }

bool printable(unsigned char b) { return b >= 0x20 && b <= 0x7E; }

bool contains(const char* s, const char* w) { return std::strstr(s, w) != nullptr; }

// Copies at most len bytes (the rest of the room zero-filled) and a zero at
// out[len]; nothing to do in place.
void copy_text(const char* in, char* out, int len) {
    if (out == nullptr || len < 0) return;
    std::strncpy(out, in, static_cast<size_t>(len));
    out[len] = '\0';
}

kanjilib_module* kanjilib(mldn_struct* c) { return c->utils != nullptr ? c->utils->kanjilib : nullptr; }

// The slot in the utils module wins when it is filled; a context without utils still converts
// through the direct function.
char* run_kanji_convert(mldn_struct* c, char* in, char* out, int size, const char* icode, const char* ocode) {
    kanjilib_module* k = kanjilib(c);
    if (k != nullptr && k->kanji_convert != nullptr) return k->kanji_convert(c, in, out, size, icode, ocode);
    return kanji_convert(c, in, out, size, icode, ocode);
}

void resolve_default_codes(mldn_struct* c) {
    common_module* cm = c->common;
    // The answer is cached: once both pointers are set, a later change of output_text_code or LANG
    // has no effect.
    if (cm->resolved_code != nullptr && cm->resolved_kana_code != nullptr) return;
    const char* t = cm->output_text_code;
    if (t == nullptr || contains(t, "AUTO")) {
        t = std::getenv("LANG");
        if (t == nullptr || *t == '\0') t = "ASCII";
    }
    const char* code = "NOCNV";
    const char* kana = "NOCNV";
    // These are substring tests and their order matters: SJIS contains JIS and so must be tried
    // first. A LANG of ja_JP.eucJP gives EUC and EUCK, while ja_JP.UTF-8 matches nothing and stays
    // at NOCNV.
    if (contains(t, "ASCII") || contains(t, "ascii"))
        code = kana = "ASCII";
    else if (contains(t, "NOCNV") || contains(t, "nocnv"))
        code = kana = "NOCNV";
    else if (contains(t, "EUC") || contains(t, "euc") || contains(t, "ujis") || std::strcmp(t, "japanese") == 0)
        code = "EUC", kana = "EUCK";
    else if (contains(t, "SJIS") || contains(t, "sjis"))
        code = "SJIS", kana = "SJISK";
    else if (contains(t, "JISk") || contains(t, "jisk"))
        code = kana = "JISK";
    else if (contains(t, "JIS") || contains(t, "jis"))
        code = "JIS", kana = "JISK";
    else if (std::strcmp(t, "ja") == 0)
        code = "EUC", kana = "EUCK";
    cm->resolved_code = code;
    cm->resolved_kana_code = kana;
}

}  // namespace

void code_convert_dump(mldn_struct* c, char* in, char* out, int len, const char* code) {
    if (len < 0) return;
    if (code == nullptr) code = c->common->output_text_code;
    if (is_text_code(code) && (contains(code, "ASCII") || contains(code, "ascii"))) {
        char* dst = out != nullptr ? out : in;
        int i = 0;
        // One byte in gives one byte out, so dst may be in itself. With len 3, the bytes a, tab,
        // b, c become "a.b" and the zero lands at index 3.
        for (; i < len && in[i] != '\0'; i++) {
            auto b = static_cast<unsigned char>(in[i]);
            dst[i] = printable(b) ? static_cast<char>(b) : '.';
        }
        dst[i] = '\0';
        return;
    }
    copy_text(in, out, len);
}

void code_convert_cp1251(mldn_struct*, char* in, char* out, int len) {
    if (len < 0) return;
    char* dst = out != nullptr ? out : in;
    int i = 0;
    for (; i < len && in[i] != '\0'; i++) {
        auto b = static_cast<unsigned char>(in[i]);
        // Bytes below 0xC0 pass unchanged, and the test keeps the index within 0..63: 0xE0 takes
        // entry 32, which is 0xC1.
        dst[i] = static_cast<char>(b >= 0xC0 ? cp1251_to_koi8r[b - 0xC0] : b);
    }
    dst[i] = '\0';
}

void code_convert_japan(mldn_struct* c, char* in, char* out, int len, const char* icode, const char* ocode) {
    if (len < 0) return;
    // In place the converter gets the whole room (len + 1 with the zero); into
    // out it gets len and the zero is stored here.
    const int room = out != nullptr ? len : len + 1;
    if (is_text_code(ocode)) {
        run_kanji_convert(c, in, out, room, icode, ocode);
        if (out != nullptr) out[len] = '\0';
        return;
    }
    resolve_default_codes(c);
    // Named codes have returned above, so a non-null ocode here can only be the kana marker.
    const char* code = ocode == nullptr ? c->common->resolved_code : c->common->resolved_kana_code;
    if (std::strcmp(code, "NOCNV") == 0) {
        copy_text(in, out, len);
    } else if (std::strcmp(code, "ASCII") == 0) {
        code_convert_dump(c, in, out, len, "ASCII");
    } else {
        run_kanji_convert(c, in, out, room, icode, code);
        if (out != nullptr) out[len] = '\0';
    }
}

void code_convert(mldn_struct* c, char* in, char* out, int outsiz, const char* icode, const char* ocode) {
    if (in == nullptr || outsiz <= 0) return;
    bool plain = true;
    // Tabs, newlines and bytes above 0x7E end the shortcut. So does ESC (0x1B), which 7-bit JIS
    // text uses to switch character sets, so such text still reaches the converter.
    for (const char* p = in; *p != '\0'; p++)
        if (!printable(static_cast<unsigned char>(*p))) {
            plain = false;
            break;
        }
    if (plain) {
        // With an outsiz of 256, up to 255 bytes are kept and the zero goes to out[255]. In place
        // the text stays as it is, whatever its length.
        copy_text(in, out, outsiz - 1);
        return;
    }
    const int len = outsiz - 1;
    if (is_text_code(ocode)) {
        if (strcasecmp(ocode, "nocnv") == 0)
            copy_text(in, out, len);
        else if (strcasecmp(ocode, "ascii") == 0)
            code_convert_dump(c, in, out, len, "ASCII");
        else if (strcasecmp(ocode, "1251") == 0)
            code_convert_cp1251(c, in, out, len);
        else
            code_convert_japan(c, in, out, len, icode, ocode);
        return;
    }
    code_convert_japan(c, in, out, len, icode, ocode);
}
