// The archive-side container (zip, explode, unlzh, the URL layer and the
// archive reader), the decoder handler interface that every decompressor
// shares, and the archive layer: member lists, the reader registry and the
// member stream.
#pragma once
#include <cstdint>

#include "core/context.h"
#include "core/mblock.h"
#include "core/url.h"

// --- the decoder handler interface ------------------------------------------
//
// A decoder (inflate, deflate, explode, LHa) pulls its input through a read
// function given when its handler is opened, keeps all its state in the
// handler between calls, and hands out up to n bytes per call:
//
//   h = open_..._handler(c, read_func, ..., user_val);
//   while ((n = decode(c, h, buf, size)) > 0) use(buf, n);   // 0 end, -1 error
//   close_..._handler(c, h);
//
// The read function returns the bytes it stored (at most size), 0 or -1 at
// the end of the input. A none read function reads the standard input.
using arc_read_func = long (*)(mldn_struct* c, char* buf, long size, void* user_val);

// One entry of a Huffman decoding table, as huft_build makes them.
//   e == 16        a literal, v.n the byte
//   e == 15        end of block
//   e 0..13        a length or distance: v.n the base, e the extra bits
//   e 17..32       a link: v.t is a subtable indexed by the next e - 16 bits
//   e == 99        an invalid code
// b is the number of bits the entry consumes. Codes are read least
// significant bit first.
struct huft {
    uint8_t e;
    uint8_t b;
    union {
        uint16_t n;
        huft* t;
    } v;
};

// Builds decoding tables from n code lengths b[]. Symbols below s are simple
// (e 16, or 15 for symbol 256 when s > 256); symbols from s on take their
// base from d[] and their extra bits from e[]. *m holds the wanted lookup
// bits and receives the bits used. Tables come from the pool when one is
// given (freed with it), else from the system allocator (free with
// huft_free). Result: 0 complete, 1 incomplete, 2 over-subscribed lengths,
// 3 out of memory. An incomplete set of one code of one bit counts as 0.
int huft_build(mldn_struct* c, const unsigned* b, unsigned n, unsigned s, const uint16_t* d, const uint16_t* e,
               huft** t, int* m, mblock_list* pool);
void huft_free(mldn_struct* c, huft* t);

struct inflate_handler;
struct deflate_handler;
struct deflate_queue;
struct explode_handler;
struct unlzh_handler;

// Row of the deflate level table.
struct deflate_config {
    uint16_t good_length;
    uint16_t max_lazy;
    uint16_t nice_length;
    uint16_t max_chain;
};

// inflate and deflate. Slots hold the functions themselves.
struct zip_module {
    int32_t reserved;
    int (*huft_build)(mldn_struct* c, const unsigned* b, unsigned n, unsigned s, const uint16_t* d,
                      const uint16_t* e, huft** t, int* m, mblock_list* pool);
    deflate_handler* (*open_deflate_handler)(mldn_struct* c, arc_read_func read_func, void* user_val, int level);
    long (*zip_deflate)(mldn_struct* c, deflate_handler* h, char* buf, long size);
    void (*close_deflate_handler)(mldn_struct* c, deflate_handler* h);
    inflate_handler* (*open_inflate_handler)(mldn_struct* c, arc_read_func read_func, void* user_val);
    long (*zip_inflate)(mldn_struct* c, inflate_handler* h, char* buf, long size);
    void (*close_inflate_handler)(mldn_struct* c, inflate_handler* h);

    // Constant tables of the deflate format.
    int32_t extra_lbits[29];  // extra bits of the length codes
    int32_t extra_dbits[30];  // of the distance codes
    int32_t extra_blbits[19];  // of the code-length codes
    uint8_t bl_order[19];  // order in which code-length code lengths are sent
    deflate_config configuration_table[10];
    deflate_queue* free_queue;  // spare output chunks of every deflate handler
    uint16_t cplens[31];  // length bases, symbols 257..287
    uint16_t cplext[31];  // their extra bits (99: invalid)
    uint16_t cpdist[30];  // distance bases
    uint16_t cpdext[30];  // their extra bits
};

