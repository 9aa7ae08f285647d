// Run-time choice of the vector paths of the channel effects. The AVX2
// kernels give the same bits as the portable loops; they run only on CPUs
// that have AVX2, and tests can turn them off to compare both paths.
#pragma once

// Whether the vector kernels run (AVX2 present and not turned off).
bool effects_simd_enabled();
// Turns the vector kernels off or back on (on only where the CPU has them);
// returns whether they are now on.
bool set_effects_simd(bool on);

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <cstdint>

#define EFFECTS_AVX2 __attribute__((target("avx2")))

namespace fx_simd {

// mul24 in the even 32-bit lanes: the low half of the 64-bit product
// shifted right by 24 is the truncated arithmetic shift. The odd lanes of
// the result hold garbage, which the signed multiply ignores.
EFFECTS_AVX2 inline __m256i mul24_even(__m256i a, __m256i g) {
    return _mm256_srli_epi64(_mm256_mul_epi32(a, g), 24);
}

// mul24 in all eight lanes; g_odd holds the odd lanes' factors in the even
// positions.
EFFECTS_AVX2 inline __m256i mul24_all(__m256i a, __m256i g_even, __m256i g_odd) {
    const __m256i e = mul24_even(a, g_even);
    const __m256i o = _mm256_slli_epi64(_mm256_mul_epi32(_mm256_srli_epi64(a, 32), g_odd), 8);
    return _mm256_blend_epi32(e, o, 0xaa);
}

EFFECTS_AVX2 inline __m256i load8(const int32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
EFFECTS_AVX2 inline void store8(int32_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// Saturating 32-bit sums and differences, as fx::add_sat and fx::sub_sat
// give them: an overflowing lane is held at the edge of its sign.
EFFECTS_AVX2 inline __m256i select_by_sign(__m256i mask, __m256i no, __m256i yes) {
    return _mm256_castps_si256(
        _mm256_blendv_ps(_mm256_castsi256_ps(no), _mm256_castsi256_ps(yes), _mm256_castsi256_ps(mask)));
}
EFFECTS_AVX2 inline __m256i edge_of(__m256i a) {
    return _mm256_xor_si256(_mm256_srai_epi32(a, 31), _mm256_set1_epi32(INT32_MAX));
}
EFFECTS_AVX2 inline __m256i add_sat8(__m256i a, __m256i b) {
    const __m256i s = _mm256_add_epi32(a, b);
    // Overflow where a and b share the sign the sum lacks.
    const __m256i ov = _mm256_andnot_si256(_mm256_xor_si256(a, b), _mm256_xor_si256(a, s));
    return select_by_sign(ov, s, edge_of(a));
}
EFFECTS_AVX2 inline __m256i sub_sat8(__m256i a, __m256i b) {
    const __m256i s = _mm256_sub_epi32(a, b);
    const __m256i ov = _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_xor_si256(a, s));
    return select_by_sign(ov, s, edge_of(a));
}

// 64-bit products of a 24-bit shift held so that the shifted value fits
// int32, as fx::mul24 holds it.
EFFECTS_AVX2 inline __m256i clamp_q24_product(__m256i p) {
    const __m256i hi = _mm256_set1_epi64x((int64_t{1} << 55) - 1), lo = _mm256_set1_epi64x(-(int64_t{1} << 55));
    p = _mm256_blendv_epi8(p, hi, _mm256_cmpgt_epi64(p, hi));
    return _mm256_blendv_epi8(p, lo, _mm256_cmpgt_epi64(lo, p));
}

// fx::mul24 in all eight lanes for a factor the same in every lane, for
// factors above 1.0 whose products may pass the int32 range.
EFFECTS_AVX2 inline __m256i mul24_sat_all(__m256i a, __m256i g) {
    const __m256i e = _mm256_srli_epi64(clamp_q24_product(_mm256_mul_epi32(a, g)), 24);
    const __m256i o = _mm256_slli_epi64(clamp_q24_product(_mm256_mul_epi32(_mm256_srli_epi64(a, 32), g)), 8);
    return _mm256_blend_epi32(e, o, 0xaa);
}

// The low 32 bits of (int64(a) * g) >> shift in all eight lanes, for a
// factor g the same in every lane.
template <int shift>
EFFECTS_AVX2 inline __m256i mul_shift_all(__m256i a, __m256i g) {
    const __m256i e = _mm256_srli_epi64(_mm256_mul_epi32(a, g), shift);
    const __m256i o = _mm256_slli_epi64(_mm256_mul_epi32(_mm256_srli_epi64(a, 32), g), 32 - shift);
    return _mm256_blend_epi32(e, o, 0xaa);
}
}  // namespace fx_simd
#endif
