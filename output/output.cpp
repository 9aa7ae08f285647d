// The output module: the play-mode list, the sample converters, the
// encoding rules and the automatic output names.
#include "output/output.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/common.h"
#include "core/controls.h"
#include "core/cpu_features.h"
#include "output/file_output.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

inline int32_t clip_shift(int32_t x, int shift, int32_t lo, int32_t hi) {
    int32_t v = x >> shift;
    return v < lo ? lo : v > hi ? hi : v;
}

#if defined(__x86_64__) || defined(__i386__)
// Sixteen samples at a time: the shift, the clip (the pack's saturation is
// the clip to 16 bits), the bias and the byte order in registers. The
// stores stay behind the loads, as in the scalar loop. Returns the samples
// done.
template <bool LsbFirst, uint16_t Xor>
__attribute__((target("avx2"))) int32_t store16_avx2(int32_t* lp, int32_t count) {
    auto* out = reinterpret_cast<uint8_t*>(lp);
    const __m256i bias = _mm256_set1_epi16(static_cast<int16_t>(Xor));
    const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3, 2, 5, 4, 7, 6,
                                          9, 8, 11, 10, 13, 12, 15, 14);
    int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i a = _mm256_srai_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(lp + i)), 13);
        const __m256i b = _mm256_srai_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(lp + i + 8)), 13);
        __m256i v = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), _MM_SHUFFLE(3, 1, 2, 0));
        v = _mm256_xor_si256(v, bias);
        // The host is little-endian: MSB first takes a swap.
        if (!LsbFirst) v = _mm256_shuffle_epi8(v, swap);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * i), v);
    }
    return i;
}
#endif

// Stores 16-bit values with an explicit byte order, whatever the host's.
template <bool LsbFirst, uint16_t Xor>
void store16(int32_t* lp, int32_t count) {
    auto* out = reinterpret_cast<uint8_t*>(lp);
    int32_t i = 0;
#if (defined(__x86_64__) || defined(__i386__)) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    static const bool avx2 = cpu_has_avx2();
    if (avx2) i = store16_avx2<LsbFirst, Xor>(lp, count);
#endif
    for (; i < count; i++) {
        auto v = static_cast<uint16_t>(static_cast<uint16_t>(clip_shift(lp[i], 13, -32768, 32767)) ^ Xor);
        if (LsbFirst) {
            out[2 * i] = static_cast<uint8_t>(v & 0xFF);
            out[2 * i + 1] = static_cast<uint8_t>(v >> 8);
        } else {
            out[2 * i] = static_cast<uint8_t>(v >> 8);
            out[2 * i + 1] = static_cast<uint8_t>(v & 0xFF);
        }
    }
}

}  // namespace

// Each output sample is written at or before the input it came from, and is
// read before it is overwritten, so the conversions run in place.
void s32tos8(mldn_struct*, int32_t* lp, int32_t count) {
    auto* out = reinterpret_cast<int8_t*>(lp);
    for (int32_t i = 0; i < count; i++) out[i] = static_cast<int8_t>(clip_shift(lp[i], 21, -128, 127));
}

void s32tou8(mldn_struct*, int32_t* lp, int32_t count) {
    auto* out = reinterpret_cast<uint8_t*>(lp);
    for (int32_t i = 0; i < count; i++) out[i] = static_cast<uint8_t>(clip_shift(lp[i], 21, -128, 127) ^ 0x80);
}

void s32tos16(mldn_struct*, int32_t* lp, int32_t count) { store16<false, 0>(lp, count); }
void s32tou16(mldn_struct*, int32_t* lp, int32_t count) { store16<false, 0x8000>(lp, count); }
void s32tos16x(mldn_struct*, int32_t* lp, int32_t count) { store16<true, 0>(lp, count); }
void s32tou16x(mldn_struct*, int32_t* lp, int32_t count) { store16<true, 0x8000>(lp, count); }

void s32toulaw(mldn_struct*, int32_t* lp, int32_t count) {
    auto* out = reinterpret_cast<uint8_t*>(lp);
    for (int32_t i = 0; i < count; i++) out[i] = s2u_table[(clip_shift(lp[i], 13, -32768, 32767) >> 2) & 0x3FFF];
}

void s32toalaw(mldn_struct*, int32_t* lp, int32_t count) {
    auto* out = reinterpret_cast<uint8_t*>(lp);
    for (int32_t i = 0; i < count; i++) out[i] = s2a_table[(clip_shift(lp[i], 13, -32768, 32767) >> 2) & 0x3FFF];
}

int32_t general_output_convert(mldn_struct* c, int32_t* buf, int32_t frames) {
    int32_t enc = c->output->play_mode->encoding;
    int32_t n = (enc & enc_mono) ? frames : 2 * frames;
    if (enc & enc_16bit) {
        if (enc & enc_byteswap)
            (enc & enc_signed) ? s32tos16x(c, buf, n) : s32tou16x(c, buf, n);
        else
            (enc & enc_signed) ? s32tos16(c, buf, n) : s32tou16(c, buf, n);
        return 2 * n;
    }
    if (enc & enc_ulaw)
        s32toulaw(c, buf, n);
    else if (enc & enc_alaw)
        s32toalaw(c, buf, n);
    else if (enc & enc_signed)
        s32tos8(c, buf, n);
    else
        s32tou8(c, buf, n);
    return n;
}

