/*
 * Plays the part of the user's interface in a test: requests are taken from the front of a script,
 * and messages and events are appended to lists the test reads afterwards. The callbacks find this
 * state through one file-wide pointer set at install, so a single scripted interface is active at
 * a time.
 */
#include "tests/support/scripted_interface.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace {
scripted_interface* current = nullptr;
control_mode* previous = nullptr;

int s_open(mldn_struct*, int, int) {
    current->mode.opened = 1;
    return 0;
}
void s_close(mldn_struct*) { current->mode.opened = 0; }
int s_pass(mldn_struct*, int, char**) { return 0; }
int s_read(mldn_struct*, int32_t* valp) {
    if (current->script.empty()) return RC_NONE;
    auto [rc, v] = current->script.front();
    current->script.erase(current->script.begin());
    *valp = v;
    return rc;
}
int s_cmsg(mldn_struct*, int type, int lvl, const char* fmt, ...) {
    // Info, warning and text messages above the set verbosity are dropped; other types are
    // recorded whatever their level.
    if ((type == msg_info || type == msg_warning || type == msg_text) && current->mode.verbosity < lvl) return 0;
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    current->messages.emplace_back(buf);
    return 0;
}
void s_event(mldn_struct*, control_event* e) { current->events.push_back(*e); }
}  // namespace

scripted_interface* install_scripted_interface(mldn_struct* c) {
    static scripted_interface si;
    si = scripted_interface{};
    si.mode = control_mode{"scripted interface", 's', 1, 0, 1, 0, s_open, s_close, s_pass, s_read, s_cmsg, s_event};
    current = &si;
    previous = c->controls->ctl;
    c->controls->ctl = &si.mode;
    return &si;
}

void restore_interface(mldn_struct* c) {
    if (previous != nullptr) c->controls->ctl = previous;
    previous = nullptr;
}
