// Until WRD scripts are read there is nothing to deliver.
#include "input/wrd_events.h"

void wrd_midi_event(mldn_struct*, int, int) {}
void wrd_sherry_event(mldn_struct*, int) {}
