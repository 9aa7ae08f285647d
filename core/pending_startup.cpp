// Weak stand-ins for services of modules still being built (see
// core/pending_startup.h). Each does the least that keeps a run going.
#include "core/pending_startup.h"

#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "core/strtab.h"

#define PENDING __attribute__((weak))

PENDING int32_t aq_calc_fragsize(mldn_struct*) { return 0; }
PENDING void aq_setup(mldn_struct*) {}
PENDING void aq_set_soft_queue(mldn_struct*, double, double) {}
PENDING int aq_flush(mldn_struct*, int) { return 0; }
PENDING int32_t aq_get_dev_queuesize(mldn_struct*) { return 0; }
PENDING int32_t audio_buffer_bits = 11;

PENDING void free_all_midi_file_info(mldn_struct*) {}
PENDING void free_userdrum(mldn_struct*) {}
PENDING void free_userinst(mldn_struct*) {}

// Without the archive layer every name stays as it is; the result has the
// layout of the real one (one block of texts, then the pointer array).
PENDING char** expand_archive_names(mldn_struct* c, int* nfiles_in_out, char** files) {
    string_table st;
    init_string_table(c, &st);
    for (int i = 0; i < *nfiles_in_out; i++)
        put_string_table(c, &st, files[i], static_cast<int>(std::strlen(files[i])));
    *nfiles_in_out = static_cast<int>(st.nstring);
    return make_string_array(c, &st);
}
PENDING void free_archive_files(mldn_struct*) {}

PENDING void ML_RegisterAllLoaders(mldn_struct*) {}

namespace {
// A name of the form "command |" would run the command when opened.
bool looks_like_command(const char* name) {
    size_t n = std::strlen(name);
    while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\t')) n--;
    return n > 0 && name[n - 1] == '|';
}
}  // namespace

PENDING char* untrusted_name_dup(mldn_struct* c, const char* name) {
    if (!looks_like_command(name)) return safe_strdup(c, name);
    size_t n = std::strlen(name);
    auto* s = static_cast<char*>(safe_large_malloc(c, n + 6));
    std::memcpy(s, "file:", 5);
    std::memcpy(s + 5, name, n + 1);
    return s;
}

PENDING tf_handle* open_file_untrusted(mldn_struct* c, const char* name, int decompress, int noise_mode) {
    char* safe = untrusted_name_dup(c, name);
    tf_handle* tf = open_file(c, safe, decompress, noise_mode);
    std::free(safe);
    return tf;
}
