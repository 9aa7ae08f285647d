// The audio queue's operations as the player uses them, until the queue
// lands in output/aq.h.
#pragma once
#include <cstdint>

#include "core/context.h"

int aq_add(mldn_struct* c, int32_t* samples, int32_t count);
int aq_flush(mldn_struct* c, int discard);
int aq_soft_flush(mldn_struct* c);
int32_t aq_samples(mldn_struct* c);
int32_t aq_filled(mldn_struct* c);
int32_t aq_soft_filled(mldn_struct* c);
int32_t aq_get_dev_queuesize(mldn_struct* c);
void aq_setup(mldn_struct* c);
void aq_set_soft_queue(mldn_struct* c, double soft_buff_time, double fill_start_time);
int aq_soft_queue_filling(mldn_struct* c);
