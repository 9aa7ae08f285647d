// Anti-aliasing of loaded samples: a 20-tap low-pass FIR (Kaiser-windowed
// sinc) applied once, at load time, to the data of a sample recorded above
// the output rate, so that resampling down to the output rate does not fold
// high frequencies back. Loaders call it through c->filter->antialiasing when
// the instrument module's `antialiasing_allowed` is set.
#pragma once
#include <cstdint>

#include "core/context.h"

struct filter_module {
    // Stored directly (no entry stub); this record has no reserved word.
    void (*antialiasing)(mldn_struct* c, int16_t* data, int32_t count, int32_t sample_rate, int32_t output_rate);
};

filter_module* new_filter(mldn_struct* c);
void destroy_filter(mldn_struct* c, filter_module* m);

// Filters `count` samples of `data` in place with the cutoff at
// output_rate / sample_rate; leaves them alone when the sample rate is not
// above the output rate.
void antialiasing(mldn_struct* c, int16_t* data, int32_t count, int32_t sample_rate, int32_t output_rate);
