#include "core/cpu_features.h"

#include <cstdlib>
#include <cstring>

namespace {

// What MELODUNE_SIMD allows: 0 the portable loops only, 1 up to SSE4.1,
// 2 everything (the default, also for any other value).
int simd_cap() {
    static const int cap = [] {
        const char* e = std::getenv("MELODUNE_SIMD");
        if (e == nullptr) return 2;
        if (std::strcmp(e, "portable") == 0) return 0;
        if (std::strcmp(e, "sse4.1") == 0) return 1;
        return 2;
    }();
    return cap;
}

}  // namespace

bool cpu_portable_only() { return simd_cap() == 0; }

bool cpu_has_sse41() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return simd_cap() >= 1 && __builtin_cpu_supports("sse4.1");
#else
    return false;
#endif
}

bool cpu_has_avx2() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return simd_cap() >= 2 && __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}
