// String tables: strings collected one by one, then turned into one
// null-terminated array whose texts share a single block.
#pragma once
#include <cstdint>
#include "core/mblock.h"

struct string_table_node {
    string_table_node* next;
    char string[1];  // the text and its NUL follow
};

struct string_table {
    string_table_node* head;
    string_table_node* tail;
    // Counted in 32 bits so that large tables (directory listings,
    // playlists) never wrap the count that sizes the array.
    uint32_t nstring;
    mblock_list pool;
};

struct strtab_module {
    int32_t reserved;
    void (*init_string_table)(mldn_struct* c, string_table* stab);
    string_table_node* (*put_string_table)(mldn_struct* c, string_table* stab, const char* str, int len);
    void (*delete_string_table)(mldn_struct* c, string_table* stab);
    char** (*make_string_array)(mldn_struct* c, string_table* stab);
};

strtab_module* new_strtab();
void destroy_strtab(strtab_module* m);

void init_string_table(mldn_struct* c, string_table* stab);
string_table_node* put_string_table(mldn_struct* c, string_table* stab, const char* str, int len);
void delete_string_table(mldn_struct* c, string_table* stab);
// The caller frees result[0] (all texts) and then the array.
char** make_string_array(mldn_struct* c, string_table* stab);
