// Context assembly: builds every module object in the construction order
// and destroys them in reverse.
#pragma once
#include "core/context.h"

// Process-wide list of live contexts, ended by a sentinel whose next and
// context are both null. The termination-signal handler walks it.
struct context_list_node {
    context_list_node* next;
    mldn_struct* context;
};

extern context_list_node* mldn_struct_list;
extern context_list_node* mldn_struct_list_root;

void mldn_base_init();
void mldn_base_close();
mldn_struct* new_mldn_struct();
void destroy_mldn_struct(mldn_struct* c);
