// A control interface for tests: read returns a script of requests, and
// every event the player sends is recorded. Not in the user's list.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "core/controls.h"

struct scripted_interface {
    std::vector<std::pair<int, int32_t>> script;  // (request, value), consumed in order
    std::vector<control_event> events;
    std::vector<std::string> messages;
    control_mode mode;
};

// Installs the scripted interface as the context's current interface (and
// opens it); restore() puts the previous one back.
scripted_interface* install_scripted_interface(mldn_struct* c);
void restore_interface(mldn_struct* c);
