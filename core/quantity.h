// Quantities with units: a number as the configuration writes it ("10",
// "10ms", "2.5Hz"), kept with its kind and unit and turned into engine
// units with the output rate and control ratio in force at conversion time.
#pragma once
#include <cstdint>

#include "core/context.h"

enum quantity_type : uint16_t {
    DIRECT_INT = 2,
    DIRECT_INT_NUM = 3,
    DIRECT_FLOAT = 4,
    DIRECT_FLOAT_NUM = 5,
    TREMOLO_SWEEP = 6,
    TREMOLO_SWEEP_NUM = 7,
    TREMOLO_SWEEP_MS = 8,
    TREMOLO_RATE = 9,
    TREMOLO_RATE_NUM = 10,
    TREMOLO_RATE_MS = 11,
    TREMOLO_RATE_HZ = 12,
    VIBRATO_SWEEP = 13,
    VIBRATO_SWEEP_NUM = 14,
    VIBRATO_SWEEP_MS = 15,
    VIBRATO_RATE = 16,
    VIBRATO_RATE_NUM = 17,
    VIBRATO_RATE_MS = 18,
    VIBRATO_RATE_HZ = 19,
};

struct quantity_value {
    uint16_t type;
    uint16_t unit;
    union {
        int32_t i;
        double f;  // exactly when the unit is a floating unit
    } value;
};

// Results: none on success, else an error text for the caller to print.
struct quantity_module {
    int32_t reserved;
    const char* (*string_to_quantity)(mldn_struct* c, const char* string, quantity_value* q, uint16_t type);
    const char* (*int_to_quantity)(mldn_struct* c, int32_t number, quantity_value* q, uint16_t type);
    const char* (*float_to_quantity)(mldn_struct* c, double number, quantity_value* q, uint16_t type);
    int32_t (*quantity_to_int)(mldn_struct* c, const quantity_value* q, int32_t param);
    double (*quantity_to_float)(mldn_struct* c, const quantity_value* q, int32_t param);
};

quantity_module* new_quantity(mldn_struct* c);
void destroy_quantity(mldn_struct* c, quantity_module* m);

const char* string_to_quantity(mldn_struct* c, const char* string, quantity_value* q, uint16_t type);
const char* int_to_quantity(mldn_struct* c, int32_t number, quantity_value* q, uint16_t type);
const char* float_to_quantity(mldn_struct* c, double number, quantity_value* q, uint16_t type);
int32_t quantity_to_int(mldn_struct* c, const quantity_value* q, int32_t param);
double quantity_to_float(mldn_struct* c, const quantity_value* q, int32_t param);
