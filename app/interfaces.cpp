// The text interfaces the program ships: "dumb" prints messages and lyrics
// as lines, "dummy" plays nothing and waits for a signal.
#include "app/interfaces.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/melodune.h"
#include "core/common.h"
#include "core/controls.h"
#include "input/readmidi.h"
#include "output/output.h"
#include "synth/playmidi.h"

namespace {

// Each text interface has its own output stream, chosen at open.
FILE* dumb_outfp = nullptr;
FILE* dummy_outfp = nullptr;
int dumb_prev_secs = -1;

// The stream whose last text left its line open (a lyric or text event
// without a line end, the playing time), or null: the next message, and the
// end of the interface, end that line first.
FILE* open_line = nullptr;

void end_open_line() {
    if (open_line == nullptr) return;
    std::fputc('\n', open_line);
    std::fflush(open_line);
    open_line = nullptr;
}

// Writes text that is not a message and notes whether its line stays open.
void write_text(FILE* fp, const char* text) {
    if (open_line != nullptr && open_line != fp) end_open_line();
    std::fputs(text, fp);
    std::fflush(fp);
    if (text[0] != '\0') open_line = text[std::strlen(text) - 1] == '\n' ? nullptr : fp;
}

// Write errors are not looked at: a message to a stream whose reader has gone
// (melodune ... | head -1) is a message lost, and the run goes on (SIGPIPE
// does nothing, app/melodune.cpp).
int write_message(control_mode* ctl, FILE* outfp, int type, int lvl, const char* fmt, va_list ap) {
    if ((type == msg_info || type == msg_warning || type == msg_text) && ctl->verbosity < lvl) return 0;
    FILE* fp = (ctl->opened && outfp != nullptr) ? outfp : stderr;
    end_open_line();
    std::vfprintf(fp, fmt, ap);
    std::fputc('\n', fp);
    std::fflush(fp);
    return 0;
}

// --- dumb interface ---------------------------------------------------------

int dumb_ctl_open(mldn_struct*, int, int using_stdout) {
    dumb_outfp = using_stdout ? stderr : stdout;
    dumb_control_mode.opened = 1;
    return 0;
}

void dumb_ctl_close(mldn_struct*) {
    end_open_line();
    if (dumb_outfp != nullptr) std::fflush(dumb_outfp);
    dumb_control_mode.opened = 0;
}

int dumb_ctl_pass_playing_list(mldn_struct* c, int n, char* files[]) { return dumb_pass_playing_list(c, n, files); }

// The player polls the interface once per block: a termination signal that
// has arrived ends the run here, outside the signal handler.
int dumb_ctl_read(mldn_struct* c, int32_t*) {
    termination_point(c);
    return 0;
}

__attribute__((format(printf, 4, 5))) int dumb_cmsg(mldn_struct*, int type, int lvl, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = write_message(&dumb_control_mode, dumb_outfp, type, lvl, fmt, ap);
    va_end(ap);
    return r;
}

void ctl_file_name(mldn_struct* c, const char* name) {
    if (dumb_control_mode.verbosity >= 0 || dumb_control_mode.trace_playing)
        dumb_cmsg(c, msg_info, level_essential, "Playing %s", name);
}

void ctl_total_time(mldn_struct* c, intptr_t tt) {
    if (!dumb_control_mode.trace_playing) return;
    int rate = c->output->play_mode->rate;
    if (rate <= 0) return;
    int secs = static_cast<int>(tt / rate);
    dumb_cmsg(c, msg_info, level_essential, "Total playing time: %3d min %02d s", secs / 60, secs % 60);
}

void ctl_current_time(mldn_struct*, int secs) {
    if (!dumb_control_mode.trace_playing || secs == dumb_prev_secs) return;
    dumb_prev_secs = secs;
    FILE* fp = dumb_outfp ? dumb_outfp : stderr;
    char text[32];
    std::snprintf(text, sizeof text, "\r%3d:%02d", secs / 60, secs % 60);
    write_text(fp, text);
}

void ctl_lyric(mldn_struct* c, int lyricid) {
    char* lyric = event2string(c, lyricid);
    if (lyric == nullptr) return;
    FILE* fp = dumb_outfp ? dumb_outfp : stderr;
    int kind = static_cast<unsigned char>(lyric[0]);
    const char* text = lyric + 1;
    std::string line;
    if (kind == ME_CHORUS_TEXT || kind == ME_INSERT_TEXT) {
        line = std::string("\r") + text;
    } else if (kind == ME_KARAOKE_LYRIC) {
        if (text[0] == '/' || text[0] == '\\')
            line = std::string("\n") + (text + 1);
        else if (text[0] == '@' && text[1] == 'L')
            line = std::string("\nLanguage: ") + (text + 2) + "\n";
        else if (text[0] == '@' && text[1] == 'T')
            line = std::string("Title: ") + (text + 2) + "\n";
        else if (text[0] == '@' && text[1] != '\0')
            line = std::string(text) + "\n";
        else
            line = text;
    } else {
        line = text;
    }
    write_text(fp, line.c_str());
}

void dumb_ctl_event(mldn_struct* c, control_event* e) {
    switch (e->kind) {
        case ce_now_loading: ctl_file_name(c, reinterpret_cast<const char*>(e->v1)); break;
        case ce_play_start: ctl_total_time(c, e->v1); break;
        case ce_current_time: ctl_current_time(c, static_cast<int>(e->v1)); break;
        case ce_lyric: ctl_lyric(c, static_cast<int>(e->v1)); break;
        default: break;
    }
}

// --- dummy interface --------------------------------------------------------

int dummy_ctl_open(mldn_struct*, int, int using_stdout) {
    dummy_outfp = using_stdout ? stderr : stdout;
    dummy_control_mode.opened = 1;
    return 0;
}

void dummy_ctl_close(mldn_struct*) {
    if (dummy_outfp != nullptr) std::fflush(dummy_outfp);
    dummy_control_mode.opened = 0;
}

// Plays nothing: waits until a termination signal ends the run.
int dummy_ctl_pass_playing_list(mldn_struct* c, int, char*[]) {
    while (dummy_control_mode.opened) termination_sleep(c, 10);
    return 0;
}

int dummy_ctl_read(mldn_struct* c, int32_t*) {
    termination_point(c);
    return 0;
}

__attribute__((format(printf, 4, 5))) int dummy_cmsg(mldn_struct*, int type, int lvl, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = write_message(&dummy_control_mode, dummy_outfp, type, lvl, fmt, ap);
    va_end(ap);
    return r;
}

void dummy_ctl_event(mldn_struct*, control_event*) {}

control_mode* default_ctl_list[] = {&dummy_control_mode, &dumb_control_mode, nullptr};

}  // namespace

control_mode dumb_control_mode = {
    "dumb interface", 'd', 1, 0, 0, 0,
    dumb_ctl_open, dumb_ctl_close, dumb_ctl_pass_playing_list, dumb_ctl_read, dumb_cmsg, dumb_ctl_event,
};

control_mode dummy_control_mode = {
    "dummy interface", 'D', 1, 0, 0, 0,
    dummy_ctl_open, dummy_ctl_close, dummy_ctl_pass_playing_list, dummy_ctl_read, dummy_cmsg, dummy_ctl_event,
};

control_mode* interface_d_loader() { return &dumb_control_mode; }
control_mode* interface_D_loader() { return &dummy_control_mode; }


void install_interfaces(controls_module* m) {
    m->ctl_list = default_ctl_list;
    m->ctl = &dumb_control_mode;
}
