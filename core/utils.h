// The utilities container: one module object per utility.
#pragma once
#include "core/bitset.h"
#include "core/mblock.h"
#include "core/memb.h"
#include "core/strtab.h"
#include "core/timer.h"

// Holds the utility modules together: new_utils creates and destroy_utils destroys each one except
// fftlib, which starts null and which destroy_utils leaves alone.
struct fftlib_module;
struct kanjilib_module;

struct utils_module {
    memb_module* memb;
    mblock_module* mblock;
    strtab_module* strtab;
    timer_module* timer;
    fftlib_module* fftlib;
    kanjilib_module* kanjilib;
    bitset_module* bitset;
};

utils_module* new_utils();
void destroy_utils(utils_module* u);
