/*
 * Declares a timer object with one slot that returns time as a double.
 */
#pragma once
#include <cstdint>

struct mldn_struct;

struct timer_module {
    int32_t reserved;
    double (*get_current_calender_time)(mldn_struct* c);
};

timer_module* new_timer();
void destroy_timer(timer_module* m);
double get_current_calender_time(mldn_struct* c);
