// MT19937 as defined by its authors' reference code (period 2^19937-1).
#include "core/random.h"

namespace {
constexpr int N = 624;
constexpr int M = 397;
constexpr uint32_t MATRIX_A = 0x9908b0dfU;
constexpr uint32_t UPPER_MASK = 0x80000000U;
constexpr uint32_t LOWER_MASK = 0x7fffffffU;

// State block shared by every function here. mti is the index of the next unread word: N means the
// block is used up, and N + 1 that no seed was set.
uint32_t mt[N];
int mti = N + 1;  // not yet seeded
}  // namespace

void init_genrand(uint32_t s) {
    mt[0] = s;
    // mti itself is the loop counter and ends at N, so the next draw regenerates the block before
    // reading it.
    for (mti = 1; mti < N; mti++) mt[mti] = 1812433253U * (mt[mti - 1] ^ (mt[mti - 1] >> 30)) + static_cast<uint32_t>(mti);
}

// Runs for the longer of N and the key, so each key word gets mixed in. key_length must be at
// least 1, because init_key[0] is read before the wrap test.
void init_by_array(const uint32_t init_key[], int key_length) {
    init_genrand(19650218U);
    int i = 1, j = 0;
    int k = (N > key_length ? N : key_length);
    for (; k; k--) {
        mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1664525U)) + init_key[j] + static_cast<uint32_t>(j);
        i++;
        j++;
        if (i >= N) {
            // The recurrence reads mt[i - 1], so the last word is carried to slot 0 before i
            // restarts at 1.
            mt[0] = mt[N - 1];
            i = 1;
        }
        if (j >= key_length) j = 0;
    }
    for (k = N - 1; k; k--) {
        mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1566083941U)) - static_cast<uint32_t>(i);
        i++;
        if (i >= N) {
            mt[0] = mt[N - 1];
            i = 1;
        }
    }
    // A set top bit rules out an all-zero state, from which the generator could not leave zero.
    mt[0] = 0x80000000U;
}

namespace {
// Regenerates the whole state block (the "twist").
void next_state() {
    static const uint32_t mag01[2] = {0x0U, MATRIX_A};
    uint32_t y;
    if (mti == N + 1) init_genrand(5489U);
    int kk;
    for (kk = 0; kk < N - M; kk++) {
        y = (mt[kk] & UPPER_MASK) | (mt[kk + 1] & LOWER_MASK);
        mt[kk] = mt[kk + M] ^ (y >> 1) ^ mag01[y & 0x1U];
    }
    // From index 227 on, kk + M would pass the end, so the index wraps back to words this call has
    // already replaced.
    for (; kk < N - 1; kk++) {
        y = (mt[kk] & UPPER_MASK) | (mt[kk + 1] & LOWER_MASK);
        mt[kk] = mt[kk + (M - N)] ^ (y >> 1) ^ mag01[y & 0x1U];
    }
    y = (mt[N - 1] & UPPER_MASK) | (mt[0] & LOWER_MASK);
    mt[N - 1] = mt[M - 1] ^ (y >> 1) ^ mag01[y & 0x1U];
    mti = 0;
}

inline uint32_t temper(uint32_t y) {
    y ^= (y >> 11);
    y ^= (y << 7) & 0x9d2c5680U;
    y ^= (y << 15) & 0xefc60000U;
    y ^= (y >> 18);
    return y;
}
}  // namespace

uint32_t genrand_int32() {
    if (mti >= N) next_state();
    return temper(mt[mti++]);
}

void genrand_fill(uint32_t* out, int n) {
    while (n > 0) {
        if (mti >= N) next_state();
        // Takes what is left of the block at most: with mti at 600 and n at 100, 24 words come
        // first and 76 after the twist.
        int k = N - mti < n ? N - mti : n;
        const uint32_t* src = mt + mti;
        for (int i = 0; i < k; i++) out[i] = temper(src[i]);
        mti += k;
        out += k;
        n -= k;
    }
}

int32_t genrand_int31() { return static_cast<int32_t>(genrand_int32() >> 1); }
// real1 includes both 0 and 1, real2 excludes 1, and real3 excludes both ends.
double genrand_real1() { return genrand_int32() * (1.0 / 4294967295.0); }
double genrand_real2() { return genrand_int32() * (1.0 / 4294967296.0); }
double genrand_real3() { return (static_cast<double>(genrand_int32()) + 0.5) * (1.0 / 4294967296.0); }
double genrand_res53() {
    // Uses two draws, 27 high bits and 26 low bits, for a 53-bit fraction below 1.
    uint32_t a = genrand_int32() >> 5, b = genrand_int32() >> 6;
    return (a * 67108864.0 + b) * (1.0 / 9007199254740992.0);
}
