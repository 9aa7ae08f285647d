// The TTY WRD tracer: text, colours, cursor moves and screen clears drawn on
// a terminal with ANSI escape sequences on standard output; the other
// commands as detail messages.
//
// A script is outside data: nothing of it reaches the terminal as a raw
// control byte. Escape texts are written only as CSI sequences whose bodies
// are printable, control bytes are dropped from every text, and cleared
// rectangles stay on the 80 x 25 screen.
#include <algorithm>
#include <cstdio>
#include <string>

#include "core/codeconv.h"
#include "core/controls.h"
#include "input/wrd.h"
#include "input/wrd_tracer.h"

namespace {

constexpr int SCREEN_COLUMNS = 80;
constexpr int SCREEN_ROWS = 25;

int inkey_flag = 0;
int txtclr_preserve = 0;

bool control_byte(unsigned char ch) { return ch < 0x20 || ch == 0x7f; }

std::string without_controls(const char* text) {
    std::string s;
    for (const char* p = text; *p != '\0'; p++)
        if (!control_byte(static_cast<unsigned char>(*p))) s.push_back(*p);
    return s;
}

std::string tty_text(mldn_struct* c, const char* text, bool remark) {
    std::string s = without_controls(text);
    return remark ? without_controls(wrd_convert_text(c, s, nullptr, nullptr).c_str()) : s;
}

bool printable_body(const char* s) {
    for (; *s != '\0'; s++)
        if (static_cast<unsigned char>(*s) < 0x20 || static_cast<unsigned char>(*s) > 0x7e) return false;
    return true;
}

// Fills the rectangle x1..x2-1, y1..y2 with a character in a colour, then
// restores the cursor and the last COLOR.
void tcls(const wrd_values& v) {
    int x1 = std::clamp(v[1], 1, SCREEN_COLUMNS), y1 = std::clamp(v[2], 1, SCREEN_ROWS);
    int x2 = std::clamp(v[3], x1, SCREEN_COLUMNS + 1), y2 = std::min(v[4], SCREEN_ROWS);
    int colour = v[5] <= 7 ? v[5] + 30 : v[5] + 32;
    int fill = v[6];
    if (fill < 0x20 || fill > 0x7e) fill = ' ';
    std::fputs("\x1b" "7", stdout);
    std::printf("\x1b[%dm", colour);
    std::string row(static_cast<size_t>(x2 - x1), static_cast<char>(fill));
    for (int y = y1; y <= y2; y++) std::printf("\x1b[%d;%dH%s", y, x1, row.c_str());
    std::fputs("\x1b" "8", stdout);
    std::printf("\x1b[%dm", txtclr_preserve);
    std::fflush(stdout);
}

void detail_line(mldn_struct* c, int cmd, const wrd_values& v) {
    std::string line;
    if (wrd_command_line(c, cmd, v, tty_text, &line)) cmsg(c, msg_info, level_detail, "%s", line.c_str());
}

int wrdt_open(mldn_struct*, char*) {
    tty_wrdt_mode.opened = 1;
    inkey_flag = 0;
    return 0;
}

void wrdt_apply(mldn_struct* c, int cmd, int argc, int args[]) {
    wrd_module* w = c->wrd;
    const wrd_values v{argc, args};
    switch (cmd) {
        case WRD_LYRIC: {
            std::string text = without_controls(wrd_event2string(c, v[1]));
            std::string shown = without_controls(wrd_convert_text(c, text, "SJIS", code_convert_kana_code).c_str());
            std::fputs(shown.c_str(), stdout);
            std::fflush(stdout);
            break;
        }
        case WRD_LINE_END: std::fputc('\n', stdout); break;
        case WRD_COLOR:
            txtclr_preserve = v[1];
            if (v[1] >= 16 && v[1] <= 23) txtclr_preserve = w->color_remap[v[1] - 16] + 30;
            std::printf("\x1b[%dm", txtclr_preserve);
            break;
        case WRD_ESC: {
            const char* body = wrd_event2string(c, v[1]);
            if (printable_body(body)) std::printf("\x1b[%s", body);
            break;
        }
        case WRD_LOCATE: std::printf("\x1b[%d;%dH", v[2], v[1]); break;
        case WRD_STARTUP:
            inkey_flag = 0;
            detail_line(c, cmd, v);
            std::fputs("\x1b[0m\x1b[H\x1b[J", stdout);
            std::fflush(stdout);
            break;
        case WRD_TCLS: tcls(v); break;
        case WRD_INKEY:
            inkey_flag = 1;
            detail_line(c, cmd, v);
            break;
        case WRD_INKEY_END:
            inkey_flag = 0;
            detail_line(c, cmd, v);
            break;
        case WRD_EXEC:
        case WRD_FADE:
        case WRD_GCIRCLE:
        case WRD_GCLS:
        case WRD_GINIT:
        case WRD_GLINE:
        case WRD_GMODE:
        case WRD_GMOVE:
        case WRD_GON:
        case WRD_GSCREEN:
        case WRD_MAG:
        case WRD_PAL:
        case WRD_PALCHG:
        case WRD_PALREV:
        case WRD_PATH:
        case WRD_PLOAD:
        case WRD_REM:
        case WRD_REMARK:
        case WRD_SCROLL:
        case WRD_TON:
        case WRD_FADESTEP:
            detail_line(c, cmd, v);
            if (cmd == WRD_GLINE) std::fflush(stdout);
            break;
        default: break;
    }
}

void wrdt_update_events(mldn_struct*) {}

void wrdt_end(mldn_struct*) {
    std::fputs("\x1b[0m\n", stdout);
    inkey_flag = 0;
}

void wrdt_close(mldn_struct*) {
    std::fputs("\x1b[0m", stdout);
    std::fflush(stdout);
    tty_wrdt_mode.opened = 0;
    inkey_flag = 0;
}

}  // namespace

wrd_tracer tty_wrdt_mode = {
    "TTY WRD tracer", 't', 0, wrdt_open, wrdt_apply, nullptr, wrdt_update_events, nullptr, wrdt_end, wrdt_close,
};
