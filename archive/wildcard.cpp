// Shell-style patterns for archive#pattern names: "?", "*", classes "[...]"
// with ranges and "!" negation, "\\" escapes and "\\xHH" hexadecimal
// characters. The matcher gives 1 match, 0 no match, and -1 when the text
// ran out while the pattern still needs characters, which no later start
// position of a "*" can do better than: the search stops there.
#include <cctype>
#include <cstring>

#include "archive/arclib.h"
#include "core/common.h"

namespace {

int hex_digit(unsigned char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    return -1;
}

// The position after two hexadecimal digits with their value, or none.
const unsigned char* parse_hex(const unsigned char* p, int* value) {
    int hi = hex_digit(p[0]);
    if (hi < 0) return nullptr;
    int lo = hex_digit(p[1]);
    if (lo < 0) return nullptr;
    *value = hi * 16 + lo;
    return p + 2;
}

template <bool Fold>
int fold(int ch) {
    if constexpr (Fold) return std::toupper(ch);
    return ch;
}

template <bool Fold>
int do_match(mldn_struct* c, const unsigned char* text, const unsigned char* p) {
    for (; *p != '\0'; text++, p++) {
        if (*text == '\0' && *p != '*') return -1;
        switch (*p) {
            case '\\': {
                if (p[1] == 'x') {
                    int v;
                    const unsigned char* q = parse_hex(p + 2, &v);
                    if (q == nullptr) return -1;
                    if (fold<Fold>(*text) != fold<Fold>(v)) return 0;
                    p = q - 1;
                    break;
                }
                // A backslash that ends the pattern stands for itself.
                if (p[1] != '\0') p++;
                if (fold<Fold>(*text) != fold<Fold>(*p)) return 0;
                break;
            }
            case '?': break;
            case '*': {
                while (p[1] == '*') p++;
                if (p[1] == '\0') return 1;
                p++;
                for (; *text != '\0'; text++) {
                    // Long names and many stars make this the costly part.
                    termination_point(c);
                    int r = do_match<Fold>(c, text, p);
                    if (r != 0) return r;
                }
                return -1;
            }
            case '[': {
                int ch = fold<Fold>(*text);
                bool reverse = p[1] == '!';
                if (reverse) p++;
                bool matched = false;
                if (p[1] == ']' || p[1] == '-') {
                    p++;
                    if (*p == *text) matched = true;
                }
                int last = fold<Fold>(*p);
                for (p++; *p != '\0' && *p != ']'; p++) {
                    if (*p == '-' && p[1] != ']' && p[1] != '\0') {
                        p++;
                        if (ch >= last && ch <= fold<Fold>(*p)) matched = true;
                    } else if (fold<Fold>(*p) == ch) {
                        matched = true;
                    }
                    last = fold<Fold>(*p);
                }
                // A class without its "]" matches nothing.
                if (*p == '\0') return -1;
                if (matched == reverse) return 0;
                break;
            }
            default:
                if (fold<Fold>(*text) != fold<Fold>(*p)) return 0;
                break;
        }
    }
    return *text == '\0' ? 1 : 0;
}

template <bool Fold>
int wildmat(mldn_struct* c, const char* text, const char* p) {
    if (p[0] == '*' && p[1] == '\0') return 1;
    return do_match<Fold>(c, reinterpret_cast<const unsigned char*>(text), reinterpret_cast<const unsigned char*>(p)) ==
           1;
}

}  // namespace

int arc_wildmat(mldn_struct* c, const char* text, const char* p) { return wildmat<false>(c, text, p); }

int arc_case_wildmat(mldn_struct* c, const char* text, const char* p) { return wildmat<true>(c, text, p); }
