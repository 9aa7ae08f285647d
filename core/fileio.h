// File services beyond the common module's slots (core/common.h declares
// open_file, close_file and the tf_ operations): opening names that come
// from the contents of other files, and the helpers of open_file.
//
// Trust. A name of the form "command |" runs the command through the shell
// when it is opened. That is wanted only for names the user gave: on the
// command line, in a -x string or in a configuration file. A name taken from
// the contents of another file (a playlist line, a directory entry, an
// archive member, a WRD script) must never run anything. Two ways to keep
// it so:
//
//   - Opening it now: open_file_untrusted(c, name, decompress, noise) works
//     as open_file (search path, decompression, messages) except that no
//     attempt runs a command; a command-form name is opened as a file.
//
//   - Storing it in a list of names (the file list is plain char* names):
//     char* n = untrusted_name_dup(c, line); ... put n in the list ...;
//     free(n). The copy is the name itself, or "file:" + name when the name
//     has the form of a command. A "file:" name is always opened as a file
//     (never as a command), so open_file on it later is safe. Names that are
//     not of command form stay unchanged and keep the search path.
//
// The playlist expansion marks each playlist line this way, and directory
// expansion (expand_archive_names) marks each directory entry.
#pragma once
#include <cstddef>

#include "core/common.h"

struct url_stream;

// Opens a name from an untrusted source; see above. Same results as open_file.
tf_handle* open_file_untrusted(mldn_struct* c, const char* name, int decompress, int noise_mode);

// A new copy (safe_malloc; the caller frees it) of a name from an untrusted
// source, in a form that open_file never runs as a command.
char* untrusted_name_dup(mldn_struct* c, const char* name);

// Nonzero when the name would run a command if opened.
int name_is_command(mldn_struct* c, const char* name);

// 1 when the name begins with "file:" or "mime:" (never searched in the path).
int is_url_prefix(mldn_struct* c, const char* name);

// Creates a file from a template holding "XXXXXX" exclusively (mode 0600);
// the template is changed in place. Returns the descriptor or -1.
int mldn_mkstemp(mldn_struct* c, char* fname_template);

// Copies the rest of the stream into a new temporary file under TMPDIR (or
// /tmp/) whose name ends in "." and the suffix; returns its name (caller
// frees and removes it) or none, with no file left behind.
char* url_dumpfile(mldn_struct* c, url_stream* url, const char* ext);
