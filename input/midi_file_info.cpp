// Song information records.
#include "input/midi_file_info.h"

#include "input/readmidi.h"

midi_file_info* get_midi_file_info(mldn_struct*, const char*, int) { return nullptr; }
midi_file_info* new_midi_file_info(mldn_struct*, const char*) { return nullptr; }
void free_all_midi_file_info(mldn_struct*) {}
int check_midi_file(mldn_struct*, const char*) { return -1; }
char* get_midi_title(mldn_struct*, const char*) { return nullptr; }
tf_handle* open_midi_file(mldn_struct*, const char*, int, int) { return nullptr; }
int midi_file_save_as(mldn_struct*, const char*, const char*) { return -1; }
