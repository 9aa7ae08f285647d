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

enum archive_type_code {
    archive_none = -1,
    archive_tar = 0,
    archive_tgz = 1,
    archive_zip = 2,
    archive_lzh = 3,
    archive_dir = 4,
    archive_mime = 5,
};

// The code of deflate data, as skip_gzip_header reports a gzip header.
constexpr int ARC_DEFLATE_CODE = 4;

// The archive reader. Its slots hold the operations themselves.
struct arc_module {
    int32_t reserved;
    char** (*expand_archive_names)(mldn_struct* c, int* nfiles_in_out, char** files);
    url_stream* (*url_arc_open)(mldn_struct* c, const char* name);
    void (*free_archive_files)(mldn_struct* c);
    int (*skip_gzip_header)(mldn_struct* c, url_stream* url);
    int (*parse_gzip_header_bytes)(mldn_struct* c, char* gz, long maxparse, int* hdrsiz);
    int (*get_archive_type)(mldn_struct* c, const char* archive_name);
    void* (*arc_compress)(mldn_struct* c, void* buff, long bufsiz, int compress_level, long* compressed_size);
    void* (*arc_decompress)(mldn_struct* c, void* buff, long bufsiz, long* decompressed_size);
    int (*arc_case_wildmat)(mldn_struct* c, const char* text, const char* p);
    int (*arc_wildmat)(mldn_struct* c, const char* text, const char* p);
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

// Archive names and the file list (archive/arc_names.cpp).
int get_archive_type(mldn_struct* c, const char* archive_name);
// Replaces archives and directories in the list by their members; entries
// of directories come out in a form that never runs a command. The result
// is a string array (free result[0], then the result) or none with count 0.
char** expand_archive_names(mldn_struct* c, int* nfiles_in_out, char** files);
void free_archive_files(mldn_struct* c);
url_stream* url_arc_open(mldn_struct* c, const char* name);
int arc_case_wildmat(mldn_struct* c, const char* text, const char* p);
int arc_wildmat(mldn_struct* c, const char* text, const char* p);
// Reports "%s: Can't open" through arc_error_handler when one is set.
void arc_cant_open(mldn_struct* c, const char* name);

// Gzip headers (archive/gzip_header.cpp).
int skip_gzip_header(mldn_struct* c, url_stream* url);
int parse_gzip_header_bytes(mldn_struct* c, char* gz, long maxparse, int* hdrsiz);

// Whole-block compression (archive/arc_compress.cpp).
void* arc_compress(mldn_struct* c, void* buff, long bufsiz, int compress_level, long* compressed_size);
void* arc_decompress(mldn_struct* c, void* buff, long bufsiz, long* decompressed_size);
