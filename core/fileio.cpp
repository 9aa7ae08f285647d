// Placeholder file services until the stream layer is built.
#include <cstring>

#include "core/common.h"

void add_to_pathlist(mldn_struct*, const char*) {}
void clean_up_pathlist(mldn_struct*) {}
tf_handle* open_file(mldn_struct*, const char*, int, int) { return nullptr; }
tf_handle* open_with_mem(mldn_struct*, char*, int32_t, int) { return nullptr; }
void close_file(mldn_struct*, tf_handle*) {}
void skip(mldn_struct*, tf_handle*, size_t) {}
int tf_getc(mldn_struct*, tf_handle*) { return -1; }
char* tf_gets(mldn_struct*, char*, int, tf_handle*) { return nullptr; }
long tf_read(mldn_struct*, void*, int32_t, int32_t, tf_handle*) { return 0; }
long tf_seek(mldn_struct*, tf_handle*, long, int) { return -1; }
long tf_tell(mldn_struct*, tf_handle*) { return -1; }
int check_file_extension(mldn_struct*, const char*, const char*, int) { return 0; }
