#include "synth/resample.h"

#include <cstdlib>

#include "core/common.h"

namespace {
int mx_get_current_resampler(mldn_struct* c) { return get_current_resampler(c); }
int mx_set_current_resampler(mldn_struct* c, int type) { return set_current_resampler(c, type); }
void mx_initialize_resampler_coeffs(mldn_struct* c) { initialize_resampler_coeffs(c); }
int mx_set_resampler_parm(mldn_struct* c, int val) { return set_resampler_parm(c, val); }
}  // namespace

resample_module* new_resample(mldn_struct* c) {
    auto* m = static_cast<resample_module*>(safe_malloc(c, sizeof(resample_module)));
    *m = resample_module{};
    m->get_current_resampler = mx_get_current_resampler;
    m->set_current_resampler = mx_set_current_resampler;
    m->initialize_resampler_coeffs = mx_initialize_resampler_coeffs;
    m->set_resampler_parm = mx_set_resampler_parm;
    m->current_type = RESAMPLE_GAUSS;
    m->gauss_points = 25;
    m->newton_order = 11;
    m->newton_max_order = 13;
    return m;
}

void destroy_resample(mldn_struct*, resample_module* m) { std::free(m); }

int get_current_resampler(mldn_struct* c) {
    int t = c->resample->current_type;
    return (t >= RESAMPLE_CSPLINE && t <= RESAMPLE_NONE) ? t : 0;
}

int set_current_resampler(mldn_struct* c, int type) {
    if (type < RESAMPLE_CSPLINE || type > RESAMPLE_NONE) return -1;
    c->resample->current_type = type;
    return 0;
}

// The interpolation tables arrive with the synthesis engine.
void initialize_resampler_coeffs(mldn_struct*) {}

int set_resampler_parm(mldn_struct* c, int val) {
    resample_module* r = c->resample;
    if (r->current_type == RESAMPLE_GAUSS) {
        if (val < 1 || val > 34) return -1;
        r->gauss_points = val;
    } else if (r->current_type == RESAMPLE_NEWTON) {
        if (val < 1 || val > 56 || val % 2 == 0) return -1;
        r->newton_order = val;
        int max = static_cast<int>(val * 1.57730263158 - 1.875328947);
        if (max < val) max = val;
        if (max > 57) max = 57;
        r->newton_max_order = max;
    }
    return 0;
}
