// Weak stand-ins for services of modules still being built (see
// core/pending_startup.h). Each does the least that keeps a run going.
#include "app/pending_startup.h"

#define PENDING __attribute__((weak))

PENDING void ML_RegisterAllLoaders(mldn_struct*) {}
