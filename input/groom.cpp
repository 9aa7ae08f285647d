// Grooming: the event list in ticks becomes the played array in samples.
#include "input/readmidi.h"

int dump_current_timesig(mldn_struct*, midi_event*, int) { return 0; }
void change_system_mode(mldn_struct* c, int mode) { c->readmidi->system_mode = mode; }
int get_default_mapID(mldn_struct*, int) { return 0; }
