/*
 * Turns configuration text, from a file or a string, into changes of the instrument tables, the
 * search path and the program options. An entry point opens the source and hands it to a
 * config_reader, which reads a line, cuts it into words in place and lets statement() run what the
 * first word names. A "source" line goes back through read_config_file with a deeper nesting
 * count, so readers stack up while sharing the tables in the context. The selected bank belongs to
 * one reader, but progbase outlives it; errors are counted per reader and reach the caller as a
 * result code.
 */
#include "app/config.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/common.h"
#include "core/controls.h"
#include "core/mblock.h"
#include "app/melodune.h"
#include "app/options.h"
#include "instruments/instmap.h"
#include "instruments/instrum.h"
#include "instruments/sffile.h"

// Numbers beyond int are clamped, not wrapped: "99999999999" becomes INT_MAX, which a later 0 to
// 127 test rejects, instead of turning into some small number that would pass.
bool word_number(const char* s, int* out) {
    long long v = 0;
    if (!parse_integer(s, &v)) return false;
    *out = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
    return true;
}

namespace {

// The test in read_config_file is "greater than", so the outermost source (level 0) and fifty
// levels below it may be open at once; level 51 is refused.
constexpr int MAX_NESTING = 50;
constexpr int MAX_ERRORS = 9;  // the tenth error gives up the file
constexpr int MAXWORDS = 130;  // the statement word and 129 arguments
constexpr int LINE_BUFFER = 1024;

bool is_blank(unsigned char b) { return b == ' ' || b == '\t' || b == '\n' || b == '\v' || b == '\f' || b == '\r'; }
// Differs from is_blank at both ends: byte 0xA0 ends a word but is not skipped between words,
// while a vertical tab or form feed is skipped but does not end one. The parameter is unsigned so
// that 0xA0 also matches where char is signed.
bool is_word_end(unsigned char b) { return b == ' ' || b == '\t' || b == '\r' || b == '\n' || b == 0xA0; }
bool is_digit(unsigned char b) { return b >= '0' && b <= '9'; }

// The range tests compare as unsigned numbers, so negative values fail.
bool out_of_range(int v, int top) { return static_cast<unsigned>(v) > static_cast<unsigned>(top); }

// The argument handed to a short option that takes none. It is an array and not a literal because
// the option handler takes a plain char pointer.
char empty_text[1] = {'\0'};

// v minus progbase without overflow; the result is kept within int.
int minus_progbase(mldn_struct* c, int v) {
    // With progbase 1, program 1 becomes index 0 and 128 becomes 127. Clamping keeps a far-off
    // value far off, so that out_of_range still refuses it.
    long long r = static_cast<long long>(v) - c->instrum->progbase;
    if (r > INT_MAX) return INT_MAX;
    if (r < INT_MIN) return INT_MIN;
    return static_cast<int>(r);
}
// Wider than int because progbase is any int the configuration gave, and adding 127 to a value
// near INT_MAX would overflow.
long long progbase_top(mldn_struct* c) { return static_cast<long long>(c->instrum->progbase) + 127; }

// One call of read_config_file: a file or a string.
class config_reader {
public:
    // Keeps the name as a bare pointer, so the caller must hold the text until reading is over;
    // read_opened makes its own copy for that.
    config_reader(mldn_struct* c, const char* name, bool is_string) : c_(c), name_(name), is_string_(is_string) {}

