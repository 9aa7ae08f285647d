// WRD scripts and their tracers.
#pragma once
#include <cstdint>

#include "core/context.h"
#include "core/strtab.h"

struct wrd_tracer {
    const char* name;
    int id;
    int opened;
    int (*open)(mldn_struct* c, char* wrdt_opts);
    void (*apply)(mldn_struct* c, int cmd, int argc, int args[]);
    void (*sherry)(mldn_struct* c, uint8_t* data, int32_t datalen);
    void (*update_events)(mldn_struct* c);
    int (*start)(mldn_struct* c, int wrdflag);
    void (*end)(mldn_struct* c);
    void (*close)(mldn_struct* c);
};

// The tracer that shows nothing, letter '-'; the default.
extern wrd_tracer null_wrdt_mode;
// The tracers -W can choose besides it: 't' draws on a terminal, 'd'
// prints every command as a message.
extern wrd_tracer tty_wrdt_mode;
extern wrd_tracer dumb_wrdt_mode;

struct wrd_module {
    int32_t reserved;
    wrd_tracer** wrdt_list;  // t, d, -, then null
    wrd_tracer* wrdt;        // the tracer in use
    // Texts of -W options that begin with R, for the script reader.
    string_table wrd_option_table;
};

wrd_module* new_wrd(mldn_struct* c);
void destroy_wrd(mldn_struct* c, wrd_module* m);
