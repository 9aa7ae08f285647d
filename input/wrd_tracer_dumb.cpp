// The dumb WRD tracer: every command as one message line through the
// interface, at the normal verbosity.
#include <cstdio>
#include <string>

#include "core/controls.h"
#include "input/wrd.h"
#include "input/wrd_tracer.h"

namespace {

int inkey_flag = 0;

std::string dumb_text(mldn_struct* c, const char* text, bool remark) {
    return remark ? wrd_convert_text(c, text, nullptr, nullptr) : std::string(text);
}

int wrdt_open(mldn_struct*, char*) {
    dumb_wrdt_mode.opened = 1;
    inkey_flag = 0;
    return 0;
}

void wrdt_apply(mldn_struct* c, int cmd, int argc, int args[]) {
    if (cmd == WRD_MAG_PRELOAD || cmd == WRD_PLOAD_PRELOAD) return;
    // While an INKEY wait runs, every command is marked, also one that
    // shows nothing.
    if (inkey_flag) std::fputs("* ", stdout);
    if (cmd == WRD_INKEY) inkey_flag = 1;
    if (cmd == WRD_STARTUP || cmd == WRD_INKEY_END) inkey_flag = 0;
    std::string line;
    if (wrd_command_line(c, cmd, wrd_values{argc, args}, dumb_text, &line))
        cmsg(c, msg_info, level_normal, "%s", line.c_str());
}

void wrdt_update_events(mldn_struct*) {}
void wrdt_end(mldn_struct*) { inkey_flag = 0; }

void wrdt_close(mldn_struct*) {
    dumb_wrdt_mode.opened = 0;
    inkey_flag = 0;
}

}  // namespace

wrd_tracer dumb_wrdt_mode = {
    "dumb WRD tracer", 'd', 0, wrdt_open, wrdt_apply, nullptr, wrdt_update_events, nullptr, wrdt_end, wrdt_close,
};
