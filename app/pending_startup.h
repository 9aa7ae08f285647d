// Services start-up calls that other modules provide. Until each lands,
// core/pending_startup.cpp holds a weak stand-in; the module's own
// definition replaces it at link time.
#pragma once
#include "core/context.h"

// Tracker loaders.
void ML_RegisterAllLoaders(mldn_struct* c);
