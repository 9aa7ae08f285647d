// The WRD script reader: the WRD options, finding and opening the script of
// a song, the tokenizer, the main loop, text lines (lyrics), emitting events
// and the argument conversions. The command set is in wrd_commands.cpp, the
// clock in wrd_timing.cpp.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/common.h"
#include "core/controls.h"
#include "core/fileio.h"
#include "core/strtab.h"
#include "input/midi_file_info.h"
#include "input/readmidi.h"
#include "input/wrd.h"
#include "input/wrd_reader.h"

namespace {

enum token_kinds { TOK_COMMAND = 0, TOK_ECOMMAND = 1, TOK_STEP = 2, TOK_TEXT = 3, TOK_END = 4 };

// The DOS end-of-file character. Each copy loop stops in front of it, so the next token read finds
// it and ends the script.
constexpr unsigned char WRD_EOF = 0x1A;
// line_buffer is larger than this, which leaves room for the line feed that read_line may add.
constexpr int WRD_LINE_READ = 255;  // tf_gets size: at most 254 characters
// Code byte, 254 characters and the closing zero fill the 256 bytes of token exactly.
constexpr size_t WRD_ARG_MAX = 254;

// First bytes of two-byte Shift JIS characters; the byte after one belongs to it and must not be
// tested as a character of its own.
bool sjis_lead(unsigned char ch) { return (ch >= 0x81 && ch <= 0x9F) || (ch >= 0xE0 && ch <= 0xFC); }
bool ascii_letter(unsigned char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); }

// --- options ---------------------------------------------------------------

void replace_name(mldn_struct* c, char** slot, const char* value) {
    // The slot owns its copy: the old one is freed, and a null value leaves the slot empty.
    std::free(*slot);
    *slot = value != nullptr ? safe_strdup(c, value) : nullptr;
}

void parse_wrd_options(mldn_struct* c) {
    wrd_module* w = c->wrd;
    if (w->options_parsed) return;
    // Set before the work, so the texts are applied once and not again for the next song. Within
    // the texts, a later setting replaces an earlier one.
    w->options_parsed = 1;
    for (string_table_node* n = w->wrd_option_table.head; n != nullptr; n = n->next) {
        // wrd_split and the cut at '=' write into the text, so a copy is used and the table keeps
        // its string. The pieces die with the copy, which is why names are duplicated.
        std::string text(n->string);
        char* pieces[32];
        int count = wrd_split(text.data(), 32, pieces);
        for (int i = 0; i < count; i++) {
            char* key = pieces[i];
            char* value = std::strchr(key, '=');
            if (value != nullptr) *value++ = '\0';
            if (std::strcmp(key, "d") == 0) {
                // "d=2" sets level 2, while "d" alone sets 0 and turns the emulation off.
                w->mimpi_bug_level = value != nullptr ? wrd_decimal(value) : 0;
            } else if (std::strcmp(key, "f") == 0) {
                replace_name(c, &w->fallback_file_name, value);
            } else if (std::strcmp(key, "F") == 0) {
                replace_name(c, &w->forced_file_name, value);
            } else if (std::strcmp(key, "p") == 0) {
                if (value != nullptr) wrd_add_default_path(c, value);
            }
        }
    }
}

// --- opening ----------------------------------------------------------------

// song.mid -> song.wrd, song.MID -> song.WRD: only the first character after
// the last dot decides. None for a name without a dot.
bool derive_script_name(const char* song, std::string* out) {
    if (song == nullptr) return false;
    const char* dot = std::strrchr(song, '.');
    if (dot == nullptr) return false;
    // The + 1 keeps the dot, so "song.mid" gives "song." and then the ending.
    out->assign(song, static_cast<size_t>(dot - song) + 1);
    out->append(dot[1] >= 'A' && dot[1] <= 'Z' ? "WRD" : "wrd");
    return true;
}

