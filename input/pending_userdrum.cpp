// User drum sets and instruments until their own code arrives: nothing is
// kept, so there is nothing to reset or copy. Remove this file then.
#include "input/readmidi.h"

void init_userdrum(mldn_struct*) {}
void init_userinst(mldn_struct*) {}
void recompute_userdrum(mldn_struct*, int, int) {}
void free_userdrum(mldn_struct*) {}
void recompute_userinst(mldn_struct*, int, int) {}
void free_userinst(mldn_struct*) {}
