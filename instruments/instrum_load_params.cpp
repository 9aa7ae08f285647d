/*
 * Writes the overrides of a bank entry into the samples of an instrument that is already loaded.
 * For each sample, apply_bank_parameter picks a set of values from each list, converts tune and
 * envelope values with the helpers here, and passes tremolo and vibrato on to apply_bank_lfo.
 * Envelope values replace what the sample held, but a tune rescales the present frequencies, so
 * applying the same entry twice tunes twice. Rates depend on the output rate and control ratio at
 * the time of the call.
 */
#include "instruments/instrum_load_params.h"

#include <cmath>

#include "instruments/instrum.h"
#include "instruments/instrument.h"

int32_t adjust_tune_freq(int32_t value, float t) {
    if (t == 0.0f) return value;
    double v = value / std::pow(2.0, t / 12.0);
    // Both ends: a tune can carry any value of the field past either limit.
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    // Only NaN differs from itself, and it also fails both limit tests above, so it must be caught
    // before the cast.
    if (!(v == v)) return value;
    return static_cast<int32_t>(v);
}

int32_t to_rate(mldn_struct* c, int32_t v) {
    if (v <= 0) return 0;
    // For example, v = 17 at 44100 Hz with a control ratio of 44 gives 2 * 512 * 44 = 45056,
    // doubled when fast_decay is set.
    double r = std::pow(2.0, v / 17.0) * 512.0 * 44100.0 / loader_output_rate(c) * loader_control_ratio(c);
    const int shift = c->instrum->fast_decay ? 1 : 0;
    // Keep the shifted rate inside 32 bits.
    if (!(r < static_cast<double>(INT32_MAX >> shift))) r = static_cast<double>(INT32_MAX >> shift);
    return static_cast<int32_t>(r) << shift;
}

int32_t to_offset(int32_t v) {
    if (v > 255) v = 255;  // full scale; larger values would not fit the level word
    return v << 22;
}

int32_t to_control(int32_t v) { return static_cast<int32_t>(8192.0 / std::pow(2.0, v / 31.0)); }

void apply_bank_parameter(mldn_struct* c, instrument* ip, const tone_bank_element* e) {
    if (ip == nullptr || e == nullptr || ip->samples == nullptr) return;
    // The set for sample i: the only one when there is one, else set i.
    auto pick = [](int32_t count, int i) { return count == 1 ? 0 : (i < count ? i : -1); };
    for (int i = 0; i < ip->sample_count; i++) {
        sample* sp = &ip->samples[i];
        int k;
        // With one set every sample takes set 0. With two sets and three samples, the third gets
        // -1 and keeps its loaded values.
        if (e->tune_count != 0 && e->tune_values != nullptr && (k = pick(e->tune_count, i)) >= 0) {
            const float t = e->tune_values[k];
            sp->low_freq = adjust_tune_freq(sp->low_freq, t);
            sp->high_freq = adjust_tune_freq(sp->high_freq, t);
            sp->root_freq = adjust_tune_freq(sp->root_freq, t);
        }
        if (e->envelope_rate_count != 0 && e->envelope_rate_sets != nullptr &&
            (k = pick(e->envelope_rate_count, i)) >= 0 && e->envelope_rate_sets[k] != nullptr) {
            // A negative stage value means not given, so the loaded rate of that stage stays.
            for (int s = 0; s < 6; s++)
                if (e->envelope_rate_sets[k][s] >= 0) sp->envelope_rate[s] = to_rate(c, e->envelope_rate_sets[k][s]);
        }
        if (e->envelope_offset_count != 0 && e->envelope_offset_sets != nullptr &&
            (k = pick(e->envelope_offset_count, i)) >= 0 && e->envelope_offset_sets[k] != nullptr) {
            for (int s = 0; s < 6; s++)
                if (e->envelope_offset_sets[k][s] >= 0) sp->envelope_offset[s] = to_offset(e->envelope_offset_sets[k][s]);
        }
        const quantity_value* trem = nullptr;
        const quantity_value* vib = nullptr;
        if (e->tremolo_count != 0 && e->tremolo_sets != nullptr && (k = pick(e->tremolo_count, i)) >= 0)
            trem = e->tremolo_sets[k];
        if (e->vibrato_count != 0 && e->vibrato_sets != nullptr && (k = pick(e->vibrato_count, i)) >= 0)
            vib = e->vibrato_sets[k];
        if (trem != nullptr || vib != nullptr) apply_bank_lfo(c, sp, trem, vib);
    }
}