tf_handle* open_script(mldn_struct* c, const char* song_file_name) {
    wrd_module* w = c->wrd;
    tf_handle* tf = nullptr;
    // A forced name replaces the derived one entirely. The fallback is tried after either of them
    // has failed.
    if (w->forced_file_name != nullptr) {
        tf = open_file(c, w->forced_file_name, 0, 1);
    } else {
        std::string derived;
        // The song's name may come from a playlist or an archive listing:
        // the derived name never runs a command.
        if (derive_script_name(song_file_name, &derived)) tf = open_file_untrusted(c, derived.c_str(), 0, 1);
    }
    if (tf == nullptr && w->fallback_file_name != nullptr) tf = open_file(c, w->fallback_file_name, 0, 1);
    if (tf == nullptr) {
        // When nothing opens, both names are forgotten. As the options are not parsed again, later
        // songs are then left with their derived names.
        replace_name(c, &w->forced_file_name, nullptr);
        replace_name(c, &w->fallback_file_name, nullptr);
    }
    return tf;
}

void wrd_readinit(wrd_module* w) {
    // An empty buffer at position 0 makes the first wrd_nexttok call read a line.
    w->line_buffer[0] = '\0';
    w->line_pos = 0;
    w->mimpi_join_state = 0;
    w->saved_step = 0;
    // The value -1 lets the main loop notice a script whose first token is not @STARTUP.
    w->startup_value = -1;
    w->line_number = 0;
    w->time_watermark = 0;
}

// --- tokenizer --------------------------------------------------------------

// Reads the next line into the buffer, always ending with one line feed.
bool read_line(mldn_struct* c, wrd_module* w, tf_handle* tf) {
    char* line = w->line_buffer;
    w->line_pos = 0;
    // A step length left by WMODE holds for its own line only, so it ends here.
    w->saved_step = 0;
    w->line_number++;
    if (tf_gets(c, line, WRD_LINE_READ, tf) == nullptr) {
        line[0] = '\0';
        return false;
    }
    size_t len = std::strlen(line);
    // The carriage return is removed because the tokenizer looks for a line feed directly after a
    // closing ';'.
    if (len >= 2 && line[len - 2] == '\r' && line[len - 1] == '\n') {
        line[len - 2] = '\n';
        line[len - 1] = '\0';
    } else if (len == 0 || line[len - 1] != '\n') {
        // A last line without a line feed, or one cut at the read size, gets its line feed here.
        // The scanning code relies on it when it looks one character ahead.
        line[len++] = '\n';
        line[len] = '\0';
    }
    return true;
}

// Copies line[from..) into dst until a character that `stop` accepts, at
// most max characters; returns the position of the ending character.
template <typename Stop>
int32_t copy_until(const char* line, int32_t from, char* dst, size_t max, Stop stop) {
    // dst needs max + 1 bytes. The ending character is not consumed; the caller decides whether to
    // step over it.
    size_t n = 0;
    int32_t p = from;
    while (n < max && line[p] != '\0' && !stop(line, p)) dst[n++] = line[p++];
    dst[n] = '\0';
    return p;
}

bool ends_text(const char* line, int32_t p) {
    unsigned char ch = static_cast<unsigned char>(line[p]);
    // A semicolon ends the text only at the very end of the line; elsewhere it is part of the
    // arguments, where wrd_split treats it as a separator.
    return ch == '\n' || ch == WRD_EOF || (ch == ';' && line[p + 1] == '\n');
}

void set_command_token(wrd_module* w, int code) { w->token[0] = static_cast<char>(code); }

