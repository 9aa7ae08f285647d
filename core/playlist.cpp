// Placeholder playlist and file-list services until start-up is built.
#include <cstring>

#include "core/common.h"

// A negative n comes back unchanged; zero or above gives 0, a usable index into a list with at
// least one entry.
int int_rand(mldn_struct*, int n) { return n < 0 ? n : 0; }
char** expand_file_archives(mldn_struct*, char** files, int*) { return files; }
void randomize_string_list(mldn_struct*, char**, int) {}
// Plain byte order, so upper and lower case differ; the last argument has no effect.
int pathcmp(mldn_struct*, const char* p1, const char* p2, int) { return std::strcmp(p1, p2); }
void sort_pathname(mldn_struct*, char**, int) {}
int load_table(mldn_struct*, const char*) { return -1; }
const char* pathsep_strrchr(mldn_struct*, const char* path) { return std::strrchr(path, '/'); }
const char* pathsep_strchr(mldn_struct*, const char* path) { return std::strchr(path, '/'); }
int str2mID(mldn_struct*, const char*) { return 0; }
