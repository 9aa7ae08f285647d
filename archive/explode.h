// Explode, zip method 6 (archive/explode.cpp); the explode module's slots
// hold these.
#pragma once
#include "archive/arclib.h"

// method: 0 literal tree and 8 KiB window, 1 literal tree and 4 KiB, 2 no
// literal tree and 8 KiB, 3 no literal tree and 4 KiB. Nothing is read yet.
// None for another method or when memory runs out.
explode_handler* open_explode_handler(mldn_struct* c, arc_read_func read_func, int method, long compsize,
                                      long origsize, void* user_val);
// Bytes stored (at most size); 0 at the end of the member; -1 for unusable
// trees and once an invalid code or the end of the compressed data is met
// (the bytes decoded before it are handed out first).
long explode(mldn_struct* c, explode_handler* h, char* buf, long size);
void close_explode_handler(mldn_struct* c, explode_handler* h);
