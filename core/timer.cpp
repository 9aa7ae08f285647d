/*
 * Reads the wall clock as seconds since the Unix epoch, with microseconds as the fraction, and
 * offers it through a heap-allocated module record.
 */
#include "core/timer.h"

#include <sys/time.h>

#include <cstdlib>

double get_current_calender_time(mldn_struct*) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1000000.0;
}

timer_module* new_timer() {
    auto* m = static_cast<timer_module*>(std::calloc(1, sizeof(timer_module)));
    m->get_current_calender_time = get_current_calender_time;
    return m;
}

void destroy_timer(timer_module* m) { std::free(m); }
