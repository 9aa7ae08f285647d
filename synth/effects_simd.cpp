// The switch between the portable and the AVX2 effect loops.
#include "synth/effects_simd.h"

#include "core/cpu_features.h"

namespace {

// Chosen once; a process renders with one CPU.
bool simd_on = cpu_has_avx2();

}  // namespace

bool effects_simd_enabled() { return simd_on; }

bool set_effects_simd(bool on) {
    simd_on = on && cpu_has_avx2();
    return simd_on;
}
