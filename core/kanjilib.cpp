/*
 * Converts Japanese text between encodings, using 7-bit JIS pairs as the common form in the
 * middle. kanji_convert picks the output code, the kana handling and a first guess at the input
 * code, by name or through check_kanji_code, and gives them to a one-use converter. Its run loop
 * groups bytes into characters and sends them through deliver and iconv, which turns Shift_JIS
 * pairs into JIS, to oconv, which writes the output. Reader and writer share established_: a pair
 * that oconv finds invalid can reopen the question of the input code.
 */
#include "core/kanjilib.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

namespace {

constexpr int ESC = 0x1B;
constexpr int SO = 0x0E;
constexpr int SI = 0x0F;
constexpr int SS2 = 0x8E;
constexpr int END = -1;

// Full-width JIS X 0208 codes of the half-width katakana 0xA0..0xDF.
constexpr uint16_t kana_plain[64] = {
    0x2121, 0x2123, 0x2156, 0x2157, 0x2122, 0x2126, 0x2572, 0x2521,  // A0
    0x2523, 0x2525, 0x2527, 0x2529, 0x2563, 0x2565, 0x2567, 0x2543,  // A8
    0x213C, 0x2522, 0x2524, 0x2526, 0x2528, 0x252A, 0x252B, 0x252D,  // B0
    0x252F, 0x2531, 0x2533, 0x2535, 0x2537, 0x2539, 0x253B, 0x253D,  // B8
    0x253F, 0x2541, 0x2544, 0x2546, 0x2548, 0x254A, 0x254B, 0x254C,  // C0
    0x254D, 0x254E, 0x254F, 0x2552, 0x2555, 0x2558, 0x255B, 0x255E,  // C8
    0x255F, 0x2560, 0x2561, 0x2562, 0x2564, 0x2566, 0x2568, 0x2569,  // D0
    0x256A, 0x256B, 0x256C, 0x256D, 0x256F, 0x2573, 0x212B, 0x212C,  // D8
};
// With the voiced sound mark: 0xB6..0xC4 and 0xCA..0xCE.
constexpr uint16_t voiced_ka_to[15] = {0x252C, 0x252E, 0x2530, 0x2532, 0x2534, 0x2536, 0x2538, 0x253A,
                                       0x253C, 0x253E, 0x2540, 0x2542, 0x2545, 0x2547, 0x2549};
constexpr uint16_t voiced_ha[5] = {0x2550, 0x2553, 0x2556, 0x2559, 0x255C};
// With the semi-voiced sound mark: 0xCA..0xCE.
constexpr uint16_t semivoiced_ha[5] = {0x2551, 0x2554, 0x2557, 0x255A, 0x255D};

// Returns 0 when the kana has no voiced form. The tables are indexed from the first kana of their
// run: 0xB6 gives 0x252C, 0xCA gives 0x2550. Nothing in the gap 0xC5..0xC9 can be voiced.
uint16_t kana_voiced(int k) {
    if (k >= 0xB6 && k <= 0xC4) return voiced_ka_to[k - 0xB6];
    if (k >= 0xCA && k <= 0xCE) return voiced_ha[k - 0xCA];
    return 0;
}
uint16_t kana_semivoiced(int k) { return (k >= 0xCA && k <= 0xCE) ? semivoiced_ha[k - 0xCA] : 0; }

bool is_halfwidth_kana(int k) { return k >= 0xA0 && k <= 0xDF; }
bool has_sound_mark(int k) { return kana_voiced(k) != 0 || kana_semivoiced(k) != 0; }

enum class out_code { euc, sjis, jis };

// One conversion: its input cursor, its output and the decoder state.
class converter {
public:
    converter(const unsigned char* in, size_t len, out_code oc, bool widen_kana, int input_choice)
        : p_(in), end_(in + len), oc_(oc), widen_(widen_kana) {
        // Choice 4 serves both EUC and JIS, since escape sequences are acted on whatever the input
        // code. Other values, such as 0, leave the code open for run to settle.
        sjis_in_ = input_choice == 5;
        established_ = input_choice == 4 || input_choice == 5;
    }

    std::string run();

private:
    int getc() { return p_ < end_ ? *p_++ : END; }
    void ungetc() { p_--; }

    void put(int b) { out_.push_back(static_cast<char>(b)); }

