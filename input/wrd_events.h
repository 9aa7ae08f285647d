// What the player needs of the WRD module: the delivery of played ME_WRD and
// ME_SHERRY events (declared with the module in input/wrd.h). Command -1
// clears the collected values; 61 and 62 with 0x7fff mark the start and the
// end of a stretch applied without its timing.
#pragma once
#include "input/wrd.h"