// zip method 6. The fields after the slots are the decoder's own.
struct explode_module {
    int32_t reserved;
    // method 0..3: literal tree and 8 KiB window, literal tree and 4 KiB,
    // no literal tree and 8 KiB, no literal tree and 4 KiB.
    explode_handler* (*open_explode_handler)(mldn_struct* c, arc_read_func read_func, int method, long compsize,
                                             long origsize, void* user_val);
    long (*explode)(mldn_struct* c, explode_handler* h, char* buf, long size);
    void (*close_explode_handler)(mldn_struct* c, explode_handler* h);
};

// The LHa methods. lzh_methods[i] names the method of comptype
// comp_lzh_first + i; the list ends with none.
struct unlzh_module {
    int32_t reserved;
    unlzh_handler* (*open_unlzh_handler)(mldn_struct* c, arc_read_func read_func, const char* method, long compsize,
                                         long origsize, void* user_val);
    long (*unlzh)(mldn_struct* c, unlzh_handler* h, char* buf, long size);
    void (*close_unlzh_handler)(mldn_struct* c, unlzh_handler* h);
    const char* const* lzh_methods;
};

// inflate (archive/inflate.cpp). zip_inflate returns the bytes it stored,
// 0 after the final block and -1 on damaged or truncated data (bytes decoded
// before the damage are handed out first; every later call gives -1 again).
// Damage is whatever zlib refuses: a distance beyond the bytes decoded so
// far, an invalid code, a code set over-subscribed or incomplete (but for a
// single code of one bit, and never for the code-length code), a bad repeat
// of code lengths, a block without an end code, a stored block whose length
// check fails, block type 3.
inflate_handler* open_inflate_handler(mldn_struct* c, arc_read_func read_func, void* user_val);
long zip_inflate(mldn_struct* c, inflate_handler* h, char* buf, long size);
void close_inflate_handler(mldn_struct* c, inflate_handler* h);
// After the final block: the input the inflater has fetched but not used
// (the bytes behind the deflate data). Valid until the next call on h.
void inflate_unused_input(inflate_handler* h, const uint8_t** data, long* len);
// Compressed bytes consumed so far (whole bytes of the deflate data).
int64_t inflate_consumed(inflate_handler* h);

// deflate (archive/deflate.cpp). Level 1..9, else none. zip_deflate returns
// compressed bytes (up to size), 0 when all output has been handed out.
deflate_handler* open_deflate_handler(mldn_struct* c, arc_read_func read_func, void* user_val, int level);
long zip_deflate(mldn_struct* c, deflate_handler* h, char* buf, long size);
void close_deflate_handler(mldn_struct* c, deflate_handler* h);
// Frees the spare output chunks kept in the zip module.
void free_deflate_queues(zip_module* z);

// CRC-32 of RFC 1952 (archive/crc32.cpp): crc = arc_crc32(crc, data, n),
// starting from 0.
uint32_t arc_crc32(uint32_t crc, const void* data, long n);

// --- the archive layer --------------------------------------------------------

enum archive_type_code {
    archive_none = -1,
    archive_tar = 0,
    archive_tgz = 1,
    archive_zip = 2,
    archive_lzh = 3,
    archive_dir = 4,
    archive_mime = 5,
};

// How a member's data are stored.
enum comptype_code {
    comp_tokenized = -1,  // zip method 7: listed, not decodable
    comp_stored = 0,
    comp_deflated = 4,
    comp_shrunk = 5,  // zip method 1: listed, not decodable
    comp_reduced1 = 6,  // zip methods 2..5 (6..9): listed, not decodable
    comp_reduced2 = 7,
    comp_reduced3 = 8,
    comp_reduced4 = 9,
    comp_imploded_lit8 = 11,  // zip method 6: literal tree, 8 KiB window
    comp_imploded_lit4 = 12,
    comp_imploded_nolit8 = 13,
    comp_imploded_nolit4 = 14,
    comp_lzh_first = 16,  // comp_lzh_first + i: lzh_methods[i]
    comp_lzh_last = 27,
    comp_uuencoded = 28,  // kinds of the decoding streams; no member has them
    comp_base64 = 29,
    comp_quoted_printable = 30,
    comp_binhex = 31,
};