// One token into w->token / w->token_kind; 0 at the end of the script.
int wrd_nexttok(mldn_struct* c, tf_handle* tf) {
    // The outer loop fetches lines and the inner one scans a line: "break" inside asks for the
    // next line, "continue" looks again at the same one. A token never spans two lines.
    wrd_module* w = c->wrd;
    char* line = w->line_buffer;
    for (;;) {
        if (line[w->line_pos] == '\0' && !read_line(c, w, tf)) {
            w->token_kind = TOK_END;
            return 0;
        }
        for (;;) {
            // A reference, so every move is stored in the module and the next call resumes there.
            int32_t& pos = w->line_pos;
            if (static_cast<unsigned char>(line[pos]) == WRD_EOF) {
                w->token_kind = TOK_END;
                return 0;
            }
            if (pos == 0) {
                // Only the first character of a line makes it a text line. Other text met further
                // along becomes a remark.
                if (line[0] != '@' && line[0] != '^') {
                    // A text line, up to its line feed or an end-of-file byte
                    // (which the next call then sees).
                    int32_t end = copy_until(line, 0, w->token, sizeof w->token - 1, [](const char* l, int32_t p) {
                        return l[p] == '\n' || static_cast<unsigned char>(l[p]) == WRD_EOF;
                    });
                    // The line feed is skipped together with the text, so no step token follows;
                    // text_line advances the clock itself.
                    pos = static_cast<unsigned char>(line[end]) == WRD_EOF ? end
                                                                           : static_cast<int32_t>(std::strlen(line));
                    w->token_kind = TOK_TEXT;
                    return 1;
                }
                // From here on only spaces need testing. Text lines have already returned and keep
                // their tabs.
                for (char* p = line; *p != '\0'; p++)
                    if (*p == '\t') *p = ' ';
            }
            for (;;) {
                // Both the plain space and the two-byte Shift JIS space (81 40) are passed over.
                if (line[pos] == ' ') {
                    pos++;
                } else if (static_cast<unsigned char>(line[pos]) == 0x81 &&
                           static_cast<unsigned char>(line[pos + 1]) == 0x40) {
                    pos += 2;
                } else {
                    break;
                }
            }
            unsigned char ch = static_cast<unsigned char>(line[pos]);
            if (ch == '\0') break;  // read the next line
            // The line feed is a token of its own, so all commands of a line are sent first and
            // the clock advances after them.
            if (ch == '\n') {
                pos++;
                w->token_kind = TOK_STEP;
                return 1;
            }
            if (ch == ';') {
                if (line[pos + 1] == '\n') {
                    // The line ends here without a step.
                    pos = static_cast<int32_t>(std::strlen(line));
                    break;
                }
                pos++;
                continue;
            }
            // With emulation on, a colon is skipped like a separator; at level 0 it falls through
            // and begins a remark.
            if (ch == ':' && w->mimpi_bug_level > 0) {
                wrd_mimpi_message(c);
                pos++;
                continue;
            }
            if (ch != '@' && ch != '^') {
                // Anything else: the rest of the line is a remark.
                set_command_token(w, WRD_REM);
                w->token_kind = TOK_COMMAND;
                pos = copy_until(line, pos, w->token + 1, WRD_ARG_MAX, ends_text);
                return 1;
            }

            w->token_kind = ch == '@' ? TOK_COMMAND : TOK_ECOMMAND;
            pos++;
            // Kept so that an unknown name can be read again as the text of a remark.
            const int32_t after_mark = pos;
            unsigned char n0 = static_cast<unsigned char>(line[pos]);
            if (n0 == 0x81 && static_cast<unsigned char>(line[pos + 1]) == 0x40) {
                mimpi_bug_emu(c, -1);
                pos += 2;
                continue;
            }
            if (n0 == ' ' || n0 == '\n' || n0 == WRD_EOF || n0 == ';' || n0 == '\0') {
                // A lone "@" or "^" is dropped.
                mimpi_bug_emu(c, -1);
                continue;
            }
            // A line is shorter than this array, so no name is cut. Letters are folded to upper
            // case because cmdlookup compares only those.
            char name[256];
            size_t nlen = 0;
            while (nlen < sizeof name - 1 && ascii_letter(static_cast<unsigned char>(line[pos]))) {
                char l = line[pos++];
                name[nlen++] = (l >= 'a' && l <= 'z') ? static_cast<char>(l - 'a' + 'A') : l;
            }
            name[nlen] = '\0';
            int code = cmdlookup(c, name);
            // The bracket must follow the name directly. Because the argument ends at ')', more
            // commands can follow on the same line.
            if (line[pos] == '(' && code != 0) {
                pos++;
                // cmdlookup does not see the mark, and PAL and SCROLL exist under both marks, so
                // the ^ forms get their own codes here.
                if (w->token_kind == TOK_ECOMMAND) {
                    if (code == WRD_PAL) code = WRD_E_PAL;
                    if (code == WRD_SCROLL) code = WRD_E_SCROLL;
                }
                pos = copy_until(line, pos, w->token + 1, WRD_ARG_MAX, [](const char* l, int32_t p) {
                    return l[p] == ')' || l[p] == '\n' || static_cast<unsigned char>(l[p]) == WRD_EOF;
                });
                // ")" and a line feed are consumed (a missing ")" ends the line
                // without a step); an end-of-file byte stays for the next call.
                if (line[pos] == ')' || line[pos] == '\n') pos++;
                set_command_token(w, code);
                mimpi_bug_emu(c, code);
                return 1;
            }
            if (code == 0) {
                // An unknown name: a remark holding the name and its arguments.
                code = WRD_REM;
                // "@HELLO world" becomes a remark with the text "HELLO world". After a '^' the
                // token kind stays as it is, and the main loop reports an unknown command.
                pos = after_mark;
            } else {
                while (line[pos] == ' ') pos++;
            }
            set_command_token(w, code);
            // Without brackets a command takes the rest of the line, but STARTUP stops at a space
            // or '@', so another command may follow it.
            if (code == WRD_STARTUP) {
                pos = copy_until(line, pos, w->token + 1, WRD_ARG_MAX, [](const char* l, int32_t p) {
                    return l[p] == ' ' || l[p] == '@' || ends_text(l, p);
                });
            } else {
                pos = copy_until(line, pos, w->token + 1, WRD_ARG_MAX, ends_text);
            }
            return 1;
        }
    }
}

