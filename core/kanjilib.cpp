#include "core/kanjilib.h"

#include <cstdlib>

kanjilib_module* new_kanjilib() { return static_cast<kanjilib_module*>(std::calloc(1, sizeof(kanjilib_module))); }
void destroy_kanjilib(kanjilib_module* m) { std::free(m); }
