// Stand-in for the conversion of quantities until the quantity module has
// it: values pass unconverted.
#include "core/pending_quantity.h"
#include "instruments/instrum_load_params.h"

__attribute__((weak)) int32_t quantity_to_int(mldn_struct*, const quantity_value* q, int32_t) {
    return q->value.i;
}
