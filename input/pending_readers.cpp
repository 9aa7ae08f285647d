// The RCP and MFi readers are not built yet: the song is reported as
// unreadable and skipped. Remove each function when its reader lands.
#include "core/common.h"
#include "core/controls.h"
#include "input/readmidi.h"

int read_rcp_file(mldn_struct* c, tf_handle*, char*, const char* fn) {
    cmsg(c, msg_warning, level_normal, "%s: Recomposer files cannot be read yet", fn != nullptr ? fn : "");
    return 1;
}

int read_mfi_file(mldn_struct* c, tf_handle*) {
    cmsg(c, msg_warning, level_normal, "%s: MFi files cannot be read yet", c->common->open_file_name);
    return 1;
}

char* get_mfi_file_title(mldn_struct*, tf_handle*) { return nullptr; }