    // A character read: to the output step directly in kanji mode (the pair
    // is a JIS code already), otherwise through the input decoder.
    void deliver(int c2, int c1) {
        if (input_mode_ == 1)
            oconv(c2, c1);
        else
            iconv(c2, c1);
    }
    void iconv(int c2, int c1) {
        if (sjis_in_ && c2 != 0 && c2 != END) {
            // One Shift_JIS lead byte covers two JIS rows: trail bytes below 0x9F belong to the
            // odd row, the rest to the row after it. 0x88 0x9F gives f = 0x110 - 0xE1 = 0x2F, then
            // s = 0x21 and f = 0x30, so 0x3021. Leads from 0xE0 subtract 0x161 to close the gap
            // after 0x9F. Trail byte 0x7F is unused, so those above it shift down by one more.
            int f = c2 < 0xA0 ? 2 * c2 - 0xE1 : 2 * c2 - 0x161;
            int s;
            if (c1 < 0x9F) {
                s = c1 > 0x7F ? c1 - 0x20 : c1 - 0x1F;
            } else {
                s = c1 - 0x7E;
                f++;
            }
            oconv(f, s);
            return;
        }
        oconv(c2, c1);
    }
    void deliver_jis(uint16_t code) { oconv(code >> 8, code & 0xFF); }

    void oconv(int c2, int c1);
    void kana_from_stream(int k, int voiced_mark, int semi_mark);
    void escape();
    void euc_single_shift();
    void hold(int c2, int c1);