// What url_arc_open found for a name.
enum arc_member_state {
    member_no_archive = 0,  // no "#", or no archive of that name could be read
    member_opened = 1,
    member_missing = 2,  // the archive has no member of that name
    member_unsupported = 3,  // the member's method has no decoder
    member_unreadable = 4,  // its data or its decoder could not be opened
};

// The code of deflate data, as skip_gzip_header reports a gzip header.
constexpr int ARC_DEFLATE_CODE = comp_deflated;

// One archive member. A node, its name and its cache are freed together
// (free_entry_node).
struct entry_node {
    entry_node* next;
    char* name;  // own NUL-terminated copy
    int32_t comptype;
    int64_t compsize;  // bytes of stored data
    int64_t origsize;  // bytes after decoding, -1 unknown
    int64_t start;  // offset of the stored data: in the archive file, in cache or in the member store
    uint8_t* cache;  // the stored data held in memory, or none
    bool in_store;  // the stored data are in the member store (archive/arc_store.cpp)
};

// One parsed archive; its member list lives until free_archive_files.
struct arc_filelist_node {
    char* name;  // the archive name, home directory expanded
    entry_node* entry_list;  // none for an empty or unreadable archive
    arc_filelist_node* next;
};

// The record of the member reader at work (meaningful while arc_parse_entry
// runs). A reader returns one member (or a chain) per call and none at the
// end or on damage; it reads `url` sequentially and never seeks.
struct arc_handler_t {
    int isfile;  // url is a plain file: members keep offsets, not copies
    url_stream* url;
    int counter;  // reader calls that returned members so far
    int64_t pos;  // offset of the next unread byte (kept while isfile)
    int64_t size;  // bytes of the archive file while isfile, else -1
    const char* archive_name;  // for warnings (none when unknown)
    uint8_t* back;  // bytes given back by arc_unread, read again first
    long back_len;
    long back_pos;
    // For an archive read through a decompressor (a gzip-compressed tar):
    // the stream of compressed bytes below it and its position when the
    // parse began; none otherwise. What is kept of the members (`kept`
    // bytes so far) is held to a bound on those bytes.
    url_stream* packed;
    int64_t packed_start;
    int64_t kept;
};

// The archive reader. Its slots hold the operations themselves.
struct arc_module {
    int32_t reserved;
    char** (*expand_archive_names)(mldn_struct* c, int* nfiles_in_out, char** files);
    url_stream* (*url_arc_open)(mldn_struct* c, const char* name);
    void (*free_archive_files)(mldn_struct* c);
    int (*skip_gzip_header)(mldn_struct* c, url_stream* url);
    int (*parse_gzip_header_bytes)(mldn_struct* c, char* gz, long maxparse, int* hdrsiz);
    url_stream* (*url_gzip_open)(mldn_struct* c, url_stream* instream, const char* name, int autoclose);
    int (*get_archive_type)(mldn_struct* c, const char* archive_name);
    void* (*arc_compress)(mldn_struct* c, void* buff, long bufsiz, int compress_level, long* compressed_size);
    void* (*arc_decompress)(mldn_struct* c, void* buff, long bufsiz, long* decompressed_size);
    int (*arc_case_wildmat)(mldn_struct* c, const char* text, const char* p);
    int (*arc_wildmat)(mldn_struct* c, const char* text, const char* p);
    void (*arc_error_handler)(mldn_struct* c, const char* error_message);

