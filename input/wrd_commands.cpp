// The WRD command set: command names to codes, and what each command of a
// script emits (argument cutting, conversions, defaults, dropped forms).
// Commands that act on the clock call into wrd_timing.cpp.
#include <cstring>

#include "core/controls.h"
#include "input/wrd.h"
#include "input/wrd_reader.h"

namespace {

// Emits the values in order: every one but the last as an argument event,
// the last as the command itself.
void emit_values(mldn_struct* c, wrd_step_state* st, int code, const int* v, int n) {
    // Callers pass at least one value, because v[n - 1] is read without a test. A LOCATE of 10 and
    // 5 goes out as the argument 10 followed by WRD_LOCATE carrying 5.
    for (int i = 0; i + 1 < n; i++) wrd_emit(c, st, WRD_ARGUMENT, v[i]);
    wrd_emit(c, st, code, v[n - 1]);
}

// The values of a ^-command: wrd_eint of each piece.
void emit_eint_pieces(mldn_struct* c, wrd_step_state* st, int code, char** pieces, int n) {
    // Seventeen is the largest n passed in, by FONTR and REGSAVE; a longer command needs a larger
    // array. Places that wrd_split left empty become WRD_NOARG here.
    int v[17];
    for (int i = 0; i < n; i++) v[i] = wrd_eint(pieces[i]);
    emit_values(c, st, code, v, n);
}

// Empty places become 0 here, unlike in emit_eint_pieces, because wrd_decimal has no mark for a
// missing value. The array just fits GMOVE, the longest user with nine values.
void emit_decimal_pieces(mldn_struct* c, wrd_step_state* st, int code, char** pieces, int n) {
    int v[9];
    for (int i = 0; i < n; i++) v[i] = wrd_decimal(pieces[i]);
    emit_values(c, st, code, v, n);
}

// wrd_hexval alone would turn an empty piece into WRD_NOARG; a palette entry left out counts as 0
// instead.
int colour(const char* piece) { return piece[0] == '\0' ? 0 : wrd_hexval(piece); }

// Sends the command at the current time and hands its twelve steps to wrd_delay_cmd, so the reader
// goes on with the script while the steps are still due.
void command_fade(mldn_struct* c, wrd_step_state* st, char* arg) {
    char* p[3];
    wrd_split(arg, 3, p);
    int speed = wrd_atoi(p[2], 1);
    int v[3] = {wrd_decimal(p[0]), wrd_decimal(p[1]), speed};
    emit_values(c, st, WRD_FADE, v, 3);
    // A missing speed has become 1 and wrd_atoi never returns a negative number, so only a written
    // 0 ends here, without steps.
    if (speed < 1) return;
    // Twelve steps spread over (speed + 1) 24ths of a quarter note.
    const int64_t total = static_cast<int64_t>(st->divisions) * (static_cast<int64_t>(speed) + 1) / 24;
    for (int k = 1; k <= 11; k++) {
        // With 480 divisions and speed 1, total is 480 * 2 / 24 = 40 ticks: step 1 falls at 3
        // (3.33 cut down) and step 11 at 36.
        auto d = static_cast<int64_t>(static_cast<double>(total) * k / 12.0);
        // The step number is queued ahead of its FADESTEP because delivery collects arguments
        // first and the command closes the set.
        wrd_delay_cmd(c, st, d, WRD_ARGUMENT, k);
        wrd_delay_cmd(c, st, d, WRD_FADESTEP, 12);
    }
    // The last step takes total itself, so no rounding can move the end of the fade.
    wrd_delay_cmd(c, st, total, WRD_ARGUMENT, 12);
    wrd_delay_cmd(c, st, total, WRD_FADESTEP, 12);
}

void command_gscreen(mldn_struct* c, wrd_step_state* st, char* arg) {
    // Under MIMPI emulation a dot separates like a comma, so "1.0" is cut into 1 and 0. The text
    // is changed in place, which must happen before wrd_split, and each dot reports once.
    if (c->wrd->mimpi_bug_level >= 1) {
        for (char* q = arg; *q != '\0'; q++) {
            if (*q != '.') continue;
            *q = ',';
            wrd_mimpi_message(c);
        }
    }
    char* p[2];
    // A trailing separator adds no piece, so "1," counts as one value and the command is dropped.
    if (wrd_split(arg, 2, p) != 2) return;
    emit_decimal_pieces(c, st, WRD_GSCREEN, p, 2);
}

void command_inkey(mldn_struct* c, wrd_step_state* st, char* arg) {
    int64_t b = wrd_decimal(arg);
    // A bar already passed drops the whole command, so no INKEY is sent without its end. The
    // current bar itself is accepted and gives a delay of 0.
    if (b < st->bar) return;
    wrd_emit(c, st, WRD_INKEY, WRD_NOARG);
    int64_t bars = b - st->bar;
    // The cap bounds the product below however large a bar number the script gives.
    if (bars > WRD_MAX_BAR) bars = WRD_MAX_BAR;
    // Each bar is counted with the present bar_ticks: at bar 4, an argument of 6 with 1920 ticks
    // to the bar puts the end 3840 ticks later.
    wrd_delay_cmd(c, st, bars * st->bar_ticks, WRD_INKEY_END, WRD_NOARG);
}

void command_locate(mldn_struct* c, wrd_step_state* st, char* arg) {
    // The separator has to be looked up now, since wrd_split overwrites it with a zero byte.
    bool swapped = std::strchr(arg, ';') != nullptr;
    char* p[2];
    if (wrd_split(arg, 2, p) != 2) return;
    int x = wrd_decimal(p[0]), y = wrd_decimal(p[1]);
    // A semicolon means the two values are written the other way round: "5;10" sends 10 and then
    // 5, the same as "10,5".
    int v[2] = {swapped ? y : x, swapped ? x : y};
    emit_values(c, st, WRD_LOCATE, v, 2);
}

void command_mag(mldn_struct* c, wrd_step_state* st, char* arg) {
    char* p[5];
    wrd_split(arg, 5, p);
    // The first piece is required; the other four have defaults. It travels as a string event's
    // index in an argument, ahead of the numbers.
    if (p[0][0] == '\0') return;
    wrd_emit_text(c, st, WRD_ARGUMENT, p[0]);
    int v[4] = {wrd_atoi(p[1], WRD_NOARG), wrd_atoi(p[2], WRD_NOARG), wrd_atoi(p[3], 1), wrd_decimal(p[4])};
    emit_values(c, st, WRD_MAG, v, 4);
}

void command_hex_data(mldn_struct* c, wrd_step_state* st, char* arg) {
    // All pieces are sent as arguments and the command's own value is a plain 0, so 32 pieces make
    // 33 delivered values, which is what wrd_args holds. An empty argument text still sends the
    // command.
    char* p[32];
    int n = wrd_split(arg, 32, p);
    for (int i = 0; i < n; i++) wrd_emit(c, st, WRD_ARGUMENT, wrd_hexval(p[i]));
    wrd_emit(c, st, WRD_HEX_DATA, 0);
}

void command_pal(mldn_struct* c, wrd_step_state* st, char* arg) {
    char* p[17];
    int n = wrd_split(arg, 17, p);
    int v[17];
    // Seventeen pieces are a palette number and sixteen colours; sixteen are colours alone and go
    // to palette 0. Any smaller count is dropped, and wrd_split cuts off what follows the
    // seventeenth.
    if (n == 17) {
        // The '#' must be skipped, since wrd_decimal stops at the first character that is not a
        // digit and would return 0.
        v[0] = wrd_decimal(p[0][0] == '#' ? p[0] + 1 : p[0]);
        for (int i = 1; i < 17; i++) v[i] = colour(p[i]);
    } else if (n == 16) {
        v[0] = 0;
        for (int i = 0; i < 16; i++) v[i + 1] = colour(p[i]);
    } else {
        return;
    }
    emit_values(c, st, WRD_PAL, v, 17);
}

void command_scroll(mldn_struct* c, wrd_step_state* st, char* arg) {
    char* p[7];
    wrd_split(arg, 7, p);
    // A piece that is empty or has no digit takes the default beside it, so a bare command sends
    // 1, 1, 80, 25, 0, 0, 32.
    int v[7] = {wrd_atoi(p[0], 1),  wrd_atoi(p[1], 1), wrd_atoi(p[2], 80), wrd_atoi(p[3], 25),
                wrd_atoi(p[4], 0),  wrd_atoi(p[5], 0), wrd_atoi(p[6], 32)};
    emit_values(c, st, WRD_SCROLL, v, 7);
}

void command_tcls(mldn_struct* c, wrd_step_state* st, char* arg) {
    char* p[6];
    wrd_split(arg, 6, p);
    int fill = wrd_atoi(p[5], 32);
    // "5,3" sends 5, 3, 80, 25, 0, 32. A fill of 0 is treated like a missing one and becomes 32,
    // the space character.
    int v[6] = {wrd_atoi(p[0], 1), wrd_atoi(p[1], 1), wrd_atoi(p[2], 80), wrd_atoi(p[3], 25), wrd_atoi(p[4], 0),
                fill == 0 ? 32 : fill};
    emit_values(c, st, WRD_TCLS, v, 6);
}

// Cuts into n places; nonzero when the count is acceptable.
int split_checked(char* arg, int n, char** p, int min_count, int exact) {
    // wrd_split fills every one of the n places, so after a success the caller may emit all n even
    // when fewer were written. Pieces beyond n are cut off there, so the exact test refuses too
    // few but not too many.
    int got = wrd_split(arg, n, p);
    if (exact) return got == n;
    return got >= min_count;
}

}  // namespace

