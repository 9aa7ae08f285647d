#include "input/wrd.h"

#include <cstdlib>

#include "core/common.h"

namespace {
int null_open(mldn_struct*, char*) { return 0; }
void null_apply(mldn_struct*, int, int, int*) {}
void null_update_events(mldn_struct*) {}
void null_end(mldn_struct*) {}
void null_close(mldn_struct*) {}

// The dumb and TTY tracers draw nothing until the script player arrives;
// they open and close like the real ones so that -W can select them.
int dumb_open(mldn_struct*, char*) {
    dumb_wrdt_mode.opened = 1;
    return 0;
}
void dumb_close(mldn_struct*) { dumb_wrdt_mode.opened = 0; }
int tty_open(mldn_struct*, char*) {
    tty_wrdt_mode.opened = 1;
    return 0;
}
void tty_close(mldn_struct*) { tty_wrdt_mode.opened = 0; }

wrd_tracer* default_wrdt_list[] = {&tty_wrdt_mode, &dumb_wrdt_mode, &null_wrdt_mode, nullptr};
}  // namespace

wrd_tracer null_wrdt_mode = {
    "No WRD trace", '-', 0, null_open, null_apply, nullptr, null_update_events, nullptr, null_end, null_close,
};
wrd_tracer dumb_wrdt_mode = {
    "dumb WRD tracer", 'd', 0, dumb_open, null_apply, nullptr, null_update_events, nullptr, null_end, dumb_close,
};
wrd_tracer tty_wrdt_mode = {
    "TTY WRD tracer", 't', 0, tty_open, null_apply, nullptr, null_update_events, nullptr, null_end, tty_close,
};

wrd_module* new_wrd(mldn_struct* c) {
    auto* m = static_cast<wrd_module*>(safe_malloc(c, sizeof(wrd_module)));
    *m = wrd_module{};
    m->wrdt_list = default_wrdt_list;
    m->wrdt = &null_wrdt_mode;
    init_string_table(c, &m->wrd_option_table);
    return m;
}

void destroy_wrd(mldn_struct* c, wrd_module* m) {
    delete_string_table(c, &m->wrd_option_table);
    std::free(m);
}
