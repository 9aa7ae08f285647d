// The URL stream layer: every input is read through a url_stream, a common
// head of operations and counters followed by the fields of its kind.
#pragma once
#include <cstdint>

struct mldn_struct;

enum url_type_code {
    url_type_file = 1,
    url_type_dir = 2,
    url_type_pipe = 7,
    url_type_mem = 8,
    url_type_buff = 9,
    url_type_cache = 10,
    url_type_uudecode = 11,
    url_type_b64decode = 12,
    url_type_qsdecode = 13,
    url_type_hqxdecode = 14,
    url_type_arc = 17,
    url_type_inflate = 99,
    url_type_memb = 100,
};

enum url_error_code {
    URLERR_NONE = 10000,
    URLERR_NOURL = 10001,
    URLERR_OPERM = 10002,
    URLERR_CANTOPEN = 10003,
    URLERR_IURLF = 10004,
    URLERR_URLTOOLONG = 10005,
    URLERR_NOMAILADDR = 10006,
};

constexpr long URL_NO_READLIMIT = 2147483647L;

struct url_stream {
    int type;
    long (*url_read)(mldn_struct* c, url_stream* url, void* buff, long n);
    char* (*url_gets)(mldn_struct* c, url_stream* url, char* buff, int n);
    int (*url_fgetc)(mldn_struct* c, url_stream* url);
    long (*url_seek)(mldn_struct* c, url_stream* url, long offset, int whence);
    long (*url_tell)(mldn_struct* c, url_stream* url);
    void (*url_close)(mldn_struct* c, url_stream* url);
    unsigned long nread;
    long readlimit;
    int eof;
};

struct url_module_entry {
    int type;
    int (*name_check)(mldn_struct* c, const char* url_string);
    int (*url_init)(mldn_struct* c);
    url_stream* (*url_open)(mldn_struct* c, const char* url_string);
    url_module_entry* next;
};

// Process-wide values of the stream layer.
extern int url_errno;
extern int url_newline_code;
extern int uudecode_unquote_html;

// Reads and line reads over bytes held in memory (memory blocks and mapped
// files): copy from mem[pos] on without passing size, advancing pos.
long memory_read(const char* mem, long size, long* pos, void* buff, long n);
char* memory_gets(const char* mem, long size, long* pos, char* buff, int n);

// Generic operations (the url module's slots forward to these).
url_stream* alloc_url(mldn_struct* c, int size);
void url_add_module(mldn_struct* c, url_module_entry* m);
// Adds each entry in turn; the list ends with a null entry.
void url_add_modules(mldn_struct* c, url_module_entry* m, ...);
int url_check_type(mldn_struct* c, const char* url_string);
url_stream* url_open(mldn_struct* c, const char* url_string);
void url_close(mldn_struct* c, url_stream* url);
long url_read(mldn_struct* c, url_stream* url, void* buff, long n);
long url_safe_read(mldn_struct* c, url_stream* url, void* buff, long n);
long url_nread(mldn_struct* c, url_stream* url, void* buff, long n);
char* url_gets(mldn_struct* c, url_stream* url, char* buff, int n);
int url_readline(mldn_struct* c, url_stream* url, char* buff, int n);
int url_fgetc(mldn_struct* c, url_stream* url);
int mc_url_getc(mldn_struct* c, url_stream* url);
int mc_url_eof(mldn_struct* c, url_stream* url);
long url_seek(mldn_struct* c, url_stream* url, long offset, int whence);
long url_tell(mldn_struct* c, url_stream* url);
void url_skip(mldn_struct* c, url_stream* url, long n);
void url_rewind(mldn_struct* c, url_stream* url);
void url_set_readlimit(mldn_struct* c, url_stream* url, long readlimit);
void* url_dump(mldn_struct* c, url_stream* url, long nbytes, long* real_read);
const char* url_strerror(mldn_struct* c, int no);
const char* url_expand_home_dir(mldn_struct* c, const char* filename);
const char* url_unexpand_home_dir(mldn_struct* c, const char* filename);

