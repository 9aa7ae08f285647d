// The null WRD tracer: shows nothing. It never marks itself opened, so no
// event is ever delivered to it.
#include "input/wrd.h"

namespace {

int null_wrdt_open(mldn_struct*, char*) { return 0; }
void null_wrdt_apply(mldn_struct*, int, int, int*) {}
void null_wrdt_update_events(mldn_struct*) {}
void null_wrdt_end(mldn_struct*) {}
void null_wrdt_close(mldn_struct*) {}

}  // namespace

wrd_tracer null_wrdt_mode = {
    "No WRD trace", '-',     0, null_wrdt_open, null_wrdt_apply, nullptr, null_wrdt_update_events, nullptr,
    null_wrdt_end,  null_wrdt_close,
};
