// Stand-in parser until the quantity module lands: plain integers only.
#include <cstdlib>

#include "core/pending_quantity.h"

// Parses one base-10 integer: "12" stores value 12 with type + 1 as unit and returns null, while
// "" or "12x" returns an error text and leaves q untouched.
__attribute__((weak)) const char* string_to_quantity(mldn_struct*, const char* string, quantity_value* q,
                                                     uint16_t type) {
    char* end = nullptr;
    long v = std::strtol(string, &end, 10);
    if (end == string) return "Number expected";
    if (*end != '\0') return "invalid parameter";
    q->type = type;
    q->unit = static_cast<uint16_t>(type + 1);
    q->value.i = static_cast<int32_t>(v);
    return nullptr;
}
