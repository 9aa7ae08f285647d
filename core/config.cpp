// Placeholder configuration reader: reads nothing.
#include "core/config.h"

int read_config_file(mldn_struct*, const char*, int, int) { return 1; }
int read_user_config_file(mldn_struct*) { return 0; }
void mldn_free_config(mldn_struct*) {}
