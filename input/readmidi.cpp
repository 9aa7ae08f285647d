#include "input/readmidi.h"

#include <cstdlib>

#include "core/common.h"

readmidi_module* new_readmidi(mldn_struct* c) {
    auto* m = static_cast<readmidi_module*>(safe_malloc(c, sizeof(readmidi_module)));
    *m = readmidi_module{};
    return m;
}

void destroy_readmidi(mldn_struct*, readmidi_module* m) { std::free(m); }

char* event2string(mldn_struct*, int) { return nullptr; }
