/*
 * Makes and frees the converter's record, which new_m2m hands out with its field zeroed.
 */
#include "tracker/m2m.h"

#include <cstdlib>

#include "core/common.h"

m2m_module* new_m2m(mldn_struct* c) {
    auto* m = static_cast<m2m_module*>(safe_malloc(c, sizeof(m2m_module)));
    *m = m2m_module{};
    return m;
}

void destroy_m2m(mldn_struct*, m2m_module* m) { std::free(m); }
