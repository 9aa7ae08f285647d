// Until the audio queue lands: the device count is unknown.
#include <cstdint>

#include "core/context.h"

int32_t aq_samples(mldn_struct*) { return -1; }
