// Run-time choice of the vector paths of the channel effects. The AVX2
// kernels give the same bits as the portable loops; they run only on CPUs
// that have AVX2, and tests can turn them off to compare both paths.
#pragma once

// Whether the vector kernels run (AVX2 present and not turned off).
bool effects_simd_enabled();
// Turns the vector kernels off or back on (on only where the CPU has them);
// returns whether they are now on.
bool set_effects_simd(bool on);
