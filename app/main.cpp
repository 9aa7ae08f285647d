/*
 * Passes the command line to melodune_main and returns its result.
 */
#include "app/melodune.h"

int main(int argc, char** argv) { return melodune_main(argc, argv); }
