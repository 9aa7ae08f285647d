// The voice's two-pole low-pass filter as a stage that follows the
// resampler: the resampler hands it its int16 outputs as they are written,
// so that the filter's serial chain (each output waits for the one before)
// runs under the interpolation of the next outputs instead of in a pass of
// its own afterwards.
#pragma once
#include <cstdint>

#include "core/context.h"

inline int32_t sat_filter32(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v); }

// One step of the filter. The state runs in 64 bits within a block (a very
// low cutoff over a large offset in the data takes it past 2^31, where 32
// bits would wrap round) and is held at the int32 edges when stored; the
// output is held there too. Within the int32 range this is the plain 32-bit
// filter, and the clamps stay off the chain from one step to the next.
inline int32_t voice_filter_one(int32_t x, int32_t a1, int32_t a2, int32_t b02, int32_t b1, int64_t& h1,
                                int64_t& h2) {
    // The older history's term first: only the newest one waits for the
    // previous output. Integer sums, so the order gives the same bits.
    const int64_t x2 = static_cast<int64_t>(x) - ((a2 * h2) >> 24);
    const int64_t w = x2 - ((a1 * h1) >> 24);
    const int64_t y = ((b02 * (w + h2)) >> 24) + ((b1 * h1) >> 24);
    h2 = h1;
    h1 = w;
    return sat_filter32(y);
}

// One voice's filter over one block: the coefficients, the history, what is
// left of a coefficient glide, and where the next input and output are.
struct voice_filter_sink {
    int32_t a1, a2, b02, b1;
    int64_t h1, h2;
    int32_t glide;  // outputs still to glide (the glide's length at the start)
    int32_t glided;
    int32_t a1_incr, a2_incr, b02_incr, b1_incr;
    const int16_t* src;
    int32_t* dst;

    // Filters the next eight inputs once no glide is left: straight-line
    // code, no loop branch to mispredict every eight outputs.
    bool run8(const int16_t* upto) {
        if (upto - src != 8 || glided < glide) return false;
        int64_t x1 = h1, x2 = h2;
        const int32_t c1 = a1, c2 = a2, c02 = b02, cb1 = b1;
        const int16_t* s = src;
        int32_t* d = dst;
        d[0] = voice_filter_one(s[0], c1, c2, c02, cb1, x1, x2);
        d[1] = voice_filter_one(s[1], c1, c2, c02, cb1, x1, x2);
        d[2] = voice_filter_one(s[2], c1, c2, c02, cb1, x1, x2);
        d[3] = voice_filter_one(s[3], c1, c2, c02, cb1, x1, x2);
        d[4] = voice_filter_one(s[4], c1, c2, c02, cb1, x1, x2);
        d[5] = voice_filter_one(s[5], c1, c2, c02, cb1, x1, x2);
        d[6] = voice_filter_one(s[6], c1, c2, c02, cb1, x1, x2);
        d[7] = voice_filter_one(s[7], c1, c2, c02, cb1, x1, x2);
        h1 = x1;
        h2 = x2;
        src = s + 8;
        dst = d + 8;
        return true;
    }

    // Filters every input from src up to `upto`.
    void run(const int16_t* upto) {
        const int16_t* s = src;
        int32_t* d = dst;
        if (glided < glide) {
            while (glided < glide && s < upto) {
                *d++ = voice_filter_one(*s++, a1, a2, b02, b1, h1, h2);
                a1 += a1_incr;
                a2 += a2_incr;
                b02 += b02_incr;
                b1 += b1_incr;
                glided++;
            }
        }
        int64_t x1 = h1, x2 = h2;
        const int32_t c1 = a1, c2 = a2, c02 = b02, cb1 = b1;
        for (; s < upto; s++) *d++ = voice_filter_one(*s, c1, c2, c02, cb1, x1, x2);
        h1 = x1;
        h2 = x2;
        src = s;
        dst = d;
    }
};

// Resamples voice v (as resample_voice) with the sink, when not null, fed
// every few outputs; the sink has then seen part of the block, the caller
// runs it over the rest.
int16_t* resample_voice_fed(mldn_struct* c, int v, int32_t* countptr, voice_filter_sink* sink);

// Resamples and filters up to *countptr samples of voice v into lp (the
// filter fed as the resampler goes); *countptr is set to the samples made.
void resample_filter_voice(mldn_struct* c, int v, int32_t* lp, int32_t* countptr);

void do_voice_filter(mldn_struct* c, int v, const int16_t* sp, int32_t* lp, int32_t count);

// As resample_filter_voice for up to four voices at once, their filters run
// side by side: voice j's samples into dst[j], counts[j] asked and made.
void resample_filter_voices(mldn_struct* c, const int* voices, int n, int32_t* const* dst, int32_t* counts);