// Tests just the letters that tell the known names apart, so the spelling is not verified: CAT
// also gives WRD_COLOR. The name must be in upper case, which the tokenizer sees to. An empty name
// or an unlisted first letter gives 0.
int cmdlookup(mldn_struct*, const char* name) {
    // Positions counted from 1; a place past the end of the name reads as
    // the end.
    size_t len = std::strlen(name);
    auto at = [&](size_t pos) -> char { return pos <= len ? name[pos - 1] : '\0'; };
    switch (name[0]) {
        case 'C': return WRD_COLOR;
        case 'E':
            if (at(2) == 'N') return WRD_END_WAIT;
            if (at(2) == 'S') return WRD_ESC;
            return WRD_EXEC;
        case 'F':
            if (at(2) == 'A') return WRD_FADE;
            if (at(5) == 'M') return WRD_E_FONTM;
            if (at(5) == 'P') return WRD_E_FONTP;
            return WRD_E_FONTR;
        case 'G':
            if (at(2) == 'O') return WRD_GON;
            // GSCREEN has R in fourth place, while GSC ends after three letters and reads as the
            // end there.
            if (at(2) == 'S') return at(4) == 'R' ? WRD_GSCREEN : WRD_E_GSC;
            switch (at(4)) {
                case 'R': return WRD_GCIRCLE;
                case 'S': return WRD_GCLS;
                case 'I': return WRD_GINIT;
                case 'N': return WRD_GLINE;
                case 'D': return WRD_GMODE;
                default: return WRD_GMOVE;
            }
        case 'I': return WRD_INKEY;
        case 'L':
            if (at(3) == 'C') return WRD_LOCATE;
            if (at(3) == 'N') return WRD_E_LINE;
            return WRD_IGNORED_L;
        case 'M': return at(2) == 'A' ? WRD_MAG : WRD_HEX_DATA;
        case 'O': return WRD_BAR_OFFSET;
        case 'P':
            // This test comes first so that the ones below see only names of four letters or more.
            if (at(4) == '\0') return WRD_PAL;
            if (at(2) == 'L') return WRD_PLOAD;
            if (at(3) == 'T') return WRD_PATH;
            if (at(4) == 'C') return WRD_PALCHG;
            return WRD_PALREV;
        case 'R':
            if (at(3) == 'G') return WRD_E_REGSAVE;
            if (at(3) == 'S') return WRD_BAR_SKIP;
            if (at(4) == 'A') return WRD_REMARK;
            return WRD_REM;
        case 'S':
            switch (at(4)) {
                case 'E': return WRD_IGNORED_S;
                case 'O': return WRD_SCROLL;
                case 'R': return WRD_STARTUP;
                // STOP lands here, its fourth letter being none of those above.
                default: return WRD_SONG_STOP;
            }
        case 'T':
            switch (at(2)) {
                case 'C': return WRD_TCLS;
                case 'E': return WRD_E_TEXTDOT;
                case 'M': return WRD_E_TMODE;
                case 'O': return WRD_TON;
                default: return WRD_E_TSCRL;
            }
        case 'V':
            if (at(3) == 'O') return WRD_E_VCOPY;
            if (at(3) == 'G') return WRD_E_VSGE;
            return WRD_E_VSRES;
        case 'W': return at(2) == 'A' ? WRD_BAR_WAIT : WRD_WMODE;
        case 'X': return WRD_E_XCOPY;
        default: return WRD_COMMAND_UNKNOWN;
    }
}

