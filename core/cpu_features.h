// What the running CPU offers beyond the compiler's baseline, for the vector
// kernels that are chosen at run time (each keeps a portable loop with the
// same bits for CPUs without them).
//
// MELODUNE_SIMD in the environment caps the choice, so that every path of
// the real binary can be compared with the others: "portable" takes the
// portable loops everywhere (also where the baseline has SSE2), "sse4.1"
// leaves out the AVX2 kernels; anything else, or nothing, takes all the CPU
// has.
#pragma once

bool cpu_has_sse41();
bool cpu_has_avx2();
// True when MELODUNE_SIMD asks for the portable loops only.
bool cpu_portable_only();