    const unsigned char* p_;
    const unsigned char* end_;
    out_code oc_;
    bool widen_;
    bool sjis_in_ = false;
    // False while the input code is open. run and hold set it on a telling byte; oconv clears it
    // after an invalid pair in EUC or Shift_JIS output, so detection starts again.
    bool established_ = false;
    int input_mode_ = 0;   // 0 ASCII, 1 kanji, 2 half-width katakana
    // run tests this before input_mode_, so SO inside kanji mode reads single kana and SI falls
    // back to kanji.
    int shift_mode_ = 0;   // 0 none, 1 after SO, 2 after ESC ( I
    int output_mode_ = 0;  // JIS output: 0 ASCII, 1 kanji, 2 katakana
    bool ended_ = false;
    std::string out_;
};

void converter::oconv(int c2, int c1) {
    // The end writes no character, but JIS output must return to ASCII, or text appended later
    // would be read as kanji or kana.
    if (c2 == END) {
        if (oc_ == out_code::jis && output_mode_ != 0) {
            put(ESC), put('('), put('B');
            output_mode_ = 0;
        }
        return;
    }
    if (c2 != 0) {
        // Drops the high bits of an EUC pair: 0xB0 0xA1 becomes 0x30 0x21. Single bytes keep
        // theirs, since bit 7 marks half-width kana below.
        c2 &= 0x7F;
        c1 &= 0x7F;
    }
    bool valid = c2 >= 0x20 && c2 <= 0x7E && c1 >= 0x20 && c1 <= 0x7E;
    switch (oc_) {
    case out_code::euc:
        if (c2 == 0) {
            if (c1 & 0x80) put(SS2);
            put(c1);
        } else if (valid) {
            put(c2 | 0x80), put(c1 | 0x80);
        } else {
            established_ = false;
        }
        break;
    case out_code::sjis:
        if (c2 == 0) {
            put(c1);
        } else if (valid) {
            // The reverse of iconv: for 0x3021, 0x2F >> 1 is 0x17, plus 0x71 gives lead 0x88, and
            // the even row gives trail 0x21 + 0x7E = 0x9F. Rows from 0x5F on add 0xB1 to jump from
            // lead 0x9F to 0xE0.
            put(((c2 - 1) >> 1) + (c2 < 0x5F ? 0x71 : 0xB1));
            if (c2 & 1)
                put(c1 + (c1 < 0x60 ? 0x1F : 0x20));
            else
                put(c1 + 0x7E);
        } else {
            established_ = false;
        }
        break;
    case out_code::jis:
        // An escape is written when the mode changes, so a run of kanji shares one ESC $ B.
        if (c2 == 0 && !(c1 & 0x80)) {
            if (output_mode_ != 0) put(ESC), put('('), put('B'), output_mode_ = 0;
            put(c1);
        } else if (c2 == 0) {
            if (output_mode_ != 2) put(ESC), put('('), put('I'), output_mode_ = 2;
            put(c1 & 0x7F);
        } else {
            if (output_mode_ != 1) put(ESC), put('$'), put('B'), output_mode_ = 1;
            if (valid) put(c2), put(c1);
        }
        break;
    }
}

// A half-width katakana byte k widened; the byte after it may be a sound
// mark (voiced_mark or semi_mark) that joins it.
void converter::kana_from_stream(int k, int voiced_mark, int semi_mark) {
    int i = k - 0xA0;
    if (!has_sound_mark(k)) {
        deliver_jis(kana_plain[i]);
        return;
    }
    // Reads ahead for kana that can take a mark. 0xB6 with its voiced mark becomes the single code
    // 0x252C; before another byte it stays 0x252B, and that byte goes back for run. Callers pass
    // the marks because they are 0x5E and 0x5F in 7-bit text but 0xDE and 0xDF in Shift_JIS.
    int m = getc();
    if (m == END) {
        deliver_jis(kana_plain[i]);
        ended_ = true;
        return;
    }
    if (m == voiced_mark && kana_voiced(k) != 0) {
        deliver_jis(kana_voiced(k));
    } else if (m == semi_mark && kana_semivoiced(k) != 0) {
        deliver_jis(kana_semivoiced(k));
    } else {
        ungetc();
        deliver_jis(kana_plain[i]);
    }
}

// Called with ESC already read. A known sequence changes the modes and writes nothing; an unknown
// or cut-off one is passed on byte by byte as text. When the input ends inside it, ended_ stops
// run.
void converter::escape() {
    int x = getc();
    if (x == END) {
        deliver(0, ESC);
        ended_ = true;
        return;
    }
    if (x == '$') {
        int y = getc();
        if (y == END) {
            deliver(0, ESC), deliver(0, '$');
            ended_ = true;
        } else if (y == '@' || y == 'B') {
            input_mode_ = 1, shift_mode_ = 0;
        } else if (y == '(') {
            int z = getc();
            if (z == END) {
                deliver(0, ESC), deliver(0, '$'), deliver(0, '(');
                ended_ = true;
            } else if (z == '@' || z == 'B') {
                input_mode_ = 1, shift_mode_ = 0;
            } else {
                deliver(0, ESC), deliver(0, '$'), deliver(0, '('), deliver(0, z);
            }
        } else {
            deliver(0, ESC), deliver(0, '$'), deliver(0, y);
        }
    } else if (x == '(') {
        int y = getc();
        if (y == END) {
            deliver(0, ESC), deliver(0, '(');
            ended_ = true;
        } else if (y == 'B' || y == 'J' || y == 'H') {
            input_mode_ = 0, shift_mode_ = 0;
        } else if (y == 'I') {
            input_mode_ = 2, shift_mode_ = 2;
        } else {
            deliver(0, ESC), deliver(0, '('), deliver(0, y);
        }
    } else {
        deliver(0, ESC), deliver(0, x);
    }
}

// EUC half-width katakana: 0x8E k, possibly followed by 0x8E and a sound mark.
void converter::euc_single_shift() {
    int k = getc();
    if (k == END) {
        ended_ = true;
        return;
    }
    // Looks past one kana for another 0x8E. 0x8E 0xB6 0x8E 0xDE joins into 0x252C; in 0x8E 0xB6
    // 0x8E 0xB7 the second kana is no mark, so 0x252B is written and the loop goes on with 0xB7,
    // whose prefix is already consumed.
    while (widen_ && is_halfwidth_kana(k)) {
        int i = k - 0xA0;
        if (!has_sound_mark(k)) {
            deliver_jis(kana_plain[i]);
            return;
        }
        int m = getc();
        if (m == END) {
            deliver_jis(kana_plain[i]);
            ended_ = true;
            return;
        }
        if (m != SS2) {
            ungetc();
            deliver_jis(kana_plain[i]);
            return;
        }
        int k2 = getc();
        if (k2 == END) {
            deliver_jis(kana_plain[i]);
            deliver(0, SS2);
            ended_ = true;
            return;
        }
        if (k2 == 0xDE && kana_voiced(k) != 0) {
            deliver_jis(kana_voiced(k));
            return;
        }
        if (k2 == 0xDF && kana_semivoiced(k) != 0) {
            deliver_jis(kana_semivoiced(k));
            return;
        }
        deliver_jis(kana_plain[i]);
        k = k2;
    }
    deliver(0, k);
}

// The input code is not known yet: keep pairs until a byte settles it, the
// room of 32 pairs is used up or the text ends, then decode what was kept.
void converter::hold(int c2, int c1) {
    // run comes here with a lead of at least 0xE0 and a trail of at least 0xA1, which fit both
    // codes. n stays even, so n < room leaves space for two bytes; a single character is stored as
    // a pair with a zero first.
    constexpr size_t room = 64;
    unsigned char buf[room];
    size_t n = 0;
    buf[n++] = static_cast<unsigned char>(c2);
    buf[n++] = static_cast<unsigned char>(c1);
    int lead = 0;
    int x = 0;
    while (n < room && (x = getc()) != END) {
        int h2, h1;
        if (lead != 0) {
            h2 = lead, h1 = x;
            if (!established_) {
                if (x > 0xA0) {
                    // still undecided
                } else if (x < 0x40) {
                    h2 = 0;  // a lead byte with no partner
                } else {
                    established_ = true;
                    sjis_in_ = true;
                }
            }
        } else if (x > 0x7F) {
            // A first byte 0x80..0x9F settles on Shift_JIS and 0xA0..0xDF on EUC; from 0xE0 on
            // both stay possible. The pair is still completed before the loop stops.
            if (x < 0xA0) {
                established_ = true;
                sjis_in_ = true;
            } else if (x < 0xE0) {
                established_ = true;
                sjis_in_ = false;
            }
            lead = x;
            continue;
        } else {
            h2 = 0, h1 = x;
        }
        buf[n++] = static_cast<unsigned char>(h2);
        buf[n++] = static_cast<unsigned char>(h1);
        lead = 0;
        if (established_) break;
    }
    if (x == END) ended_ = true;  // a lead byte without its partner is dropped
    // If no byte settled the code, sjis_in_ decides with the value it already had.
    for (size_t i = 0; i < n; i += 2) iconv(buf[i], buf[i + 1]);
}

std::string converter::run() {
    // First byte of a two-byte character, kept for the next turn; one still waiting when the text
    // ends is dropped.
    int pending = 0;
    while (!ended_) {
        int x = getc();
        if (x == END) break;
        if (pending != 0) {
            int p = pending;
            pending = 0;
            // In kanji mode a second byte up to 0x20, or 0x7F, drops the pair. For 8-bit pairs the
            // limit is 0x40, where Shift_JIS trail bytes begin.
            if (p < 0x80) {
                if (x > 0x20 && x != 0x7F) deliver(p, x);
            } else if (established_) {
                if (x > 0x3F) deliver(p, x);
            } else if (x >= 0xA1) {
                hold(p, x);
            } else if (x >= 0x40) {
                established_ = true;
                sjis_in_ = true;
                deliver(p, x);
            }
            continue;
        }
        if (x >= 0x21 && x <= 0x7E) {
            if (shift_mode_ == 1 || shift_mode_ == 2) {
                int k = x + 0x80;
                if (!widen_ || !is_halfwidth_kana(k))
                    deliver(0, k);
                else
                    kana_from_stream(k, 0x5E, 0x5F);
            } else if (input_mode_ == 1) {
                pending = x;
            } else {
                deliver(0, x);
            }
        } else if (x == SI) {
            shift_mode_ = 0;
        } else if (x == SO) {
            shift_mode_ = 1;
        } else if (x == ESC) {
            escape();
        } else if (x < 0x80) {
            deliver(0, x);
        } else if (!established_) {
            if (x < 0xA0) {
                established_ = true;
                sjis_in_ = true;
            } else if (x <= 0xDF) {
                established_ = true;
                sjis_in_ = false;
            }
            pending = x;
        } else if (is_halfwidth_kana(x) && sjis_in_) {
            // Relies on the established_ test above: in known Shift_JIS 0xA0..0xDF are whole
            // characters, while in EUC they start a pair. Likewise 0x8E is a kana prefix in EUC
            // but a lead byte in Shift_JIS.
            if (!widen_)
                deliver(0, x);
            else
                kana_from_stream(x, 0xDE, 0xDF);
        } else if (x == SS2 && !sjis_in_) {
            euc_single_shift();
        } else {
            // EUC pairs do not begin with 0x80..0x9F, so such a byte turns the decoder to
            // Shift_JIS even after EUC was chosen.
            if (x < 0xA0 && !sjis_in_) sjis_in_ = true;
            pending = x;
        }
    }
    deliver(END, 0);
    return std::move(out_);
}

// Matches anywhere in s, so a name inside a longer string counts. A null s matches nothing, which
// leads kanji_convert to its defaults.
bool contains_any(const char* s, std::initializer_list<const char*> words) {
    if (s == nullptr) return false;
    for (const char* w : words)
        if (std::strstr(s, w) != nullptr) return true;
    return false;
}

char* mx_kanji_convert(mldn_struct* c, char* in, char* out, int size, const char* icode, const char* ocode) {
    return kanji_convert(c, in, out, size, icode, ocode);
}
char* mx_kanji_conv(mldn_struct* c, char* in, char* out, const char* ocode) { return kanji_conv(c, in, out, ocode); }

}  // namespace

