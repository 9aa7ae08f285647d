// Japanese text-code converter.
#pragma once
#include <cstdint>

struct kanjilib_module {
    int32_t reserved;
};

kanjilib_module* new_kanjilib();
void destroy_kanjilib(kanjilib_module* m);
