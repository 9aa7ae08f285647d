#include "core/controls.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Stands in until the program's shell installs its interfaces, so that a
// message printed that early (or by a context built without them) still
// reaches stderr instead of a null interface.
int fallback_open(mldn_struct*, int, int) { return 0; }
void fallback_close(mldn_struct*) {}
int fallback_pass_playing_list(mldn_struct*, int, char*[]) { return 0; }
int fallback_read(mldn_struct*, int32_t*) { return 0; }
__attribute__((format(printf, 4, 5))) int fallback_cmsg(mldn_struct*, int, int, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fputc('\n', stderr);
    return 0;
}
void fallback_event(mldn_struct*, control_event*) {}

control_mode fallback_control_mode = {
    "stderr", '-', 1, 0, 0, 0,
    fallback_open, fallback_close, fallback_pass_playing_list, fallback_read, fallback_cmsg, fallback_event,
};
control_mode* fallback_ctl_list[] = {&fallback_control_mode, nullptr};

}  // namespace

controls_module* new_controls() {
    auto* m = static_cast<controls_module*>(std::calloc(1, sizeof(controls_module)));
    m->reserved = 0;
    // The program's shell installs its interfaces right after this.
    m->ctl_list = fallback_ctl_list;
    m->ctl = &fallback_control_mode;
    return m;
}

void destroy_controls(controls_module* m) { std::free(m); }

bool cmsg_wanted(mldn_struct* c, int type, int lvl) {
    const control_mode* ctl = c->controls->ctl;
    return !((type == msg_info || type == msg_warning || type == msg_text) && ctl->verbosity < lvl);
}

int vcmsg(mldn_struct* c, int type, int lvl, const char* fmt, va_list ap) {
    if (!cmsg_wanted(c, type, lvl)) return 0;
    // The interface's slot takes variable arguments only, so the message is
    // formatted here once and handed on as text.
    char buf[8192];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    return c->controls->ctl->cmsg(c, type, lvl, "%s", buf);
}

int cmsg(mldn_struct* c, int type, int lvl, const char* fmt, ...) {
    if (!cmsg_wanted(c, type, lvl)) return 0;
    va_list ap;
    va_start(ap, fmt);
    int r = vcmsg(c, type, lvl, fmt, ap);
    va_end(ap);
    return r;
}
