/*
 * Builds and frees the common module, and supplies the allocators and the exit path. new_common
 * fills the record's slots with thin forwarders, so callers may go through the record or call the
 * functions directly. The allocators have no failure return: each passes a termination point,
 * tries the request, and on failure sets a flag, reports and leaves through safe_exit. They read
 * their flags from c->common, so it must be set before they are used.
 */
#include "core/common.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/controls.h"
#include "input/wrd.h"
#include "core/play_mode.h"

namespace {

// Indexed by semitone from C, with sharps only: MIDI note 61 gives 61 % 12 = 1, C#.
const char* const note_names[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

// Slot entries: each forwards to the operation of the same name.
void mx_add_to_pathlist(mldn_struct* c, const char* s) { add_to_pathlist(c, s); }
void mx_clean_up_pathlist(mldn_struct* c) { clean_up_pathlist(c); }
tf_handle* mx_open_file(mldn_struct* c, const char* name, int d, int n) { return open_file(c, name, d, n); }
tf_handle* mx_open_with_mem(mldn_struct* c, char* m, int32_t l, int n) { return open_with_mem(c, m, l, n); }
void mx_close_file(mldn_struct* c, tf_handle* tf) { close_file(c, tf); }
void mx_skip(mldn_struct* c, tf_handle* tf, size_t len) { skip(c, tf, len); }
int mx_tf_getc(mldn_struct* c, tf_handle* tf) { return tf_getc(c, tf); }
char* mx_tf_gets(mldn_struct* c, char* b, int n, tf_handle* tf) { return tf_gets(c, b, n, tf); }
long mx_tf_read(mldn_struct* c, void* b, int32_t s, int32_t n, tf_handle* tf) { return tf_read(c, b, s, n, tf); }
long mx_tf_seek(mldn_struct* c, tf_handle* tf, long o, int w) { return tf_seek(c, tf, o, w); }
long mx_tf_tell(mldn_struct* c, tf_handle* tf) { return tf_tell(c, tf); }
int mx_int_rand(mldn_struct* c, int n) { return int_rand(c, n); }
int mx_check_file_extension(mldn_struct* c, const char* f, const char* e, int d) {
    return check_file_extension(c, f, e, d);
}
void* mx_safe_malloc(mldn_struct* c, size_t n) { return safe_malloc(c, n); }
void* mx_safe_realloc(mldn_struct* c, void* p, size_t n) { return safe_realloc(c, p, n); }
void* mx_safe_large_malloc(mldn_struct* c, size_t n) { return safe_large_malloc(c, n); }
char* mx_safe_strdup(mldn_struct* c, const char* s) { return safe_strdup(c, s); }
void mx_free_ptr_list(mldn_struct* c, void* p, int n) { free_ptr_list(c, p, n); }
void mx_randomize_string_list(mldn_struct* c, char** l, int n) { randomize_string_list(c, l, n); }
int mx_pathcmp(mldn_struct* c, const char* a, const char* b, int i) { return pathcmp(c, a, b, i); }
void mx_sort_pathname(mldn_struct* c, char** f, int n) { sort_pathname(c, f, n); }
int mx_load_table(mldn_struct* c, const char* f) { return load_table(c, f); }
const char* mx_pathsep_strrchr(mldn_struct* c, const char* p) { return pathsep_strrchr(c, p); }
const char* mx_pathsep_strchr(mldn_struct* c, const char* p) { return pathsep_strchr(c, p); }
int mx_str2mID(mldn_struct* c, const char* s) { return str2mID(c, s); }
void mx_code_convert(mldn_struct* c, char* in, char* out, int o, const char* ic, const char* oc) {
    code_convert(c, in, out, o, ic, oc);
}
void mx_safe_exit(mldn_struct* c, int status) { safe_exit(c, status); }

// The context that C++ allocation failures report through.
mldn_struct* new_handler_context = nullptr;

// operator new calls its handler again after each return and retries, so a handler that frees
// nothing must not return. Both paths here end the process.
void melodune_new_handler() {
    if (new_handler_context != nullptr) {
        cmsg(new_handler_context, msg_fatal, level_essential, "Sorry. Couldn't alloc memory.");
        safe_exit(new_handler_context, 10);
    }
    std::_Exit(10);
}

}  // namespace

// calloc zeroes the failure flags, exiting and the resolved codes, which the other functions rely
// on at the start. The slot expand_file_archives stays null here until the shell fills it.
common_module* new_common(mldn_struct* c) {
    // Built with the plain allocator: the checked allocators live here.
    auto* m = static_cast<common_module*>(std::calloc(1, sizeof(common_module)));
    m->reserved = 0;
    m->program_name = nullptr;
    m->note_name = note_names;
    m->version_text = MELODUNE_VERSION;
    init_mblock(c, &m->scratch_pool);
    m->output_text_code = nullptr;

    m->add_to_pathlist = mx_add_to_pathlist;
    m->clean_up_pathlist = mx_clean_up_pathlist;
    m->open_file = mx_open_file;
    m->open_with_mem = mx_open_with_mem;
    m->close_file = mx_close_file;
    m->skip = mx_skip;
    m->tf_getc = mx_tf_getc;
    m->tf_gets = mx_tf_gets;
    m->tf_read = mx_tf_read;
    m->tf_seek = mx_tf_seek;
    m->tf_tell = mx_tf_tell;
    m->int_rand = mx_int_rand;
    m->check_file_extension = mx_check_file_extension;
    m->safe_malloc = mx_safe_malloc;
    m->safe_realloc = mx_safe_realloc;
    m->safe_large_malloc = mx_safe_large_malloc;
    m->safe_strdup = mx_safe_strdup;
    m->free_ptr_list = mx_free_ptr_list;
    m->randomize_string_list = mx_randomize_string_list;
    m->pathcmp = mx_pathcmp;
    m->sort_pathname = mx_sort_pathname;
    m->load_table = mx_load_table;
    m->pathsep_strrchr = mx_pathsep_strrchr;
    m->pathsep_strchr = mx_pathsep_strchr;
    m->str2mID = mx_str2mID;
    m->code_convert = mx_code_convert;
    m->safe_exit = mx_safe_exit;

    m->open_noise_mode = 1;
    m->tempname_counter = 0;
    // The string is a literal and the node is part of the record, so neither may be freed;
    // destroy_common tells this node apart by its address.
    m->builtin_path_node.path = const_cast<char*>(MELODUNE_DATA_DIR);
    m->builtin_path_node.next = nullptr;
    m->path_list = &m->builtin_path_node;

    // The handler is process-wide, so the context built last is the one that reports. It is stored
    // before the handler goes in, so the handler has it from the first failure.
    new_handler_context = c;
    std::set_new_handler(melodune_new_handler);
    return m;
}

// The record owns output_text_code and the path and node of each added directory. They are
// released with free, so they must come from the malloc family.
void destroy_common(common_module* m) {
    std::set_new_handler(nullptr);
    new_handler_context = nullptr;
    std::free(m->output_text_code);
    for (path_node* p = m->path_list; p != nullptr;) {
        path_node* next = p->next;
        if (p != &m->builtin_path_node) {
            std::free(p->path);
            std::free(p);
        }
        p = next;
    }
    std::free(m);
}

// --- memory and exit --------------------------------------------------------

void* safe_malloc(mldn_struct* c, size_t count) {
    termination_point(c);
    common_module* m = c->common;
    // After one failure, a further request goes straight to the exit without a second message.
    // Reporting and closing down may themselves allocate, and this keeps them from failing in a
    // circle.
    if (m->malloc_failed) safe_exit(c, 10);
    // The limit is 1 << 23 = 8388608 bytes; a request of exactly that size still passes.
    if (count > MAX_SAFE_MALLOC_SIZE) {
        m->malloc_failed = 1;
        cmsg(c, msg_fatal, level_essential, "Strange, I feel like allocating %zu bytes. This must be a bug.", count);
        safe_exit(c, 10);
    }
    // malloc(0) may return null, which would be mistaken for lack of memory.
    if (count == 0) count = 1;
    void* p = std::malloc(count);
    if (p != nullptr) return p;
    m->malloc_failed = 1;
    cmsg(c, msg_fatal, level_essential, "Sorry. Couldn't malloc %zu bytes.", count);
    safe_exit(c, 10);
}

void* safe_realloc(mldn_struct* c, void* old_ptr, size_t new_size) {
    termination_point(c);
    common_module* m = c->common;
    if (m->realloc_failed) safe_exit(c, 10);
    if (new_size > MAX_SAFE_MALLOC_SIZE) {
        m->realloc_failed = 1;
        cmsg(c, msg_fatal, level_essential, "Strange, I feel like allocating %zu bytes. This must be a bug.",
             new_size);
        safe_exit(c, 10);
    }
    // With no old block this is a fresh allocation, and a failure then sets malloc_failed instead
    // of realloc_failed.
    if (old_ptr == nullptr) return safe_malloc(c, new_size);
    // realloc to size 0 may free the block and return null, so one byte is kept instead.
    if (new_size == 0) new_size = 1;
    void* p = std::realloc(old_ptr, new_size);
    if (p != nullptr) return p;
    m->realloc_failed = 1;
    cmsg(c, msg_fatal, level_essential, "Sorry. Couldn't malloc %zu bytes.", new_size);
    safe_exit(c, 10);
}

// Follows safe_malloc but without the size ceiling, and with a flag of its own.
void* safe_large_malloc(mldn_struct* c, size_t count) {
    termination_point(c);
    common_module* m = c->common;
    if (m->large_malloc_failed) safe_exit(c, 10);
    if (count == 0) count = 1;
    void* p = std::malloc(count);
    if (p != nullptr) return p;
    m->large_malloc_failed = 1;
    cmsg(c, msg_fatal, level_essential, "Sorry. Couldn't malloc %zu bytes.", count);
    safe_exit(c, 10);
}

char* safe_strdup(mldn_struct* c, const char* s) {
    termination_point(c);
    common_module* m = c->common;
    if (m->strdup_failed) safe_exit(c, 10);
    // A null string yields an empty copy, so the caller gets a block to free in either case.
    char* p = strdup(s != nullptr ? s : "");
    if (p != nullptr) return p;
    m->strdup_failed = 1;
    cmsg(c, msg_fatal, level_essential, "Sorry. Couldn't alloc memory.");
    safe_exit(c, 10);
}

// The array and its entries must come from the malloc family. Null entries do no harm, and a count
// of 0 frees just the array.
void free_ptr_list(mldn_struct*, void* ptr_list, int count) {
    void** p = static_cast<void**>(ptr_list);
    for (int i = 0; i < count; i++) std::free(p[i]);
    std::free(p);
}

volatile sig_atomic_t termination_signal = 0;

void termination_point(mldn_struct* c) {
    // Closing down may allocate and so come back here. Without the exiting test, the pending
    // signal would re-enter safe_exit and end the process in mid-close.
    if (termination_signal != 0 && !c->common->exiting) safe_exit(c, 1);
}

void safe_exit(mldn_struct* c, int status) {
    // Called again while closing (an allocation that fails inside the close,
    // say): the close already under way is not started afresh, and a file
    // left half-written is removed when the process ends (file_output.cpp).
    if (c->common->exiting) std::exit(status);
    c->common->exiting = 1;
    // The null checks let an exit come before these modules exist. An fd of -1 is taken as no open
    // output; for an open one, the discard request must go before the close.
    if (c->output != nullptr) {
        play_mode* pm = c->output->play_mode;
        if (pm != nullptr && pm->fd != -1) {
            pm->acntl(c, PM_REQ_DISCARD, nullptr);
            pm->close_output(c);
        }
    }
    if (c->controls != nullptr) c->controls->ctl->close(c);
    if (c->wrd != nullptr && c->wrd->current_wrdt != nullptr) c->wrd->current_wrdt->close(c);
    std::exit(status);
}