    // 0 clean, 1 errors, 2 nesting too deep.
    int read(tf_handle* tf);

private:
    // Counts one error of this file after printing "name: line N: ...".
    void error(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // The positions in the format attribute count the hidden "this" as the first argument, which
    // makes fmt number 4 here and number 2 in error().
    void message(int type, int level, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
    // The value of a word that must be a number; otherwise the error
    // "what: Invalid value `word'" and false.
    bool number(const char* word, const char* what, int* out) {
        // A false result means the error is already printed and counted, so a handler that gets it
        // just leaves.
        if (word_number(word, out)) return true;
        error("%s: Invalid value `%s'", what, word);
        return false;
    }

    // Splits the line into words; false when the line is to be dropped.
    bool split(char* line);
    // Applies the statement in words_; 2 when a nested source gave up.
    int statement();

    // Each reader starts with no bank selected. A sourced file therefore needs its own "bank" or
    // "drumset" line and does not inherit the choice of the file that names it.
    bool require_bank() {
        if (bank_ != nullptr) return true;
        error("Must specify tone bank or drum set before assignment");
        return false;
    }
    // The word at index first is the patch; the words after it are its options, ended by the null
    // that split() stores behind the last word. set_gus_patchconf prints its own message, so a
    // failure is counted here without calling error(), which would report it twice. The origin
    // text lives in a pool shared by the entries and is released with that pool, not with the
    // single entry.
    void patch_line(tone_bank_element* tone, int first) {
        char* pat = words_[first];
        if (set_gus_patchconf(c_, name_, line_, tone, pat, &words_[first + 1]) != 0) errors_++;
        // The file is loaded when a song needs it; a failure then names
        // this line.
        tone->origin = strdup_mblock(c_, &c_->instrum->origin_pool, origin().c_str());
    }

    void st_bank(bool drum);
    int st_source();
    void st_map();
    void st_soundfont();
    void st_font();
    void st_opt();
    void st_extension_field(const char* what);
    void st_copy(bool drum);
    void st_undef();
    void st_altassign();

    // Where the current line comes from, for messages about the files it
    // names that are read later: "FILE:LINE", or for a -x string the line
    // itself as -x "TEXT".
    std::string origin() const {
        if (!is_string_) return std::string(name_) + ":" + std::to_string(line_);
        return "-x \"" + raw_line_ + "\"";
    }

    mldn_struct* c_;
    const char* name_;
    bool is_string_;
    // Filled for strings only; origin() quotes it.
    std::string raw_line_;
    int line_ = 0;
    int errors_ = 0;
    // Set afresh for each line. It makes statement() pass over an unknown word silently, and
    // changes nothing for the known ones.
    bool extension_ = false;
    // Borrowed from the tonebank or drumset table, not owned; null until a line selects a bank.
    tone_bank* bank_ = nullptr;
    bool bank_is_drum_ = false;
    // These point into the line buffer of read() and hold only until the next line is read. The
    // extra slot is for the closing null, which the option parser and the patch options rely on.
    char* words_[MAXWORDS + 1] = {};
    int argc_ = 0;
};

void config_reader::error(const char* fmt, ...) {
    // Big enough for words filling a whole line buffer plus the wording around them; vsnprintf
    // cuts off whatever is longer.
    char msg[LINE_BUFFER + 256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    cmsg(c_, msg_error, level_essential, "%s: line %d: %s", name_, line_, msg);
    errors_++;
}

void config_reader::message(int type, int level, const char* fmt, ...) {
    // Asked first to spare the formatting of a message nobody will see. Unlike error(), this
    // leaves the error count alone, so a warning does not make the file fail.
    if (!cmsg_wanted(c_, type, level)) return;
    char msg[LINE_BUFFER + 256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    cmsg(c_, type, level, "%s: line %d: %s", name_, line_, msg);
}

// Works in place: it writes terminators into the line and stores pointers to the pieces. For
// example, 0 "my piano" amp=80 # soft gives the three words 0, my piano and amp=80. A blank line
// and a comment line also give false, so false alone does not mean an error.
bool config_reader::split(char* line) {
    argc_ = 0;
    extension_ = false;
    char* p = line;
    // The prefix counts only at the very start of the line; after a blank it is an ordinary
    // comment. The rest is split as usual, so "#extension level 5 64" ends in the same handler as
    // "level 5 64".
    if (std::strncmp(p, "#extension", 10) == 0) {
        p += 10;
        extension_ = true;
    }
    while (is_blank(static_cast<unsigned char>(*p))) p++;
    if (*p == '#' || *p == '\0') return false;

    // A plain word ends at a blank (which becomes its terminator); a run of
    // "#" that ends it just before a space or tab starts a comment.
    auto plain_word = [&](char*& q) -> bool {
        char* start = q;
        while (*q != '\0' && !is_word_end(static_cast<unsigned char>(*q))) q++;
        char delimiter = *q;
        int len = static_cast<int>(q - start);
        bool comment = false;
        // "piano# loud" yields "piano" and the rest of the line is dropped. At the end of a line
        // the delimiter is not a space or tab, so "piano#" keeps its "#" as part of the name.
        if (delimiter == ' ' || delimiter == '\t') {
            int stripped = strip_trailing_comment(c_, start, len);
            if (stripped != len) {
                start[stripped] = '\0';
                comment = true;
            }
        }
        // At the end of the text the pointer stays on the terminator, so the next scan finds the
        // end again and does not run past the buffer.
        if (*q != '\0') *q++ = '\0';
        words_[argc_++] = start;
        return !comment;
    };

    // The statement word is always taken as plain; quotes have a meaning from the second word on.
    bool more = plain_word(p);
    // Stopping at MAXWORDS leaves the last slot free for the closing null.
    while (more && argc_ < MAXWORDS) {
        while (is_blank(static_cast<unsigned char>(*p))) p++;
        if (*p == '#' || *p == '\0') break;
        if (*p == '"' || *p == '\'') {
            char quote = *p;
            char* close = std::strchr(p + 1, quote);
            // A quote without a partner is no error: control falls through to plain_word and the
            // quote becomes part of the word.
            if (close != nullptr) {
                if (close[1] != '\0' && !is_blank(static_cast<unsigned char>(close[1]))) {
                    error("there must be at least one whitespace between string terminator (%c) and the next "
                          "parameter",
                          quote);
                    // Drops the words collected so far, so that nothing acts on half a line.
                    argc_ = 0;
                    return false;
                }
                *close = '\0';
                words_[argc_++] = p + 1;
                p = close + 1;
                continue;
            }
        }
        more = plain_word(p);
    }
    words_[argc_] = nullptr;
    return true;
}

// Takes over the handle and closes it on every way out. Reading ends at the end of the input, at
// the tenth error, or when a nested source reports 2.
int config_reader::read(tf_handle* tf) {
    char buf[LINE_BUFFER];
    // errno is cleared before each read so that what the statements did
    // (a sourced file that is missing, say) is not taken for a read error.
    for (;;) {
        errno = 0;
        if (tf_gets(c_, buf, sizeof buf, tf) == nullptr) break;
        line_++;
        if (is_string_) {
            // Copied before split() cuts the buffer up, because origin() needs the line as it was
            // written.
            raw_line_ = buf;
            while (!raw_line_.empty() && (raw_line_.back() == '\n' || raw_line_.back() == '\r')) raw_line_.pop_back();
        }
        // The count is tested here too, since a badly closed quote may have been the tenth error.
        if (!split(buf)) {
            if (errors_ > MAX_ERRORS) break;
            continue;
        }
        // The 2 is passed up without a message or a count of its own; each reader in the chain
        // closes its handle and leaves in turn.
        if (statement() == 2) {
            close_file(c_, tf);
            return 2;
        }
        if (errors_ > MAX_ERRORS) break;
    }
    if (errors_ > MAX_ERRORS) {
        cmsg(c_, msg_error, level_essential, "Too many errors... Give up read %s", name_);
        close_file(c_, tf);
        return 1;
    }
    // Control gets here only after tf_gets returned null, and errno was cleared just before that
    // call, so it speaks of that read alone.
    if (errno != 0) {
        cmsg(c_, msg_error, level_essential, "Can't read %s: %s", name_, std::strerror(errno));
        errors_++;
    }
    close_file(c_, tf);
    return errors_ != 0 ? 1 : 0;
}

// Runs the handler for one line. The form "return error(...), 0" reports, counts and still returns
// 0: a bad line does not stop the reading, only a 2 does, or the count that read() checks after
// each line.
int config_reader::statement() {
    instrum_module* im = c_->instrum;
    const char* w = words_[0];
    const int argc = argc_;

    if (std::strcmp(w, "dir") == 0) {
        if (argc < 2) return error("No directory given"), 0;
        for (int i = 1; i < argc; i++) add_to_pathlist(c_, words_[i]);
    } else if (std::strcmp(w, "source") == 0) {
        return st_source();
    } else if (std::strcmp(w, "default") == 0) {
        if (argc != 2) return error("Must specify exactly one patch name"), 0;
        melodune_main_module* mm = c_->melodune_main;
        std::strncpy(mm->default_patch_name, words_[1], sizeof mm->default_patch_name - 1);
        // strncpy leaves no terminator when the name fills the array, so one is set by hand.
        mm->default_patch_name[sizeof mm->default_patch_name - 1] = '\0';
        im->default_patch_name_ref = mm->default_patch_name;
    } else if (std::strcmp(w, "bank") == 0) {
        st_bank(false);
    } else if (std::strcmp(w, "drumset") == 0) {
        st_bank(true);
    } else if (is_digit(static_cast<unsigned char>(w[0])) && argc >= 2) {
        // A line that starts with a number fills one slot of the selected bank. Programs are
        // shifted by progbase, drum keys are not: with progbase 1, "1 piano" sets tone[0] in a
        // tone bank but tone[1] in a drum set. A number standing alone does not come here and ends
        // as an unknown statement.
        int i = 0;
        if (!number(w, bank_is_drum_ ? "Drum number" : "Program", &i)) return 0;
        if (bank_is_drum_) {
            if (out_of_range(i, 127)) return error("Drum number must be between 0 and 127"), 0;
        } else {
            i = minus_progbase(c_, i);
            if (out_of_range(i, 127))
                return error("Program must be between %d and %lld", im->progbase, progbase_top(c_)), 0;
        }
        if (!require_bank()) return 0;
        patch_line(&bank_->tone[i], 1);
    } else if (std::strcmp(w, "progbase") == 0) {
        if (argc < 2) return error("syntax error"), 0;
        int base = 0;
        if (!number(words_[1], "progbase", &base)) return 0;
        // Held in the instrument module, so it applies to the lines that follow, also in other
        // files. Entries set earlier keep their slots.
        im->progbase = base;
    } else if (std::strcmp(w, "map") == 0) {
        st_map();
    } else if (std::strcmp(w, "soundfont") == 0) {
        st_soundfont();
    } else if (std::strcmp(w, "font") == 0) {
        st_font();
    } else if (std::strcmp(w, "opt") == 0) {
        st_opt();
    } else if (std::strcmp(w, "comm") == 0 || std::strcmp(w, "timeout") == 0 || std::strcmp(w, "legato") == 0 ||
               std::strcmp(w, "level") == 0) {
        st_extension_field(w);
    } else if (std::strcmp(w, "copybank") == 0) {
        st_copy(false);
    } else if (std::strcmp(w, "copydrumset") == 0) {
        st_copy(true);
    } else if (std::strcmp(w, "undef") == 0) {
        st_undef();
    } else if (std::strcmp(w, "altassign") == 0) {
        st_altassign();
    } else if (std::strcmp(w, "HTTPproxy") == 0 || std::strcmp(w, "FTPproxy") == 0) {
        if (argc < 2) error("No proxy name given");
    } else if (std::strcmp(w, "mailaddr") == 0) {
        if (argc < 2) return error("No mail address given"), 0;
        if (std::strchr(words_[1], '@') == nullptr)
            message(msg_warning, level_verbose, "Warning: Mail address %s is not valid", words_[1]);
    } else if (!extension_) {
        // The word itself tells a typo from a misplaced line.
        error("syntax error: unknown statement `%s'", w);
    }
    return 0;
}

// Has two forms. "bank 0" selects the bank for the lines that follow, while "bank 0 5 piano" sets
// a single entry and leaves the selection as it was.
void config_reader::st_bank(bool drum) {
    instrum_module* im = c_->instrum;
    if (argc_ < 2) return error(drum ? "No drum set number given" : "No bank number given");
    int n = 0;
    if (!number(words_[1], drum ? "drumset" : "bank", &n)) return;
    if (drum) {
        // A drum set number is shifted like a program number, a tone bank number is not: with
        // progbase 1, "drumset 1" is slot 0 but "bank 1" is slot 1.
        n = minus_progbase(c_, n);
        if (out_of_range(n, 127))
            return error("Drum set must be between %d and %lld", im->progbase, progbase_top(c_));
    } else if (out_of_range(n, 127)) {
        return error("Tone bank must be between 0 and 127");
    }
    // Must come before the table is read below, as the slot may still be empty.
    alloc_instrument_bank(c_, drum ? 1 : 0, n);
    tone_bank* b = drum ? im->drumset[n] : im->tonebank[n];
    if (argc_ == 2) {
        bank_ = b;
        bank_is_drum_ = drum;
        return;
    }
    if (argc_ < 4) return error("syntax error");
    int i = 0;
    if (!number(words_[2], drum ? "Drum number" : "Program", &i)) return;
    if (drum) {
        if (out_of_range(i, 127)) return error("Drum number must be between 0 and 127");
    } else {
        i = minus_progbase(c_, i);
        if (out_of_range(i, 127)) return error("Program must be between %d and %lld", im->progbase, progbase_top(c_));
    }
    if (b == nullptr) return error("syntax error");
    // Word 3 is the patch name, after the statement, the bank and the program or key.
    patch_line(&b->tone[i], 3);
}

// Reads the named files in order. A file that fails counts as one error here, however many it held
// itself, and the next one is still read until the limit is passed.
int config_reader::st_source() {
    if (argc_ < 2) return error("No file name given"), 0;
    int& nesting = c_->melodune_main->config_nesting;
    for (int i = 1; i < argc_; i++) {
        // A raised count also tells read_config_file that this is not an outermost read, so the
        // failure is not put in the start-up lists under the nested name.
        nesting++;
        int r = read_config_file(c_, words_[i], 0, 0);
        // Lowered before the result is looked at, so that the early return leaves the count right.
        nesting--;
        if (r == 2) return 2;
        if (r == 1) {
            errors_++;
            if (errors_ > MAX_ERRORS) break;
        }
    }
    return 0;
}

// Takes a map name and two pairs, from and to. Nothing is stored unless the four numbers are
// valid.
void config_reader::st_map() {
    if (argc_ != 6) return error("syntax error");
    int is_drum = 0;
    int id = mapname2id(c_, words_[1], &is_drum);
    if (id < 0) return error("Invalid map name: %s", words_[1]);
    int from_bank = 0, from_prog = 0, to_bank = 0, to_prog = 0;
    if (!number(words_[2], "map", &from_bank) || !number(words_[3], "map", &from_prog) ||
        !number(words_[4], "map", &to_bank) || !number(words_[5], "map", &to_prog))
        return;
    // The number that progbase shifts depends on the kind of map. In a drum map it is the first of
    // each pair, the drum set, and the second is a key: with progbase 1, "map sc55drum 1 36 2 36"
    // leads from set 0, key 36 to set 1, key 36. In a tone map it is the program.
    if (is_drum) {
        from_bank = minus_progbase(c_, from_bank);
        to_bank = minus_progbase(c_, to_bank);
    } else {
        from_prog = minus_progbase(c_, from_prog);
        to_prog = minus_progbase(c_, to_prog);
    }
    if (out_of_range(from_bank, 127) || out_of_range(from_prog, 127) || out_of_range(to_bank, 127) ||
        out_of_range(to_prog, 127))
        return error("Invalid parameter");
    set_instrument_map(c_, id, from_bank, from_prog, to_bank, to_prog);
}

void config_reader::st_soundfont() {
    if (argc_ < 2) return error("No soundfont file given");
    const char* file = words_[1];
    // -1 stands for a setting that was not given.
    int order = -1, cutoff = -1, reso = -1, amp = -1;
    for (int i = 2; i < argc_; i++) {
        char* opt = words_[i];
        if (std::strcmp(opt, "remove") == 0) {
            // Acts at once and ends the line: settings before "remove" have no effect and words
            // after it are not looked at.
            c_->instrum->remove_soundfont(c_, file);
            return;
        }
        char* eq = std::strchr(opt, '=');
        if (eq == nullptr) {
            error("bad patch option %s", opt);
            break;
        }
        // "order=2" gives the key "order" and the value "2"; the split is at the first "=".
        const std::string key(opt, static_cast<size_t>(eq - opt));
        const char* value = eq + 1;
        int* digit_target = key == "order" ? &order : key == "cutoff" ? &cutoff : key == "reso" ? &reso : nullptr;
        if (digit_target != nullptr) {
            int v = 0;
            if (!number(value, key.c_str(), &v)) break;
            // A negative number is refused because -1 already means "not given".
            if (v < 0) {
                // A number, but not one the setting takes.
                error("%s must be a digit", key.c_str());
                break;
            }
            *digit_target = v;
        } else if (key == "amp") {
            if (!number(value, "amp", &amp)) break;
        }
    }
    SFInsts* sf = c_->instrum->add_soundfont(c_, file, order, cutoff, reso, amp);
    set_soundfont_origin(c_, sf, origin().c_str());
}

void config_reader::st_font() {
    instrum_module* im = c_->instrum;
    if (argc_ < 2) return error("no font command");
    if (std::strcmp(words_[1], "exclude") == 0) {
        if (argc_ < 3) return error("No bank/preset/key is given");
        // For preset and key, -1 stands for "not given". The preset is shifted by progbase only
        // when it is present, since shifting the default would turn -1 into another value.
        int bank = 0, preset = -1, key = -1;
        if (!number(words_[2], "font exclude", &bank)) return;
        if (argc_ > 3) {
            if (!number(words_[3], "font exclude", &preset)) return;
            preset = minus_progbase(c_, preset);
        }
        if (argc_ > 4 && !number(words_[4], "font exclude", &key)) return;
        if (im->exclude_soundfont(c_, bank, preset, key) != 0) error("No soundfont is given");
    } else if (std::strcmp(words_[1], "order") == 0) {
        if (argc_ < 4) return error("No order/bank is given");
        int order = 0, bank = 0, preset = -1, key = -1;
        if (!number(words_[2], "font order", &order) || !number(words_[3], "font order", &bank)) return;
        if (argc_ > 4) {
            if (!number(words_[4], "font order", &preset)) return;
            preset = minus_progbase(c_, preset);
        }
        if (argc_ > 5 && !number(words_[5], "font order", &key)) return;
        // The line names the order first, but the call takes it last.
        if (im->order_soundfont(c_, bank, preset, key, order) != 0) error("No soundfont is given");
    }
}

// Accepts a command-line option with a dash, or a bare option letter, and passes it to the
// matching handler. Both ways leave their outcome in result, where 0 is success.
void config_reader::st_opt() {
    melodune_main_module* mm = c_->melodune_main;
    if (argc_ != 2 && argc_ != 3) return error("Syntax error");
    int result;
    // An option read here may read configuration itself (-c): it counts as
    // one level of nesting, so a file that names itself stops at the limit.
    mm->config_nesting++;
    if (words_[1][0] == '-') {
        char* optarg = nullptr;
        int longindex = -1;
        // words_ serves as the argument vector: "opt" sits where the program name would be, and
        // the null after the last word closes it.
        int code = scan_one_option(c_, argc_, words_, &optarg, &longindex);
        // An unknown option or a missing argument is an error of this file;
        // it must not end the program as it would on the command line.
        if (code <= 0 || code == '?' || code == ':' || mm->set_kel_opt_long == nullptr)
            result = 1;
        else
            result = mm->set_kel_opt_long(c_, code, optarg, longindex);
    } else {
        int letter = static_cast<unsigned char>(words_[1][0]);
        // An empty word has no letter; strchr would find the terminator.
        const char* p = (mm->optcommands != nullptr && letter != ':' && letter != '\0')
                            ? std::strchr(mm->optcommands, letter)
                            : nullptr;
        if (p == nullptr || mm->set_kel_opt_short == nullptr) {
            result = 1;
        } else {
            // For a letter that optcommands marks with ":", the argument is the rest of the word
            // or the next word, so "opt A70" and "opt A 70" both pass "70".
            char* arg = empty_text;
            if (p[1] == ':') arg = argc_ == 2 ? words_[1] + 1 : words_[2];
            result = mm->set_kel_opt_short(c_, letter, arg);
        }
    }
    mm->config_nesting--;
    if (result != 0) {
        // This call counts one error and the next step adds the rest: a result of 3 raises the
        // count by 3 in all.
        error("Invalid command line option");
        // The parser's failure value weighs as much as it says.
        if (result > 1) errors_ += result - 1;
    }
}

// Serves four statements of the same shape, a slot number and a value, and tells them apart by the
// statement word.
void config_reader::st_extension_field(const char* what) {
    if (argc_ != 3) return error("syntax error");
    if (!require_bank()) return;
    int n = 0;
    if (!number(words_[1], what, &n)) return;
    if (out_of_range(n, 127)) return error("extension %s must be between 0 and 127", what);
    // The slot is used as written; progbase does not shift it here, unlike in a program line.
    tone_bank_element* e = &bank_->tone[n];
    if (std::strcmp(what, "comm") == 0) {
        // The entry owns its comment, so the old one goes before the new one is stored.
        std::free(e->comment);
        e->comment = safe_strdup(c_, words_[2]);
        for (char* p = e->comment; *p != '\0'; p++)
            if (*p == ',') *p = ' ';
        return;
    }
    // The fields are single bytes: a larger value would wrap into another.
    int value = 0;
    if (!number(words_[2], what, &value)) return;
    if (out_of_range(value, 127)) return error("extension %s value must be between 0 and 127", what);
    // The range test above makes this narrowing lossless.
    auto v = static_cast<int8_t>(value);
    if (std::strcmp(what, "timeout") == 0)
        e->timeout = v;
    else if (std::strcmp(what, "legato") == 0)
        e->legato = v;
    else
        e->tva_level = v;
}

// The statement picks the table to copy from, whatever kind of bank is selected, so a tone bank
// may be copied into a drum set. An empty source slot is passed on as null, which copybank
// ignores.
void config_reader::st_copy(bool drum) {
    const char* what = drum ? "copydrumset" : "copybank";
    if (argc_ < 2) return error("No %s number given", what);
    int n = 0;
    if (!number(words_[1], what, &n)) return;
    if (out_of_range(n, 127)) return error("extension %s must be between 0 and 127", what);
    if (!require_bank()) return;
    copybank(c_, bank_, drum ? c_->instrum->drumset[n] : c_->instrum->tonebank[n]);
}

// A null name is what marks a slot as unset; copybank, for one, passes over such entries.
void config_reader::st_undef() {
    if (argc_ < 2) return error("No undef number given");
    int n = 0;
    if (!number(words_[1], "undef", &n)) return;
    if (out_of_range(n, 127)) return error("extension undef must be between 0 and 127");
    if (!require_bank()) return;
    tone_bank_element* e = &bank_->tone[n];
    std::free(e->name);
    e->name = nullptr;
    std::free(e->comment);
    e->comment = nullptr;
    e->source = source_patch;
}

void config_reader::st_altassign() {
    if (bank_ == nullptr) return error("Must specify tone bank or drum set before altassign");
    if (argc_ < 2) return error("No alternate assignment");
    // On a tone bank the line is ignored with a warning and does not count as an error.
    if (!bank_is_drum_) {
        message(msg_warning, level_essential, "Warning: Not a drumset altassign (ignored)");
        return;
    }
    bank_->alternate_assign_list =
        add_altassign_string(c_, bank_->alternate_assign_list, &words_[1], argc_ - 1);
}

// is_drum matters to st_map, which uses it to choose the numbers that progbase shifts.
struct map_name {
    const char* name;
    int id;
    int is_drum;
};
constexpr map_name map_names[] = {
    {"sc55", SC_55_TONE_MAP, 0},       {"sc55drum", SC_55_DRUM_MAP, 1},       {"sc88", SC_88_TONE_MAP, 0},
    {"sc88drum", SC_88_DRUM_MAP, 1},   {"sc88pro", SC_88PRO_TONE_MAP, 0},     {"sc88prodrum", SC_88PRO_DRUM_MAP, 1},
    {"xg", XG_NORMAL_MAP, 0},          {"xgsfx64", XG_SFX64_MAP, 0},          {"xgsfx126", XG_SFX126_MAP, 1},
    {"xgdrum", XG_DRUM_MAP, 1},
};

struct manufacturer {
    int id;
    const char* name;
};
// The ids have gaps, so the table is searched and not indexed. The entry with id -1 ends the
// search.
constexpr manufacturer manufacturers[] = {
    {0, "Undefined"},      {1, "Sequential"},    {2, "IDP"},            {3, "Voyetra"},       {4, "Moog"},
    {5, "Passport"},       {6, "Lexicon"},       {7, "Kurzweil"},       {8, "Fender"},        {9, "Gulbransen"},
    {10, "AKG"},           {11, "Voyce"},        {12, "Waveframe"},     {13, "ADA"},          {14, "Garfield"},
    {15, "Ensoniq"},       {16, "Oberheim"},     {17, "Apple"},         {18, "Grey Matter"},  {19, "Digidesign"},
    {20, "Palm Tree"},     {21, "JL Cooper"},    {22, "Lowrey"},        {23, "Adams-Smith"},  {24, "E-mu"},
    {25, "Harmony"},       {26, "ART"},          {27, "Baldwin"},       {28, "Eventide"},     {29, "Inventronics"},
    {30, "Key Concepts"},  {31, "Clarity"},      {32, "Passac"},        {33, "SIEL"},         {34, "Synthaxe"},
    {35, "Stepp"},         {36, "Hohner"},       {37, "Twister"},       {38, "Solton"},       {39, "Jellinghaus"},
    {40, "Southworth"},    {41, "PPG"},          {42, "JEN"},           {43, "SSL"},          {44, "Audio Vertrieb"},
    {47, "Elka"},          {48, "Dynacord"},     {49, "Viscount"},      {51, "Clavia"},       {52, "Audio Architect"},
    {53, "General Music"}, {57, "Soundcraft"},   {59, "Wersi"},         {60, "Avab"},         {61, "Digigram"},
    {62, "Waldorf"},       {63, "Quasimidi"},    {64, "Kawai"},         {65, "Roland"},       {66, "Korg"},
    {67, "Yamaha"},        {68, "Casio"},        {70, "Kamiya"},        {71, "Akai"},         {72, "Victor"},
    {75, "Fujitsu"},       {76, "Sony"},         {78, "Teac"},          {80, "Matsushita"},   {81, "Fostex"},
    {82, "Zoom"},          {84, "Matsushita"},   {85, "Suzuki"},        {125, "Non-Commercial"}, {126, "GM"},
    {127, "Realtime"},     {-1, nullptr},
};

}  // namespace

// A word "foo##" of length 5 gives 3. The text is not changed; the caller cuts it if it wants to.
// A word made of "#" alone gives 0.
int strip_trailing_comment(mldn_struct*, char* string, int next_token_index) {
    int n = next_token_index;
    while (n > 0 && string[n - 1] == '#') n--;
    return n;
}

// The match is exact, case included. is_drum may be null, and it is left untouched when the name
// is unknown.
int mapname2id(mldn_struct*, const char* name, int* is_drum) {
    for (const auto& m : map_names)
        if (std::strcmp(name, m.name) == 0) {
            if (is_drum != nullptr) *is_drum = m.is_drum;
            return m.id;
        }
    return -1;
}

const char* mid2name(int mid) {
    if (mid == 0) return nullptr;
    // Starts behind the entry for id 0, which the test above has already answered. An id in a gap,
    // such as 45, runs to the end and gives null.
    for (const manufacturer* m = manufacturers + 1; m->id != -1; m++)
        if (m->id == mid) return m->name;
    return nullptr;
}

namespace {

// Adds a text to one of the start-up module's lists unless it is there.
void note_once(mldn_struct* c, string_table* list, const std::string& text) {
    // Whole texts are compared, so a file that fails twice for the same reason is listed once, but
    // a different reason makes a new entry.
    for (string_table_node* p = list->head; p != nullptr; p = p->next)
        if (text == p->string) return;
    put_string_table(c, list, text.data(), static_cast<int>(text.size()));
}

// A file of the configuration that could not be opened, as "NAME: reason",
// for the message given when no configuration at all could be read.
void note_unopened(mldn_struct* c, const std::string& name, int err) {
    // An opening can fail without setting errno; the fixed text then stands in for the reason.
    note_once(c, &c->melodune_main->config_tried, name + ": " + (err != 0 ? std::strerror(err) : "Can't open file"));
}

// How a configuration string is named in the summary of what failed: as
// given with -x, line ends written as "\n", cut short when long.
std::string describe_string(const char* text) {
    std::string shown;
    const char* p = text;
    // The limit is tested before a character is added, and a line end adds two, so the shown text
    // has at most 61 characters.
    for (; *p != '\0' && shown.size() < 60; p++) {
        if (*p == '\n')
            shown += "\\n";
        else
            shown += *p;
    }
    const bool cut = *p != '\0';
    return "-x \"" + shown + (cut ? "...\"" : "\"");
}

// Reads an opened file or string. A read of the outermost level that fails
// is noted, so that the end of the start-up can say which configuration
// could not be used.
int read_opened(mldn_struct* c, tf_handle* tf, const char* shown, const char* text) {
    // The name may live in the line buffer of the file that sources this one;
    // keep our own copy for the messages.
    std::string shown_name(shown);
    const bool outermost = c->melodune_main->config_nesting == 0;
    // A new reader for each source: the line number, error count and selected bank start afresh.
    config_reader reader(c, shown_name.c_str(), text != nullptr);
    int r = reader.read(tf);
    if (r != 0 && outermost)
        note_once(c, &c->melodune_main->config_failed, text != nullptr ? describe_string(text) : shown_name);
    return r;
}

}  // namespace

int read_config_file(mldn_struct* c, const char* name, int self, int allow_missing_file) {
    // Tested before anything is opened, which is what ends a file that sources itself. The message
    // is printed here, and the readers above pass the 2 on without one of their own.
    if (c->melodune_main->config_nesting > MAX_NESTING) {
        cmsg(c, msg_error, level_essential, "Probable source loop in configuration files");
        return 2;
    }
    if (name == nullptr) return 1;
    if (self) {
        tf_handle* tf = open_with_mem(c, const_cast<char*>(name), static_cast<int32_t>(std::strlen(name)), 2);
        if (tf == nullptr) return 1;
        // Messages call the string "(configuration)", while the text itself goes along for the
        // list of failures.
        return read_opened(c, tf, "(configuration)", name);
    }
    // A missing file is reported by the opening unless it may be missing.
    errno = 0;
    tf_handle* tf = open_file(c, name, 1, allow_missing_file ? 1 : 2);
    if (tf == nullptr) {
        // Saved at once, because later calls may change errno.
        int e = errno;
        // Only absence is forgiven. A file that exists but may not be read still gives 1.
        if (allow_missing_file && e == ENOENT) return 0;
        if (c->melodune_main->config_nesting == 0) note_unopened(c, name, e);
        return 1;
    }
    return read_opened(c, tf, name, nullptr);
}

int read_startup_config_file(mldn_struct* c, const char* name) {
    errno = 0;
    // Noise 1: a missing file is not reported here (only noted).
    tf_handle* tf = open_file(c, name, 1, 1);
    if (tf == nullptr) {
        note_unopened(c, name, errno);
        return -1;
    }
    // Errors and too deep nesting both become 1 here; -1 is kept for a file that did not open.
    return read_opened(c, tf, name, nullptr) != 0 ? 1 : 0;
}

int read_user_config_file(mldn_struct* c, int* was_read) {
    if (was_read != nullptr) *was_read = 0;
    const char* home = std::getenv("HOME");
    if (home == nullptr) {
        cmsg(c, msg_info, level_verbose, "Warning: HOME environment is not defined.");
        note_once(c, &c->melodune_main->config_tried, "~/.melodune.cfg: HOME is not set");
        return 0;
    }
    std::string path = std::string(home) + "/.melodune.cfg";
    // This trial opening tells an absent file from an unusable one: if it fails the result is 0,
    // but a file that opens here and not in read_startup_config_file gives 1.
    if (FILE* f = std::fopen(path.c_str(), "r")) {
        std::fclose(f);
        int r = read_startup_config_file(c, path.c_str());
        if (r < 0) return 1;  // gone since, or not a file that can be read
        // Set even when the file held errors; it says that the file was opened and gone through.
        if (was_read != nullptr) *was_read = 1;
        return r;
    }
    int e = errno;
    cmsg(c, msg_info, level_verbose, "%s: %s", path.c_str(), std::strerror(e));
    note_unopened(c, path, e);
    return 0;
}

void mldn_free_config(mldn_struct* c) {
    instrum_module* im = c->instrum;
    for (tone_bank** table : {im->tonebank, im->drumset}) {
        for (int b = 0; b < MAX_BANKS; b++) {
            tone_bank* bank = table[b];
            if (bank == nullptr) continue;
            for (auto& e : bank->tone) free_tone_bank_element(c, &e);
            free_altassign(c, bank->alternate_assign_list);
            // Needed for slot 0, whose bank stays allocated and would otherwise keep a pointer to
            // the freed list.
            bank->alternate_assign_list = nullptr;
            if (b != 0) {
                std::free(bank);
                table[b] = nullptr;
            }
        }
    }
    free_instrument_map(c);
    clean_up_pathlist(c);
    // Every entry has let go of its origin text above.
    reuse_mblock(c, &im->origin_pool);
}
