// The common module's small helpers: random numbers and shuffling, path
// comparison and sorting, manufacturer ids, and the -Z frequency table.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/common.h"
#include "core/controls.h"
#include "core/tables.h"

// --- random numbers, shuffling, sorting ---------------------------------------

int int_rand(mldn_struct*, int n) {
    if (n >= 0) {
        // With a RAND_MAX of 2^31 - 1, r lies in [0, 1), so the result is 0..n-1, or 0 when n is
        // 0. A rand() of 2^30 gives r = 0.5 and, for n = 10, the result 5.
        double r = static_cast<double>(std::rand()) * (1.0 / 2147483648.0);
        return static_cast<int>(n * r);
    }
    // A negative n seeds instead of drawing: -1 takes the clock, while -5 seeds with 5 and so
    // gives a repeatable sequence. Widening to long long keeps the negation of INT_MIN from
    // overflowing.
    if (n == -1)
        std::srand(static_cast<unsigned>(std::time(nullptr)));
    else
        std::srand(static_cast<unsigned>(-static_cast<long long>(n)));
    return n;
}

void randomize_string_list(mldn_struct* c, char** strlist, int nstr) {
    for (int i = 0; i < nstr; i++) {
        // Picks from the part not yet placed and swaps the pick into that part's last slot. Three
        // strings draw with 3, 2 and 1; the argument stays above 0, clear of the seeding values.
        int j = c->common->int_rand(c, nstr - i);
        char* tmp = strlist[j];
        strlist[j] = strlist[nstr - i - 1];
        strlist[nstr - i - 1] = tmp;
    }
}

int pathcmp(mldn_struct*, const char* p1, const char* p2, int ignore_case) {
    const auto* a = reinterpret_cast<const unsigned char*>(p1);
    const auto* b = reinterpret_cast<const unsigned char*>(p2);
    int c1, c2;
    // By these rules "a/b" sorts after "a.b", and "dir/" equals "dir". Case folding covers A to Z
    // only, whatever the locale.
    do {
        c1 = *a++;
        c2 = *b++;
        if (ignore_case) {
            if (c1 >= 'A' && c1 <= 'Z') c1 += 'a' - 'A';
            if (c2 >= 'A' && c2 <= 'Z') c2 += 'a' - 'A';
        }
        // A separator sorts after every other byte; a trailing one is the end.
        if (c1 == '/') c1 = *a ? 0x100 : 0;
        if (c2 == '/') c2 = *b ? 0x100 : 0;
    } while (c1 == c2 && c1 != 0);
    return c1 - c2;
}

namespace {
int pathcmp_qsort(const void* a, const void* b) {
    // qsort passes pointers to the char* elements, hence the extra dereference. pathcmp makes no
    // use of its context, so null will do.
    return pathcmp(nullptr, *static_cast<char* const*>(a), *static_cast<char* const*>(b), 1);
}
}  // namespace

void sort_pathname(mldn_struct*, char** files, int nfiles) {
    if (nfiles > 1) std::qsort(files, static_cast<size_t>(nfiles), sizeof(char*), pathcmp_qsort);
}

const char* pathsep_strrchr(mldn_struct*, const char* path) { return std::strrchr(path, '/'); }
const char* pathsep_strchr(mldn_struct*, const char* path) { return std::strchr(path, '/'); }

// --- manufacturer ids -------------------------------------------------------

int str2mID(mldn_struct*, const char* str) {
    if (str == nullptr) return 0;
    auto lower = [](char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + 'a' - 'A') : ch; };
    // Only the first two characters count, in either case. The test for an empty string keeps
    // str[1] from being read past the zero.
    if (str[0] != '\0') {
        char a = lower(str[0]), b = lower(str[1]);
        if (a == 'g' && b == 's') return 0x41;
        if (a == 'x' && b == 'g') return 0x43;
        if (a == 'g' && b == 'm') return 0x7e;
    }
    auto hex = [](char ch) -> int {
        if (ch >= '0' && ch <= '9') return ch - '0';
        if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
        if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
        return -1;
    };
    // "7e" gives 7 * 16 + 14 = 126. A lone digit fails on the zero byte and returns 0, the same
    // answer as "00" or unreadable text.
    int h = hex(str[0]);
    if (h < 0) return 0;
    int l = hex(str[1]);
    if (l < 0) return 0;
    return h * 16 + l;
}

// --- frequency table (-Z) -----------------------------------------------------

int load_table(mldn_struct* c, const char* file) {
    FILE* fp = std::fopen(file, "r");
    if (fp == nullptr) {
        cmsg(c, msg_error, level_essential, "Can't read %s %s\n", file, std::strerror(errno));
        return -1;
    }
    // Read into a scratch table: a table with a bad entry changes nothing.
    int32_t table[128];
    int count = 0;
    char* line = nullptr;
    size_t cap = 0;
    int result = 0;
    while (count < 128 && getline(&line, &cap, fp) != -1) {
        // A '#' anywhere drops the whole line, including numbers before it.
        if (std::strchr(line, '#') != nullptr) continue;
        for (char* tok = std::strtok(line, ", \t\r\n\f\v"); tok != nullptr && count < 128;
             tok = std::strtok(nullptr, ", \t\r\n\f\v")) {
            long long v = std::strtoll(tok, nullptr, 10);
            // strtoll gives 0 for a word that is no number, so this test rejects it too.
            if (v <= 0 || v > INT32_MAX) {
                cmsg(c, msg_error, level_essential, "%s: invalid frequency %s (entry %d)", file, tok, count);
                result = -1;
                break;
            }
            table[count++] = static_cast<int32_t>(v);
        }
        if (result != 0) break;
    }
    // getline allocated this buffer and tok points into it, so it is freed only after the error
    // message has used tok.
    std::free(line);
    std::fclose(fp);
    if (result != 0) return result;
    // A short file replaces only the first entries: 12 numbers change freq_table[0..11] and leave
    // the rest as they were.
    std::memcpy(freq_table, table, static_cast<size_t>(count) * sizeof(int32_t));
    return 0;
}
