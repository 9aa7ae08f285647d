// The configuration reader: files and -x strings that define tone banks and
// drum sets, name the patch, SoundFont preset or sample file behind each
// program or drum key, extend the search path, register SoundFonts, set
// instrument maps and apply command-line options.
#pragma once
#include "core/context.h"

struct tone_bank;
struct tone_bank_element;

// Reads one configuration file, or with self set one configuration string
// (name is then the text). Returns 0 when it was read cleanly, 1 when it
// could not be opened or held errors, 2 when sources nest too deeply (every
// read of the chain gives up). With allow_missing_file a file that does not
// exist is not an error: nothing is read and the result is 0.
int read_config_file(mldn_struct* c, const char* name, int self, int allow_missing_file);
// Reads ~/.melodune.cfg when there is one; 0 when there is none. With
// was_read, *was_read tells whether the file was there and read.
int read_user_config_file(mldn_struct* c, int* was_read = nullptr);
// Reads a configuration file of the start-up (the system file) that need not
// exist: one that cannot be opened is not reported at once but noted, with
// the reason, in the start-up module's config_tried, for the message given
// when no configuration at all could be read. 0 when the file was read
// cleanly, 1 when it held errors, -1 when it could not be opened.
int read_startup_config_file(mldn_struct* c, const char* name);

// Every read of read_config_file at the outermost level (not a nested
// source) that fails adds the name of its file, or "-x \"TEXT\"" for a
// string, to the start-up module's config_failed; one whose file cannot be
// opened adds "NAME: reason" to config_tried.
// Empties every bank and drum set (slot 0 of each stays, empty), frees the
// others, the instrument maps and the search path.
void mldn_free_config(mldn_struct* c);

// Map id (1..10) of a "map" keyword, with *is_drum telling a drum map;
// -1 for an unknown name.
int mapname2id(mldn_struct* c, const char* name, int* is_drum);
// Length of a word of the given length without a trailing run of "#".
int strip_trailing_comment(mldn_struct* c, char* string, int next_token_index);
// Name of a MIDI manufacturer id, or null.
const char* mid2name(int mid);

// The value of a word that is a whole number (parse_integer), kept within
// int; false, *out untouched, when it is not a number.
bool word_number(const char* s, int* out);

// Patch lines (app/config_patch.cpp). Each returns 0, or 1 after it has
// reported the error as "name: line N: ...". A value that must be a number
// and is not is reported as "key: Invalid value `text'".
int set_gus_patchconf(mldn_struct* c, const char* name, int line, tone_bank_element* tone, char* pat, char** opts);
int set_gus_patchconf_opts(mldn_struct* c, const char* name, int line, char* opts, tone_bank_element* tone);
void reinit_tone_bank_element(mldn_struct* c, tone_bank_element* tone);
// Copies the named entries of src over dst; a bank copied onto itself and a
// missing source change nothing.
void copybank(mldn_struct* c, tone_bank* dst, tone_bank* src);
// Lists of numbers split at ","; null when an item is not a number.
float* config_parse_tune(mldn_struct* c, const char* cp, int* num);
int32_t** config_parse_envelope(mldn_struct* c, const char* cp, int* num);
struct quantity_value** config_parse_modulation(mldn_struct* c, const char* name, int line, const char* cp, int* num,
                                                int mod_type);
