// Placeholder text-code conversion: copies the text unchanged.
#include <cstring>

#include "core/common.h"

void code_convert(mldn_struct*, char* in, char* out, int outsiz, const char*, const char*) {
    if (out == nullptr || outsiz <= 0) return;
    std::strncpy(out, in, static_cast<size_t>(outsiz - 1));
    out[outsiz - 1] = '\0';
}
