// The player's dup_tone_bank_element until the player brings it. Weak, so
// the real definition takes its place; remove this file then.
#include <cstring>
#include <type_traits>

#include "core/common.h"
#include "core/quantity.h"
#include "input/userdrum.h"
#include "instruments/instrum.h"

__attribute__((weak)) void dup_tone_bank_element(mldn_struct* c, int dr, int bank, int prog) {
    if (bank < 0 || bank > 127 || prog < 0 || prog > 127) return;
    tone_bank* b = dr ? c->instrum->drumset[bank] : c->instrum->tonebank[bank];
    if (b == nullptr) return;
    tone_bank_element* e = &b->tone[prog];
    if (e->name != nullptr) e->name = safe_strdup(c, e->name);
    if (e->comment != nullptr) e->comment = safe_strdup(c, e->comment);
    if (e->tune_count > 0 && e->tune_values != nullptr) {
        auto* t = static_cast<float*>(safe_malloc(c, sizeof(float) * static_cast<size_t>(e->tune_count)));
        std::memcpy(t, e->tune_values, sizeof(float) * static_cast<size_t>(e->tune_count));
        e->tune_values = t;
    } else {
        e->tune_values = nullptr;
        e->tune_count = 0;
    }
    // Each set is an array of `width` values (six envelope words, or the
    // sweep, rate and depth of a modulation).
    auto dup_sets = [&](auto**& sets, int32_t& count, size_t width) {
        using value = std::remove_reference_t<decltype(**sets)>;
        if (count <= 0 || sets == nullptr) {
            sets = nullptr;
            count = 0;
            return;
        }
        auto** copy = static_cast<value**>(safe_malloc(c, sizeof(value*) * static_cast<size_t>(count)));
        for (int32_t i = 0; i < count; i++) {
            if (sets[i] == nullptr) {
                copy[i] = nullptr;
                continue;
            }
            copy[i] = static_cast<value*>(safe_malloc(c, sizeof(value) * width));
            std::memcpy(static_cast<void*>(copy[i]), sets[i], sizeof(value) * width);
        }
        sets = copy;
    };
    dup_sets(e->envelope_rate_sets, e->envelope_rate_count, 6);
    dup_sets(e->envelope_offset_sets, e->envelope_offset_count, 6);
    dup_sets(e->tremolo_sets, e->tremolo_count, 3);
    dup_sets(e->vibrato_sets, e->vibrato_count, 3);
}
