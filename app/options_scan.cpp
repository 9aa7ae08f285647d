// A re-entrant GNU-style option scanner.
//
// It behaves as the usual long-option scanner does: non-option words are
// moved behind the options (unless POSIXLY_CORRECT is set, which stops the
// scan at the first non-option), "--" ends the options, a long name may be
// shortened to any unambiguous prefix (an exact name always wins), and an
// optional argument of a long option is only taken after "=". All state
// lives in the scan_state record, so that scans can nest.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/options.h"

// Scans a command line one option per call, giving the option's code, a question mark for an error
// or -1 at the end. The state is reset before a new scan; scan_option sets up the rest on its
// first call, hands long names to scan_long and decodes short letters itself. Between calls optind
// names the next word and nextchar the next letter of a cluster. Skipped non-options form one
// block that exchange moves, so the caller's argv is reordered and the leftovers start at optind
// after the -1.
void scan_state_reset(scan_state* st) {
    *st = scan_state{};
    st->optind = 1;
    st->opterr = 1;
}

namespace {

// Moves the block of skipped non-options [first_nonopt, last_nonopt) behind
// the options scanned since [last_nonopt, optind), keeping both orders.
void exchange(scan_state* st, char** argv) {
    int bottom = st->first_nonopt;
    int middle = st->last_nonopt;
    int top = st->optind;
    // Swaps the shorter part into its final place and repeats with what is left, so no extra array
    // is needed. For the words a b -x, with bottom 1, middle 3 and top 4, the first swap gives -x
    // b a and the second -x a b.
    while (top > middle && middle > bottom) {
        if (top - middle > middle - bottom) {
            int len = middle - bottom;
            for (int i = 0; i < len; i++) {
                char* tem = argv[bottom + i];
                argv[bottom + i] = argv[top - (middle - bottom) + i];
                argv[top - (middle - bottom) + i] = tem;
            }
            top -= len;
        } else {
            int len = top - middle;
            for (int i = 0; i < len; i++) {
                char* tem = argv[bottom + i];
                argv[bottom + i] = argv[middle + i];
                argv[middle + i] = tem;
            }
            bottom += len;
        }
    }
    // The block has moved right by the number of words that passed it: in the case of 1, 3 and 4
    // it becomes [2, 4).
    st->first_nonopt += st->optind - st->last_nonopt;
    st->last_nonopt = st->optind;
}

bool is_nonoption(char* w) { return w[0] != '-' || w[1] == '\0'; }

const char* prog(char** argv) { return argv[0] != nullptr ? argv[0] : "melodune"; }

// Expects nextchar just after the two dashes. It moves optind past the word on errors too, so the
// next call does not read the same word again.
int scan_long(scan_state* st, int argc, char** argv, const option* longopts, int* longindex) {
    char* name = st->nextchar;
    char* end = name;
    while (*end != '\0' && *end != '=') end++;
    size_t namelen = static_cast<size_t>(end - name);

    const option* found = nullptr;
    int found_index = -1;
    bool ambiguous = false;
    bool exact = false;
    for (int i = 0; longopts[i].name != nullptr; i++) {
        const option* p = &longopts[i];
        if (std::strncmp(p->name, name, namelen) != 0) continue;
        if (std::strlen(p->name) == namelen) {
            found = p;
            found_index = i;
            exact = true;
            break;
        }
        // Two partial matches conflict only if they differ in effect. Aliases with the same
        // has_arg, flag and val count as one, and the first in the table is kept.
        if (found == nullptr) {
            found = p;
            found_index = i;
        } else if (p->has_arg != found->has_arg || p->flag != found->flag || p->val != found->val) {
            ambiguous = true;
        }
    }

    // Decided only after the search, because an exact name further down the table overrides the
    // partial matches before it.
    if (ambiguous && !exact) {
        if (st->opterr) {
            std::fprintf(stderr, "%s: option '--%.*s' is ambiguous; possibilities:", prog(argv),
                         static_cast<int>(namelen), name);
            for (int i = 0; longopts[i].name != nullptr; i++)
                if (std::strncmp(longopts[i].name, name, namelen) == 0)
                    std::fprintf(stderr, " '--%s'", longopts[i].name);
            std::fputc('\n', stderr);
        }
        st->nextchar = nullptr;
        st->optind++;
        st->optopt = 0;
        return '?';
    }
    if (found == nullptr) {
        if (st->opterr) std::fprintf(stderr, "%s: unrecognized option '--%s'\n", prog(argv), name);
        st->nextchar = nullptr;
        st->optind++;
        st->optopt = 0;
        return '?';
    }

    st->optind++;
    st->nextchar = nullptr;
    if (*end == '=') {
        if (found->has_arg == no_argument) {
            if (st->opterr)
                std::fprintf(stderr, "%s: option '--%s' doesn't allow an argument\n", prog(argv), found->name);
            st->optopt = found->val;
            return '?';
        }
        st->optarg = end + 1;
    } else if (found->has_arg == required_argument) {
        if (st->optind < argc) {
            st->optarg = argv[st->optind++];
        } else {
            if (st->opterr)
                std::fprintf(stderr, "%s: option '--%s' requires an argument\n", prog(argv), found->name);
            st->optopt = found->val;
            return '?';
        }
    } else {
        st->optarg = nullptr;
    }
    if (longindex != nullptr) *longindex = found_index;
    if (found->flag != nullptr) {
        *found->flag = found->val;
        return 0;
    }
    return found->val;
}

}  // namespace

