// Command-line option scanning and dispatch.
#pragma once
#include "core/context.h"

// Scans one option from a word vector (argv[0] stands where a program name
// would) with the program's option tables, on a scanner state of its own so
// that a scan in progress (the command line) is not disturbed. Returns the
// option code (0 or less when there is none), its argument (or null) and the
// long-option index (-1 for a short option).
int scan_one_option(mldn_struct* c, int argc, char** argv, char** optarg_out, int* longindex_out);
