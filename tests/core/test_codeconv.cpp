/*
 * Checks the text code conversion of codeconv through three entry points: code_convert,
 * kanji_convert and check_kanji_code. Most tests go through the convert helper, which hands
 * code_convert a private copy of the input and an output buffer with guard bytes behind it, then
 * compares the bytes that come back. Input and output codes are given by name, and a null name
 * asks for detection on the input side or for the configured default on the output side. That
 * default is a pair of names cached in c->common, so the tests that depend on it set or clear the
 * pair before they convert. The last test feeds pseudo-random bytes through every listed pair of
 * codes and checks only lengths.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/codeconv.h"
#include "core/common.h"
#include "core/kanjilib.h"
#include "tests/support/test_context.h"

using CodeConvTest = ContextTest;

namespace {

// Taking int lets callers write values such as 0x88 without a cast; as char elements in a braced
// list they would be a narrowing error where char is signed.
std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int x : b) s.push_back(static_cast<char>(x));
    return s;
}

// Runs code_convert into a fresh buffer of the given room (6 x + 1 by default).
std::string convert(mldn_struct* c, const std::string& text, const char* icode, const char* ocode, int room = 0) {
    // The input is copied into a writable buffer with its own terminating zero, so the caller's
    // string is never touched.
    std::vector<char> in(text.begin(), text.end());
    in.push_back('\0');
    // Six bytes for each input byte leaves space for escape sequences: the two bytes 88 9F become
    // eight in JIS, and the room is 2 * 6 + 1 = 13. Empty text still gets one byte for the zero.
    if (room == 0) room = static_cast<int>(text.size() * 6 + 1);
    // Eight bytes of 0x55 follow the room. The index checked below comes to room itself, the first
    // byte that code_convert may not write.
    std::vector<char> out(static_cast<size_t>(room) + 8, '\x55');
    code_convert(c, in.data(), out.data(), room, icode, ocode);
    EXPECT_EQ(out[static_cast<size_t>(room) - 1 + 1], '\x55') << "wrote past the room";
    // The result ends at the first zero, so an output that holds a zero byte would compare as
    // shorter than it is.
    return std::string(out.data());
}

}  // namespace

// One character serves most rows: 88 9F in Shift_JIS, B0 A1 in EUC and 30 21 in JIS, where EUC is
// the JIS pair with 0x80 added to each byte.
TEST_F(CodeConvTest, JapaneseConversions) {
    const int ESC = 0x1B;
    struct Case {
        const char* what;
        std::string in;
        const char* icode;
        const char* ocode;
        std::string out;
    };
    // A null icode makes the row depend on detection as well. Output names ending in K keep
    // half-width katakana, while the plain names widen it and join a following voice mark: B6 DE
    // becomes the single character A5 AC for EUC, but 8E B6 8E DE for EUCK.
    const Case cases[] = {
        {"sjis to euc", bytes({0x88, 0x9F}), "SJIS", "EUC", bytes({0xB0, 0xA1})},
        {"sjis detected", bytes({'a', 0x88, 0x9F, 'b'}), nullptr, "EUC", bytes({'a', 0xB0, 0xA1, 'b'})},
        {"sjis to jis", bytes({0x88, 0x9F}), "SJIS", "JIS", bytes({ESC, '$', 'B', 0x30, 0x21, ESC, '(', 'B'})},
        {"euc to sjis", bytes({0xB0, 0xA1}), "EUC", "SJIS", bytes({0x88, 0x9F})},
        {"jis to euc", bytes({ESC, '$', 'B', 0x30, 0x21, ESC, '(', 'B', 'x'}), nullptr, "EUC",
         bytes({0xB0, 0xA1, 'x'})},
        {"half-width voiced", bytes({0xB6, 0xDE}), "SJIS", "EUC", bytes({0xA5, 0xAC})},
        {"half-width kept", bytes({0xB6, 0xDE}), "SJIS", "EUCK", bytes({0x8E, 0xB6, 0x8E, 0xDE})},
        {"half-width semi-voiced", bytes({0xCA, 0xDF}), "SJIS", "EUC", bytes({0xA5, 0xD1})},
        {"mark that does not join", bytes({0xB6, 0xDF}), "SJIS", "EUC", bytes({0xA5, 0xAB, 0xA1, 0xAC})},
        {"jis shift-out voiced", bytes({0x0E, 0x36, 0x5E}), "JIS", "EUC", bytes({0xA5, 0xAC})},
        {"jis shift-out plain", bytes({0x0E, 0x31, 0x0F, 'a'}), "JIS", "EUC", bytes({0xA5, 0xA2, 'a'})},
        {"euc single shift voiced", bytes({0x8E, 0xB6, 0x8E, 0xDE}), "EUC", "EUC", bytes({0xA5, 0xAC})},
        {"euc single shift to jis kana", bytes({0x8E, 0xB1}), "EUC", "JISK",
         bytes({ESC, '(', 'I', 0x31, ESC, '(', 'B'})},
        // A byte of 0x80..0x9F inside EUC switches to Shift_JIS from there on.
        {"euc switches to sjis", bytes({0xB0, 0xA1, 0x88, 0x9F}), "EUC", "EUC", bytes({0xB0, 0xA1, 0xB0, 0xA1})},
        // Pairs of 0xA1..0xDF to the end stay undecided: read as Shift_JIS
        // half-width katakana.
        {"undecided is sjis", bytes({0xB1, 0xB2}), nullptr, "EUCK", bytes({0x8E, 0xB1, 0x8E, 0xB2})},
        {"truncated pair dropped", bytes({'a', 0x88}), "SJIS", "EUC", "a"},
    };
    for (const auto& tc : cases) EXPECT_EQ(convert(c, tc.in, tc.icode, tc.ocode), tc.out) << tc.what;
}

// The rows fix the meaning of the numbers: 0 for text without high bytes or escapes, 4 for JIS, 5
// for Shift_JIS, 8 for EUC and -1 for undecided.
TEST_F(CodeConvTest, DetectionOfInputCode) {
    struct Case {
        std::string text;
        int code;
    };
    // The escape sequence settles the third row although 0x88 follows it. B0 E1 is EUC because E1
    // lies above the half-width katakana range A1..DF and would be a lead byte without its partner
    // in Shift_JIS. F0 A1 fits both codes and stays at -1 until a later pair such as B0 E1
    // decides.
    const Case cases[] = {
        {"plain text", 0},
        {"", 0},
        {bytes({'a', 0x1B, '$', 'B', 0x88}), 4},
        {bytes({0x88, 0x9F}), 5},
        {bytes({0xB0, 0xE1}), 8},
        {bytes({0xF0, 0xA1}), -1},
        {bytes({0xF0, 0xA1, 0xB0, 0xE1}), 8},
        {bytes({0xF5, 0xA1}), 5},
        {bytes({0xB1, 0xB2}), -1},
        {bytes({0xB1}), 5},
        {bytes({0xE0}), -1},
    };
    for (const auto& tc : cases) EXPECT_EQ(check_kanji_code(c, tc.text.c_str()), tc.code) << tc.text;
}

TEST_F(CodeConvTest, OtherCodesAndPlainText) {
    // Plain ASCII is copied whatever the code.
    for (const char* code : {"ascii", "EUC", "1251", "JIS", static_cast<const char*>(nullptr)})
        EXPECT_EQ(convert(c, "Title 1", nullptr, code), "Title 1");
    // Control bytes, 0x7F and high bytes each turn into one dot, so the length of the text is
    // kept.
    EXPECT_EQ(convert(c, bytes({0x01, 'a', 0xFF, 0x7F}), nullptr, "ascii"), ".a..");
    // The name 1251 tells the code of the input, not of the result: C0 is the Cyrillic capital A
    // in Windows-1251, and E1 is the same letter in KOI8-R. A8 is expected to pass unchanged.
    EXPECT_EQ(convert(c, bytes({0xC0, 0xFF, 0xA8, 'z'}), nullptr, "1251"), bytes({0xE1, 0xD1, 0xA8, 'z'}));
    // Unlike ascii, this code lets control bytes through. The mixed case matters too, as other
    // tests spell the same name nocnv and NOCNV.
    EXPECT_EQ(convert(c, bytes({0xC0, 0x01}), nullptr, "NoCnv"), bytes({0xC0, 0x01}));
}

TEST_F(CodeConvTest, EveryConversionStaysInItsRoom) {
    // Three two-byte characters, so that a small room cuts the output in the middle of the text.
    const std::string sjis = bytes({0x88, 0x9F, 0x88, 0x9F, 0x88, 0x9F});
    for (const char* code : {"EUC", "JIS", "ascii", "1251", "nocnv"}) {
        // A room of 1 holds nothing but the terminating zero.
        EXPECT_EQ(convert(c, sjis, "SJIS", code, 1), "") << code;
        EXPECT_LE(convert(c, sjis, "SJIS", code, 4).size(), 3u) << code;
    }
    // The cut goes by bytes, not characters: three bytes fit before the zero, so the second
    // character loses its trail byte.
    EXPECT_EQ(convert(c, sjis, "SJIS", "EUC", 4), bytes({0xB0, 0xA1, 0xB0}));
    // The opening escape and one character fill the five bytes, so the closing escape back to
    // ASCII is missing from a truncated result.
    EXPECT_EQ(convert(c, sjis, "SJIS", "JIS", 6), bytes({0x1B, '$', 'B', 0x30, 0x21}));

    // In place: the input buffer receives at most room - 1 bytes and a zero.
    std::vector<char> buf(16, '\x55');
    std::memcpy(buf.data(), sjis.c_str(), sjis.size() + 1);
    // A null output pointer selects conversion in place. Room 5 leaves four bytes, here exactly
    // two characters.
    code_convert(c, buf.data(), nullptr, 5, "SJIS", "EUC");
    EXPECT_EQ(std::string(buf.data()), bytes({0xB0, 0xA1, 0xB0, 0xA1}));

    // In place with the automatic size: never more than the input's own
    // buffer, although JIS output grows.
    std::vector<char> small(sjis.begin(), sjis.end());
    small.push_back('\0');
    // The vector now holds six text bytes, the zero at index 6 and guard bytes from index 7 on.
    small.resize(small.size() + 8, '\x55');
    // Uncut JIS output would take 3 + 6 + 3 = 12 bytes. With -1 the limit comes from the input, so
    // six bytes and a zero are written and the guard at index 7 survives.
    char* r = kanji_convert(c, small.data(), nullptr, -1, "SJIS", "JIS");
    EXPECT_EQ(r, small.data());
    EXPECT_EQ(std::strlen(small.data()), sjis.size());
    EXPECT_EQ(small[sjis.size() + 1], '\x55');

    // Size 0 converts nothing.
    char keep[] = "\x88\x9f";
    EXPECT_EQ(kanji_convert(c, keep, nullptr, 0, nullptr, "EUC"), keep);
    EXPECT_EQ(std::string(keep), "\x88\x9f");
}

// An explicit option wins over LANG; AUTO, or no option at all, leaves the choice to LANG. The
// second name is the variant that keeps half-width katakana, so JIS resolves to the pair JIS and
// JISK.
TEST_F(CodeConvTest, DefaultCodeFromOptionOrLang) {
    struct Case {
        const char* option;
        const char* lang;  // null: unset
        const char* code;
        const char* kana;
    };
    const Case cases[] = {
        {nullptr, nullptr, "ASCII", "ASCII"},     {"AUTO", "", "ASCII", "ASCII"},
        {"AUTO", "ja_JP.eucJP", "EUC", "EUCK"},   {"AUTO", "ja_JP.UTF-8", "NOCNV", "NOCNV"},
        {"AUTO", "ja", "EUC", "EUCK"},            {"AUTO", "japanese", "EUC", "EUCK"},
        {"sjis", "ja_JP.eucJP", "SJIS", "SJISK"}, {"jisk", nullptr, "JISK", "JISK"},
        {"JIS", nullptr, "JIS", "JISK"},          {"ASCII", "ja", "ASCII", "ASCII"},
    };
    const char* saved = std::getenv("LANG");
    // The value is copied because setenv and unsetenv may invalidate what getenv returned.
    // Afterwards the saved pointer serves only to tell whether LANG was set.
    std::string saved_lang = saved ? saved : "";
    for (const auto& tc : cases) {
        if (tc.lang)
            setenv("LANG", tc.lang, 1);
        else
            unsetenv("LANG");
        c->common->output_text_code = const_cast<char*>(tc.option);
        // Without this reset the names resolved for the first row would be reused for all later
        // ones.
        c->common->resolved_code = c->common->resolved_kana_code = nullptr;
        // Run for its side effect: the null output code makes code_convert resolve and store the
        // default pair.
        convert(c, bytes({0xC0}), nullptr, nullptr);
        ASSERT_NE(c->common->resolved_code, nullptr);
        EXPECT_STREQ(c->common->resolved_code, tc.code) << (tc.lang ? tc.lang : "(unset)");
        EXPECT_STREQ(c->common->resolved_kana_code, tc.kana);
    }
    // The resolved pair is kept: a later LANG is not seen.
    setenv("LANG", "ja_JP.eucJP", 1);
    c->common->output_text_code = nullptr;
    EXPECT_STREQ(c->common->resolved_code, "ASCII");
    // The last row left ASCII in the cache, so 0xFF still comes out as a dot although LANG now
    // names EUC.
    EXPECT_EQ(convert(c, bytes({0xFF, 'a'}), nullptr, nullptr), ".a");
    if (saved)
        setenv("LANG", saved_lang.c_str(), 1);
    else
        unsetenv("LANG");
}

TEST_F(CodeConvTest, ResolvedCodesDriveTheDefaultConversion) {
    // Filling the cache by hand makes the default independent of the option and of LANG.
    c->common->resolved_code = "EUC";
    c->common->resolved_kana_code = "EUCK";
    const std::string kana = bytes({0xB6, 0xDE});
    EXPECT_EQ(convert(c, kana, "SJIS", nullptr), bytes({0xA5, 0xAC}));
    // The marker code_convert_kana_code picks the second cached name, where a null code picks the
    // first.
    EXPECT_EQ(convert(c, kana, "SJIS", code_convert_kana_code), bytes({0x8E, 0xB6, 0x8E, 0xDE}));
    c->common->resolved_code = c->common->resolved_kana_code = "NOCNV";
    EXPECT_EQ(convert(c, kana, "SJIS", nullptr), kana);
}

// Arbitrary bytes in every code and room: the result always ends within
// the room (the sanitizer build also watches every access).
TEST_F(CodeConvTest, ArbitraryBytesStayInTheirRoom) {
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    uint32_t seed = 12345;
    // The generator wraps modulo 2^32, which is well defined for unsigned values. Bits 16 to 23
    // are returned because the low bits of such a generator repeat after short periods.
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0xFF; };
    const char* codes[] = {"EUC", "SJIS", "JIS", "EUCK", "SJISK", "JISK", "ascii", "1251", "nocnv", nullptr};
    const char* icodes[] = {nullptr, "SJIS", "EUC", "JIS"};
    // The null entry in codes resolves to this name, whatever LANG says.
    c->common->resolved_code = "JIS";
    c->common->resolved_kana_code = "SJISK";
    for (int round = 0; round < 400; round++) {
        std::string text;
        size_t len = next() % 24;
        for (size_t i = 0; i < len; i++) {
            int b = static_cast<int>(next());
            // A zero would end the text early. Putting ESC in its place also makes escape
            // sequences more frequent.
            text.push_back(static_cast<char>(b == 0 ? 0x1B : b));
        }
        // Rooms run from 1 to 16 and texts from 0 to 23 bytes, so both truncated and complete
        // results occur.
        int room = static_cast<int>(next() % 16) + 1;
        for (const char* oc : codes)
            for (const char* ic : icodes) {
                std::vector<char> in(text.begin(), text.end());
                in.push_back('\0');
                // Sized to exactly the room, without guard bytes, so that a write past it leaves
                // the allocation.
                std::vector<char> out(static_cast<size_t>(room));
                code_convert(c, in.data(), out.data(), room, ic, oc);
                ASSERT_LT(std::strlen(out.data()), static_cast<size_t>(room));
                // The in-place call may fill the whole room, so a short input buffer has to grow
                // to that size first.
                in.resize(std::max(in.size(), static_cast<size_t>(room)), '\0');
                code_convert(c, in.data(), nullptr, room, ic, oc);
                ASSERT_LT(std::strlen(in.data()), in.size());
            }
    }
}