int scan_option(scan_state* st, int argc, char** argv, const char* optstring, const option* longopts,
                int* longindex) {
    if (longindex != nullptr) *longindex = -1;
    if (argc < 1 || argv == nullptr) return -1;
    st->optarg = nullptr;
    // Setting optind to 0 restarts a scan; it is turned into 1 because argv[0] is the program
    // name.
    if (st->optind == 0 || !st->initialized) {
        if (st->optind == 0) st->optind = 1;
        st->first_nonopt = st->last_nonopt = st->optind;
        st->nextchar = nullptr;
        st->require_order = std::getenv("POSIXLY_CORRECT") != nullptr;
        st->initialized = 1;
    }

    if (st->nextchar == nullptr || *st->nextchar == '\0') {
        // Start a new word.
        if (st->last_nonopt > st->optind) st->last_nonopt = st->optind;
        if (st->first_nonopt > st->optind) st->first_nonopt = st->optind;

        if (!st->require_order) {
            if (st->first_nonopt != st->last_nonopt && st->last_nonopt != st->optind)
                exchange(st, argv);
            else if (st->last_nonopt != st->optind)
                st->first_nonopt = st->optind;
            while (st->optind < argc && is_nonoption(argv[st->optind])) st->optind++;
            st->last_nonopt = st->optind;
        }

        // The "--" is moved in front of the words skipped so far: a -- b becomes -- a b, and the
        // leftovers are a and b.
        if (st->optind != argc && std::strcmp(argv[st->optind], "--") == 0) {
            st->optind++;
            if (st->first_nonopt != st->last_nonopt && st->last_nonopt != st->optind)
                exchange(st, argv);
            else if (st->first_nonopt == st->last_nonopt)
                st->first_nonopt = st->optind;
            st->last_nonopt = argc;
            st->optind = argc;
        }

        if (st->optind == argc) {
            // Steps back to the start of the skipped words, so that the caller finds them from
            // optind on.
            if (st->first_nonopt != st->last_nonopt) st->optind = st->first_nonopt;
            return -1;
        }

        if (is_nonoption(argv[st->optind])) {
            // Only reached in require-order mode.
            return -1;
        }

        if (longopts != nullptr && argv[st->optind][1] == '-') {
            st->nextchar = argv[st->optind] + 2;
            return scan_long(st, argc, argv, longopts, longindex);
        }
        st->nextchar = argv[st->optind] + 1;
    }

    // A short option, possibly one of a cluster.
    char ch = *st->nextchar++;
    // A colon is only a marker in optstring and must not match as a letter. strchr also finds the
    // terminator when given a null character, which the test of ch below rules out.
    const char* temp = ch != ':' ? std::strchr(optstring, ch) : nullptr;
    // Moves on with the last letter of a word, so the argument code below finds argv[optind]
    // already at the next word. In -ofile the o is not the last letter, and optind is advanced
    // there instead.
    if (*st->nextchar == '\0') st->optind++;

    if (temp == nullptr || ch == '\0') {
        if (st->opterr) std::fprintf(stderr, "%s: invalid option -- '%c'\n", prog(argv), ch);
        st->optopt = static_cast<unsigned char>(ch);
        return '?';
    }
    if (temp[1] == ':') {
        if (*st->nextchar != '\0') {
            st->optarg = st->nextchar;
            st->optind++;
        } else if (st->optind == argc) {
            if (st->opterr) std::fprintf(stderr, "%s: option requires an argument -- '%c'\n", prog(argv), ch);
            st->optopt = static_cast<unsigned char>(ch);
            st->nextchar = nullptr;
            return '?';
        } else {
            st->optarg = argv[st->optind++];
        }
        st->nextchar = nullptr;
    }
    return static_cast<unsigned char>(ch);
}
