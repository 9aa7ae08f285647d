// Older name of core/quantity.h, kept while files that still include it are
// moved over.
#pragma once
#include "core/quantity.h"
