// The archive-side container: zip, explode, unlzh, the URL layer and the
// archive reader.
#pragma once
#include <cstdint>

#include "core/context.h"
#include "core/url.h"

struct zip_module {
    int32_t reserved;
};
struct explode_module {
    int32_t reserved;
};
struct unlzh_module {
    int32_t reserved;
};
struct arc_module {
    int32_t reserved;
    void (*arc_error_handler)(mldn_struct* c, const char* error_message);
};

struct arclib_module {
    zip_module* zip;
    explode_module* explode;
    unlzh_module* unlzh;
    url_module* url;
    arc_module* arc;
};

arclib_module* new_arclib();
void destroy_arclib(arclib_module* m);

zip_module* new_zip();
void destroy_zip(zip_module* m);
explode_module* new_explode();
void destroy_explode(explode_module* m);
unlzh_module* new_unlzh();
void destroy_unlzh(unlzh_module* m);
arc_module* new_arc();
void destroy_arc(arc_module* m);
