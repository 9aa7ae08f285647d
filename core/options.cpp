// Placeholder until the option scanner is built.
#include "core/options.h"

int scan_one_option(mldn_struct*, int, char**, char** optarg_out, int* longindex_out) {
    *optarg_out = nullptr;
    *longindex_out = -1;
    return -1;
}