    // State of the layer.
    arc_filelist_node* arc_filelist;  // every parsed archive, latest first
    arc_handler_t arc_handler;  // the reader at work
    mblock_list pool;  // temporary strings of name expansion
    // What the last url_arc_open found (arc_member_state), and the method
    // of a member it could not decode (a static text; none otherwise).
    int32_t member_state;
    const char* member_method;
    // The member store: its file (-1 until made), the bytes in it, and
    // whether making it failed (members are then kept in memory).
    int store_fd;
    int64_t store_size;
    bool store_failed;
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
// The type of an archive by its own name (no "#member" part is split off).
int get_archive_key_type(mldn_struct* c, const char* key);
// Replaces archives and directories in the list by their members; names
// made from file data come out in a form that never runs a command. The
// result is a string array (free result[0], then the result) or none with
// count 0.
char** expand_archive_names(mldn_struct* c, int* nfiles_in_out, char** files);
void free_archive_files(mldn_struct* c);
// Reports "%s: Can't open" through arc_error_handler when one is set.
void arc_cant_open(mldn_struct* c, const char* name);
// Reports a printf-formatted message through arc_error_handler when one is
// set (archive damage and the like).
void arc_report(mldn_struct* c, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Member lists (archive/arclib.cpp).
// A zeroed node owning a NUL-terminated copy of the first len bytes of name.
entry_node* new_entry_node(mldn_struct* c, const char* name, int len);
void free_entry_node(mldn_struct* c, entry_node* entry);
// Reads the member list of an archive of the given type from url, which it
// closes in every case. Returns the first member or none.
entry_node* arc_parse_entry(mldn_struct* c, url_stream* url, int archive_type);
// The registered archive of that exact name, or none.
arc_filelist_node* find_arc_filelist(mldn_struct* c, const char* name);
// Parses and registers an archive not registered yet; none when the name is
// no archive, is registered already, or cannot be opened.
arc_filelist_node* regist_archive(mldn_struct* c, const char* name);
arc_filelist_node* add_arc_filelist(mldn_struct* c, const char* name, int archive_type);

// Reading the archive, for the member readers: bytes given back come first,
// and arc_handler.pos counts every byte taken.
// Up to n bytes (fewer only at the end of the data).
long arc_read(mldn_struct* c, void* buf, long n);
// Passes n bytes; false when the data ended first.
bool arc_skip(mldn_struct* c, int64_t n);
// Puts bytes back in front of the unread data.
void arc_unread(mldn_struct* c, const void* data, long n);
// Bytes left in a plain-file archive, -1 for other streams.
int64_t arc_left(mldn_struct* c);
// n bytes into a new block (none when fewer arrive); the block grows as the
// data arrive, so a damaged size never makes a huge allocation.
uint8_t* arc_dump(mldn_struct* c, int64_t n);
// What keeping a member's data came to.
enum arc_keep_result {
    keep_ok = 0,
    keep_short = 1,  // the data ended first (the caller tells it)
    keep_refused = 2,  // not kept, and told: they would not fit the bound, or the store failed
};
// Keeps the next n bytes of the archive as e's data, deflated as they are
// read, in the member store (archive/arc_store.cpp): e gets comptype
// deflated, compsize and its place. Neither the member nor its deflated
// form is ever held whole in memory. For an archive read through a
// decompressor, everything kept of its members must stay within
// ARC_KEEP_EXPANSION times the compressed bytes read so far, plus
// ARC_KEEP_SLACK: data that our deflater cannot shrink as the archive's
// own compressor did (matches beyond its reach) would otherwise cost far
// more than the archive itself.
int arc_keep_deflated(mldn_struct* c, int64_t n, entry_node* e);
// The same for the next n bytes kept as they are.
int arc_keep_copy(mldn_struct* c, int64_t n, entry_node* e);
// Deflates everything read_func delivers as e's data (comptype deflated,
// origsize the bytes read); keep_short when nothing came.
int arc_keep_deflated_from(mldn_struct* c, arc_read_func read_func, void* user_val, entry_node* e);
constexpr int64_t ARC_KEEP_EXPANSION = 8;
constexpr int64_t ARC_KEEP_SLACK = 1 << 20;

// The member store (archive/arc_store.cpp): one temporary file per context,
// made on first use with mkstemp in $TMPDIR (else /tmp) and unlinked at
// once; memory when it cannot be made. A keeper writes one member's data
// as they come; one member is kept at a time.
struct arc_keeper {
    entry_node* e;
    int64_t start;  // its place in the store
    int64_t len;  // bytes kept so far
    bool to_file;
    uint8_t* mem;  // the data when kept in memory
    int64_t cap;
    int error;  // errno of a failed write, else 0
};
void arc_keep_start(mldn_struct* c, arc_keeper* k, entry_node* e);
// False once a write has failed (k->error says why).
bool arc_keep_write(mldn_struct* c, arc_keeper* k, const void* data, long n);
// Gives e its data: compsize, and its place in the store or its cache.
void arc_keep_finish(mldn_struct* c, arc_keeper* k);
void arc_keep_abandon(mldn_struct* c, arc_keeper* k);
// A stream over a member's data in the store; none when it has none.
url_stream* arc_store_open(mldn_struct* c, const entry_node* e);
// Closes the store (with the member lists that refer to it).
void arc_store_close(mldn_struct* c);

// The member readers, one per container; arc_parse_entry picks them by
// archive type.
entry_node* next_tar_entry(mldn_struct* c);  // archive/arc_tar.cpp
entry_node* next_zip_entry(mldn_struct* c);  // archive/arc_zip.cpp
entry_node* next_lzh_entry(mldn_struct* c);  // archive/arc_lzh.cpp
entry_node* next_mime_entry(mldn_struct* c);  // archive/arc_mime.cpp

// The member stream (archive/url_arc.cpp): "archive#member" opens one
// member, decoded by its comptype. None for names without "#", unknown
// archives or members, and members that cannot be decoded; the arc module's
// member_state then says which (and member_method names a method that has
// no decoder), so that the caller can tell a member of an archive that was
// found from a name that is no member at all. A deflated or imploded member
// whose data are damaged or cut short delivers what decoded before the
// damage, then -1, and the damage is told once as an error naming `name`
// ("compressed data are damaged or cut short"; nothing is told when the
// file services' noise mode is 0).
url_stream* url_arc_open(mldn_struct* c, const char* name);

// Wildcards (archive/wildcard.cpp): 1 when the whole text matches.
int arc_case_wildmat(mldn_struct* c, const char* text, const char* p);
int arc_wildmat(mldn_struct* c, const char* text, const char* p);

// Layered kinds over any stream: raw inflate (archive/url_inflate.cpp) and
// the text decoders (archive/decode_*.cpp); new_arclib puts them into the
// url module's slots.
url_stream* url_inflate_open(mldn_struct* c, url_stream* instream, long compsize, int autoclose);
url_stream* url_uudecode_open(mldn_struct* c, url_stream* reader, int autoclose);
url_stream* url_b64decode_open(mldn_struct* c, url_stream* reader, int autoclose);
url_stream* url_hqxdecode_open(mldn_struct* c, url_stream* reader, int dataonly, int autoclose);
url_stream* url_qsdecode_open(mldn_struct* c, url_stream* reader, int autoclose);

// Gzip headers (archive/gzip_header.cpp): 4 when a member header was read
// past, -1 otherwise.
int skip_gzip_header(mldn_struct* c, url_stream* url);
int parse_gzip_header_bytes(mldn_struct* c, char* gz, long maxparse, int* hdrsiz);

// The gzip data stream (archive/url_inflate.cpp): the stream stands just
// behind a member header; the result delivers the inflated data of that
// member and of every gzip member that follows it and checks each member's
// CRC-32 and length. Data that are damaged, cut short or fail a check are
// told once, as an error naming `name` ("compressed data are damaged or cut
// short"), and what was decoded before is delivered all the same. A stream
// closed before its end decodes the rest for the checks, up to 64 MiB (past
// that the check is given up, silently); one opened while the file
// services' noise mode is 0 tells nothing.
url_stream* url_gzip_open(mldn_struct* c, url_stream* instream, const char* name, int autoclose);

// Whole-block compression (archive/arc_compress.cpp): new blocks (caller
// frees) or none.
void* arc_compress(mldn_struct* c, void* buff, long bufsiz, int compress_level, long* compressed_size);
void* arc_decompress(mldn_struct* c, void* buff, long bufsiz, long* decompressed_size);
