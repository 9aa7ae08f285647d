// The main module: start-up, options and the play driver.
#pragma once
#include <cstdint>

#include "core/context.h"

struct melodune_main_module {
    int32_t reserved;
    void (*interesting_message)(mldn_struct* c);
};

melodune_main_module* new_melodune_main(mldn_struct* c);
void destroy_melodune_main(mldn_struct* c, melodune_main_module* m);

// The start banner: name, version, description, notices, empty line.
void interesting_message(mldn_struct* c);

// The program's main function; returns the exit status.
int melodune_main(int argc, char** argv);