// --- text lines -------------------------------------------------------------

void wrd_add_lyric(mldn_struct* c, wrd_step_state* st, const char* s, size_t n) {
    // The piece usually lies inside a longer line, so it is copied to get a closing zero. A length
    // of 0 still sends a lyric, with empty text.
    std::string piece(s, n);
    wrd_emit_text(c, st, WRD_LYRIC, piece.c_str());
}

void line_end(mldn_struct* c, wrd_step_state* st) { wrd_emit(c, st, WRD_LINE_END, WRD_NOARG); }

void text_line(mldn_struct* c, wrd_step_state* st, const char* text) {
    wrd_module* w = c->wrd;
    size_t len = std::strlen(text);
    // In mode 0 the line is one lyric with one step. A closing ';' leaves out both the line end
    // and the step, so the next line continues at the same time.
    if (st->lyric_mode == 0) {
        if (len > 0 && text[len - 1] == ';') {
            wrd_add_lyric(c, st, text, len - 1);  // joins the next line
            return;
        }
        wrd_add_lyric(c, st, text, len);
        line_end(c, st);
        wrdstep_text_step(c, st);
        return;
    }

    // One unit (a character, a group or an escaped byte) per step.
    size_t p = 0;
    // In the other modes "ab_" sends a, step, b, step, step, then the line end and its own step.
    bool first_group = true;
    for (;;) {
        if (text[p] == ';' && text[p + 1] == '\0') return;
        unsigned char ch = static_cast<unsigned char>(text[p]);
        if (ch == '\0') {
            line_end(c, st);
            wrdstep_text_step(c, st);
            return;
        }
        if (ch == '\\') {
            // The escaped byte is shown and then read again as the next unit.
            wrd_add_lyric(c, st, text + p + 1, text[p + 1] != '\0' ? 1 : 0);
            wrdstep_text_step(c, st);
            p++;
            continue;
        }
        if (ch == '|') {
            size_t q = p + 1;
            while (text[q] != '\0' && text[q] != '|') {
                unsigned char g = static_cast<unsigned char>(text[q]);
                // The byte after a Shift JIS lead byte or a backslash is skipped, since it can
                // have the value of '|' without closing the group.
                if ((sjis_lead(g) || g == '\\') && text[q + 1] != '\0') q++;
                q++;
            }
            bool reaches_end = text[q] == '\0';
            wrd_add_lyric(c, st, text + p + 1, q - p - 1);
            // An unclosed group normally takes its own step, and the end of the text then adds the
            // line end and a second step. In this emulated case the line end comes first and there
            // is a single step.
            if (w->mimpi_bug_level >= 2 && w->startup_value == 427 && first_group && reaches_end) {
                wrd_mimpi_message(c);
                line_end(c, st);
                wrdstep_text_step(c, st);
                return;
            }
            if (text[q] == '|') q++;
            wrdstep_text_step(c, st);
            first_group = false;
            p = q;
            continue;
        }
        size_t unit = 1;
        if (sjis_lead(ch)) {
            if (text[p + 1] == '\0') return;
            unit = 2;
        }
        // An underscore shows nothing but still takes its step, so it works as a pause.
        if (!(unit == 1 && ch == '_')) wrd_add_lyric(c, st, text + p, unit);
        wrdstep_text_step(c, st);
        p += unit;
    }
}

