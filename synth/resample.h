// Sample interpolation.
#pragma once
#include <cstdint>

#include "core/context.h"

// Interpolation types, in the order of the option numbers.
enum resampler_type {
    RESAMPLE_CSPLINE = 0,
    RESAMPLE_LAGRANGE = 1,
    RESAMPLE_GAUSS = 2,
    RESAMPLE_NEWTON = 3,
    RESAMPLE_LINEAR = 4,
    RESAMPLE_NONE = 5,
};

struct resample_module {
    int32_t reserved;
    int (*get_current_resampler)(mldn_struct* c);
    int (*set_current_resampler)(mldn_struct* c, int type);
    void (*initialize_resampler_coeffs)(mldn_struct* c);
    int (*set_resampler_parm)(mldn_struct* c, int val);

    int32_t current_type;      // resampler_type in use
    int32_t gauss_points;      // Gauss interpolation uses gauss_points + 1 samples
    int32_t newton_order;      // Newton interpolation order
    int32_t newton_max_order;  // largest order the Newton table grows to
};

resample_module* new_resample(mldn_struct* c);
void destroy_resample(mldn_struct* c, resample_module* m);

int get_current_resampler(mldn_struct* c);
int set_current_resampler(mldn_struct* c, int type);
void initialize_resampler_coeffs(mldn_struct* c);
int set_resampler_parm(mldn_struct* c, int val);
