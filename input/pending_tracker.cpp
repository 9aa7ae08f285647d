// Tracker modules are recognised by their names but cannot be loaded until
// the module layer lands; remove this file then.
#include <cstring>

#include "core/common.h"
#include "core/controls.h"
#include "input/readmidi.h"

int get_module_type(mldn_struct* c, const char* fn) {
    if (fn == nullptr) return 0;
    if (check_file_extension(c, fn, ".mod", 1)) return 701;
    static const char* const exts[] = {".xm",  ".s3m", ".it",  ".669", ".amf", ".dsm", ".far", ".gdm",
                                       ".imf", ".med", ".mtm", ".stm", ".stx", ".ult", ".uni"};
    for (const char* e : exts)
        if (check_file_extension(c, fn, e, 1)) return 705;
    return 0;
}

int load_module_file(mldn_struct* c, tf_handle*, int) {
    cmsg(c, msg_warning, level_normal, "%s: tracker modules cannot be read yet", c->common->open_file_name);
    return 1;
}

char* get_module_title(mldn_struct*, tf_handle*, int) { return nullptr; }