int64_t clamp_tick(int64_t t) { return t < 0 ? 0 : (t > INT32_MAX ? INT32_MAX : t); }

// Saturating accumulation of one digit.
int64_t push_digit(int64_t v, int d, int base) {
    // The cap is 2147483648, one above INT32_MAX, so that INT32_MIN can still be reached. A capped
    // value times 16 stays far inside 64 bits, so long digit strings cannot overflow.
    v = v * base + d;
    return v > static_cast<int64_t>(INT32_MAX) + 1 ? static_cast<int64_t>(INT32_MAX) + 1 : v;
}

int hex_digit(unsigned char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

int signed_result(int64_t v, bool neg) {
    // The capped magnitude 2147483648 becomes INT32_MIN with a minus sign and INT32_MAX without
    // one.
    if (neg) return v > static_cast<int64_t>(INT32_MAX) + 1 ? INT32_MIN : static_cast<int>(-v);
    return v > INT32_MAX ? INT32_MAX : static_cast<int>(v);
}

int hex_number(const char* p, bool neg) {
    int64_t v = 0;
    // Reading stops at the first character that is not a hex digit; no digits at all give 0.
    for (int d; (d = hex_digit(static_cast<unsigned char>(*p))) >= 0; p++) v = push_digit(v, d, 16);
    return signed_result(v, neg);
}

}  // namespace

// --- emitting ---------------------------------------------------------------

void wrd_mimpi_message(mldn_struct* c) {
    cmsg(c, msg_warning, level_verbose, "WRD: Try to emulate bug of MIMPI at line %d", c->wrd->line_number);
}

void wrd_emit(mldn_struct* c, wrd_step_state* st, int cmd, int value) {
    wrd_module* w = c->wrd;
    int32_t t = static_cast<int32_t>(clamp_tick(st->time));
    // The limit applies to the event only; st->time keeps its own value. With a watermark of 960,
    // an event due at 480 is stored at 960.
    if (w->mimpi_bug_level > 0) {
        // No event goes back in time.
        if (t < w->time_watermark)
            t = w->time_watermark;
        else
            w->time_watermark = t;
    }
    // Only the low 16 bits survive: 300 is stored as 44 and 1, and -1 is delivered as 65535.
    midi_event ev{t, ME_WRD, static_cast<uint8_t>(cmd), static_cast<uint8_t>(value & 0xff),
                  static_cast<uint8_t>((value >> 8) & 0xff)};
    readmidi_add_event(c, &ev);
}

void wrd_emit_text(mldn_struct* c, wrd_step_state* st, int cmd, const char* text) {
    midi_event ev{};
    // A full string table gives index 0, the empty text.
    readmidi_make_string_event(c, ME_WRD, text, &ev, 0);
    // The index is put together again so that wrd_emit can apply the time rules and split it once
    // more.
    wrd_emit(c, st, cmd, ev.a + 256 * ev.b);
}

void wrd_emit_song_stop(mldn_struct* c, wrd_step_state* st) {
    // Not an ME_WRD event, so it bypasses wrd_emit and takes the clock's time without the
    // watermark.
    midi_event ev{static_cast<int32_t>(clamp_tick(st->time)), ME_EOT, 0, 0, 0};
    readmidi_add_event(c, &ev);
}

// --- argument texts ---------------------------------------------------------

int wrd_split(char* text, int n, char** pieces) {
    // Shared by every missing place, so callers may read such a piece but must not write to it.
    static char empty[1] = {0};
    int count = 0;
    if (n > 0 && text[0] != '\0') {
        pieces[count++] = text;
        for (char* p = text; *p != '\0'; p++) {
            if (*p != ',' && *p != ';') continue;
            *p = '\0';
            // "1,,2" gives three pieces with an empty one in the middle, while "1,2," gives two.
            // Once n pieces exist, the text after the last one is cut off.
            if (count == n || p[1] == '\0') break;
            pieces[count++] = p + 1;
        }
    }
    for (int i = count; i < n; i++) pieces[i] = empty;
    return count;
}