// arg points into the reader's token and is cut in place, so the pieces last only until the next
// token is read.
void wrd_dispatch_command(mldn_struct* c, wrd_step_state* st, int code, char* arg) {
    char* p[9];
    switch (code) {
        case WRD_COLOR:
        case WRD_GCLS:
        case WRD_GMODE:
        case WRD_GON:
        case WRD_PALREV:
        case WRD_TON: wrd_emit(c, st, code, wrd_decimal(arg)); break;
        case WRD_ESC:
        case WRD_EXEC:
        case WRD_PALCHG:
        case WRD_PATH:
        case WRD_PLOAD:
        case WRD_REM:
        // The text stays whole, commas included, and is sent as one string index.
        case WRD_REMARK: wrd_emit_text(c, st, code, arg); break;
        case WRD_END_WAIT: wrdstep_wait_song_end(c, st); break;
        case WRD_FADE: command_fade(c, st, arg); break;
        case WRD_GCIRCLE:
            // Five values are enough; the missing sixth is sent as 0.
            if (split_checked(arg, 6, p, 5, 0)) emit_decimal_pieces(c, st, code, p, 6);
            break;
        case WRD_GINIT: wrd_emit(c, st, code, 0); break;
        case WRD_GLINE:
            if (split_checked(arg, 7, p, 4, 0)) emit_decimal_pieces(c, st, code, p, 7);
            break;
        case WRD_GMOVE:
            if (split_checked(arg, 9, p, 6, 0)) emit_decimal_pieces(c, st, code, p, 9);
            break;
        case WRD_GSCREEN: command_gscreen(c, st, arg); break;
        case WRD_INKEY: command_inkey(c, st, arg); break;
        case WRD_LOCATE: command_locate(c, st, arg); break;
        case WRD_MAG: command_mag(c, st, arg); break;
        case WRD_HEX_DATA: command_hex_data(c, st, arg); break;
        // Sends no event; it only changes the state that the clock functions share.
        case WRD_BAR_OFFSET: st->bar_offset = wrd_decimal(arg); break;
        case WRD_PAL: command_pal(c, st, arg); break;
        case WRD_BAR_SKIP:
            wrd_split(arg, 2, p);
            wrdstep_rest(c, st, wrd_decimal(p[0]), wrd_decimal(p[1]));
            break;
        case WRD_SCROLL: command_scroll(c, st, arg); break;
        case WRD_STARTUP:
            // Stored as well as sent, because the main loop and text_line test it later.
            c->wrd->startup_value = wrd_decimal(arg);
            wrd_emit(c, st, code, c->wrd->startup_value);
            break;
        case WRD_SONG_STOP: wrd_emit_song_stop(c, st); break;
        case WRD_TCLS: command_tcls(c, st, arg); break;
        case WRD_BAR_WAIT:
            wrd_split(arg, 2, p);
            wrdstep_wait(c, st, wrd_decimal(p[0]), wrd_decimal(p[1]));
            break;
        case WRD_WMODE: wrdstep_wmode(c, st, arg); break;
        default: break;  // 20 and 32 are ignored
    }
}

