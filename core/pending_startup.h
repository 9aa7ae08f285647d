// Services start-up calls that other modules provide. Until each lands,
// core/pending_startup.cpp holds a weak stand-in; the module's own
// definition replaces it at link time.
#pragma once
#include "core/context.h"

// Audio queue.
int32_t aq_calc_fragsize(mldn_struct* c);
void aq_setup(mldn_struct* c);
void aq_set_soft_queue(mldn_struct* c, double soft_buff_time, double fill_start_time);
int aq_flush(mldn_struct* c, int discard);
int32_t aq_get_dev_queuesize(mldn_struct* c);

// Song input.
void free_all_midi_file_info(mldn_struct* c);
void free_userdrum(mldn_struct* c);
void free_userinst(mldn_struct* c);

// Archives.
char** expand_archive_names(mldn_struct* c, int* nfiles_in_out, char** files);
void free_archive_files(mldn_struct* c);

// Tracker loaders.
void ML_RegisterAllLoaders(mldn_struct* c);

// File services for names from untrusted sources (playlist lines): a copy
// that is never run as a command, and an open that never runs one.
char* untrusted_name_dup(mldn_struct* c, const char* name);
struct tf_handle;
tf_handle* open_file_untrusted(mldn_struct* c, const char* name, int decompress, int noise_mode);
