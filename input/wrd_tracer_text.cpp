// The message lines of WRD commands, shared by the dumb and TTY tracers.
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "core/common.h"
#include "input/readmidi.h"
#include "input/wrd.h"
#include "input/wrd_tracer.h"

namespace {

// The text is cut to 511 characters by the buffer. Script texts of any length are therefore joined
// to the line with + by the callers and don't pass through here. The attribute lets the compiler
// check the arguments against the format.
__attribute__((format(printf, 1, 2))) std::string fmt(const char* f, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

// "^NAME(v1,v2,...)": a value not given shows as "*"; a count of 0 still
// shows the first value.
std::string ecmd_line(const char* name, const wrd_values& v, int n) {
    std::string s = fmt("^%s(", name);
    for (int i = 1; i <= (n > 0 ? n : 1); i++) {
        if (i > 1) s += ",";
        // A value beyond those delivered reads as 32767 and takes the "*" branch, so TSCRL, whose
        // count is 0, gives "^TSCRL(*)" when it came without values.
        s += v[i] == WRD_NOARG ? std::string("*") : fmt("%d", v[i]);
    }
    s += ")";
    return s;
}

struct ecmd_row {
    const char* name;
    int count;
};
// Indexed by command code minus WRD_E_FONTM, so the rows must stay in the order of the codes,
// without gaps: code 42 takes row 2, FONTR with 17 values. A row put out of place would print
// other commands under the wrong name.
constexpr ecmd_row ecmd_rows[] = {
    {"FONTM", 1}, {"FONTP", 4}, {"FONTR", 17},  {"GSC", 1},  {"LINE", 1},  {"PAL", 2},   {"REGSAVE", 17}, {"SCROLL", 2},
    {"TEXTDOT", 1}, {"TMODE", 1}, {"TSCRL", 0}, {"VCOPY", 9}, {"VSGE", 4}, {"VSRES", 0}, {"XCOPY", 14},
};

}  // namespace

const char* wrd_event2string(mldn_struct* c, int index) {
    const char* s = event2string(c, index);
    // The empty check comes first because s + 1 would otherwise point past the terminator. The
    // result points into the stored text and is not a copy.
    if (s == nullptr || s[0] == '\0') return "";
    return s + 1;
}

std::string wrd_convert_text(mldn_struct* c, const std::string& text, const char* in_code, const char* out_code) {
    // code_convert gets a writable, terminated copy, since the string passed in is const.
    std::vector<char> in(text.begin(), text.end());
    in.push_back('\0');
    // Room for six bytes per input byte and a terminator: 10 bytes of text give 61. An empty text
    // still leaves one byte, so the result is terminated.
    std::vector<char> out(6 * text.size() + 1, '\0');
    code_convert(c, in.data(), out.data(), static_cast<int>(out.size()), in_code, out_code);
    return out.data();
}

bool wrd_command_line(mldn_struct* c, int cmd, const wrd_values& v, wrd_text_filter text, std::string* out) {
    // String values arrive as an index, which is resolved here and then passed through the
    // caller's filter, so each tracer decides how texts are displayed.
    auto str = [&](int i, bool remark = false) { return text(c, wrd_event2string(c, v[i]), remark); };
    switch (cmd) {
        case WRD_LYRIC: *out = str(1, true); return true;
        // Plain numbers have no "*" form in these cases: a value not given prints as 32767.
        case WRD_COLOR: *out = fmt("@COLOR(%d)", v[1]); return true;
        case WRD_ESC: *out = "@ESC(" + str(1) + ")"; return true;
        case WRD_EXEC: *out = "@EXEC(" + str(1) + ")"; return true;
        case WRD_FADE: *out = fmt("@FADE(%d,%d,%d)", v[1], v[2], v[3]); return true;
        case WRD_GCIRCLE: *out = fmt("@GCIRCLE(%d,%d,%d,%d,%d,%d)", v[1], v[2], v[3], v[4], v[5], v[6]); return true;
        case WRD_GCLS: *out = fmt("@GCLS(%d)", v[1]); return true;
        case WRD_GINIT: *out = "@GINIT()"; return true;
        case WRD_GLINE:
            *out = fmt("@GLINE(%d,%d,%d,%d,%d,%d,%d)", v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
            return true;
        case WRD_GMODE: *out = fmt("@GMODE(%d)", v[1]); return true;
        case WRD_GMOVE:
            *out = fmt("@GMOVE(%d,%d,%d,%d,%d,%d,%d)", v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
            return true;
        case WRD_GON: *out = fmt("@GON(%d)", v[1]); return true;
        case WRD_GSCREEN: *out = fmt("@GSCREEN(%d,%d)", v[1], v[2]); return true;
        case WRD_INKEY: *out = "@INKEY - begin"; return true;
        case WRD_INKEY_END: *out = "@INKEY - end"; return true;
        case WRD_LOCATE: *out = fmt("@LOCATE(%d,%d)", v[1], v[2]); return true;
        case WRD_MAG: {
            std::string s = "@MAG(" + str(1) + ",";
            // Each piece brings its own trailing comma, so 10 and a missing value give "10,*," and
            // the final format starts directly with the fourth value.
            for (int i = 2; i <= 3; i++) s += v[i] == WRD_NOARG ? std::string("*,") : fmt("%d,", v[i]);
            *out = s + fmt("%d,%d)", v[4], v[5]);
            return true;
        }
        case WRD_PAL: {
            std::string s = fmt("@PAL(%03x", v[1]);
            // Three hex digits are a minimum width, so a missing value shows as 7fff.
            for (int i = 2; i <= 17; i++) s += fmt(",%03x", v[i]);
            *out = s + ")";
            return true;
        }
        case WRD_PALCHG: *out = "@PALCHG(" + str(1) + ")"; return true;
        case WRD_PALREV: *out = fmt("@PALREV(%d)", v[1]); return true;
        case WRD_PATH: *out = "@PATH(" + str(1) + ")"; return true;
        case WRD_PLOAD: *out = "@PLOAD(" + str(1) + ")"; return true;
        case WRD_REM: *out = "@REM " + str(1, true); return true;
        case WRD_REMARK: *out = "@REMARK(" + str(1) + ")"; return true;
        case WRD_SCROLL:
            *out = fmt("@SCROLL(%d,%d,%d,%d,%d,%d,%d)", v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
            return true;
        case WRD_STARTUP: *out = fmt("@STARTUP(%d)", v[1]); return true;
        case WRD_TCLS: *out = fmt("@TCLS(%d,%d,%d,%d,%d,%d)", v[1], v[2], v[3], v[4], v[5], v[6]); return true;
        case WRD_TON: *out = fmt("@TON(%d)", v[1]); return true;
        case WRD_FADESTEP: *out = fmt("@FADESTEP(%d/%d)", v[1], 12); return true;
        default:
            // The range check keeps the table index within the rows.
            if (cmd >= WRD_E_FONTM && cmd <= WRD_E_XCOPY) {
                const ecmd_row& r = ecmd_rows[cmd - WRD_E_FONTM];
                *out = ecmd_line(r.name, v, r.count);
                return true;
            }
            // The output string is left untouched here, so callers must test the result before
            // showing it.
            return false;
    }
}