// Values go through wrd_eint, so "$1F" is 31 and a missing one is WRD_NOARG, which a tracer can
// tell from 0.
void wrd_dispatch_ecommand(mldn_struct* c, wrd_step_state* st, int code, char* arg) {
    char* p[17];
    switch (code) {
        case WRD_E_FONTM:
        case WRD_E_GSC:
        case WRD_E_LINE:
        case WRD_E_TEXTDOT:
        case WRD_E_TMODE:
        case WRD_E_TSCRL: wrd_emit(c, st, code, wrd_eint(arg)); break;
        case WRD_E_FONTP:
            if (split_checked(arg, 4, p, 0, 1)) emit_eint_pieces(c, st, code, p, 4);
            break;
        case WRD_E_FONTR:
            if (split_checked(arg, 17, p, 0, 1)) emit_eint_pieces(c, st, code, p, 17);
            break;
        case WRD_E_PAL:
        case WRD_E_SCROLL:
            if (split_checked(arg, 2, p, 0, 1)) emit_eint_pieces(c, st, code, p, 2);
            break;
        case WRD_E_REGSAVE:
            // Two values are enough; the rest of the seventeen are sent as WRD_NOARG.
            if (split_checked(arg, 17, p, 2, 0)) emit_eint_pieces(c, st, code, p, 17);
            break;
        case WRD_E_VCOPY:
            if (split_checked(arg, 9, p, 0, 1)) emit_eint_pieces(c, st, code, p, 9);
            break;
        case WRD_E_VSGE:
            // The count is not tested: even an empty argument text sends four values, all
            // WRD_NOARG.
            wrd_split(arg, 4, p);
            emit_eint_pieces(c, st, code, p, 4);
            break;
        case WRD_E_VSRES: wrd_emit(c, st, code, WRD_NOARG); break;
        case WRD_E_XCOPY:
            if (split_checked(arg, 14, p, 9, 0)) emit_eint_pieces(c, st, code, p, 14);
            break;
        default: break;
    }
}
