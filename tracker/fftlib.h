// FFT routines used by the module converter's pitch analysis.
#pragma once
#include <cstdint>

struct fftlib_module {
    int32_t reserved;
};

fftlib_module* new_fftlib();
void destroy_fftlib(fftlib_module* m);