int32_t validate_encoding(mldn_struct* c, int32_t enc, int32_t include_enc, int32_t exclude_enc) {
    const char* orig = output_encoding_string(c, enc);
    int32_t e = (enc | include_enc) & ~exclude_enc;
    if (e & (enc_ulaw | enc_alaw)) e &= ~(enc_signed | enc_16bit | enc_byteswap);
    if (!(e & enc_16bit)) e &= ~enc_byteswap;
    const char* now = output_encoding_string(c, e);
    if (std::strcmp(orig, now) != 0)
        cmsg(c, msg_warning, level_verbose, "Notice: Audio encoding is changed `%s' to `%s'", orig, now);
    return e;
}

const char* output_encoding_string(mldn_struct*, int32_t enc) {
    if (enc & enc_mono) {
        if (enc & enc_16bit) return (enc & enc_signed) ? "16bit (mono)" : "unsigned 16bit (mono)";
        if (enc & enc_ulaw) return "U-law (mono)";
        if (enc & enc_alaw) return "A-law (mono)";
        return (enc & enc_signed) ? "8bit (mono)" : "unsigned 8bit (mono)";
    }
    if (enc & enc_16bit) {
        if (enc & enc_byteswap) return (enc & enc_signed) ? "16bit (swap)" : "unsigned 16bit (swap)";
        return (enc & enc_signed) ? "16bit" : "unsigned 16bit";
    }
    if (enc & enc_ulaw) return "U-law";
    if (enc & enc_alaw) return "A-law";
    return (enc & enc_signed) ? "8bit" : "unsigned 8bit";
}

namespace {
bool is_gz_suffix(const std::string& s, size_t dot) {
    return s.size() - dot == 3 && std::tolower(static_cast<unsigned char>(s[dot + 1])) == 'g' &&
           std::tolower(static_cast<unsigned char>(s[dot + 2])) == 'z';
}
}  // namespace

// The name is made of the output directory (modes 2 and 3), the song's
// directory part, kept as given so that the file lands beside its song, and
// the song's own name: everything after the last "/" that precedes an archive
// "#" (or the base name). Only the own name has its ".", "#" and member "/"
// turned into "_", and its extension is the last "." after its last "/" or
// "#".
char* create_auto_output_name(mldn_struct* c, const char* input_filename, const char* ext_str,
                              const char* output_dir, int mode) {
    std::string s;
    size_t prefix = 0;
    if (output_dir != nullptr && (mode == 2 || mode == 3)) {
        s = output_dir;
        if (!s.empty() && s.back() != '/') s += '/';
        prefix = s.size();
    }
    s += input_filename;

    const size_t hash = s.find('#', prefix);
    const size_t dir_end = s.rfind('/', hash == std::string::npos ? std::string::npos : hash);
    const size_t own = dir_end == std::string::npos || dir_end < prefix ? prefix : dir_end + 1;

    auto extension_dot = [&]() -> size_t {
        size_t dot = s.rfind('.');
        if (dot == std::string::npos || dot < own) return std::string::npos;
        size_t sep = s.find_first_of("/#", dot);
        return sep == std::string::npos ? dot : std::string::npos;
    };
    size_t p = extension_dot();
    if (p != std::string::npos && is_gz_suffix(s, p)) {
        s.resize(p);
        p = extension_dot();
    }
    const bool has_ext = p != std::string::npos;
    const bool upper = has_ext && p + 1 < s.size() && std::isupper(static_cast<unsigned char>(s[p + 1]));
    s.resize(has_ext ? p : s.size());
    for (size_t i = own; i < s.size(); i++)
        if (s[i] == '.' || s[i] == '#' || s[i] == '/') s[i] = '_';

    if (mode == 2) {
        size_t slash = s.rfind('/');
        if (slash != std::string::npos && slash >= prefix) s.erase(prefix, slash + 1 - prefix);
    } else if (mode == 3) {
        for (size_t i = prefix; i < s.size(); i++)
            if (s[i] == '/') s[i] = '_';
    }

    std::string ext(ext_str, std::min<size_t>(std::strlen(ext_str), 64));
    for (char& ch : ext)
        ch = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(ch))
                                     : std::tolower(static_cast<unsigned char>(ch)));
    s += '.';
    s += ext;
    char* out = static_cast<char*>(safe_malloc(c, s.size() + 1));
    std::memcpy(out, s.c_str(), s.size() + 1);
    return out;
}

output_module* new_output() {
    auto* m = static_cast<output_module*>(std::calloc(1, sizeof(output_module)));
    // The 'M' play mode, the module converter's, joins the end of the list
    // when the tracker front end is built (new_mod).
    play_mode* list[] = {&darwin_play_mode, &wave_play_mode, &raw_play_mode,
                         &au_play_mode,     &aiff_play_mode, &list_play_mode};
    int i = 0;
    for (play_mode* p : list) m->play_mode_list[i++] = p;
    m->play_mode_list[i] = nullptr;
    m->play_mode = nullptr;
    m->pending_play_mode = nullptr;
    m->s32tos8 = s32tos8;
    m->s32tou8 = s32tou8;
    m->s32tos16 = s32tos16;
    m->s32tou16 = s32tou16;
    m->s32tos16x = s32tos16x;
    m->s32tou16x = s32tou16x;
    m->s32toulaw = s32toulaw;
    m->s32toalaw = s32toalaw;
    m->general_output_convert = general_output_convert;
    m->validate_encoding = validate_encoding;
    m->output_encoding_string = output_encoding_string;
    m->create_auto_output_name = create_auto_output_name;
    return m;
}

void destroy_output(output_module* m) {
    forget_input_files(m);
    std::free(m);
}
