#include "core/utils.h"

#include <cstdlib>

#include "core/kanjilib.h"

utils_module* new_utils() {
    auto* u = static_cast<utils_module*>(std::calloc(1, sizeof(utils_module)));
    u->memb = new_memb();
    u->mblock = new_mblock();
    u->strtab = new_strtab();
    u->timer = new_timer();
    u->fftlib = nullptr;  // built by the context assembly
    u->kanjilib = new_kanjilib();
    u->bitset = new_bitset();
    return u;
}

void destroy_utils(utils_module* u) {
    // Members are destroyed in reverse: the mblock free list must outlive
    // every pool user.
    destroy_bitset(u->bitset);
    destroy_kanjilib(u->kanjilib);
    destroy_timer(u->timer);
    destroy_strtab(u->strtab);
    destroy_mblock(u->mblock);
    destroy_memb(u->memb);
    std::free(u);
}
