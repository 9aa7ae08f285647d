// The main module: start-up, options and the play driver.
#pragma once
#include <csignal>
#include <cstdint>

#include "core/context.h"
#include "core/main_module.h"

melodune_main_module* new_melodune_main(mldn_struct* c);
void destroy_melodune_main(mldn_struct* c, melodune_main_module* m);

// The start banner: name, version, description, notices, empty line.
void interesting_message(mldn_struct* c);

// Start-up steps, in the order the main function runs them.
void melodune_start_initialize(mldn_struct* c);
int melodune_pre_load_configuration(mldn_struct* c);
int melodune_post_load_configuration(mldn_struct* c);
// The last words of a start-up that cannot go on: the configuration files
// and strings that held errors, or, when no configuration at all could be
// read, "%s: Can't read any configuration file." with what was tried, or
// else "Try %s -h for help" (alone after an option that failed).
void report_unusable_configuration(mldn_struct* c, int option_failed);
void melodune_init_player(mldn_struct* c);
void melodune_init_aq_buff(mldn_struct* c);
// The play driver: opens the interface, tracer and output, hands the list
// to the interface, closes everything. Returns 0, 1 (also when a song of
// the list could not be played or written), 2 or 3.
int melodune_play_main(mldn_struct* c, int nfiles, char** files);
void melodune_arc_error_handler(mldn_struct* c, const char* error_message);

// The program's main function; returns the exit status.
int melodune_main(int argc, char** argv);

// Termination signals (SIGINT, SIGTERM, SIGHUP). The handler only writes
// "Terminated sig=0x.." with write(2) and raises termination_signal
// (core/common.h); the program leaves at its next termination point through
// safe_exit(1), which discards and closes an open output: a file being
// written is completed and put under its name. Later signals are only
// recorded, so that they cannot cut that close short. SIGPIPE is caught and
// does nothing: a write to a reader that has gone away fails with EPIPE.
void sigterm_exit(int sig);
void install_termination_handler();
// Waits up to the given time (or until a termination signal arrives), then
// acts as termination_point (core/common.h).
void termination_sleep(mldn_struct* c, unsigned seconds);
