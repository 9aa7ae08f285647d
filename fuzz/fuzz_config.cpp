// Configuration text through read_config_file with self set: statements,
// patch lines with their options, maps, SoundFont rules and "opt" lines that
// run the option parsers.
//
// Configuration is trusted input: "source" and -c may name any file and a
// name ending in "|" runs a command. Texts with "/" or "|" are passed over so
// that the fuzzer neither runs commands nor reads devices; relative names
// are still opened (nothing is found). Options that print the help or the
// version text and end the program are refused here.
#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "app/config.h"
#include "app/melodune.h"
#include "app/options.h"
#include "fuzz/fuzz_support.h"
#include "instruments/instrum.h"
#include "instruments/sffile.h"

namespace fuzz_config {

int (*real_short)(mldn_struct*, int, char*) = nullptr;
int (*real_long)(mldn_struct*, int, char*, int) = nullptr;

int guarded_short(mldn_struct* c, int code, char* arg) {
    if (code == 'h' || code == 'v') return 1;
    return real_short(c, code, arg);
}

int guarded_long(mldn_struct* c, int code, char* arg, int index) {
    if (code == 'h' || code == 'v' || code == '?') return 1;
    if (code >= 256 && index >= 0) {
        const char* name = melodune_longopts[index].name;
        if (name != nullptr && (std::strcmp(name, "help") == 0 || std::strcmp(name, "version") == 0)) return 1;
    }
    return real_long(c, code, arg, index);
}

mldn_struct* ready_context() {
    mldn_struct* c = fuzz_support::context();
    melodune_main_module* mm = c->melodune_main;
    if (real_short == nullptr) {
        real_short = mm->set_kel_opt_short;
        real_long = mm->set_kel_opt_long;
    }
    mm->set_kel_opt_short = guarded_short;
    mm->set_kel_opt_long = guarded_long;
    return c;
}

}  // namespace fuzz_config

extern "C" int FUZZ_ENTRY_POINT(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    if (std::memchr(data, '/', size) != nullptr || std::memchr(data, '|', size) != nullptr) return 0;
    mldn_struct* c = fuzz_config::ready_context();
    // read_config_file takes the text as a C string.
    char* text = static_cast<char*>(std::malloc(size + 1));
    std::memcpy(text, data, size);
    text[size] = '\0';

    c->instrum->progbase = 0;
    c->melodune_main->config_nesting = 0;
    read_config_file(c, text, 1, 0);
    // What an opt line chose must not reach the next input's messages.
    fuzz_support::settle(c);
    free_soundfonts(c);
    mldn_free_config(c);
    std::free(text);
    return 0;
}