kanjilib_module* new_kanjilib() {
    auto* m = static_cast<kanjilib_module*>(std::calloc(1, sizeof(kanjilib_module)));
    if (m == nullptr) return nullptr;
    m->kanji_convert = mx_kanji_convert;
    m->kanji_conv = mx_kanji_conv;
    return m;
}

void destroy_kanjilib(kanjilib_module* m) { std::free(m); }

int check_kanji_code(mldn_struct*, const char* text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    while (*s >= 0x20 && *s <= 0x7E) s++;
    if (*s == 0) return 0;
    if (*s == ESC) return 4;
    // Pairs that fit both codes are skipped whole to stay aligned: 0xB1 0xB2 may be two Shift_JIS
    // kana or one EUC character. 0xB1 0x41 returns 5, as EUC needs a high second byte, and 0xB1
    // 0xE0 returns 8.
    while (*s != 0) {
        while (*s >= 0x01 && *s <= 0x7F) s++;
        int b = s[0];
        if (b == 0) return -1;
        int n = s[1];
        if (n == 0) return (b >= 0xA0 && b <= 0xDF) ? 5 : -1;
        if (b >= 0xA0 && b <= 0xDF) {
            if (b == 0xA0 || n < 0xA0) return 5;
            if (n >= 0xE0) return 8;
            s += 2;
        } else if (((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) &&
                   ((n >= 0x40 && n <= 0x7E) || (n >= 0x80 && n <= 0xFC))) {
            if (b < 0xA1 || b > 0xF4 || n < 0xA0) return 5;
            s += 2;
        } else if (b >= 0xA1 && b <= 0xF4 && n >= 0xA0) {
            return 8;
        } else {
            s += 1;
        }
    }
    return -1;
}

char* kanji_convert(mldn_struct* c, char* in, char* out, int size, const char* icode, const char* ocode) {
    if (in == nullptr) return in;
    size_t in_len = std::strlen(in);
    const bool auto_size = size == -1;
    if (auto_size) size = static_cast<int>(in_len * 6 + 1);
    if (size <= 0) return in;

    out_code oc = out_code::euc;
    bool widen = true;
    // Names match as substrings, so order matters: EUCK contains EUC and SJIS contains JIS, and
    // the longer ones must be tested first. Without a match the output is EUC with widened kana.
    if (contains_any(ocode, {"EUCK", "euck", "ujisk"}))
        widen = false;
    else if (contains_any(ocode, {"SJISK", "sjisk"}))
        oc = out_code::sjis, widen = false;
    else if (contains_any(ocode, {"JISK", "jisk"}))
        oc = out_code::jis, widen = false;
    else if (contains_any(ocode, {"EUC", "euc", "ujis"}))
        oc = out_code::euc;
    else if (contains_any(ocode, {"SJIS", "sjis"}))
        oc = out_code::sjis;
    else if (contains_any(ocode, {"JIS", "jis"}))
        oc = out_code::jis;

    int choice;
    if (contains_any(icode, {"EUC", "euc", "ujis"}))
        choice = 4;
    else if (contains_any(icode, {"SJIS", "sjis"}))
        choice = 5;
    else if (contains_any(icode, {"JIS", "jis"}))
        choice = 4;
    else {
        choice = check_kanji_code(c, in);
        // Undecided text is read as Shift_JIS, and 8 becomes 4, the number converter takes for
        // EUC. A 0 is passed on and leaves the code open.
        if (choice == -1) choice = 5;
        if (choice == 8) choice = 4;
    }

    converter conv(reinterpret_cast<const unsigned char*>(in), in_len, oc, widen, choice);
    // The result has its own storage, so in can be overwritten from here on, even when out points
    // to it.
    std::string result = conv.run();
    const size_t room = static_cast<size_t>(size);

    if (out != nullptr) {
        // Output beyond the room is dropped, the terminating zero too.
        size_t n = result.size() < room ? result.size() : room;
        std::memcpy(out, result.data(), n);
        if (n < room) out[n] = '\0';
        return out;
    }
    // In place: the input's buffer holds the room given, or with the
    // automatic size only its own text.
    size_t cap = room;
    if (auto_size) cap = in_len + 1;
    // cap is at least 1, so cap - 1 cannot wrap. With size -1 and a 5-byte input cap is 6: up to 5
    // bytes and the zero. The cut counts bytes, not characters.
    size_t n = result.size() < cap - 1 ? result.size() : cap - 1;
    std::memcpy(in, result.data(), n);
    in[n] = '\0';
    return in;
}

char* kanji_conv(mldn_struct* c, char* in, char* out, const char* ocode) {
    return kanji_convert(c, in, out, -1, nullptr, ocode);
}
