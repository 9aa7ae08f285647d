// Tremolo and vibrato overrides of a bank entry, converted into the engine's
// units at the output rate and control ratio in force now.
#include "core/quantity.h"
#include "instruments/instrum_load_params.h"
#include "instruments/instrument.h"

void apply_bank_lfo(mldn_struct* c, sample* sp, const quantity_value* trem, const quantity_value* vib) {
    // Each array: sweep, rate, depth; type 0 = not given.
    if (trem != nullptr) {
        if (trem[0].type != 0) sp->tremolo_sweep_increment = quantity_to_int(c, &trem[0], 0);
        if (trem[1].type != 0) sp->tremolo_phase_increment = quantity_to_int(c, &trem[1], 0);
        if (trem[2].type != 0) sp->tremolo_depth = static_cast<int16_t>(2 * quantity_to_int(c, &trem[2], 0));
    }
    if (vib != nullptr) {
        // The sweep is converted with the control ratio as it now stands.
        if (vib[1].type != 0) sp->vibrato_control_ratio = quantity_to_int(c, &vib[1], 0);
        if (vib[0].type != 0) sp->vibrato_sweep_increment = quantity_to_int(c, &vib[0], sp->vibrato_control_ratio);
        if (vib[2].type != 0) sp->vibrato_depth = static_cast<int16_t>(quantity_to_int(c, &vib[2], 0));
    }
}
