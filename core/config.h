// The configuration file reader.
#pragma once
#include "core/context.h"

// Reads one configuration file, or with self set one configuration string
// (name is then the text). Returns 0 on success. With allow_missing_file a
// file that does not exist is not an error.
int read_config_file(mldn_struct* c, const char* name, int self, int allow_missing_file);
int read_user_config_file(mldn_struct* c);
void mldn_free_config(mldn_struct* c);
