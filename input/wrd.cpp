#include "input/wrd.h"

#include <cstdlib>

#include "core/common.h"

namespace {
int null_open(mldn_struct*, char*) { return 0; }
void null_apply(mldn_struct*, int, int, int*) {}
void null_sherry(mldn_struct*, uint8_t*, int32_t) {}
void null_update_events(mldn_struct*) {}
int null_start(mldn_struct*, int) { return 0; }
void null_end(mldn_struct*) {}
void null_close(mldn_struct*) {}

wrd_tracer* default_wrdt_list[] = {&null_wrdt_mode, nullptr};
}  // namespace

wrd_tracer null_wrdt_mode = {
    "No WRD trace", '-', 0, null_open, null_apply, null_sherry, null_update_events, null_start, null_end, null_close,
};

wrd_module* new_wrd(mldn_struct* c) {
    auto* m = static_cast<wrd_module*>(safe_malloc(c, sizeof(wrd_module)));
    *m = wrd_module{};
    m->wrdt_list = default_wrdt_list;
    m->wrdt = &null_wrdt_mode;
    return m;
}

void destroy_wrd(mldn_struct*, wrd_module* m) { std::free(m); }
