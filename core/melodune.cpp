/*
 * Creates the main module's record with its defaults, prints the banner and runs the program's
 * entry point. melodune_main builds a context, stores the program name in it, then either shows
 * the banner and returns 0 or prints a usage hint and returns 1.
 */
#include "core/melodune.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "core/controls.h"

melodune_main_module* new_melodune_main(mldn_struct* c) {
    auto* m = static_cast<melodune_main_module*>(safe_malloc(c, sizeof(melodune_main_module)));
    *m = melodune_main_module{};
    m->interesting_message = interesting_message;
    m->forced_program = -1;
    m->delay_mode = -1;
    m->delay_msec = 25;
    m->buffer_fragments_option = -1;
    m->default_drum_channel_list[0] = 10;
    m->default_drum_channel_list[1] = -1;
    m->first_start = 1;
    return m;
}

void destroy_melodune_main(mldn_struct*, melodune_main_module* m) { std::free(m); }

void interesting_message(mldn_struct* c) {
    std::printf(
        "%s version %s -- a software synthesizer and music-file converter\n"
        "Copyright (C) 2026 The melodune developers.\n"
        "\n"
        "This program is free software; you can redistribute it and/or modify\n"
        "it under the terms of the GNU General Public License as published by\n"
        "the Free Software Foundation; either version 2 of the License, or\n"
        "(at your option) any later version.\n"
        "\n"
        "This program is distributed in the hope that it will be useful,\n"
        "but WITHOUT ANY WARRANTY; without even the implied warranty of\n"
        "MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE.  See the\n"
        "GNU General Public License for more details.\n"
        "\n",
        c->common->program_name, c->common->version_text);
}

namespace {
int use_counter = 0;
}

int melodune_main(int argc, char** argv) {
    // The base set-up runs before the first context is made and is skipped on later calls.
    if (use_counter == 0) mldn_base_init();
    mldn_struct* c = new_mldn_struct();
    use_counter++;

    const char* base = pathsep_strrchr(c, argv[0]);
    // Points into argv[0] without copying: "/usr/bin/prog" yields "prog", and a name with no
    // separator is used whole.
    c->common->program_name = const_cast<char*>(base != nullptr ? base + 1 : argv[0]);

    // strchr also finds the terminating zero, so an id_character of 0 counts as listed and skips
    // the banner.
    if (argc == 1 && std::strchr("kmqagrwAWPD", c->controls->ctl->id_character) == nullptr) {
        c->melodune_main->interesting_message(c);
        return 0;
    }

    // The rest of start-up arrives with the option scanner.
    cmsg(c, msg_error, level_essential, "Try %s -h for help", c->common->program_name);
    return 1;
}
