// Fixed-point arithmetic of the mixer and the channel effects. Gains are
// 8.24 fixed point applied with 64-bit products and an arithmetic shift.
// Whatever goes back into 32 bits saturates: a signal past the int32 range
// (a mix far above full scale, a feedback loop near unity gain) is held at
// the edge instead of wrapping round to the other sign, and every value
// inside the range is what plain 32-bit arithmetic gives.
#pragma once
#include <cstdint>

namespace fx {

inline int32_t sat32(int64_t v) {
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

inline int32_t add_sat(int32_t a, int32_t b) {
    int32_t s;
    return __builtin_add_overflow(a, b, &s) ? (a < 0 ? INT32_MIN : INT32_MAX) : s;
}

inline int32_t sub_sat(int32_t a, int32_t b) {
    int32_t s;
    return __builtin_sub_overflow(a, b, &s) ? (a < 0 ? INT32_MIN : INT32_MAX) : s;
}

// (x * g) >> 24, held within int32.
inline int32_t mul24(int64_t x, int32_t g) { return sat32((x * g) >> 24); }

inline int32_t q24(double g) { return static_cast<int32_t>(g * 16777216.0); }

// A double truncated toward zero into int32, held at the edges (NaN gives 0).
inline int32_t sat_trunc(double v) {
    if (!(v == v)) return 0;
    return v >= 2147483647.0 ? INT32_MAX : v <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(v);
}

}  // namespace fx