// Source and layered kinds.
url_stream* url_file_open(mldn_struct* c, const char* filename);
url_stream* url_dir_open(mldn_struct* c, const char* directory_name);
url_stream* url_pipe_open(mldn_struct* c, const char* command);
// Runs a program without a shell (argv[0] looked up in PATH, standard input
// from /dev/null) and reads its standard output; no text of argv can change
// what runs. Used for the external decompressors.
url_stream* url_pipe_exec(mldn_struct* c, const char* const* argv);
// Like url_open, but a name of command form ("cmd |") is never run: the
// registry's pipe kind is passed over, so the name is opened as a directory
// or file. For names taken from the contents of other files.
url_stream* url_open_no_command(mldn_struct* c, const char* url_string);
// Nonzero when url_open would run the name as a command.
int url_is_command_name(mldn_struct* c, const char* url_string);
url_stream* url_mem_open(mldn_struct* c, char* memory, long memsiz, int autofree);
url_stream* url_buff_open(mldn_struct* c, url_stream* url, int autoclose);
url_stream* url_cache_open(mldn_struct* c, url_stream* url, int autoclose);
void url_cache_detach(mldn_struct* c, url_stream* url);
void url_cache_disable(mldn_struct* c, url_stream* url);
// While a cache records, it holds at most `bytes` (-1: no limit, as after
// url_cache_open): the data seem to end there, so that a reader that asks
// for more than it could keep cannot make the recording grow with the
// stream. Reading the recording back, and reading after url_cache_disable,
// are not limited. Other kinds are left alone.
void url_cache_limit(mldn_struct* c, url_stream* url, long bytes);
const char* url_dir_name(mldn_struct* c, url_stream* url);

extern url_module_entry URL_module_file;
extern url_module_entry URL_module_dir;
extern url_module_entry URL_module_pipe;

// The url module object, a member of the arclib container.
struct url_module {
    int32_t reserved;
    int (*mc_url_eof)(mldn_struct* c, url_stream* url);
    int (*mc_url_getc)(mldn_struct* c, url_stream* url);
    url_stream* (*url_open)(mldn_struct* c, const char* url_string);
    void (*url_close)(mldn_struct* c, url_stream* url);
    long (*url_read)(mldn_struct* c, url_stream* url, void* buff, long n);
    long (*url_safe_read)(mldn_struct* c, url_stream* url, void* buff, long n);
    long (*url_nread)(mldn_struct* c, url_stream* url, void* buff, long n);
    char* (*url_gets)(mldn_struct* c, url_stream* url, char* buff, int n);
    int (*url_readline)(mldn_struct* c, url_stream* url, char* buff, int n);
    int (*url_fgetc)(mldn_struct* c, url_stream* url);
    long (*url_seek)(mldn_struct* c, url_stream* url, long offset, int whence);
    long (*url_tell)(mldn_struct* c, url_stream* url);
    void (*url_skip)(mldn_struct* c, url_stream* url, long n);
    void (*url_rewind)(mldn_struct* c, url_stream* url);
    void* (*url_dump)(mldn_struct* c, url_stream* url, long nbytes, long* real_read);
    void (*url_set_readlimit)(mldn_struct* c, url_stream* url, long readlimit);
    const char* (*url_strerror)(mldn_struct* c, int no);
    url_stream* (*alloc_url)(mldn_struct* c, int size);
    int (*url_check_type)(mldn_struct* c, const char* url_string);
    const char* (*url_expand_home_dir)(mldn_struct* c, const char* filename);
    const char* (*url_unexpand_home_dir)(mldn_struct* c, const char* filename);
    int* url_errno;
    void (*url_add_module)(mldn_struct* c, url_module_entry* m);
    void (*url_add_modules)(mldn_struct* c, url_module_entry* m, ...);
    url_stream* (*url_file_open)(mldn_struct* c, const char* filename);
    url_stream* (*url_dir_open)(mldn_struct* c, const char* directory_name);
    url_stream* (*url_pipe_open)(mldn_struct* c, const char* command);
    url_stream* (*url_mem_open)(mldn_struct* c, char* memory, long memsiz, int autofree);
    // The layered kinds of the archive layer (url_inflate_open and the four
    // decoders), which stands above the streams: new_arclib fills them.
    url_stream* (*url_inflate_open)(mldn_struct* c, url_stream* instream, long compsize, int autoclose);
    url_stream* (*url_buff_open)(mldn_struct* c, url_stream* url, int autoclose);
    url_stream* (*url_cache_open)(mldn_struct* c, url_stream* url, int autoclose);
    void (*url_cache_detach)(mldn_struct* c, url_stream* url);
    void (*url_cache_disable)(mldn_struct* c, url_stream* url);
    url_stream* (*url_uudecode_open)(mldn_struct* c, url_stream* reader, int autoclose);
    url_stream* (*url_b64decode_open)(mldn_struct* c, url_stream* reader, int autoclose);
    url_stream* (*url_hqxdecode_open)(mldn_struct* c, url_stream* reader, int dataonly, int autoclose);
    url_stream* (*url_qsdecode_open)(mldn_struct* c, url_stream* reader, int autoclose);
    const char* (*url_dir_name)(mldn_struct* c, url_stream* url);
    const char* url_lib_version;
    char* user_mailaddr;
    char* url_user_agent;
    int* url_newline_code;
    int* uudecode_unquote_html;
    url_module_entry* URL_module_file;
    url_module_entry* URL_module_dir;
    url_module_entry* URL_module_pipe;
};

url_module* new_url();
void destroy_url(url_module* m);
