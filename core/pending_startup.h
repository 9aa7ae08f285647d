// Services start-up calls that other modules provide. Until each lands,
// core/pending_startup.cpp holds a weak stand-in; the module's own
// definition replaces it at link time.
#pragma once
#include "core/context.h"

// Audio queue.
int32_t aq_calc_fragsize(mldn_struct* c);
void aq_setup(mldn_struct* c);
void aq_set_soft_queue(mldn_struct* c, double soft_buff_time, double fill_start_time);
int aq_flush(mldn_struct* c, int discard);
int32_t aq_get_dev_queuesize(mldn_struct* c);

// Tracker loaders.
void ML_RegisterAllLoaders(mldn_struct* c);
