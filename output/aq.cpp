#include "output/aq.h"

#include <cstdlib>

#include "core/common.h"

aq_module* new_aq(mldn_struct* c) {
    auto* m = static_cast<aq_module*>(safe_malloc(c, sizeof(aq_module)));
    *m = aq_module{};
    return m;
}

void destroy_aq(mldn_struct*, aq_module* m) { std::free(m); }
