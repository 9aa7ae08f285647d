/*
 * Allocates a zeroed module record with calloc and releases it with free.
 */
#include "tracker/fftlib.h"

#include <cstdlib>

fftlib_module* new_fftlib() { return static_cast<fftlib_module*>(std::calloc(1, sizeof(fftlib_module))); }
void destroy_fftlib(fftlib_module* m) { std::free(m); }
