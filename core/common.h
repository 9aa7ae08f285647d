// The common module: files and the search path, allocation that never
// returns failure, exit, playlists, random numbers, text-code conversion.
#pragma once
#include <csignal>
#include <cstddef>
#include <cstdint>

#include "core/context.h"
#include "core/mblock.h"
#include "core/strtab.h"

struct url_stream;

// An opened input: its stream and the temporary copy made for an external
// decompressor, if any.
struct tf_handle {
    url_stream* url;
    char* tmpname;
};

struct path_node {
    char* path;
    path_node* next;
};

constexpr int FILEPATH_MAX = 1024;

// The system directory: it holds the system configuration file and is the
// last directory of the search path. The build derives it from the install
// prefix (CMakeLists.txt); this default is the one of the usual prefix.
#ifndef MELODUNE_DATA_DIR
#define MELODUNE_DATA_DIR "/usr/local/share/melodune"
#endif

struct common_module {
    int32_t reserved;
    char* program_name;
    char open_file_name[FILEPATH_MAX];
    const char* const* note_name;
    const char* version_text;
    mblock_list scratch_pool;
    char* output_text_code;

    void (*add_to_pathlist)(mldn_struct* c, const char* s);
    void (*clean_up_pathlist)(mldn_struct* c);
    tf_handle* (*open_file)(mldn_struct* c, const char* name, int decompress, int noise_mode);
    tf_handle* (*open_with_mem)(mldn_struct* c, char* mem, int32_t memlen, int noise_mode);
    void (*close_file)(mldn_struct* c, tf_handle* tf);
    void (*skip)(mldn_struct* c, tf_handle* tf, size_t len);
    int (*tf_getc)(mldn_struct* c, tf_handle* tf);
    char* (*tf_gets)(mldn_struct* c, char* buff, int n, tf_handle* tf);
    long (*tf_read)(mldn_struct* c, void* buff, int32_t size, int32_t nitems, tf_handle* tf);
    long (*tf_seek)(mldn_struct* c, tf_handle* tf, long offset, int whence);
    long (*tf_tell)(mldn_struct* c, tf_handle* tf);
    int (*int_rand)(mldn_struct* c, int n);
    int (*check_file_extension)(mldn_struct* c, const char* filename, const char* ext, int decompress);
    void* (*safe_malloc)(mldn_struct* c, size_t count);
    void* (*safe_realloc)(mldn_struct* c, void* old_ptr, size_t new_size);
    void* (*safe_large_malloc)(mldn_struct* c, size_t count);
    char* (*safe_strdup)(mldn_struct* c, const char* s);
    void (*free_ptr_list)(mldn_struct* c, void* ptr_list, int count);
    char** (*expand_file_archives)(mldn_struct* c, char** files, int* nfiles_in_out);
    void (*randomize_string_list)(mldn_struct* c, char** strlist, int nstr);
    int (*pathcmp)(mldn_struct* c, const char* p1, const char* p2, int ignore_case);
    void (*sort_pathname)(mldn_struct* c, char** files, int nfiles);
    int (*load_table)(mldn_struct* c, const char* file);
    const char* (*pathsep_strrchr)(mldn_struct* c, const char* path);
    const char* (*pathsep_strchr)(mldn_struct* c, const char* path);
    int (*str2mID)(mldn_struct* c, const char* str);
    void (*code_convert)(mldn_struct* c, char* in, char* out, int outsiz, const char* in_code, const char* out_code);
    void (*safe_exit)(mldn_struct* c, int status);

    int32_t open_noise_mode;
    uint32_t tempname_counter;
    int32_t malloc_failed;
    int32_t large_malloc_failed;
    int32_t realloc_failed;
    int32_t strdup_failed;
    int32_t exiting;  // safe_exit is closing the run down
    const char* resolved_code;
    const char* resolved_kana_code;
    string_table playlist_names;
    int32_t playlist_loop_reported;
    int32_t playlist_depth;
    path_node builtin_path_node;
    path_node* path_list;
};

common_module* new_common(mldn_struct* c);
void destroy_common(common_module* m);

// Memory and exit services.
void* safe_malloc(mldn_struct* c, size_t count);
void* safe_realloc(mldn_struct* c, void* old_ptr, size_t new_size);
void* safe_large_malloc(mldn_struct* c, size_t count);
char* safe_strdup(mldn_struct* c, const char* s);
void free_ptr_list(mldn_struct* c, void* ptr_list, int count);
[[noreturn]] void safe_exit(mldn_struct* c, int status);

// The first termination signal received, 0 while none has arrived. Only the
// signal handler (app/melodune.cpp) writes it; the run leaves at its next
// termination point, and a wait that a signal interrupts does not resume
// once it is set (the run is ending).
extern volatile sig_atomic_t termination_signal;

// A termination point: leaves through safe_exit(c, 1) when a termination
// signal has arrived, unless the run is already closing down (the close
// under way must complete). Reading a stream, allocating memory and every
// loop whose length the input decides pass one, so that a signal ends the
// run within moments wherever it is.
void termination_point(mldn_struct* c);

// A single request above this is taken as a bug (large data uses
// safe_large_malloc).
constexpr size_t MAX_SAFE_MALLOC_SIZE = 1u << 23;

// File services (core/fileio.cpp).
void add_to_pathlist(mldn_struct* c, const char* s);
void clean_up_pathlist(mldn_struct* c);
tf_handle* open_file(mldn_struct* c, const char* name, int decompress, int noise_mode);
tf_handle* open_with_mem(mldn_struct* c, char* mem, int32_t memlen, int noise_mode);
void close_file(mldn_struct* c, tf_handle* tf);
void skip(mldn_struct* c, tf_handle* tf, size_t len);
int tf_getc(mldn_struct* c, tf_handle* tf);
char* tf_gets(mldn_struct* c, char* buff, int n, tf_handle* tf);
long tf_read(mldn_struct* c, void* buff, int32_t size, int32_t nitems, tf_handle* tf);
long tf_seek(mldn_struct* c, tf_handle* tf, long offset, int whence);
long tf_tell(mldn_struct* c, tf_handle* tf);
int check_file_extension(mldn_struct* c, const char* filename, const char* ext, int decompress);

// Small helpers (core/common_helpers.cpp). The slot expand_file_archives
// belongs to the shell, which fills it (app/playlist.h).
int int_rand(mldn_struct* c, int n);
void randomize_string_list(mldn_struct* c, char** strlist, int nstr);
int pathcmp(mldn_struct* c, const char* p1, const char* p2, int ignore_case);
void sort_pathname(mldn_struct* c, char** files, int nfiles);
int load_table(mldn_struct* c, const char* file);
const char* pathsep_strrchr(mldn_struct* c, const char* path);
const char* pathsep_strchr(mldn_struct* c, const char* path);
int str2mID(mldn_struct* c, const char* str);

// Text-code conversion (core/codeconv.cpp).
void code_convert(mldn_struct* c, char* in, char* out, int outsiz, const char* in_code, const char* out_code);
