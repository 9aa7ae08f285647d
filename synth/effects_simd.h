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
