// What the running CPU offers beyond the compiler's baseline, for the vector
// kernels that are chosen at run time (each keeps a portable loop with the
// same bits for CPUs without them).
#pragma once

bool cpu_has_sse41();
bool cpu_has_avx2();
