// Weak stand-ins for services of modules still being built (see
// core/pending_startup.h). Each does the least that keeps a run going.
#include "core/pending_startup.h"

#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "core/strtab.h"

#define PENDING __attribute__((weak))

PENDING int32_t aq_calc_fragsize(mldn_struct*) { return 0; }
PENDING void aq_setup(mldn_struct*) {}
PENDING void aq_set_soft_queue(mldn_struct*, double, double) {}
PENDING int aq_flush(mldn_struct*, int) { return 0; }
PENDING int32_t aq_get_dev_queuesize(mldn_struct*) { return 0; }
PENDING int32_t audio_buffer_bits = 11;


PENDING void ML_RegisterAllLoaders(mldn_struct*) {}