int wrd_decimal(const char* text) {
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
    bool neg = false;
    if (*p == '+' || *p == '-') neg = *p++ == '-';
    int64_t v = 0;
    // Digits are read up to the first other character, so "12abc" is 12 and a text without leading
    // digits is 0.
    for (; *p >= '0' && *p <= '9'; p++) v = push_digit(v, *p - '0', 10);
    return signed_result(v, neg);
}

int wrd_atoi(const char* text, int def) {
    const char* p = text;
    while (*p != '\0' && !(*p >= '0' && *p <= '9')) p++;
    // Everything before the first digit was skipped, a minus sign included: "-5" gives 5. The
    // default is returned only when there is no digit.
    if (*p == '\0') return def;
    int64_t v = 0;
    for (; *p >= '0' && *p <= '9'; p++) v = push_digit(v, *p - '0', 10);
    return signed_result(v, false);
}

int wrd_eint(const char* text) {
    if (text[0] == '\0') return WRD_NOARG;
    if (text[0] == '$') return hex_number(text + 1, false);
    return wrd_decimal(text);
}

int wrd_hexval(const char* text) {
    if (text[0] == '\0') return WRD_NOARG;
    // The sign is taken off first because hex_number expects digits at once; "-F" gives -15.
    bool neg = text[0] == '-';
    return hex_number(text + (neg ? 1 : 0), neg);
}

// --- the reader -------------------------------------------------------------

int import_wrd_file(mldn_struct* c, const char* song_file_name) {
    wrd_module* w = c->wrd;
    // Comes first, since the options decide the default path and the script names used below.
    parse_wrd_options(c);

    // Sherry data of the previous song is dropped.
    w->sherry_table = nullptr;
    w->sherry_count = 0;
    reuse_mblock(c, &w->sherry_pool);
    wrd_init_path(c);

    tf_handle* tf = open_script(c, song_file_name);
    if (tf == nullptr) return 0;

    wrd_readinit(w);
    // The clock is large (the song's time signatures); it lives for this
    // import only.
    auto* st = static_cast<wrd_step_state*>(safe_malloc(c, sizeof(wrd_step_state)));
    // The block comes from safe_malloc and is set up here before any token can use it.
    wrdstep_setup(c, st);

    // The limit is tested first, so no further token is read once the event list is full.
    while (!c->readmidi->event_limit_reached && wrd_nexttok(c, tf)) {
        // Meaningful for command tokens only: in a text line byte 0 is its first character, and a
        // step leaves the old contents. The token kind is therefore tested along with it.
        int code = static_cast<unsigned char>(w->token[0]);
        if (w->startup_value == -1 && !(w->token_kind == TOK_COMMAND && code == WRD_STARTUP)) {
            cmsg(c, msg_warning, level_normal, "WRD: No @STARTUP");
            // Leaving -1 makes the warning and the substitute event happen once. A script that
            // begins with @STARTUP gets its value from the command itself.
            w->startup_value = 0;
            wrd_emit(c, st, WRD_STARTUP, 0);
        }
        switch (w->token_kind) {
            case TOK_COMMAND:
                // The range test keeps text and internal codes from being dispatched as commands.
                if (code >= WRD_COLOR && code <= WRD_WMODE) wrd_dispatch_command(c, st, code, w->token + 1);
                break;
            case TOK_ECOMMAND:
                if (code >= WRD_E_FONTM && code <= WRD_E_XCOPY)
                    wrd_dispatch_ecommand(c, st, code, w->token + 1);
                else
                    cmsg(c, msg_warning, level_essential, "WRD: Unknown WRD command at line %d (Ignored)",
                         w->line_number);
                break;
            case TOK_STEP: wrdstep_step(c, st); break;
            case TOK_TEXT: text_line(c, st, w->token); break;
            default: break;
        }
    }

    // Fade steps and INKEY ends may be due after the last line, so they are sent before the clock
    // is freed.
    wrdstep_flush_delayed(c, st);
    wrdstep_free(c, st);
    std::free(st);
    close_file(c, tf);
    return 1;
}
